#include "appmodel/HostCopy.h"

#include "hostdata/Columns.h"
#include "hostdata/HostParser.h"
#include "hostdata/TextUtil.h"

namespace sl::HostCopy {

namespace {

std::string counted(std::size_t count, std::string_view singular, std::string_view plural) {
    return std::to_string(count) + " " + std::string(count == 1 ? singular : plural);
}

} // namespace

std::string displayedHostName(const HostRecord& record) {
    const std::string& host = record.target.host;
    const bool literal = HostParser::ipv4Value(host).has_value() || HostParser::isIPv6Literal(host);
    if (literal && record.reverseName && !record.reverseName->empty())
        return *record.reverseName;
    return host;
}

std::string address(const HostRecord& record) {
    if (record.resolvedAddress && !record.resolvedAddress->empty())
        return *record.resolvedAddress;
    return record.target.host;
}

ExportOptions reportOptions(const AppSettings& settings) {
    return ExportOptions{settings.columns(), settings.includeExportHeader, DisplayFormat::from(settings)};
}

std::string rowsText(const std::vector<HostRecord>& rows, const ExportOptions& options) {
    return Exporter::delimited(rows, options.columns, "\t", options);
}

std::optional<std::string> linesText(const std::vector<std::string>& lines) {
    std::string out;
    bool any = false;
    for (const std::string& line : lines) {
        const std::string_view kept = TextUtil::trimmed(line);
        if (kept.empty())
            continue;
        if (any)
            out += '\n';
        out += kept;
        any = true;
    }
    if (!any)
        return std::nullopt;
    return out;
}

std::size_t keptLineCount(const std::vector<std::string>& lines) {
    std::size_t count = 0;
    for (const std::string& line : lines)
        if (!TextUtil::trimmed(line).empty())
            ++count;
    return count;
}

std::optional<std::string> historyText(const HostRecord& record, const DisplayFormat& format) {
    if (record.history.empty())
        return std::nullopt;
    DateText& dates = DateText::shared();
    std::string out = "Sent On\tStatus\tPing (ms)\tCount\tTTL\tReply\tDetail";
    for (const HistoryEntry& entry : record.history) {
        out += '\n';
        out += dates.string(entry.sentAt, format.useGMT);
        if (entry.count >= 2 && entry.endedAt) {
            out += " \u2013 ";
            out += dates.string(*entry.endedAt, format.useGMT);
        }
        out += '\t';
        out += entry.success ? "Succeeded" : "Failed";
        out += '\t';
        out += format.milliseconds(entry.latencyMs);
        out += '\t';
        out += std::to_string(entry.count);
        out += '\t';
        if (entry.ttl)
            out += std::to_string(*entry.ttl);
        out += '\t';
        out += entry.replyAddress.value_or(std::string());
        out += '\t';
        out += entry.error.value_or(std::string());
    }
    return out;
}

std::string copiedRowsStatus(std::size_t count, bool all) {
    return (all ? "Copied all " + std::to_string(count) + " visible "
                : "Copied " + std::to_string(count) + " ") +
           (count == 1 ? "row" : "rows");
}

std::string copiedLinesStatus(std::size_t count, std::string_view singular, std::string_view plural) {
    return "Copied " + counted(count, singular, plural);
}

std::string copiedHistoryStatus(std::size_t count) {
    return "Copied " + std::to_string(count) + " history " + (count == 1 ? "line" : "lines");
}

} // namespace sl::HostCopy
