#pragma once

// ICMP echo datagrams: building requests (IPv4 and ICMPv6) and parsing what an ICMP socket
// receives. Stateless and free of system calls; safe from any thread. Parsing never reads past
// the given bytes, and its results point into them (valid only while those bytes are).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

namespace sl::ICMPPacket {

inline constexpr std::size_t headerSize = 8;
inline constexpr int maxPayloadIPv4 = 65507;
inline constexpr int maxPayloadIPv6 = 65487;

struct Reply {
    std::uint16_t identifier = 0;
    std::uint16_t sequence = 0;
    std::optional<int> hopLimit;
    std::span<const std::uint8_t> payload; // the bytes after the 8-byte ICMP header
};

struct Error {
    std::uint16_t identifier = 0; // of the quoted request
    std::uint16_t sequence = 0;
    std::string_view message; // static text
};

struct Ignore {};

using Parsed = std::variant<Ignore, Reply, Error>;

// n bytes of echo payload: the token big-endian in bytes 0-3 (only the first n when n < 4), then
// 0x20 + (i & 0x3F) for every byte i from 4 on. n <= 0 gives no bytes.
std::vector<std::uint8_t> payload(int size, std::uint32_t token);

// Type 8 (IPv4, with its checksum) or 128 (ICMPv6, checksum left 0 for the kernel), code 0.
std::vector<std::uint8_t> echoRequest(bool ipv6, std::uint16_t identifier, std::uint16_t sequence,
                                      std::span<const std::uint8_t> payload);

// Writes the request with payload(payloadSize, token) into out without allocating; gives the
// datagram's length, or 0 when out is too small.
std::size_t writeEchoRequest(std::span<std::uint8_t> out, bool ipv6, std::uint16_t identifier,
                             std::uint16_t sequence, int payloadSize, std::uint32_t token);

// The Internet checksum (RFC 1071) of data; a request verifies to 0 over itself.
std::uint16_t checksum(std::span<const std::uint8_t> data);

// One received datagram, with or without a leading IPv4 header. hopLimit is what control data
// told so far; an IPv4 header replaces it with its TTL. IPv4 messages whose checksum does not
// verify are ignored (ICMPv6 checksums cover a pseudo-header and are checked by the kernel).
Parsed parse(std::span<const std::uint8_t> data, bool ipv6, std::optional<int> hopLimit);

// Whether a reply to one of our pending sequence numbers answers that request. A request that
// carried the whole token (4 payload bytes or more) is answered only by a reply that carries it back:
// the kernel writes the socket's identifier into every reply it delivers, so the identifier alone
// proves nothing against a forged empty reply. A reply with at least 4 payload bytes is decided
// by its token too. Only a shorter reply to a shorter request is matched by its identifier:
// `socketIdentifier` (what the kernel put in the request) or `identifier` (what we wrote).
bool answersRequest(const Reply& reply, bool requestCarriedToken, std::uint32_t token,
                    std::uint16_t socketIdentifier, std::uint16_t identifier);

// The text of an ICMP error type and code, or nothing for a message that is not an error we
// report.
std::optional<std::string_view> errorMessage(int type, int code, bool ipv6);

// A request of ours as an error queue hands it back: the ICMP header first (no IP header).
struct QuotedEcho {
    std::uint16_t identifier = 0;
    std::uint16_t sequence = 0;
    std::optional<std::uint32_t> token; // when at least 4 payload bytes were quoted
};
std::optional<QuotedEcho> quotedEcho(std::span<const std::uint8_t> data, bool ipv6);

} // namespace sl::ICMPPacket
