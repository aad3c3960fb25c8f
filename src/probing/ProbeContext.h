#pragma once

// The probe io_context shared by the probing subsystem (ICMP engine, TCP probes, ping tool).
//
// Contract:
// - Created and started on the first call of get(): one thread runs it by default (see
//   setThreadCount), kept busy by a work guard, so it never runs out of work.
// - It lives for the rest of the process: it is never stopped, joined or destroyed, so handlers
//   posted on it may rely on it at any time. Its threads are detached and end with the process.
// - Everything posted on it runs on one of its threads; state shared between handlers needs a
//   strand (asio::make_strand(get())) or another guard when more than one thread runs it.
// - Its threads are started in the network namespace of the thread that first calls get().
//   Tests that need a namespace build their own io_context instead.

// A standard header first, as in ICMPEngine.h: Asio's configuration reads the standard library's.
#include <cstddef>

#include <asio/io_context.hpp>

namespace sl::ProbeContext {

// The shared io_context; thread-safe; starts it on first use.
asio::io_context& get();

// Threads that run the context, 1 to 64; effective only before the first get(). Default 1.
void setThreadCount(int count);

// Threads that run the context; starts the context when it is not running yet.
int threadCount();

// True when the calling thread is one of the context's threads.
bool runningInThisThread();

} // namespace sl::ProbeContext
