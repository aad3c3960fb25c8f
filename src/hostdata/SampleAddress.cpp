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
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3)
            value = value * 10 + static_cast<unsigned>(text[i++] - '0');
        const std::size_t digits = i - start;
        if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0'))
            return false;
        out[part] = static_cast<std::uint8_t>(value);
    }
    return i == text.size();
}

std::size_t formatIPv4(const std::uint8_t* bytes, char* out) {
    char* p = out;
    for (int part = 0; part < 4; ++part) {
        if (part > 0)
            *p++ = '.';
        const unsigned v = bytes[part];
        if (v >= 100)
            *p++ = static_cast<char>('0' + v / 100);
        if (v >= 10)
            *p++ = static_cast<char>('0' + v / 10 % 10);
        *p++ = static_cast<char>('0' + v % 10);
    }
    return static_cast<std::size_t>(p - out);
}

bool mayBeIPv6(std::string_view text) {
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

SampleAddress SampleAddress::ipv4(const void* bytes) {
    SampleAddress a;
    std::memcpy(a.bytes_.data(), bytes, 4);
    a.kind_ = Kind::v4;
    return a;
}

SampleAddress SampleAddress::ipv6(const void* bytes) {
    SampleAddress a;
    std::memcpy(a.bytes_.data(), bytes, 16);
    a.kind_ = Kind::v6;
    return a;
}

SampleAddress& SampleAddress::operator=(const std::optional<std::string>& text) {
    if (text)
        assign(*text);
    else
        reset();
    return *this;
}

void SampleAddress::assign(std::string_view text) {
    if (parseIPv4(text, bytes_.data())) {
        kind_ = Kind::v4;
        text_.reset();
        return;
    }
    if (mayBeIPv6(text)) {
        char copy[INET6_ADDRSTRLEN];
        std::memcpy(copy, text.data(), text.size());
        copy[text.size()] = '\0';
        std::uint8_t bytes[16];
        char back[INET6_ADDRSTRLEN];
        // Only a text that inet_ntop would write again goes by its bytes; any other stays as written.
        if (inet_pton(AF_INET6, copy, bytes) == 1 &&
            inet_ntop(AF_INET6, bytes, back, sizeof back) != nullptr && text == back) {
            std::memcpy(bytes_.data(), bytes, 16);
            kind_ = Kind::v6;
            text_.reset();
            return;
        }
    }
    text_ = text;
    kind_ = Kind::text;
}

void SampleAddress::reset() {
    kind_ = Kind::none;
    text_.reset();
}

SampleAddress::Buffer& SampleAddress::scratch() {
    thread_local Buffer buffer;
    return buffer;
}

std::string_view SampleAddress::view(Buffer& buffer) const {
    switch (kind_) {
    case Kind::none:
        return {};
    case Kind::v4:
        return {buffer.data(), formatIPv4(bytes_.data(), buffer.data())};
    case Kind::v6:
        if (inet_ntop(AF_INET6, bytes_.data(), buffer.data(), buffer.size()) == nullptr)
            return {};
        return {buffer.data(), std::strlen(buffer.data())};
    case Kind::text:
        return *text_;
    }
    return {};
}

void SampleAddress::store(OptionalText& into, const OptionalText* same) const {
    if (kind_ == Kind::none) {
        into.reset();
        return;
    }
    if (kind_ == Kind::text) {
        into = text_;
        return;
    }
    Buffer buffer;
    const std::string_view text = view(buffer);
    if (into && *into == text)
        return;
    if (same && *same && **same == text)
        into = *same;
    else
        into = text;
}

bool operator==(const SampleAddress& a, const SampleAddress& b) {
    if (a.kind_ != b.kind_)
        return false;
    switch (a.kind_) {
    case SampleAddress::Kind::none:
        return true;
    case SampleAddress::Kind::v4:
        return std::memcmp(a.bytes_.data(), b.bytes_.data(), 4) == 0;
    case SampleAddress::Kind::v6:
        return a.bytes_ == b.bytes_;
    case SampleAddress::Kind::text:
        return a.text_ == b.text_;
    }
    return false;
}

bool operator==(const SampleAddress& a, std::string_view b) {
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
