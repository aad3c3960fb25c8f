#include "appmodel/CommandTemplate.h"

#include "hostdata/HostParser.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

namespace sl::CommandTemplate {

namespace {

// A time that was never recorded gives an empty text, which render() inserts as the empty word ''.
std::string dateText(const std::optional<TimeStamp>& when, const DisplayFormat& format) {
    return when ? DateText::shared().string(*when, format.useGMT) : std::string();
}

// Placeholders in table order; the render order is derived from it once.
constexpr std::array<std::string_view, 23> placeholderNames = {
    "%HostName%",
    "%IPAddress%",
    "%ReplyIPAddress%",
    "%SucceedCount%",
    "%FailedCount%",
    "%ConsecutiveFailedCount%",
    "%MaxConsecutiveFailedCount%",
    "%MaxConsecutiveFailedTime%",
    "%PercentFailed%",
    "%TotalSentPings%",
    "%LastPingStatus%",
    "%LastPingTime%",
    "%LastPingTTL%",
    "%AveragePingTime%",
    "%MinimumPingTime%",
    "%MaximumPingTime%",
    "%Description%",
    "%LastSucceedOn%",
    "%LastFailedOn%",
    "%Order%",
    "%Disabled%",
    "%Group%",
    "%PingType%",
};

std::array<std::string, 23> values(const HostRecord& r, const DisplayFormat& format) {
    const bool literal = HostParser::isIPLiteral(r.target.host);
    std::string hostName = r.target.host;
    if (literal && r.reverseName && !r.reverseName->empty())
        hostName = *r.reverseName;
    std::string ip = r.ipText();

    std::string percent;
    if (r.sent > 0) {
        // to_chars ignores the process locale (a desktop may set a decimal comma).
        char buffer[64];
        const double value = static_cast<double>(r.failed) / static_cast<double>(r.sent) * 100.0;
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
        percent.assign(buffer, result.ptr);
    }
    std::string status;
    if (!r.enabled)
        status = "Disabled";
    else if (r.lastStatus == ProbeStatus::up)
        status = "Succeeded";
    else if (r.lastStatus == ProbeStatus::down)
        status = "Failed";
    else
        status = "Waiting";
    const std::optional<double> average = r.averageLatencyMs();

    return {
        hostName,
        ip,
        r.replyAddress.value_or(""),
        std::to_string(r.succeeded),
        std::to_string(r.failed),
        std::to_string(r.currentStreak >= 1 ? r.currentStreak : r.lastStreak),
        std::to_string(r.maxConsecutiveFailed),
        dateText(r.maxConsecutiveFailedAt, format),
        percent,
        std::to_string(r.sent),
        status,
        format.milliseconds(r.lastLatencyMs),
        r.lastTTL ? std::to_string(*r.lastTTL) : std::string(),
        format.milliseconds(average),
        format.milliseconds(r.minLatencyMs),
        format.milliseconds(r.maxLatencyMs),
        r.target.description,
        dateText(r.lastSuccessAt, format),
        dateText(r.lastFailureAt, format),
        std::to_string(r.target.order),
        r.enabled ? "0" : "1",
        r.target.group,
        r.target.port ? "TCP " + std::to_string(*r.target.port) : std::string("ICMP"),
    };
}

// Indices into placeholderNames, longest name first, ties in table order.
const std::array<std::size_t, 23>& renderOrder() {
    static const std::array<std::size_t, 23> order = [] {
        std::array<std::size_t, 23> o{};
        for (std::size_t i = 0; i < o.size(); ++i)
            o[i] = i;
        // The order decides who wins when two names share a percent sign. In "%Order%HostName%"
        // the longer %HostName% is replaced first, leaving "%Order" as plain text. The stable sort
        // keeps names of equal length in table order.
        std::stable_sort(o.begin(), o.end(), [](std::size_t a, std::size_t b) {
            return placeholderNames[a].size() > placeholderNames[b].size();
        });
        return o;
    }();
    return order;
}

// A piece of the text being built: template text (still searched) or an inserted value (not).
struct Piece {
    std::string text;
    bool fromTemplate;
};

} // namespace

// Inside single quotes the shell treats every character literally except the quote itself. That
// one closes the word, adds an escaped quote and opens it again: it's becomes 'it'\''s'. An empty
// value becomes '', so it still counts as an argument.
std::string shellQuoted(std::string_view value) {
    std::string out;
    out.reserve(value.size() + 2);
    out.push_back('\'');
    for (char c : value) {
        if (c == '\'')
            out += "'\\''";
        else if (c == '\0')
            out += "\uFFFD"; // the one byte no shell word can carry: it would end the whole command
        else
            out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

std::string render(std::string_view templateText, const HostRecord& record, const DisplayFormat& format) {
    // Without a percent sign no placeholder can match, so the values need not be computed.
    if (templateText.find('%') == std::string_view::npos)
        return std::string(templateText);
    const auto raw = values(record, format);
    std::vector<Piece> pieces{{std::string(templateText), true}};
    for (std::size_t index : renderOrder()) {
        const std::string_view name = placeholderNames[index];
        // Quoted on the first hit only and reused for further hits of the same name.
        std::string quoted;
        bool quotedReady = false;
        std::vector<Piece> next;
        next.reserve(pieces.size());
        for (auto& piece : pieces) {
            // Inserted values are passed on unsearched. A description that itself contains
            // "%Group%" therefore appears literally and is not expanded by a later pass.
            if (!piece.fromTemplate || piece.text.find(name) == std::string::npos) {
                next.push_back(std::move(piece));
                continue;
            }
            if (!quotedReady) {
                quoted = shellQuoted(raw[index]);
                quotedReady = true;
            }
            // Cuts the piece at each hit. For %Group% with the value lab, "echo %Group% now"
            // becomes "echo ", 'lab' and " now", of which the first and last can still be searched
            // for other names. Empty stretches between hits are not stored.
            std::size_t start = 0;
            for (;;) {
                const std::size_t hit = piece.text.find(name, start);
                if (hit == std::string::npos) {
                    if (start < piece.text.size())
                        next.push_back({piece.text.substr(start), true});
                    break;
                }
                if (hit > start)
                    next.push_back({piece.text.substr(start, hit - start), true});
                next.push_back({quoted, false});
                start = hit + name.size();
            }
        }
        pieces = std::move(next);
    }
    std::string out;
    for (const auto& piece : pieces)
        out += piece.text;
    return out;
}

// A selection of the placeholders with a short label for each. render() does not read this list,
// so a name has to be in placeholderNames to be replaced.
const std::vector<std::pair<std::string, std::string>>& tokens() {
    static const std::vector<std::pair<std::string, std::string>> list = {
        {"%HostName%", "Host name"},
        {"%IPAddress%", "IP address"},
        {"%ReplyIPAddress%", "Reply address"},
        {"%Description%", "Description"},
        {"%Group%", "Group"},
        {"%LastPingStatus%", "Succeeded or Failed"},
        {"%LastPingTime%", "Latest latency"},
        {"%SucceedCount%", "Succeeded count"},
        {"%FailedCount%", "Failed count"},
        {"%PercentFailed%", "Percent failed"},
        {"%ConsecutiveFailedCount%", "Consecutive failures"},
        {"%Order%", "Original order"},
    };
    return list;
}

} // namespace sl::CommandTemplate
