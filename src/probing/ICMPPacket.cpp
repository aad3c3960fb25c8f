/*
 * Builds ICMP echo requests and sorts received datagrams into echo replies, errors that quote an
 * echo request, and everything else. Both builders write the header first, the payload next and
 * the IPv4 checksum last, since the checksum covers the other two. Parsing runs the other way: an
 * IPv4 header is peeled off, the checksum verified, and the type then selects the reply path or
 * the error path, which looks inside the quoted packet. answersRequest() works on a parsed Reply,
 * while quotedEcho() reads a bare request that parse() has not handled.
 */
#include "probing/ICMPPacket.h"

namespace sl::ICMPPacket {
namespace {

constexpr std::uint8_t echoRequestV4 = 8;
constexpr std::uint8_t echoReplyV4 = 0;
constexpr std::uint8_t echoRequestV6 = 128;
constexpr std::uint8_t echoReplyV6 = 129;

// Neither this nor be32 checks bounds, so each caller must have tested the size first.
std::uint16_t be16(std::span<const std::uint8_t> d, std::size_t at) {
    return static_cast<std::uint16_t>((d[at] << 8) | d[at + 1]);
}

std::uint32_t be32(std::span<const std::uint8_t> d, std::size_t at) {
    return (std::uint32_t{d[at]} << 24) | (std::uint32_t{d[at + 1]} << 16) | (std::uint32_t{d[at + 2]} << 8) |
           std::uint32_t{d[at + 3]};
}

void fillPayload(std::uint8_t* out, int size, std::uint32_t token) {
    for (int i = 0; i < size; ++i) {
        // The shift runs 24, 16, 8, 0 for bytes 0 to 3. The filler depends on the position alone:
        // byte 4 is 0x24, byte 63 is 0x5F and byte 64 wraps back to 0x20.
        out[i] = i < 4 ? static_cast<std::uint8_t>(token >> (24 - 8 * i))
                       : static_cast<std::uint8_t>(0x20 + (i & 0x3F));
    }
}

void fillHeader(std::uint8_t* out, bool ipv6, std::uint16_t identifier, std::uint16_t sequence) {
    out[0] = ipv6 ? echoRequestV6 : echoRequestV4;
    out[1] = 0;
    out[2] = 0;
    out[3] = 0;
    out[4] = static_cast<std::uint8_t>(identifier >> 8);
    out[5] = static_cast<std::uint8_t>(identifier);
    out[6] = static_cast<std::uint8_t>(sequence >> 8);
    out[7] = static_cast<std::uint8_t>(sequence);
}

// Must run after the header and payload are in place, with bytes 2 and 3 still zero as
// fillHeader() leaves them; anything else there would be added into the sum.
void fillChecksum(std::uint8_t* datagram, std::size_t length) {
    const std::uint16_t sum = checksum({datagram, length});
    datagram[2] = static_cast<std::uint8_t>(sum >> 8);
    datagram[3] = static_cast<std::uint8_t>(sum);
}

} // namespace

std::vector<std::uint8_t> payload(int size, std::uint32_t token) {
    std::vector<std::uint8_t> out(size > 0 ? static_cast<std::size_t>(size) : 0);
    fillPayload(out.data(), static_cast<int>(out.size()), token);
    return out;
}

std::vector<std::uint8_t> echoRequest(bool ipv6, std::uint16_t identifier, std::uint16_t sequence,
                                      std::span<const std::uint8_t> payloadBytes) {
    std::vector<std::uint8_t> out(headerSize + payloadBytes.size());
    fillHeader(out.data(), ipv6, identifier, sequence);
    std::copy(payloadBytes.begin(), payloadBytes.end(), out.begin() + headerSize);
    if (!ipv6) {
        fillChecksum(out.data(), out.size());
    }
    return out;
}

std::size_t writeEchoRequest(std::span<std::uint8_t> out, bool ipv6, std::uint16_t identifier,
                             std::uint16_t sequence, int payloadSize, std::uint32_t token) {
    const std::size_t n = payloadSize > 0 ? static_cast<std::size_t>(payloadSize) : 0;
    // Tested before the first write, so a buffer that is too small is left untouched. A negative
    // payloadSize has already become 0 and needs only the 8 header bytes.
    if (out.size() < headerSize + n) {
        return 0;
    }
    fillHeader(out.data(), ipv6, identifier, sequence);
    fillPayload(out.data() + headerSize, static_cast<int>(n), token);
    if (!ipv6) {
        fillChecksum(out.data(), headerSize + n);
    }
    return headerSize + n;
}

// Adds big-endian 16-bit words, folds the carries back in and inverts. The header 08 00 00 00 00
// 01 00 02 sums to 0x0803 and gives 0xF7FC; with that stored in bytes 2 and 3 the sum is 0xFFFF,
// so a second run gives 0.
std::uint16_t checksum(std::span<const std::uint8_t> data) {
    std::uint64_t sum = 0;
    std::size_t i = 0;
    for (; i + 1 < data.size(); i += 2) {
        sum += (std::uint32_t{data[i]} << 8) | data[i + 1];
    }
    // An odd last byte counts as the high half of a word whose low half is zero.
    if (i < data.size()) {
        sum += std::uint32_t{data[i]} << 8;
    }
    // One fold can carry again: 0x1FFFF becomes 0x10000, and only the second pass brings it to 1.
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

Parsed parse(std::span<const std::uint8_t> data, bool ipv6, std::optional<int> hopLimit) {
    // A high nibble of 4 marks an IPv4 header. It cannot be mistaken for a message handled below,
    // because the ICMPv4 types accepted there are 0, 3, 11 and 12, all under 0x40.
    if (!ipv6 && data.size() >= 20 && (data[0] & 0xF0) == 0x40) {
        // The low nibble counts 4-byte words: 5 means 20 bytes, and 15, with options, means 60.
        // Fewer than 20 is malformed, and a whole ICMP header must still follow.
        const std::size_t headerLength = std::size_t{data[0] & 0x0Fu} * 4;
        if (headerLength < 20 || data.size() < headerLength + headerSize) {
            return Ignore{};
        }
        hopLimit = data[8];
        data = data.subspan(headerLength);
    }
    if (data.size() < headerSize) {
        return Ignore{};
    }
    // Must come after the IPv4 header is removed, as the sum covers the ICMP message alone.
    if (!ipv6 && checksum(data) != 0) {
        return Ignore{};
    }
    const std::uint8_t type = data[0];
    if (type == (ipv6 ? echoReplyV6 : echoReplyV4)) {
        return Reply{be16(data, 4), be16(data, 6), hopLimit, data.subspan(headerSize)};
    }
    const auto message = errorMessage(type, data[1], ipv6);
    if (!message) {
        return Ignore{};
    }
    // An error message has its own 8-byte header, and the packet that caused it follows. From here
    // q is that quoted packet, and p becomes the offset of its ICMP header.
    const auto q = data.subspan(headerSize);
    std::size_t p = 0;
    if (ipv6) {
        // 48 is the fixed 40-byte IPv6 header plus 8 bytes of ICMPv6. Next header 58 must stand
        // directly in the IPv6 header, so a quote with extension headers is ignored.
        if (q.size() < 48 || q[6] != 58 || q[40] != echoRequestV6) {
            return Ignore{};
        }
        p = 40;
    } else {
        // 28 bytes cover the shortest header plus 8 of ICMP, which makes q[0] and q[9] readable.
        // With options the need grows, so the size is tested again below before q[p] is read: a
        // 24-byte header needs 32.
        if (q.size() < 28 || (q[0] & 0xF0) != 0x40) {
            return Ignore{};
        }
        p = std::size_t{q[0] & 0x0Fu} * 4;
        if (p < 20 || q.size() < p + 8 || q[9] != 1 || q[p] != echoRequestV4) {
            return Ignore{};
        }
    }
    return Error{be16(q, p + 4), be16(q, p + 6), *message};
}

bool answersRequest(const Reply& reply, bool requestCarriedToken, std::uint32_t token,
                    std::uint16_t socketIdentifier, std::uint16_t identifier) {
    // With a token on either side there is no fallback to the identifier: a 2-byte reply to a
    // request that carried the token is refused. The size test also guards the be32 read.
    if (requestCarriedToken || reply.payload.size() >= 4) {
        return reply.payload.size() >= 4 && be32(reply.payload, 0) == token;
    }
    return reply.identifier == socketIdentifier || reply.identifier == identifier;
}

std::optional<std::string_view> errorMessage(int type, int code, bool ipv6) {
    if (ipv6) {
        switch (type) {
        case 1:
            switch (code) {
            case 0:
                return "No route to host";
            case 1:
                return "Administratively prohibited";
            case 3:
                return "Host unreachable";
            case 4:
                return "Port unreachable";
            default:
                // Codes 2, 5 and above get the general text; only a negative code, which parse()
                // cannot pass, gives nothing.
                return code >= 2 ? std::optional<std::string_view>("Destination unreachable") : std::nullopt;
            }
        case 2:
            return "Packet too big";
        case 3:
            return "TTL expired in transit";
        case 4:
            return "Parameter problem";
        default:
            return std::nullopt;
        }
    }
    switch (type) {
    case 3:
        switch (code) {
        case 0:
        case 6:
        case 11:
            return "Network unreachable";
        case 1:
        case 7:
        case 12:
            return "Host unreachable";
        case 2:
            return "Protocol unreachable";
        case 3:
            return "Port unreachable";
        case 4:
            return "Packet too big";
        case 5:
            return "Source route failed";
        case 9:
        case 10:
        case 13:
            return "Administratively prohibited";
        default:
            // Codes 0 to 7 are all handled above, so this catches 8, 14 and higher, and turns away
            // negative ones.
            return code >= 8 ? std::optional<std::string_view>("Destination unreachable") : std::nullopt;
        }
    case 11:
        return "TTL expired in transit";
    case 12:
        return "Parameter problem";
    default:
        return std::nullopt;
    }
}

// No checksum is verified here. A quote cut to 8 to 11 bytes still yields the identifier and
// sequence, but leaves the token empty.
std::optional<QuotedEcho> quotedEcho(std::span<const std::uint8_t> data, bool ipv6) {
    if (data.size() < headerSize || data[0] != (ipv6 ? echoRequestV6 : echoRequestV4) || data[1] != 0) {
        return std::nullopt;
    }
    QuotedEcho out{be16(data, 4), be16(data, 6), std::nullopt};
    if (data.size() >= headerSize + 4) {
        out.token = be32(data, headerSize);
    }
    return out;
}

} // namespace sl::ICMPPacket
