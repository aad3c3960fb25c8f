#pragma once

// One short-lived IPv4 UDP socket for a single query and its answers. Blocking: receive() waits on
// the calling thread until an accepted answer or the deadline, and never past the deadline. Each
// exchange owns its socket from open() to destruction; nothing is shared between exchanges, so any
// number may run at once on different threads. An exchange itself is used by one thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "probing/SocketAddress.h"

namespace sl {

class UDPExchange {
public:
    using Clock = std::chrono::steady_clock;
    // Given a datagram's bytes and its sender's numeric address, gives the answer or nothing.
    using Accept =
        std::function<std::optional<std::string>(std::span<const std::uint8_t>, const std::string&)>;

    // Largest datagram read; a longer one is dropped whole rather than parsed cut short.
    static constexpr std::size_t bufferSize = 2048;

    // Opens an AF_INET UDP socket. Only datagrams whose source port is `peerPort` reach the
    // acceptance test: answers of these protocols come from their well-known port.
    static std::optional<UDPExchange> open(std::uint16_t peerPort);

    UDPExchange(UDPExchange&& other) noexcept;
    UDPExchange& operator=(UDPExchange&& other) noexcept;
    UDPExchange(const UDPExchange&) = delete;
    UDPExchange& operator=(const UDPExchange&) = delete;
    ~UDPExchange();

    // setsockopt with an int value; false on failure.
    bool setOption(int level, int name, int value);
    bool setByteOption(int level, int name, unsigned char value);

    // One datagram to `to`; a failed send is not reported (the receive then ends at its deadline).
    void send(std::span<const std::uint8_t> bytes, const SocketAddress& to);

    // Reads datagrams until `accept` gives an answer (returned at once) or `deadline` passes
    // (nothing). Receive errors other than EINTR end the wait with nothing.
    std::optional<std::string> receive(Clock::time_point deadline, const Accept& accept);

    int fd() const { return fd_; }

private:
    UDPExchange(int fd, std::uint16_t peerPort) : fd_(fd), peerPort_(peerPort) {}
    int fd_ = -1;
    std::uint16_t peerPort_ = 0;
};

// now + milliseconds; a negative time gives a deadline that has already passed.
UDPExchange::Clock::time_point deadlineAfter(int timeoutMs);

} // namespace sl
