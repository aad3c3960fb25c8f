#include "hostdata/Exporter.h"

#include "hostdata/AtomicFile.h"
#include "hostdata/Brand.h"
#include "hostdata/PathTokens.h"

#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <unicode/brkiter.h>
#include <unicode/utext.h>

namespace sl {
namespace {

using Records = std::vector<HostRecord>;

std::string cell(const HostRecord& record, ColumnID column, const ExportOptions& options) {
    return record.text(column, options.format);
}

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

struct Padded {
    std::string text;
    std::size_t length;
};

std::string padded(const Padded& field, std::size_t width) {
    std::string out = field.text;
    if (field.length < width)
        out.append(width - field.length, ' ');
    return out;
}

std::string joinAligned(const std::vector<std::string>& fields, bool rules) {
    std::string out = rules ? "| " : "";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            out += rules ? " | " : "  ";
        out += fields[i];
    }
    if (rules)
        out += " |";
    return out;
}

// ---- HTML and XML ----

// The length of the well-formed UTF-8 sequence at the start of `text` and its code point; 0 when
// the bytes there are ill-formed (overlong, a surrogate, past U+10FFFF, cut short).
std::size_t decodeUTF8(std::string_view text, char32_t& point) {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = at(0);
    std::size_t length = 0;
    char32_t min = 0;
    if (lead < 0x80) {
        point = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, point = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, point = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, point = lead & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((at(i) & 0xC0) != 0x80)
            return 0;
        point = (point << 6) | (at(i) & 0x3F);
    }
    if (point < min || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
        return 0;
    return length;
}

// XML 1.0's Char production.
bool isXMLChar(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// One escaper for both markups: XML also escapes the apostrophe and replaces every character that
// XML 1.0 forbids (the controls other than tab, LF and CR, U+FFFE, U+FFFF, and ill-formed bytes),
// which cannot appear in a document at all, not even as references; they become U+FFFD so that a
// stray character in a description cannot make the whole report unreadable.
std::string escapeMarkup(std::string_view text, bool xml) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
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
            if (!xml) {
                out += c;
                break;
            }
            char32_t point = 0;
            const std::size_t length = decodeUTF8(text.substr(i), point);
            if (length == 0) {
                out += "\uFFFD"; // one per ill-formed byte
                break;
            }
            if (isXMLChar(point))
                out += text.substr(i, length);
            else
                out += "\uFFFD";
            i += length - 1;
        }
    }
    return out;
}

std::string escapeXML(std::string_view text) {
    return escapeMarkup(text, true);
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

std::string Exporter::delimited(const Records& records, const std::vector<ColumnID>& columns,
                                std::string_view separator, const ExportOptions& options) {
    std::string out;
    auto writeLine = [&](auto&& fieldAt) {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i > 0)
                out += separator;
            appendDelimitedField(out, fieldAt(columns[i]), separator);
        }
        out += '\n';
    };
    if (options.includeHeader)
        writeLine([](ColumnID column) { return std::string(title(column)); });
    const std::size_t headerSize = out.size();
    // Rows are much alike: reserving from the first rows' size avoids the repeated doubling
    // (and its peak of old plus new buffer) of a large report.
    constexpr std::size_t sampleRows = 64;
    for (std::size_t i = 0; i < records.size(); ++i) {
        writeLine([&](ColumnID column) { return cell(records[i], column, options); });
        if (i + 1 == sampleRows && records.size() > 2 * sampleRows) {
            const std::size_t perRow = (out.size() - headerSize) / sampleRows;
            out.reserve(out.size() + (perRow + perRow / 8 + 8) * (records.size() - sampleRows));
        }
    }
    if (out.empty())
        out.push_back('\n'); // no heading and no records: the single final line feed
    return out;
}

std::string Exporter::aligned(const Records& records, const ExportOptions& options, bool rules,
                              TimeStamp now) {
    GraphemeCounter counter;
    const auto& columns = options.columns;
    std::vector<Padded> titles;
    std::vector<std::size_t> widths;
    for (ColumnID column : columns) {
        std::string heading(title(column));
        const std::size_t length = counter.count(heading);
        titles.push_back({std::move(heading), length});
        widths.push_back(length);
    }
    std::vector<std::vector<Padded>> rows;
    rows.reserve(records.size());
    for (const HostRecord& record : records) {
        std::vector<Padded> row;
        row.reserve(columns.size());
        for (std::size_t i = 0; i < columns.size(); ++i) {
            std::string text = cell(record, columns[i], options);
            const std::size_t length = counter.count(text);
            widths[i] = std::max(widths[i], length);
            row.push_back({std::move(text), length});
        }
        rows.push_back(std::move(row));
    }

    auto line = [&](const std::vector<Padded>& fields) {
        std::vector<std::string> cells;
        cells.reserve(fields.size());
        for (std::size_t i = 0; i < fields.size(); ++i)
            cells.push_back(padded(fields[i], widths[i]));
        return joinAligned(cells, rules);
    };

    std::string out;
    out += Brand::productLine;
    out += '\n';
    out += Brand::creditLine;
    out += "\nGenerated ";
    out += internetTime(now);
    out += "\n\n";
    if (options.includeHeader) {
        out += line(titles);
        out += '\n';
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
    for (const auto& row : rows) {
        out += line(row);
        out += '\n';
    }
    return out;
}

std::string Exporter::html(const Records& records, const ExportOptions& options, bool vertical) {
    const std::string name = escapeHTML(Brand::appName);
    std::string out;
    out += htmlHead;
    out += name;
    out += htmlStyle;
    out += name;
    out += "</h1>\n";

    const auto& columns = options.columns;
    if (vertical) {
        for (const HostRecord& record : records) {
            out += "<h2>";
            out += escapeHTML(record.text(ColumnID::hostName, options.format));
            out += "</h2><table>";
            for (ColumnID column : columns) {
                out += "<tr><th>";
                out += escapeHTML(title(column));
                out += "</th><td>";
                out += escapeHTML(cell(record, column, options));
                out += "</td></tr>";
            }
            out += "</table>";
        }
    } else {
        out += "<table><thead><tr>";
        if (options.includeHeader) {
            for (ColumnID column : columns) {
                out += "<th>";
                out += escapeHTML(title(column));
                out += "</th>";
            }
        }
        out += "</tr></thead><tbody>";
        for (const HostRecord& record : records) {
            out += "<tr>";
            for (ColumnID column : columns) {
                const bool failed = column == ColumnID::status && record.lastStatus == ProbeStatus::down;
                out += failed ? "<td class=\"failed\">" : "<td>";
                out += escapeHTML(cell(record, column, options));
                out += "</td>";
            }
            out += "</tr>";
        }
        out += "</tbody></table>";
    }

    out += "\n<footer>";
    out += name;
    out += ' ';
    out += escapeHTML(Brand::version);
    out += " \u00B7 ";
    out += escapeHTML(Brand::creditLine);
    out += "</footer>\n</body>\n</html>";
    return out;
}

std::string Exporter::xml(const Records& records, const ExportOptions& options, TimeStamp now) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<sonarlattice>\n";
    auto element = [&](std::string_view indent, std::string_view name, std::string_view value) {
        out += indent;
        out += '<';
        out += name;
        out += '>';
        out += escapeXML(value);
        out += "</";
        out += name;
        out += ">\n";
    };
    element("  ", "application", Brand::appName);
    element("  ", "version", Brand::version);
    element("  ", "author", Brand::author);
    element("  ", "website", Brand::website);
    element("  ", "email", Brand::email);
    element("  ", "generated", internetTime(now));
    out += "  <hosts>\n";
    for (const HostRecord& record : records) {
        out += "    <host>\n";
        for (ColumnID column : options.columns)
            element("      ", elementName(column), cell(record, column, options));
        out += "    </host>\n";
    }
    out += "  </hosts>\n</sonarlattice>";
    return out;
}

std::string Exporter::text(const Records& records, ExportFormat format, const ExportOptions& options,
                           TimeStamp now) {
    switch (format) {
    case ExportFormat::text:
        return aligned(records, options, false, now);
    case ExportFormat::tabular:
        return aligned(records, options, true, now);
    case ExportFormat::tab:
        return delimited(records, options.columns, "\t", options);
    case ExportFormat::csv:
        return delimited(records, options.columns, ",", options);
    case ExportFormat::html:
        return html(records, options, false);
    case ExportFormat::verticalHTML:
        return html(records, options, true);
    case ExportFormat::xml:
        return xml(records, options, now);
    }
    return {};
}

void Exporter::write(const Records& records, ExportFormat format, std::string_view path,
                     const ExportOptions& options, TimeStamp now) {
    const std::string expanded = PathTokens::expand(path, now);
    if (expanded.empty())
        throw ExportError::emptyPath();
    const std::filesystem::path file(expanded);
    try {
        AtomicFile::requireFileName(file); // before any folder is made for it
    } catch (const FileError& error) {
        throw ExportError::unwritable(error.what());
    }
    const std::filesystem::path parent = file.parent_path();
    if (!parent.empty() && parent != "/")
        AtomicFile::createFolders(parent); // its FileError goes out as it is
    const std::string report = text(records, format, options, now);
    try {
        AtomicFile::write(file, report);
    } catch (const FileError& error) {
        throw ExportError::unwritable(error.what());
    }
}

} // namespace sl
