/*
 * Every writer appends to one byte vector and returns the builder, so a datagram is chained in
 * wire order. Counts, lengths and offsets are taken as given and never compared with what follows,
 * which lets a test write a malformed message the same way as a good one.
 */
#pragma once

// Builds DNS-format datagrams byte by byte for the parser tests and the test responders.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace sl::test {

class Message {
public:
    Message& u8(unsigned value) {
        bytes.push_back(static_cast<std::uint8_t>(value));
        return *this;
    }
    // High byte first, as DNS wants it: 0x1234 gives 0x12, 0x34. Bits above the low 16 are
    // dropped.
    Message& u16(unsigned value) { return u8(value >> 8).u8(value & 0xFF); }
    Message& u32(std::uint32_t value) { return u16(value >> 16).u16(value & 0xFFFF); }
    Message& raw(const std::vector<std::uint8_t>& more) {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
    Message& text(std::string_view s) {
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
    Message& header(unsigned id, unsigned flags, unsigned qd, unsigned an, unsigned ns = 0, unsigned ar = 0) {
        return u16(id).u16(flags).u16(qd).u16(an).u16(ns).u16(ar);
    }
    // Labels, then the zero byte.
    Message& name(std::initializer_list<std::string_view> labels) {
        for (auto label : labels) {
            u8(static_cast<unsigned>(label.size())).text(label);
        }
        return u8(0);
    }
    // The two top bits mark a pointer and the other 14 hold the offset, so 12 gives 0xC0, 0x0C.
    // Offsets count from the start of the message.
    Message& pointer(unsigned offset) { return u8(0xC0 | (offset >> 8)).u8(offset & 0xFF); }
    // TYPE, CLASS, TTL and RDLENGTH of `data`, then `data`.
    Message& record(unsigned type, const std::vector<std::uint8_t>& data, unsigned rclass = 1) {
        return u16(type).u16(rclass).u32(60).u16(static_cast<unsigned>(data.size())).raw(data);
    }
    std::size_t size() const { return bytes.size(); }

    std::vector<std::uint8_t> bytes;
};

} // namespace sl::test
