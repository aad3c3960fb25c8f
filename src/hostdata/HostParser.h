#pragma once

// Host-list text -> ordered targets plus one warning per skipped or rejected entry.
// Pure and synchronous; runs on the caller's thread; every function may be called from any thread
// at once (the character segmentation state is per thread).
// Text is UTF-8; ill-formed bytes read as U+FFFD. Lengths and positions count user-perceived
// characters (extended grapheme clusters), so "/", ":", "." or "#" joined with a combining mark
// is not that separator.

#include "hostdata/Models.h"
#include "hostdata/Settings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sl {

struct ParseResult {
    std::vector<ParsedTarget> targets; // list order, numbered from 1
    std::vector<std::string> warnings;

    friend bool operator==(const ParseResult&, const ParseResult&) = default;
};

namespace HostParser {

// Never fails as a whole. One range or block yields at most options.expansionLimit targets
// (and never more than 1048576, the settings' bound, whatever the options say).
ParseResult parse(std::string_view text, const ParseOptions& options);
// What parse() gives, without building the targets: their number and the warnings.
struct Count {
    std::int64_t targets = 0;
    std::vector<std::string> warnings;
};
Count count(std::string_view text, const ParseOptions& options);

// The address tests shared by the parser, the prober and the table.
std::optional<std::uint32_t> ipv4Value(std::string_view text);
bool isIPv6Literal(std::string_view text);
// An IPv4 or IPv6 address as written (the hosts that take reverse names).
bool isIPLiteral(std::string_view text);
bool isHostname(std::string_view text);

} // namespace HostParser
} // namespace sl
