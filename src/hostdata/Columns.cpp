/*
 * Turns host records into what the table and reports show and sort by. A fixed column table
 * supplies keys, headers and default visibility, and the visible keys in the settings are matched
 * against it. CellWriter::write renders a record's column as text, and HostRecord::text wraps it
 * for a single cell. HostRecord::sortValue makes the matching sort value, which SortValue::before
 * orders, using a per-thread collator for texts. Both paths share the small helpers for the
 * address cell and the streak, so a change there moves the text and the order together.
 */
#include "hostdata/Columns.h"
#include "hostdata/TextUtil.h"

#include "hostdata/HostParser.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>

namespace sl {
namespace {

// The views point at string literals, so what the lookups below return stays valid for the whole
// run.
struct ColumnInfo {
    ColumnID id;
    std::string_view key;
    std::string_view title;
    std::string_view shortTitle;
    bool defaultVisible;
};

// Row order must equal the order of ColumnID, because info() indexes by the enum value: ttl is
// value 16 and must be row 16. A new column needs a row at the same position and a larger array
// size. The rows also fix the order of allCases, the default set and the columns taken from the
// settings.
constexpr std::array<ColumnInfo, 22> kColumns{{
    {ColumnID::order, "order", "Order", "Order", false},
    {ColumnID::group, "group", "Group", "Group", false},
    {ColumnID::hostName, "hostName", "Host Name", "Host Name", true},
    {ColumnID::ipAddress, "ipAddress", "IP Address", "IP Address", true},
    {ColumnID::replyIP, "replyIP", "Reply IP Address", "Reply IP", false},
    {ColumnID::description, "description", "Description", "Description", true},
    {ColumnID::pingType, "pingType", "Ping Type", "Ping Type", false},
    {ColumnID::status, "status", "Status", "Status", true},
    {ColumnID::succeeded, "succeeded", "Succeeded", "OK", true},
    {ColumnID::failed, "failed", "Failed", "Failed", true},
    {ColumnID::percentFailed, "percentFailed", "% Failed", "% Fail", true},
    {ColumnID::totalSent, "totalSent", "Total Sent", "Sent", false},
    {ColumnID::lastPingMs, "lastPingMs", "Last Ping (ms)", "Last ms", true},
    {ColumnID::average, "average", "Average (ms)", "Avg ms", true},
    {ColumnID::minimum, "minimum", "Minimum (ms)", "Min ms", true},
    {ColumnID::maximum, "maximum", "Maximum (ms)", "Max ms", true},
    {ColumnID::ttl, "ttl", "TTL", "TTL", false},
    {ColumnID::lastSucceed, "lastSucceed", "Last Succeed On", "Last OK", false},
    {ColumnID::lastFailed, "lastFailed", "Last Failed On", "Last Fail", false},
    {ColumnID::consecutiveFailed, "consecutiveFailed", "Consecutive Failed", "Fail Streak", false},
    {ColumnID::maxConsecutiveFailed, "maxConsecutiveFailed", "Max Consecutive Failed", "Max Streak", false},
    {ColumnID::maxConsecutiveFailedTime, "maxConsecutiveFailedTime", "Max Consecutive Failed Time",
     "Max Streak At", false},
}};

// A value outside the enum, negative ones included since the cast makes them huge, falls back to
// the first row instead of reading past the table.
const ColumnInfo& info(ColumnID column) {
    const auto index = static_cast<std::size_t>(column);
    return index < kColumns.size() ? kColumns[index] : kColumns[0];
}

// The longest 64-bit value, the minimum with its sign, takes 20 characters, so the conversion
// cannot run out of room and its error code needs no check.
void appendInteger(std::string& out, std::int64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// Fixed-point text with a point as decimal separator, independent of the process locale
// (the desktop front end sets LC_NUMERIC from the environment).
void appendFixed(std::string& out, double value, int decimals) {
    // Large enough for the biggest double in fixed notation: 309 integer digits, a sign, a point
    // and the at most three decimals used here.
    char buffer[400];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (result.ec == std::errc())
        out.append(buffer, result.ptr);
}

// Without a value nothing is appended, which leaves the cell blank. 12.3456 gives "12.346" in high
// resolution and "12" otherwise.
void appendMilliseconds(std::string& out, const std::optional<double>& ms, const DisplayFormat& format) {
    if (ms)
        appendFixed(out, *ms, format.highResolution ? 3 : 0);
}

// The IP Address cell: the resolved address, else the host when it is an address itself.
std::string_view ipCell(const HostRecord& record) {
    // An empty resolved address counts as none. The result is a view into the record, so it must
    // not outlive the record or a change to these strings.
    if (record.resolvedAddress && !record.resolvedAddress->empty())
        return *record.resolvedAddress;
    if (HostParser::isIPLiteral(record.target.host))
        return record.target.host;
    return {};
}

// While a streak is running its length is shown; once it is back at 0, the last one is shown
// instead. The cell text and the sort value both go through here.
std::int64_t streakShown(const HostRecord& record) {
    return record.currentStreak != 0 ? record.currentStreak : record.lastStreak;
}

// Missing values become -1, which sorts before any real reply time, 0 included.
double sortNumber(const std::optional<double>& value) {
    return value ? *value : -1;
}

SortValue sortDate(const std::optional<TimeStamp>& when) {
    return SortValue::date(when ? *when : distantPast);
}

// The text is lower-cased so that addresses differing just in the case of their hex digits get
// equal sort values.
SortValue sortIP(const std::string& cell) {
    return SortValue::ip(HostParser::ipv4Value(cell), TextUtil::lowerCased(cell));
}

// One collator per thread: collators are not meant to be shared by concurrent comparisons.
const icu::Collator* collator() {
    // Built once per thread on first use, from the default locale at that moment; a later change
    // of the default does not reach a thread that already has its collator. A failed build is
    // remembered too, so that thread keeps getting null and its callers must handle it.
    thread_local std::unique_ptr<icu::Collator> instance = [] {
        // The POSIX locale's collation orders by code point, letter case included; use the root
        // order there so that texts still compare case-insensitively.
        icu::Locale locale = icu::Locale::getDefault();
        if (std::string_view(locale.getName()).starts_with("en_US_POSIX") || locale.isBogus())
            locale = icu::Locale::getRoot();
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(locale, status));
        if (U_FAILURE(status) || !made) {
            // ICU calls do nothing when handed a failure status, so it has to be cleared before
            // the second attempt.
            status = U_ZERO_ERROR;
            made.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        }
        // Warnings, such as falling back to a default locale's data, pass as success; just real
        // errors drop the collator.
        if (made && U_SUCCESS(status))
            made->setStrength(icu::Collator::SECONDARY); // letter case ignored, accents kept
        else
            made.reset();
        return made;
    }();
    return instance.get();
}

} // namespace

std::string_view rawValue(ColumnID column) {
    return info(column).key;
}

std::string_view title(ColumnID column) {
    return info(column).title;
}

std::string_view shortTitle(ColumnID column) {
    return info(column).shortTitle;
}

// Scans the table and returns the id stored in the matching row, so no separate key map has to be
// kept in step.
template <> std::optional<ColumnID> fromRaw<ColumnID>(std::string_view raw) {
    for (const ColumnInfo& column : kColumns)
        if (column.key == raw)
            return column.id;
    return std::nullopt;
}

template <> const std::vector<ColumnID>& allCases<ColumnID>() {
    // Filled on the first call, with thread-safe initialization by the language; later calls
    // return the same list.
    static const std::vector<ColumnID> all = [] {
        std::vector<ColumnID> list;
        for (const ColumnInfo& column : kColumns)
            list.push_back(column.id);
        return list;
    }();
    return all;
}

namespace Columns {

const std::vector<ColumnID>& all() {
    return allCases<ColumnID>();
}

const std::vector<ColumnID>& defaultVisible() {
    static const std::vector<ColumnID> visible = [] {
        std::vector<ColumnID> list;
        for (const ColumnInfo& column : kColumns)
            if (column.defaultVisible)
                list.push_back(column.id);
        return list;
    }();
    return visible;
}

std::optional<ColumnID> fromKey(std::string_view key) {
    return fromRaw<ColumnID>(key);
}

std::string_view key(ColumnID column) {
    return rawValue(column);
}

} // namespace Columns

// Walks the table rather than the stored keys, so the stored order, duplicates and unknown keys
// have no effect: "ttl", "hostName", "ttl", "bogus" gives hostName, then ttl. If no stored key is
// known, the default set is returned, so the result is never empty.
std::vector<ColumnID> AppSettings::columns() const {
    std::vector<ColumnID> result;
    for (const ColumnInfo& column : kColumns)
        if (std::find(visibleColumns.begin(), visibleColumns.end(), column.key) != visibleColumns.end())
            result.push_back(column.id);
    if (result.empty())
        return Columns::defaultVisible();
    return result;
}

DisplayFormat DisplayFormat::from(const AppSettings& settings) {
    // Filled by position: both members are bool, so swapping them here or in the struct would
    // still compile and exchange the two switches.
    return DisplayFormat{settings.highResolutionTime, settings.useGMT};
}

std::string DisplayFormat::milliseconds(std::optional<double> ms) const {
    std::string out;
    appendMilliseconds(out, ms, *this);
    return out;
}

DateText& DateText::shared() {
    static DateText* instance = new DateText(); // never released: may be used during exit
    return *instance;
}

DateText::DateText() = default;

std::string DateText::string(TimeStamp when, bool gmt) {
    // Whole seconds, rounded down (also before 1970).
    const auto seconds = std::chrono::floor<std::chrono::seconds>(when.time_since_epoch()).count();
    std::tm parts{};
    {
        // The lock covers reading the date fields; the parts and the text buffer are locals, so
        // the text is built after it is released. When the fields cannot be worked out, the result
        // is an empty text.
        std::lock_guard guard(lock_);
        const bool ok = gmt ? LocalZone::utcFields(seconds, parts) : zone_.localTime(when, parts);
        if (!ok)
            return {};
    }
    std::array<char, 64> buffer{};
    // Widened before 1900 is added, so an extreme tm_year cannot overflow int.
    const long long year = static_cast<long long>(parts.tm_year) + 1900;
    // tm_mon counts from 0, hence the + 1: tm_year 126 with tm_mon 0 starts the text with
    // "2026-01".
    std::snprintf(buffer.data(), buffer.size(), "%04lld-%02d-%02d %02d:%02d:%02d", year, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return buffer.data();
}

// The four factories choose the payload by index, and kind() casts that index back to Kind. The
// variant's alternatives and the Kind cases must therefore stay in the same order.
SortValue SortValue::number(double value) {
    return SortValue(Payload(std::in_place_index<0>, value));
}

SortValue SortValue::text(std::string value) {
    return SortValue(Payload(std::in_place_index<1>, std::move(value)));
}

SortValue SortValue::ip(std::optional<std::uint32_t> value, std::string text) {
    return SortValue(Payload(std::in_place_index<2>, IP{value, std::move(text)}));
}

SortValue SortValue::date(TimeStamp value) {
    return SortValue(Payload(std::in_place_index<3>, value));
}

// Texts that differ only in letter case give 0, though operator== on their sort values still tells
// them apart.
int compareLocalizedCaseInsensitive(std::string_view a, std::string_view b) {
    if (const icu::Collator* c = collator()) {
        UErrorCode status = U_ZERO_ERROR;
        const UCollationResult result =
            c->compareUTF8(icu::StringPiece(a.data(), static_cast<std::int32_t>(a.size())),
                           icu::StringPiece(b.data(), static_cast<std::int32_t>(b.size())), status);
        if (U_SUCCESS(status))
            return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
    }
    // Reached when this thread has no collator or the comparison failed: lower-cased texts are
    // then compared byte by byte, without language rules.
    const std::string la = TextUtil::lowerCased(a), lb = TextUtil::lowerCased(b);
    return la < lb ? -1 : la > lb ? 1 : 0;
}

bool SortValue::before(const SortValue& a, const SortValue& b) {
    if (a.kind() != b.kind())
        return false;
    switch (a.kind()) {
    case Kind::number:
        return a.numberValue() < b.numberValue(); // false for NaN
    case Kind::text:
        return compareLocalizedCaseInsensitive(a.textValue(), b.textValue()) < 0;
    case Kind::date:
        return a.dateValue() < b.dateValue();
    case Kind::ip: {
        const IP& x = a.ipValue();
        const IP& y = b.ipValue();
        if (x.value && y.value) {
            if (*x.value != *y.value)
                return *x.value < *y.value;
            return x.text < y.text;
        }
        // One side has no IPv4 value from here on; the side that has one goes first, and two
        // without are ordered by text.
        if (x.value)
            return true;
        if (y.value)
            return false;
        return x.text < y.text;
    }
    }
    return false;
}

std::string HostRecord::ipText() const {
    return std::string(ipCell(*this));
}

void CellWriter::date(const std::optional<TimeStamp>& when, std::string& out) {
    if (!when)
        return;
    const auto seconds = std::chrono::floor<std::chrono::seconds>(when->time_since_epoch()).count();
    // Stamps within the same second share one text, since fractions are not shown. The flag is
    // needed because 0 is itself a real second, the start of 1970, and would otherwise match the
    // still empty cache. The GMT switch is not part of the key, as a writer's format does not
    // change.
    if (!cached_ || cachedSeconds_ != seconds) {
        cachedText_ = DateText::shared().string(*when, format_.useGMT);
        cachedSeconds_ = seconds;
        cached_ = true;
    }
    out += cachedText_;
}

void CellWriter::write(const HostRecord& record, ColumnID column, std::string& out) {
    // The old text goes first, so a blank cell comes out empty rather than keeping the previous
    // cell's text. `out` must not be a string of the record itself, which would be emptied before
    // it is read.
    out.clear();
    switch (column) {
    case ColumnID::order:
        appendInteger(out, record.target.order);
        return;
    case ColumnID::group:
        out += record.target.group;
        return;
    case ColumnID::hostName:
        // A name found by reverse lookup replaces the host only where the host is a bare address;
        // a host given by name keeps the name it was given.
        if (record.reverseName && !record.reverseName->empty() && HostParser::isIPLiteral(record.target.host))
            out += *record.reverseName;
        else
            out += record.target.host;
        return;
    case ColumnID::ipAddress:
        out += ipCell(record);
        return;
    case ColumnID::replyIP:
        if (record.replyAddress)
            out += *record.replyAddress;
        return;
    case ColumnID::description:
        out += record.target.description;
        return;
    case ColumnID::pingType:
        if (record.target.port) {
            out += "TCP ";
            appendInteger(out, *record.target.port);
        } else {
            out += "ICMP";
        }
        return;
    case ColumnID::status:
        // Checked before the last status, so a disabled host reads "Disabled" whatever its last
        // ping gave.
        if (!record.enabled) {
            out += "Disabled";
            return;
        }
        switch (record.lastStatus) {
        case ProbeStatus::unknown:
            out += "Waiting";
            return;
        case ProbeStatus::up:
            out += "Succeeded";
            return;
        case ProbeStatus::down:
            out += "Failed";
            return;
        }
        out += "Waiting";
        return;
    case ColumnID::succeeded:
        appendInteger(out, record.succeeded);
        return;
    case ColumnID::failed:
        appendInteger(out, record.failed);
        return;
    case ColumnID::percentFailed:
        // Blank before the first ping, which also keeps the division from having a zero divisor. 1
        // failed of 3 sent gives "33.33".
        if (record.sent != 0)
            appendFixed(out, static_cast<double>(record.failed) / static_cast<double>(record.sent) * 100, 2);
        return;
    case ColumnID::totalSent:
        appendInteger(out, record.sent);
        return;
    case ColumnID::lastPingMs:
        appendMilliseconds(out, record.lastLatencyMs, format_);
        return;
    case ColumnID::average:
        appendMilliseconds(out, record.averageLatencyMs(), format_);
        return;
    case ColumnID::minimum:
        appendMilliseconds(out, record.minLatencyMs, format_);
        return;
    case ColumnID::maximum:
        appendMilliseconds(out, record.maxLatencyMs, format_);
        return;
    case ColumnID::ttl:
        if (record.lastTTL)
            appendInteger(out, *record.lastTTL);
        return;
    case ColumnID::lastSucceed:
        date(record.lastSuccessAt, out);
        return;
    case ColumnID::lastFailed:
        date(record.lastFailureAt, out);
        return;
    case ColumnID::consecutiveFailed:
        // Blank until something was sent; after that a streak of 0 is written as "0". The maximum
        // below differs: there 0 is left blank.
        if (record.sent != 0)
            appendInteger(out, streakShown(record));
        return;
    case ColumnID::maxConsecutiveFailed:
        if (record.maxConsecutiveFailed != 0)
            appendInteger(out, record.maxConsecutiveFailed);
        return;
    case ColumnID::maxConsecutiveFailedTime:
        date(record.maxConsecutiveFailedAt, out);
        return;
    }
}

// Makes a new writer per call, so the remembered date text is of no use across calls; loops over
// many cells should keep one CellWriter instead.
std::string HostRecord::text(ColumnID column, const DisplayFormat& format) const {
    std::string out;
    CellWriter(format).write(*this, column, out);
    return out;
}

// Values come from the record's numbers and dates, not from rounded cell texts, so averages that
// look the same in whole milliseconds still sort apart.
SortValue HostRecord::sortValue(ColumnID column) const {
    switch (column) {
    case ColumnID::order:
        return SortValue::number(static_cast<double>(target.order));
    case ColumnID::group:
        return SortValue::text(target.group);
    case ColumnID::hostName:
        // The default format will do, because a host name holds no time or date; the same goes for
        // the ping type.
        return SortValue::text(text(column, DisplayFormat{}));
    case ColumnID::ipAddress:
        return sortIP(ipText());
    case ColumnID::replyIP:
        return sortIP(replyAddress.value_or(std::string()));
    case ColumnID::description:
        return SortValue::text(target.description);
    case ColumnID::pingType:
        // Ordered as text, so ICMP comes before TCP and "TCP 443" before "TCP 80".
        return SortValue::text(text(column, DisplayFormat{}));
    // Ascending order puts failed hosts first, then waiting, succeeded and disabled ones. A status
    // outside the enum ranks as waiting, the word its cell shows.
    case ColumnID::status: {
        if (!enabled)
            return SortValue::number(3);
        switch (lastStatus) {
        case ProbeStatus::down:
            return SortValue::number(0);
        case ProbeStatus::unknown:
            return SortValue::number(1);
        case ProbeStatus::up:
            return SortValue::number(2);
        }
        return SortValue::number(1);
    }
    case ColumnID::succeeded:
        return SortValue::number(static_cast<double>(succeeded));
    case ColumnID::failed:
        return SortValue::number(static_cast<double>(failed));
    case ColumnID::percentFailed:
        // A host with nothing sent gets -1 and so sorts ahead of one with 0 % failed.
        return SortValue::number(sent == 0 ? -1
                                           : static_cast<double>(failed) / static_cast<double>(sent) * 100);
    case ColumnID::totalSent:
        return SortValue::number(static_cast<double>(sent));
    case ColumnID::lastPingMs:
        return SortValue::number(sortNumber(lastLatencyMs));
    case ColumnID::average:
        return SortValue::number(sortNumber(averageLatencyMs()));
    case ColumnID::minimum:
        return SortValue::number(sortNumber(minLatencyMs));
    case ColumnID::maximum:
        return SortValue::number(sortNumber(maxLatencyMs));
    case ColumnID::ttl:
        return SortValue::number(lastTTL ? static_cast<double>(*lastTTL) : -1);
    case ColumnID::lastSucceed:
        return sortDate(lastSuccessAt);
    case ColumnID::lastFailed:
        return sortDate(lastFailureAt);
    case ColumnID::consecutiveFailed:
        // Does not look at the sent count, unlike the cell, so a host whose cell is still blank
        // sorts by its streak number.
        return SortValue::number(static_cast<double>(streakShown(*this)));
    case ColumnID::maxConsecutiveFailed:
        return SortValue::number(static_cast<double>(maxConsecutiveFailed));
    case ColumnID::maxConsecutiveFailedTime:
        return sortDate(maxConsecutiveFailedAt);
    }
    return SortValue::number(0);
}

} // namespace sl
