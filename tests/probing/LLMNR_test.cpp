/*
 * Checks the LLMNR query that is sent and the address taken from a response. packet() is compared
 * byte for byte with a message built by hand; answer() gets responses that start from one question
 * for "host" and differ in flags, identifier or records. It gives the first usable IPv4 address or
 * nothing.
 */
#include "probing/LLMNR.h"

#include "DNSMessageBuilder.h"

#include <gtest/gtest.h>

namespace sl {
namespace {

using test::Message;

TEST(LLMNRTest, PacketTable) {
    struct Case {
        std::string name;
        std::vector<std::string> labels;
    };
    // Empty labels from leading, doubled or trailing dots vanish, a label over 63 bytes is cut to
    // 63, and other bytes pass through unchanged. An empty name leaves just the root byte.
    const Case cases[] = {
        {"abc", {"abc"}},
        {"printer.lan", {"printer", "lan"}},
        {"..a..b.", {"a", "b"}},
        {"", {}},
        {std::string(70, 'x'), {std::string(63, 'x')}},
        {"caf\xC3\xA9", {"caf\xC3\xA9"}},
    };
    for (const auto& c : cases) {
        Message expected;
        expected.header(0x4242, 0x0000, 1, 0);
        for (const auto& label : c.labels) {
            expected.u8(static_cast<unsigned>(label.size())).text(label);
        }
        expected.u8(0).u16(1).u16(1);
        EXPECT_EQ(LLMNR::packet(c.name, 0x4242), expected.bytes) << c.name;
    }
    // 12 header bytes, 4 for the label with its length, 1 zero byte and 4 for type and class.
    EXPECT_EQ(LLMNR::packet("abc", 1).size(), 21u);
}

Message response(unsigned id, unsigned flags = 0x8000) {
    Message m;
    // The question's name starts right after the header, so pointer(12) in the tests names "host".
    // The answer count starts at 0 and is set by withAnswers.
    m.header(id, flags, 1, 0).name({"host"}).u16(1).u16(1);
    return m;
}

// Sets ANCOUNT after the records were appended.
std::vector<std::uint8_t> withAnswers(Message m, unsigned count) {
    m.bytes[6] = static_cast<std::uint8_t>(count >> 8);
    m.bytes[7] = static_cast<std::uint8_t>(count & 0xFF);
    return m.bytes;
}

TEST(LLMNRTest, AnswerTakesTheFirstARecordOfFourBytes) {
    auto m = response(5);
    m.pointer(12).record(28, std::vector<std::uint8_t>(16, 1)); // AAAA is skipped
    m.pointer(12).record(1, {1, 2, 3});                         // A of the wrong length is skipped
    m.pointer(12).record(1, {10, 77, 0, 2});
    const auto bytes = withAnswers(m, 3);
    EXPECT_EQ(LLMNR::answer(bytes, 5), "10.77.0.2");
    m.pointer(12).record(1, {10, 77, 0, 3});
    EXPECT_EQ(LLMNR::answer(withAnswers(m, 4), 5), "10.77.0.2");
    EXPECT_FALSE(LLMNR::answer(bytes, 6)) << "other id";
    // The only usable record is the last one and ends with the message, so every shorter prefix
    // must give nothing.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_FALSE(LLMNR::answer(cut, 5)) << "cut to " << n;
    }
}

TEST(LLMNRTest, NegativeForeignAndMalformedAnswersGiveNothing) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    auto record = [](Message m) {
        m.pointer(12).record(1, {10, 0, 0, 1});
        return withAnswers(m, 1);
    };
    Message badPointer = response(5);
    // The record starts at offset 22, so 40 points forward, which a name may not do.
    badPointer.pointer(40).record(1, {10, 0, 0, 1});
    Message longData = response(5);
    // RDLENGTH says 8 but only 4 bytes follow.
    longData.pointer(12).u16(1).u16(1).u32(0).u16(8).u8(10).u8(0).u8(0).u8(1);
    Message moreAnswers = response(5);
    moreAnswers.pointer(12).record(1, {10, 0, 0, 1});
    const Case cases[] = {
        {"query, not a response", record(response(5, 0x0000))},
        {"RCODE 3", record(response(5, 0x8003))},
        {"no answers", response(5).bytes},
        {"forward pointer as the record name", withAnswers(badPointer, 1)},
        {"RDLENGTH past the end", withAnswers(longData, 1)},
        {"too few bytes for a header", {0, 5, 0x80}},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(LLMNR::answer(c.bytes, 5)) << c.what;
    }
    // ANCOUNT larger than the records present: the first record still answers.
    EXPECT_EQ(LLMNR::answer(withAnswers(moreAnswers, 9), 5), "10.0.0.1");
}

} // namespace
} // namespace sl
