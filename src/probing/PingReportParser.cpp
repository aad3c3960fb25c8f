/*
 * Text goes through ICU in both directions: the input becomes a UnicodeString for the regular
 * expressions, and a cleaned UTF-8 copy of it serves the line splitting and plain substring
 * searches. parse() takes the received count and the target address from the whole report, then
 * looks for one reply line and reads the time, TTL and sender from that line alone. The summary
 * count can overrule a reply line, and a failed run gets its text from reason(). The helpers
 * signal failure with an empty optional, a null pattern or false, so one unreadable field leaves
 * the others intact. The only shared state is the pattern set, built on first use and constant
 * afterwards.
 */
#include "probing/PingReportParser.h"

#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <arpa/inet.h>
#include <charconv>
#include <memory>
#include <netinet/in.h>
#include <vector>

namespace sl::PingReportParser {
namespace {

using icu::RegexMatcher;
using icu::RegexPattern;
using icu::UnicodeString;

// A pattern given to firstInt() by a caller may backtrack badly; past this (about milliseconds)
// the match counts as none.
constexpr std::int32_t matchTimeLimit = 200;

UnicodeString unicode(std::string_view utf8) {
    // Invalid sequences become U+FFFD.
    return UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
}

std::string utf8(const UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// An invalid pattern gives null, which firstCapture() and matches() treat as "no match", so
// callers need no check of their own.
std::unique_ptr<RegexPattern> compile(std::string_view pattern) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<RegexPattern> compiled(RegexPattern::compile(unicode(pattern), 0, status));
    if (U_FAILURE(status)) {
        return nullptr;
    }
    return compiled;
}

// Compiled once; a RegexPattern may be shared by threads, each making its own matcher. The
// possessive quantifiers and the digit lookbehinds give the same leftmost matches as the plain
// forms without their quadratic backtracking over long runs of output.
struct Patterns {
    std::unique_ptr<RegexPattern> packetsReceived = compile(R"((?<!\d)(\d++) packets received)");
    std::unique_ptr<RegexPattern> received = compile(R"((?<!\d)(\d++) received)");
    // Must be tried before headerV6: in "PING localhost(localhost (::1))" this form takes
    // "localhost(localhost" as the name and captures "::1", while headerV6 would capture
    // "localhost (::1".
    std::unique_ptr<RegexPattern> header = compile(R"(PING\s++\S++\s++\(([^)]++)\))");
    std::unique_ptr<RegexPattern> headerV6 = compile(R"(PING\s++[^\s(]++\(([^)]++)\))");
    // For "PING6(...) a --> b": the "6" directly after "PING" keeps both header patterns from
    // matching there.
    std::unique_ptr<RegexPattern> arrow = compile(R"(-->\s++(\S++))");
    std::unique_ptr<RegexPattern> time = compile(R"(time=([0-9.]++)\s*+ms)");
    std::unique_ptr<RegexPattern> ttl = compile(R"((?:ttl|hlim)=([0-9]++))");
    std::unique_ptr<RegexPattern> from = compile(R"(from\s++(\S++))");
    // Has no capture group, so it works with matches() only; firstCapture() would return nothing
    // for it.
    std::unique_ptr<RegexPattern> bytesFrom = compile(R"(bytes from\s++\S)");
};

const Patterns& patterns() {
    static const Patterns instance;
    return instance;
}

// Capture 1 of the leftmost match; nothing without a match (or without a pattern).
std::optional<std::string> firstCapture(const RegexPattern* pattern, const UnicodeString& text) {
    if (pattern == nullptr) {
        return std::nullopt;
    }
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to `text` without copying it, so the string must outlive the matcher.
    std::unique_ptr<RegexMatcher> matcher(pattern->matcher(text, status));
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    matcher->setTimeLimit(matchTimeLimit, status);
    // Running past the time limit shows up as a failed status, and so does a failed
    // setTimeLimit(), because ICU calls do nothing once the status is an error.
    if (!matcher->find(status) || U_FAILURE(status)) {
        return std::nullopt;
    }
    if (matcher->groupCount() < 1) {
        return std::nullopt;
    }
    UnicodeString group = matcher->group(1, status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    return utf8(group);
}

bool matches(const RegexPattern* pattern, const UnicodeString& text) {
    if (pattern == nullptr) {
        return false;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<RegexMatcher> matcher(pattern->matcher(text, status));
    if (U_FAILURE(status)) {
        return false;
    }
    matcher->setTimeLimit(matchTimeLimit, status);
    return matcher->find(status) && U_SUCCESS(status);
}

// The whole text must be a number that fits: "12a", an empty capture and a value beyond 64 bits
// all give nothing.
std::optional<std::int64_t> toInt(const std::optional<std::string>& text) {
    if (!text || text->empty()) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    const char* end = text->data() + text->size();
    auto [p, ec] = std::from_chars(text->data(), end, value);
    if (ec != std::errc() || p != end) {
        return std::nullopt;
    }
    return value;
}

// The time pattern also accepts text such as "1.2.3"; from_chars stops at the second dot, before
// the end, and the value is refused.
std::optional<double> toDouble(const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    double value = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || p != end) {
        return std::nullopt;
    }
    return value;
}

bool isIPv6(std::string_view text) {
    const std::size_t percent = text.find('%');
    if (percent != std::string_view::npos) {
        const std::string_view zone = text.substr(percent + 1);
        // A colon in the zone is refused so that cleanReply() can tell "fe80::1%lo:" (no address)
        // from "fe80::1%lo" (an address) and drop the last colon.
        if (zone.empty() || zone.find(':') != std::string_view::npos) {
            return false;
        }
    }
    // inet_pton needs zero-terminated text and knows no zones, hence a copy of the part before
    // "%".
    std::string host(text.substr(0, percent));
    in6_addr address{};
    return inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

// "fe80::1%lo" -> "fe80::1"; other text unchanged.
std::string withoutZone(std::string text) {
    if (text.find(':') != std::string::npos) {
        text = text.substr(0, text.find('%'));
    }
    return text;
}

std::optional<std::string> withoutZone(std::optional<std::string> text) {
    if (text) {
        return withoutZone(std::move(*text));
    }
    return text;
}

std::vector<std::string> nonEmptyLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Ends because `start` moves past the line break each time: "a\n\nb" has size 4, gives "a" and
    // "b" with `start` at 0, 2, 3, and stops at 5.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (end > start) {
            lines.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return lines;
}

// `phrase` has to be written in lower case, since reason() searches lower-cased output. The order
// of the rows decides, not the position in the output.
struct Phrase {
    std::string_view phrase;
    std::string_view message;
};

// First match wins. Beside the BSD tool's phrases: iputils prints the Linux error texts
// ("Cannot assign requested address", "Permission denied") and the ICMPv6 error names.
constexpr Phrase reasonTable[] = {
    {"unknown host", "Unknown host"},
    {"nodename nor servname", "Unknown host"},
    {"name or service not known", "Unknown host"},
    {"cannot resolve", "Unknown host"},
    {"temporary failure in name resolution", "Unknown host"},
    {"destination host unreachable", "Host unreachable"},
    {"address unreachable", "Host unreachable"},
    {"destination net unreachable", "Network unreachable"},
    {"network is unreachable", "Network unreachable"},
    {"no route to host", "No route to host"},
    {"destination unreachable: no route", "No route to host"},
    {"time to live exceeded", "TTL expired in transit"},
    {"time exceeded", "TTL expired in transit"},
    {"frag needed", "Packet too big"},
    {"message too long", "Packet too big"},
    {"packet too big", "Packet too big"},
    {"can't assign requested address", "Source address is not on this computer"},
    {"cannot assign requested address", "Source address is not on this computer"},
    {"operation not permitted", "Not permitted"},
    // iputils' text for an IPv4 send that a local firewall refused (EACCES).
    {"check your local firewall rules", "Not permitted"},
    {"permission denied", "Not permitted"},
    {"connection refused", "Connection refused"},
};

} // namespace

std::optional<std::int64_t> firstInt(std::string_view text, std::string_view pattern) {
    auto compiled = compile(pattern);
    return toInt(firstCapture(compiled.get(), unicode(text)));
}

std::string cleanReply(std::string_view text) {
    std::string s(text);
    while (!s.empty() && s.back() == ',') {
        s.pop_back();
    }
    if (!s.empty() && s.back() == ':') {
        const auto colons = std::count(s.begin(), s.end(), ':');
        const std::string_view shorter(s.data(), s.size() - 1);
        // iputils writes "from ::1: icmp_seq=1": the colon after an IPv6 address goes as well.
        if (colons <= 1 || (!isIPv6(s) && isIPv6(shorter))) {
            s.pop_back();
        }
    }
    return s;
}

std::string reason(std::string_view output) {
    UnicodeString text = unicode(output);
    // The root locale keeps the result independent of the user's language; Turkish rules would
    // turn "I" into a dotless letter and the phrases would not match.
    text.toLower(icu::Locale::getRoot());
    const std::string lower = utf8(text);
    for (const Phrase& row : reasonTable) {
        if (lower.find(row.phrase) != std::string::npos) {
            return std::string(row.message);
        }
    }
    return "Timeout";
}

ParsedPing parse(std::string_view output) {
    const Patterns& p = patterns();
    const UnicodeString text = unicode(output);
    const std::string clean = utf8(text);

    // BSD: "1 packets received"; iputils: "1 received".
    std::optional<std::int64_t> received = toInt(firstCapture(p.packetsReceived.get(), text));
    // Set from the words alone, so a summary whose count cannot be read still counts as a summary
    // and, below, as nothing received.
    bool summary = clean.find("packets received") != std::string::npos;
    if (!received) {
        if (auto count = firstCapture(p.received.get(), text)) {
            summary = true;
            received = toInt(count);
        }
    }

    ParsedPing result;
    result.address = firstCapture(p.header.get(), text);
    if (!result.address) {
        result.address = firstCapture(p.headerV6.get(), text);
    }
    if (!result.address) {
        result.address = firstCapture(p.arrow.get(), text);
    }
    result.address = withoutZone(result.address);

    const std::vector<std::string> lines = nonEmptyLines(clean);
    std::optional<UnicodeString> replyLine;
    for (const std::string& line : lines) {
        const UnicodeString u = unicode(line);
        // Only "time=" followed by a number and "ms" qualifies, so a summary ending in "time 0ms"
        // is not mistaken for a reply.
        if (auto time = firstCapture(p.time.get(), u)) {
            if (auto ms = toDouble(*time)) {
                result.latencyMs = ms;
                replyLine = u;
                break;
            }
        }
    }
    // Without any summary, as when the tool was ended early, this stays false and a timed reply
    // line is enough for success.
    const bool noneReceived = summary && (!received || *received < 1);
    // An untimed line counts only when the summary confirms a reply, because "bytes from" can also
    // introduce an error report from a router. Such a success has no latency.
    if (!replyLine && received && *received >= 1) {
        // Payloads too small to carry a time stamp give reply lines without a time.
        for (const std::string& line : lines) {
            const UnicodeString u = unicode(line);
            if (matches(p.bytesFrom.get(), u)) {
                replyLine = u;
                break;
            }
        }
    }
    if (!replyLine || noneReceived) {
        // A timed line may have set the latency before a count of 0 turned the run into a failure.
        // The target address is kept.
        result.latencyMs.reset();
        result.error = reason(clean);
        return result;
    }
    result.success = true;
    result.ttl = toInt(firstCapture(p.ttl.get(), *replyLine));
    if (auto sender = firstCapture(p.from.get(), *replyLine)) {
        // "fe80::1%lo:" becomes "fe80::1%lo" and then "fe80::1".
        result.replyAddress = withoutZone(cleanReply(*sender));
    }
    return result;
}

} // namespace sl::PingReportParser
