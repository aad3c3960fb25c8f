// Reverse-resolver parts that need no name service. Lookups of real addresses run inside test
// namespaces in tests/net/ReverseResolver_test.cpp.

#include "probing/ReverseResolver.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace sl {
namespace {

TEST(ReverseResolverTest, DecodeHostStopsAtTheFirstZeroByte) {
    struct Case {
        std::string buffer;
        std::string expected;
    };
    // The lengths are explicit because a C string would end at the embedded zero: 12 characters,
    // the zero and 4 more make 17. Without a zero the whole buffer is the name. Valid UTF-8 is
    // kept, while the stray byte FF turns into the replacement character, EF BF BD.
    const Case cases[] = {
        {std::string("host.example\0junk", 17), "host.example"},
        {std::string("\0abc", 4), ""},
        {"no-zero-at-all", "no-zero-at-all"},
        {std::string("caf\xC3\xA9\0", 6), "caf\xC3\xA9"},
        {std::string("bad\xFF\0", 5), "bad\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DNS::decodeHost(std::span<const char>(c.buffer.data(), c.buffer.size())), c.expected);
    }
}

TEST(ReverseResolverTest, TextThatIsNotAnAddressGivesNothingOnThePool) {
    // AI_NUMERICHOST: these never reach a name server.
    EXPECT_FALSE(DNS::reverse("not-an-address"));
    EXPECT_FALSE(DNS::reverse(""));
    EXPECT_FALSE(DNS::reverse("300.1.1.1"));

    // The completion arrives on another thread and captures this promise by reference; waiting on
    // the future below keeps the promise alive until the value is set.
    std::promise<std::pair<std::optional<std::string>, std::thread::id>> done;
    ReverseResolver::shared().resolve("no.such.address", true, [&](std::optional<std::string> name) {
        done.set_value({std::move(name), std::this_thread::get_id()});
    });
    const auto [name, thread] = done.get_future().get();
    EXPECT_FALSE(name);
    EXPECT_NE(thread, std::this_thread::get_id()) << "the completion runs on the resolver's pool";
}

} // namespace
} // namespace sl
