// Round results: commands, alert gate, history trim, log, reverse names, flags, auto export.

#include "ModelFixture.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

namespace sl::test {
namespace {

using namespace std::chrono_literals;

// A file that does not exist reads as an empty string, so tests that care about existence check it
// separately.
std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Counts newlines, so a last line that lacks one is not included.
std::size_t lineCount(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Drives rounds by hand on the fake clock: start() opens the first round, and each later step
// completes the open round and moves the time on.
class ResultsTest : public ModelTest {
protected:
    void SetUp() override { make(); }

    // Forces an interval of one second, on which the timing of round() relies. Tests that need
    // another interval call apply and rescan themselves. On return the first round is open and
    // waits for its results.
    void start(AppSettings s) {
        s.intervalSeconds = 1;
        model->apply(s, true);
        model->rescan();
        world.queue->runReady();
    }
    // Completes the open round after `took`, then waits for the next round to start.
    void round(const std::function<bool(const HostRecord&)>& up, std::chrono::milliseconds took = 0ms) {
        // The two advances add up to one second, so every call covers exactly one interval
        // whatever the probing took. The time taken must not exceed that second, or the second
        // advance would be negative.
        world.queue->advance(took);
        finishRound(up);
        world.queue->advance(1s - took);
    }
    void roundAll(bool up, std::chrono::milliseconds took = 0ms) {
        round([up](const HostRecord&) { return up; }, took);
    }
};

TEST_F(ResultsTest, FailureAndRecoveryCommandsRunOncePerStreak) {
    AppSettings s = hosts("10.0.0.1 Core router\n");
    // The lists of other tests use spaces to separate hosts. In this format the words after the
    // address are its description, so there is one host here, not three.
    s.hostListFormat = HostListFormat::described;
    s.alertAfterConsecutive = 2;
    s.failureCommand = "notify down %HostName% %ConsecutiveFailedCount%";
    s.successCommand = "notify up %HostName%";
    start(s);
    // With a threshold of 2 the first failure is silent, the second runs the command and the third
    // is silent again. One success ends the streak and runs the other command once, and after that
    // a new streak needs two failures again.
    const std::vector<std::pair<bool, std::vector<std::string>>> rounds = {
        {false, {}},
        {false, {"notify down '10.0.0.1' '2'"}},
        {false, {}},
        {true, {"notify up '10.0.0.1'"}},
        {true, {}},
        {false, {}},
        {false, {"notify down '10.0.0.1' '2'"}},
    };
    for (std::size_t i = 0; i < rounds.size(); ++i) {
        // Cleared before each round so that the comparison covers that round alone; an empty
        // expectation then means that nothing ran.
        world.commands->commands.clear();
        roundAll(rounds[i].first);
        EXPECT_EQ(world.commands->commands, rounds[i].second) << "round " << i + 1;
    }
}

TEST_F(ResultsTest, CommandsUseTheSettingsTheRoundStartedWith) {
    AppSettings s = hosts("10.0.0.1");
    s.failureCommand = "old %Order%";
    start(s);
    AppSettings changed = model->settings();
    changed.failureCommand = "new %Order%";
    // Applied while the first round is still waiting for its results. That round carries the
    // settings it was started with, so the old command must run.
    model->apply(changed, true);
    world.queue->advance(100ms);
    finishRound([](const HostRecord&) { return false; });
    EXPECT_EQ(world.commands->commands, std::vector<std::string>{"old '1'"});
}

TEST_F(ResultsTest, AlertPlaysAtMostOncePerRoundAndEvery0Point8Seconds) {
    AppSettings s = hosts("10.0.0.1 10.0.0.2");
    s.beepOnFailed = true;
    s.soundName = "Ping";
    start(s);
    // Round starts are 1 s apart; the completion times set the gaps between alerts.
    world.queue->advance(900ms);
    finishRound([](const HostRecord&) { return false; }); // t = 0.9: plays (two hosts, one sound)
    EXPECT_EQ(world.sound->played.size(), 1u);
    // The first 100 ms reach t = 1.0, where round 2 starts; the other 400 ms are its probing time.
    world.queue->advance(100ms + 400ms);
    finishRound([](const HostRecord&) { return false; }); // t = 1.4: 0.5 s later, silent
    EXPECT_EQ(world.sound->played.size(), 1u);
    world.queue->advance(600ms + 300ms);
    finishRound([](const HostRecord&) { return false; }); // t = 2.3: 1.4 s after the last sound
    // Unlike the commands, the sound is not limited to once per streak: the same hosts have been
    // down all along and are heard again.
    EXPECT_EQ(world.sound->played, (std::vector<std::string>{"Ping", "Ping"}));
    world.queue->advance(800ms);                          // round 4 started at t = 3
    finishRound([](const HostRecord&) { return false; }); // t = 3.1: exactly 0.8 s, silent
    // The gap must be longer than 0.8 s, so a sound at 3.1 after one at 2.3 is still held back.
    EXPECT_EQ(world.sound->played.size(), 2u);
}

TEST_F(ResultsTest, HistoryIsCutToTheSharedCap) {
    struct Case {
        int hosts;
        std::size_t expected;
    };
    // The limit of 2000 lines is shared among all hosts, with at least 10 each. For 400 hosts the
    // share is 5 and is raised to 10; for 100 it is 20; for 5 it would be 400, so all 25 rounds
    // are kept.
    for (const Case c : {Case{400, 10}, Case{100, 20}, Case{5, 25}}) {
        std::string list;
        for (int i = 0; i < c.hosts; ++i)
            list += "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) + "\n";
        AppSettings s = hosts(list);
        s.historyLimit = 2000;
        s.lowerPaneMode = LowerPaneMode::all;
        // Each scan is then a single round, so the loop below controls exactly how many lines are
        // produced.
        s.pingEvery = false;
        // Statistics are not kept here, so no case inherits history from the one before it.
        model->apply(s, false);
        for (int r = 0; r < 25; ++r) {
            model->rescan();
            world.queue->runReady();
            finishRoundAllUp();
        }
        for (const auto& record : model->records())
            ASSERT_EQ(record.history.size(), c.expected) << c.hosts << " hosts";
        // The newest lines are the ones kept.
        EXPECT_EQ(model->records()[0].history.back().sentAt, world.queue->wallNow());
    }
}

// A history under the shared cap gets room for the cap's lines and no more, and keeps it round
// after round, whether the list is applied in one go or in slices.
TEST_F(ResultsTest, HistoriesUnderTheSharedCapHaveNoSpareRoom) {
    for (const int count : {400, 3000}) {
        std::string list;
        for (int i = 0; i < count; ++i)
            list += "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) + "\n";
        AppSettings s = hosts(list);
        s.expansionLimit = 65536;
        s.historyLimit = 2000; // a shared cap of 10 lines
        s.lowerPaneMode = LowerPaneMode::all;
        s.pingEvery = false;
        model->apply(s, false);
        for (int r = 0; r < 14; ++r) {
            model->rescan();
            world.queue->runReady();
            finishRoundAllUp();
            world.queue->runReady();
        }
        for (const auto& record : model->records()) {
            ASSERT_EQ(record.history.size(), 10u) << count << " hosts";
            ASSERT_EQ(record.history.capacity(), 10u) << count << " hosts";
        }
        EXPECT_EQ(model->records()[0].history.back().sentAt, world.queue->wallNow());
    }
}

TEST_F(ResultsTest, LogModesAppendTheRightLines) {
    const auto path = temp / "log.csv";
    struct Case {
        LogMode mode;
        std::size_t lines; // after the header
    };
    for (const Case c : {Case{LogMode::failedOnly, 1}, Case{LogMode::all, 4}, Case{LogMode::off, 0}}) {
        std::filesystem::remove(path);
        AppSettings s = hosts("10.0.0.1 10.0.0.2 10.0.0.3 10.0.0.4");
        s.logMode = c.mode;
        // The path is padded with spaces and a newline on purpose; the log must still arrive at
        // the trimmed path.
        s.logPath = "  " + path.string() + "\n";
        s.includeExportHeader = true;
        s.pingEvery = false;
        model->apply(s, true);
        model->rescan();
        world.queue->runReady();
        finishRound([](const HostRecord& r) { return r.target.host != "10.0.0.3"; });
        if (c.lines == 0) {
            EXPECT_FALSE(std::filesystem::exists(path));
        } else {
            // The extra line is the header. The file is removed before each case, so the header is
            // written anew each time.
            EXPECT_EQ(lineCount(slurp(path)), c.lines + 1) << rawValue(c.mode);
        }
    }
}

TEST_F(ResultsTest, LogFileErrorIsShownOnceUntilAnAppendSucceeds) {
    // A regular file where the path needs a folder makes every append fail until it is removed.
    std::ofstream(temp / "blocker") << "a file where a folder should be";
    AppSettings s = hosts("10.0.0.1");
    s.logMode = LogMode::all;
    s.logPath = (temp / "blocker" / "log.csv").string();
    start(s);
    finishRoundAllUp();
    EXPECT_EQ(model->status().rfind("Log file: ", 0), 0u) << model->status();
    EXPECT_GT(model->status().size(), std::string("Log file: ").size());
    world.queue->advance(1s);
    finishRoundAllUp();
    // The append failed again in this round, but the error has been shown once, so the normal
    // round line is back.
    EXPECT_EQ(model->status(), "Round 2 \u00B7 1 up \u00B7 0 down");
    world.queue->advance(1s);

    // With the obstacle gone the append succeeds and creates the folder itself. That success also
    // makes the error reportable again, which the last part of the test relies on.
    std::filesystem::remove(temp / "blocker");
    finishRoundAllUp();
    EXPECT_EQ(model->status(), "Round 3 \u00B7 1 up \u00B7 0 down");
    EXPECT_TRUE(std::filesystem::exists(temp / "blocker" / "log.csv"));

    // Now a folder with the log in it, so it has to be removed with its contents.
    std::filesystem::remove_all(temp / "blocker");
    std::ofstream(temp / "blocker") << "again";
    world.queue->advance(1s);
    finishRoundAllUp();
    EXPECT_EQ(model->status().rfind("Log file: ", 0), 0u) << model->status();
}

// Without "Ping Every" the last round's errors stay after the finished text, so they are seen;
// the log error, as on every path, is reported once.
TEST_F(ResultsTest, ASingleRoundKeepsItsErrorsInTheFinishedText) {
    std::ofstream(temp / "blocker") << "a file where a folder should be";
    AppSettings s = hosts("10.0.0.1");
    s.pingEvery = false;
    s.logMode = LogMode::all;
    s.logPath = (temp / "blocker" / "log.csv").string();
    s.autoExportEnabled = true;
    s.autoExportPath = (temp / "blocker" / "auto.csv").string();
    start(s);
    finishRoundAllUp();
    const std::string status = model->status();
    EXPECT_EQ(status.rfind("Finished \u00B7 1 up \u00B7 0 down \u00B7 Log file: ", 0), 0u) << status;
    EXPECT_NE(status.find(" \u00B7 Auto export failed: "), std::string::npos) << status;
    EXPECT_FALSE(model->running());

    // Shown once: the next run names only the export.
    model->rescan();
    world.queue->runReady();
    finishRoundAllUp();
    EXPECT_EQ(model->status().rfind("Finished \u00B7 1 up \u00B7 0 down \u00B7 Auto export failed: ", 0), 0u)
        << model->status();

    // A round that starts the next one at once reports it too: the next failing round shows its
    // round line.
    std::filesystem::remove(temp / "blocker");
    s.autoExportEnabled = false;
    s.pingEvery = true;
    start(s);
    finishRoundAllUp(); // the log works again
    std::filesystem::remove_all(temp / "blocker");
    std::ofstream(temp / "blocker") << "again";
    world.queue->advance(2s);
    finishRoundAllUp(); // took longer than the interval: the next round starts at once
    EXPECT_NE(model->status().find(": pinging 1 host"), std::string::npos) << model->status();
    world.queue->advance(100ms);
    finishRoundAllUp();
    EXPECT_EQ(model->status(), "Round 5 \u00B7 1 up \u00B7 0 down");
}

TEST_F(ResultsTest, LocalNetworkFlagFollowsTheLastRound) {
    start(hosts("10.0.0.1 10.0.0.2"));
    auto results = world.prober->allDown();
    // One blocked sample among the results is enough to raise the flag.
    results[1].sample.blockedLocally = true;
    results[1].id = Uuid::random(); // even a result for a record that has gone counts
    world.prober->complete(results);
    world.queue->runReady();
    EXPECT_TRUE(model->localNetworkBlocked());
    EXPECT_EQ(record("10.0.0.2").sent, 0) << "unknown ids are not applied";
    world.queue->advance(1s);
    finishRoundAllUp();
    // The flag is worked out afresh from each round, so a round without a blocked sample takes it
    // down.
    EXPECT_FALSE(model->localNetworkBlocked());
}

TEST_F(ResultsTest, SkippedSamplesChangeNothing) {
    start(hosts("10.0.0.1"));
    auto results = world.prober->allUp();
    // A skipped sample is passed over before anything else in it is looked at: neither its success
    // nor its blocked mark has an effect.
    results[0].sample.skipped = true;
    results[0].sample.blockedLocally = true;
    world.prober->complete(results);
    world.queue->runReady();
    EXPECT_EQ(record("10.0.0.1").sent, 0);
    EXPECT_FALSE(model->localNetworkBlocked());
}

TEST_F(ResultsTest, ReverseNamesAreAskedOnceAndDroppedWhenSwitchedOff) {
    AppSettings s = hosts("10.0.0.1 host.test");
    s.resolveAddresses = true;
    s.findLocalNames = false;
    start(s);
    // The lookup stays unanswered through both rounds, so the second one shows that a host already
    // asked about is not asked again.
    roundAll(true);
    roundAll(true);
    ASSERT_EQ(world.names->lookups.size(), 1u) << "only the IP literal, and only once";
    EXPECT_EQ(world.names->lookups[0].address, "10.0.0.1");
    EXPECT_FALSE(world.names->lookups[0].findLocalNames);

    // The answer arrives from another thread through the queue.
    std::thread([&] { world.names->lookups[0].completion("gw.example.test"); }).join();
    // The thread has been joined, so its answer is already in the queue. The record changes only
    // when the queue runs it.
    world.queue->runReady();
    EXPECT_EQ(record("10.0.0.1").reverseName, "gw.example.test");
    EXPECT_EQ(hostsOf(model->displayedRecords()).size(), 2u);

    // Switching off clears the name and also the mark that it was asked for. Without the second,
    // switching on again would never start another lookup.
    model->update(&AppSettings::resolveAddresses, false);
    EXPECT_FALSE(record("10.0.0.1").reverseName);
    EXPECT_FALSE(record("10.0.0.1").didReverseLookup);
    model->update(&AppSettings::resolveAddresses, true);
    roundAll(true);
    ASSERT_EQ(world.names->lookups.size(), 2u);
    // Switched off while the second lookup is still open, so its answer comes too late and must
    // not bring a name back.
    model->update(&AppSettings::resolveAddresses, false);
    world.names->lookups[1].completion("late.example.test");
    world.queue->runReady();
    EXPECT_FALSE(record("10.0.0.1").reverseName);
}

TEST_F(ResultsTest, AutoExportRunsWhenDue) {
    const auto path = temp / "auto.csv";
    AppSettings s = hosts("10.0.0.2 10.0.0.1");
    s.autoExportEnabled = true;
    s.autoExportSeconds = 45;
    s.autoExportPath = path.string();
    s.autoExportFormat = ExportFormat::csv;
    s.intervalSeconds = 30;
    model->apply(s, true);
    model->rescan();
    world.queue->runReady();
    std::vector<bool> exported;
    // Rounds end at 0, 30 and 60 s with an export due every 45 s. The first is written at once,
    // the second comes after only 30 s, and the third after 60 s.
    for (int i = 0; i < 3; ++i) {
        finishRoundAllUp();
        exported.push_back(std::filesystem::exists(path));
        // Removed after each look, so that the next check sees only what the next round wrote.
        std::filesystem::remove(path);
        world.queue->advance(30s);
    }
    EXPECT_EQ(exported, (std::vector<bool>{true, false, true}));

    // Exactly the set time since the last export is due.
    s.autoExportSeconds = 30;
    model->apply(s, true);
    world.queue->advance(30s);
    exported.clear();
    for (int i = 0; i < 3; ++i) {
        finishRoundAllUp();
        exported.push_back(std::filesystem::exists(path));
        std::filesystem::remove(path);
        world.queue->advance(30s);
    }
    // The second and third of these rounds end exactly 30 s after an export, so a gap equal to the
    // set time must count as due.
    EXPECT_EQ(exported, (std::vector<bool>{true, true, true}));
}

TEST_F(ResultsTest, AutoExportWritesEveryRecordInTheLiveSortOrder) {
    const auto path = temp / "auto.tab";
    AppSettings s = hosts("10.0.0.3 10.0.0.1 10.0.0.2");
    s.autoExportEnabled = true;
    s.autoExportPath = "  " + path.string() + "\n";
    s.autoExportFormat = ExportFormat::tab;
    model->apply(s, true);
    model->sort(ColumnID::failed); // all 0: frozen in list order
    model->setQuery("10.0.0.1");   // the export ignores the filter
    model->rescan();
    world.queue->runReady();
    finishRound([](const HostRecord& r) { return r.target.host != "10.0.0.3"; });
    // Cleared so that the order of the whole table can be compared, not just the one row that the
    // search left.
    model->setQuery("");
    EXPECT_EQ(hostsOf(model->displayedRecords()),
              (std::vector<std::string>{"10.0.0.3", "10.0.0.1", "10.0.0.2"}))
        << "the table keeps its frozen order";
    const std::string text = slurp(path);
    // The tab after the host makes it match a whole cell, so an address cannot be found inside a
    // longer one.
    const auto at = [&](const char* host) { return text.find(std::string(host) + "\t"); };
    ASSERT_NE(at("10.0.0.1"), std::string::npos) << text;
    EXPECT_LT(at("10.0.0.1"), at("10.0.0.2")) << "ties in list order";
    EXPECT_LT(at("10.0.0.2"), at("10.0.0.3")) << "the export sorts live: the failed host last";
}

TEST_F(ResultsTest, AutoExportFailureReplacesTheRoundLineAndIsRetried) {
    std::ofstream(temp / "blocker") << "x";
    AppSettings s = hosts("10.0.0.1");
    s.autoExportEnabled = true;
    s.autoExportSeconds = 3600;
    s.autoExportPath = (temp / "blocker" / "auto.csv").string();
    start(s);
    // The first export is due at once and fails. As a failure does not count as an export, the
    // next try comes with the next round, not after the 3600 s.
    finishRoundAllUp();
    EXPECT_EQ(model->status().rfind("Auto export failed: ", 0), 0u) << model->status();
    std::filesystem::remove(temp / "blocker");
    world.queue->advance(1s);
    finishRoundAllUp();
    EXPECT_EQ(model->status(), "Round 2 \u00B7 1 up \u00B7 0 down");
    EXPECT_TRUE(std::filesystem::exists(temp / "blocker" / "auto.csv"));
}

// ---- large rounds: prepared in slices, swapped in whole

// `count` loopback-style hosts, one a line.
std::string manyHosts(int count) {
    std::string list;
    for (int i = 0; i < count; ++i)
        list += "10.2." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) + "\n";
    return list;
}

// A record with its history lines' random ids cleared, so that two records made by the same
// samples compare equal.
HostRecord withoutLineIds(HostRecord record) {
    for (auto& line : record.history)
        line.id = HistoryLineId();
    return record;
}

// Compared member by member, so one equality check covers all three numbers.
struct Counts {
    int up = 0;
    int down = 0;
    int disabled = 0;
    friend bool operator==(const Counts&, const Counts&) = default;
};

// The slow but plain way to count, used as the reference for the model's own numbers. Disabled is
// tested first, so a disabled host that was last seen down is not counted as down; an enabled host
// without a result yet is in none of the counts.
Counts recount(const AppModel& model) {
    Counts c;
    for (const auto& r : model.records()) {
        if (!r.enabled)
            ++c.disabled;
        else if (r.lastStatus == ProbeStatus::up)
            ++c.up;
        else if (r.lastStatus == ProbeStatus::down)
            ++c.down;
    }
    return c;
}

// The values are filled in by position and must follow the order of the members in Counts.
Counts counted(const AppModel& model) {
    return {model.upCount(), model.downCount(), model.disabledCount()};
}

class LargeRoundTest : public ResultsTest {
protected:
    static constexpr int hostCount = 5000;
    // The tests below step into the middle of a round and need several slices for that. If the
    // slice size grows too far, this stops the build before those tests can lose their meaning.
    static_assert(hostCount > 2 * AppModel::applySliceSize, "more than two slices of records and of results");

    void startMany(AppSettings s) {
        s.hostList = manyHosts(hostCount);
        // Set far above the number of hosts so that this limit cannot shorten the list.
        s.expansionLimit = 65536;
        start(s);
    }
};

// Each record ends a round as if its samples had been ingested one after the other and the shared
// cap applied, whatever the history mode, the caps, the list size (one go or slices) and a second
// sample for some hosts in the same round.
TEST_F(LargeRoundTest, RecordsEndAsIfEverySampleWasIngestedInTurn) {
    struct Case {
        LowerPaneMode mode;
        std::int64_t historyLimit;
        int hosts;
    };
    std::vector<Case> cases;
    for (const LowerPaneMode mode :
         {LowerPaneMode::all, LowerPaneMode::statusChange, LowerPaneMode::failedOnly})
        for (const std::int64_t limit : {10, 40, 200000})
            for (const int count : {30, 3000})
                cases.push_back({mode, limit, count});
    for (const Case& c : cases) {
        const std::string label = std::string(rawValue(c.mode)) + ", limit " +
                                  std::to_string(c.historyLimit) + ", " + std::to_string(c.hosts) + " hosts";
        // A new model for each of the 18 combinations, so that no history carries over.
        make();
        AppSettings s = hosts(manyHosts(c.hosts));
        s.expansionLimit = 65536;
        s.lowerPaneMode = c.mode;
        s.historyLimit = c.historyLimit;
        s.resolveAddresses = false; // names are another test's
        start(s);
        for (std::size_t round = 0; round < 5; ++round) {
            // A reference into the prober's rounds, so it is used up before the results go in and
            // the next round can be added.
            const auto& open = world.prober->rounds.back();
            // Copied before the round is applied; the loop below brings these copies forward by
            // the plain method, and the model has to arrive at the same records.
            std::vector<HostRecord> expected = model->records();
            // A fixed pattern with two of every five hosts down, shifted each round so that hosts
            // change state. In the first round, order 1 gives 7 % 5 = 2 and is up, while order 3
            // gives 21 % 5 = 1 and is down.
            auto results = world.prober->results([&](const HostRecord& r) {
                return (r.target.order * 7 + static_cast<std::int64_t>(round) * 3) % 5 >= 2;
            });
            // A second sample for every 97th host, at the end of the batch.
            const std::size_t first = results.size();
            // Bounded by the size before the additions, as the vector grows inside the loop. For
            // the same reason the sample is copied: push_back may move the elements.
            for (std::size_t i = 0; i < first; i += 97) {
                PingSampleResult again = results[i];
                // The opposite outcome, so the host's state at the end depends on the two samples
                // being taken in order.
                again.sample.success = !again.sample.success;
                again.sample.error =
                    again.sample.success ? std::nullopt : std::optional<std::string>("Timeout");
                again.sample.latencyMs = again.sample.success ? std::optional<double>(2.5) : std::nullopt;
                results.push_back(again);
            }
            for (const auto& result : results)
                for (auto& record : expected)
                    if (record.id == result.id)
                        record.ingest(result.sample, open.settings);
            // The same share as in the history test: 200000 lines over 3000 hosts give 66 each,
            // and 40 over 30 give 1, which is raised to 10.
            const std::size_t cap =
                std::max<std::size_t>(static_cast<std::size_t>(c.historyLimit) / expected.size(), 10);
            for (auto& record : expected)
                if (record.history.size() > cap)
                    record.history.dropFront(record.history.size() - cap);

            world.prober->complete(results);
            // Gives the slices time to run and opens the next round, which the following pass
            // reads as the last in the list.
            world.queue->advance(1s);
            ASSERT_EQ(model->records().size(), expected.size()) << label;
            for (std::size_t i = 0; i < expected.size(); ++i)
                ASSERT_EQ(withoutLineIds(model->records()[i]), withoutLineIds(expected[i]))
                    << label << ", round " << round + 1 << ", record " << i;
            ASSERT_EQ(counted(*model), recount(*model)) << label;
        }
        model->stop();
    }
}

// Between the results' arrival and the swap the event loop runs other jobs, and every job sees the
// previous round whole: the records, the counts, the summary, the status and the tray agree.
TEST_F(LargeRoundTest, ARoundIsShownWholeOrNotAtAll) {
    AppSettings s = model->settings();
    s.menuBarIcon = true;
    startMany(s);
    roundAll(true);
    ASSERT_EQ(model->upCount(), hostCount);

    // The results are handed over, but no job has run yet, so the first check follows the very
    // first step of taking them in.
    world.prober->complete(world.prober->allDown());
    // The records decide which round is showing, all up or all down. Everything else the user can
    // see must then agree with them.
    const auto check = [&](const std::string& when) {
        const Counts c = recount(*model);
        ASSERT_TRUE(c == (Counts{hostCount, 0, 0}) || c == (Counts{0, hostCount, 0})) << when;
        ASSERT_EQ(counted(*model), c) << when;
        const std::string counts = std::to_string(c.up) + " up \u00B7 " + std::to_string(c.down) + " down";
        EXPECT_NE(model->summary().find(counts), std::string::npos) << when << ": " << model->summary();
        // The tray shows a space and the number of hosts that are down, or nothing at all when
        // there are none.
        EXPECT_EQ(world.statusView->title, c.down ? " " + std::to_string(c.down) : "") << when;
        if (c.down) {
            EXPECT_EQ(model->status(), "Round 2 \u00B7 " + counts) << when;
        }
    };
    int jobs = 0;
    bool otherJobRan = false;
    bool otherJobSawTheOldRound = false;
    while (model->downCount() == 0) {
        // Stops the test when the queue has run dry; without this the loop would never end if the
        // round got lost.
        ASSERT_TRUE(world.queue->runOne()) << "the round never came in";
        ++jobs;
        check("after job " + std::to_string(jobs));
        if (jobs == 1)
            world.queue->post([&] {
                otherJobRan = true;
                otherJobSawTheOldRound = model->upCount() == hostCount;
            });
    }
    EXPECT_GT(jobs, 3) << "a large round is taken in slices";
    EXPECT_TRUE(otherJobRan && otherJobSawTheOldRound) << "a job posted meanwhile runs before the swap";
    world.queue->runReady();
    check("at the end");
}

TEST_F(LargeRoundTest, EffectsKeepTheirOrderAcrossSlices) {
    const auto log = temp / "log.csv";
    AppSettings s = model->settings();
    s.failureCommand = "down %Order%";
    s.beepOnFailed = true;
    s.logMode = LogMode::failedOnly;
    s.logPath = log.string();
    s.includeExportHeader = false;
    startMany(s);
    roundAll(true);
    // The first round was all up, and anything it left behind is cleared so that the lists hold
    // the effects of the failing round alone.
    world.commands->commands.clear();
    world.sound->played.clear();
    roundAll(false);
    ASSERT_EQ(world.commands->commands.size(), static_cast<std::size_t>(hostCount));
    // Compares position by position, so both a missing command and two swapped at a slice border
    // would be noticed.
    for (int i = 0; i < hostCount; ++i)
        ASSERT_EQ(world.commands->commands[static_cast<std::size_t>(i)],
                  "down '" + std::to_string(i + 1) + "'");
    EXPECT_EQ(world.sound->played.size(), 1u);
    const std::string text = slurp(log);
    EXPECT_EQ(lineCount(text), static_cast<std::size_t>(hostCount));
    // Lines in result order: the first and the last host.
    EXPECT_LT(text.find("10.2.0.1"), text.find("10.2.19.250"));
    // The helper also waits out the interval, so the status is already that of the next round.
    EXPECT_EQ(model->status(), "Round 3: pinging 5000 hosts");
}

// An operation that changes the records while a round is prepared comes after that round, as it
// would had the round been applied in one go; a stop or a new loop drops the round, as results that
// arrive after them are dropped.
TEST_F(LargeRoundTest, OperationsDuringPreparationComeAfterTheRoundOrDropIt) {
    struct Case {
        const char* name;
        std::function<void(AppModel&)> act;
        std::function<void(const AppModel&)> check;
    };
    const std::vector<Case> cases = {
        {"stop", [](AppModel& m) { m.stop(); },
         [](const AppModel& m) {
             EXPECT_EQ(m.status(), "Stopped");
             EXPECT_FALSE(m.running());
             // The results that were being prepared are dropped, so the counts and the number of
             // samples are still those of round 1.
             EXPECT_EQ(m.upCount(), hostCount);
             EXPECT_EQ(m.records()[0].sent, 1);
         }},
        {"rescan", [](AppModel& m) { m.rescan(); },
         [](const AppModel& m) {
             EXPECT_EQ(m.status(), "Pinging");
             EXPECT_TRUE(m.running());
             EXPECT_EQ(m.upCount(), hostCount);
             EXPECT_EQ(m.records()[0].sent, 1);
         }},
        {"disable one", [](AppModel& m) { m.setEnabled(false, {m.records()[0].id}); },
         [](const AppModel& m) {
             EXPECT_EQ(m.status(), "Disabled 1 host");
             EXPECT_EQ(m.records()[0].lastStatus, ProbeStatus::down);
             // The second sample and the down state show that the round came in first. The host
             // was disabled after that, which is why it is missing from the down count.
             EXPECT_EQ(m.records()[0].sent, 2);
             EXPECT_EQ(m.downCount(), hostCount - 1);
         }},
        {"reset counters", [](AppModel& m) { m.resetCounters(); },
         [](const AppModel& m) {
             EXPECT_EQ(m.status(), "Counters reset");
             // The reset comes after the round, so it wipes that round's samples too. In the other
             // order they would show up here.
             EXPECT_EQ(m.records()[0].sent, 0);
             EXPECT_EQ(m.downCount(), 0);
         }},
        {"apply with one more host",
         [](AppModel& m) {
             AppSettings s = m.settings();
             s.hostList += "10.9.9.9\n";
             m.applyKeepingStats(s);
         },
         [](const AppModel& m) {
             EXPECT_EQ(m.status(), "Settings updated");
             ASSERT_EQ(m.records().size(), static_cast<std::size_t>(hostCount + 1));
             // The known hosts keep both rounds, while the added one starts without samples.
             EXPECT_EQ(m.records()[0].sent, 2);
             EXPECT_EQ(m.records().back().sent, 0);
             EXPECT_EQ(m.downCount(), hostCount);
         }},
    };
    for (const Case& c : cases) {
        make();
        startMany(model->settings());
        roundAll(true);
        world.prober->complete(world.prober->allDown());
        // Two jobs bring the model into the middle of the preparation; the assertion after them
        // makes sure that nothing has been swapped in yet.
        ASSERT_TRUE(world.queue->runOne());
        ASSERT_TRUE(world.queue->runOne());
        ASSERT_EQ(model->upCount(), hostCount) << c.name << ": not yet swapped in";
        // No job runs between this and the check, so the operation itself has to finish or drop
        // the round before it returns.
        c.act(*model);
        c.check(*model);
        EXPECT_EQ(counted(*model), recount(*model)) << c.name;
        const std::string status = model->status();
        const auto sent = model->records()[0].sent;
        // Runs what is left in the queue, but stops once the round number moves on, since a new
        // round may rightly change the status.
        while (world.queue->pendingJobs() > 0 && model->roundIndex() == 2)
            world.queue->runOne();
        EXPECT_EQ(model->records()[0].sent, sent) << c.name << ": the leftover jobs change nothing";
        // A new scan is the exception, as its own first round writes the status when it starts.
        if (c.name != std::string("rescan")) {
            EXPECT_EQ(model->status(), status) << c.name;
        }
        EXPECT_EQ(counted(*model), recount(*model)) << c.name;
        model->stop();
    }
}

TEST_F(LargeRoundTest, ReverseNamesArrivingDuringPreparationFollowTheRound) {
    AppSettings s = model->settings();
    s.resolveAddresses = true;
    startMany(s);
    roundAll(true);
    // Every host is an IP literal, so each has one open lookup that can be answered while the next
    // round is being prepared.
    ASSERT_EQ(world.names->lookups.size(), static_cast<std::size_t>(hostCount));
    world.prober->complete(world.prober->allDown());
    ASSERT_TRUE(world.queue->runOne());
    // Answers in reverse order, each to its own record.
    for (std::size_t i = world.names->lookups.size(); i-- > 0;)
        world.names->lookups[i].completion("name-" + world.names->lookups[i].address);
    // One more job is not enough to finish a round of this size, so the names must still be
    // waiting.
    ASSERT_TRUE(world.queue->runOne());
    EXPECT_FALSE(model->records().back().reverseName) << "held back until the round is in";
    world.queue->runReady();
    for (const auto& record : model->records()) {
        // The answers came in reverse order, so a name matched by position instead of by id would
        // end up at the wrong host.
        ASSERT_EQ(record.reverseName, "name-" + record.target.host);
        ASSERT_EQ(record.lastStatus, ProbeStatus::down);
    }
}

// The answers share one job on the main queue however many arrive at once, and every one of them
// reaches its record, also when more arrive after the first ones were applied.
TEST_F(LargeRoundTest, ReverseNamesShareOneJob) {
    AppSettings s = model->settings();
    s.resolveAddresses = true;
    startMany(s);
    roundAll(true);
    auto& lookups = world.names->lookups;
    ASSERT_EQ(lookups.size(), static_cast<std::size_t>(hostCount));
    const std::size_t half = lookups.size() / 2;
    for (const auto& [from, to] : {std::pair<std::size_t, std::size_t>{0, half}, {half, lookups.size()}}) {
        const std::size_t before = world.queue->pendingJobs();
        std::thread([&, from = from, to = to] {
            for (std::size_t i = from; i < to; ++i)
                lookups[i].completion("name-" + lookups[i].address);
        }).join();
        EXPECT_EQ(world.queue->pendingJobs(), before + 1);
        world.queue->runReady();
        for (std::size_t i = 0; i < lookups.size(); ++i)
            ASSERT_EQ(model->records()[i].reverseName,
                      i < to ? std::optional<std::string>("name-" + lookups[i].address) : std::nullopt)
                << i;
    }
}

// ---- counts

TEST_F(ResultsTest, CountsAlwaysEqualARecount) {
    AppSettings s = hosts("10.0.0.1\n10.0.0.2\n10.0.0.3\n10.0.0.4\n10.0.0.5\n10.0.0.6\n");
    start(s);
    // Looks the id up at the moment of use, because an apply in between may change the records.
    const auto id = [&](const std::string& host) { return record(host).id; };
    // Returns whether the host is up, so even orders are up and odd ones are down.
    const auto downIfOdd = [](const HostRecord& r) { return r.target.order % 2 == 0; };
    struct Step {
        const char* name;
        std::function<void()> act;
    };
    // The steps build on each other: each starts from the state that the one before it left, so
    // moving one changes what the later ones cover.
    const std::vector<Step> steps = {
        {"a round", [&] { round(downIfOdd); }},
        {"disable two",
         [&] {
             model->setEnabled(false, {id("10.0.0.1"), id("10.0.0.2")});
         }},
        {"a round with two disabled", [&] { round(downIfOdd); }},
        {"enable one", [&] { model->setEnabled(true, {id("10.0.0.1")}); }},
        {"all down", [&] { roundAll(false); }},
        {"reset counters", [&] { model->resetCounters(); }},
        {"a round after the reset", [&] { round(downIfOdd); }},
        {"new scan",
         [&] {
             model->newScan();
             // Opens the first round of the new scan, which the next step completes.
             world.queue->runReady();
         }},
        {"a round of the new scan", [&] { roundAll(true); }},
        {"apply: one host gone, one new",
         [&] {
             model->applyKeepingStats(hosts("10.0.0.2\n10.0.0.3\n10.0.0.4\n10.0.0.5\n10.0.0.6\n10.0.0.7\n"));
         }},
        {"a round after the apply", [&] { round(downIfOdd); }},
        {"apply without keeping", [&] { model->apply(model->settings(), false); }},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(counted(*model), recount(*model)) << step.name;
    }
    // Applying without keeping starts from new records: no host has a status, and none is disabled
    // any more.
    EXPECT_EQ(recount(*model), (Counts{0, 0, 0}));
}

} // namespace
} // namespace sl::test
