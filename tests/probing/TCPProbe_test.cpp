/*
 * Covers the parts of the TCP probe that need no connection: deriving the time limits, wording
 * errors and shortening address text for display.
 */
#include "probing/PingService.h"

#include <asio/error.hpp>
#include <gtest/gtest.h>

#include <cerrno>

namespace sl {
namespace {

TEST(TCPProbe, TimeoutsRoundTheConnectionLimitUpAndKeepTheDeadlineAbove100ms) {
    using T = PingService::TCPTimeouts;
    // The first number is whole seconds, rounded up, at least 1; the second is milliseconds, at
    // least 100. So 1001 gives 2 s and 1001 ms, and 50 gives 1 s and 100 ms. The largest int must
    // round up to 2147484 without overflowing on the way.
    const std::pair<int, T> cases[] = {
        {1500, T{2, 1500}}, {300, T{1, 300}}, {50, T{1, 100}}, {1000, T{1, 1000}},
        {1001, T{2, 1001}}, {0, T{1, 100}},   {-5, T{1, 100}}, {2147483647, T{2147484, 2147483647}},
    };
    for (const auto& [ms, expected] : cases) {
        EXPECT_EQ(PingService::tcpTimeouts(ms), expected) << ms;
    }
}

TEST(TCPProbe, ErrorTextsByErrnoName) {
    const std::pair<int, const char*> cases[] = {
        {EADDRNOTAVAIL, "Address not available"},
        {ENETDOWN, "Network unreachable"},
        {ENETUNREACH, "Network unreachable"},
        {ECONNRESET, "Connection reset"},
        {ETIMEDOUT, "Timeout"},
        {ECONNREFUSED, "Connection refused"},
        {EHOSTDOWN, "Host unreachable"},
        {EHOSTUNREACH, "Host unreachable"},
        {EACCES, "Connection failed"},
        {EMFILE, "Connection failed"},
    };
    for (const auto& [code, text] : cases) {
        EXPECT_EQ(PingService::tcpMessage(std::error_code(code, std::system_category())), text) << code;
    }
    // Asio's resolver and stream errors belong to categories other than the system one, so they
    // cannot be recognised by errno value alone.
    EXPECT_EQ(PingService::tcpMessage(asio::error::host_not_found), "Unknown host");
    EXPECT_EQ(PingService::tcpMessage(asio::error::eof), "Connection failed");
}

TEST(TCPProbe, DescribeDropsTheZoneOfIPv6Text) {
    EXPECT_EQ(PingService::describe("fe80::1%eth0"), "fe80::1");
    EXPECT_EQ(PingService::describe("::1"), "::1");
    EXPECT_EQ(PingService::describe("127.0.0.1"), "127.0.0.1");
    // The percent sign alone is not enough: text that is not an IPv6 address stays whole.
    EXPECT_EQ(PingService::describe("name%x"), "name%x");
}

} // namespace
} // namespace sl
