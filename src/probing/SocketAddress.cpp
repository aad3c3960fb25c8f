/*
 * Turns numeric address text, and addresses handed back by the system, into one value that carries
 * family, port and scope, and back into text. IPv4 text goes through HostParser::ipv4Value both
 * here and in the private-range test, so the two agree on what a text means; text with a colon is
 * left to the system's parsers. Values are made only by numeric() and fromSockaddr(), so each
 * holds an IPv4 or IPv6 address whose length covers its structure.
 */
#include "probing/SocketAddress.h"

#include "hostdata/HostParser.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>

namespace sl {

std::optional<SocketAddress> SocketAddress::numeric(std::string_view text, std::uint16_t port) {
    // A zero byte must be refused here: the C parsers below stop at it, so "::1" followed by a
    // zero byte and more text would pass as "::1".
    if (text.empty() || text.size() > 255 || text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    SocketAddress result;
    if (auto v4 = HostParser::ipv4Value(text)) {
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_port = htons(port);
        sin.sin_addr.s_addr = htonl(*v4);
        std::memcpy(&result.storage_, &sin, sizeof sin);
        result.length_ = sizeof sin;
        return result;
    }
    // The system's parser also reads IPv4 shorthands ("127.1", octal parts); only IPv6 text is
    // left to it, with its scope handling.
    const std::string host(text);
    if (host.find(':') == std::string::npos) {
        return std::nullopt;
    }
    // inet_pton knows no zones, so only text without "%" can take this short way; "fe80::1%eth0"
    // goes to getaddrinfo below, which turns the interface name into a scope id.
    if (host.find('%') == std::string::npos) {
        sockaddr_in6 sin6{};
        if (inet_pton(AF_INET6, host.c_str(), &sin6.sin6_addr) != 1) {
            return std::nullopt;
        }
        sin6.sin6_family = AF_INET6;
        sin6.sin6_port = htons(port);
        std::memcpy(&result.storage_, &sin6, sizeof sin6);
        result.length_ = sizeof sin6;
        return result;
    }
    addrinfo hints{};
    // Makes getaddrinfo fail on a name instead of looking it up.
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_DGRAM;
    const std::string service = std::to_string(port);
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), port == 0 ? nullptr : service.c_str(), &hints, &list) != 0) {
        return std::nullopt;
    }
    std::optional<SocketAddress> out;
    if (list != nullptr && list->ai_addr != nullptr && list->ai_addrlen <= sizeof(sockaddr_storage)) {
        // Copies the address out, so the list can be freed before returning.
        out = fromSockaddr(list->ai_addr, list->ai_addrlen);
    }
    freeaddrinfo(list);
    return out;
}

std::optional<SocketAddress> SocketAddress::fromSockaddr(const sockaddr* address, socklen_t length) {
    if (address == nullptr || length < sizeof(sa_family_t) || length > sizeof(sockaddr_storage)) {
        return std::nullopt;
    }
    // Copied out rather than read through a cast, so nothing is assumed about the alignment of the
    // caller's buffer. The length check above guarantees that these bytes exist.
    sa_family_t family;
    std::memcpy(&family, address, sizeof family);
    if ((family == AF_INET && length < sizeof(sockaddr_in)) ||
        (family == AF_INET6 && length < sizeof(sockaddr_in6)) || (family != AF_INET && family != AF_INET6)) {
        return std::nullopt;
    }
    SocketAddress result;
    std::memcpy(&result.storage_, address, length);
    result.length_ = length;
    return result;
}

std::optional<std::string> SocketAddress::numericHost() const {
    // The address alone, as getnameinfo prints it numerically, without its detour through the
    // resolver's machinery (every reply is named this way); the zone is left out anyway.
    char address[INET6_ADDRSTRLEN];
    if (storage_.ss_family == AF_INET) {
        const auto* sin = reinterpret_cast<const sockaddr_in*>(&storage_);
        if (inet_ntop(AF_INET, &sin->sin_addr, address, sizeof address) != nullptr) {
            return std::string(address);
        }
    } else if (storage_.ss_family == AF_INET6) {
        const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(&storage_);
        if (inet_ntop(AF_INET6, &sin6->sin6_addr, address, sizeof address) != nullptr) {
            return std::string(address);
        }
    }
    // Reached only when inet_ntop gave no text. getnameinfo may append the zone, which is cut off
    // below: "fe80::1%eth0" becomes "fe80::1".
    char host[1025];
    if (getnameinfo(sockaddrPtr(), length_, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) {
        return std::nullopt;
    }
    std::string text(host, strnlen(host, sizeof host));
    if (auto percent = text.find('%'); percent != std::string::npos) {
        text.resize(percent);
    }
    return text;
}

std::uint16_t SocketAddress::port() const {
    if (storage_.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in*>(&storage_)->sin_port);
    }
    if (storage_.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_port);
    }
    return 0;
}

// Compares the used bytes, so the port counts too, and for IPv6 the scope id: the same host with
// two ports is unequal. numeric() starts from zeroed structures, so their unused bytes match.
bool operator==(const SocketAddress& a, const SocketAddress& b) {
    return a.length_ == b.length_ && std::memcmp(&a.storage_, &b.storage_, a.length_) == 0;
}

namespace NetworkErrors {

std::string message(int errnoValue) {
    switch (errnoValue) {
    case EPERM:
    case EACCES:
        return "Not permitted";
    case EMSGSIZE:
        return "Packet too big";
    case EADDRNOTAVAIL:
        return "Source address is not on this computer";
    case ENETDOWN:
    case ENETUNREACH:
        return "Network unreachable";
    case ECONNREFUSED:
        return "Connection refused";
    case EHOSTDOWN:
    case EHOSTUNREACH:
        return "No route to host";
    default: {
        char buf[256];
        // GNU strerror_r: thread-safe, returns the text (possibly not in buf).
        return strerror_r(errnoValue, buf, sizeof buf);
    }
    }
}

bool isPrivateIPv4(std::string_view text) {
    auto value = HostParser::ipv4Value(text);
    if (!value) {
        return false;
    }
    const unsigned a = (*value >> 24) & 0xFF;
    const unsigned b = (*value >> 16) & 0xFF;
    return a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) || (a == 169 && b == 254) ||
           (a == 100 && b >= 64 && b <= 127);
}

} // namespace NetworkErrors
} // namespace sl
