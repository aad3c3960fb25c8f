// Feeds arbitrary text to the host-list parser under every syntax and both skip options, and to
// the three address tests. The first byte picks the options; the rest is the list.

#include "hostdata/HostParser.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const unsigned pick = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    sl::ParseOptions options;
    options.format = static_cast<sl::HostListFormat>(pick % 3);
    options.skipFirstInCIDR = (pick & 0x04) != 0;
    options.skipLastInCIDR = (pick & 0x08) != 0;
    // Small limits keep runs fast and reach the limit messages; 0 is a limit the parser must refuse.
    static constexpr std::int64_t limits[] = {0, 1, 2, 256, 4096};
    options.expansionLimit = limits[(pick >> 4) % 5];

    const sl::ParseResult result = sl::HostParser::parse(text, options);
    for (std::size_t i = 0; i < result.targets.size(); ++i) {
        const sl::ParsedTarget& t = result.targets[i];
        if (t.host.empty() || t.order != static_cast<std::int64_t>(i) + 1 || (t.port && *t.port == 0)) {
            std::abort();
        }
        // Every target host passes one of the address tests, or it would have been a warning.
        if (!sl::HostParser::ipv4Value(t.host) && !sl::HostParser::isIPv6Literal(t.host) &&
            !sl::HostParser::isHostname(t.host)) {
            std::abort();
        }
    }
    // One entry yields at most the limit, so the whole list at most limit per token; a token is at
    // least one byte, so this bound is loose but catches runaway expansion.
    const auto limit = static_cast<std::size_t>(options.expansionLimit);
    if (result.targets.size() > (text.size() + 1) * (limit > 1 ? limit : 1)) {
        std::abort();
    }

    (void)sl::HostParser::ipv4Value(text);
    (void)sl::HostParser::isIPv6Literal(text);
    (void)sl::HostParser::isHostname(text);
    return 0;
}
