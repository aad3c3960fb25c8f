// The ping tool's report is text this program did not write: whatever it holds, the parser must
// give a consistent outcome, one of its own failure texts, and valid UTF-8 in every text it returns.

#include "probing/PingReportParser.h"

#include <unicode/unistr.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

bool validUtf8(const std::string& text) {
    std::string back;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
        .toUTF8String(back);
    return back == text;
}

// An address with a colon is IPv6: its zone is dropped.
bool addressOk(const std::optional<std::string>& address) {
    return !address || (validUtf8(*address) &&
                        (address->find(':') == std::string::npos || address->find('%') == std::string::npos));
}

bool knownReason(std::string_view message) {
    static constexpr std::string_view messages[] = {
        "Unknown host",
        "Host unreachable",
        "Network unreachable",
        "No route to host",
        "TTL expired in transit",
        "Packet too big",
        "Source address is not on this computer",
        "Not permitted",
        "Connection refused",
        "Timeout",
    };
    for (std::string_view m : messages) {
        if (m == message) {
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view output(reinterpret_cast<const char*>(data), size);
    const sl::ParsedPing p = sl::PingReportParser::parse(output);
    const std::string reason = sl::PingReportParser::reason(output);
    if (!knownReason(reason)) {
        std::abort();
    }
    if (p.success) {
        if (p.error || (p.latencyMs && !(std::isfinite(*p.latencyMs) && *p.latencyMs >= 0)) ||
            (p.ttl && *p.ttl < 0)) {
            std::abort();
        }
    } else if (p.error != reason || p.latencyMs || p.ttl || p.replyAddress) {
        std::abort();
    }
    if (!addressOk(p.address) || !addressOk(p.replyAddress)) {
        std::abort();
    }
    if (!(sl::PingReportParser::parse(output) == p)) {
        std::abort(); // no state carried from one report to the next
    }

    // The sender cleaner only ever cuts a tail.
    const std::string cleaned = sl::PingReportParser::cleanReply(output);
    if (output.substr(0, cleaned.size()) != cleaned) {
        std::abort();
    }
    return 0;
}
