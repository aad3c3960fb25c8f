/*
 * Checks how address text and raw sockaddr data become a SocketAddress, and how NetworkErrors
 * words errno values and recognises private IPv4 ranges. Parsing takes complete numeric addresses
 * only and yields an empty result for anything else, so each test asserts that there is a value
 * before reading it.
 */
#include "probing/SocketAddress.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <netinet/in.h>

namespace sl {
namespace {

TEST(SocketAddress, NumericTextGivesFamilyAndPort) {
    struct Case {
        const char* text;
        std::uint16_t port;
        int family;
        const char* host;
    } cases[] = {
        {"192.0.2.1", 0, AF_INET, "192.0.2.1"},
        {"192.0.2.1", 443, AF_INET, "192.0.2.1"},
        {"010.001.000.255", 0, AF_INET, "10.1.0.255"}, // decimal, as the host list reads it
        {"2001:db8::1", 0, AF_INET6, "2001:db8::1"},
        {"::1", 443, AF_INET6, "::1"},
        {"::ffff:192.0.2.1", 0, AF_INET6, "::ffff:192.0.2.1"},
        {"fe80::1%lo", 0, AF_INET6, "fe80::1"}, // zone dropped from the text
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto a = SocketAddress::numeric(c.text, c.port);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->family(), c.family);
        EXPECT_EQ(a->port(), c.port);
        // The length must fit the family, since socket calls take it together with the pointer.
        EXPECT_EQ(a->length(), c.family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
        EXPECT_EQ(a->numericHost(), c.host);
    }
}

TEST(SocketAddress, LinkLocalKeepsScopeInAddress) {
    // Needs an interface named "lo". The zone does not show in numericHost(), so the scope id is
    // the only place where it survives.
    auto a = SocketAddress::numeric("fe80::1%lo");
    ASSERT_TRUE(a);
    // Interface indexes start at 1, so zero would mean the zone was lost.
    EXPECT_NE(reinterpret_cast<const sockaddr_in6*>(a->sockaddrPtr())->sin6_scope_id, 0u);
}

TEST(SocketAddress, RejectsEverythingButNumericText) {
    // None of these may reach a name server: names are refused before any lookup.
    for (const char* text :
         {"", "localhost", "example.invalid", "300.1.1.1", "127.1", "0x7f.0.0.1", "1.2.3", "1.2.3.4.5",
          " 1.2.3.4", "1.2.3.4 ", "::g", "[::1]", "1:2:3:4:5:6:7:8:9", "fe80::1%nosuchinterface0"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(SocketAddress::numeric(text, 80));
    }
    using namespace std::string_view_literals;
    EXPECT_FALSE(SocketAddress::numeric("::1\0junk"sv));
    EXPECT_FALSE(SocketAddress::numeric("127.0.0.1\0"sv));
}

TEST(SocketAddress, FromSockaddrChecksLength) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(7);
    sin.sin_addr.s_addr = htonl(0x7F000002);
    auto a = SocketAddress::fromSockaddr(reinterpret_cast<sockaddr*>(&sin), sizeof sin);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->numericHost(), "127.0.0.2");
    EXPECT_EQ(a->port(), 7);
    // Four bytes are too few for a sockaddr_in, whatever the family says.
    EXPECT_FALSE(SocketAddress::fromSockaddr(reinterpret_cast<sockaddr*>(&sin), 4));
    EXPECT_FALSE(SocketAddress::fromSockaddr(nullptr, sizeof sin));
    sockaddr_storage big{};
    // One byte more than sockaddr_storage can hold must be refused, not copied.
    EXPECT_FALSE(SocketAddress::fromSockaddr(reinterpret_cast<sockaddr*>(&big), sizeof big + 1));
    // The size is acceptable now, so it is the family, neither IPv4 nor IPv6, that must cause the
    // refusal.
    big.ss_family = AF_UNIX;
    EXPECT_FALSE(SocketAddress::fromSockaddr(reinterpret_cast<sockaddr*>(&big), sizeof big));
}

TEST(NetworkErrors, MessagesByName) {
    struct Case {
        int errnoValue;
        const char* text;
    } cases[] = {
        {EPERM, "Not permitted"},
        {EACCES, "Not permitted"},
        {EMSGSIZE, "Packet too big"},
        {EADDRNOTAVAIL, "Source address is not on this computer"},
        {ENETDOWN, "Network unreachable"},
        {ENETUNREACH, "Network unreachable"},
        {ECONNREFUSED, "Connection refused"},
        {EHOSTDOWN, "No route to host"},
        {EHOSTUNREACH, "No route to host"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NetworkErrors::message(c.errnoValue), c.text) << c.errnoValue;
    }
    // Codes without a wording of their own fall back to the system's text, and even an unknown
    // number must give some text.
    EXPECT_EQ(NetworkErrors::message(ENOBUFS), std::strerror(ENOBUFS));
    EXPECT_EQ(NetworkErrors::message(EINVAL), std::strerror(EINVAL));
    EXPECT_FALSE(NetworkErrors::message(99999).empty());
}

TEST(NetworkErrors, PrivateIPv4Blocks) {
    // Both ends of the ranges matter: 172.16 to 172.31 and 100.64 to 100.127 are inside, and the
    // next list holds their neighbours just outside.
    for (const char* text : {"10.1.2.3", "10.0.0.0", "172.16.0.0", "172.31.255.255", "192.168.0.1",
                             "169.254.1.1", "100.64.0.0", "100.127.0.1"}) {
        EXPECT_TRUE(NetworkErrors::isPrivateIPv4(text)) << text;
    }
    // Loopback, IPv6 text and malformed input all count as not private.
    for (const char* text :
         {"172.32.0.1", "172.15.255.255", "100.128.0.1", "100.63.255.255", "169.253.1.1", "192.169.0.1",
          "127.0.0.1", "203.0.113.5", "11.0.0.1", "::1", "fd00::1", "10.1.2", "", "ten.0.0.1"}) {
        EXPECT_FALSE(NetworkErrors::isPrivateIPv4(text)) << text;
    }
}

} // namespace
} // namespace sl
