#pragma once

// Reads the report of one run of the system ping tool: Linux iputils output ("1 received",
// "From ... Destination Host Unreachable", errors printed as "ping: ...") and the BSD form
// ("1 packets received", "hlim=", "PING6(...) a --> b"). Pure and thread-safe; never throws.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sl {

// What one report says.
struct ParsedPing {
    bool success = false;
    std::optional<double> latencyMs;
    std::optional<std::int64_t> ttl;
    std::optional<std::string> replyAddress; // sender of the timed reply, without a zone
    std::optional<std::string> address;      // target address printed by the tool, without a zone
    std::optional<std::string> error;

    friend bool operator==(const ParsedPing&, const ParsedPing&) = default;
};

namespace PingReportParser {

// `output` is the tool's bytes; invalid UTF-8 is replaced before reading.
ParsedPing parse(std::string_view output);

// The failure text named by the first phrase of the reason table found in the lower-cased output;
// "Timeout" when none is.
std::string reason(std::string_view output);

// Capture group 1 of the leftmost match of the regular expression `pattern` (ICU syntax) in
// `text`, read as a decimal integer; nothing when there is no match, the capture is not a number,
// or the pattern is invalid.
std::optional<std::int64_t> firstInt(std::string_view text, std::string_view pattern);

// The sender text without trailing "," and without the ":" that follows an address ("1.2.3.4:",
// "::1:"); the colons of an IPv6 address itself are kept.
std::string cleanReply(std::string_view text);

} // namespace PingReportParser
} // namespace sl
