#pragma once

// The NetBIOS name service (RFC 1001/1002): a name query broadcast to every local IPv4 network,
// and a node-status query that asks one address for the names it holds. Stateless; each exchange
// owns its socket until an answer or the deadline. The blocking forms wait on the calling thread;
// the asynchronous name query, which the resolver uses, needs no thread while it waits.

#include <asio/any_io_executor.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sl::NetBIOS {

constexpr std::uint16_t port = 137;
constexpr std::uint16_t typeNB = 0x0020;
constexpr std::uint16_t typeNBSTAT = 0x0021;

// The IPv4 address of the machine that answers to `name` (workstation suffix 0x00) on a local
// network, or nothing. Sends nothing when the machine has no broadcast-capable interface. Blocking.
std::optional<std::string> query(std::string_view name, int timeoutMs);

// The same without blocking: `done` gets the answer exactly once, on a strand of `executor`.
void query(const asio::any_io_executor& executor, std::string_view name, int timeoutMs,
           std::function<void(std::optional<std::string>)> done);

// The machine name that the host at the numeric IPv4 `address` reports about itself, or nothing.
// Blocking.
std::optional<std::string> nodeStatus(const std::string& address, int timeoutMs);

// The broadcast addresses of the interfaces that are up, broadcast-capable and not loopback, in
// interface order, without duplicates and without 0.0.0.0.
std::vector<std::string> broadcastAddresses();

// The 34-byte first-level encoded name: length byte 32, 32 letters "A"..."P", a zero byte. The
// name is upper-cased and cut to 15 bytes (a multi-byte character at the cut is split), padded
// with spaces and followed by `suffix`; the wildcard is "*" and fifteen zero bytes.
std::vector<std::uint8_t> encodedName(std::string_view name, std::uint8_t suffix, bool wildcard = false);

std::vector<std::uint8_t> nameQuery(std::string_view name, std::uint16_t id);
std::vector<std::uint8_t> statusQuery(std::uint16_t id);

// The RDATA of the first answer record of a positive response with this id, when that record has
// TYPE `type` and lies inside the datagram.
std::optional<std::vector<std::uint8_t>> answerData(std::span<const std::uint8_t> bytes, std::uint16_t id,
                                                    std::uint16_t type);

// The first non-zero address of a name-query answer, as dotted decimal text.
std::optional<std::string> address(std::span<const std::uint8_t> bytes, std::uint16_t id);

// From a node-status answer: the first unique workstation name (suffix 0x00), else the first
// unique server name (suffix 0x20); group names are never used.
std::optional<std::string> machineName(std::span<const std::uint8_t> bytes, std::uint16_t id);

} // namespace sl::NetBIOS
