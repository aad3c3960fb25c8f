// The round loop on the manual queue: rhythm, generations, stops, single rounds, status texts.

#include "ModelFixture.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace sl::test {
namespace {

using namespace std::chrono_literals;

// Each test starts with three hosts and a 30 s interval applied but not yet running. A test then
// calls rescan() to start the loop, runReady() to let the round reach the prober,
// finishRoundAllUp() to hand results back, and advance() to move the manual clock, so no test
// waits in real time. The prober keeps its rounds from index 0, while the model's status text
// counts them from 1.
class ScanTest : public ModelTest {
protected:
    void SetUp() override {
        make();
        AppSettings s = hosts("10.0.0.1 10.0.0.2 10.0.0.3");
        s.intervalSeconds = 30;
        model->apply(s, true);
    }
    // Seconds from the start of the first recorded round to the start of round i, counted from 0.
    // at() throws if that round was not sent, so callers assert the number of rounds first.
    double startOfRound(std::size_t i) const {
        return std::chrono::duration<double>(world.prober->rounds.at(i).startedAt -
                                             world.prober->rounds.at(0).startedAt)
            .count();
    }
};

TEST_F(ScanTest, RoundsStartOneIntervalApartMeasuredFromRoundStart) {
    model->rescan();
    // rescan() only announces the start; the prober gets the round when the queue runs.
    EXPECT_EQ(model->status(), "Pinging");
    EXPECT_TRUE(model->running());
    world.queue->runReady();
    ASSERT_EQ(world.prober->rounds.size(), 1u);
    EXPECT_EQ(model->status(), "Round 1: pinging 3 hosts");

    world.queue->advance(2s); // the round takes 2 s
    finishRoundAllUp();
    EXPECT_EQ(model->status(), "Round 1 \u00B7 3 up \u00B7 0 down");
    ASSERT_TRUE(model->lastRoundSeconds());
    EXPECT_DOUBLE_EQ(*model->lastRoundSeconds(), 2.0);

    // The round began at 0 s and ended at 2 s, so 28 s of the interval remain. This step reaches
    // 29 s and the next one 30 s, which tells a wait measured from the round's start from one
    // measured from its end; the latter would fire at 32 s.
    world.queue->advance(27s);
    EXPECT_EQ(world.prober->rounds.size(), 1u) << "29 s after the start, no second round yet";
    world.queue->advance(1s);
    ASSERT_EQ(world.prober->rounds.size(), 2u);
    EXPECT_DOUBLE_EQ(startOfRound(1), 30.0);
    EXPECT_EQ(model->roundIndex(), 2);

    // Round 2 starts at 30 s and ends at 35 s, so 25 s remain and round 3 falls on 60 s. The time
    // spent inside rounds does not add up as drift.
    world.queue->advance(5s);
    finishRoundAllUp();
    world.queue->advance(25s);
    ASSERT_EQ(world.prober->rounds.size(), 3u);
    EXPECT_DOUBLE_EQ(startOfRound(2), 60.0);
    // Round 3 is out but unanswered, and a round counts as sent only once its results are applied.
    EXPECT_EQ(record("10.0.0.1").sent, 2);
}

TEST_F(ScanTest, RoundLongerThanTheIntervalIsFollowedAtOnce) {
    model->rescan();
    world.queue->runReady();
    // 35 s is past the 30 s interval, so no wait is left. Round 2 goes out as soon as the first is
    // finished, at 35 s, and is not held back to the next multiple of 30.
    world.queue->advance(35s);
    finishRoundAllUp();
    ASSERT_EQ(world.prober->rounds.size(), 2u);
    EXPECT_DOUBLE_EQ(startOfRound(1), 35.0);
    EXPECT_EQ(model->status(), "Round 2: pinging 3 hosts");
}

// A log file that cannot be written is reported once until an append succeeds, also when every
// round overruns the interval and the next one starts at once.
TEST_F(ScanTest, LogErrorOfOverrunningRoundsIsReportedOnce) {
    std::ofstream(temp / "blocker") << "a file where a folder should be";
    AppSettings s = model->settings();
    s.logMode = LogMode::all;
    s.logPath = (temp / "blocker" / "log.csv").string();
    model->apply(s, true);
    // Observers run before a value is stored: each call sees the text being replaced.
    std::vector<std::string> written;
    model->addObserver([&](ModelField f) {
        if (f == ModelField::status)
            written.push_back(model->status());
    });
    const auto logErrors = [&] {
        written.push_back(model->status());
        const auto n = std::count_if(written.begin(), written.end(),
                                     [](const std::string& t) { return t.rfind("Log file: ", 0) == 0; });
        written.clear();
        return n;
    };
    const auto overrunningRounds = [&](int n) {
        for (int i = 0; i < n; ++i) {
            world.queue->advance(35s);
            finishRoundAllUp();
        }
    };

    model->rescan();
    world.queue->runReady();
    overrunningRounds(4);
    EXPECT_EQ(world.prober->rounds.size(), 5u);
    EXPECT_EQ(logErrors(), 1);

    std::filesystem::remove(temp / "blocker");
    overrunningRounds(1); // the append succeeds
    EXPECT_TRUE(std::filesystem::exists(temp / "blocker" / "log.csv"));
    EXPECT_EQ(logErrors(), 0);

    std::filesystem::remove_all(temp / "blocker");
    std::ofstream(temp / "blocker") << "again";
    overrunningRounds(3);
    EXPECT_EQ(logErrors(), 1);
}

TEST_F(ScanTest, IntervalChangedDuringARoundAppliesToTheWaitAfterIt) {
    model->rescan();
    world.queue->runReady();
    // The wait is worked out when the round ends, from the interval valid then: 10 s less the 1 s
    // the round took leaves the 9 s advanced below.
    model->update(&AppSettings::intervalSeconds, std::int64_t{10});
    world.queue->advance(1s);
    finishRoundAllUp();
    world.queue->advance(9s);
    ASSERT_EQ(world.prober->rounds.size(), 2u);
    EXPECT_DOUBLE_EQ(startOfRound(1), 10.0);
    // The round already out probed with the settings it started with.
    EXPECT_EQ(world.prober->rounds[0].settings.intervalSeconds, 30);
}

TEST_F(ScanTest, StopDuringARoundDropsItsResults) {
    model->rescan();
    world.queue->runReady();
    model->stop();
    EXPECT_EQ(model->status(), "Stopped");
    EXPECT_FALSE(model->running());
    // Stopping cancels the token the prober was given, but a cancelled round may still report, as
    // the next step plays out.
    EXPECT_TRUE(world.prober->rounds[0].cancel->cancelled());

    finishRoundAllUp();
    EXPECT_EQ(model->status(), "Stopped");
    EXPECT_EQ(record("10.0.0.1").sent, 0);
    // Four intervals pass, enough to expose a timer that outlived the stop.
    world.queue->advance(120s);
    EXPECT_EQ(world.prober->rounds.size(), 1u);

    model->stop(); // not running: no status change
    model->setStatus("x");
    model->stop();
    EXPECT_EQ(model->status(), "x");
}

TEST_F(ScanTest, StopDuringTheWaitEndsTheLoop) {
    model->rescan();
    world.queue->runReady();
    finishRoundAllUp();
    // The single pending timer is the wait for round 2. Stopping has to remove it from the queue,
    // not merely ignore it when it fires.
    EXPECT_EQ(world.queue->pendingTimers(), 1u);
    model->stop();
    EXPECT_EQ(world.queue->pendingTimers(), 0u);
    world.queue->advance(300s);
    EXPECT_EQ(world.prober->rounds.size(), 1u);
    EXPECT_EQ(model->status(), "Stopped");
}

TEST_F(ScanTest, RestartLeavesTheOldLoopWithoutEffect) {
    model->rescan();
    world.queue->runReady();
    finishRoundAllUp(); // round 1 done
    world.queue->advance(30s);
    ASSERT_EQ(world.prober->rounds.size(), 2u); // round 2 out

    model->rescan(); // clearResultsOnStart off: counts go on
    // The status changes at once, while round 3 is sent only by the runReady() below. The round
    // that was out is cancelled before its successor exists.
    EXPECT_EQ(model->status(), "Pinging");
    EXPECT_TRUE(world.prober->rounds[1].cancel->cancelled());
    world.queue->runReady();
    // The round number goes on from 2 to 3, because this restart keeps the results.
    ASSERT_EQ(world.prober->rounds.size(), 3u);
    EXPECT_EQ(model->status(), "Round 3: pinging 3 hosts");

    // The old round comes back late: dropped, nothing written.
    world.prober->complete(world.prober->allDown(1), 1);
    world.queue->runReady();
    EXPECT_EQ(model->status(), "Round 3: pinging 3 hosts");
    // Only round 1 has been applied. Had the late all-down round been written too, this would be
    // 2. A timer pending below would mean that the old loop had gone on to its next wait.
    EXPECT_EQ(record("10.0.0.1").sent, 1);
    EXPECT_EQ(world.queue->pendingTimers(), 0u);

    world.prober->complete(world.prober->allUp(2), 2);
    world.queue->runReady();
    EXPECT_EQ(record("10.0.0.1").sent, 2);
    EXPECT_EQ(model->status(), "Round 3 \u00B7 3 up \u00B7 0 down");
    EXPECT_EQ(world.queue->pendingTimers(), 1u) << "only the new loop waits";
}

TEST_F(ScanTest, NewScanClearsAndCountsFromOne) {
    model->rescan();
    world.queue->runReady();
    finishRoundAllUp();
    // Called during the wait after round 1. Records, round number and last duration are wiped
    // immediately, before the queue runs, so the next round is again number 1.
    model->newScan();
    EXPECT_EQ(model->status(), "New scan");
    EXPECT_EQ(record("10.0.0.1").sent, 0);
    EXPECT_EQ(model->roundIndex(), 0);
    EXPECT_FALSE(model->lastRoundSeconds());
    world.queue->runReady();
    EXPECT_EQ(model->status(), "Round 1: pinging 3 hosts");
}

TEST_F(ScanTest, ResetCountersKeepsTheLoopAndAppliesTheRoundOut) {
    model->rescan();
    world.queue->runReady();
    finishRoundAllUp();
    world.queue->advance(30s);
    // The names are cleared at other times too, so the test compares with the count just before
    // the reset.
    const int clearsBefore = world.names->clears;
    model->resetCounters();
    EXPECT_EQ(model->status(), "Counters reset");
    EXPECT_EQ(world.names->clears, clearsBefore + 1);
    EXPECT_TRUE(model->running());
    EXPECT_EQ(record("10.0.0.1").sent, 0);
    EXPECT_TRUE(record("10.0.0.1").history.empty());

    finishRoundAllUp(); // round out during the reset is applied to the cleared records
    EXPECT_EQ(record("10.0.0.1").sent, 1);
    world.queue->advance(30s);
    // The reset put the round number back to 0 while round 2 was out. That round does not raise it
    // when it finishes; the next start does, which makes it 1.
    EXPECT_EQ(model->roundIndex(), 1);
    EXPECT_EQ(model->status(), "Round 1: pinging 3 hosts");
}

TEST_F(ScanTest, SingleRoundFinishesWithCounts) {
    AppSettings s = hosts("10.0.0.1 10.0.0.2 10.0.0.3 10.0.0.4");
    s.pingEvery = false;
    model->apply(s, true);
    model->rescan();
    world.queue->runReady();
    // The predicate decides which hosts answer: all but the last one, hence 3 up and 1 down.
    finishRound([](const HostRecord& r) { return r.target.host != "10.0.0.4"; });
    EXPECT_FALSE(model->running());
    EXPECT_EQ(model->status(), "Finished \u00B7 3 up \u00B7 1 down");
    // With pingEvery off the loop ends itself after one round: no wait is queued and the activity
    // is released without a call to stop().
    EXPECT_EQ(world.queue->pendingTimers(), 0u);
    EXPECT_TRUE(world.activity->active.empty());
    world.queue->advance(600s);
    EXPECT_EQ(world.prober->rounds.size(), 1u);
}

TEST_F(ScanTest, HostCountWordAndEmptyList) {
    model->apply(hosts("10.0.0.9"), true);
    model->rescan();
    world.queue->runReady();
    EXPECT_EQ(model->status(), "Round 1: pinging 1 host");

    model->apply(hosts(""), true); // no records left: monitoring stops
    EXPECT_FALSE(model->running());
    EXPECT_EQ(model->status(), "Stopped");
    // Starting with an empty list does not start the loop; it opens the options so that hosts can
    // be added.
    model->rescan();
    EXPECT_EQ(model->status(), "Add at least one host");
    EXPECT_TRUE(model->showOptions());
    EXPECT_FALSE(model->running());
}

TEST_F(ScanTest, AllDisabledLeavesARunningLoopAloneAndOpensNoSheet) {
    model->rescan();
    world.queue->runReady();
    std::unordered_set<Uuid> ids;
    for (const auto& r : model->records())
        ids.insert(r.id);
    model->setEnabled(false, ids);
    // Both ways of starting must turn back before they cancel or clear anything, so the second
    // pass still finds round 1 out and untouched.
    for (bool clearing : {false, true}) {
        clearing ? model->newScan() : model->rescan();
        EXPECT_EQ(model->status(), "All hosts are disabled");
        EXPECT_FALSE(model->showOptions());
        EXPECT_TRUE(model->running());
        EXPECT_FALSE(world.prober->rounds[0].cancel->cancelled())
            << "the loop is neither cancelled nor replaced";
        EXPECT_EQ(model->roundIndex(), 1) << "nothing was wiped";
    }
    finishRoundAllUp(); // the round that was out still counts
    // Disabled hosts count as neither up nor down, so the totals are zero although the round
    // itself completes.
    EXPECT_EQ(model->status(), "Round 1 \u00B7 0 up \u00B7 0 down");
}

TEST_F(ScanTest, ActivityHeldExactlyWhileRunning) {
    model->rescan();
    // A restart while running keeps the activity already held. A second begin would need a second
    // end, and stop() ends just one.
    model->rescan();
    ASSERT_EQ(world.activity->begun.size(), 1u);
    EXPECT_EQ(world.activity->begun[0].first, 0xEFFFFFu);
    EXPECT_EQ(world.activity->begun[0].second, "Pinging hosts");
    model->stop();
    EXPECT_EQ(world.activity->ended, 1);
    model->stop();
    EXPECT_EQ(world.activity->ended, 1);
    EXPECT_TRUE(world.activity->active.empty());
}

TEST_F(ScanTest, ApplyAndStartStopsThenStartsWithTheNewList) {
    model->rescan();
    world.queue->runReady();
    AppSettings s = hosts("10.0.0.1 10.0.0.5");
    s.clearResultsOnStart = true;
    // The first round is cancelled and the new one carries the new list, so it holds 2 records
    // instead of 3. With clearResultsOnStart set, the start goes the way of a new scan, as the
    // status shows.
    model->applyAndStart(s);
    EXPECT_EQ(model->status(), "New scan");
    EXPECT_TRUE(world.prober->rounds[0].cancel->cancelled());
    world.queue->runReady();
    ASSERT_EQ(world.prober->rounds.size(), 2u);
    EXPECT_EQ(world.prober->rounds[1].records.size(), 2u);
}

TEST_F(ScanTest, DestroyedModelIgnoresLateCompletions) {
    model->rescan();
    world.queue->runReady();
    // The results are now waiting on the queue. The model is destroyed before they are delivered,
    // so the callback must notice that its model is gone.
    world.prober->complete(world.prober->allUp());
    model.reset();
    EXPECT_NO_FATAL_FAILURE(world.queue->advance(60s));
}

} // namespace
} // namespace sl::test
