// Round results: ingest, commands, log, reverse names, history trim, alert, status, auto export.

#include "appmodel/AppModel.h"

#include "appmodel/CommandTemplate.h"
#include "hostdata/Exporter.h"
#include "hostdata/HostParser.h"
#include "hostdata/TextUtil.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <mutex>

namespace sl {

namespace {

// Histories capped at this many lines or fewer get their whole ring at the first line.
constexpr std::size_t smallHistoryCap = 64;

DisplayFormat displayFormat(const AppSettings& s) {
    return DisplayFormat::from(s);
}

} // namespace

// The answers of the reverse lookups, from the resolver's threads, wait here for the main thread,
// which takes them in arrival order, a slice per job; one job is posted while any wait. The model
// may be gone when an answer arrives: the jobs see it through `alive`.
struct AppModel::ReverseAnswers : std::enable_shared_from_this<ReverseAnswers> {
    ReverseAnswers(AppModel* owner, std::shared_ptr<MainQueue> mainQueue, std::weak_ptr<bool> ownerAlive)
        : model(owner), queue(std::move(mainQueue)), alive(std::move(ownerAlive)) {}

    // Any thread.
    void add(const Uuid& id, std::optional<std::string> name) {
        {
            const std::lock_guard lock(mutex);
            waiting.emplace_back(id, std::move(name));
            if (posted)
                return;
            posted = true;
        }
        post();
    }

    void post() {
        queue->post([self = shared_from_this()] { self->take(); });
    }

    // Main thread.
    void take() {
        if (!alive.lock())
            return; // the model is gone: so is every answer's use
        if (next == taken.size()) {
            taken = {}; // the first round's answers need not keep their room for good
            next = 0;
            const std::lock_guard lock(mutex);
            taken.swap(waiting);
        }
        // A slice well under a millisecond: each answer announces the records once.
        constexpr std::size_t answersPerJob = 256;
        const std::size_t end = std::min(taken.size(), next + answersPerJob);
        for (; next < end; ++next)
            model->applyReverse(taken[next].first, std::move(taken[next].second));
        bool again = next < taken.size();
        {
            const std::lock_guard lock(mutex);
            again = again || !waiting.empty();
            posted = again;
        }
        if (again)
            post();
        else {
            taken = {};
            next = 0;
        }
    }

    AppModel* model;
    std::shared_ptr<MainQueue> queue;
    std::weak_ptr<bool> alive;
    std::mutex mutex;
    std::vector<std::pair<Uuid, std::optional<std::string>>> waiting; // under `mutex`
    bool posted = false;                                              // under `mutex`
    // The main thread's share: answers taken from `waiting`, applied up to `next`.
    std::vector<std::pair<Uuid, std::optional<std::string>>> taken;
    std::size_t next = 0;
};

// One round's results on their way into the records: `next` holds every record's next state but
// its history (in list order, copied slice by slice); `changes` says per record which history lines
// the round gives it, kept in `lines`. The swap moves each history into `next`, adds those lines,
// and swaps the two lists.
struct AppModel::PendingRound {
    struct Change {
        // lines[firstLine, firstLine + lineCount): when replacesNewest, the first one is the new
        // state of the record's newest line; the others are added after it.
        std::size_t firstLine = 0;
        std::uint32_t lineCount = 0;
        bool replacesNewest = false;
        bool probed = false;
    };

    std::shared_ptr<LoopTask> task;
    AppSettings settings; // the round's snapshot
    MainQueue::Clock::time_point startedAt;
    std::vector<PingSampleResult> results;
    std::size_t cap = 0; // the shared history cap

    std::vector<HostRecord> next;
    std::vector<Change> changes;
    std::vector<HistoryEntry> lines;
    std::size_t nextResult = 0;
    std::size_t hint = 0; // results mostly come in list order: the record after the last one found
    HistoryRing scratch;
    std::vector<std::string> commands;
    std::vector<LogEntry> logEntries;
    bool beep = false;
    bool blocked = false;
    bool prepared = false; // every result is prepared; the swap is due
};

void AppModel::beginRound(const std::shared_ptr<LoopTask>& task, const AppSettings& snapshot,
                          MainQueue::Clock::time_point startedAt, std::vector<PingSampleResult> results) {
    auto round = std::make_shared<PendingRound>();
    round->task = task;
    round->settings = snapshot;
    round->startedAt = startedAt;
    round->results = std::move(results);
    round->cap = historyCap();
    round->next.reserve(records_.size());
    round->changes.resize(records_.size());
    round->lines.reserve(round->results.size());
    pendingRound_ = round;
    const bool small = records_.size() + round->results.size() <= applySliceSize;
    prepareSlice(round, small ? std::numeric_limits<std::size_t>::max() : applySliceSize);
}

void AppModel::completeRound() {
    if (const auto round = pendingRound_)
        prepareSlice(round, std::numeric_limits<std::size_t>::max());
}

void AppModel::dropRound() {
    const auto round = std::move(pendingRound_);
    pendingRound_.reset();
    if (!round)
        return;
    // The lookups asked for while preparing are under way: their records must not ask again.
    bool asked = false;
    for (std::size_t i = 0; i < round->next.size() && !asked; ++i)
        asked = round->next[i].didReverseLookup && !records_[i].didReverseLookup;
    if (asked) {
        announce(ModelField::records);
        for (std::size_t i = 0; i < round->next.size(); ++i)
            records_[i].didReverseLookup = records_[i].didReverseLookup || round->next[i].didReverseLookup;
    }
    if (records_.size() + round->results.size() > applySliceSize)
        releaseRound(ports_.mainQueue, round);
    auto names = std::move(deferredReverse_);
    deferredReverse_.clear();
    for (auto& [id, name] : names)
        applyReverse(id, std::move(name));
}

void AppModel::prepareSlice(const std::shared_ptr<PendingRound>& pending, std::size_t limit) {
    PendingRound& round = *pending;
    std::size_t budget = limit;
    // First every record's copy, without its history (moved aside for the copy and back).
    for (; budget > 0 && round.next.size() < records_.size(); --budget) {
        HostRecord& live = records_[round.next.size()];
        HistoryRing history = std::move(live.history);
        round.next.push_back(live);
        live.history = std::move(history);
    }
    const DisplayFormat format = DisplayFormat::from(round.settings);
    for (; budget > 0 && round.next.size() == records_.size() && round.nextResult < round.results.size();
         --budget) {
        const PingSample& sample = round.results[round.nextResult].sample;
        const Uuid& id = round.results[round.nextResult].id;
        ++round.nextResult;
        if (sample.skipped)
            continue;
        round.blocked = round.blocked || sample.blockedLocally;
        std::optional<std::size_t> index;
        if (round.hint < records_.size() && records_[round.hint].id == id)
            index = round.hint;
        else
            index = indexOf(id);
        if (!index)
            continue; // removed by an apply during the round
        round.hint = *index + 1;
        HostRecord& live = records_[*index];
        HostRecord& next = round.next[*index];
        PendingRound::Change& change = round.changes[*index];
        if (!change.probed) {
            change.probed = true;
            // A small shared cap gets its whole ring at the first line: doubling step by step makes
            // every host grow in the same rounds, several rounds in a row, and scatters the rings.
            // Only the ring's room changes here; its lines stay as they are until the swap, which
            // drops the oldest before it adds to a full ring.
            if (round.cap <= smallHistoryCap && live.history.capacity() < round.cap)
                live.history.reserve(round.cap);
        }

        // Ingest sees the newest line the record would have by now; what it leaves in the scratch
        // ring tells whether that line changed and which lines were added.
        HistoryRing& scratch = round.scratch;
        scratch.clear();
        const HistoryEntry* newest = change.lineCount > 0
                                         ? &round.lines[change.firstLine + change.lineCount - 1]
                                         : (live.history.empty() ? nullptr : &live.history.back());
        if (newest)
            scratch.push_back(*newest);
        const std::optional<HistoryLineId> newestId =
            newest ? std::optional<HistoryLineId>(newest->id) : std::nullopt;
        next.history = std::move(scratch);
        const IngestEffect effect = next.ingest(sample, round.settings);
        scratch = std::move(next.history);
        next.history.clear();

        const bool sameNewest = newestId && !scratch.empty() && scratch.front().id == *newestId;
        // The newest line as it was needs no copy (the usual case: a line was added after it).
        const bool keptNewest = sameNewest && scratch.front() == *newest;
        const bool changedNewest = sameNewest && !keptNewest;
        if (change.lineCount > 0 && scratch.size() > (keptNewest ? 1u : 0u)) {
            // A second sample for the record in one round: its lines move to the end of `lines`
            // first, so that they stay together.
            round.lines.reserve(round.lines.size() + change.lineCount + scratch.size());
            const std::size_t first = round.lines.size();
            for (std::size_t i = 0; i < change.lineCount; ++i)
                round.lines.push_back(std::move(round.lines[change.firstLine + i]));
            change.firstLine = first;
        } else if (change.lineCount == 0) {
            change.firstLine = round.lines.size();
            change.replacesNewest = changedNewest;
        }
        std::size_t from = keptNewest ? 1 : 0;
        if (changedNewest) {
            if (change.lineCount > 0) {
                round.lines.back() = std::move(scratch.front());
            } else {
                round.lines.push_back(std::move(scratch.front()));
                change.lineCount = 1;
            }
            from = 1;
        }
        for (std::size_t i = from; i < scratch.size(); ++i) {
            round.lines.push_back(std::move(scratch[i]));
            ++change.lineCount;
        }

        round.beep = round.beep || effect.beepOnFailure || effect.beepOnRecovery;
        if (effect.runFailureCommand) {
            std::string command = CommandTemplate::render(round.settings.failureCommand, next, format);
            if (!TextUtil::trimmed(command).empty())
                round.commands.push_back(std::move(command));
        }
        if (effect.runSuccessCommand) {
            std::string command = CommandTemplate::render(round.settings.successCommand, next, format);
            if (!TextUtil::trimmed(command).empty())
                round.commands.push_back(std::move(command));
        }
        // The log line needs the record's fields, not its history, which `next` does not hold.
        if (round.settings.logMode == LogMode::all ||
            (round.settings.logMode == LogMode::failedOnly && !sample.success))
            round.logEntries.emplace_back(next, sample);
        scheduleReverseLookup(next);
    }
    const bool unlimited = limit == std::numeric_limits<std::size_t>::max();
    if (!unlimited &&
        (round.next.size() < records_.size() || round.nextResult < round.results.size() || !round.prepared)) {
        // The swap gets a turn of its own, so that it does not add to the last slice's time.
        if (round.next.size() == records_.size() && round.nextResult == round.results.size())
            round.prepared = true;
        std::weak_ptr<bool> alive = alive_;
        ports_.mainQueue->post([this, alive, pending] {
            if (alive.lock() && pendingRound_ == pending)
                prepareSlice(pending, applySliceSize);
        });
        return;
    }
    const auto task = round.task;
    const auto startedAt = round.startedAt;
    pendingRound_.reset();
    commitRound(round);
    afterRound(task, startedAt);
}

// The swap: every record takes its next state and its history with the round's lines, all in this
// one call.
void AppModel::commitRound(PendingRound& round) {
    const std::size_t ownCap =
        static_cast<std::size_t>(std::max<std::int64_t>(round.settings.historyLimit, 1));
    // What a history keeps after the round: its own cap and then the shared one (trimOne).
    const std::size_t keep = std::min(ownCap, round.cap);
    announce(ModelField::records);
    int up = 0;
    int down = 0;
    int disabled = 0;
    for (std::size_t index = 0; index < records_.size(); ++index) {
        HostRecord& next = round.next[index];
        HistoryRing history = std::move(records_[index].history);
        const PendingRound::Change& change = round.changes[index];
        if (change.probed) {
            std::size_t i = 0;
            if (change.replacesNewest && !history.empty()) {
                history.back() = std::move(round.lines[change.firstLine]);
                i = 1;
            }
            for (; i < change.lineCount; ++i)
                history.pushCapped(std::move(round.lines[change.firstLine + i]), keep);
            if (history.size() > ownCap)
                history.dropFront(history.size() - ownCap);
        }
        next.history = std::move(history);
        trimOne(next, round.cap);
        if (!next.enabled)
            ++disabled;
        else if (next.lastStatus == ProbeStatus::up)
            ++up;
        else if (next.lastStatus == ProbeStatus::down)
            ++down;
    }
    records_.swap(round.next);
    invalidateRows(ModelField::records); // no cached row may point into the previous list
    upCount_ = up;
    downCount_ = down;
    disabledCount_ = disabled;

    for (const std::string& command : round.commands)
        ports_.commands->run(command);
    const bool logError = writeLog(round.logEntries, round.settings);
    if (round.beep)
        playAlert();
    if (localNetworkBlocked_ != round.blocked)
        assign(ModelField::localNetworkBlocked, localNetworkBlocked_, round.blocked);
    if (logError)
        setStatus(roundError_);
    else
        setStatus("Round " + std::to_string(roundIndex_) + " \u00B7 " + std::to_string(upCount()) +
                  " up \u00B7 " + std::to_string(downCount()) + " down");
    syncStatusItem();

    // The previous records (their histories taken) and the round's leftovers of a large list are
    // freed in a later turn, not in this one.
    if (records_.size() + round.results.size() > applySliceSize)
        releaseRound(ports_.mainQueue, std::make_shared<PendingRound>(std::move(round)));

    // Reverse names that arrived while the round was prepared come after it.
    auto names = std::move(deferredReverse_);
    deferredReverse_.clear();
    for (auto& [id, name] : names)
        applyReverse(id, std::move(name));
}

void AppModel::releaseRound(const std::weak_ptr<MainQueue>& queue, std::shared_ptr<PendingRound> round) {
    const auto target = queue.lock();
    if (!target)
        return;
    target->post([queue, round]() mutable {
        // From the back, so that nothing moves.
        std::size_t budget = applySliceSize;
        for (; budget > 0 && !round->next.empty(); --budget)
            round->next.pop_back();
        for (; budget > 0 && !round->results.empty(); --budget)
            round->results.pop_back();
        for (; budget > 0 && !round->lines.empty(); --budget)
            round->lines.pop_back();
        for (; budget > 0 && !round->logEntries.empty(); --budget)
            round->logEntries.pop_back();
        if (!round->next.empty() || !round->results.empty() || !round->lines.empty() ||
            !round->logEntries.empty()) {
            releaseRound(queue, std::move(round));
            return;
        }
        round.reset();
    });
}

std::size_t AppModel::historyCap() const {
    if (records_.empty())
        return 0;
    return static_cast<std::size_t>(
        std::max<std::int64_t>(settings_.historyLimit / static_cast<std::int64_t>(records_.size()), 10));
}

void AppModel::trimOne(HostRecord& record, std::size_t cap) {
    if (record.history.size() > cap)
        record.history.dropFront(record.history.size() - cap);
}

bool AppModel::writeLog(const std::vector<LogEntry>& entries, const AppSettings& roundSettings) {
    const std::string path(TextUtil::trimmed(roundSettings.logPath));
    if (entries.empty() || path.empty())
        return false;
    try {
        LogWriter::append(entries, path, roundSettings.includeExportHeader, displayFormat(roundSettings));
    } catch (const std::exception& error) {
        if (reportedLogError_)
            return false;
        // Reported once, whatever replaces it later, until an append succeeds again.
        reportedLogError_ = true;
        addRoundError(std::string("Log file: ") + error.what());
        return true;
    }
    reportedLogError_ = false;
    return false;
}

void AppModel::addRoundError(const std::string& text) {
    roundError_ = roundError_.empty() ? text : roundError_ + " \u00B7 " + text;
}

void AppModel::playAlert() {
    const TimeStamp now = ports_.mainQueue->wallNow();
    if (now > lastBeep_ + std::chrono::milliseconds(800)) {
        lastBeep_ = now;
        ports_.sound->play(settings_.soundName);
    }
}

void AppModel::maybeAutoExport() {
    if (!settings_.autoExportEnabled)
        return;
    const std::string path(TextUtil::trimmed(settings_.autoExportPath));
    if (path.empty())
        return;
    const TimeStamp now = ports_.mainQueue->wallNow();
    if (lastAutoExport_ && now - *lastAutoExport_ < std::chrono::seconds(settings_.autoExportSeconds))
        return;

    std::vector<const HostRecord*> all;
    all.reserve(records_.size());
    for (const auto& record : records_)
        all.push_back(&record);
    std::vector<HostRecord> rows;
    rows.reserve(all.size());
    for (const HostRecord* record : sorted(std::move(all)))
        rows.push_back(*record);

    ExportOptions options;
    options.columns = allCases<ColumnID>();
    options.includeHeader = settings_.includeExportHeader;
    options.format = displayFormat(settings_);
    try {
        Exporter::write(rows, settings_.autoExportFormat, path, options, now);
    } catch (const std::exception& error) {
        addRoundError(std::string("Auto export failed: ") + error.what());
        setStatus(roundError_);
        return;
    }
    lastAutoExport_ = now;
}

void AppModel::scheduleReverseLookup(HostRecord& record) {
    if (!settings_.resolveAddresses)
        return;
    if (record.didReverseLookup)
        return;
    if (!HostParser::isIPLiteral(record.target.host))
        return;
    record.didReverseLookup = true;
    if (!reverseAnswers_)
        reverseAnswers_ = std::make_shared<ReverseAnswers>(this, ports_.mainQueue, alive_);
    ports_.names->reverseLookup(record.target.host, settings_.findLocalNames,
                                [answers = reverseAnswers_, id = record.id](std::optional<std::string> name) {
                                    answers->add(id, std::move(name));
                                });
}

void AppModel::applyReverse(const Uuid& id, std::optional<std::string> name) {
    if (pendingRound_) {
        deferredReverse_.emplace_back(id, std::move(name));
        return;
    }
    if (!settings_.resolveAddresses)
        return;
    const auto index = indexOf(id);
    if (!index)
        return;
    announce(ModelField::records);
    records_[*index].reverseName = std::move(name);
}

} // namespace sl
