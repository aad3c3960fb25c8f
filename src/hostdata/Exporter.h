#pragma once

// The seven report formats and the report file writer. The text builders are pure apart from
// the time stamp they are given; write() adds the file system. All run on the caller's thread.

#include "hostdata/Columns.h"
#include "hostdata/Models.h"
#include "hostdata/Settings.h"

#include <chrono>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sl {

struct ExportOptions {
    std::vector<ColumnID> columns; // written in this order
    bool includeHeader = true;     // heading row (ignored by the vertical HTML and XML forms)
    DisplayFormat format;
};

// The report writer's own errors; what() is the message shown to the user.
class ExportError : public std::exception {
public:
    enum class Kind { unwritable, emptyPath };

    static ExportError unwritable(std::string systemMessage) {
        return ExportError(Kind::unwritable, std::move(systemMessage));
    }
    static ExportError emptyPath() {
        return ExportError(Kind::emptyPath, "Choose a file path before exporting.");
    }

    Kind kind() const noexcept { return kind_; }
    const std::string& errorDescription() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    ExportError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
    Kind kind_;
    std::string message_;
};

// The rows of a report made one at a time, in report order: `at(i, scratch)` gives row i, built
// into `scratch` or found elsewhere; the row need only stay valid until the next call with that
// scratch. Lets a caller write a large report without holding every record at once. `at` may be
// called from several threads at once, each with a scratch of its own.
struct ExportRows {
    std::size_t count = 0;
    std::function<const HostRecord&(std::size_t index, HostRecord& scratch)> at;
};

namespace Exporter {

// Expands `path` (PathTokens, with the same `now`), creates missing parent folders and writes the
// report atomically: an existing file is replaced whole or, on failure, left as it was.
// Throws ExportError::emptyPath for a path that expands to nothing, FileError
// (hostdata/AtomicFile.h) for a parent folder that cannot be created, and
// ExportError::unwritable with the system's message when the file cannot be written.
void write(const std::vector<HostRecord>& records, ExportFormat format, std::string_view path,
           const ExportOptions& options, TimeStamp now = std::chrono::system_clock::now());

// The same report from rows made one at a time; the file is written as the rows come.
void writeRows(const ExportRows& rows, ExportFormat format, std::string_view path,
               const ExportOptions& options, TimeStamp now = std::chrono::system_clock::now());

// The report text of one format, as write() would store it.
std::string text(const std::vector<HostRecord>& records, ExportFormat format, const ExportOptions& options,
                 TimeStamp now = std::chrono::system_clock::now());

// Tab-delimited (separator "\t") and CSV (","): every line ends with a line feed. Also builds the
// pasteboard text of row copies.
std::string delimited(const std::vector<HostRecord>& records, const std::vector<ColumnID>& columns,
                      std::string_view separator, const ExportOptions& options);

// Plain text (`rules` false) or the tabular form (`rules` true), columns padded to their widths in
// user-perceived characters, headed by the product and credit lines and "Generated " + `now`.
std::string aligned(const std::vector<HostRecord>& records, const ExportOptions& options, bool rules,
                    TimeStamp now = std::chrono::system_clock::now());

// The HTML table (`vertical` false) or one small table per host (`vertical` true); no final line feed.
std::string html(const std::vector<HostRecord>& records, const ExportOptions& options, bool vertical);

// The XML document with "<generated>" = `now`; no final line feed.
std::string xml(const std::vector<HostRecord>& records, const ExportOptions& options,
                TimeStamp now = std::chrono::system_clock::now());

// The XML element name of a column ("hostname", "lastpingstatus", ...).
std::string_view elementName(ColumnID column);

// Text made safe for HTML content and attribute values: & < > " become entities.
std::string escapeHTML(std::string_view text);

// "2026-12-31T22:30:05Z"
std::string internetTime(TimeStamp when);

} // namespace Exporter
} // namespace sl
