#pragma once

// One probe of one host: resolve, then up to `attempts` tries (ICMP echo, a TCP connection for a
// port, or the system ping tool where ICMP sockets cannot be had), 120 ms apart.
//
// Threads: runs on the awaiting coroutine's executor (in pingBlocking, a strand of an ICMP engine
// shard on the probe io_context). Touches no shared state of its own, so probes may run on
// several threads at once.

#include "hostdata/Models.h"
#include "probing/PingRequest.h"
#include "probing/RoundCancel.h"

#include <asio/awaitable.hpp>

#include <memory>

namespace sl::PingService {

// Never throws and never gives a skipped sample. `cancel` (may be null) is checked before every
// try: a try that has started runs to its own end, and no further try follows.
asio::awaitable<PingSample> probe(PingRequest request, std::shared_ptr<RoundCancel> cancel = nullptr);

} // namespace sl::PingService
