#include "hostdata/SampleAddress.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sstream>
#include <string>
#include <vector>

namespace sl {
namespace {

// Every text reads back exactly as it was given, whether it is kept as bytes (the standard text of
// a numeric address) or as text (anything else, including other spellings of an address).
TEST(SampleAddress, ReadsBackEveryTextAsGiven) {
    const char* const texts[] = {
        "127.0.0.1",
        "0.0.0.0",
        "255.255.255.255",
        "10.20.30.40",
        "1.2.3.4",
        "01.2.3.4",
        "1.2.3",
        "1.2.3.4.5",
        "256.1.1.1",
        "1.2.3.4 ",
        "::1",
        "::",
        "fe80::1",
        "2001:db8::ff00:42:8329",
        "::ffff:1.2.3.4",
        "FE80::1",
        "fe80::1%eth0",
        "2001:db8:0:0:0:0:0:1",
        "2001:0db8::1",
        "",
        "host.example",
        "1234567890123456789012345678901234567890123456789",
    };
    for (const char* text : texts) {
        const SampleAddress a(text);
        EXPECT_TRUE(a.has_value()) << text;
        EXPECT_EQ(*a, text);
        EXPECT_EQ(a, text);
        EXPECT_EQ(a, SampleAddress(std::string(text)));
        EXPECT_EQ(a.nonEmpty(), *text != '\0') << text;
        SampleAddress::Buffer buffer;
        EXPECT_EQ(a.view(buffer), text);
        OptionalText kept;
        a.store(kept);
        EXPECT_EQ(kept, text);
        const SampleAddress copy = a;
        EXPECT_EQ(copy, a);
    }
}

TEST(SampleAddress, DifferentTextsNeverCompareEqual) {
    const char* const texts[] = {"1.2.3.4", "01.2.3.4", "::ffff:1.2.3.4", "::1",
                                 "::0:1",   "fe80::1",  "FE80::1",        ""};
    for (const char* a : texts)
        for (const char* b : texts)
            EXPECT_EQ(SampleAddress(a) == SampleAddress(b), std::string(a) == b) << a << " / " << b;
}

TEST(SampleAddress, BytesGiveTheStandardText) {
    in_addr v4{};
    ASSERT_EQ(inet_pton(AF_INET, "192.0.2.250", &v4), 1);
    EXPECT_EQ(SampleAddress::ipv4(&v4), "192.0.2.250");
    in6_addr v6{};
    ASSERT_EQ(inet_pton(AF_INET6, "2001:db8::a:0:0:1", &v6), 1);
    EXPECT_EQ(SampleAddress::ipv6(&v6), "2001:db8::a:0:0:1");
    EXPECT_EQ(SampleAddress::ipv6(&v6), SampleAddress("2001:db8::a:0:0:1"));
    ASSERT_EQ(inet_pton(AF_INET6, "100::2:0:0:5", &v6), 1);
    EXPECT_EQ(SampleAddress::ipv6(&v6), "100::2:0:0:5");
}

// Copies, moves and reassignments of texts that are not plain addresses keep the pool's count right.
TEST(SampleAddress, TextsGoBackToThePool) {
    const std::size_t before = TextPool::size();
    {
        std::vector<SampleAddress> held;
        for (int i = 0; i < 20; ++i)
            held.emplace_back("sample-address-test text " + std::to_string(i % 4));
        EXPECT_EQ(TextPool::size(), before + 4);
        std::vector<SampleAddress> copies = held;
        std::vector<SampleAddress> moved = std::move(held);
        for (auto& a : moved)
            a = a; // self-assignment
        copies[0] = "127.0.0.1";
        copies[1] = std::nullopt;
        moved.clear();
        EXPECT_EQ(TextPool::size(), before + 4);
        EXPECT_EQ(copies[2], "sample-address-test text 2");
    }
    EXPECT_EQ(TextPool::size(), before);
}

TEST(SampleAddress, AbsenceIsNotTheEmptyText) {
    SampleAddress a;
    EXPECT_FALSE(a);
    EXPECT_EQ(a, std::nullopt);
    EXPECT_NE(a, "");
    EXPECT_NE(a, SampleAddress(""));
    EXPECT_EQ(a.value_or("none"), "none");
    EXPECT_EQ(a.optional(), std::nullopt);
    OptionalText kept = "192.0.2.1";
    a.store(kept);
    EXPECT_EQ(kept, std::nullopt);

    a = std::optional<std::string>("192.0.2.1");
    EXPECT_EQ(a, std::optional<std::string>("192.0.2.1"));
    a = std::nullopt;
    EXPECT_FALSE(a.has_value());
    std::ostringstream out;
    out << SampleAddress("::1") << ' ' << a;
    EXPECT_EQ(out.str(), "\"::1\" (nullopt)");
}

// Storing keeps a holder that already has the text as it is, and otherwise takes the other
// holder's value when that one has it: both are one pooled value either way.
TEST(SampleAddress, StoreKeepsOrSharesTheValue) {
    const std::size_t before = TextPool::size();
    {
        const OptionalText record = "2001:db8::77";
        OptionalText line;
        SampleAddress("2001:db8::77").store(line, &record);
        EXPECT_EQ(line, record);
        SampleAddress("2001:db8::78").store(line, &record);
        EXPECT_EQ(line, "2001:db8::78");
        EXPECT_EQ(TextPool::size(), before + 2);
    }
    EXPECT_EQ(TextPool::size(), before);
}

} // namespace
} // namespace sl
