/*
 * Checks optional types for doubles, integers and time points that fit in eight bytes, with
 * std::optional as the yardstick. Lists of ordinary and extreme values are packed, read back and
 * compared pair by pair, and the answers must match those of the standard type. A second test
 * takes one variable through assignment, clearing and fallback.
 */
#include "hostdata/PackedOptional.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace sl {
namespace {

// Every value the fields take comes back exactly, and absence is never mistaken for one of them.
TEST(PackedOptional, ValuesRoundTripAndCompareLikeStdOptional) {
    // No flag word: the record and the history line pack on this.
    EXPECT_EQ(sizeof(OptionalDouble), 8u);
    // An alignment of 4 lets a struct place the eight bytes on any 4-byte boundary, without
    // padding up to 8.
    EXPECT_EQ(alignof(OptionalDouble), 4u);
    EXPECT_EQ(sizeof(OptionalInt64), 8u);
    EXPECT_EQ(sizeof(OptionalTime), 8u);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Zero, negative zero, the infinities, the smallest denormal and NaN are all real values here
    // and must not read back as absent.
    const std::vector<std::optional<double>> doubles = {std::nullopt,
                                                        0.0,
                                                        -0.0,
                                                        0.001,
                                                        12.345,
                                                        -1.0,
                                                        1e300,
                                                        std::numeric_limits<double>::infinity(),
                                                        -std::numeric_limits<double>::infinity(),
                                                        std::numeric_limits<double>::denorm_min(),
                                                        nan};
    for (const auto& a : doubles) {
        const OptionalDouble packed = a;
        ASSERT_EQ(packed.has_value(), a.has_value());
        // NaN is unequal even to itself, so it needs isnan() instead of a comparison.
        if (a && std::isnan(*a)) {
            EXPECT_TRUE(std::isnan(*packed));
        } else if (a) {
            // 0.0 == -0.0 is true, so the sign bit is checked separately. The value itself is
            // covered by the inner loop, where an entry also meets itself.
            EXPECT_EQ(std::signbit(*packed), std::signbit(*a));
        }
        for (const auto& b : doubles) {
            const OptionalDouble other = b;
            // Two absent values are equal, two NaNs are not, and the two zeros are. The -7 merely
            // stands in for absence in the failure message.
            EXPECT_EQ(packed == other, a == b) << a.value_or(-7) << " " << b.value_or(-7);
            EXPECT_EQ(packed == b, a == b);
        }
    }

    // The lowest number tested is min() + 1; min() itself is not in the list.
    const std::vector<std::optional<std::int64_t>> ints = {std::nullopt,
                                                           0,
                                                           1,
                                                           -1,
                                                           64,
                                                           255,
                                                           std::numeric_limits<std::int64_t>::max(),
                                                           std::numeric_limits<std::int64_t>::min() + 1};
    for (const auto& a : ints) {
        const OptionalInt64 packed = a;
        EXPECT_EQ(packed.optional(), a);
        for (const auto& b : ints) {
            EXPECT_EQ(packed == OptionalInt64(b), a == b);
            // std::optional sorts absence before any value, so an empty one must be less even than
            // min() + 1.
            EXPECT_EQ(packed < OptionalInt64(b), a < b);
        }
    }

    using Clock = std::chrono::system_clock;
    // The default time point is the epoch, a present value with a zero count. Adding one
    // nanosecond compiles only where the system clock ticks at least that finely, and the two
    // neighbours must stay distinct.
    const std::vector<std::optional<Clock::time_point>> times = {std::nullopt,
                                                                 Clock::time_point{},
                                                                 Clock::from_time_t(1798756205),
                                                                 Clock::from_time_t(1798756205) +
                                                                     std::chrono::nanoseconds(1),
                                                                 Clock::from_time_t(-86400),
                                                                 Clock::time_point::max()};
    for (const auto& a : times) {
        const OptionalTime packed = a;
        EXPECT_EQ(std::optional<Clock::time_point>(packed), a);
        for (const auto& b : times)
            EXPECT_EQ(packed == OptionalTime(b), a == b);
    }
}

// One variable passes through empty, set, emptied by an empty std::optional, zero and reset, so
// the order of the steps matters.
TEST(PackedOptional, AssignResetAndFallback) {
    OptionalInt64 ttl;
    EXPECT_FALSE(ttl);
    EXPECT_EQ(ttl, std::nullopt);
    EXPECT_EQ(ttl.value_or(-1), -1);
    EXPECT_THROW((void)ttl.value(), std::bad_optional_access);
    ttl = 64;
    EXPECT_TRUE(ttl);
    EXPECT_EQ(ttl, 64);
    EXPECT_EQ(*ttl, 64);
    ttl = std::optional<std::int64_t>();
    EXPECT_FALSE(ttl.has_value());
    // Zero is a value like any other and must not be taken for absence.
    ttl = std::optional<std::int64_t>(0);
    EXPECT_EQ(ttl, 0);
    ttl.reset();
    EXPECT_EQ(ttl, std::nullopt);

    OptionalTime when = std::chrono::system_clock::from_time_t(86400);
    EXPECT_EQ(when->time_since_epoch(), std::chrono::seconds(86400));
    when = std::nullopt;
    EXPECT_FALSE(when);
}

} // namespace
} // namespace sl
