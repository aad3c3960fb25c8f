// Parts of the name resolver that need no lookup: literals, the cache and its key. Anything that
// could reach the system resolver is tested inside a namespace in tests/net/NameResolver_test.cpp.

#include "probing/NameResolver.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <gtest/gtest.h>

namespace sl {
namespace {

using Source = ResolvedName::Source;

// Checks the text form in both directions, so changing a raw value on one side only is noticed.
TEST(NameResolverTest, SourcesHaveTheirRawValues) {
    const std::pair<Source, const char*> table[] = {{Source::literal, "literal"},
                                                    {Source::dns, "dns"},
                                                    {Source::mdns, "mdns"},
                                                    {Source::llmnr, "llmnr"},
                                                    {Source::netbios, "netbios"}};
    for (const auto& [source, raw] : table) {
        EXPECT_EQ(rawValue(source), raw);
        EXPECT_EQ(fromRaw<Source>(raw), source);
    }
    // Matching is exact: another letter case or an empty text gives no source instead of a
    // default.
    EXPECT_FALSE(fromRaw<Source>("DNS"));
    EXPECT_FALSE(fromRaw<Source>(""));
}

// Both options are part of the key, so an answer found under one setting is not served for
// another.
TEST(NameResolverTest, CacheKeyLowerCasesTheNameAndNamesBothOptions) {
    EXPECT_EQ(NameResolver::cacheKey("Router", false, true), "router|false|true");
    EXPECT_EQ(NameResolver::cacheKey("NAS.Local", true, false), "nas.local|true|false");
}

// Runs each literal through the completion form, the awaitable form and the synchronous shortcut,
// which must agree. Brackets are stripped, as in "[::1]" to "::1", while a zone such as "%lo" is
// kept.
TEST(NameResolverTest, LiteralsPassThroughWithoutTouchingTheCache) {
    // The cache is static and shared by the tests of this process, so it is emptied first to make
    // the size check at the end meaningful.
    NameResolver::clearCache();
    struct Case {
        const char* input;
        const char* address;
    };
    const Case cases[] = {
        {"192.0.2.1", "192.0.2.1"}, {"2001:db8::1", "2001:db8::1"}, {"[2001:db8::1]", "2001:db8::1"},
        {"[::1]", "::1"},           {"127.0.0.1", "127.0.0.1"},     {"fe80::1%lo", "fe80::1%lo"},
    };
    asio::io_context io;
    for (const auto& c : cases) {
        // Completion form: a literal answers before resolve() returns.
        std::optional<ResolvedName> got;
        bool called = false;
        NameResolver::resolve(c.input, false, true, 2000, [&](std::optional<ResolvedName> r) {
            got = std::move(r);
            called = true;
        });
        ASSERT_TRUE(called) << c.input;
        EXPECT_EQ(got, (ResolvedName{c.address, Source::literal})) << c.input;

        // Awaitable form.
        auto future = asio::co_spawn(io, NameResolver::resolve(c.input, true, false, 500), asio::use_future);
        // run() leaves the context stopped once it is out of work, and without restart() the next
        // round's run() would return at once and future.get() would block forever.
        io.restart();
        io.run();
        EXPECT_EQ(future.get(), (ResolvedName{c.address, Source::literal})) << c.input;

        // The synchronous shortcut gives exactly what the resolver gives.
        EXPECT_EQ(NameResolver::literal(c.input), got) << c.input;
    }
    // Literals were resolved with two different option sets, and neither may have left an entry.
    EXPECT_EQ(NameResolver::cache().size(), 0u);
}

// Near misses must not be taken for addresses: three or five parts, a part above 255, a bracket
// left open, or brackets around a name or nothing. Each gives nullopt and leaves the cache alone.
TEST(NameResolverTest, LiteralShortcutLeavesNamesToTheResolver) {
    NameResolver::clearCache();
    for (const char* name : {"router", "", "[]", "[router]", "localhost", "192.0.2", "256.1.1.1",
                             "[192.0.2.1", "nas.local", "1.2.3.4.5"}) {
        EXPECT_EQ(NameResolver::literal(name), std::nullopt) << name;
    }
    EXPECT_EQ(NameResolver::cache().size(), 0u);
}

TEST(ResolveCacheTest, EntriesLiveForTheirTimeAndExpireOnRead) {
    // The cache reads its time through the lambda, which refers to this variable, so advancing it
    // moves the cache's clock without sleeping.
    ResolveCache::Clock::time_point now{};
    ResolveCache cache([&] { return now; });
    const ResolvedName answer{"10.0.0.5", Source::dns};
    // The last argument is the lifetime in seconds: 120 for the answer, 15 for the failure.
    cache.store(answer, "a|false|true", 120);
    cache.store(std::nullopt, "b|false|true", 15);

    now += std::chrono::seconds(14);
    ASSERT_TRUE(cache.value("a|false|true"));
    EXPECT_EQ(cache.value("a|false|true")->answer, answer);
    // Two levels of optional: the outer one says whether an entry exists, the inner one whether
    // the lookup had found anything.
    const auto failure = cache.value("b|false|true");
    ASSERT_TRUE(failure) << "a cached failure is an entry without an answer";
    EXPECT_FALSE(failure->answer);
    EXPECT_FALSE(cache.value("a|true|true")) << "other options are another entry";

    now += std::chrono::seconds(2); // 16 s
    EXPECT_FALSE(cache.value("b|false|true"));
    // The 15 s entry is gone after 16 s, and only the 120 s entry remains.
    EXPECT_EQ(cache.size(), 1u) << "the expired entry is dropped when read";

    now += std::chrono::seconds(104); // 120 s: still live at the instant it expires
    EXPECT_TRUE(cache.value("a|false|true"));
    // One millisecond past 120 s is enough, so the comparison is strict at the end of the
    // lifetime.
    now += std::chrono::milliseconds(1);
    EXPECT_FALSE(cache.value("a|false|true"));
}

// Storing under an existing key replaces both the answer and the lifetime. At 60 s the first
// entry's 15 s would be long over, so a live value shows that the 120 s of the second store count.
TEST(ResolveCacheTest, StoreReplacesAndClearEmpties) {
    ResolveCache::Clock::time_point now{};
    ResolveCache cache([&] { return now; });
    cache.store(std::nullopt, "k", 15);
    cache.store(ResolvedName{"fd00::1", Source::llmnr}, "k", 120);
    now += std::chrono::seconds(60);
    ASSERT_TRUE(cache.value("k"));
    EXPECT_EQ(cache.value("k")->answer, (ResolvedName{"fd00::1", Source::llmnr}));
    cache.clear();
    EXPECT_FALSE(cache.value("k"));
    EXPECT_EQ(cache.size(), 0u);
}

} // namespace
} // namespace sl
