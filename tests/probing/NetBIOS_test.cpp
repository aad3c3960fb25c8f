/*
 * Checks the NetBIOS name service code on byte level: encoding names, building queries, and
 * reading addresses and machine names out of answers. No socket is involved; packets are put
 * together with the Message builder and passed straight to the functions. Helpers build a
 * well-formed answer around given record data, and the tests then vary the data, the header or the
 * length. Expected queries and answers use encodedName() themselves, so the tests of the encoding
 * are the ground the others stand on.
 */
#include "probing/NetBIOS.h"

#include "DNSMessageBuilder.h"

#include <gtest/gtest.h>

namespace sl {
namespace {

using test::Message;

// Decodes the 16 raw bytes of a first-level encoded name, checking its frame.
std::vector<std::uint8_t> decoded(const std::vector<std::uint8_t>& encoded) {
    // One length byte, 32 letters for 16 raw bytes, and one terminating zero make 34.
    EXPECT_EQ(encoded.size(), 34u);
    EXPECT_EQ(encoded.front(), 0x20);
    EXPECT_EQ(encoded.back(), 0);
    std::vector<std::uint8_t> raw;
    // Starts after the length byte and stops before the terminator, taking two letters per raw
    // byte.
    for (std::size_t i = 1; i + 1 < encoded.size(); i += 2) {
        EXPECT_GE(encoded[i], 'A');
        EXPECT_LE(encoded[i], 'P');
        // Each letter carries four bits as an offset from 'A', high half first: 'E' and 'G' are 4
        // and 6, which gives 0x46, the letter F.
        raw.push_back(static_cast<std::uint8_t>(((encoded[i] - 'A') << 4) | (encoded[i + 1] - 'A')));
    }
    return raw;
}

// Builds the expected raw form, 15 name bytes and the suffix. It neither upper-cases nor encodes,
// so callers pass the text as it should come out.
std::vector<std::uint8_t> padded(std::string_view text, std::uint8_t suffix) {
    std::vector<std::uint8_t> raw(text.begin(), text.end());
    // Fills a short text with spaces and cuts a long one, counting bytes and not characters.
    raw.resize(15, ' ');
    raw.push_back(suffix);
    return raw;
}

// The cases cover padding, an exact fit of 15, cutting at 15 and upper-casing. Eight é take 16
// bytes, so the cut leaves a lone C3 as the 15th byte.
TEST(NetBIOSTest, EncodedNameTable) {
    struct Case {
        const char* name;
        std::uint8_t suffix;
        std::vector<std::uint8_t> raw;
    };
    const Case cases[] = {
        {"fs1", 0x00, padded("FS1", 0x00)},
        {"Server", 0x20, padded("SERVER", 0x20)},
        {"", 0x00, padded("", 0x00)},
        {"exactly15chars!", 0x00, padded("EXACTLY15CHARS!", 0x00)},
        {"a-name-longer-than-fifteen", 0x00, padded("A-NAME-LONGER-T", 0x00)},
        // Upper-cased as Unicode: é becomes É (C3 89); the cut splits the last character.
        {"caf\xC3\xA9", 0x00, padded("CAF\xC3\x89", 0x00)},
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 0x00,
         padded("\xC3\x89\xC3\x89\xC3\x89\xC3\x89\xC3\x89\xC3\x89\xC3\x89\xC3", 0x00)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decoded(NetBIOS::encodedName(c.name, c.suffix)), c.raw) << c.name;
    }
}

// Worked out by hand, independent of the decoder above: F is 0x46 and gives EG, S is 0x53 and
// gives FD, 1 is 0x31 and gives DB. Twelve padding spaces (0x20) give CA each, and the zero suffix
// gives AA.
TEST(NetBIOSTest, Fs1EncodesToTheKnownLetters) {
    const auto encoded = NetBIOS::encodedName("fs1", 0x00);
    const std::string letters(encoded.begin() + 1, encoded.end() - 1);
    EXPECT_EQ(letters, "EGFDDBCACACACACACACACACACACACAAA");
}

// In wildcard form the name and the suffix have no effect, and the padding is zeros instead of
// spaces. '*' is 0x2A and becomes CK, a zero byte becomes AA.
TEST(NetBIOSTest, WildcardIsAStarAndFifteenZeros) {
    std::vector<std::uint8_t> raw(16, 0);
    raw[0] = '*';
    EXPECT_EQ(decoded(NetBIOS::encodedName("ignored", 0x20, true)), raw);
    const auto encoded = NetBIOS::encodedName("", 0, true);
    EXPECT_EQ(std::string(encoded.begin() + 1, encoded.begin() + 5), "CKAA");
}

TEST(NetBIOSTest, QueriesHaveTheirHeadersAndQuestions) {
    const auto name = NetBIOS::nameQuery("fs1", 0x1234);
    Message expected;
    // The flags 0x0110 ask for recursion and mark a broadcast; type 0x20 is the name query and
    // class 1 is Internet.
    expected.header(0x1234, 0x0110, 1, 0).raw(NetBIOS::encodedName("fs1", 0)).u16(0x20).u16(1);
    EXPECT_EQ(name, expected.bytes);
    // 12 bytes of header, 34 of name, 2 of type and 2 of class.
    EXPECT_EQ(name.size(), 50u);

    const auto status = NetBIOS::statusQuery(0xABCD);
    Message expectedStatus;
    // The status query goes to one host, so its flags carry no broadcast bit. It asks for type
    // 0x21 (NBSTAT) with the wildcard name.
    expectedStatus.header(0xABCD, 0x0000, 1, 0).raw(NetBIOS::encodedName("", 0, true)).u16(0x21).u16(1);
    EXPECT_EQ(status, expectedStatus.bytes);
}

// A positive answer with the question echoed and a pointer to it as the record name.
Message answerWith(unsigned id, unsigned type, const std::vector<std::uint8_t>& data,
                   unsigned flags = 0x8500) {
    Message m;
    // The header takes 12 bytes, so the question's name starts at offset 12, and that is where the
    // record's pointer leads. The type is used for both the question and the record. The default
    // flags 0x8500 mark an authoritative response with RCODE 0.
    m.header(id, flags, 1, 1)
        .raw(NetBIOS::encodedName("fs1", 0))
        .u16(type)
        .u16(1)
        .pointer(12)
        .record(type, data);
    return m;
}

// A name-query answer without the question, as responders send it.
Message bareAnswer(unsigned id, const std::vector<std::uint8_t>& data) {
    Message m;
    // QDCOUNT is 0 and the record carries its full name, so a parser must go by the counts and not
    // expect a question.
    m.header(id, 0x8500, 0, 1).raw(NetBIOS::encodedName("fs1", 0)).record(0x20, data);
    return m;
}

// Record data is a row of six-byte entries, two bytes of flags and four of address. The flags are
// not looked at: the entry with 0x60 is taken because its address is the first that is not zero.
// Entries that are cut short yield nothing.
TEST(NetBIOSTest, AddressTakesTheFirstNonZeroEntry) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> data;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"one entry", {0, 0, 10, 77, 0, 2}, "10.77.0.2"},
        {"zero address first", {0, 0, 0, 0, 0, 0, 0x60, 0, 192, 168, 1, 9}, "192.168.1.9"},
        {"only zero", {0, 0, 0, 0, 0, 0}, std::nullopt},
        {"under six bytes", {0, 0, 10, 0, 0}, std::nullopt},
        {"zero then a cut entry", {0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0}, std::nullopt},
        {"empty", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NetBIOS::address(answerWith(7, 0x20, c.data).bytes, 7), c.expected) << c.what;
        // The same data must read alike with a compressed record name and with a full one.
        EXPECT_EQ(NetBIOS::address(bareAnswer(7, c.data).bytes, 7), c.expected) << c.what;
    }
}

TEST(NetBIOSTest, ForeignNegativeAndMalformedAnswersGiveNothing) {
    const std::vector<std::uint8_t> data{0, 0, 10, 77, 0, 2};
    const auto good = answerWith(7, 0x20, data).bytes;
    // Proves that the untouched packet is accepted; otherwise the rejections below could pass for
    // an unrelated reason.
    ASSERT_EQ(NetBIOS::address(good, 7), "10.77.0.2");

    EXPECT_FALSE(NetBIOS::address(good, 8).has_value()) << "other id";
    // 0x0500 is 0x8500 without the top bit, which makes the packet a query.
    EXPECT_FALSE(NetBIOS::address(answerWith(7, 0x20, data, 0x0500).bytes, 7)) << "no QR bit";
    // The low four bits of the flags hold the RCODE, so any data that comes with an error code is
    // ignored.
    EXPECT_FALSE(NetBIOS::address(answerWith(7, 0x20, data, 0x8503).bytes, 7)) << "RCODE 3";
    EXPECT_FALSE(NetBIOS::address(answerWith(7, 0x21, data).bytes, 7)) << "NBSTAT record";
    Message noAnswers;
    noAnswers.header(7, 0x8500, 1, 0).raw(NetBIOS::encodedName("fs1", 0)).u16(0x20).u16(1);
    EXPECT_FALSE(NetBIOS::address(noAnswers.bytes, 7)) << "ANCOUNT 0";
    // Every shortened copy is rejected; none is read past its end (the sanitizer build checks).
    for (std::size_t n = 0; n < good.size(); ++n) {
        const std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_FALSE(NetBIOS::address(cut, 7).has_value()) << "cut to " << n;
    }
    // A record name that points at itself.
    Message loop;
    // The name starts right after the 12-byte header, so a pointer to 12 leads to itself.
    // Following it without a bound would never end.
    loop.header(7, 0x8500, 0, 1).pointer(12).record(0x20, data);
    EXPECT_FALSE(NetBIOS::address(loop.bytes, 7));
    // More questions announced than present.
    Message questions;
    // The header announces three questions but one is there, so skipping them by count runs on
    // into the record.
    questions.header(7, 0x8500, 3, 1).raw(NetBIOS::encodedName("fs1", 0)).u16(0x20).u16(1).record(0x20, data);
    EXPECT_FALSE(NetBIOS::address(questions.bytes, 7));
}

// NBSTAT RDATA: NUM_NAMES, then 18-byte entries, then statistics.
std::vector<std::uint8_t> statusData(std::initializer_list<std::tuple<std::string, std::uint8_t, bool>> names,
                                     int countOverride = -1) {
    Message m;
    // The override lets NUM_NAMES disagree with the entries that follow; -1 means the true count.
    m.u8(countOverride >= 0 ? static_cast<unsigned>(countOverride) : static_cast<unsigned>(names.size()));
    for (const auto& [text, suffix, group] : names) {
        std::string padded = text;
        padded.resize(15, ' ');
        // Bit 0x8000 marks a group name and 0x0400 an active one, so only the top bit differs
        // between the two.
        m.text(padded).u8(suffix).u16(group ? 0x8400 : 0x0400);
    }
    return m.bytes;
}

// A unique name with suffix 0x00 wins wherever it stands in the list. The first unique name with
// suffix 0x20 is the fallback. Group names, other suffixes and blank names are passed over, and
// trailing padding is removed.
TEST(NetBIOSTest, MachineNamePrefersTheUniqueWorkstationName) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> data;
        std::optional<std::string> expected;
    };
    std::vector<std::uint8_t> withStats = statusData({{"HOST", 0x00, false}});
    withStats.insert(withStats.end(), 46, 0xEE);
    std::vector<std::uint8_t> cut = statusData({{"SRV", 0x20, false}, {"WS", 0x00, false}}, 2);
    // Drops one byte, so the data announces two entries but the second has 17 of its 18 bytes.
    // "WS" would win if it were read; the result must be "SRV".
    cut.resize(cut.size() - 1);
    const Case cases[] = {
        {"group 00, unique 20, unique 00",
         statusData({{"WORKGROUP", 0x00, true}, {"FILESRV", 0x20, false}, {"DESKTOP7", 0x00, false}}),
         "DESKTOP7"},
        {"only a unique server name", statusData({{"FILESRV", 0x20, false}}), "FILESRV"},
        {"first server name is kept", statusData({{"ONE", 0x20, false}, {"TWO", 0x20, false}}), "ONE"},
        {"only group names", statusData({{"WORKGROUP", 0x00, true}, {"WORKGROUP", 0x20, true}}),
         std::nullopt},
        {"other suffixes", statusData({{"MSG", 0x03, false}, {"BROWSE", 0x1D, false}}), std::nullopt},
        {"blank name", statusData({{"", 0x00, false}, {"NAMED", 0x20, false}}), "NAMED"},
        {"statistics after the names", withStats, "HOST"},
        {"NUM_NAMES 0", statusData({{"HOST", 0x00, false}}, 0), std::nullopt},
        {"empty RDATA", {}, std::nullopt},
        {"NUM_NAMES beyond the data", statusData({{"SRV", 0x20, false}}, 200), "SRV"},
        {"last entry cut short", cut, "SRV"},
        {"invalid UTF-8 replaced", statusData({{"PC\xFF", 0x00, false}}), "PC\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NetBIOS::machineName(answerWith(9, 0x21, c.data).bytes, 9), c.expected) << c.what;
    }
    // The same good data is refused when the id differs, and below when the record type is not
    // NBSTAT.
    EXPECT_FALSE(NetBIOS::machineName(answerWith(9, 0x21, statusData({{"HOST", 0x00, false}})).bytes, 10));
    EXPECT_FALSE(NetBIOS::machineName(answerWith(9, 0x20, statusData({{"HOST", 0x00, false}})).bytes, 9));
}

TEST(NetBIOSTest, AnswerDataReturnsExactlyTheRecordData) {
    const std::vector<std::uint8_t> data{1, 2, 3, 4, 5, 6, 7};
    Message m = answerWith(3, 0x20, data);
    m.u8(0xAA).u8(0xBB); // trailing bytes are not part of RDATA
    EXPECT_EQ(NetBIOS::answerData(m.bytes, 3, 0x20), data);
    // The record is of type 0x20, so asking for another type finds nothing although id and flags
    // fit.
    EXPECT_FALSE(NetBIOS::answerData(m.bytes, 3, 0x21));
}

} // namespace
} // namespace sl
