// Scans and the round loop. The loop is a chain of main-queue jobs: round start -> prober ->
// round done -> delayed job -> round start. Every link checks the generation it was started with.

#include "appmodel/AppModel.h"

#include "probing/RoundCancel.h"

#include <algorithm>

namespace sl {

// One run of the loop, held by monitorTask_ and by the jobs it has queued. The generation is fixed
// at creation. cancel() reaches whichever link is pending: the flag stops a queued job, the token
// stops a round in flight and the sleep job covers the wait between rounds.
struct AppModel::LoopTask {
    explicit LoopTask(Uuid g) : generation(g) {}

    void cancel() {
        cancelled = true;
        // The token is null before the first round starts and again once a round's results have
        // been accepted.
        if (roundCancel)
            roundCancel->cancel();
        sleep.cancel();
    }

    Uuid generation;
    bool cancelled = false;
    std::shared_ptr<RoundCancel> roundCancel;
    DelayedJob sleep;
};

namespace {

std::string roundStartText(std::int64_t round, std::size_t hosts) {
    return "Round " + std::to_string(round) + ": pinging " + std::to_string(hosts) +
           (hosts == 1 ? " host" : " hosts");
}

} // namespace

AppModel::~AppModel() {
    *alive_ = false;
    stopOrderJobs();
    if (monitorTask_)
        monitorTask_->cancel();
    if (activity_)
        ports_.activity->end(*activity_);
}

void AppModel::rescan() {
    beginScan(settings_.clearResultsOnStart);
}

void AppModel::newScan() {
    beginScan(true);
}

void AppModel::beginScan(bool clearingExisting) {
    // An empty record list may only mean that the host list has not been parsed yet, so the
    // settings are applied once more before giving up.
    if (records_.empty())
        apply(settings_, true);
    // An empty list counts as nothing enabled too, since 0 < 0 is false. With 3 records and 2
    // disabled, 2 < 3 lets the scan go on.
    const bool someEnabled = static_cast<std::size_t>(disabledCount_) < records_.size();
    if (!someEnabled) {
        setStatus(records_.empty() ? "Add at least one host" : "All hosts are disabled");
        if (records_.empty())
            setShowOptions(true);
        return;
    }
    if (monitorTask_)
        monitorTask_->cancel();
    // The new generation must be in place before the LoopTask below copies it. Results that still
    // arrive for an earlier generation then fail isCurrent().
    generation_ = Uuid::random();
    dropRound();
    if (clearingExisting)
        wipeResults();
    setRunning(true);
    syncStatusItem();
    // A launch error outranks both texts and stays until a round delivers its results or stop()
    // clears it.
    setStatus(!launchError_.empty() ? launchError_ : clearingExisting ? "New scan" : "Pinging");

    auto task = std::make_shared<LoopTask>(generation_);
    monitorTask_ = task;
    std::weak_ptr<bool> alive = alive_;
    ports_.mainQueue->post([this, alive, task] {
        if (alive.lock())
            roundStart(task);
    });
}

// Also works when nothing is running: the generation is renewed all the same, but the status text
// is left alone.
void AppModel::stop() {
    launchError_.clear();
    generation_ = Uuid::random();
    dropRound();
    if (monitorTask_) {
        monitorTask_->cancel();
        monitorTask_.reset();
    }
    if (running_) {
        setRunning(false);
        setStatus("Stopped");
        syncStatusItem();
    }
}

void AppModel::wipeResults() {
    completeRound();
    ports_.names->clearCache();
    assign(ModelField::localNetworkBlocked, localNetworkBlocked_, false);
    // The loop below edits the records in place instead of going through setRecords(), so the
    // change is announced by hand.
    announce(ModelField::records);
    for (auto& record : records_)
        record.clearStatistics();
    recount();
    // roundStart() adds one before it shows the number, so the next round after a wipe is round 1.
    setRoundIndex(0);
    setLastRoundSeconds(std::nullopt);
    lastAutoExport_.reset();
}

// The monitoring task is not cancelled here, so a running loop carries on with cleared statistics.
void AppModel::resetCounters() {
    wipeResults();
    setStatus("Counters reset");
    syncStatusItem();
}

// Either half alone makes a task stale: its own cancel flag, or a generation that stop() or
// beginScan() has since replaced.
bool AppModel::isCurrent(const LoopTask& task) const {
    return !task.cancelled && task.generation == generation_;
}

void AppModel::roundStart(const std::shared_ptr<LoopTask>& task) {
    if (!isCurrent(*task))
        return;
    const auto startedAt = ports_.mainQueue->now();
    roundError_.clear();
    setRoundIndex(roundIndex_ + 1);
    const auto enabled = records_.size() - static_cast<std::size_t>(disabledCount_);
    setStatus(launchError_.empty() ? roundStartText(roundIndex_, enabled) : launchError_);

    auto snapshot = std::make_shared<const AppSettings>(settings_);
    task->roundCancel = std::make_shared<RoundCancel>();
    std::weak_ptr<bool> alive = alive_;
    ports_.prober->start(records_, *snapshot, task->roundCancel,
                         [this, alive, task, snapshot, startedAt](std::vector<PingSampleResult> results) {
                             if (alive.lock())
                                 roundDone(task, *snapshot, startedAt, std::move(results));
                         });
}

void AppModel::roundDone(const std::shared_ptr<LoopTask>& task, const AppSettings& snapshot,
                         MainQueue::Clock::time_point startedAt, std::vector<PingSampleResult> results) {
    if (!isCurrent(*task))
        return; // stopped or replaced during the round: the results are dropped whole
    // The round is over, so a later cancel() must no longer signal its token.
    task->roundCancel.reset();
    launchError_.clear();
    beginRound(task, snapshot, startedAt, std::move(results));
}

// The rest of a round once its results are in the records.
void AppModel::afterRound(const std::shared_ptr<LoopTask>& task, MainQueue::Clock::time_point startedAt) {
    const auto elapsed = ports_.mainQueue->now() - startedAt;
    setLastRoundSeconds(std::chrono::duration<double>(elapsed).count());
    maybeAutoExport();
    // An observer may have stopped or restarted monitoring while the results were published.
    if (!isCurrent(*task))
        return;

    if (!settings_.pingEvery) {
        setRunning(false);
        // The round's own error stays visible after the finished text.
        setStatus("Finished \u00B7 " + std::to_string(upCount()) + " up \u00B7 " +
                  std::to_string(downCount()) + " down" +
                  (roundError_.empty() ? "" : " \u00B7 " + roundError_));
        syncStatusItem();
        if (monitorTask_ == task)
            monitorTask_.reset();
        return;
    }
    const auto wait = std::chrono::duration_cast<MainQueue::Clock::duration>(
                          std::chrono::seconds(settings_.intervalSeconds)) -
                      elapsed;
    if (wait > MainQueue::Clock::duration::zero()) {
        std::weak_ptr<bool> alive = alive_;
        task->sleep = ports_.mainQueue->postAfter(wait, [this, alive, task] {
            if (alive.lock())
                roundStart(task);
        });
    } else {
        roundStart(task);
    }
}

} // namespace sl
