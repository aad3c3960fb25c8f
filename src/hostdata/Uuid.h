#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sl {

// A random (version 4) UUID: the identity of host records and history lines.
class Uuid {
public:
    Uuid() = default; // the nil UUID; use Uuid::random() for a new identity
    static Uuid random();
    static std::optional<Uuid> parse(std::string_view text);

    // Upper-case canonical form, 8-4-4-4-12 hex digits.
    std::string string() const;
    bool isNil() const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

    // Two words, not a call to memcmp: the model compares ids for every result of a round.
    friend bool operator==(const Uuid& a, const Uuid& b) {
        std::uint64_t x[2];
        std::uint64_t y[2];
        std::memcpy(x, a.bytes_.data(), sizeof x);
        std::memcpy(y, b.bytes_.data(), sizeof y);
        return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
    }
    friend auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

} // namespace sl

template <> struct std::hash<sl::Uuid> { std::size_t operator()(const sl::Uuid& u) const noexcept; };
