#include "shell/EntryPoint.h"

#include <gtest/gtest.h>

#include <limits>

using sl::EntryPoint::raisedSoftLimit;

TEST(EntryPoint, OpenFileLimitIsRaisedToTheCeilingButNeverLowered) {
    constexpr std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::uint64_t soft, hard;
        std::optional<std::uint64_t> expected;
    } cases[] = {
        {256, unlimited, 8192},          {256, 1024, 1024},          {10240, unlimited, std::nullopt},
        {8192, unlimited, std::nullopt}, {1024, 1024, std::nullopt}, {0, 8191, 8191},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(raisedSoftLimit(c.soft, c.hard), c.expected) << c.soft << "/" << c.hard;
    }
}
