#pragma once

// Reading and writing the DNS message format shared by LLMNR and the NetBIOS name service.
// Pure functions without state; safe on any thread. Every reader checks each length against the
// end of the message first, so a truncated or hostile datagram gives nothing instead of a read past
// its end.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sl::DNSWire {

using Bytes = std::span<const std::uint8_t>;

constexpr std::size_t headerSize = 12;
// The fixed part of a resource record after its name: TYPE, CLASS, TTL, RDLENGTH.
constexpr std::size_t recordFixedSize = 10;
// Longest name on the wire (RFC 1035 section 2.3.4), counted in wire bytes.
constexpr std::size_t maxNameWireLength = 255;
constexpr std::size_t maxLabelLength = 63;

struct Header {
    std::uint16_t id = 0;
    std::uint16_t flags = 0;
    std::uint16_t qdCount = 0;
    std::uint16_t anCount = 0;
    std::uint16_t nsCount = 0;
    std::uint16_t arCount = 0;

    bool isResponse() const { return (flags & 0x8000) != 0; }
    int rcode() const { return flags & 0x000F; }
};

struct Record {
    std::uint16_t type = 0;
    std::uint16_t rclass = 0;
    std::uint32_t ttl = 0;
    std::size_t dataOffset = 0; // index of RDATA in the message
    std::size_t dataLength = 0;
    std::size_t end = 0; // index after RDATA
};

// Index after the name that starts at `index`, or nothing when the name is malformed: it runs past
// the end, uses a reserved label type (0x40...0xBF), is longer than 255 wire bytes, or ends in a
// compression pointer that does not point strictly before the name into the message after the
// header (a pointer to itself or forward could loop a reader that follows it). Pointers are not
// followed.
std::optional<std::size_t> skipName(Bytes bytes, std::size_t index);

// The header, when the message holds one.
std::optional<Header> header(Bytes bytes);

// Index after `count` questions (name + QTYPE + QCLASS) starting at `index`, or nothing.
std::optional<std::size_t> skipQuestions(Bytes bytes, std::size_t index, std::size_t count);

// The resource record starting at `index`, with its RDATA inside the message, or nothing.
std::optional<Record> record(Bytes bytes, std::size_t index);

std::uint16_t readU16(Bytes bytes, std::size_t index); // caller checks index + 2 <= size
std::uint32_t readU32(Bytes bytes, std::size_t index); // caller checks index + 4 <= size
void appendU16(std::vector<std::uint8_t>& out, std::uint16_t value);

// The 12-byte header of a query with one question and no records.
void appendQueryHeader(std::vector<std::uint8_t>& out, std::uint16_t id, std::uint16_t flags);

// Dotted decimal text of four address bytes (caller checks index + 4 <= size).
std::string dottedQuad(Bytes bytes, std::size_t index);

// A new transaction id, uniformly random in 1...65535. Thread-safe.
std::uint16_t newTransactionId();

// The bytes as UTF-8 text; each ill-formed sequence becomes U+FFFD.
std::string decodeUTF8(Bytes bytes);

// Full Unicode case mapping of UTF-8 text (root locale, so "\u00df" upper-cases to "SS"); ASCII-only
// mapping when the text cannot be mapped.
std::string upperCased(std::string_view text);
std::string lowerCased(std::string_view text);

} // namespace sl::DNSWire
