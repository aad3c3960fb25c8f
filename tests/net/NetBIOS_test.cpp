// NetBIOS name and node-status queries against a name-service responder on UDP 137 on the far end of
// a veth pair between two test namespaces.

#include "probing/NetBIOS.h"

#include "../probing/DNSMessageBuilder.h"
#include "NameTestNet.h"

#include <gtest/gtest.h>

namespace sl {
namespace {

using test::Message;
using test::Reply;

// The index 15 needs raw to be the full decoded name: 15 padded characters, then the suffix byte.
// The default flags carry the response bit 0x8000, and a caller can pass flags without it to build
// an answer that must be refused.
std::vector<std::uint8_t> nbAnswer(std::uint16_t id, const std::string& raw,
                                   const std::vector<std::uint8_t>& data, unsigned flags = 0x8500) {
    // The answer repeats the question's encoded name (without a question section).
    Message m;
    m.header(id, flags, 0, 1)
        .raw(NetBIOS::encodedName(raw.substr(0, 15), static_cast<std::uint8_t>(raw[15])));
    m.record(NetBIOS::typeNB, data);
    return m.bytes;
}

// The record data is a count byte, then 18 bytes for each name (15 characters, suffix, two flag
// bytes), then zeroed statistics. Three names give 1 + 54 + 46 = 101 bytes.
std::vector<std::uint8_t>
statusAnswer(std::uint16_t id, std::initializer_list<std::tuple<std::string, std::uint8_t, bool>> names) {
    Message rdata;
    rdata.u8(static_cast<unsigned>(names.size()));
    for (const auto& [text, suffix, group] : names) {
        std::string padded = text;
        // Pads with spaces to the fixed width, and would also cut a longer text to 15.
        padded.resize(15, ' ');
        // The two flag values differ only in the top bit, 0x8000, which marks a group name.
        rdata.text(padded).u8(suffix).u16(group ? 0x8400 : 0x0400);
    }
    rdata.raw(std::vector<std::uint8_t>(46, 0));
    Message m;
    m.header(id, 0x8400, 0, 1)
        .raw(NetBIOS::encodedName("", 0, true))
        .record(NetBIOS::typeNBSTAT, rdata.bytes);
    return m.bytes;
}

std::string trimmedName(const std::string& raw) {
    std::string name = raw.substr(0, 15);
    // For "FS1" and 12 spaces the last non-space is at 2, so erasing starts at 3. For a name of
    // spaces alone, npos + 1 wraps to 0 and the result is empty.
    name.erase(name.find_last_not_of(' ') + 1);
    return name;
}

class NetBIOSNetTest : public ::testing::Test {
protected:
    void SetUp() override {
        SL_REQUIRE_ROOT();
        net_ = std::make_unique<test::NamePair>();
        responder_ = std::make_unique<test::Responder>(net_->b.name(), NetBIOS::port,
                                                       [this](const test::Datagram& d) { return handle(d); });
    }

    // Picks the replies by the name asked for. An empty list means silence, which leaves the query
    // to run into its timeout.
    std::vector<Reply> handle(const test::Datagram& d) {
        const std::uint16_t id = test::queryId(d.bytes);
        const std::string raw = test::netbiosQuestion(d.bytes);
        if (raw.empty()) {
            return {};
        }
        if (raw[0] == '*') { // node status
            if (d.destination == test::peerSecondIPv4) {
                // Answers from the other address first: must be ignored.
                return {Reply{statusAnswer(id, {{"IMPOSTOR", 0x00, false}}), 0, false, test::peerIPv4},
                        Reply{statusAnswer(id, {{"SECOND", 0x00, false}}), 20, false, test::peerSecondIPv4}};
            }
            // Only DESKTOP7 is both unique and of suffix 0x00. Taking the first name, or the first
            // unique one, would give a wrong result.
            return {Reply{statusAnswer(
                id, {{"WORKGROUP", 0x00, true}, {"FILESRV", 0x20, false}, {"DESKTOP7", 0x00, false}})}};
        }
        const std::string name = trimmedName(raw);
        // Only suffix 0x00 is answered, so a query that encodes another suffix gets silence. The
        // names below are upper case while the tests ask in lower case, so the query has to
        // convert them.
        if (raw[15] != 0x00) {
            return {};
        }
        if (name == "FS1") {
            return {Reply{nbAnswer(id, raw, {0, 0, 10, 77, 0, 2})}};
        }
        if (name == "ZEROFIRST") {
            return {Reply{nbAnswer(id, raw, {0, 0, 0, 0, 0, 0, 0x60, 0, 10, 77, 0, 3})}};
        }
        if (name == "OTHERPORT") {
            return {Reply{nbAnswer(id, raw, {0, 0, 10, 77, 0, 2}), 0, true}};
        }
        if (name == "GARBAGE") {
            std::vector<Reply> replies;
            const auto good = nbAnswer(id, raw, {0, 0, 10, 77, 0, 2});
            // Cuts the valid answer to 0, 5, 10 and so on bytes, always short of its full length.
            // The test expects no address, so accepting one of these replies would show.
            for (std::size_t n = 0; n < good.size(); n += 5) {
                replies.emplace_back(
                    std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)));
            }
            replies.emplace_back(nbAnswer(id, raw, {0, 0, 10, 77, 0, 2}, 0x0500)); // no QR bit
            replies.emplace_back(nbAnswer(id ^ 1, raw, {0, 0, 10, 77, 0, 2}));     // other id
            Message loop;
            // The name starts right after the 12-byte header, so a pointer to offset 12 points at
            // itself. A reader that follows pointers without a limit would never finish.
            loop.header(id, 0x8500, 0, 1).pointer(12).record(NetBIOS::typeNB, {0, 0, 10, 77, 0, 2});
            replies.emplace_back(loop.bytes);
            return replies;
        }
        return {};
    }

    std::unique_ptr<test::NamePair> net_;
    // Declared after net_, so it is destroyed first, while the namespace it was started in still
    // exists.
    std::unique_ptr<test::Responder> responder_;
};

TEST_F(NetBIOSNetTest, BroadcastsTheNameQueryToTheLocalNetwork) {
    // Has to come before the queries, because a socket belongs to the namespace its thread is in
    // when it is made.
    test::NetnsScope inside(net_->a);
    EXPECT_EQ(NetBIOS::broadcastAddresses(), std::vector<std::string>{"10.77.0.255"});
    EXPECT_EQ(NetBIOS::query("fs1", 600), "10.77.0.2");
    const auto seen = responder_->received();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].destination, "10.77.0.255");
    // The id is chosen inside query, so it is read back from the packet before the expected bytes
    // are built.
    EXPECT_EQ(seen[0].bytes, NetBIOS::nameQuery("fs1", test::queryId(seen[0].bytes)));
}

TEST_F(NetBIOSNetTest, NameQueryAnswersTable) {
    test::NetnsScope inside(net_->a);
    struct Case {
        const char* name;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"zerofirst", "10.77.0.3"},
        {"otherport", std::nullopt},
        {"garbage", std::nullopt},
        {"nobody", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NetBIOS::query(c.name, 500), c.expected) << c.name;
    }
}

TEST_F(NetBIOSNetTest, NodeStatusGivesTheWorkstationNameOfTheQueriedAddressOnly) {
    test::NetnsScope inside(net_->a);
    EXPECT_EQ(NetBIOS::nodeStatus(test::peerIPv4, 600), "DESKTOP7");
    // The first answer comes from 10.77.0.2 although 10.77.0.3 was asked: ignored.
    EXPECT_EQ(NetBIOS::nodeStatus(test::peerSecondIPv4, 600), "SECOND");
    EXPECT_FALSE(NetBIOS::nodeStatus("10.77.0.44", 300)) << "nobody there";
    EXPECT_FALSE(NetBIOS::nodeStatus("fd42:77::2", 300)) << "IPv6 cannot be asked";
    EXPECT_FALSE(NetBIOS::nodeStatus("not-an-address", 300));
}

TEST(NetBIOSNoNetworkTest, WithoutABroadcastInterfaceNothingIsSent) {
    SL_REQUIRE_ROOT();
    // A new namespace has no interface with a broadcast address, so there is nowhere to send the
    // query.
    test::Netns alone("slnL");
    test::NetnsScope inside(alone);
    EXPECT_TRUE(NetBIOS::broadcastAddresses().empty());
    EXPECT_FALSE(NetBIOS::query("fs1", 5000));
}

} // namespace
} // namespace sl
