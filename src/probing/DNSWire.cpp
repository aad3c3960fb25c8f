/*
 * Walks, reads and builds DNS messages held as bytes in network order. skipName is the base of the
 * readers: skipQuestions and record use it to find where a name ends, then check that the fixed
 * fields behind it fit before reading them. A message is read front to back, each returned index
 * feeding the next call, since a record's position is known only once everything before it has
 * been skipped. The text helpers rely on ICU, and the one piece of shared state is the random
 * engine in newTransactionId.
 */
#include "probing/DNSWire.h"

#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <memory>
#include <mutex>
#include <random>

namespace sl::DNSWire {

std::optional<std::size_t> skipName(Bytes bytes, std::size_t index) {
    const std::size_t start = index;
    while (index < bytes.size()) {
        const std::uint8_t length = bytes[index];
        if (length == 0) {
            // The closing zero byte counts towards the 255, so a name whose labels take 254 bytes
            // is the longest accepted.
            if (index + 1 - start > maxNameWireLength) {
                return std::nullopt;
            }
            return index + 1;
        }
        if (length >= 0xC0) {
            if (index + 2 > bytes.size()) {
                return std::nullopt;
            }
            // The low six bits and the next byte form the offset: C0 0C gives 12, the first byte
            // after the header and the smallest target accepted.
            const std::size_t target = (std::size_t{length & 0x3Fu} << 8) | bytes[index + 1];
            if (target < headerSize || target >= start || index + 2 - start > maxNameWireLength) {
                return std::nullopt;
            }
            return index + 2;
        }
        if (length > maxLabelLength) {
            return std::nullopt; // 0x40 and 0x80 label types are reserved
        }
        // This may step past the end of the message; the loop condition then fails and the name is
        // rejected as unterminated.
        index += std::size_t{length} + 1;
        if (index - start > maxNameWireLength) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<Header> header(Bytes bytes) {
    if (bytes.size() < headerSize) {
        return std::nullopt;
    }
    Header h;
    h.id = readU16(bytes, 0);
    h.flags = readU16(bytes, 2);
    h.qdCount = readU16(bytes, 4);
    h.anCount = readU16(bytes, 6);
    h.nsCount = readU16(bytes, 8);
    h.arCount = readU16(bytes, 10);
    return h;
}

std::optional<std::size_t> skipQuestions(Bytes bytes, std::size_t index, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const auto after = skipName(bytes, index);
        if (!after || *after + 4 > bytes.size()) {
            return std::nullopt;
        }
        index = *after + 4;
    }
    return index;
}

std::optional<Record> record(Bytes bytes, std::size_t index) {
    const auto after = skipName(bytes, index);
    if (!after || *after + recordFixedSize > bytes.size()) {
        return std::nullopt;
    }
    Record r;
    r.type = readU16(bytes, *after);
    r.rclass = readU16(bytes, *after + 2);
    r.ttl = readU32(bytes, *after + 4);
    r.dataLength = readU16(bytes, *after + 8);
    r.dataOffset = *after + recordFixedSize;
    // The check above ensures dataOffset <= size, so this subtraction cannot wrap around.
    if (r.dataLength > bytes.size() - r.dataOffset) {
        return std::nullopt;
    }
    r.end = r.dataOffset + r.dataLength;
    return r;
}

std::uint16_t readU16(Bytes bytes, std::size_t index) {
    // High byte first: 01 2C reads as 300.
    return static_cast<std::uint16_t>((bytes[index] << 8) | bytes[index + 1]);
}

std::uint32_t readU32(Bytes bytes, std::size_t index) {
    return (std::uint32_t{bytes[index]} << 24) | (std::uint32_t{bytes[index + 1]} << 16) |
           (std::uint32_t{bytes[index + 2]} << 8) | std::uint32_t{bytes[index + 3]};
}

void appendU16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

void appendQueryHeader(std::vector<std::uint8_t>& out, std::uint16_t id, std::uint16_t flags) {
    appendU16(out, id);
    appendU16(out, flags);
    appendU16(out, 1); // QDCOUNT
    appendU16(out, 0); // ANCOUNT
    appendU16(out, 0); // NSCOUNT
    appendU16(out, 0); // ARCOUNT
}

std::string dottedQuad(Bytes bytes, std::size_t index) {
    return std::to_string(bytes[index]) + "." + std::to_string(bytes[index + 1]) + "." +
           std::to_string(bytes[index + 2]) + "." + std::to_string(bytes[index + 3]);
}

std::uint16_t newTransactionId() {
    static std::mutex mutex;
    static std::mt19937 engine{std::random_device{}()};
    // Zero is left out of the range. The distribution is local to the call, so only the engine
    // needs the lock.
    std::uniform_int_distribution<int> draw(1, 65535);
    std::lock_guard lock(mutex);
    return static_cast<std::uint16_t>(draw(engine));
}

std::string decodeUTF8(Bytes bytes) {
    std::string out;
    out.reserve(bytes.size());
    const auto* s = bytes.data();
    const auto length = static_cast<std::int32_t>(bytes.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c;
        // Advances i by at least one byte even on bad input, so the loop ends. A single bad byte
        // becomes the three bytes EF BF BD, so the result can outgrow the reserved size.
        U8_NEXT_OR_FFFD(s, i, length, c);
        std::uint8_t buffer[U8_MAX_LENGTH];
        std::int32_t n = 0;
        U8_APPEND_UNSAFE(buffer, n, c);
        out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
    }
    return out;
}

namespace {

// Tries ICU first and falls back to ASCII if the map cannot be opened, the text is too long or the
// mapping fails.
std::string caseMapped(std::string_view text, bool upper) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), ucasemap_close);
    // The size limit keeps the tripled capacity within int32: 16777215 * 3 + 4 is 50331649.
    if (U_SUCCESS(status) && text.size() < 0x1000000) {
        const auto length = static_cast<std::int32_t>(text.size());
        // Case mapping grows UTF-8 text at most threefold.
        std::string out(text.size() * 3 + 4, '\0');
        const auto capacity = static_cast<std::int32_t>(out.size());
        const std::int32_t needed =
            upper ? ucasemap_utf8ToUpper(map.get(), out.data(), capacity, text.data(), length, &status)
                  : ucasemap_utf8ToLower(map.get(), out.data(), capacity, text.data(), length, &status);
        if (U_SUCCESS(status) && needed >= 0 && needed <= capacity) {
            out.resize(static_cast<std::size_t>(needed));
            return out;
        }
    }
    // Only bytes in the ASCII letter ranges change, so multi-byte UTF-8 sequences pass through
    // intact.
    std::string out(text);
    for (char& c : out) {
        if (upper && c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        } else if (!upper && c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

} // namespace

std::string upperCased(std::string_view text) {
    return caseMapped(text, true);
}

std::string lowerCased(std::string_view text) {
    return caseMapped(text, false);
}

} // namespace sl::DNSWire
