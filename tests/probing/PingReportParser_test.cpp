/*
 * Checks how the text printed by a ping tool is turned into a result: success, latency, TTL, the
 * replying address, the target address and an error text. Whole reports from two families of
 * tools, with their differing headers and reply lines, are parsed and compared field by field with
 * results built by two small helpers. Further tests take the steps singly: choosing an error text,
 * trimming the sender's address and finding a number. Broken, empty and very long output must also
 * end in an ordinary result, with "Timeout" as the error when nothing more specific is recognised.
 */
#include "probing/PingReportParser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace sl {
namespace {

// Captured from iputils ping 20221126 in test namespaces.
constexpr const char* ipv4Reply = R"(PING 127.0.0.1 (127.0.0.1) 56(84) bytes of data.
64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.074 ms

--- 127.0.0.1 ping statistics ---
1 packets transmitted, 1 received, 0% packet loss, time 0ms
rtt min/avg/max/mdev = 0.074/0.074/0.074/0.000 ms
)";

// There is no space between the target and its bracket here, and the colon after the sender
// directly follows an address that itself contains colons.
constexpr const char* ipv6Reply = R"(PING ::1(::1) 56 data bytes
64 bytes from ::1: icmp_seq=1 ttl=64 time=0.034 ms

--- ::1 ping statistics ---
1 packets transmitted, 1 received, 0% packet loss, time 0ms
rtt min/avg/max/mdev = 0.034/0.034/0.034/0.000 ms
)";

// The zone "%lo" appears in both the header and the reply line, and the parsed addresses are
// expected without it.
constexpr const char* ipv6LinkLocal = R"(PING fe80::1%lo(fe80::1%lo) 56 data bytes
64 bytes from fe80::1%lo: icmp_seq=1 ttl=64 time=0.051 ms

--- fe80::1%lo ping statistics ---
1 packets transmitted, 1 received, 0% packet loss, time 0ms
)";

// The header holds a "from" of its own, followed by the source address, which must not be mistaken
// for the sender of a reply.
constexpr const char* ipv4WithSource = R"(PING 127.0.0.1 (127.0.0.1) from 127.0.0.1 : 56(84) bytes of data.
64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.026 ms

--- 127.0.0.1 ping statistics ---
1 packets transmitted, 1 received, 0% packet loss, time 0ms
)";

// No line names an error, so the result falls back to "Timeout"; the target is still known from
// the header.
constexpr const char* ipv4Lost = R"(PING 127.0.0.9 (127.0.0.9) 56(84) bytes of data.

--- 127.0.0.9 ping statistics ---
1 packets transmitted, 0 received, 100% packet loss, time 0ms

)";

// The "From" address is that of the router reporting the error. The result keeps the target from
// the header as its address and has no reply address.
constexpr const char* hostUnreachable = R"(PING 198.18.0.77 (198.18.0.77) 56(84) bytes of data.
From 198.18.0.1 icmp_seq=1 Destination Host Unreachable

--- 198.18.0.77 ping statistics ---
1 packets transmitted, 0 received, +1 errors, 100% packet loss, time 0ms
)";

constexpr const char* ttlExceeded = R"(PING 198.18.1.1 (198.18.1.1) 56(84) bytes of data.
From 198.18.0.2 icmp_seq=1 Time to live exceeded

--- 198.18.1.1 ping statistics ---
1 packets transmitted, 0 received, +1 errors, 100% packet loss, time 0ms
)";

constexpr const char* fragNeeded = R"(PING 198.18.1.1 (198.18.1.1) 1400(1428) bytes of data.
From 198.18.0.2 icmp_seq=1 Frag needed and DF set (mtu = 1280)

--- 198.18.1.1 ping statistics ---
1 packets transmitted, 0 received, +1 errors, 100% packet loss, time 0ms
)";

// This error comes from the local machine and has no "From" line, yet it gives the same text as a
// router's "Frag needed".
constexpr const char* localTooLong = R"(PING 198.18.1.1 (198.18.1.1) 3000(3028) bytes of data.
ping: local error: message too long, mtu=1500

--- 198.18.1.1 ping statistics ---
1 packets transmitted, 0 received, +1 errors, 100% packet loss, time 0ms
)";

// Four bytes of payload leave no room for the tool's timestamp, so the reply line has no time. It
// still counts as a success, without a latency.
constexpr const char* tinyPayload = R"(PING 127.0.0.1 (127.0.0.1) 4(32) bytes of data.
12 bytes from 127.0.0.1: icmp_seq=1 ttl=64

--- 127.0.0.1 ping statistics ---
1 packets transmitted, 1 received, 0% packet loss, time 0ms
)";

// The BSD tool's report form.
constexpr const char* bsdReply = R"(PING 192.0.2.7 (192.0.2.7): 56 data bytes
64 bytes from 192.0.2.7: icmp_seq=0 ttl=57 time=12.345 ms

--- 192.0.2.7 ping statistics ---
1 packets transmitted, 1 packets received, 0.0% packet loss
round-trip min/avg/max/stddev = 12.345/12.345/12.345/0.000 ms
)";

// The header names the source first and the target after the arrow. The sender ends with a comma
// instead of a colon, and the TTL is called hlim.
constexpr const char* bsdReplyV6 = R"(PING6(56=40+8+8 bytes) 2001:db8::1 --> 2001:db8::2
16 bytes from 2001:db8::2, icmp_seq=0 hlim=64 time=0.101 ms

--- 2001:db8::2 ping6 statistics ---
1 packets transmitted, 1 packets received, 0.0% packet loss
)";

// The reply line and the summary contradict each other here; the received count of 0 decides.
constexpr const char* bsdLostWithTime = R"(PING 192.0.2.7 (192.0.2.7): 56 data bytes
64 bytes from 192.0.2.7: icmp_seq=0 ttl=57 time=12.345 ms
1 packets transmitted, 0 packets received, 100.0% packet loss
)";

struct ParseCase {
    const char* name;
    std::string output;
    ParsedPing expected;
};

// Leaves the error at its default, so a successful parse that also sets an error text fails the
// comparison.
ParsedPing success(double ms, std::optional<std::int64_t> ttl, std::string from, std::string address) {
    ParsedPing p;
    p.success = true;
    p.latencyMs = ms;
    p.ttl = ttl;
    p.replyAddress = std::move(from);
    p.address = std::move(address);
    return p;
}

// Sets only the error and the target. Latency, TTL and reply address stay at their defaults, so a
// failure must not carry values from a reply line.
ParsedPing failure(std::string error, std::optional<std::string> address) {
    ParsedPing p;
    p.error = std::move(error);
    p.address = std::move(address);
    return p;
}

// Rows without a header line expect no target address. An error the parser does not know, such as
// the bad option value, ends as "Timeout", and so does empty output. In the last row "1.2.3" is
// not a number, so that line is passed over and sender, TTL and time all come from the second
// line.
TEST(PingReportParser, ReadsReportsOfBothTools) {
    ParsedPing tiny = success(0, 64, "127.0.0.1", "127.0.0.1");
    // The helper requires a latency, so the 0 given above is only a filler and is removed here; no
    // latency and 0 ms are different results.
    tiny.latencyMs.reset();
    const ParseCase cases[] = {
        {"iputils ipv4", ipv4Reply, success(0.074, 64, "127.0.0.1", "127.0.0.1")},
        {"iputils ipv6 keeps no colon after the sender", ipv6Reply, success(0.034, 64, "::1", "::1")},
        {"iputils link-local without zone", ipv6LinkLocal, success(0.051, 64, "fe80::1", "fe80::1")},
        {"iputils with source", ipv4WithSource, success(0.026, 64, "127.0.0.1", "127.0.0.1")},
        {"iputils lost", ipv4Lost, failure("Timeout", "127.0.0.9")},
        {"iputils host unreachable", hostUnreachable, failure("Host unreachable", "198.18.0.77")},
        {"iputils ttl exceeded", ttlExceeded, failure("TTL expired in transit", "198.18.1.1")},
        {"iputils frag needed", fragNeeded, failure("Packet too big", "198.18.1.1")},
        {"iputils local message too long", localTooLong, failure("Packet too big", "198.18.1.1")},
        {"iputils reply without a time", tinyPayload, tiny},
        {"iputils connect error", "ping: connect: Network is unreachable\n",
         failure("Network unreachable", std::nullopt)},
        {"iputils bind error", "ping: bind icmp socket: Cannot assign requested address\n",
         failure("Source address is not on this computer", std::nullopt)},
        {"iputils bad option value", "ping: invalid argument: '300': out of range: 0 <= value <= 255\n",
         failure("Timeout", std::nullopt)},
        {"bsd ipv4", bsdReply, success(12.345, 57, "192.0.2.7", "192.0.2.7")},
        {"bsd ipv6 hlim and arrow", bsdReplyV6, success(0.101, 64, "2001:db8::2", "2001:db8::2")},
        {"bsd 0 received despite a time line", bsdLostWithTime, failure("Timeout", "192.0.2.7")},
        {"cannot resolve", "ping: cannot resolve nowhere: Unknown host\n",
         failure("Unknown host", std::nullopt)},
        {"killed before any output", "", failure("Timeout", std::nullopt)},
        {"header only (ended by the watchdog)", "PING ::1(::1) 56 data bytes\n", failure("Timeout", "::1")},
        {"garbage", "\x01\xff\xfe garbage time=abc ms from\n", failure("Timeout", std::nullopt)},
        {"time that is not a number, then a real one",
         "64 bytes from 127.0.0.1: time=1.2.3 ms\n64 bytes from 127.0.0.2: icmp_seq=1 ttl=9 time=7 ms\n",
         [] {
             ParsedPing p = success(7, 9, "127.0.0.2", "");
             // The output has no header, so the target must be absent, which is not the same as
             // the empty text passed to the helper.
             p.address.reset();
             return p;
         }()},
    };
    for (const ParseCase& c : cases) {
        EXPECT_EQ(PingReportParser::parse(c.output), c.expected) << c.name;
    }
}

// The byte FF cannot occur in UTF-8 and is replaced by U+FFFD, which is EF BF BD. The colon after
// it is still trimmed, and the reply still counts as a success.
TEST(PingReportParser, InvalidUtf8IsReplacedInTexts) {
    const std::string output = "64 bytes from 127.0.0.1\xff: icmp_seq=1 ttl=64 time=1 ms\n";
    const ParsedPing p = PingReportParser::parse(output);
    ASSERT_TRUE(p.success);
    EXPECT_EQ(p.replyAddress, "127.0.0.1\xEF\xBF\xBD");
}

// Phrases are searched anywhere in the text and without regard to case. Their order matters: a
// text can contain several, and a general phrase placed before a specific one would hide it. A
// text without a known phrase gives "Timeout".
TEST(PingReportParser, ReasonTableFirstMatchWins) {
    const std::pair<const char*, const char*> cases[] = {
        {"ping: unknown host x", "Unknown host"},
        {"ping: cannot resolve x: nodename nor servname provided", "Unknown host"},
        {"ping: x: Name or service not known", "Unknown host"},
        {"From 1.2.3.4 icmp_seq=1 Destination Net Unreachable", "Network unreachable"},
        {"From fd42::1 icmp_seq=1 Destination unreachable: Address unreachable", "Host unreachable"},
        {"From fd42::1 icmp_seq=1 Destination unreachable: No route", "No route to host"},
        {"ping: sendto: No route to host", "No route to host"},
        {"From fd42::1 icmp_seq=1 Time exceeded: Hop limit", "TTL expired in transit"},
        {"From fd42::1 icmp_seq=1 Packet too big: mtu=1280", "Packet too big"},
        {"ping: bind: Can't assign requested address", "Source address is not on this computer"},
        {"ping: sendmsg: Operation not permitted", "Not permitted"},
        {"ping: socket: Permission denied", "Not permitted"},
        {"PING 10.0.0.1 (10.0.0.1) 56(84) bytes of data.\nDo you want to ping broadcast? Then -b. If not, "
         "check "
         "your local firewall rules\n",
         "Not permitted"},
        {"connection refused", "Connection refused"},
        // Both phrases present: the table's order decides.
        {"DESTINATION HOST UNREACHABLE; time to live exceeded", "Host unreachable"},
        {"nothing known", "Timeout"},
    };
    for (const auto& [text, message] : cases) {
        EXPECT_EQ(PingReportParser::reason(text), message) << text;
    }
}

// Trailing commas go, and so does a colon that only ends the field. A closing "::" belongs to the
// address: "2001:db8::" stays whole, while "2001:db8:::" loses just its last colon.
TEST(PingReportParser, CleanReplyKeepsAddressColons) {
    const std::pair<const char*, const char*> cases[] = {
        {"192.0.2.7:", "192.0.2.7"},
        {"192.0.2.7,,", "192.0.2.7"},
        {"::1:", "::1"},
        {"2001:db8::2,", "2001:db8::2"},
        {"2001:db8::", "2001:db8::"},
        {"2001:db8:::", "2001:db8::"},
        {"fe80::1%lo:", "fe80::1%lo"},
        {"host", "host"},
        {"", ""},
        {":", ""},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(PingReportParser::cleanReply(in), out) << in;
    }
}

// The number is what the pattern's first group captured. No match, a number too large for the
// integer type and a pattern that does not compile all give nullopt, so a caller cannot tell them
// apart and no exception comes out.
TEST(PingReportParser, FirstIntTakesTheLeftmostMatch) {
    EXPECT_EQ(PingReportParser::firstInt("a 3 received, 7 received", R"((\d+) received)"), 3);
    EXPECT_EQ(PingReportParser::firstInt("none", R"((\d+) received)"), std::nullopt);
    EXPECT_EQ(PingReportParser::firstInt("99999999999999999999 received", R"((\d+) received)"), std::nullopt);
    EXPECT_EQ(PingReportParser::firstInt("5 received", "(unbalanced"), std::nullopt);
}

TEST(PingReportParser, LongOutputIsReadWithoutTrouble) {
    // A stand-in tool that prints 64 KiB of one long token must not upset the parser.
    std::string output(64 * 1024, '7');
    // The long tokens sit where the parser looks for something: the digits stand before "received"
    // as a count far too large to hold, and the x's follow "PING" where the target is expected.
    output += " received\nPING ";
    output += std::string(64 * 1024, 'x');
    const ParsedPing p = PingReportParser::parse(output);
    EXPECT_FALSE(p.success);
    // Neither token yields a usable value, so the result is the same as for output that says
    // nothing.
    EXPECT_EQ(p.error, "Timeout");
}

} // namespace
} // namespace sl
