#pragma once

// The 22 host columns (keys, titles, default set), the display switches for times and dates, the
// shared date formatting and the sort values of cells. Cell texts and sort values themselves are
// members of HostRecord (Models.h) and are defined in Columns.cpp.
//
// Everything here is pure value code except DateText, which is shared by all threads behind its lock.

#include "hostdata/LocalZone.h"
#include "hostdata/Models.h"
#include "hostdata/Settings.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sl {

// Fixed order: the order of the table, the reports and the column toggles. The persisted key of a
// column is its case name (rawValue). Comparable and hashable as a plain enum.
enum class ColumnID {
    order,
    group,
    hostName,
    ipAddress,
    replyIP,
    description,
    pingType,
    status,
    succeeded,
    failed,
    percentFailed,
    totalSent,
    lastPingMs,
    average,
    minimum,
    maximum,
    ttl,
    lastSucceed,
    lastFailed,
    consecutiveFailed,
    maxConsecutiveFailed,
    maxConsecutiveFailedTime,
};

// "hostName", "percentFailed", ...: the key stored in AppSettings::visibleColumns.
std::string_view rawValue(ColumnID column);
// Header in the table and in every report: "Host Name", "% Failed", ...
std::string_view title(ColumnID column);
// Narrow header of the host table: "OK", "Last ms", ...; the title where there is none.
std::string_view shortTitle(ColumnID column);

// Exact, case-sensitive key match; anything else gives nothing.
template <> std::optional<ColumnID> fromRaw<ColumnID>(std::string_view raw);
// All 22 columns in their fixed order.
template <> const std::vector<ColumnID>& allCases<ColumnID>();

namespace Columns {
// The same as allCases<ColumnID>().
const std::vector<ColumnID>& all();
// The 11 columns shown by default, in column order.
const std::vector<ColumnID>& defaultVisible();
// The same as fromRaw<ColumnID>(key).
std::optional<ColumnID> fromKey(std::string_view key);
// The same as rawValue(column).
std::string_view key(ColumnID column);
} // namespace Columns

// Display switches for reply times and dates, taken from the settings where texts are rendered.
struct DisplayFormat {
    bool highResolution = true; // AppSettings::highResolutionTime: three decimals, else whole ms
    bool useGMT = false;        // AppSettings::useGMT: dates at offset 0, else the local zone

    static DisplayFormat from(const AppSettings& settings);

    // "" for no value; else fixed-point with three decimals (high resolution) or rounded to a
    // whole number, "." as decimal point, no grouping, whatever the process locale.
    std::string milliseconds(std::optional<double> ms) const;

    friend bool operator==(const DisplayFormat&, const DisplayFormat&) = default;
};

// "yyyy-MM-dd HH:mm:ss" in the local zone or at GMT. One shared instance, created thread-safely on
// first use and never released; the formatting runs under its lock, so any thread may call it.
// The local zone is read when the instance is made (LocalZone) and stays fixed: nothing done later,
// by another instance or anyone else, changes it. Texts do not depend on the process locale.
// Seconds are rounded down; times before 1970 work.
class DateText {
public:
    static DateText& shared();

    std::string string(TimeStamp when, bool gmt);

    // Public so that a test can build one under a zone of its choosing; the program uses shared().
    DateText();
    DateText(const DateText&) = delete;
    DateText& operator=(const DateText&) = delete;

private:
    std::mutex lock_;
    LocalZone zone_;
};

// Cell texts of many records into reused buffers: no allocation per cell once the buffer has
// grown, numbers written with to_chars, and the last date text remembered (the dates of one
// report are mostly the same few seconds). One writer per report or copy, on one thread; the
// texts are exactly HostRecord::text's. Dates are read in the zone in force when they are
// first met by this writer.
class CellWriter {
public:
    explicit CellWriter(DisplayFormat format) : format_(format) {}

    // Replaces `out` with the cell text of `column` for `record`.
    void write(const HostRecord& record, ColumnID column, std::string& out);

private:
    void date(const std::optional<TimeStamp>& when, std::string& out);

    DisplayFormat format_;
    std::int64_t cachedSeconds_ = 0;
    bool cached_ = false;
    std::string cachedText_;
};

// The sort time of a missing date: before every real time stamp.
inline constexpr TimeStamp distantPast = TimeStamp::min();

// A comparable cell value of one of four kinds. Equality: same kind and equal payloads.
// Ordering (operator<, "a sorts before b"): numbers by value (false when either is NaN); texts by
// a localized case-insensitive comparison; dates by time; ip values first by IPv4 value (a value
// before none), then by text in code-point order. Values of different kinds are unordered (false
// both ways), so this is not a total order: ties are left to the caller's sort.
class SortValue {
public:
    enum class Kind { number, text, ip, date };

    struct IP {
        std::optional<std::uint32_t> value; // IPv4 in host order, none for other texts
        std::string text;                   // lower-cased cell text
        friend bool operator==(const IP&, const IP&) = default;
    };

    static SortValue number(double value);
    static SortValue text(std::string value);
    static SortValue ip(std::optional<std::uint32_t> value, std::string text);
    static SortValue date(TimeStamp value);

    Kind kind() const { return static_cast<Kind>(payload_.index()); }
    // Payload accessors; each requires the matching kind.
    double numberValue() const { return std::get<0>(payload_); }
    const std::string& textValue() const { return std::get<1>(payload_); }
    const IP& ipValue() const { return std::get<2>(payload_); }
    TimeStamp dateValue() const { return std::get<3>(payload_); }

    // True when a sorts before b (see above).
    static bool before(const SortValue& a, const SortValue& b);

    friend bool operator==(const SortValue& a, const SortValue& b) { return a.payload_ == b.payload_; }
    friend bool operator<(const SortValue& a, const SortValue& b) { return before(a, b); }

private:
    using Payload = std::variant<double, std::string, IP, TimeStamp>;
    explicit SortValue(Payload payload) : payload_(std::move(payload)) {}
    Payload payload_;
};

// Localized case-insensitive comparison of two UTF-8 texts (<0, 0, >0), as used for text sort values.
int compareLocalizedCaseInsensitive(std::string_view a, std::string_view b);

} // namespace sl
