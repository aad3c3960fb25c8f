/*
 * Checks that random ids are well formed, distinct and survive a trip through text, and that
 * malformed text is refused.
 */
#include "hostdata/Uuid.h"

#include <gtest/gtest.h>
#include <unordered_set>

using sl::Uuid;

TEST(Uuid, RandomIdsAreDistinctVersion4AndRoundTrip) {
    std::unordered_set<Uuid> seen;
    for (int i = 0; i < 1000; ++i) {
        Uuid u = Uuid::random();
        EXPECT_FALSE(u.isNil());
        // The high half of byte 6 holds the version, and the top two bits of byte 8 hold the
        // variant, binary 10.
        EXPECT_EQ(u.bytes()[6] >> 4, 4);
        EXPECT_EQ(u.bytes()[8] >> 6, 2);
        EXPECT_TRUE(seen.insert(u).second);
        auto back = Uuid::parse(u.string());
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, u);
    }
}

TEST(Uuid, ParseRejectsMalformedText) {
    for (const char* bad :
         {"", "not-a-uuid", "123e4567-e89b-12d3-a456-42661417400", "123e4567-e89b-12d3-a456-4266141740000",
          "123e4567+e89b-12d3-a456-426614174000"}) {
        EXPECT_FALSE(Uuid::parse(bad).has_value()) << bad;
    }
    EXPECT_TRUE(Uuid().isNil());
}
