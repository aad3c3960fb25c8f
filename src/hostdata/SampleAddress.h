#pragma once

// An address a probe reports (the address probed, the address that answered): an optional text
// that reads like OptionalText, kept as the address's bytes when it is a numeric IPv4 or IPv6
// address in its standard text (as inet_ntop writes it, which is what the probes report), and as a
// pooled text otherwise. Probe threads make, copy and drop the bytes without the process-wide text
// pool, so a large round's samples take no lock; the text is made where it is kept or shown.
//
// Threads: a plain value; one object is not thread-safe, like a std::optional<std::string>.

#include "hostdata/SharedText.h"

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace sl {

class SampleAddress {
public:
    // Room for the longest text of an address in bytes, with its terminating zero.
    using Buffer = std::array<char, 48>;

    SampleAddress() = default;
    SampleAddress(std::nullopt_t) {}
    SampleAddress(std::string_view text) { assign(text); }
    SampleAddress(const std::string& text) : SampleAddress(std::string_view(text)) {}
    SampleAddress(const char* text) : SampleAddress(std::string_view(text)) {}
    SampleAddress(const std::optional<std::string>& text) {
        if (text)
            assign(*text);
    }
    SampleAddress(const SampleAddress& other);
    SampleAddress(SampleAddress&& other) noexcept;
    SampleAddress& operator=(const SampleAddress& other);
    SampleAddress& operator=(SampleAddress&& other) noexcept;
    ~SampleAddress() { reset(); }
    // From the 4 or 16 bytes of an address in network order.
    static SampleAddress ipv4(const void* bytes);
    static SampleAddress ipv6(const void* bytes);

    SampleAddress& operator=(std::nullopt_t) { return reset(), *this; }
    SampleAddress& operator=(std::string_view text) { return assign(text), *this; }
    SampleAddress& operator=(const std::string& text) { return *this = std::string_view(text); }
    SampleAddress& operator=(const char* text) { return *this = std::string_view(text); }
    SampleAddress& operator=(const std::optional<std::string>& text);

    bool has_value() const { return kind() != Kind::none; }
    explicit operator bool() const { return has_value(); }
    // Present and not the empty text.
    bool nonEmpty() const;
    // The text; only while has_value().
    std::string operator*() const { return std::string(view(scratch())); }
    std::string value_or(std::string_view fallback) const {
        return has_value() ? **this : std::string(fallback);
    }
    std::optional<std::string> optional() const {
        return has_value() ? std::optional<std::string>(**this) : std::nullopt;
    }
    operator std::optional<std::string>() const { return optional(); }
    // The text without allocating: in `buffer`, or the pooled text itself; empty when absent.
    // Valid while both this object and `buffer` are unchanged.
    std::string_view view(Buffer& buffer) const;
    void reset();

    // `into` takes this text (absence included), keeping its handle when it already holds the
    // text, or taking `same`'s handle when that holds it, so that an unchanged address costs no
    // trip to the pool.
    void store(OptionalText& into, const OptionalText* same = nullptr) const;

    // Equal texts have equal bytes: a pooled text is one handle per text.
    friend bool operator==(const SampleAddress& a, const SampleAddress& b) { return a.bytes_ == b.bytes_; }
    friend bool operator==(const SampleAddress& a, std::nullopt_t) { return !a.has_value(); }
    friend bool operator==(const SampleAddress& a, std::string_view b);
    friend bool operator==(const SampleAddress& a, const std::string& b) { return a == std::string_view(b); }
    friend bool operator==(const SampleAddress& a, const char* b) { return a == std::string_view(b); }
    friend bool operator==(const SampleAddress& a, const std::optional<std::string>& b) {
        return b ? a == std::string_view(*b) : !a.has_value();
    }
    friend bool operator==(const SampleAddress& a, const OptionalText& b) {
        return b ? a == std::string_view(*b) : !a.has_value();
    }
    friend std::ostream& operator<<(std::ostream& out, const SampleAddress& address);

private:
    // 16 bytes, no kind field: an IPv6 address is its own bytes; everything else is tagged inside
    // the prefix 100::/64, which is only for discarding traffic (an address text in it is kept as
    // text): byte 8 is the tag, bytes 12-15 the IPv4 address or the pooled text's handle.
    enum class Kind : std::uint8_t { v6 = 0, none = 1, v4 = 2, text = 3 };
    using Bytes = std::array<std::uint8_t, 16>;
    static constexpr Bytes tagged(Kind kind) {
        return {0x01, 0, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(kind), 0, 0, 0, 0, 0, 0, 0};
    }
    static bool isTagged(const Bytes& b) {
        return b[0] == 0x01 && b[1] == 0 && b[2] == 0 && b[3] == 0 && b[4] == 0 && b[5] == 0 && b[6] == 0 &&
               b[7] == 0;
    }
    Kind kind() const { return isTagged(bytes_) ? static_cast<Kind>(bytes_[8]) : Kind::v6; }
    TextPool::Handle handle() const;
    void assign(std::string_view text);
    void setText(std::string_view text);
    static Buffer& scratch();

    Bytes bytes_ = tagged(Kind::none);
};

} // namespace sl
