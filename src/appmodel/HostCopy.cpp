/*
 * Builds plain text from host records, rows and ping history, plus the short messages that say how
 * much was copied. Names and addresses fall back to the host as written when a lookup gave nothing
 * usable. Row text is delegated to the exporter, while line lists and history tables are joined
 * here. The last two return no value instead of an empty string when there is nothing to copy.
 */
#include "appmodel/HostCopy.h"

#include "hostdata/Columns.h"
#include "hostdata/HostParser.h"
#include "hostdata/TextUtil.h"

namespace sl::HostCopy {

namespace {

// Zero takes the plural, as in "0 addresses".
std::string counted(std::size_t count, std::string_view singular, std::string_view plural) {
    return std::to_string(count) + " " + std::string(count == 1 ? singular : plural);
}

} // namespace

std::string displayedHostName(const HostRecord& record) {
    const std::string& host = record.target.host;
    // A host given by name keeps that name even when a reverse name is known.
    if (HostParser::isIPLiteral(host) && record.reverseName && !record.reverseName->empty())
        return *record.reverseName;
    return host;
}

std::string address(const HostRecord& record) {
    if (record.resolvedAddress && !record.resolvedAddress->empty())
        return *record.resolvedAddress;
    return record.target.host;
}

std::string titledHostName(const HostRecord& record) {
    std::string name = displayedHostName(record);
    if (!record.target.description.empty())
        name += " \u2014 " + record.target.description;
    return name;
}

ExportOptions reportOptions(const AppSettings& settings) {
    // Filled by position: columns, header switch, format. The order must follow the members of
    // ExportOptions.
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
        // The separator goes before a kept line, so dropped ones leave no gap: " a ", "", "b"
        // gives "a\nb".
        if (any)
            out += '\n';
        out += kept;
        any = true;
    }
    if (!any)
        return std::nullopt;
    return out;
}

// Must use the same blank test as linesText(), or the reported count would differ from the lines
// copied.
std::size_t keptLineCount(const std::vector<std::string>& lines) {
    std::size_t count = 0;
    for (const std::string& line : lines)
        if (!TextUtil::trimmed(line).empty())
            ++count;
    return count;
}

std::string historyCell(const HistoryEntry& entry, HistoryColumn column, const DisplayFormat& format) {
    switch (column) {
    case HistoryColumn::sentOn: {
        DateText& dates = DateText::shared();
        std::string text = dates.string(entry.sentAt, format.useGMT);
        // An entry standing for several pings shows a time range; a single ping, or one without an
        // end time, shows just its start.
        if (entry.count >= 2 && entry.endedAt)
            text += " \u2013 " + dates.string(*entry.endedAt, format.useGMT);
        return text;
    }
    case HistoryColumn::status:
        return entry.success ? "Succeeded" : "Failed";
    case HistoryColumn::ping:
        return format.milliseconds(entry.latencyMs);
    case HistoryColumn::count:
        return std::to_string(entry.count);
    case HistoryColumn::ttl:
        return entry.ttl ? std::to_string(*entry.ttl) : std::string();
    case HistoryColumn::reply:
        return entry.replyAddress.value_or(std::string());
    case HistoryColumn::detail:
        return entry.error.value_or(std::string());
    }
    return {};
}

std::optional<std::string> historyText(const HostRecord& record, const DisplayFormat& format) {
    if (record.history.empty())
        return std::nullopt;
    const auto& columns = allCases<HistoryColumn>();
    // Header and entries share this helper, so their columns line up; an empty cell still gets its
    // tab.
    const auto row = [&](auto text) {
        std::string line;
        for (HistoryColumn column : columns) {
            if (column != columns.front())
                line += '\t';
            line += text(column);
        }
        return line;
    };
    std::string out = row([](HistoryColumn column) { return std::string(title(column)); });
    for (const HistoryEntry& entry : record.history) {
        out += '\n';
        out += row([&](HistoryColumn column) { return historyCell(entry, column, format); });
    }
    return out;
}

std::string copiedRowsStatus(std::size_t count, bool all) {
    // Zero is plural here too; a single row with `all` set reads "Copied all 1 visible row".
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
