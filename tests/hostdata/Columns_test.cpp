/*
 * Checks the columns of the host table from their keys and titles through cell texts to sort
 * order. Most tests build a HostRecord, set its fields or feed it samples through ingest(), and
 * compare text() and sortValue() with literal expectations. Cell texts depend on a DisplayFormat
 * and, for dates, on a DateText that takes its zone from TZ when it is created. TZ is therefore
 * state shared by the whole process: it is set during start-up, and a test that changes it has to
 * put it back before later tests build a formatter.
 */
#include "hostdata/Columns.h"

#include "hostdata/PathTokens.h"
#include "hostdata/Settings.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace sl {
namespace {

// Dates are checked in a zone three hours east of GMT, set before the shared formatter exists.
const bool kZoneSet = [] {
    ::setenv("TZ", "XST-3", 1);
    ::tzset();
    // The value says nothing; initialising the constant is what runs the two calls ahead of the
    // tests. In POSIX notation the number is what must be added to local time to reach GMT, so -3
    // lies east and 22:30 GMT reads 01:30 the next day.
    return true;
}();

TimeStamp at(std::time_t seconds) {
    return std::chrono::system_clock::from_time_t(seconds);
}
// 2026-12-31 22:30:05 GMT = 2027-01-01 01:30:05 local.
const TimeStamp kSent = at(1798756205);

// Description, group and order are fixed, and they come back as the literals "Edge router", "Core"
// and "4" in the expected rows below. Changing one here means changing those tables too.
HostRecord record(std::string host, std::optional<std::uint16_t> port = {}) {
    return HostRecord(ParsedTarget{std::move(host), port, "Edge router", "Core", 4});
}

// One cell per column in the order of Columns::all(), so a cell's index equals the numeric value
// of its ColumnID: 2 is the host name, 3 the IP address, 6 the ping type.
std::vector<std::string> texts(const HostRecord& r, const DisplayFormat& format) {
    std::vector<std::string> out;
    for (ColumnID column : Columns::all())
        out.push_back(r.text(column, format));
    return out;
}

TEST(ColumnID, KeysTitlesAndOrder) {
    // The rows stand in the enum's own order, since the loop pairs row i with case i. A new column
    // needs its row at the matching place.
    struct Row {
        ColumnID id;
        const char* key;
        const char* title;
        const char* shortTitle;
    } const rows[] = {
        {ColumnID::order, "order", "Order", "Order"},
        {ColumnID::group, "group", "Group", "Group"},
        {ColumnID::hostName, "hostName", "Host Name", "Host Name"},
        {ColumnID::ipAddress, "ipAddress", "IP Address", "IP Address"},
        {ColumnID::replyIP, "replyIP", "Reply IP Address", "Reply IP"},
        {ColumnID::description, "description", "Description", "Description"},
        {ColumnID::pingType, "pingType", "Ping Type", "Ping Type"},
        {ColumnID::status, "status", "Status", "Status"},
        {ColumnID::succeeded, "succeeded", "Succeeded", "OK"},
        {ColumnID::failed, "failed", "Failed", "Failed"},
        {ColumnID::percentFailed, "percentFailed", "% Failed", "% Fail"},
        {ColumnID::totalSent, "totalSent", "Total Sent", "Sent"},
        {ColumnID::lastPingMs, "lastPingMs", "Last Ping (ms)", "Last ms"},
        {ColumnID::average, "average", "Average (ms)", "Avg ms"},
        {ColumnID::minimum, "minimum", "Minimum (ms)", "Min ms"},
        {ColumnID::maximum, "maximum", "Maximum (ms)", "Max ms"},
        {ColumnID::ttl, "ttl", "TTL", "TTL"},
        {ColumnID::lastSucceed, "lastSucceed", "Last Succeed On", "Last OK"},
        {ColumnID::lastFailed, "lastFailed", "Last Failed On", "Last Fail"},
        {ColumnID::consecutiveFailed, "consecutiveFailed", "Consecutive Failed", "Fail Streak"},
        {ColumnID::maxConsecutiveFailed, "maxConsecutiveFailed", "Max Consecutive Failed", "Max Streak"},
        {ColumnID::maxConsecutiveFailedTime, "maxConsecutiveFailedTime", "Max Consecutive Failed Time",
         "Max Streak At"},
    };
    const auto& all = allCases<ColumnID>();
    // This has to stop the test rather than just record a failure: with more cases than rows, the
    // loop would read past the end of the table.
    ASSERT_EQ(all.size(), std::size(rows));
    // Compares addresses, not contents: both functions must hand out the same list object.
    EXPECT_EQ(&Columns::all(), &all);
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i], rows[i].id) << i;
        // The numeric value must equal the position. The tests that pick cells out of texts() by
        // index rest on this.
        EXPECT_EQ(static_cast<std::size_t>(rows[i].id), i);
        EXPECT_EQ(rawValue(rows[i].id), rows[i].key);
        EXPECT_EQ(Columns::key(rows[i].id), rows[i].key);
        EXPECT_EQ(title(rows[i].id), rows[i].title);
        EXPECT_EQ(shortTitle(rows[i].id), rows[i].shortTitle);
        EXPECT_EQ(fromRaw<ColumnID>(rows[i].key), rows[i].id);
        EXPECT_EQ(Columns::fromKey(rows[i].key), rows[i].id);
    }
    // Key lookup is exact. Other letter case, blanks at either end, an empty key and a title used
    // as a key all give nullopt.
    for (const char* bad : {"", "HostName", "hostname", " hostName", "hostName ", "Host Name", "% Failed"})
        EXPECT_EQ(Columns::fromKey(bad), std::nullopt) << bad;
}

// The same list is reached by two paths, the column table and the keys held in default settings,
// so the test fails when one of them changes without the other.
TEST(ColumnID, DefaultVisibleSetMatchesTheSettingsDefault) {
    const std::vector<ColumnID> expected = {
        ColumnID::hostName,  ColumnID::ipAddress, ColumnID::description,   ColumnID::status,
        ColumnID::succeeded, ColumnID::failed,    ColumnID::percentFailed, ColumnID::lastPingMs,
        ColumnID::average,   ColumnID::minimum,   ColumnID::maximum};
    EXPECT_EQ(Columns::defaultVisible(), expected);
    EXPECT_EQ(AppSettings().columns(), expected);
}

// Stored keys only say which columns are shown, not in what order: the result follows
// Columns::all(). Repeated keys count once and unknown ones are dropped, so "ttl", "order", "ttl",
// "bogus", "order" gives order, ttl. When no known key is left, as with an empty list or
// "nonsense" and the wrongly cased "HostName", the default set is used.
TEST(AppSettingsColumns, FixedOrderAndFallback) {
    using C = ColumnID;
    struct Case {
        std::vector<std::string> keys;
        std::vector<ColumnID> expected;
    } const cases[] = {
        {{"status", "hostName"}, {C::hostName, C::status}},
        {{"nonsense", "HostName"}, Columns::defaultVisible()},
        {{}, Columns::defaultVisible()},
        {{"ttl", "order", "ttl", "bogus", "order"}, {C::order, C::ttl}},
        {{"maxConsecutiveFailedTime"}, {C::maxConsecutiveFailedTime}},
    };
    for (const Case& c : cases) {
        AppSettings settings;
        settings.visibleColumns = c.keys;
        EXPECT_EQ(settings.columns(), c.expected) << c.keys.size();
    }
    // All keys are stored in reverse, which must still come out in the fixed order. The list is
    // cleared first so that it holds the reversed keys and nothing else.
    AppSettings everything;
    everything.visibleColumns.clear();
    for (auto it = Columns::all().rbegin(); it != Columns::all().rend(); ++it)
        everything.visibleColumns.emplace_back(rawValue(*it));
    EXPECT_EQ(everything.columns(), Columns::all());
}

// Before the first probe the plain counters read "0", while everything that needs a measurement
// stays blank: the percentage (nothing sent to divide by), times, TTL, dates and streaks.
TEST(HostRecordText, NewRecords) {
    const DisplayFormat format;
    // order, group, host, ip, reply, description, type, status, ok, failed, %, sent, last, avg, min, max,
    // ttl, last ok, last fail, streak, max streak, max streak at
    const std::vector<std::string> named = {"4",    "Core",    "gw.lan", "",  "", "Edge router",
                                            "ICMP", "Waiting", "0",      "0", "", "0",
                                            "",     "",        "",       "",  "", "",
                                            "",     "",        "",       ""};
    EXPECT_EQ(texts(record("gw.lan"), format), named);

    std::vector<std::string> literal = named;
    // An address literal needs no lookup, so it fills the IP cell at once; the name in the first
    // row leaves that cell blank until it is resolved.
    literal[2] = literal[3] = "192.0.2.8";
    EXPECT_EQ(texts(record("192.0.2.8"), format), literal);

    std::vector<std::string> tcp = named;
    tcp[2] = tcp[3] = "2001:db8::1";
    // A port turns the ping type from ICMP into TCP with the port number.
    tcp[6] = "TCP 443";
    EXPECT_EQ(texts(record("2001:db8::1", 443), format), tcp);
}

TEST(HostRecordText, ProbedRecordAcrossFormats) {
    HostRecord r = record("gw.lan", 22);
    r.resolvedAddress = "192.0.2.1";
    r.replyAddress = "192.0.2.254";
    r.lastStatus = ProbeStatus::down;
    r.sent = 3;
    r.succeeded = 2;
    r.failed = 1;
    // The last probe failed, so it has no time and its cell is blank, while minimum, maximum and
    // average keep the values of the earlier successes.
    r.lastLatencyMs = std::nullopt;
    r.minLatencyMs = 0.5;
    r.maxLatencyMs = 12.3456;
    // The sum of both successes, 0.5 + 12.3456. Divided by 2 it gives 6.4228, shown as "6.423" or,
    // in whole milliseconds, "6".
    r.latencyTotalMs = 12.8456;
    r.lastTTL = 64;
    r.lastSuccessAt = kSent;
    r.lastFailureAt = kSent + std::chrono::seconds(30);
    r.currentStreak = 1;
    r.lastStreak = 1;
    r.maxConsecutiveFailed = 1;
    // 999 ms past the second of lastFailureAt. Dates drop the fraction instead of rounding it, so
    // both cells read :35 and not :36.
    r.maxConsecutiveFailedAt = kSent + std::chrono::milliseconds(30999);

    // The first flag of DisplayFormat picks three decimals or whole milliseconds, the second GMT
    // or local dates. Only times and dates react to them: the percentage stays "33.33" in both
    // cases. With the second flag set, the dates move back three hours, into the previous year.
    struct Case {
        DisplayFormat format;
        std::vector<std::string> expected;
    } const cases[] = {
        {DisplayFormat{true, false},
         {"4",
          "Core",
          "gw.lan",
          "192.0.2.1",
          "192.0.2.254",
          "Edge router",
          "TCP 22",
          "Failed",
          "2",
          "1",
          "33.33",
          "3",
          "",
          "6.423",
          "0.500",
          "12.346",
          "64",
          "2027-01-01 01:30:05",
          "2027-01-01 01:30:35",
          "1",
          "1",
          "2027-01-01 01:30:35"}},
        {DisplayFormat{false, true},
         {"4",
          "Core",
          "gw.lan",
          "192.0.2.1",
          "192.0.2.254",
          "Edge router",
          "TCP 22",
          "Failed",
          "2",
          "1",
          "33.33",
          "3",
          "",
          "6",
          "0",
          "12",
          "64",
          "2026-12-31 22:30:05",
          "2026-12-31 22:30:35",
          "1",
          "1",
          "2026-12-31 22:30:35"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(texts(r, c.format), c.expected) << c.format.highResolution << c.format.useGMT;

    r.lastLatencyMs = 2.0;
    EXPECT_EQ(r.text(ColumnID::lastPingMs, DisplayFormat{true, false}), "2.000");
    EXPECT_EQ(r.text(ColumnID::lastPingMs, DisplayFormat{false, false}), "2");
}

// Being disabled hides the last result, whatever it was. The sort numbers put failed hosts (0)
// first, then waiting (1), succeeded (2) and disabled (3) in an ascending sort.
TEST(HostRecordText, StatusCells) {
    struct Case {
        bool enabled;
        ProbeStatus status;
        const char* text;
        double sort;
    } const cases[] = {
        {true, ProbeStatus::unknown, "Waiting", 1}, {true, ProbeStatus::up, "Succeeded", 2},
        {true, ProbeStatus::down, "Failed", 0},     {false, ProbeStatus::unknown, "Disabled", 3},
        {false, ProbeStatus::up, "Disabled", 3},    {false, ProbeStatus::down, "Disabled", 3},
    };
    for (const Case& c : cases) {
        HostRecord r = record("a.lan");
        r.enabled = c.enabled;
        r.lastStatus = c.status;
        EXPECT_EQ(r.text(ColumnID::status, DisplayFormat{}), c.text);
        EXPECT_EQ(r.sortValue(ColumnID::status), SortValue::number(c.sort)) << c.text;
    }
}

TEST(HostRecordText, StreaksAndPercentagesFromIngest) {
    AppSettings settings;
    HostRecord r = record("a.lan");
    // A sample with nothing but its send time counts as a failure; the success below is a copy
    // with the flag and a time added.
    PingSample failure;
    failure.sentAt = kSent;
    PingSample success = failure;
    success.success = true;
    success.latencyMs = 1.0;
    for (int i = 0; i < 3; ++i)
        r.ingest(failure, settings);
    r.ingest(success, settings);
    // The success ends the running streak, but the cell still shows the length of the last one, 3.
    // It is replaced only when the next failure starts a new streak at 1, while the maximum stays
    // at 3. Three failures in four probes give 75.00.
    EXPECT_EQ(r.currentStreak, 0);
    EXPECT_EQ(r.text(ColumnID::consecutiveFailed, DisplayFormat{}), "3");
    EXPECT_EQ(r.sortValue(ColumnID::consecutiveFailed), SortValue::number(3));
    EXPECT_EQ(r.text(ColumnID::percentFailed, DisplayFormat{}), "75.00");
    r.ingest(failure, settings);
    EXPECT_EQ(r.text(ColumnID::consecutiveFailed, DisplayFormat{}), "1");
    EXPECT_EQ(r.text(ColumnID::maxConsecutiveFailed, DisplayFormat{}), "3");

    // Successes only: the streak cell shows 0 once something was sent.
    HostRecord fine = record("b.lan");
    fine.ingest(success, settings);
    // The two streak cells treat zero differently: the consecutive count shows "0" once something
    // was sent, the maximum stays blank until there has been a failure.
    EXPECT_EQ(fine.text(ColumnID::consecutiveFailed, DisplayFormat{}), "0");
    EXPECT_EQ(fine.text(ColumnID::maxConsecutiveFailed, DisplayFormat{}), "");
    EXPECT_EQ(fine.text(ColumnID::percentFailed, DisplayFormat{}), "0.00");

    // The sort value ignores whether anything was sent.
    HostRecord cleared = record("c.lan");
    cleared.lastStreak = 2;
    EXPECT_EQ(cleared.text(ColumnID::consecutiveFailed, DisplayFormat{}), "");
    EXPECT_EQ(cleared.sortValue(ColumnID::consecutiveFailed), SortValue::number(2));
}

// A tiny share still shows as a number: 1 of 1000000 is 0.0001 percent and reads "0.00". Only zero
// sent gives a blank cell, as there is nothing to divide by.
TEST(HostRecordText, Percentages) {
    struct Case {
        std::int64_t failed, sent;
        const char* text;
    } const cases[] = {
        {1, 3, "33.33"}, {2, 3, "66.67"}, {1, 8, "12.50"}, {5, 5, "100.00"}, {1, 1000000, "0.00"}, {0, 0, ""},
    };
    for (const Case& c : cases) {
        HostRecord r = record("a.lan");
        r.failed = c.failed;
        r.sent = c.sent;
        EXPECT_EQ(r.text(ColumnID::percentFailed, DisplayFormat{}), c.text) << c.failed << "/" << c.sent;
    }
}

// Replies without a time (the ping tool's report of a payload too small for a time stamp) count as
// successes but were never measured: the average is taken over the timed replies alone.
TEST(HostRecordText, AverageOverTimedRepliesOnly) {
    // Steps: a number is a success with that time, "-" a success without a time, "x" a failure,
    // "clear" clears the statistics, "merge" carries the record over to the same list again.
    struct Case {
        // In "10", "-", "merge", "-" there are three successes but one measured time, so the
        // average must stay 10. Counting the untimed replies would give 10 / 3 = 3.333. The
        // expected sort value is -1 when no reply was timed.
        std::vector<std::string> steps;
        const char* average;
        double sortValue;
    } const cases[] = {
        {{"-"}, "", -1},
        {{"x", "-", "-"}, "", -1},
        {{"10", "-"}, "10.000", 10},
        {{"-", "10", "-", "20"}, "15.000", 15},
        {{"10", "20", "x", "2.5"}, "10.833", 32.5 / 3},
        {{"1", "2"}, "1.500", 1.5},
        {{"10", "-", "merge", "-"}, "10.000", 10},
        {{"10", "-", "clear", "-"}, "", -1},
        {{"-", "clear", "4"}, "4.000", 4},
    };
    AppSettings settings;
    for (const Case& c : cases) {
        HostRecord r = record("a.lan");
        std::string name;
        for (const std::string& step : c.steps) {
            name += step + " ";
            if (step == "clear") {
                r.clearStatistics();
            } else if (step == "merge") {
                // Merging a record with a list that holds its own target must keep its statistics,
                // including what tells timed replies from untimed ones.
                r = HostMerge::merge({r}, {r.target}).at(0);
            } else {
                PingSample s;
                s.sentAt = kSent;
                s.success = step != "x";
                // A "-" must leave latencyMs empty, and std::stod would throw on it, as it would
                // on "x", which the success flag already keeps out.
                if (s.success && step != "-")
                    s.latencyMs = std::stod(step);
                r.ingest(s, settings);
            }
        }
        EXPECT_EQ(r.text(ColumnID::average, DisplayFormat{true, false}), c.average) << name;
        EXPECT_EQ(r.sortValue(ColumnID::average), SortValue::number(c.sortValue)) << name;
    }
}

// Whole milliseconds round to nearest with ties to the even number, so 1.5 and 2.5 both read "2".
// Rounding may carry, as 999.9996 becoming "1000.000" shows. A missing time is blank, while a
// measured 0 is "0.000".
TEST(DisplayFormat, Milliseconds) {
    struct Case {
        std::optional<double> ms;
        const char* high;
        const char* whole;
    } const cases[] = {
        {12.3456, "12.346", "12"},
        {std::nullopt, "", ""},
        {0.0, "0.000", "0"},
        {0.4999, "0.500", "0"},
        {1.5, "1.500", "2"},
        {2.5, "2.500", "2"},
        {999.9996, "1000.000", "1000"},
        {1234567.0, "1234567.000", "1234567"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DisplayFormat({true, false}).milliseconds(c.ms), c.high) << c.high;
        EXPECT_EQ(DisplayFormat({false, true}).milliseconds(c.ms), c.whole) << c.whole;
    }
    // The two flags get opposite values, so from() would fail here if it swapped them.
    AppSettings settings;
    settings.highResolutionTime = false;
    settings.useGMT = true;
    EXPECT_EQ(DisplayFormat::from(settings), (DisplayFormat{false, true}));
}

// A reverse name replaces the host only when the host is an address literal and the name is not
// empty; "gw.lan" keeps its own name although "other.lan" is known. For the IP cell a resolved
// address comes first, then the host itself if it is a literal.
TEST(HostRecordText, HostNameAndAddress) {
    struct Case {
        const char* host;
        std::optional<std::string> reverse;
        std::optional<std::string> resolved;
        const char* hostCell;
        const char* ipCell;
    } const cases[] = {
        {"2001:db8::5", "five.lan", std::nullopt, "five.lan", "2001:db8::5"},
        {"192.0.2.5", "five.lan", std::nullopt, "five.lan", "192.0.2.5"},
        {"192.0.2.5", "", std::nullopt, "192.0.2.5", "192.0.2.5"},
        {"gw.lan", "other.lan", "192.0.2.9", "gw.lan", "192.0.2.9"},
        {"gw.lan", std::nullopt, "", "gw.lan", ""},
        {"192.0.2.5", std::nullopt, "192.0.2.6", "192.0.2.5", "192.0.2.6"},
    };
    for (const Case& c : cases) {
        HostRecord r = record(c.host);
        r.reverseName = c.reverse;
        r.resolvedAddress = c.resolved;
        EXPECT_EQ(r.text(ColumnID::hostName, DisplayFormat{}), c.hostCell) << c.host;
        // The column sorts by the name that is shown, so a row under a reverse name is placed by
        // that name and not by its address.
        EXPECT_EQ(r.sortValue(ColumnID::hostName), SortValue::text(c.hostCell)) << c.host;
        EXPECT_EQ(r.ipText(), c.ipCell) << c.host;
        EXPECT_EQ(r.text(ColumnID::ipAddress, DisplayFormat{}), c.ipCell) << c.host;
    }
}

TEST(DateText, LocalAndGMT) {
    DateText& shared = DateText::shared();
    EXPECT_EQ(&shared, &DateText::shared());
    EXPECT_EQ(shared.string(kSent, false), "2027-01-01 01:30:05");
    EXPECT_EQ(shared.string(kSent, true), "2026-12-31 22:30:05");
    EXPECT_EQ(shared.string(kSent + std::chrono::milliseconds(999), true), "2026-12-31 22:30:05");
    // Before 1970 the fraction must be rounded down, not towards zero: 1 ms before the epoch
    // belongs to 23:59:59 of the day before, not to 00:00:00.
    EXPECT_EQ(shared.string(at(0) - std::chrono::milliseconds(1), true), "1969-12-31 23:59:59");
    EXPECT_EQ(shared.string(at(-2208988800), true), "1900-01-01 00:00:00");
}

// A formatter keeps the zone that TZ named when it was built, so several with different zones can
// live side by side. The environment belongs to the whole process, which is why the last line
// returns it to this file's zone.
TEST(DateText, ZoneReadWhenCreated) {
    ::setenv("TZ", "UTC", 1);
    DateText utc;
    EXPECT_EQ(utc.string(kSent, false), "2026-12-31 22:30:05");
    ::setenv("TZ", "XST-3", 1);
    DateText east;
    EXPECT_EQ(east.string(kSent, false), "2027-01-01 01:30:05");
    EXPECT_EQ(east.string(kSent, true), "2026-12-31 22:30:05");
    // Neither the second formatter nor a path expansion under yet another zone moves the first.
    ::setenv("TZ", "YST+7", 1);
    // The path expansion does follow the current TZ: seven hours west of GMT, 22:30:05 becomes
    // 15:30:05. The two formatters must not notice.
    EXPECT_EQ(PathTokens::expand("{time}", kSent), "153005");
    EXPECT_EQ(utc.string(kSent, false), "2026-12-31 22:30:05");
    EXPECT_EQ(east.string(kSent, false), "2027-01-01 01:30:05");
    ::setenv("TZ", "XST-3", 1);
}

// Two instants are used, 2026-12-31 22:30:05 and 2026-07-01 00:30:05 GMT, one on each side of a
// northern summer time. EST5EDT gives 17:30:05 in December (five hours back) and 20:30:05 on June
// 30 (four hours back). The ABC/DEF rule runs from the first Sunday of January to the last
// Saturday of December, so July takes the DEF offset of three hours east.
TEST(LocalZone, NamesAndPOSIXRules) {
    struct Case {
        const char* tz;
        std::int64_t at; // seconds since 1970
        const char* expected;
    } const cases[] = {
        {"UTC", 1798756205, "2026-12-31 22:30:05"},
        {":UTC", 1798756205, "2026-12-31 22:30:05"},
        {"Europe/Berlin", 1798756205, "2026-12-31 23:30:05"},
        {"Europe/Berlin", 1782865805, "2026-07-01 02:30:05"}, // summer time
        {"XST-3", 1798756205, "2027-01-01 01:30:05"},
        {"<+0330>-3:30", 1798756205, "2027-01-01 02:00:05"},
        {"EST5EDT,M3.2.0,M11.1.0", 1798756205, "2026-12-31 17:30:05"},
        {"EST5EDT,M3.2.0,M11.1.0", 1782865805, "2026-06-30 20:30:05"},
        {"EST5EDT", 1782865805, "2026-06-30 20:30:05"}, // the assumed rule
        {"ABC-1DEF-3,M1.1.0/0,M12.5.6/23", 1782865805, "2026-07-01 03:30:05"},
    };
    for (const Case& c : cases) {
        // TZ has to be set before the formatter is built, as the zone is read at that moment.
        test::ScopedEnv zone{"TZ", c.tz};
        DateText text;
        EXPECT_EQ(text.string(at(c.at), false), c.expected) << c.tz;
    }
}

TEST(DateText, SharedAcrossThreads) {
    std::vector<std::thread> threads;
    // One counter per thread, so no two threads write the same element and no lock is needed. The
    // counters are read only after every thread has been joined.
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 500; ++i) {
                // Each thread switches between GMT and local at every call, so a formatter that
                // mixed up concurrent calls would return the other text.
                const bool gmt = (i + t) % 2 == 0;
                const std::string text = DateText::shared().string(kSent, gmt);
                if (text != (gmt ? "2026-12-31 22:30:05" : "2027-01-01 01:30:05"))
                    ++wrong[static_cast<std::size_t>(t)];
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

// Sorts with the column's sort value the way the row sort does (stable, ascending) and gives the hosts.
std::vector<std::string> sortedHosts(std::vector<HostRecord> records, ColumnID column) {
    // Stability matters: rows with equal sort values keep the order they were added in, and
    // several expected lists below depend on that.
    std::stable_sort(records.begin(), records.end(), [column](const HostRecord& a, const HostRecord& b) {
        return a.sortValue(column) < b.sortValue(column);
    });
    std::vector<std::string> hosts;
    for (const HostRecord& r : records)
        hosts.push_back(r.target.host);
    return hosts;
}

TEST(SortValue, IPAddressColumn) {
    std::vector<HostRecord> records;
    for (const char* host : {"10.0.0.10", "fe80::b", "name-only.lan", "10.0.0.2", "FE80::A", "9.255.255.255"})
        records.push_back(record(host));
    HostRecord resolved = record("zeta.lan");
    resolved.resolvedAddress = "10.0.0.3";
    records.push_back(resolved);
    EXPECT_EQ(sortedHosts(records, ColumnID::ipAddress),
              (std::vector<std::string>{"9.255.255.255", "10.0.0.2", "zeta.lan", "10.0.0.10", "name-only.lan",
                                        "FE80::A", "fe80::b"}));
    // The text is lower-cased here because ip() values without a number compare by code point,
    // which would otherwise separate "FE80" from "fe80".
    EXPECT_EQ(record("FE80::A").sortValue(ColumnID::ipAddress), SortValue::ip(std::nullopt, "fe80::a"));
    EXPECT_EQ(record("10.0.0.2").sortValue(ColumnID::ipAddress), SortValue::ip(0x0A000002u, "10.0.0.2"));

    HostRecord replied = record("a.lan");
    replied.replyAddress = "192.0.2.1";
    EXPECT_EQ(replied.sortValue(ColumnID::replyIP), SortValue::ip(0xC0000201u, "192.0.2.1"));
    EXPECT_EQ(record("b.lan").sortValue(ColumnID::replyIP), SortValue::ip(std::nullopt, ""));
}

TEST(SortValue, Ordering) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        SortValue a, b;
        // Both directions are checked because false in both means a tie. NaN ties with a number,
        // and values of different kinds tie with each other. Such ties are not transitive, and
        // std::stable_sort needs them to be, so a column must give one kind of value for all its
        // rows.
        bool before, after; // a before b, b before a
    } const cases[] = {
        {"numbers", SortValue::number(-1), SortValue::number(0.5), true, false},
        {"equal numbers", SortValue::number(2), SortValue::number(2), false, false},
        {"NaN", SortValue::number(nan), SortValue::number(1), false, false},
        {"texts ignore case", SortValue::text("alpha"), SortValue::text("ALPHA"), false, false},
        {"texts by letter", SortValue::text("alpha"), SortValue::text("Beta"), true, false},
        {"upper before lower in bytes, not here", SortValue::text("Zulu"), SortValue::text("apple"), false,
         true},
        {"empty text first", SortValue::text(""), SortValue::text("a"), true, false},
        {"dates", SortValue::date(kSent), SortValue::date(kSent + std::chrono::seconds(1)), true, false},
        {"distant past first", SortValue::date(distantPast), SortValue::date(at(0)), true, false},
        {"ip values", SortValue::ip(2, "10.0.0.2"), SortValue::ip(10, "10.0.0.10"), true, false},
        {"ip equal values, texts", SortValue::ip(1, "a"), SortValue::ip(1, "b"), true, false},
        {"ip identical", SortValue::ip(1, "a"), SortValue::ip(1, "a"), false, false},
        {"ip value before none", SortValue::ip(0xFFFFFFFFu, "z"), SortValue::ip(std::nullopt, ""), true,
         false},
        {"ip without values by code point", SortValue::ip(std::nullopt, "B"),
         SortValue::ip(std::nullopt, "a"), true, false},
        {"number and text", SortValue::number(1), SortValue::text("2"), false, false},
        {"text and ip", SortValue::text("1"), SortValue::ip(1, "1"), false, false},
        {"date and number", SortValue::date(at(0)), SortValue::number(1), false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a < c.b, c.before) << c.name;
        EXPECT_EQ(c.b < c.a, c.after) << c.name;
        EXPECT_EQ(SortValue::before(c.a, c.b), c.before) << c.name;
    }
    EXPECT_EQ(SortValue::ip(1, "a"), SortValue::ip(1, "a"));
    EXPECT_FALSE(SortValue::ip(1, "a") == SortValue::ip(std::nullopt, "a"));
    // Equality is stricter than a tie in the order: "a" and "A" sort alike, yet they are not
    // equal.
    EXPECT_FALSE(SortValue::text("a") == SortValue::text("A"));
    EXPECT_FALSE(SortValue::number(1) == SortValue::text("1"));
    EXPECT_EQ(SortValue::text("x").kind(), SortValue::Kind::text);
}

// A missing measurement sorts as -1, below a real 0, and a missing date as distantPast, before any
// real one; plain counts start at 0. The status, name and address columns have their own tests
// above.
TEST(SortValue, ColumnsOfANewRecord) {
    const HostRecord r = record("gw.lan", 8080);
    struct Case {
        ColumnID column;
        SortValue expected;
    } const cases[] = {
        {ColumnID::order, SortValue::number(4)},
        {ColumnID::group, SortValue::text("Core")},
        {ColumnID::description, SortValue::text("Edge router")},
        {ColumnID::pingType, SortValue::text("TCP 8080")},
        {ColumnID::succeeded, SortValue::number(0)},
        {ColumnID::failed, SortValue::number(0)},
        {ColumnID::percentFailed, SortValue::number(-1)},
        {ColumnID::totalSent, SortValue::number(0)},
        {ColumnID::lastPingMs, SortValue::number(-1)},
        {ColumnID::average, SortValue::number(-1)},
        {ColumnID::minimum, SortValue::number(-1)},
        {ColumnID::maximum, SortValue::number(-1)},
        {ColumnID::ttl, SortValue::number(-1)},
        {ColumnID::lastSucceed, SortValue::date(distantPast)},
        {ColumnID::lastFailed, SortValue::date(distantPast)},
        {ColumnID::consecutiveFailed, SortValue::number(0)},
        {ColumnID::maxConsecutiveFailed, SortValue::number(0)},
        {ColumnID::maxConsecutiveFailedTime, SortValue::date(distantPast)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(r.sortValue(c.column), c.expected) << rawValue(c.column);

    HostRecord probed = r;
    probed.sent = 4;
    probed.failed = 1;
    probed.succeeded = 3;
    probed.latencyTotalMs = 7.5;
    // Zero is a measured value here and must stay 0, not fall back to the -1 that stands for none.
    // The percentage is 1 of 4, the average 7.5 / 3.
    probed.lastLatencyMs = 0;
    probed.lastTTL = 0;
    probed.lastFailureAt = kSent;
    EXPECT_EQ(probed.sortValue(ColumnID::percentFailed), SortValue::number(25));
    EXPECT_EQ(probed.sortValue(ColumnID::average), SortValue::number(2.5));
    EXPECT_EQ(probed.sortValue(ColumnID::lastPingMs), SortValue::number(0));
    EXPECT_EQ(probed.sortValue(ColumnID::ttl), SortValue::number(0));
    EXPECT_EQ(probed.sortValue(ColumnID::lastFailed), SortValue::date(kSent));
}

TEST(SortValue, DisabledAfterEnabledAndMissingDatesFirst) {
    std::vector<HostRecord> records;
    auto add = [&](const char* host, bool enabled, ProbeStatus status, std::optional<TimeStamp> lastOK) {
        HostRecord r = record(host);
        r.enabled = enabled;
        r.lastStatus = status;
        r.lastSuccessAt = lastOK;
        records.push_back(r);
    };
    add("off-up", false, ProbeStatus::up, kSent);
    add("up", true, ProbeStatus::up, kSent + std::chrono::seconds(5));
    add("waiting", true, ProbeStatus::unknown, std::nullopt);
    add("down", true, ProbeStatus::down, kSent - std::chrono::seconds(5));
    add("off-down", false, ProbeStatus::down, std::nullopt);
    // Both disabled rows tie at the same rank and keep the order they were added in, although
    // their last results differ.
    EXPECT_EQ(sortedHosts(records, ColumnID::status),
              (std::vector<std::string>{"down", "waiting", "up", "off-up", "off-down"}));
    // Being disabled plays no part in this column: "waiting" and "off-down" lead because they have
    // no date, and the rest follow by time.
    EXPECT_EQ(sortedHosts(records, ColumnID::lastSucceed),
              (std::vector<std::string>{"waiting", "off-down", "down", "off-up", "up"}));
}

// "Alpha.lan" and "alpha.lan" tie and keep their order; "ALPHA2.lan" follows since the dot sorts
// before the digit. The accented name belongs between b and z, whereas a comparison of UTF-8 bytes
// would put it after "zulu.lan".
TEST(SortValue, TextsSortCaseInsensitively) {
    std::vector<HostRecord> records;
    for (const char* host : {"beta.lan", "Alpha.lan", "alpha.lan", "ALPHA2.lan", "Éclair.lan", "zulu.lan"})
        records.push_back(record(host));
    EXPECT_EQ(sortedHosts(records, ColumnID::hostName),
              (std::vector<std::string>{"Alpha.lan", "alpha.lan", "ALPHA2.lan", "beta.lan", "Éclair.lan",
                                        "zulu.lan"}));
}

} // namespace
} // namespace sl
