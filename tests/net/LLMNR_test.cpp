// LLMNR queries against a responder on the far end of a veth pair between two test namespaces.

#include "probing/LLMNR.h"

#include "../probing/DNSMessageBuilder.h"
#include "NameTestNet.h"

#include <gtest/gtest.h>

#include <map>

namespace sl {
namespace {

using test::Message;
using test::Reply;

// The answer a responder gives for `query`: the question echoed, one A record.
std::vector<std::uint8_t> answerFor(const std::vector<std::uint8_t>& query, std::uint16_t id,
                                    std::vector<std::uint8_t> address, unsigned flags = 0x8000) {
    std::size_t end = 0;
    const std::string name = test::questionName(query, &end);
    Message m;
    m.header(id, flags, 1, 1);
    // questionName leaves `end` just past the zero byte that closes the name, so `end + 4` takes
    // in the type and class too. For "printer" the name starts at 12, `end` is 21, and bytes 12 to
    // 24 are copied.
    m.raw(
        std::vector<std::uint8_t>(query.begin() + 12, query.begin() + static_cast<std::ptrdiff_t>(end + 4)));
    m.pointer(12).record(1, address);
    return m.bytes;
}

class LLMNRNetTest : public ::testing::Test {
protected:
    void SetUp() override {
        SL_REQUIRE_ROOT();
        net_ = std::make_unique<test::NamePair>();
        responder_ = std::make_unique<test::Responder>(
            net_->b.name(), LLMNR::port, [this](const test::Datagram& d) { return handle(d); },
            LLMNR::groupAddress);
    }

    // Runs on the responder's thread, not the test's. The name is compared with its letter case,
    // and reply delays count from the arrival of the query.
    std::vector<Reply> handle(const test::Datagram& d) {
        const std::string name = test::questionName(d.bytes);
        const std::uint16_t id = test::queryId(d.bytes);
        const std::vector<std::uint8_t> addr{10, 77, 0, 9};
        if (name == "printer") {
            return {{answerFor(d.bytes, id, addr)}};
        }
        if (name == "otherid") { // a foreign answer first, then the real one
            // XOR with a non-zero value gives an ID that differs from the query's whatever `id`
            // is. The 30 ms delay puts the real answer second, and the address shows which one was
            // taken.
            return {{answerFor(d.bytes, static_cast<std::uint16_t>(id ^ 0x5555), {10, 77, 0, 66})},
                    {answerFor(d.bytes, id, addr), 30}};
        }
        if (name == "otherport") {
            return {Reply{answerFor(d.bytes, id, addr), 0, true}};
        }
        if (name == "late") {
            return {{answerFor(d.bytes, id, addr), 900}};
        }
        // Response code 3 with an A record still attached, so the flags have to cause the
        // rejection.
        if (name == "negative") {
            return {{answerFor(d.bytes, id, addr, 0x8003)}};
        }
        if (name == "garbage") {
            std::vector<Reply> replies;
            const auto good = answerFor(d.bytes, id, addr);
            // `n` stays below good.size(), so the complete answer, which would make the lookup
            // succeed, is not among these.
            for (std::size_t n = 0; n < good.size(); n += 3) { // every truncation of the real answer
                replies.push_back(
                    {std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n))});
            }
            // With no question before it, the record's name sits at offset 12 and points at
            // itself, so a reader that follows pointers without a bound would not finish.
            Message loop;
            loop.header(id, 0x8000, 0, 1).pointer(12).record(1, addr);
            replies.push_back({loop.bytes});
            auto huge = answerFor(d.bytes, id, addr); // a valid answer, but longer than the buffer
            huge.resize(3000, 0xAA);
            replies.push_back({huge});
            Message lying;
            lying.header(id, 0x8000, 0xFFFF, 0xFFFF);
            replies.push_back({lying.bytes});
            return replies;
        }
        return {};
    }

    std::optional<std::string> query(const std::string& name, int timeoutMs = 600) {
        test::NetnsScope inside(net_->a);
        return LLMNR::query(name, timeoutMs);
    }

    // Members are destroyed in reverse order, so the responder's thread is joined before its
    // namespaces go away.
    std::unique_ptr<test::NamePair> net_;
    std::unique_ptr<test::Responder> responder_;
};

TEST_F(LLMNRNetTest, AResponderAnswersAChosenNameOnTheLocalLinkOnly) {
    EXPECT_EQ(query("printer"), "10.77.0.9");
    // The responder stores a datagram before it calls the handler, so an answered query is already
    // in this copy.
    const auto seen = responder_->received();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].destination, LLMNR::groupAddress);
    EXPECT_EQ(seen[0].ttl, 1) << "the multicast TTL keeps the query on the link";
    EXPECT_EQ(seen[0].fromText(), test::clientIPv4);
    // The ID is read back from the datagram, so the comparison covers the other bytes without
    // knowing the ID beforehand.
    EXPECT_EQ(seen[0].bytes, LLMNR::packet("printer", test::queryId(seen[0].bytes)));
}

TEST_F(LLMNRNetTest, UnknownNamesAndRejectedAnswersGiveNothing) {
    struct Case {
        const char* name;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"otherid", "10.77.0.9"},  // the foreign answer is skipped, the real one taken
        {"unknown", std::nullopt}, // nobody answers
        {"otherport", std::nullopt}, {"late", std::nullopt}, // arrives after the deadline
        {"negative", std::nullopt},  {"garbage", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(query(c.name), c.expected) << c.name;
    }
}

TEST_F(LLMNRNetTest, ANegativeTimeGivesNothingAtOnce) {
    // This name is answered within a positive time, so the negative time has to explain the empty
    // result.
    EXPECT_FALSE(query("printer", -5));
}

} // namespace
} // namespace sl
