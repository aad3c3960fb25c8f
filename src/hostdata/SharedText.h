#pragma once

// Texts stored once per distinct value. Most texts of a host list repeat (groups, error texts, an
// address in every history line of its host) or are empty, so a record keeps a 4-byte handle into a
// process-wide pool instead of a string of its own. `SharedText` is a text (empty by default);
// `OptionalText` is an optional text (absent by default, present and empty is distinct). Both read
// like std::string and std::optional<std::string>, so most code uses them unchanged.
//
// Threads: handles may be created, copied and destroyed on any thread (the pool locks on new values
// and on dropping a value's last handle); one handle object is not thread-safe, like a std::string.
// Texts from a small fixed set that many threads make at once (a probe's error texts) are better
// made with `OptionalText::interned`: such a value stays for the life of the process, and making,
// copying and dropping its handles then touch no lock and no shared counter.
// Lifetime: a reference or view obtained from a handle stays valid while that handle (or any other
// handle of the same value) lives and is not reassigned.

#include <compare>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace sl {

namespace TextPool {
using Handle = std::uint32_t;
// Handle 0 is never a pooled value (absent, or the empty text of a SharedText).
constexpr Handle none = 0;
// Handles below this one are interned values: never counted, never freed.
constexpr Handle firstCounted = 256;
inline bool counted(Handle handle) {
    return handle >= firstCounted;
}
// A handle with one reference for `text`; none for the empty text when `emptyIsNone`.
Handle acquire(std::string_view text, bool emptyIsNone);
// Like acquire, but a new value is interned while room for interned values is left (255 of them,
// which share the first chunk of values with the counted ones); each thread keeps the interned
// values it has seen, so asking again takes no lock.
Handle intern(std::string_view text);
void retain(Handle handle);
void release(Handle handle);
const std::string& text(Handle handle);
// Distinct values alive in the pool (for tests and benchmarks).
std::size_t size();
} // namespace TextPool

namespace detail {
// Owns one reference to a pooled value.
class PooledHandle {
public:
    PooledHandle() = default;
    explicit PooledHandle(TextPool::Handle handle) : handle_(handle) {}
    PooledHandle(const PooledHandle& other) : handle_(other.handle_) { retainIfAny(); }
    PooledHandle(PooledHandle&& other) noexcept : handle_(std::exchange(other.handle_, TextPool::none)) {}
    PooledHandle& operator=(const PooledHandle& other);
    PooledHandle& operator=(PooledHandle&& other) noexcept;
    ~PooledHandle() { releaseIfAny(); }

    TextPool::Handle get() const { return handle_; }
    void reset();
    // Points at `text`, keeping the current value when it is the same text.
    void assign(std::string_view text, bool emptyIsNone);

private:
    void retainIfAny() const {
        if (TextPool::counted(handle_))
            TextPool::retain(handle_);
    }
    void releaseIfAny() const {
        if (TextPool::counted(handle_))
            TextPool::release(handle_);
    }
    TextPool::Handle handle_ = TextPool::none;
};
} // namespace detail

// A text, pooled. Reads as a `const std::string&`.
class SharedText {
public:
    SharedText() = default;
    SharedText(std::string_view text) { handle_.assign(text, true); }
    SharedText(const std::string& text) : SharedText(std::string_view(text)) {}
    SharedText(const char* text) : SharedText(std::string_view(text)) {}
    SharedText& operator=(std::string_view text) { return handle_.assign(text, true), *this; }
    SharedText& operator=(const std::string& text) { return *this = std::string_view(text); }
    SharedText& operator=(const char* text) { return *this = std::string_view(text); }

    const std::string& str() const;
    operator const std::string&() const { return str(); }
    operator std::string_view() const { return str(); }
    bool empty() const { return handle_.get() == TextPool::none; }
    std::size_t size() const { return str().size(); }
    const char* c_str() const { return str().c_str(); }
    const char* data() const { return str().data(); }

    friend bool operator==(const SharedText& a, const SharedText& b) {
        return a.handle_.get() == b.handle_.get();
    }
    friend bool operator==(const SharedText& a, const std::string& b) { return a.str() == b; }
    friend bool operator==(const SharedText& a, std::string_view b) { return a.str() == b; }
    friend bool operator==(const SharedText& a, const char* b) { return a.str() == b; }
    friend std::strong_ordering operator<=>(const SharedText& a, const SharedText& b) {
        return a.str().compare(b.str()) <=> 0;
    }
    friend std::strong_ordering operator<=>(const SharedText& a, std::string_view b) {
        return std::string_view(a.str()).compare(b) <=> 0;
    }
    friend std::string operator+(const SharedText& a, std::string_view b);
    friend std::string operator+(std::string_view a, const SharedText& b);
    friend std::string operator+(const SharedText& a, const char* b) { return a + std::string_view(b); }
    friend std::string operator+(const char* a, const SharedText& b) { return std::string_view(a) + b; }
    friend std::string operator+(const SharedText& a, const std::string& b) {
        return a + std::string_view(b);
    }
    friend std::string operator+(const std::string& a, const SharedText& b) {
        return std::string_view(a) + b;
    }
    friend std::ostream& operator<<(std::ostream& out, const SharedText& text);

private:
    detail::PooledHandle handle_;
};

// An optional text, pooled. Reads as a std::optional<std::string>.
class OptionalText {
public:
    OptionalText() = default;
    OptionalText(std::nullopt_t) {}
    OptionalText(std::string_view text) { handle_.assign(text, false); }
    OptionalText(const std::string& text) : OptionalText(std::string_view(text)) {}
    OptionalText(const char* text) : OptionalText(std::string_view(text)) {}
    OptionalText(const std::optional<std::string>& text) {
        if (text)
            handle_.assign(*text, false);
    }
    OptionalText& operator=(std::nullopt_t) { return reset(), *this; }
    OptionalText& operator=(std::string_view text) { return handle_.assign(text, false), *this; }
    OptionalText& operator=(const std::string& text) { return *this = std::string_view(text); }
    OptionalText& operator=(const char* text) { return *this = std::string_view(text); }
    OptionalText& operator=(const std::optional<std::string>& text);
    // The same text through TextPool::intern: for texts of a small fixed set made on many threads.
    static OptionalText interned(std::string_view text);

    bool has_value() const { return handle_.get() != TextPool::none; }
    explicit operator bool() const { return has_value(); }
    // Only while has_value().
    const std::string& operator*() const { return TextPool::text(handle_.get()); }
    const std::string* operator->() const { return &**this; }
    const std::string& value() const;
    std::string value_or(std::string_view fallback) const {
        return has_value() ? **this : std::string(fallback);
    }
    void reset() { handle_.reset(); }
    std::optional<std::string> optional() const {
        return has_value() ? std::optional<std::string>(**this) : std::nullopt;
    }
    operator std::optional<std::string>() const { return optional(); }

    friend bool operator==(const OptionalText& a, const OptionalText& b) {
        return a.handle_.get() == b.handle_.get();
    }
    friend bool operator==(const OptionalText& a, std::nullopt_t) { return !a.has_value(); }
    friend bool operator==(const OptionalText& a, const std::string& b) { return a.has_value() && *a == b; }
    friend bool operator==(const OptionalText& a, std::string_view b) { return a.has_value() && *a == b; }
    friend bool operator==(const OptionalText& a, const char* b) { return a.has_value() && *a == b; }
    friend bool operator==(const OptionalText& a, const std::optional<std::string>& b) {
        return b ? a == *b : !a.has_value();
    }
    friend std::ostream& operator<<(std::ostream& out, const OptionalText& text);

private:
    detail::PooledHandle handle_;
};

} // namespace sl
