#include "hostdata/Exporter.h"

#include "hostdata/AtomicFile.h"
#include "hostdata/Brand.h"
#include "hostdata/PathTokens.h"

#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <unicode/brkiter.h>
#include <unicode/utext.h>

namespace sl {
namespace {

using Records = std::vector<HostRecord>;

// ---- delimited ----

// Whether a field needs quotes: it holds the separator, a quote or a line break. One pass over the
// field for the usual one-character separator (find_first_of would search the set per character).
bool needsQuotes(std::string_view field, std::string_view separator) {
    if (separator.size() == 1) {
        const char sep = separator.front();
        for (char c : field) {
            if (c == sep || c == '"' || c == '\n' || c == '\r')
                return true;
        }
        return false;
    }
    return (!separator.empty() && field.find(separator) != std::string_view::npos) ||
           field.find_first_of("\"\n\r") != std::string_view::npos;
}

void appendDelimitedField(std::string& out, std::string_view field, std::string_view separator) {
    const bool quote = needsQuotes(field, separator);
    if (!quote) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

// ---- aligned ----

// Counts user-perceived characters (extended grapheme clusters).
class GraphemeCounter {
public:
    GraphemeCounter() {
        UErrorCode status = U_ZERO_ERROR;
        iterator_.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status))
            iterator_.reset();
    }

    std::size_t count(std::string_view text) {
        if (text.empty())
            return 0;
        if (const auto ascii = asciiClusters(text))
            return *ascii;
        UErrorCode status = U_ZERO_ERROR;
        UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
        if (U_FAILURE(status) || !iterator_) {
            utext_close(utext);
            return codePoints(text);
        }
        iterator_->setText(utext, status);
        std::size_t clusters = 0;
        if (U_SUCCESS(status)) {
            iterator_->first();
            while (iterator_->next() != icu::BreakIterator::DONE)
                ++clusters;
        } else {
            clusters = codePoints(text);
        }
        utext_close(utext);
        return clusters;
    }

private:
    // Most cells are ASCII, where every byte is a cluster except that CR LF is one.
    static std::optional<std::size_t> asciiClusters(std::string_view text) {
        std::size_t clusters = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (static_cast<unsigned char>(text[i]) >= 0x80)
                return std::nullopt;
            if (!(text[i] == '\n' && i > 0 && text[i - 1] == '\r'))
                ++clusters;
        }
        return clusters;
    }

    static std::size_t codePoints(std::string_view text) {
        std::size_t n = 0;
        for (char c : text)
            if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
                ++n;
        return n;
    }

    std::unique_ptr<icu::BreakIterator> iterator_;
};

// ---- HTML and XML ----

// One escaper for both markups: XML also escapes the apostrophe and drops the control characters
// other than tab, LF and CR, which cannot appear in an XML 1.0 document at all, not even as
// references; they become U+FFFD so that a stray byte in a description cannot make the whole report
// unreadable.
std::string escapeMarkup(std::string_view text, bool xml) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += xml ? "&apos;" : "'";
            break;
        default:
            if (xml && byte < 0x20 && c != '\t' && c != '\n' && c != '\r')
                out += "\uFFFD";
            else
                out += c;
        }
    }
    return out;
}

} // namespace

std::string Exporter::escapeHTML(std::string_view text) {
    return escapeMarkup(text, false);
}

namespace {

constexpr std::string_view htmlHead = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>)";

constexpr std::string_view htmlStyle = R"(</title>
<style>
body { font-family: -apple-system, BlinkMacSystemFont, sans-serif; margin: 32px; color: #1d1d1f; }
table { border-collapse: collapse; width: 100%; margin-bottom: 28px; }
th, td { border: 1px solid #d2d2d7; padding: 6px 8px; text-align: left; font-size: 13px; }
th { background: #f5f5f7; }
td.failed { color: #b42318; font-weight: 600; }
footer { margin-top: 24px; color: #6e6e73; font-size: 12px; }
</style>
</head>
<body>
<h1>)";

} // namespace

std::string Exporter::internetTime(TimeStamp when) {
    const std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(when));
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char buffer[40];
    const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(buffer, n);
}

std::string_view Exporter::elementName(ColumnID column) {
    switch (column) {
    case ColumnID::order:
        return "order";
    case ColumnID::group:
        return "group";
    case ColumnID::hostName:
        return "hostname";
    case ColumnID::ipAddress:
        return "ipaddress";
    case ColumnID::replyIP:
        return "replyipaddress";
    case ColumnID::description:
        return "description";
    case ColumnID::pingType:
        return "pingtype";
    case ColumnID::status:
        return "lastpingstatus";
    case ColumnID::succeeded:
        return "succeedcount";
    case ColumnID::failed:
        return "failedcount";
    case ColumnID::percentFailed:
        return "percentfailed";
    case ColumnID::totalSent:
        return "totalsentpings";
    case ColumnID::lastPingMs:
        return "lastpingtime";
    case ColumnID::average:
        return "averagepingtime";
    case ColumnID::minimum:
        return "minimumpingtime";
    case ColumnID::maximum:
        return "maximumpingtime";
    case ColumnID::ttl:
        return "lastpingttl";
    case ColumnID::lastSucceed:
        return "lastsucceedon";
    case ColumnID::lastFailed:
        return "lastfailedon";
    case ColumnID::consecutiveFailed:
        return "consecutivefailedcount";
    case ColumnID::maxConsecutiveFailed:
        return "maxconsecutivefailedcount";
    case ColumnID::maxConsecutiveFailedTime:
        return "maxconsecutivefailedtime";
    }
    return "column";
}

namespace {

// Where report text goes: into `out` as the whole report, or, with `put`, in pieces handed over
// whenever enough has gathered, so a large report never sits in memory whole.
class Sink {
public:
    explicit Sink(const std::function<void(std::string_view)>* put = nullptr) : put_(put) {}
    std::string out;
    bool streaming() const { return put_ != nullptr; }
    void rowDone() {
        if (put_ && out.size() >= flushBytes) {
            (*put_)(out);
            out.clear();
        }
    }
    void finish() {
        if (put_ && !out.empty()) {
            (*put_)(out);
            out.clear();
        }
    }

private:
    static constexpr std::size_t flushBytes = std::size_t{1} << 16;
    const std::function<void(std::string_view)>* put_;
};

struct RecordRows {
    const Records& records;
    std::size_t size() const { return records.size(); }
    const HostRecord& operator[](std::size_t i) const { return records[i]; }
};

struct SourceRows {
    const ExportRows& rows;
    mutable HostRecord scratch;
    std::size_t size() const { return rows.count; }
    const HostRecord& operator[](std::size_t i) const { return rows.at(i, scratch); }
};

// Text that no escaping changes is appended as it is; anything else goes through the escaper.
bool plainMarkup(std::string_view text) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F || c == '&' || c == '<' || c == '>' || c == '"' || c == '\'')
            return false;
    }
    return true;
}

void appendMarkup(std::string& out, std::string_view text, bool xml) {
    if (plainMarkup(text))
        out += text;
    else
        out += escapeMarkup(text, xml);
}

template <typename Rows>
void delimitedTo(Sink& sink, const Rows& rows, const std::vector<ColumnID>& columns,
                 std::string_view separator, const ExportOptions& options) {
    std::string& out = sink.out;
    CellWriter cells(options.format);
    std::string field;
    auto writeLine = [&](auto&& fieldAt) {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i > 0)
                out += separator;
            appendDelimitedField(out, fieldAt(columns[i]), separator);
        }
        out += '\n';
    };
    if (options.includeHeader)
        writeLine([](ColumnID column) { return title(column); });
    const std::size_t headerSize = out.size();
    // Rows are much alike: reserving from the first rows' size avoids the repeated doubling
    // (and its peak of old plus new buffer) of a large report built whole.
    constexpr std::size_t sampleRows = 64;
    const std::size_t count = rows.size();
    for (std::size_t i = 0; i < count; ++i) {
        const HostRecord& record = rows[i];
        writeLine([&](ColumnID column) -> std::string_view {
            cells.write(record, column, field);
            return field;
        });
        if (!sink.streaming() && i + 1 == sampleRows && count > 2 * sampleRows) {
            const std::size_t perRow = (out.size() - headerSize) / sampleRows;
            out.reserve(out.size() + (perRow + perRow / 8 + 8) * (count - sampleRows));
        }
        sink.rowDone();
    }
    if (!options.includeHeader && count == 0)
        out.push_back('\n'); // no heading and no records: the single final line feed
    sink.finish();
}

template <typename Rows>
void alignedTo(Sink& sink, const Rows& rows, const ExportOptions& options, bool rules, TimeStamp now) {
    GraphemeCounter counter;
    CellWriter cells(options.format);
    const auto& columns = options.columns;
    std::vector<std::size_t> widths;
    for (ColumnID column : columns)
        widths.push_back(counter.count(title(column)));
    std::string field;
    const std::size_t count = rows.size();
    for (std::size_t r = 0; r < count; ++r) {
        const HostRecord& record = rows[r];
        for (std::size_t i = 0; i < columns.size(); ++i) {
            cells.write(record, columns[i], field);
            widths[i] = std::max(widths[i], counter.count(field));
        }
    }

    std::string& out = sink.out;
    auto line = [&](auto&& fieldAt) {
        if (rules)
            out += "| ";
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i > 0)
                out += rules ? " | " : "  ";
            const std::string_view text = fieldAt(i);
            out += text;
            const std::size_t length = counter.count(text);
            if (length < widths[i])
                out.append(widths[i] - length, ' ');
        }
        if (rules)
            out += " |";
        out += '\n';
    };

    out += Brand::productLine;
    out += '\n';
    out += Brand::creditLine;
    out += "\nGenerated ";
    out += Exporter::internetTime(now);
    out += "\n\n";
    if (options.includeHeader) {
        line([&](std::size_t i) { return title(columns[i]); });
        if (rules) {
            out += "|-";
            for (std::size_t i = 0; i < widths.size(); ++i) {
                if (i > 0)
                    out += "-+-";
                out.append(widths[i], '-');
            }
            out += "-|\n";
        }
    }
    for (std::size_t r = 0; r < count; ++r) {
        const HostRecord& record = rows[r];
        line([&](std::size_t i) -> std::string_view {
            cells.write(record, columns[i], field);
            return field;
        });
        sink.rowDone();
    }
    sink.finish();
}

template <typename Rows>
void htmlTo(Sink& sink, const Rows& rows, const ExportOptions& options, bool vertical) {
    const std::string name = Exporter::escapeHTML(Brand::appName);
    std::string& out = sink.out;
    CellWriter cells(options.format);
    std::string field;
    out += htmlHead;
    out += name;
    out += htmlStyle;
    out += name;
    out += "</h1>\n";

    const auto& columns = options.columns;
    const std::size_t count = rows.size();
    if (vertical) {
        for (std::size_t r = 0; r < count; ++r) {
            const HostRecord& record = rows[r];
            out += "<h2>";
            cells.write(record, ColumnID::hostName, field);
            appendMarkup(out, field, false);
            out += "</h2><table>";
            for (ColumnID column : columns) {
                out += "<tr><th>";
                appendMarkup(out, title(column), false);
                out += "</th><td>";
                cells.write(record, column, field);
                appendMarkup(out, field, false);
                out += "</td></tr>";
            }
            out += "</table>";
            sink.rowDone();
        }
    } else {
        out += "<table><thead><tr>";
        if (options.includeHeader) {
            for (ColumnID column : columns) {
                out += "<th>";
                appendMarkup(out, title(column), false);
                out += "</th>";
            }
        }
        out += "</tr></thead><tbody>";
        for (std::size_t r = 0; r < count; ++r) {
            const HostRecord& record = rows[r];
            out += "<tr>";
            for (ColumnID column : columns) {
                const bool failed = column == ColumnID::status && record.lastStatus == ProbeStatus::down;
                out += failed ? "<td class=\"failed\">" : "<td>";
                cells.write(record, column, field);
                appendMarkup(out, field, false);
                out += "</td>";
            }
            out += "</tr>";
            sink.rowDone();
        }
        out += "</tbody></table>";
    }

    out += "\n<footer>";
    out += name;
    out += ' ';
    out += Exporter::escapeHTML(Brand::version);
    out += " \u00B7 ";
    out += Exporter::escapeHTML(Brand::creditLine);
    out += "</footer>\n</body>\n</html>";
    sink.finish();
}

template <typename Rows>
void xmlTo(Sink& sink, const Rows& rows, const ExportOptions& options, TimeStamp now) {
    std::string& out = sink.out;
    CellWriter cells(options.format);
    std::string field;
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<sonarlattice>\n";
    auto element = [&](std::string_view indent, std::string_view name, std::string_view value) {
        out += indent;
        out += '<';
        out += name;
        out += '>';
        appendMarkup(out, value, true);
        out += "</";
        out += name;
        out += ">\n";
    };
    element("  ", "application", Brand::appName);
    element("  ", "version", Brand::version);
    element("  ", "author", Brand::author);
    element("  ", "website", Brand::website);
    element("  ", "email", Brand::email);
    element("  ", "generated", Exporter::internetTime(now));
    out += "  <hosts>\n";
    const std::size_t count = rows.size();
    for (std::size_t r = 0; r < count; ++r) {
        const HostRecord& record = rows[r];
        out += "    <host>\n";
        for (ColumnID column : options.columns) {
            cells.write(record, column, field);
            element("      ", Exporter::elementName(column), field);
        }
        out += "    </host>\n";
        sink.rowDone();
    }
    out += "  </hosts>\n</sonarlattice>";
    sink.finish();
}

template <typename Rows>
void reportTo(Sink& sink, const Rows& rows, ExportFormat format, const ExportOptions& options,
              TimeStamp now) {
    switch (format) {
    case ExportFormat::text:
        return alignedTo(sink, rows, options, false, now);
    case ExportFormat::tabular:
        return alignedTo(sink, rows, options, true, now);
    case ExportFormat::tab:
        return delimitedTo(sink, rows, options.columns, "\t", options);
    case ExportFormat::csv:
        return delimitedTo(sink, rows, options.columns, ",", options);
    case ExportFormat::html:
        return htmlTo(sink, rows, options, false);
    case ExportFormat::verticalHTML:
        return htmlTo(sink, rows, options, true);
    case ExportFormat::xml:
        return xmlTo(sink, rows, options, now);
    }
}

template <typename Rows>
void writeReport(const Rows& rows, ExportFormat format, std::string_view path, const ExportOptions& options,
                 TimeStamp now) {
    const std::string expanded = PathTokens::expand(path, now);
    if (expanded.empty())
        throw ExportError::emptyPath();
    const std::filesystem::path file(expanded);
    const std::filesystem::path parent = file.parent_path();
    if (!parent.empty() && parent != "/")
        AtomicFile::createFolders(parent); // its FileError goes out as it is
    try {
        AtomicFile::write(file, [&](const std::function<void(std::string_view)>& put) {
            Sink sink(&put);
            reportTo(sink, rows, format, options, now);
        });
    } catch (const FileError& error) {
        throw ExportError::unwritable(error.what());
    }
}

} // namespace

std::string Exporter::delimited(const Records& records, const std::vector<ColumnID>& columns,
                                std::string_view separator, const ExportOptions& options) {
    Sink sink;
    delimitedTo(sink, RecordRows{records}, columns, separator, options);
    return std::move(sink.out);
}

std::string Exporter::aligned(const Records& records, const ExportOptions& options, bool rules,
                              TimeStamp now) {
    Sink sink;
    alignedTo(sink, RecordRows{records}, options, rules, now);
    return std::move(sink.out);
}

std::string Exporter::html(const Records& records, const ExportOptions& options, bool vertical) {
    Sink sink;
    htmlTo(sink, RecordRows{records}, options, vertical);
    return std::move(sink.out);
}

std::string Exporter::xml(const Records& records, const ExportOptions& options, TimeStamp now) {
    Sink sink;
    xmlTo(sink, RecordRows{records}, options, now);
    return std::move(sink.out);
}

std::string Exporter::text(const Records& records, ExportFormat format, const ExportOptions& options,
                           TimeStamp now) {
    Sink sink;
    reportTo(sink, RecordRows{records}, format, options, now);
    return std::move(sink.out);
}

void Exporter::write(const Records& records, ExportFormat format, std::string_view path,
                     const ExportOptions& options, TimeStamp now) {
    writeReport(RecordRows{records}, format, path, options, now);
}

void Exporter::writeRows(const ExportRows& rows, ExportFormat format, std::string_view path,
                         const ExportOptions& options, TimeStamp now) {
    writeReport(SourceRows{rows, HostRecord()}, format, path, options, now);
}

} // namespace sl
