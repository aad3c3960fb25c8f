// Round results: ingest, commands, log, reverse names, history trim, alert, status, auto export.

#include "appmodel/AppModel.h"

#include "appmodel/CommandTemplate.h"
#include "hostdata/Exporter.h"
#include "hostdata/HostParser.h"
#include "hostdata/TextUtil.h"

#include <algorithm>
#include <exception>
#include <limits>

namespace sl {

namespace {

// Histories capped at this many lines or fewer get their whole ring at the first line.
constexpr std::size_t smallHistoryCap = 64;

DisplayFormat displayFormat(const AppSettings& s) {
    return DisplayFormat::from(s);
}

} // namespace

// One round's results on their way into the records. Each host probed gets its next state here:
// the record without its history, and the history lines the round adds to it, kept in `lines`.
struct AppModel::PendingRound {
    struct Host {
        std::size_t index = 0; // in records_
        HostRecord record;     // the next state; its history stays empty
        // lines[firstLine, firstLine + lineCount): when replacesNewest, the first one is the new
        // state of the record's newest line; the others are added after it.
        std::size_t firstLine = 0;
        std::size_t lineCount = 0;
        bool replacesNewest = false;
    };

    std::shared_ptr<LoopTask> task;
    AppSettings settings; // the round's snapshot
    MainQueue::Clock::time_point startedAt;
    std::vector<PingSampleResult> results;
    std::size_t nextResult = 0;
    // The shared history cap, and whether the records not probed must be checked against it.
    std::size_t cap = 0;
    bool trimAll = false;
    std::size_t nextTrimCheck = 0;
    std::vector<std::size_t> overCap;

    std::vector<Host> hosts;
    std::vector<std::uint32_t> hostAt; // per record: position in hosts + 1, or 0
    std::vector<HistoryEntry> lines;
    HistoryRing scratch;
    std::vector<std::string> commands;
    std::vector<LogEntry> logEntries;
    bool beep = false;
    bool blocked = false;
};

void AppModel::beginRound(const std::shared_ptr<LoopTask>& task, const AppSettings& snapshot,
                          MainQueue::Clock::time_point startedAt, std::vector<PingSampleResult> results) {
    auto round = std::make_shared<PendingRound>();
    round->task = task;
    round->settings = snapshot;
    round->startedAt = startedAt;
    round->results = std::move(results);
    round->cap = historyCap();
    round->trimAll = !records_.empty() && !(trimmedCap_ && round->cap >= *trimmedCap_);
    round->hostAt.assign(records_.size(), 0);
    round->hosts.reserve(round->results.size());
    round->lines.reserve(round->results.size());
    pendingRound_ = round;
    prepareSlice(round, round->results.size() <= applySliceSize ? round->results.size() : applySliceSize);
}

void AppModel::completeRound() {
    if (const auto round = pendingRound_)
        prepareSlice(round, std::numeric_limits<std::size_t>::max());
}

void AppModel::prepareSlice(const std::shared_ptr<PendingRound>& pending, std::size_t limit) {
    PendingRound& round = *pending;
    const DisplayFormat format = DisplayFormat::from(round.settings);
    std::size_t budget = limit;
    for (; budget > 0 && round.nextResult < round.results.size(); --budget) {
        const PingSample& sample = round.results[round.nextResult].sample;
        const Uuid& id = round.results[round.nextResult].id;
        ++round.nextResult;
        if (sample.skipped)
            continue;
        round.blocked = round.blocked || sample.blockedLocally;
        const auto index = indexOf(id);
        if (!index)
            continue; // removed by an apply during the round
        HostRecord& live = records_[*index];
        std::uint32_t& at = round.hostAt[*index];
        if (at == 0) {
            // A small shared cap gets its whole ring at the first line: doubling step by step makes
            // every host grow in the same rounds, several rounds in a row, and scatters the rings.
            // Only the ring's room changes here; its lines stay as they are until the swap.
            if (round.cap <= smallHistoryCap && live.history.capacity() <= round.cap)
                live.history.reserve(round.cap + 1);
            HistoryRing history = std::move(live.history);
            round.hosts.push_back(PendingRound::Host{*index, live, 0, 0, false});
            live.history = std::move(history);
            at = static_cast<std::uint32_t>(round.hosts.size());
        }
        PendingRound::Host& host = round.hosts[at - 1];
        HostRecord& next = host.record;

        // Ingest sees the newest line the record would have by now; what it leaves in the scratch
        // ring tells whether that line changed and which lines were added.
        HistoryRing& scratch = round.scratch;
        scratch.clear();
        const HistoryEntry* newest = host.lineCount > 0 ? &round.lines[host.firstLine + host.lineCount - 1]
                                     : live.history.empty() ? nullptr
                                                            : &live.history.back();
        if (newest)
            scratch.push_back(*newest);
        const std::optional<Uuid> newestId = newest ? std::optional<Uuid>(newest->id) : std::nullopt;
        next.history = std::move(scratch);
        const IngestEffect effect = next.ingest(sample, round.settings);
        scratch = std::move(next.history);
        next.history.clear();

        const bool sameNewest = newestId && !scratch.empty() && scratch.front().id == *newestId;
        // The newest line as it was needs no copy (the usual case: a line was added after it).
        const bool keptNewest = sameNewest && scratch.front() == *newest;
        const bool changedNewest = sameNewest && !keptNewest;
        if (host.lineCount > 0 && scratch.size() > (keptNewest ? 1u : 0u)) {
            // A second sample for the host in one round: its lines move to the end of `lines`
            // first, so that they stay together.
            round.lines.reserve(round.lines.size() + host.lineCount + scratch.size());
            const std::size_t first = round.lines.size();
            for (std::size_t i = 0; i < host.lineCount; ++i)
                round.lines.push_back(std::move(round.lines[host.firstLine + i]));
            host.firstLine = first;
        } else if (host.lineCount == 0) {
            host.firstLine = round.lines.size();
            host.replacesNewest = changedNewest;
        }
        std::size_t from = keptNewest ? 1 : 0;
        if (changedNewest) {
            if (host.lineCount > 0) {
                round.lines.back() = std::move(scratch.front());
            } else {
                round.lines.push_back(std::move(scratch.front()));
                host.lineCount = 1;
            }
            from = 1;
        }
        for (std::size_t i = from; i < scratch.size(); ++i) {
            round.lines.push_back(std::move(scratch[i]));
            ++host.lineCount;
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
    // Records whose history is over a smaller cap, found before the swap so that it only trims.
    if (round.trimAll) {
        for (; budget > 0 && round.nextTrimCheck < records_.size(); --budget, ++round.nextTrimCheck)
            if (records_[round.nextTrimCheck].history.size() > round.cap)
                round.overCap.push_back(round.nextTrimCheck);
    }
    if (round.nextResult < round.results.size() || (round.trimAll && round.nextTrimCheck < records_.size())) {
        std::weak_ptr<bool> alive = alive_;
        ports_.mainQueue->post([this, alive, pending] {
            if (alive.lock() && pendingRound_ == pending)
                prepareSlice(pending, applySliceSize);
        });
        return;
    }
    pendingRound_.reset();
    commitRound(round);
    afterRound(round.task, round.startedAt);
}

// The swap: every prepared host takes its next state and its new lines, all in this one call.
void AppModel::commitRound(PendingRound& round) {
    const std::size_t ownCap =
        static_cast<std::size_t>(std::max<std::int64_t>(round.settings.historyLimit, 1));
    announce(ModelField::records);
    for (PendingRound::Host& host : round.hosts) {
        HostRecord& live = records_[host.index];
        countRecord(live, -1);
        HistoryRing history = std::move(live.history);
        std::size_t i = 0;
        if (host.replacesNewest && !history.empty()) {
            history.back() = std::move(round.lines[host.firstLine]);
            i = 1;
        }
        for (; i < host.lineCount; ++i)
            history.push_back(std::move(round.lines[host.firstLine + i]));
        if (history.size() > ownCap)
            history.dropFront(history.size() - ownCap);
        live = std::move(host.record);
        live.history = std::move(history);
        // The shared cap, while the record is at hand; the others were found while preparing.
        trimOne(live, round.cap);
        countRecord(live, +1);
    }
    for (const std::size_t index : round.overCap)
        trimOne(records_[index], round.cap);
    if (round.trimAll)
        trimmedCap_ = round.cap;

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

    // What the round leaves behind is freed in a later turn, not in this one.
    if (!round.hosts.empty()) {
        auto rest = std::make_shared<std::vector<PendingRound::Host>>(std::move(round.hosts));
        auto lines = std::make_shared<std::vector<HistoryEntry>>(std::move(round.lines));
        ports_.mainQueue->post([rest, lines]() mutable {
            rest.reset();
            lines.reset();
        });
    }

    // Reverse names that arrived while the round was prepared come after it.
    auto names = std::move(deferredReverse_);
    deferredReverse_.clear();
    for (auto& [id, name] : names)
        applyReverse(id, std::move(name));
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

// Every history over the shared cap loses its oldest lines. Records not probed since the last full
// pass are still within the cap of that pass, so the pass is needed only when the cap shrank or
// the records were replaced.
void AppModel::trimHistory() {
    if (records_.empty())
        return;
    const std::size_t cap = historyCap();
    if (trimmedCap_ && cap >= *trimmedCap_)
        return;
    announce(ModelField::records);
    for (auto& record : records_)
        trimOne(record, cap);
    trimmedCap_ = cap;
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
        // Counted as reported once the round has left it in the status line (roundDone).
        logErrorPending_ = true;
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
    if (!HostParser::ipv4Value(record.target.host) && !HostParser::isIPv6Literal(record.target.host))
        return;
    record.didReverseLookup = true;
    const Uuid id = record.id;
    auto queue = ports_.mainQueue;
    std::weak_ptr<bool> alive = alive_;
    ports_.names->reverseLookup(record.target.host, settings_.findLocalNames,
                                [this, queue, alive, id](std::optional<std::string> name) {
                                    queue->post([this, alive, id, name = std::move(name)]() mutable {
                                        if (alive.lock())
                                            applyReverse(id, std::move(name));
                                    });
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
