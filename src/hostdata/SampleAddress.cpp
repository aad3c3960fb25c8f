/*
 * Turns address texts into a 16-byte value and back. Assigning a text tries the IPv4 form, then
 * the IPv6 form, then falls back to a TextPool handle, so a text is kept as bytes only when view()
 * would write the same text again. The tag inside the bytes steers copying, dropping and reading:
 * only the pooled form owns a reference, which is retained on copy and released before the bytes
 * are overwritten.
 */
#include "hostdata/SampleAddress.h"

#include <arpa/inet.h>
#include <cstring>
#include <ostream>

namespace sl {

namespace {

// Four decimal parts of 0...255 without leading zeros: exactly the texts inet_ntop writes.
bool parseIPv4(std::string_view text, std::uint8_t* out) {
    if (text.size() < 7 || text.size() > 15)
        return false;
    std::size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= text.size() || text[i] != '.')
                return false;
            ++i;
        }
        const std::size_t start = i;
        unsigned value = 0;
        // Three digits at most, so value cannot pass 999; a fourth digit then fails the dot check
        // or the final length check.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3)
            value = value * 10 + static_cast<unsigned>(text[i++] - '0');
        const std::size_t digits = i - start;
        // "0" passes but "01" does not: formatIPv4 would write it back as "1".
        if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0'))
            return false;
        out[part] = static_cast<std::uint8_t>(value);
    }
    return i == text.size();
}

// Writes at most 15 characters and no terminating zero; callers need the returned length.
std::size_t formatIPv4(const std::uint8_t* bytes, char* out) {
    char* p = out;
    for (int part = 0; part < 4; ++part) {
        if (part > 0)
            *p++ = '.';
        const unsigned v = bytes[part];
        if (v >= 100)
            *p++ = static_cast<char>('0' + v / 100);
        // Tests v, not the digit, so 105 keeps its middle zero: 105 / 10 % 10 is 0.
        if (v >= 10)
            *p++ = static_cast<char>('0' + v / 10 % 10);
        *p++ = static_cast<char>('0' + v % 10);
    }
    return static_cast<std::size_t>(p - out);
}

bool mayBeIPv6(std::string_view text) {
    // INET6_ADDRSTRLEN counts the terminating zero, so this bound also makes the text fit the copy
    // in assign().
    if (text.size() < 2 || text.size() >= INET6_ADDRSTRLEN)
        return false;
    for (const char c : text) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ':' || c == '.';
        if (!ok)
            return false; // upper case, zones and anything else are not inet_ntop's form
    }
    return text.find(':') != std::string_view::npos;
}

} // namespace

SampleAddress::SampleAddress(const SampleAddress& other) : bytes_(other.bytes_) {
    if (kind() == Kind::text)
        TextPool::retain(handle());
}

// The pool reference moves with the bytes; the source becomes absent so that its destructor does
// not release it too.
SampleAddress::SampleAddress(SampleAddress&& other) noexcept : bytes_(other.bytes_) {
    other.bytes_ = tagged(Kind::none);
}

SampleAddress& SampleAddress::operator=(const SampleAddress& other) {
    if (this != &other) {
        SampleAddress copy(other);
        *this = std::move(copy);
    }
    return *this;
}

SampleAddress& SampleAddress::operator=(SampleAddress&& other) noexcept {
    if (this != &other) {
        // Must come before the bytes change, as the handle to release is read from them.
        reset();
        bytes_ = other.bytes_;
        other.bytes_ = tagged(Kind::none);
    }
    return *this;
}

SampleAddress SampleAddress::ipv4(const void* bytes) {
    SampleAddress a;
    a.bytes_ = tagged(Kind::v4);
    std::memcpy(a.bytes_.data() + 12, bytes, 4);
    return a;
}

SampleAddress SampleAddress::ipv6(const void* bytes) {
    SampleAddress a;
    Bytes b;
    std::memcpy(b.data(), bytes, 16);
    if (isTagged(b)) {
        // Inside the tag prefix: kept as its text.
        char text[INET6_ADDRSTRLEN];
        if (inet_ntop(AF_INET6, b.data(), text, sizeof text) != nullptr)
            a.setText(text);
        return a;
    }
    a.bytes_ = b;
    return a;
}

SampleAddress& SampleAddress::operator=(const std::optional<std::string>& text) {
    if (text)
        assign(*text);
    else
        reset();
    return *this;
}

TextPool::Handle SampleAddress::handle() const {
    TextPool::Handle h;
    std::memcpy(&h, bytes_.data() + 12, sizeof h);
    return h;
}

void SampleAddress::reset() {
    if (kind() == Kind::text)
        TextPool::release(handle());
    bytes_ = tagged(Kind::none);
}

void SampleAddress::setText(std::string_view text) {
    // Acquired before reset(), since `text` may point into the pooled text this object holds.
    // Passing false gives the empty text a real handle, distinct from absent.
    const TextPool::Handle h = TextPool::acquire(text, false);
    reset();
    bytes_ = tagged(Kind::text);
    std::memcpy(bytes_.data() + 12, &h, sizeof h);
}

void SampleAddress::assign(std::string_view text) {
    std::uint8_t v4[4];
    if (parseIPv4(text, v4)) {
        reset();
        bytes_ = tagged(Kind::v4);
        std::memcpy(bytes_.data() + 12, v4, 4);
        return;
    }
    if (mayBeIPv6(text)) {
        char copy[INET6_ADDRSTRLEN];
        std::memcpy(copy, text.data(), text.size());
        copy[text.size()] = '\0';
        Bytes bytes;
        // For example, "2001:db8:0:0:0:0:0:1" comes back as "2001:db8::1", so it goes to the pool
        // as written.
        char back[INET6_ADDRSTRLEN];
        // Only a text that inet_ntop would write again goes by its bytes; any other stays as written.
        if (inet_pton(AF_INET6, copy, bytes.data()) == 1 && !isTagged(bytes) &&
            inet_ntop(AF_INET6, bytes.data(), back, sizeof back) != nullptr && text == back) {
            reset();
            bytes_ = bytes;
            return;
        }
    }
    setText(text);
}

bool SampleAddress::nonEmpty() const {
    switch (kind()) {
    case Kind::none:
        return false;
    case Kind::text:
        return !TextPool::text(handle()).empty();
    case Kind::v4:
    case Kind::v6:
        return true;
    }
    return false;
}

// One buffer per thread, overwritten by the next use, so operator* copies the text out at once.
SampleAddress::Buffer& SampleAddress::scratch() {
    thread_local Buffer buffer;
    return buffer;
}

std::string_view SampleAddress::view(Buffer& buffer) const {
    switch (kind()) {
    case Kind::none:
        return {};
    case Kind::v4:
        return {buffer.data(), formatIPv4(bytes_.data() + 12, buffer.data())};
    case Kind::v6:
        if (inet_ntop(AF_INET6, bytes_.data(), buffer.data(), buffer.size()) == nullptr)
            return {};
        return {buffer.data(), std::strlen(buffer.data())};
    case Kind::text:
        return TextPool::text(handle());
    }
    return {};
}

void SampleAddress::store(OptionalText& into, const OptionalText* same) const {
    if (!has_value()) {
        into.reset();
        return;
    }
    Buffer buffer;
    const std::string_view text = view(buffer);
    if (into && *into == text)
        return;
    // Copying a handle skips the hashing and stripe lock that assigning the text needs.
    if (same && *same && **same == text)
        into = *same;
    else
        into = text;
}

bool operator==(const SampleAddress& a, std::string_view b) {
    // view() is empty for an absent address too, so without this check it would equal "".
    if (!a.has_value())
        return false;
    SampleAddress::Buffer buffer;
    return a.view(buffer) == b;
}

std::ostream& operator<<(std::ostream& out, const SampleAddress& address) {
    if (!address)
        return out << "(nullopt)";
    SampleAddress::Buffer buffer;
    return out << '"' << address.view(buffer) << '"';
}

} // namespace sl
