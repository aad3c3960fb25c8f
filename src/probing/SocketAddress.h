#pragma once

// Numeric socket addresses and the texts of failed sends. Nothing here ever asks a name server:
// only numeric address text is accepted. Plain values and pure functions, usable from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>

namespace sl {

class SocketAddress {
public:
    // IPv4 text is read exactly as the host-list parser reads it (four decimal parts, leading zeros
    // allowed and decimal), so that the address probed is the one shown; other text must be a
    // numeric IPv6 address (an interface scope such as "%eth0" is kept in the address).
    // Names, malformed and empty text give nothing.
    static std::optional<SocketAddress> numeric(std::string_view text, std::uint16_t port = 0);

    // Copies a socket address that the system returned (recvmsg sender, getaddrinfo result);
    // nothing when the length is 0 or above the storage size, or the family is not IPv4 or IPv6
    // with a length that fits it.
    static std::optional<SocketAddress> fromSockaddr(const sockaddr* address, socklen_t length);

    // The numeric address text without any zone suffix; nothing when it cannot be formatted.
    std::optional<std::string> numericHost() const;

    int family() const { return storage_.ss_family; }
    bool isIPv6() const { return storage_.ss_family == AF_INET6; }
    std::uint16_t port() const;

    const sockaddr* sockaddrPtr() const { return reinterpret_cast<const sockaddr*>(&storage_); }
    socklen_t length() const { return length_; }
    const sockaddr_storage& storage() const { return storage_; }

    friend bool operator==(const SocketAddress& a, const SocketAddress& b);

private:
    SocketAddress() = default;
    sockaddr_storage storage_{};
    socklen_t length_ = 0;
};

namespace NetworkErrors {

// The short English text of a failed ICMP send, by errno name; any other number gives the
// system's own text (strerror) unchanged.
std::string message(int errnoValue);

// True for 10/8, 172.16/12, 192.168/16, 169.254/16 and 100.64/10; false for anything else,
// loopback and every IPv6 text included.
bool isPrivateIPv4(std::string_view text);

} // namespace NetworkErrors
} // namespace sl
