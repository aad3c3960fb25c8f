#include "probing/UDPExchange.h"

#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <utility>

namespace sl {

UDPExchange::Clock::time_point deadlineAfter(int timeoutMs) {
    return UDPExchange::Clock::now() + std::chrono::milliseconds(timeoutMs);
}

std::optional<UDPExchange> UDPExchange::open(std::uint16_t peerPort) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
        return std::nullopt;
    }
    return UDPExchange(fd, peerPort);
}

UDPExchange::UDPExchange(UDPExchange&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), peerPort_(other.peerPort_) {}

UDPExchange& UDPExchange::operator=(UDPExchange&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
        peerPort_ = other.peerPort_;
    }
    return *this;
}

UDPExchange::~UDPExchange() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool UDPExchange::setOption(int level, int name, int value) {
    return ::setsockopt(fd_, level, name, &value, sizeof value) == 0;
}

bool UDPExchange::setByteOption(int level, int name, unsigned char value) {
    return ::setsockopt(fd_, level, name, &value, sizeof value) == 0;
}

void UDPExchange::send(std::span<const std::uint8_t> bytes, const SocketAddress& to) {
    // MSG_NOSIGNAL stands in for SO_NOSIGPIPE, which Linux lacks.
    (void)::sendto(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL, to.sockaddrPtr(), to.length());
}

std::optional<std::string> UDPExchange::receive(Clock::time_point deadline, const Accept& accept) {
    std::uint8_t buffer[bufferSize];
    if (Clock::now() >= deadline) {
        return std::nullopt;
    }
    for (;;) {
        // A zero SO_RCVTIMEO means "wait for ever" on Linux, so the last sliver of time is rounded
        // up to one microsecond instead of down to nothing.
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        const auto micros = std::max<std::int64_t>(left.count(), 1);
        timeval tv{};
        tv.tv_sec = static_cast<time_t>(micros / 1000000);
        tv.tv_usec = static_cast<suseconds_t>(micros % 1000000);
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        // MSG_TRUNC makes the result the datagram's full length, so a datagram too big for the
        // buffer is recognised and dropped instead of being parsed cut short.
        const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n >= 0) {
            const auto sender =
                SocketAddress::fromSockaddr(reinterpret_cast<const sockaddr*>(&from), fromLength);
            if (static_cast<std::size_t>(n) <= sizeof buffer && sender && sender->port() == peerPort_) {
                if (const auto host = sender->numericHost()) {
                    if (auto answer = accept(
                            std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)), *host)) {
                        return answer;
                    }
                }
            }
        } else if (errno != EINTR) {
            return std::nullopt;
        }
        if (Clock::now() >= deadline) {
            return std::nullopt;
        }
    }
}

} // namespace sl
