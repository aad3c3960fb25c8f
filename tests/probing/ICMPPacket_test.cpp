/*
 * Checks how ICMP echo messages are written, read back and matched to a request, for IPv4 and
 * IPv6. The helpers build replies and router errors from echoRequest() itself, and parse() sorts
 * each datagram into a Reply, an Error or Ignore. A Reply then goes to answersRequest(), which
 * decides whether it belongs to the request. Much of the work is in near misses: each takes a good
 * datagram and changes one property, so that a single check has to refuse it.
 */
#include "probing/ICMPPacket.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sl {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace ICMPPacket;

// A minimal IPv4 header of 20 bytes (or more with options) with the given TTL and protocol.
Bytes ipv4Header(std::uint8_t ttl, std::uint8_t protocol = 1, int words = 5) {
    // `words` is the header length in 32-bit words: 5 gives 20 bytes, 6 gives 24 with four zero
    // bytes of options. Total length and header checksum stay zero, so these tests rely on parse()
    // not needing them.
    Bytes h(static_cast<std::size_t>(words) * 4, 0);
    // Version 4 in the high half and the length in words in the low half, 0x45 for a plain header.
    h[0] = static_cast<std::uint8_t>(0x40 | words);
    h[8] = ttl;
    h[9] = protocol;
    return h;
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

void setChecksum(Bytes& icmp) {
    // The sum covers its own field, so that must be zero while it is computed. The message needs
    // at least four bytes.
    icmp[2] = icmp[3] = 0;
    const auto sum = checksum(icmp);
    icmp[2] = static_cast<std::uint8_t>(sum >> 8);
    icmp[3] = static_cast<std::uint8_t>(sum);
}

Bytes echoReply(bool ipv6, std::uint16_t id, std::uint16_t seq, const Bytes& payloadBytes) {
    Bytes m = echoRequest(ipv6, id, seq, payloadBytes);
    // Only the type differs from a request: 129 is the echo reply of ICMPv6, 0 that of ICMP.
    m[0] = ipv6 ? 129 : 0;
    // The type byte is part of the IPv4 sum, so it has to be computed again. The ICMPv6 sum also
    // covers the IP addresses, which are not known here, so its field stays zero as echoRequest()
    // leaves it.
    if (!ipv6) {
        setChecksum(m);
    }
    return m;
}

// An ICMP error of the given type and code quoting `quoted`.
Bytes icmpError(bool ipv6, std::uint8_t type, std::uint8_t code, const Bytes& quoted) {
    Bytes m{type, code, 0, 0, 0, 0, 0, 0};
    m = concat(m, quoted);
    // Comes after the quote is appended, because the sum covers the quoted bytes too.
    if (!ipv6) {
        setChecksum(m);
    }
    return m;
}

Bytes quotedV6(std::uint16_t id, std::uint16_t seq) {
    Bytes ip6(40, 0);
    // The fields set are the version, 6, and at byte 6 the next header, 58 for ICMPv6. The echo
    // request starts at byte 40.
    ip6[0] = 0x60;
    ip6[6] = 58;
    return concat(ip6, echoRequest(true, id, seq, payload(8, 0xA1B2C3D4)));
}

Bytes quotedV4(std::uint16_t id, std::uint16_t seq) {
    // 28 bytes: the IPv4 header and the 8 bytes of the echo header, with no payload. The quoted
    // type is therefore at byte 20 and the identifier at byte 24, which the tests below use when
    // they alter a quote.
    return concat(ipv4Header(1), echoRequest(false, id, seq, {}));
}

TEST(ICMPPacket, PayloadPattern) {
    // The token comes first, high byte first. After it byte i is 0x20 + (i & 0x3F), counted from
    // the start of the payload and not from the end of the token: byte 4 is 0x24, byte 63 is 0x5F,
    // and byte 64 starts again at 0x20.
    auto p = payload(130, 0x01020304);
    ASSERT_EQ(p.size(), 130u);
    EXPECT_EQ(p[0], 0x01);
    EXPECT_EQ(p[3], 0x04);
    EXPECT_EQ(p[4], 0x24);
    EXPECT_EQ(p[5], 0x25);
    EXPECT_EQ(p[63], 0x5F);
    EXPECT_EQ(p[64], 0x20);
    EXPECT_EQ(p[129], 0x20 + (129 & 0x3F));
    // A payload shorter than the token holds only its first bytes, so such a request cannot be
    // recognised by token.
    EXPECT_EQ(payload(2, 0xAABBCCDD), (Bytes{0xAA, 0xBB}));
    EXPECT_TRUE(payload(0, 1).empty());
    EXPECT_TRUE(payload(-5, 1).empty());
}

TEST(ICMPPacket, EchoRequestLayoutAndChecksum) {
    const auto p = payload(37, 0xDEADBEEF); // odd length exercises the trailing byte
    const auto v4 = echoRequest(false, 0x1234, 0xFFFE, p);
    ASSERT_EQ(v4.size(), 45u);
    EXPECT_EQ(v4[0], 8);
    EXPECT_EQ(v4[1], 0);
    EXPECT_EQ(v4[4], 0x12);
    EXPECT_EQ(v4[5], 0x34);
    EXPECT_EQ(v4[6], 0xFF);
    EXPECT_EQ(v4[7], 0xFE);
    // Summing a message with its checksum in place gives 0 when the checksum is right; the next
    // check makes sure that the field was filled in.
    EXPECT_EQ(checksum(v4), 0);
    EXPECT_NE(v4[2] | v4[3], 0);

    const auto v6 = echoRequest(true, 1, 2, p);
    EXPECT_EQ(v6[0], 128);
    EXPECT_EQ(v6[2], 0);
    EXPECT_EQ(v6[3], 0);

    // The allocation-free writer gives the same bytes.
    std::vector<std::uint8_t> buffer(64);
    // The buffer may be larger than the message: the result is the length written, 8 header bytes
    // plus 37 of payload. An empty payload gives 8, and 57 bytes would need 65 of the 64
    // available, which gives 0.
    ASSERT_EQ(writeEchoRequest(buffer, false, 0x1234, 0xFFFE, 37, 0xDEADBEEF), 45u);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 45), v4);
    EXPECT_EQ(writeEchoRequest(buffer, true, 1, 2, 0, 7), 8u);
    EXPECT_EQ(writeEchoRequest(buffer, false, 1, 2, 57, 7), 0u); // does not fit
}

// The first sum shows the carry: the four words add up to 0x2DDF0, the 2 is added back to give
// 0xDDF2, and the result is its complement. An odd last byte counts as the high half of a word, so
// 0xFF is summed as 0xFF00.
TEST(ICMPPacket, ChecksumKnownValues) {
    // RFC 1071 example bytes.
    EXPECT_EQ(checksum(Bytes{0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7}),
              static_cast<std::uint16_t>(~0xddf2));
    EXPECT_EQ(checksum(Bytes{}), 0xFFFF);
    EXPECT_EQ(checksum(Bytes{0xFF}), 0x00FF);
}

// An IPv4 datagram may come with or without its IP header, depending on the socket, and parse()
// has to tell the two apart from the bytes. The hop limit is taken from the header if there is
// one, otherwise from the argument, and stays empty if neither has it.
TEST(ICMPPacket, ParsesRepliesWithAndWithoutIPv4Header) {
    const auto body = echoReply(false, 0xBEEF, 77, payload(8, 0x11223344));
    {
        auto parsed = parse(body, false, std::nullopt);
        auto* r = std::get_if<Reply>(&parsed);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->identifier, 0xBEEF);
        EXPECT_EQ(r->sequence, 77);
        EXPECT_EQ(r->hopLimit, std::nullopt);
        EXPECT_EQ(Bytes(r->payload.begin(), r->payload.end()), payload(8, 0x11223344));
    }
    {
        auto parsed = parse(body, false, 61); // TTL from control data
        ASSERT_TRUE(std::get_if<Reply>(&parsed));
        EXPECT_EQ(std::get<Reply>(parsed).hopLimit, 61);
    }
    {
        // The header is 24 bytes long, so a parser that assumed 20 would read options as the ICMP
        // message. Its TTL of 53 wins over the 61 passed in.
        auto withHeader = concat(ipv4Header(53, 1, 6), body); // header with options
        auto parsed = parse(withHeader, false, 61);
        ASSERT_TRUE(std::get_if<Reply>(&parsed));
        EXPECT_EQ(std::get<Reply>(parsed).hopLimit, 53);
        EXPECT_EQ(std::get<Reply>(parsed).sequence, 77);
    }
    {
        auto v6 = echoReply(true, 5, 6, {});
        auto parsed = parse(v6, true, 64);
        ASSERT_TRUE(std::get_if<Reply>(&parsed));
        EXPECT_EQ(std::get<Reply>(parsed).hopLimit, 64);
        EXPECT_TRUE(std::get<Reply>(parsed).payload.empty());
    }
}

// Type numbers mean different things in the two families: 3 is "unreachable" in ICMP and "time
// exceeded" in ICMPv6. Identifier and sequence must come from the quoted request, since the
// error's own header has neither.
TEST(ICMPPacket, ParsesErrorsQuotingOurRequests) {
    struct Case {
        bool ipv6;
        std::uint8_t type, code;
        const char* message;
    } cases[] = {
        {false, 11, 0, "TTL expired in transit"},  {false, 3, 13, "Administratively prohibited"},
        {false, 3, 15, "Destination unreachable"}, {false, 3, 4, "Packet too big"},
        {false, 12, 0, "Parameter problem"},       {true, 1, 2, "Destination unreachable"},
        {true, 3, 0, "TTL expired in transit"},    {true, 2, 0, "Packet too big"},
        {true, 1, 0, "No route to host"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto datagram =
            icmpError(c.ipv6, c.type, c.code, c.ipv6 ? quotedV6(0x0102, 900) : quotedV4(0x0102, 900));
        auto parsed = parse(datagram, c.ipv6, std::nullopt);
        auto* e = std::get_if<Error>(&parsed);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->identifier, 0x0102);
        EXPECT_EQ(e->sequence, 900);
        EXPECT_EQ(e->message, c.message);
    }
    // The same error behind the IPv4 header of the router's datagram.
    auto parsed =
        parse(concat(ipv4Header(250), icmpError(false, 11, 0, quotedV4(3, 4))), false, std::nullopt);
    ASSERT_TRUE(std::get_if<Error>(&parsed));
    EXPECT_EQ(std::get<Error>(parsed).sequence, 4);
}

TEST(ICMPPacket, IgnoresWhatIsNotOurs) {
    auto shortQuotedV4 = quotedV4(1, 2);
    // One byte less than the 28 of a full quote, so the end of the sequence number is missing.
    shortQuotedV4.resize(27);
    auto udpQuotedV4 = concat(ipv4Header(1, 17), echoRequest(false, 1, 2, {}));
    auto replyQuotedV4 = quotedV4(1, 2);
    // Turns the quoted request into an echo reply. An error about a reply cannot concern something
    // sent as a request.
    replyQuotedV4[20] = 0;
    auto badQuotedHeaderLength = quotedV4(1, 2);
    badQuotedHeaderLength[0] = 0x4F; // 60-byte header but only 28 bytes quoted
    auto shortQuotedV6 = quotedV6(1, 2);
    // 40 header bytes and 7 of the 8 echo header bytes, again one too few.
    shortQuotedV6.resize(47);
    auto tcpQuotedV6 = quotedV6(1, 2);
    // Next header 6 is TCP; the bytes behind it still look like an echo request.
    tcpQuotedV6[6] = 6;
    auto badChecksum = echoReply(false, 1, 2, payload(8, 9));
    // Flips one payload bit after the checksum was set, leaving type, identifier and sequence
    // intact.
    badChecksum[9] ^= 0x01;
    auto truncatedHeader = concat(ipv4Header(5), Bytes{0, 0, 0, 0});
    auto shortHeaderLength = concat(ipv4Header(5), echoReply(false, 1, 2, {}));
    // Claims 4 words, 16 bytes, where an IPv4 header has at least 20. The reply behind it is
    // otherwise good.
    shortHeaderLength[0] = 0x44;

    struct Case {
        const char* name;
        bool ipv6;
        Bytes data;
    } cases[] = {
        {"empty", false, {}},
        {"7 bytes", false, Bytes{0, 0, 0, 0, 0, 0, 0}},
        {"7 bytes v6", true, Bytes{129, 0, 0, 0, 0, 0, 0}},
        {"own v4 request", false, echoRequest(false, 1, 2, {})},
        {"own v6 request", true, echoRequest(true, 1, 2, {})},
        {"v6 reply on v4", false, echoReply(true, 1, 2, {})},
        {"v4 reply on v6", true, echoReply(false, 1, 2, {})},
        {"unknown type", false, icmpError(false, 5, 0, quotedV4(1, 2))},
        {"v6 unknown code 0 type 1 ok but type 1 on v4 unknown", false,
         icmpError(false, 1, 0, quotedV4(1, 2))},
        {"v4 error quote too short", false, icmpError(false, 11, 0, shortQuotedV4)},
        {"v4 error quoting udp", false, icmpError(false, 11, 0, udpQuotedV4)},
        {"v4 error quoting a reply", false, icmpError(false, 11, 0, replyQuotedV4)},
        {"v4 quoted header past end", false, icmpError(false, 11, 0, badQuotedHeaderLength)},
        {"v6 error quote too short", true, icmpError(true, 3, 0, shortQuotedV6)},
        {"v6 error quoting tcp", true, icmpError(true, 3, 0, tcpQuotedV6)},
        {"v4 error quoting v6", false, icmpError(false, 11, 0, quotedV6(1, 2))},
        {"bad checksum", false, badChecksum},
        {"header without message", false, truncatedHeader},
        {"header length below 20", false, shortHeaderLength},
    };
    for (const auto& c : cases) {
        // Own requests are in the table because a socket may also receive what was sent, for
        // instance when pinging the local host.
        EXPECT_TRUE(std::holds_alternative<Ignore>(parse(c.data, c.ipv6, std::nullopt))) << c.name;
    }
}

// The table fixes the order of evidence. If the request carried the token, the reply must begin
// with all four bytes of it, and the identifier does not matter. If the request was too short for
// a token, a reply with four or more payload bytes is still judged by token; only a shorter one is
// judged by identifier, which may be the socket's or our own.
TEST(ICMPPacket, WhichRepliesAnswerARequest) {
    constexpr std::uint32_t token = 0xC0FFEE42;
    constexpr std::uint16_t socketId = 40001; // what the kernel wrote
    constexpr std::uint16_t ownId = 777;      // what we wrote
    // Three bytes, one short of the token, so even a correct beginning is not enough.
    const Bytes tokenPrefix = payload(3, token);
    struct Case {
        const char* name;
        bool requestCarriedToken;
        std::uint16_t identifier;
        Bytes payload;
        bool answers;
    } cases[] = {
        {"echoed token", true, socketId, payload(56, token), true},
        {"echoed token, foreign identifier", true, 9, payload(56, token), true},
        {"exactly the token", true, socketId, payload(4, token), true},
        {"empty reply to a token request", true, socketId, {}, false},
        {"empty reply with our own identifier", true, ownId, {}, false},
        {"token cut to 3 bytes", true, socketId, tokenPrefix, false},
        {"foreign token", true, socketId, payload(56, token ^ 0x00010000), false},
        {"short request, empty reply, socket identifier", false, socketId, {}, true},
        {"short request, empty reply, own identifier", false, ownId, {}, true},
        {"short request, 2 token bytes", false, socketId, payload(2, token), true},
        {"short request, foreign identifier", false, 9, {}, false},
        {"short request, long reply with foreign token", false, socketId, payload(8, 1), false},
        {"short request, long reply with our token", false, 9, payload(8, token), true},
    };
    for (const auto& c : cases) {
        // Each row runs for both families, since the decision must not depend on how the reply was
        // parsed. No expected sequence is passed to answersRequest(), so the 5 has no influence.
        for (bool ipv6 : {false, true}) {
            const auto datagram = echoReply(ipv6, c.identifier, 5, c.payload);
            const auto parsed = parse(datagram, ipv6, std::nullopt);
            const auto* reply = std::get_if<Reply>(&parsed);
            ASSERT_TRUE(reply) << c.name;
            EXPECT_EQ(answersRequest(*reply, c.requestCarriedToken, token, socketId, ownId), c.answers)
                << c.name << (ipv6 ? " (IPv6)" : " (IPv4)");
        }
    }
}

// Codes without a text of their own, such as 255 for type 3, fall back to the general message of
// the type. Types that do not report a failed delivery, such as echo requests and replies, have no
// message, and neither has a type number of the other family, such as 11 in ICMPv6.
TEST(ICMPPacket, ErrorMessageTable) {
    struct Case {
        bool ipv6;
        int type, code;
        const char* message; // nullptr: not reported
    } cases[] = {
        {false, 3, 0, "Network unreachable"},
        {false, 3, 6, "Network unreachable"},
        {false, 3, 11, "Network unreachable"},
        {false, 3, 1, "Host unreachable"},
        {false, 3, 7, "Host unreachable"},
        {false, 3, 12, "Host unreachable"},
        {false, 3, 2, "Protocol unreachable"},
        {false, 3, 3, "Port unreachable"},
        {false, 3, 4, "Packet too big"},
        {false, 3, 5, "Source route failed"},
        {false, 3, 9, "Administratively prohibited"},
        {false, 3, 10, "Administratively prohibited"},
        {false, 3, 13, "Administratively prohibited"},
        {false, 3, 8, "Destination unreachable"},
        {false, 3, 14, "Destination unreachable"},
        {false, 3, 255, "Destination unreachable"},
        {false, 11, 1, "TTL expired in transit"},
        {false, 12, 2, "Parameter problem"},
        {false, 0, 0, nullptr},
        {false, 4, 0, nullptr},
        {false, 5, 1, nullptr},
        {false, 8, 0, nullptr},
        {true, 1, 0, "No route to host"},
        {true, 1, 1, "Administratively prohibited"},
        {true, 1, 3, "Host unreachable"},
        {true, 1, 4, "Port unreachable"},
        {true, 1, 2, "Destination unreachable"},
        {true, 1, 5, "Destination unreachable"},
        {true, 1, 200, "Destination unreachable"},
        {true, 2, 0, "Packet too big"},
        {true, 3, 1, "TTL expired in transit"},
        {true, 4, 2, "Parameter problem"},
        {true, 128, 0, nullptr},
        {true, 129, 0, nullptr},
        {true, 135, 0, nullptr},
        {true, 11, 0, nullptr},
    };
    for (const auto& c : cases) {
        auto m = errorMessage(c.type, c.code, c.ipv6);
        if (c.message == nullptr) {
            EXPECT_FALSE(m) << c.ipv6 << " " << c.type << "/" << c.code;
        } else {
            // value_or turns a missing message into an ordinary mismatch in the output, where
            // reading the empty optional would not.
            EXPECT_EQ(m.value_or("<none>"), c.message) << c.ipv6 << " " << c.type << "/" << c.code;
        }
    }
}

TEST(ICMPPacket, QuotedEchoFromErrorQueue) {
    // The input starts at the ICMP header, with no IP header before it. Of the six payload bytes
    // the first four give the token.
    auto q = quotedEcho(echoRequest(false, 0x0A0B, 0x0C0D, payload(6, 0x01020304)), false);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->identifier, 0x0A0B);
    EXPECT_EQ(q->sequence, 0x0C0D);
    EXPECT_EQ(q->token, 0x01020304u);
    auto bare = quotedEcho(echoRequest(true, 1, 2, payload(3, 5)), true);
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->token); // fewer than 4 payload bytes quoted
    // An ICMPv6 request has type 128, which is not an echo request when read as IPv4. The line
    // after it is one byte short of an echo header.
    EXPECT_FALSE(quotedEcho(echoRequest(true, 1, 2, {}), false));
    EXPECT_FALSE(quotedEcho(Bytes{8, 0, 0, 0, 0, 0, 0}, false));
}

} // namespace
} // namespace sl
