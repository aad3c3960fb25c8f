#pragma once

// Link-local multicast name resolution (RFC 4795): an A query for a name, sent to 224.0.0.252
// port 5355 with a multicast TTL of 1, so it never leaves the local link. Stateless; each query has
// its own socket until an answer or the deadline. The resolver uses the asynchronous form, which
// needs no thread while it waits.

#include <asio/any_io_executor.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sl::LLMNR {

constexpr const char* groupAddress = "224.0.0.252";
constexpr std::uint16_t port = 5355;

// The IPv4 address that a responder on the local link gives for `name`, or nothing when no
// accepted answer arrives within `timeoutMs` milliseconds. Blocking.
std::optional<std::string> query(std::string_view name, int timeoutMs);

// The same without blocking: `done` gets the answer exactly once, on a strand of `executor`.
void query(const asio::any_io_executor& executor, std::string_view name, int timeoutMs,
           std::function<void(std::optional<std::string>)> done);

// The query datagram: one question of type A, class IN, for the name split at "." (empty pieces
// dropped, each label cut to 63 bytes).
std::vector<std::uint8_t> packet(std::string_view name, std::uint16_t id);

// The first A record of a positive answer with this id, as dotted decimal text; nothing for a
// foreign, negative or malformed datagram.
std::optional<std::string> answer(std::span<const std::uint8_t> bytes, std::uint16_t id);

} // namespace sl::LLMNR
