#pragma once

// Optional values in 8 bytes with 4-byte alignment: no flag word, no padding. Absence is one bit
// pattern that a value of the field never takes (see each traits type). Reads like std::optional<T>:
// has_value(), operator*, value_or, comparisons with T, std::nullopt and std::optional<T>. operator*
// returns a copy (the bytes are not aligned for T). Not thread-safe, like std::optional.

#include <bit>
#include <chrono>
#include <compare>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

namespace sl {

namespace detail {
// Absent: a signalling NaN with payload 1, which no arithmetic produces (it only yields quiet NaNs).
struct PackedDoubleTraits {
    using Value = double;
    static constexpr std::uint64_t absent = 0x7FF0'0000'0000'0001ULL;
    static std::uint64_t encode(double v) { return std::bit_cast<std::uint64_t>(v); }
    static double decode(std::uint64_t bits) { return std::bit_cast<double>(bits); }
};
// Absent: the smallest 64-bit integer.
struct PackedInt64Traits {
    using Value = std::int64_t;
    static constexpr std::uint64_t absent = 0x8000'0000'0000'0000ULL;
    static std::uint64_t encode(std::int64_t v) { return static_cast<std::uint64_t>(v); }
    static std::int64_t decode(std::uint64_t bits) { return static_cast<std::int64_t>(bits); }
};
// Absent: the earliest representable time point (about the year 1677).
struct PackedTimeTraits {
    using Value = std::chrono::system_clock::time_point;
    static constexpr std::uint64_t absent = 0x8000'0000'0000'0000ULL;
    static std::uint64_t encode(Value v) { return static_cast<std::uint64_t>(v.time_since_epoch().count()); }
    static Value decode(std::uint64_t bits) { return Value(Value::duration(static_cast<Value::rep>(bits))); }
};
} // namespace detail

template <typename Traits> class PackedOptional {
public:
    using value_type = typename Traits::Value;
    using T = value_type;

    PackedOptional() { store(Traits::absent); }
    PackedOptional(std::nullopt_t) : PackedOptional() {}
    PackedOptional(const T& value) { store(Traits::encode(value)); }
    PackedOptional(const std::optional<T>& value) { store(value ? Traits::encode(*value) : Traits::absent); }
    PackedOptional& operator=(std::nullopt_t) { return reset(), *this; }
    PackedOptional& operator=(const T& value) { return store(Traits::encode(value)), *this; }
    PackedOptional& operator=(const std::optional<T>& value) { return *this = PackedOptional(value); }

    bool has_value() const { return bits() != Traits::absent; }
    explicit operator bool() const { return has_value(); }
    // Only while has_value().
    T operator*() const { return Traits::decode(bits()); }
    T value() const {
        if (!has_value())
            throw std::bad_optional_access();
        return **this;
    }
    T value_or(const T& fallback) const { return has_value() ? **this : fallback; }
    void reset() { store(Traits::absent); }
    std::optional<T> optional() const { return has_value() ? std::optional<T>(**this) : std::nullopt; }
    operator std::optional<T>() const { return optional(); }

    struct Arrow {
        T value;
        const T* operator->() const { return &value; }
    };
    Arrow operator->() const { return Arrow{**this}; }

    friend bool operator==(const PackedOptional& a, const PackedOptional& b) {
        return a.optional() == b.optional();
    }
    friend bool operator==(const PackedOptional& a, std::nullopt_t) { return !a.has_value(); }
    friend bool operator==(const PackedOptional& a, const T& b) { return a.has_value() && *a == b; }
    friend bool operator==(const PackedOptional& a, const std::optional<T>& b) { return a.optional() == b; }
    friend auto operator<=>(const PackedOptional& a, const PackedOptional& b) {
        return a.optional() <=> b.optional();
    }

private:
    std::uint64_t bits() const {
        std::uint64_t v;
        std::memcpy(&v, words_, sizeof v);
        return v;
    }
    void store(std::uint64_t v) { std::memcpy(words_, &v, sizeof v); }

    std::uint32_t words_[2];
};

using OptionalDouble = PackedOptional<detail::PackedDoubleTraits>;
using OptionalInt64 = PackedOptional<detail::PackedInt64Traits>;
using OptionalTime = PackedOptional<detail::PackedTimeTraits>;

} // namespace sl
