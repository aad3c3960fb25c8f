/*
 * Checks the DNS reading primitives against hand-built messages: skipping names and questions,
 * reading the header and a record, and the text helpers. Positions go in and come out as offsets
 * from the start of the message, and a read that would leave the buffer gives an empty optional.
 * Most tests pair a well-formed message with the same message cut short or given a false length.
 */
#include "probing/DNSWire.h"

#include "DNSMessageBuilder.h"

#include <gtest/gtest.h>

#include <set>

namespace sl {
namespace {

using test::Message;

// A 12-byte header followed by `tail`; skipName starts at `start`.
struct SkipCase {
    const char* what;
    std::vector<std::uint8_t> tail;
    std::size_t start;                   // relative to the end of the header
    std::optional<std::size_t> expected; // relative to the end of the header
};

// On success skipName gives the offset just after the name in place. A pointer ends the name
// there, so it counts as two bytes however long its target is.
TEST(DNSWireTest, SkipNameAcceptsWellFormedNamesAndRejectsEverythingElse) {
    const std::vector<std::uint8_t> label63 = [] {
        std::vector<std::uint8_t> v{63};
        v.insert(v.end(), 63, 'a');
        v.push_back(0);
        return v;
    }();
    // Pointer values in the tails are absolute: 12 is the first tail byte and 13 the second. In
    // {0, 0xC0, 12} with start 1 the pointer stands at 13 and leads back to the root name at 12.
    // With 13 instead it leads to itself, which has to be refused or the walk would not end.
    const SkipCase cases[] = {
        {"empty message", {}, 0, std::nullopt},
        {"root name", {0}, 0, 1},
        {"one label", {3, 'a', 'b', 'c', 0}, 0, 5},
        {"two labels", {1, 'a', 2, 'b', 'c', 0, 0xFF}, 0, 6},
        {"label of 63 bytes", label63, 0, 65},
        {"label runs past the end", {3, 'a', 'b'}, 0, std::nullopt},
        {"no terminating zero", {1, 'a'}, 0, std::nullopt},
        {"reserved label type 0x40", {0x40, 'a', 0}, 0, std::nullopt},
        {"reserved label type 0x80", {0x80, 0}, 0, std::nullopt},
        {"pointer back to the header end", {0, 0xC0, 12}, 1, 3},
        {"labels then a pointer", {0, 1, 'x', 0xC0, 12}, 1, 5},
        {"pointer cut short", {0, 0xC0}, 1, std::nullopt},
        {"pointer to itself", {0, 0xC0, 13}, 1, std::nullopt},
        {"pointer into its own labels", {0, 1, 'x', 0xC0, 13}, 1, std::nullopt},
        {"pointer forward", {0xC0, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, std::nullopt},
        {"pointer into the header", {0, 0xC0, 2}, 1, std::nullopt},
        {"pointer with high offset bits", {0, 0xFF, 0xFF}, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        Message m;
        m.header(1, 0, 0, 0).raw(c.tail);
        const auto got = DNSWire::skipName(m.bytes, DNSWire::headerSize + c.start);
        if (c.expected) {
            ASSERT_TRUE(got.has_value()) << c.what;
            EXPECT_EQ(*got, DNSWire::headerSize + *c.expected) << c.what;
        } else {
            EXPECT_FALSE(got.has_value()) << c.what;
        }
    }
}

TEST(DNSWireTest, SkipNameLimitsTheWireLengthTo255Bytes) {
    // Three labels of 63 bytes and one of 61 are 255 wire bytes with the zero byte; one of 62
    // makes 256.
    auto build = [](std::size_t lastLabel) {
        Message m;
        m.header(1, 0, 0, 0);
        for (int i = 0; i < 3; ++i) {
            m.u8(63).text(std::string(63, 'a'));
        }
        m.u8(static_cast<unsigned>(lastLabel)).text(std::string(lastLabel, 'b')).u8(0);
        return m.bytes;
    };
    // The result is 267, the 12 header bytes plus the longest name allowed. Each single label is
    // legal in both builds, so only the total can make the second one fail.
    EXPECT_EQ(DNSWire::skipName(build(61), 12), std::optional<std::size_t>(12 + 255));
    EXPECT_FALSE(DNSWire::skipName(build(62), 12).has_value());
}

TEST(DNSWireTest, RecordKeepsItsDataInsideTheMessage) {
    Message m;
    // The record takes 17 bytes: 3 for the name, 10 for the fixed fields and 4 of data. With the
    // header the message is 29 bytes long, which is also the expected `end`.
    m.header(1, 0x8000, 0, 1).name({"a"}).record(1, {10, 0, 0, 1});
    const auto r = DNSWire::record(m.bytes, 12);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->type, 1);
    EXPECT_EQ(r->rclass, 1);
    EXPECT_EQ(r->ttl, 60u);
    EXPECT_EQ(r->dataLength, 4u);
    EXPECT_EQ(r->end, m.size());
    EXPECT_EQ(DNSWire::dottedQuad(m.bytes, r->dataOffset), "10.0.0.1");

    // Tries every shorter form, from one data byte missing to nothing left after the header, so
    // each field of the record is cut once.
    for (std::size_t cut = 1; cut <= m.size() - 12; ++cut) {
        std::vector<std::uint8_t> shorter(m.bytes.begin(), m.bytes.end() - static_cast<std::ptrdiff_t>(cut));
        EXPECT_FALSE(DNSWire::record(shorter, 12).has_value()) << "cut " << cut;
    }
    // RDLENGTH claiming more than is there.
    Message big;
    big.header(1, 0x8000, 0, 1).name({"a"}).u16(1).u16(1).u32(0).u16(0xFFFF).u8(1);
    EXPECT_FALSE(DNSWire::record(big.bytes, 12).has_value());
}

TEST(DNSWireTest, HeaderAndQuestionsAreBoundsChecked) {
    EXPECT_FALSE(DNSWire::header(std::vector<std::uint8_t>(11, 0)).has_value());
    Message m;
    // 0x8403 has the top bit set for a response and 3 in its low four bits, the RCODE. The four
    // counts differ so that swapped fields would show; no records follow, and neither header() nor
    // skipQuestions() minds.
    m.header(0xBEEF, 0x8403, 2, 3, 4, 5).name({"a"}).u16(1).u16(1).name({"b"}).u16(1).u16(1);
    const auto h = DNSWire::header(m.bytes);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->id, 0xBEEF);
    EXPECT_TRUE(h->isResponse());
    EXPECT_EQ(h->rcode(), 3);
    EXPECT_EQ(h->qdCount, 2);
    EXPECT_EQ(h->anCount, 3);
    EXPECT_EQ(h->nsCount, 4);
    EXPECT_EQ(h->arCount, 5);
    // Each question takes 7 bytes, 3 of name and 4 of type and class, so two end at 26, the size
    // of the message. A third has nothing to read.
    EXPECT_EQ(DNSWire::skipQuestions(m.bytes, 12, 2), std::optional<std::size_t>(m.size()));
    EXPECT_FALSE(DNSWire::skipQuestions(m.bytes, 12, 3).has_value());
    std::vector<std::uint8_t> cut(m.bytes.begin(), m.bytes.end() - 1);
    EXPECT_FALSE(DNSWire::skipQuestions(cut, 12, 2).has_value());
}

TEST(DNSWireTest, TransactionIdsAreNeverZero) {
    std::set<std::uint16_t> seen;
    for (int i = 0; i < 2000; ++i) {
        const auto id = DNSWire::newTransactionId();
        EXPECT_NE(id, 0);
        seen.insert(id);
    }
    // Uniform draws from the 65535 possible values would repeat only about 30 times in 2000, so
    // the limit leaves wide room for chance.
    EXPECT_GT(seen.size(), 1500u); // drawn, not counted up from a fixed start
}

TEST(DNSWireTest, DecodeUTF8ReplacesIllFormedBytes) {
    const std::vector<std::uint8_t> good{'h', 0xC3, 0xA9, '!'};
    EXPECT_EQ(DNSWire::decodeUTF8(good), "h\xC3\xA9!");
    // 0xFF cannot occur in UTF-8, and the final 0xC3 starts a sequence that never continues. Each
    // becomes one U+FFFD, the bytes EF BF BD, and the letters between them survive.
    const std::vector<std::uint8_t> bad{'a', 0xFF, 'b', 0xC3};
    // The literal is split because a hex escape takes every hex digit that follows: without the
    // break the `b` would join \xBD.
    EXPECT_EQ(DNSWire::decodeUTF8(bad), "a\xEF\xBF\xBD"
                                        "b\xEF\xBF\xBD");
    EXPECT_EQ(DNSWire::decodeUTF8({}), "");
}

TEST(DNSWireTest, CaseMappingIsUnicodeAndKeepsIllFormedBytes) {
    EXPECT_EQ(DNSWire::lowerCased("RoUTer-1"), "router-1");
    EXPECT_EQ(DNSWire::lowerCased("\xC3\x89"
                                  "COLE"),
              "\xC3\xA9"
              "cole");
    // Upper-casing may change the number of letters, as the sharp s becomes SS, so a result cannot
    // be assumed to match its input position by position.
    EXPECT_EQ(DNSWire::upperCased("stra\xC3\x9F"
                                  "e"),
              "STRASSE");
    // Only the letters before the ill-formed byte are pinned down; the form in which that byte
    // comes out is left open.
    const std::string illFormed = DNSWire::upperCased("ab\xFF");
    EXPECT_EQ(illFormed.substr(0, 2), "AB");
    EXPECT_FALSE(illFormed.empty());
}

} // namespace
} // namespace sl
