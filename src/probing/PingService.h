#pragma once

// Single probe tries: a TCP connection to host:port, and a run of the system ping tool where ICMP
// sockets cannot be had.
//
// Contract:
// - The awaitables run on the executor of the awaiting coroutine (normally the probe io_context,
//   ProbeContext::get()); sockets are opened and the tool is started on that thread, so they
//   belong to that thread's network namespace. Their internal handlers are serialised on a strand
//   of that executor, so it may be run by any number of threads.
// - They never throw and never block the calling thread beyond a socket call or a process spawn.
// - Times are milliseconds; `sentAt` is wall-clock, reply times are measured on the monotonic clock.

#include "hostdata/Models.h"
#include "probing/PingRequest.h"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace sl::PingService {

// ---- TCP connect probe -------------------------------------------------------------------

// The two limits of one connection try: the connection's own time-out in whole seconds (the
// timeout rounded up, at least 1) and the try's deadline (at least 100 ms).
struct TCPTimeouts {
    int connectionSeconds = 1;
    int deadlineMs = 100;

    friend bool operator==(const TCPTimeouts&, const TCPTimeouts&) = default;
};
TCPTimeouts tcpTimeouts(int timeoutMs);

// One TCP connection try to the numeric `address` on the request's port. Success when the
// handshake completes (the connection is closed at once, no data is sent): the reply time is the
// handshake time and `replyAddress` = `address` = the peer address without a zone. Failures carry
// the tried address when it is an IP address: "Invalid port" (no port or port 0, no connection
// made), "Not an IP address", "Timeout", or a text of tcpMessage().
asio::awaitable<PingSample> tcpProbe(PingRequest request, std::string address);

// The text of a failed connection: the errno names of the TCP table, "Unknown host" for a
// name-resolution error, else "Connection failed".
std::string tcpMessage(const std::error_code& error);

// A host's text: IPv6 text loses any "%zone" suffix; anything else is returned unchanged.
std::string describe(std::string_view host);

// ---- System ping tool --------------------------------------------------------------------

// Output kept from one run of the tool; the rest is read and dropped so the tool never blocks.
inline constexpr std::size_t pingOutputLimit = 64 * 1024;

// The ping tool: the first executable "ping" in an absolute directory of PATH, else /usr/bin/ping,
// else /bin/ping; nothing when none exists.
std::optional<std::string> findPingTool();

// One run of the system ping tool with one echo to the numeric `host` (`ipv6` picks the family).
// Output and errors are read from one pipe and parsed by PingReportParser. A watchdog ends the
// tool (its whole process group) after max(timeoutMs, 100) ms plus a grace of 1000 ms (IPv4) or
// 0 ms (IPv6); a run ended so without a reply reads "Timeout". A tool that cannot be started gives
// "Could not start ping (<system text>)". The child is always reaped. `program` replaces the tool
// found by findPingTool() (tests point it at stand-ins).
asio::awaitable<PingSample> runPing(bool ipv6, std::string host, PingRequest request, TimeStamp sentAt,
                                    std::string program = {});

} // namespace sl::PingService
