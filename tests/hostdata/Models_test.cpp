/*
 * Feeds ping samples into host records and checks what comes back: the alert flags, the counters
 * and streaks, the history lines, and the records that a merge with a newly parsed target list
 * carries over. Small builders make the records and samples, and every step number becomes a send
 * time a fixed number of seconds after one base instant, so expected times can be written as
 * steps. Samples must go in oldest first, because streaks, folded lines and the history cap all
 * depend on what was ingested before. Later tests drive the history ring directly, and also check
 * line ids, pooled texts and the stored send time. The text pool outlives single records, so its
 * size is compared with a value taken beforehand.
 */
#include "hostdata/Models.h"

#include "hostdata/Settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace sl {
namespace {

// A fixed instant instead of the current time, so that two calls of at() with the same step
// compare equal and every run sees the same values.
const TimeStamp kBase = std::chrono::system_clock::from_time_t(1798756205);

TimeStamp at(int step) {
    return kBase + std::chrono::seconds(step);
}

// The port sits between host and group in ParsedTarget but comes after the group here. The
// description stays empty, which lets the merge test tell an old target from a parsed one.
HostRecord record(std::string host, std::string group = {}, std::optional<std::uint16_t> port = {},
                  std::int64_t order = 1) {
    return HostRecord(ParsedTarget{std::move(host), port, "", std::move(group), order});
}

// Passing std::nullopt for ms gives a success that has no reply time, which ingest must count
// without touching the reply-time totals.
PingSample ok(int step, std::optional<double> ms = 10.0) {
    PingSample s;
    s.success = true;
    s.latencyMs = ms;
    s.sentAt = at(step);
    return s;
}

// Passing std::nullopt gives a failure without an error text, the case in which the record falls
// back on a text of its own. The success flag is left at its default.
PingSample fail(int step, std::optional<std::string> error = std::string("Timeout")) {
    PingSample s;
    s.error = std::move(error);
    s.sentAt = at(step);
    return s;
}

// "f" beep on failure, "r" beep on recovery, "F" failure command, "S" success command.
std::string flags(const IngestEffect& e) {
    // The letters are appended in the fixed order f, r, F, S, so an expected string such as "fF"
    // or "rS" must keep that order to match.
    std::string out;
    if (e.beepOnFailure)
        out += 'f';
    if (e.beepOnRecovery)
        out += 'r';
    if (e.runFailureCommand)
        out += 'F';
    if (e.runSuccessCommand)
        out += 'S';
    return out;
}

// Outcomes as letters: 'S' success, 'F' failure.
std::vector<std::string> run(HostRecord& host, const std::string& outcomes, const AppSettings& settings) {
    // One entry per sample, taken from the same host, so each entry depends on the outcomes before
    // it. The sample at index i is sent at step i, which is what lets the tables name times by
    // position in the string.
    std::vector<std::string> got;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const int step = static_cast<int>(i);
        // Anything other than 'S' is sent as a failure.
        got.push_back(flags(host.ingest(outcomes[i] == 'S' ? ok(step) : fail(step), settings)));
    }
    return got;
}

// Each row replays a string of outcomes. With threshold 3 and "FFFFS", the first two failures
// raise nothing, the third beeps and runs the failure command, and the fourth only beeps, since
// the command runs once per streak. The success then beeps for the recovery and runs the success
// command.
TEST(HostRecordIngest, FlagsAndStreaks) {
    struct Case {
        const char* name;
        // Values below 1 act as 1, so the first failure already alerts.
        std::int64_t threshold;
        bool beepFailed, beepRecovered;
        // A command made up only of blanks counts as not set, and the blanks include the no-break
        // space and the line separator, not just ASCII ones. Blanks around other text do not unset
        // it.
        const char* failureCommand;
        const char* successCommand;
        std::string outcomes;
        // One entry per letter of outcomes, compared as a whole vector, so the two lengths must
        // match.
        std::vector<std::string> flags;
        std::int64_t current, last, max;
        // The step of the failure that first brought the longest streak to its length, or nothing
        // when no sample failed.
        std::optional<int> maxAtStep;
    } const cases[] = {
        {"threshold 3, full alerting",
         3,
         true,
         true,
         "notify down",
         "notify up",
         "FFFFS",
         {"", "", "fF", "f", "rS"},
         0,
         4,
         4,
         3},
        {"threshold 3, no beeps",
         3,
         false,
         false,
         "notify down",
         "notify up",
         "FFFFS",
         {"", "", "F", "", "S"},
         0,
         4,
         4,
         3},
        {"threshold 3, beeps only", 3, true, true, "", "", "FFFFS", {"", "", "f", "f", "r"}, 0, 4, 4, 3},
        {"under the threshold nothing fires, last streak kept",
         3,
         true,
         true,
         "x",
         "y",
         "FFSSS",
         {"", "", "", "", ""},
         0,
         2,
         2,
         1},
        {"threshold 0 acts as 1", 0, false, false, "x", "y", "FSF", {"F", "S", "F"}, 1, 1, 1, 0},
        {"negative threshold acts as 1", -5, true, false, "x", "", "FF", {"fF", "f"}, 2, 2, 2, 1},
        {"blank commands are not set",
         1,
         false,
         false,
         " \t\r\n\u00a0\u2028",
         "\n \n",
         "FS",
         {"", ""},
         0,
         1,
         1,
         0},
        {"command with surrounding blanks is set",
         1,
         false,
         false,
         "  run  ",
         "\tok\n",
         "FS",
         {"F", "S"},
         0,
         1,
         1,
         0},
        {"failure command once per streak",
         2,
         false,
         false,
         "x",
         "y",
         "FFFSFFS",
         {"", "F", "", "S", "", "F", "S"},
         0,
         2,
         3,
         2},
        {"max streak time is the first to reach it",
         1,
         false,
         false,
         "",
         "",
         "FFSFFSF",
         {"", "", "", "", "", "", ""},
         1,
         1,
         2,
         1},
        {"successes only", 1, true, true, "x", "y", "SSS", {"", "", ""}, 0, 0, 0, std::nullopt},
        {"recovery only after reaching the threshold",
         2,
         true,
         true,
         "x",
         "y",
         "FSFFS",
         {"", "", "", "fF", "rS"},
         0,
         2,
         2,
         3},
    };
    // A row with two streaks, "FFFSFFS" at threshold 2: the failure command runs at steps 1 and 5,
    // each time the streak reaches 2, and the success command at steps 3 and 6. The current streak
    // ends at 0, the last one is 2 and the longest 3.
    for (const Case& c : cases) {
        AppSettings settings;
        settings.alertAfterConsecutive = c.threshold;
        settings.beepOnFailed = c.beepFailed;
        settings.beepOnSuccessAfterFailure = c.beepRecovered;
        settings.failureCommand = c.failureCommand;
        settings.successCommand = c.successCommand;
        HostRecord host = record("a.lan");
        EXPECT_EQ(run(host, c.outcomes, settings), c.flags) << c.name;
        EXPECT_EQ(host.currentStreak, c.current) << c.name;
        // The last streak follows a running one and stays when a success ends it: "FSF" ends with
        // current 1 and last 1, while "FFSSS" still shows 2 after three successes.
        EXPECT_EQ(host.lastStreak, c.last) << c.name;
        EXPECT_EQ(host.maxConsecutiveFailed, c.max) << c.name;
        // An equal streak later on does not move the time. In "FFSFFSF" a streak of 2 is reached
        // at steps 1 and 4, and step 1 stays.
        EXPECT_EQ(host.maxConsecutiveFailedAt, c.maxAtStep ? std::optional(at(*c.maxAtStep)) : std::nullopt)
            << c.name;
        const auto failures = std::count(c.outcomes.begin(), c.outcomes.end(), 'F');
        EXPECT_EQ(host.sent, static_cast<std::int64_t>(c.outcomes.size())) << c.name;
        EXPECT_EQ(host.failed, failures) << c.name;
        EXPECT_EQ(host.succeeded, host.sent - failures) << c.name;
        EXPECT_EQ(host.lastStatus, c.outcomes.back() == 'S' ? ProbeStatus::up : ProbeStatus::down) << c.name;
    }
}

// Five samples in a row on one record show which fields each kind of sample overwrites, clears or
// leaves alone.
TEST(HostRecordIngest, ReplyTimesAndFields) {
    const AppSettings settings;
    HostRecord host = record("a.lan");

    PingSample first = ok(0, 12.5);
    first.ttl = 64;
    first.replyAddress = "192.0.2.1";
    first.address = "192.0.2.1";
    host.ingest(first, settings);
    EXPECT_EQ(host.resolvedAddress, "192.0.2.1");
    EXPECT_EQ(host.lastLatencyMs, 12.5);
    EXPECT_EQ(host.minLatencyMs, 12.5);
    EXPECT_EQ(host.maxLatencyMs, 12.5);
    EXPECT_EQ(host.lastTTL, 64);
    EXPECT_EQ(host.replyAddress, "192.0.2.1");
    EXPECT_EQ(host.lastSuccessAt, at(0));

    // A failure without an error text, an empty probed address and no TTL.
    PingSample second = fail(1, std::nullopt);
    // An empty address is not the same as an absent one, and neither may wipe the address resolved
    // by the first sample.
    second.address = "";
    host.ingest(second, settings);
    // The fallback text belongs to the record only. The history line keeps the missing error as
    // missing.
    EXPECT_EQ(host.lastError, "No reply");
    EXPECT_EQ(host.history.back().error, std::nullopt);
    // A failure clears the last reply time, but the TTL and the reply address of the last success
    // stay.
    EXPECT_EQ(host.lastLatencyMs, std::nullopt);
    EXPECT_EQ(host.lastTTL, 64);
    EXPECT_EQ(host.replyAddress, "192.0.2.1");
    EXPECT_EQ(host.resolvedAddress, "192.0.2.1");
    EXPECT_EQ(host.lastFailureAt, at(1));
    EXPECT_EQ(host.lastStatus, ProbeStatus::down);

    // A success without a reply time counts but leaves the reply-time fields alone.
    PingSample third = ok(2, std::nullopt);
    // An empty reply address on a success is ignored as well, while the probed address next to it
    // is new and replaces the old one.
    third.replyAddress = "";
    third.address = "192.0.2.9";
    host.ingest(third, settings);
    EXPECT_EQ(host.succeeded, 2);
    EXPECT_EQ(host.lastLatencyMs, std::nullopt);
    EXPECT_EQ(host.latencyTotalMs, 12.5);
    EXPECT_EQ(host.minLatencyMs, 12.5);
    EXPECT_EQ(host.lastError, std::nullopt);
    EXPECT_EQ(host.replyAddress, "192.0.2.1");
    EXPECT_EQ(host.resolvedAddress, "192.0.2.9");

    PingSample fourth = ok(3, 3.25);
    fourth.ttl = 57;
    fourth.replyAddress = "192.0.2.7";
    host.ingest(fourth, settings);
    host.ingest(ok(4, 40.0), settings);
    EXPECT_EQ(host.lastLatencyMs, 40.0);
    EXPECT_EQ(host.minLatencyMs, 3.25);
    EXPECT_EQ(host.maxLatencyMs, 40.0);
    // 12.5 + 3.25 + 40.0 = 55.75; the success without a reply time adds nothing. All these values
    // are exact in binary, so comparing them with EXPECT_EQ is sound.
    EXPECT_EQ(host.latencyTotalMs, 55.75);
    EXPECT_EQ(host.lastTTL, 57);
    EXPECT_EQ(host.replyAddress, "192.0.2.7");
    EXPECT_EQ(host.sent, 5);
}

TEST(HostRecordIngest, SkippedSampleChangesNothing) {
    AppSettings settings;
    settings.failureCommand = "x";
    HostRecord host = record("a.lan");
    host.ingest(fail(0), settings);
    // Taken after one failure, so the comparison covers a record that already has a streak, an
    // error and counters to disturb.
    const HostRecord before = host;
    PingSample skipped;
    skipped.skipped = true;
    // The record has no such address, so it would show up in the comparison if a skipped sample
    // were still used for resolution.
    skipped.address = "192.0.2.50";
    EXPECT_EQ(host.ingest(skipped, settings), IngestEffect{});
    EXPECT_EQ(host, before);
}

// What a history line should hold. endStep is set only when a line stands for several samples; a
// line made from a single one has no end time.
struct Line {
    bool success;
    std::int64_t count;
    int sentStep;
    std::optional<int> endStep;
};

// The first three modes never fold: two failures in a row under failedOnly give two lines. Under
// statusChange a run of equal outcomes is one line, so ten failures become a line with count 10,
// sent at step 0 and ended at step 9. "SSFSS" gives three lines, because the second run of
// successes does not resume the first.
TEST(HostRecordIngest, HistoryModes) {
    struct Case {
        LowerPaneMode mode;
        std::string outcomes;
        std::vector<Line> lines;
    } const cases[] = {
        {LowerPaneMode::all, "SFS", {{true, 1, 0, {}}, {false, 1, 1, {}}, {true, 1, 2, {}}}},
        {LowerPaneMode::failedOnly, "SFSFF", {{false, 1, 1, {}}, {false, 1, 3, {}}, {false, 1, 4, {}}}},
        {LowerPaneMode::off, "SFSF", {}},
        {LowerPaneMode::statusChange, "FFFFFFFFFFS", {{false, 10, 0, 9}, {true, 1, 10, {}}}},
        {LowerPaneMode::statusChange, "SSFSS", {{true, 2, 0, 1}, {false, 1, 2, {}}, {true, 2, 3, 4}}},
    };
    for (const Case& c : cases) {
        AppSettings settings;
        settings.lowerPaneMode = c.mode;
        HostRecord host = record("a.lan");
        run(host, c.outcomes, settings);
        const std::string name = std::string(rawValue(c.mode)) + " " + c.outcomes;
        // Fatal on purpose, since the loop below indexes the history by the expected lines.
        ASSERT_EQ(host.history.size(), c.lines.size()) << name;
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            const HistoryEntry& got = host.history[i];
            EXPECT_EQ(got.success, c.lines[i].success) << name << " line " << i;
            EXPECT_EQ(got.count, c.lines[i].count) << name << " line " << i;
            EXPECT_EQ(got.sentAt, at(c.lines[i].sentStep)) << name << " line " << i;
            EXPECT_EQ(got.endedAt, c.lines[i].endStep ? std::optional(at(*c.lines[i].endStep)) : std::nullopt)
                << name << " line " << i;
            EXPECT_FALSE(got.id.isNil()) << name;
        }
        // Starting at 1 compares each line with its predecessor, and makes no pass at all over the
        // empty history of the off mode.
        for (std::size_t i = 1; i < host.history.size(); ++i)
            EXPECT_NE(host.history[i].id, host.history[i - 1].id) << name;
    }
}

TEST(HostRecordIngest, StatusChangeFoldTakesTheLatestSample) {
    AppSettings settings;
    settings.lowerPaneMode = LowerPaneMode::statusChange;
    HostRecord host = record("a.lan");
    PingSample first = ok(0, 5.0);
    first.ttl = 64;
    first.replyAddress = "192.0.2.1";
    host.ingest(first, settings);
    // Kept before the next sample folds into this line, to prove that the fold keeps the id.
    const HistoryLineId lineId = host.history.back().id;
    host.ingest(ok(1, std::nullopt), settings); // no reply time, TTL or address: they become absent
    ASSERT_EQ(host.history.size(), 1u);
    const HistoryEntry& line = host.history.back();
    EXPECT_EQ(line.id, lineId);
    EXPECT_EQ(line.sentAt, at(0));
    // The start time stays with the first sample and only the end moves, while the reply fields
    // are those of the newest sample even where it has none.
    EXPECT_EQ(line.endedAt, at(1));
    EXPECT_EQ(line.count, 2);
    EXPECT_EQ(line.latencyMs, std::nullopt);
    EXPECT_EQ(line.ttl, std::nullopt);
    EXPECT_EQ(line.replyAddress, std::nullopt);

    host.ingest(fail(2, "Host unreachable"), settings);
    // This failure folds into the line of the one before and takes its "Host unreachable" away, so
    // the line has no error while the record shows its fallback text.
    host.ingest(fail(3, std::nullopt), settings);
    ASSERT_EQ(host.history.size(), 2u);
    EXPECT_EQ(host.history.back().error, std::nullopt);
    EXPECT_EQ(host.lastError, "No reply");
}

// The cap counts lines, not samples, and a limit below 1 keeps one line. With limit 2, "SFSFF"
// under statusChange makes the lines S0, F1, S2 and F3, the last one covering steps 3 and 4. S2
// and F3 remain, so the last send step is 3 and not 4.
TEST(HostRecordIngest, HistoryCap) {
    struct Case {
        std::int64_t limit;
        LowerPaneMode mode;
        std::string outcomes;
        std::size_t size;
        int firstSentStep;
        int lastSentStep;
    } const cases[] = {
        {10, LowerPaneMode::all, std::string(10, 'S'), 10, 0, 9},
        {10, LowerPaneMode::all, std::string(11, 'S'), 10, 1, 10},
        {10, LowerPaneMode::all, std::string(25, 'F'), 10, 15, 24},
        {0, LowerPaneMode::all, "SFS", 1, 2, 2},
        {-3, LowerPaneMode::failedOnly, "FFS", 1, 1, 1},
        {2, LowerPaneMode::statusChange, "SFSFF", 2, 2, 3},
    };
    for (const Case& c : cases) {
        AppSettings settings;
        settings.historyLimit = c.limit;
        settings.lowerPaneMode = c.mode;
        HostRecord host = record("a.lan");
        run(host, c.outcomes, settings);
        // Fatal on a wrong size, so that front() and back() are not reached with an empty history.
        ASSERT_EQ(host.history.size(), c.size) << c.limit << " " << c.outcomes;
        EXPECT_EQ(host.history.front().sentAt, at(c.firstSentStep)) << c.limit << " " << c.outcomes;
        EXPECT_EQ(host.history.back().sentAt, at(c.lastSentStep));
    }
}

TEST(HostRecord, ClearStatisticsKeepsIdentityAndResolution) {
    AppSettings settings;
    HostRecord host = record("192.0.2.4", "Core", 22, 7);
    host.enabled = false;
    host.reverseName = "four.lan";
    host.didReverseLookup = true;
    PingSample s = ok(0, 3.0);
    s.ttl = 64;
    s.replyAddress = "192.0.2.4";
    // The probed address is what sets resolvedAddress, which must survive the clearing, unlike the
    // reply address with the same text.
    s.address = "192.0.2.4";
    host.ingest(s, settings);
    host.ingest(fail(1), settings);

    HostRecord cleared = host;
    cleared.clearStatistics();

    // Built from the target alone and then given just the fields that must survive. Any other
    // field that clearing leaves behind makes the comparison fail.
    HostRecord expected(host.target);
    // A new record gets an id of its own, so the old one has to be copied in before whole records
    // can be compared.
    expected.id = host.id;
    expected.enabled = false;
    expected.resolvedAddress = "192.0.2.4";
    expected.reverseName = "four.lan";
    expected.didReverseLookup = true;
    EXPECT_EQ(cleared, expected);
    EXPECT_EQ(cleared.lastStatus, ProbeStatus::unknown);
    EXPECT_TRUE(cleared.history.empty());
}

TEST(ProbeStatus, RawValues) {
    EXPECT_EQ(rawValue(ProbeStatus::unknown), "unknown");
    EXPECT_EQ(rawValue(ProbeStatus::up), "up");
    EXPECT_EQ(rawValue(ProbeStatus::down), "down");
}

TEST(HostMerge, CarriesRecordsOver) {
    // Existing records get marked by their sent count so that the merge result shows which one
    // each parsed entry received (0 = a new record).
    auto existingList = [] {
        std::vector<HostRecord> list;
        // The mark is also the record's position counted from 1, which the check below relies on
        // to find the old record again. New rows must continue the numbering.
        auto add = [&](std::string host, std::string group, std::optional<std::uint16_t> port,
                       std::int64_t mark) {
            HostRecord r =
                record(std::move(host), std::move(group), port, static_cast<std::int64_t>(list.size()) + 1);
            r.sent = mark;
            r.resolvedAddress = "addr" + std::to_string(mark);
            // Odd marks are disabled and even ones enabled, so the flag has to travel with its
            // record to match.
            r.enabled = mark % 2 == 0;
            r.history.push_back(HistoryEntry{HistoryLineId::next(), true, at(0), {}, 1.0, 64, {}, {}, 1});
            list.push_back(std::move(r));
        };
        // The first two differ only in letter case, the two beta.lan only in group, and gamma.lan
        // is the one with a port. The cases below pick at these differences.
        add("Alpha.lan", "G", {}, 1);
        add("alpha.lan", "G", {}, 2);
        add("beta.lan", "G", {}, 3);
        add("beta.lan", "Other", {}, 4);
        add("gamma.lan", "", 80, 5);
        add("delta.lan", "", {}, 6);
        return list;
    }();

    struct Entry {
        std::string host;
        std::string group;
        std::optional<std::uint16_t> port;
    };
    struct Case {
        const char* name;
        std::vector<Entry> parsed;
        // One mark per parsed entry, in the order of the parsed list.
        std::vector<std::int64_t> marks;
    } const cases[] = {
        {"same list keeps every record",
         {{"Alpha.lan", "G", {}},
          {"alpha.lan", "G", {}},
          {"beta.lan", "G", {}},
          {"beta.lan", "Other", {}},
          {"gamma.lan", "", 80},
          {"delta.lan", "", {}}},
         {1, 2, 3, 4, 5, 6}},
        {"letter case only: duplicates in old order, surplus new",
         {{"ALPHA.LAN", "G", {}}, {"alpha.lan", "G", {}}, {"AlPhA.lan", "G", {}}},
         {1, 2, 0}},
        {"group is case-sensitive", {{"beta.lan", "g", {}}, {"beta.lan", "Other", {}}}, {0, 4}},
        {"renamed group gives new records", {{"Alpha.lan", "H", {}}, {"alpha.lan", "H", {}}}, {0, 0}},
        {"added port gives a new record",
         {{"delta.lan", "", 443}, {"gamma.lan", "", {}}, {"gamma.lan", "", 80}},
         {0, 0, 5}},
        {"moved hosts keep their records",
         {{"delta.lan", "", {}}, {"beta.lan", "G", {}}, {"Alpha.lan", "G", {}}},
         {6, 3, 1}},
        {"empty list", {}, {}},
    };
    // A record is matched by host regardless of letter case, and by exact group and port. Records
    // that match alike are handed out in their old order, each once: for ALPHA.LAN, alpha.lan and
    // AlPhA.lan the first gets mark 1, the second mark 2, and the third finds none left and is
    // new.
    for (const Case& c : cases) {
        std::vector<ParsedTarget> parsed;
        for (const Entry& e : c.parsed)
            parsed.push_back(ParsedTarget{e.host, e.port, "desc " + e.host, e.group,
                                          static_cast<std::int64_t>(parsed.size()) + 1});
        const std::vector<HostRecord> merged = HostMerge::merge(existingList, parsed);
        ASSERT_EQ(merged.size(), parsed.size()) << c.name;
        for (std::size_t i = 0; i < merged.size(); ++i) {
            const HostRecord& got = merged[i];
            // Carried records take the parsed target too, with its spelling, description and
            // order.
            EXPECT_EQ(got.target, parsed[i]) << c.name << " #" << i;
            EXPECT_EQ(got.sent, c.marks[i]) << c.name << " #" << i;
            if (c.marks[i] == 0) {
                HostRecord fresh(parsed[i]);
                // The id is the one field that cannot be predicted, so it is copied over here and
                // checked separately against the old ids.
                fresh.id = got.id;
                EXPECT_EQ(got, fresh) << c.name << " #" << i;
                for (const HostRecord& old : existingList)
                    EXPECT_NE(got.id, old.id) << c.name << " #" << i;
            } else {
                // Marks count from 1, hence the subtraction. Apart from the target, the merged
                // record must equal the old one, including id, history and enabled flag.
                HostRecord old = existingList[static_cast<std::size_t>(c.marks[i] - 1)];
                old.target = parsed[i];
                EXPECT_EQ(got, old) << c.name << " #" << i;
            }
        }
    }
}

// The ring wraps and grows: lines stay oldest first through drops at the front, growth while the
// ring is wrapped, copies and a long capped run.
TEST(HistoryRing, KeepsLineOrderAcrossWrapGrowthAndCopies) {
    // The count doubles as the line's label, so the order can be read back as plain numbers.
    auto line = [](int step) {
        HistoryEntry e;
        e.sentAt = at(step);
        e.count = step;
        return e;
    };
    auto steps = [](const HistoryRing& ring) {
        std::vector<std::int64_t> out;
        for (const HistoryEntry& e : ring)
            out.push_back(e.count);
        return out;
    };
    HistoryRing ring;
    for (int i = 1; i <= 4; ++i)
        ring.push_back(line(i));
    ring.dropFront(3);
    for (int i = 5; i <= 7; ++i)
        ring.push_back(line(i)); // wrapped: the head is no longer at the start
    for (int i = 8; i <= 12; ++i)
        ring.push_back(line(i)); // grows while wrapped
    EXPECT_EQ(steps(ring), (std::vector<std::int64_t>{4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(ring.front().count, 4);
    EXPECT_EQ(ring.back().count, 12);
    EXPECT_EQ(ring[2].count, 6);
    EXPECT_EQ(ring.end() - ring.begin(), 9);

    HistoryRing copy = ring;
    EXPECT_EQ(copy, ring);
    // Dropping from the copy must leave the original as it was, which the inequality shows.
    copy.dropFront(1);
    EXPECT_NE(copy, ring);
    HistoryRing moved = std::move(copy);
    EXPECT_EQ(steps(moved), (std::vector<std::int64_t>{5, 6, 7, 8, 9, 10, 11, 12}));
    // Dropping more lines than the ring holds, 100 of 8, just empties it.
    moved.dropFront(100);
    EXPECT_TRUE(moved.empty());

    // A capped record: the history holds the newest lines at every step.
    HostRecord host{ParsedTarget{"h", std::nullopt, "", "", 1}};
    AppSettings settings;
    settings.historyLimit = 3;
    settings.lowerPaneMode = LowerPaneMode::all;
    for (int i = 1; i <= 50; ++i) {
        PingSample s;
        s.success = i % 2 == 0;
        s.sentAt = at(i);
        host.ingest(s, settings);
        // The size grows to 3 and stays there. At i = 5 the lines are 3, 4 and 5, so the front is
        // at max(1, 5 - 2) = 3.
        ASSERT_EQ(host.history.size(), static_cast<std::size_t>(std::min(i, 3)));
        EXPECT_EQ(host.history.back().sentAt, at(i));
        EXPECT_EQ(host.history.front().sentAt, at(std::max(1, i - 2)));
    }
}

// History lines keep their own reply texts through folds, drops and copies, share one pooled value
// per text with the record, and give it back when the record goes.
TEST(HistoryRing, LinesShareTheRecordsTextsAndGiveThemBack) {
    const std::string error = "Destination host unreachable (a long text, pooled, not inline)";
    const std::string reply = "2001:db8:ffff:ffff:ffff:ffff:ffff:fffe";
    // Other holders may already have texts in the pool, so only the difference from this size is
    // checked.
    const std::size_t before = TextPool::size();
    {
        // The record and its copy live in this inner block so that both are destroyed before the
        // final size check.
        HostRecord host = record("2001:db8::1");
        AppSettings settings;
        settings.historyLimit = 4;
        settings.lowerPaneMode = LowerPaneMode::all;
        for (int i = 1; i <= 20; ++i) {
            PingSample s = i % 4 == 0 ? ok(i) : fail(i, error);
            if (s.success)
                s.replyAddress = reply;
            host.ingest(s, settings);
        }
        // Every fourth sample succeeds and four lines are kept: 17, 18 and 19 with the error, then
        // 20 with the reply address.
        ASSERT_EQ(host.history.size(), 4u);
        EXPECT_EQ(host.history[0].error, error);
        EXPECT_EQ(host.history[0].replyAddress, std::nullopt);
        EXPECT_EQ(host.history[1].error, error);
        EXPECT_EQ(host.history[3].error, std::nullopt);
        EXPECT_EQ(host.history[3].replyAddress, reply);
        EXPECT_EQ(host.replyAddress, reply);
        // The success cleared the record's own error, so from here on the history lines alone keep
        // that text in the pool.
        EXPECT_EQ(host.lastError, std::nullopt);
        EXPECT_EQ(TextPool::size(), before + 2); // one error and one address, however many lines

        HostRecord copy = host;
        EXPECT_EQ(copy, host);
        // The copy must hold its texts by itself: its lines still read correctly, and the pool
        // still has both values.
        host.history.clear();
        EXPECT_EQ(copy.history[2].error, error);
        EXPECT_EQ(TextPool::size(), before + 2);

        settings.lowerPaneMode = LowerPaneMode::statusChange;
        copy.ingest(ok(21), settings);
        copy.ingest(ok(22), settings);
        // The last line stood for sample 20 alone. Samples 21 and 22 are successes as well and
        // fold into it, which makes 3.
        EXPECT_EQ(copy.history.back().count, 3);
        EXPECT_EQ(copy.history.back().replyAddress, std::nullopt); // the newest sample named none
    }
    EXPECT_EQ(TextPool::size(), before);
}

// A capped history reaches its cap without needing room for one line more: the ring that holds the
// cap's worth of lines never grows at the next line, whatever the cap (a power of two or not),
// while its lines stay the newest ones.
TEST(HistoryRing, ACappedHistoryNeedsNoSpareSlot) {
    for (const std::int64_t limit : {1, 4, 10, 16}) {
        AppSettings settings;
        settings.historyLimit = limit;
        settings.lowerPaneMode = LowerPaneMode::all;
        HostRecord host = record("a.lan");
        const auto cap = static_cast<std::size_t>(limit);
        // Reserving the exact cap makes any growth visible. Adding a line before dropping the
        // oldest would need cap + 1 slots and change the capacity.
        host.history.reserve(cap);
        for (int i = 0; i < 3 * limit + 2; ++i) {
            host.ingest(i % 3 ? ok(i) : fail(i), settings);
            ASSERT_EQ(host.history.capacity(), cap) << "limit " << limit << ", sample " << i;
        }
        ASSERT_EQ(host.history.size(), cap);
        EXPECT_EQ(host.history.back().sentAt, at(static_cast<int>(3 * limit + 1)));
        // The last sample is 3 * limit + 1 and limit lines are kept, so the first is 2 * limit +
        // 2. For limit 4 these are samples 10 to 13.
        EXPECT_EQ(host.history.front().sentAt, at(static_cast<int>(2 * limit + 2)));
    }
    // The same for lines added straight to a full ring, with a ring that holds more than its cap.
    struct Case {
        std::size_t held;
        std::size_t limit;
        std::vector<std::int32_t> kept;
    } const cases[] = {
        {3, 3, {2, 3, 9}}, {5, 3, {4, 5, 9}}, {2, 3, {1, 2, 9}},
        {0, 1, {9}},       {2, 0, {9}}, // a cap below one keeps one line
    };
    for (const Case& c : cases) {
        HistoryRing ring;
        ring.reserve(std::max<std::size_t>(c.held, c.limit));
        for (std::size_t i = 1; i <= c.held; ++i) {
            HistoryEntry line;
            line.count = static_cast<std::int32_t>(i);
            ring.push_back(line);
        }
        const std::size_t room = ring.capacity();
        HistoryEntry added;
        added.count = 9;
        ring.pushCapped(added, c.limit);
        std::vector<std::int32_t> counts;
        for (const HistoryEntry& line : ring)
            counts.push_back(line.count);
        EXPECT_EQ(counts, c.kept) << c.held << " held, cap " << c.limit;
        EXPECT_EQ(ring.capacity(), std::max<std::size_t>(room, 1)) << c.held << " held, cap " << c.limit;
    }
}

// Line ids: never nil, never shared by two lines of any record, kept by a fold, by copies of the
// record and by a merge, so that the history pane follows the same newest line across rounds.
TEST(HistoryLineId, UniqueAcrossRecordsAndStableAcrossCopies) {
    AppSettings settings;
    // Above the 20 samples each record gets, so no line is dropped and every id takes part in the
    // check.
    settings.historyLimit = 50;
    settings.lowerPaneMode = LowerPaneMode::all;
    std::vector<HostRecord> records{record("a.lan"), record("b.lan")};
    // The records take turns, so ids that were unique only within one record would collide.
    for (int i = 0; i < 20; ++i)
        for (HostRecord& r : records)
            r.ingest(ok(i), settings);
    std::vector<std::uint64_t> seen;
    for (const HostRecord& r : records)
        for (const HistoryEntry& line : r.history) {
            EXPECT_FALSE(line.id.isNil());
            seen.push_back(line.id.value());
        }
    // Sorting puts equal ids side by side, which is what adjacent_find needs to detect them.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "an id given to two lines";
    EXPECT_TRUE(HistoryLineId().isNil());
    EXPECT_LT(records[0].history.front().id, records[0].history.back().id) << "newer lines count on";

    // The list is merged in the opposite order, so the histories must follow their hosts and not
    // their positions.
    const auto merged =
        HostMerge::merge(records, {ParsedTarget{"b.lan", std::nullopt, "", "", 1}, records[0].target});
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0].history, records[1].history);
    EXPECT_EQ(merged[1].history.back().id, records[0].history.back().id);

    settings.lowerPaneMode = LowerPaneMode::statusChange;
    HostRecord folded = record("c.lan");
    folded.ingest(fail(0), settings);
    // Taken between the two failures, so it keeps the line as it was before the fold.
    const HostRecord copy = folded;
    folded.ingest(fail(1), settings);
    EXPECT_EQ(folded.history.back().id, copy.history.back().id);
    EXPECT_NE(folded.history.back(), copy.history.back()) << "the fold changed the line, not its id";
    folded.ingest(ok(2), settings);
    EXPECT_NE(folded.history.back().id, copy.history.back().id);
}

// A line's send time survives its packed form at every value a time stamp can take.
TEST(HistoryEntry, SendTimeKeepsEveryValue) {
    // The extremes, the epoch, one tick before it, and a time with and without a fraction of a
    // second. The braced list needs a single element type, so this compiles only if a time stamp's
    // tick is at least as fine as a nanosecond.
    for (const TimeStamp when : {TimeStamp::min(), TimeStamp::max(), TimeStamp{}, at(0),
                                 TimeStamp(TimeStamp::duration(-1)), at(0) + std::chrono::nanoseconds(1)}) {
        HistoryEntry line;
        line.sentAt = when;
        EXPECT_EQ(line.sentAt, when);
        EXPECT_EQ(static_cast<TimeStamp>(line.sentAt), when);
        HistoryEntry other = line;
        EXPECT_EQ(other, line);
        // One tick is the smallest difference that has to show. Adding it to the maximum would
        // overflow, so that case uses the minimum instead.
        other.sentAt = when == TimeStamp::max() ? TimeStamp::min() : when + TimeStamp::duration(1);
        EXPECT_NE(other, line);
    }
}

} // namespace
} // namespace sl
