#include "hostdata/SharedText.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sl {
namespace {

// Texts no other test of this program uses, so the pool's count is this test's own.
std::string text(int i) {
    return "shared-text-test value " + std::to_string(i) + " with a tail past the small-string size";
}

TEST(SharedText, ReadsLikeAString) {
    const SharedText none;
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none, "");
    EXPECT_EQ(none.str(), std::string());

    const SharedText group = std::string("Core");
    EXPECT_FALSE(group.empty());
    EXPECT_EQ(group.size(), 4u);
    EXPECT_EQ(group, "Core");
    EXPECT_EQ(group, std::string("Core"));
    EXPECT_EQ(group, std::string_view("Core"));
    EXPECT_NE(group, "core");
    EXPECT_EQ(group, SharedText("Core"));
    EXPECT_NE(group, none);
    EXPECT_EQ("Group " + group, "Group Core");
    EXPECT_EQ(group + std::string(" site"), "Core site");
    EXPECT_EQ(std::string(group.c_str()), "Core");
    const std::string& asString = group;
    EXPECT_EQ(asString, "Core");
    std::string appended = "x:";
    appended += group;
    EXPECT_EQ(appended, "x:Core");
    EXPECT_LT(SharedText("Alpha"), group);
    EXPECT_GT(SharedText("Edge"), group);
    EXPECT_LT(none, group);

    SharedText changed = group;
    changed = "";
    EXPECT_TRUE(changed.empty());
    EXPECT_EQ(changed, none);
    EXPECT_EQ(group, "Core");
}

TEST(OptionalText, ReadsLikeAnOptionalString) {
    const OptionalText absent;
    EXPECT_FALSE(absent.has_value());
    EXPECT_FALSE(absent);
    EXPECT_EQ(absent, std::nullopt);
    EXPECT_EQ(absent.value_or("fallback"), "fallback");
    EXPECT_EQ(absent.optional(), std::nullopt);
    EXPECT_THROW((void)absent.value(), std::bad_optional_access);

    // Present and empty is not absent.
    const OptionalText empty = std::string();
    EXPECT_TRUE(empty.has_value());
    EXPECT_EQ(empty, "");
    EXPECT_NE(empty, absent);
    EXPECT_EQ(empty.value_or("fallback"), "");

    OptionalText address = std::optional<std::string>("192.0.2.7");
    EXPECT_TRUE(address);
    EXPECT_EQ(*address, "192.0.2.7");
    EXPECT_EQ(address->size(), 9u);
    EXPECT_EQ(address, std::optional<std::string>("192.0.2.7"));
    EXPECT_NE(address, std::optional<std::string>());
    EXPECT_NE(address, "192.0.2.8");
    const std::optional<std::string> back = address;
    EXPECT_EQ(back, "192.0.2.7");

    address = std::optional<std::string>();
    EXPECT_EQ(address, std::nullopt);
    address = "198.51.100.1";
    EXPECT_EQ(address, "198.51.100.1");
    address.reset();
    EXPECT_FALSE(address);
}

// One pooled value per distinct text, however many holders, and none once the last holder is gone:
// copies, moves, reassignments and self-assignment keep the count of references right.
TEST(TextPool, OneValuePerTextUntilTheLastHolderGoes) {
    const std::size_t before = TextPool::size();
    {
        std::vector<SharedText> holders;
        for (int i = 0; i < 50; ++i)
            holders.emplace_back(text(i % 5));
        EXPECT_EQ(TextPool::size(), before + 5);

        std::vector<SharedText> copies = holders;
        std::vector<SharedText> moved = std::move(copies);
        for (auto& h : moved)
            h = h; // self-assignment
        OptionalText optional = text(3);
        EXPECT_EQ(TextPool::size(), before + 5);
        EXPECT_EQ(*optional, text(3));

        holders.clear();
        EXPECT_EQ(TextPool::size(), before + 5); // the moved copies still hold them
        for (int i = 0; i < 50; ++i)
            if (i % 5 != 3)
                moved[static_cast<std::size_t>(i)] = text(i % 5 == 4 ? 4 : 100);
        EXPECT_EQ(TextPool::size(), before + 3); // text(3), text(4), text(100)
        moved.clear();
        EXPECT_EQ(TextPool::size(), before + 1); // text(3) in `optional`
    }
    EXPECT_EQ(TextPool::size(), before);
}

// Dropping values out of the middle of the index must leave every other value findable: a value
// that was lost would be pooled a second time and compare unequal to its first holder.
TEST(TextPool, ValuesStayFindableAfterOthersAreDropped) {
    const std::size_t before = TextPool::size();
    std::vector<SharedText> kept;
    std::vector<SharedText> dropped;
    for (int i = 0; i < 3000; ++i)
        (i % 3 == 0 ? kept : dropped).emplace_back(text(i));
    dropped.clear();
    EXPECT_EQ(TextPool::size(), before + kept.size());
    for (std::size_t k = 0; k < kept.size(); ++k) {
        const SharedText again = text(static_cast<int>(k * 3));
        ASSERT_EQ(again, kept[k]) << k;
        ASSERT_EQ(again.str(), text(static_cast<int>(k * 3)));
    }
    EXPECT_EQ(TextPool::size(), before + kept.size());

    // Freed handles are reused; a reused one reads its new text, never the old one.
    std::vector<SharedText> fresh;
    for (int i = 0; i < 2000; ++i)
        fresh.emplace_back(text(10000 + i));
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(fresh[static_cast<std::size_t>(i)].str(), text(10000 + i));
    kept.clear();
    fresh.clear();
    EXPECT_EQ(TextPool::size(), before);
}

// Records are built and dropped on several threads (probe threads, the main thread, a headless run):
// holders of the same and of different texts come and go at once.
TEST(TextPool, HoldersOnManyThreads) {
    const std::size_t before = TextPool::size();
    const SharedText common = text(-1);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([t, &common, &wrong] {
            for (int round = 0; round < 300; ++round) {
                std::vector<OptionalText> mine;
                for (int i = 0; i < 20; ++i) {
                    mine.emplace_back(text(i)); // the same texts on every thread
                    mine.emplace_back(text(1000 * (t + 1) + i));
                }
                SharedText copy = common;
                std::vector<OptionalText> copies = mine;
                for (int i = 0; i < 20; ++i) {
                    if (*copies[static_cast<std::size_t>(2 * i)] != text(i) || copy != common)
                        wrong.fetch_add(1);
                }
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(TextPool::size(), before + 1);
}

// Interned texts are the same values as counted ones of the same text, stay when their last holder
// goes, and come out as one value when many threads intern them at once.
TEST(TextPool, InternedTextsAreTheSameValuesAndStay) {
    const std::size_t before = TextPool::size();
    {
        const OptionalText interned = OptionalText::interned(text(-2));
        const OptionalText counted = text(-2);
        EXPECT_EQ(interned, counted); // one value, one handle
        EXPECT_EQ(*interned, text(-2));
    }
    EXPECT_EQ(TextPool::size(), before + 1); // interned: kept for good
    EXPECT_EQ(*OptionalText::interned(text(-2)), text(-2));

    // Counted first, interned later: the text outlives its counted holders.
    std::optional<OptionalText> first(text(-3));
    const OptionalText later = OptionalText::interned(text(-3));
    first.reset();
    EXPECT_EQ(*later, text(-3));
    EXPECT_EQ(later, OptionalText(text(-3)));

    std::vector<OptionalText> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < seen.size(); ++t) {
        threads.emplace_back([t, &seen] {
            for (int i = 0; i < 200; ++i)
                seen[t] = OptionalText::interned(text(-4));
        });
    }
    for (auto& th : threads)
        th.join();
    for (const OptionalText& value : seen)
        EXPECT_EQ(value, seen.front());
    EXPECT_EQ(*seen.front(), text(-4));
}

} // namespace
} // namespace sl
