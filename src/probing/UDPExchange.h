#pragma once

// One short-lived IPv4 UDP socket for a single query and its answers, waited on by an Asio executor,
// so no thread blocks while the answers are awaited. Each exchange owns its socket from start() to
// its completion; nothing is shared between exchanges, so any number may run at once.
//
// Threads: start() may be called from any thread; the socket is opened and the datagrams are sent
// there (so the socket belongs to that thread's network namespace). Everything after runs on a
// strand of `executor`, and `done` is called there exactly once, never inside start().
// runBlocking() gives the blocking form on a private io_context of the calling thread.

#include <asio/any_io_executor.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "probing/SocketAddress.h"

namespace sl::UDPExchange {

// Given a datagram's bytes and its sender's numeric address, gives the answer or nothing.
using Accept = std::function<std::optional<std::string>(std::span<const std::uint8_t>, const std::string&)>;
using Done = std::function<void(std::optional<std::string>)>;

// Largest datagram read; a longer one is dropped whole rather than parsed cut short.
constexpr std::size_t bufferSize = 2048;

struct Query {
    // Only datagrams whose source port is `peerPort` reach the acceptance test: answers of these
    // protocols come from their well-known port.
    std::uint16_t peerPort = 0;
    bool broadcast = false;                    // SO_BROADCAST
    std::optional<unsigned char> multicastTTL; // IP_MULTICAST_TTL, a single byte
    // Sent once each, in order; a failed send is not reported (the wait then ends at the deadline).
    std::vector<std::pair<std::vector<std::uint8_t>, SocketAddress>> datagrams;
};

// Opens the socket, sends the datagrams and reads answers until `accept` gives one (the result) or
// `timeoutMs` passes (nothing). No socket, a time of zero or less, or a receive error other than
// EINTR gives nothing.
void start(const asio::any_io_executor& executor, Query query, int timeoutMs, Accept accept, Done done);

// The same, waiting on the calling thread.
std::optional<std::string> runBlocking(Query query, int timeoutMs, Accept accept);

} // namespace sl::UDPExchange
