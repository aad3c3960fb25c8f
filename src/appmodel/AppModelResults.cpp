// Round results: ingest, commands, log, reverse names, history trim, alert, status, auto export.

#include "appmodel/AppModel.h"

#include "appmodel/CommandTemplate.h"
#include "hostdata/Exporter.h"
#include "hostdata/HostParser.h"
#include "hostdata/TextUtil.h"

#include <algorithm>
#include <exception>

namespace sl {

namespace {

// Histories capped at this many lines or fewer get their whole ring at the first line.
constexpr std::size_t smallHistoryCap = 64;

DisplayFormat displayFormat(const AppSettings& s) {
    return DisplayFormat::from(s);
}

} // namespace

void AppModel::applyResults(const std::vector<PingSampleResult>& results, const AppSettings& roundSettings) {
    // Results mostly come back near list order: try the slot after the last hit before the map.
    std::unordered_map<Uuid, std::size_t> indexOf;
    std::size_t hint = 0;
    const auto find = [&](const Uuid& id) -> std::optional<std::size_t> {
        if (hint < records_.size() && records_[hint].id == id)
            return hint++;
        if (indexOf.empty()) {
            indexOf.reserve(records_.size());
            for (std::size_t i = 0; i < records_.size(); ++i)
                indexOf.emplace(records_[i].id, i);
        }
        const auto it = indexOf.find(id);
        if (it == indexOf.end())
            return std::nullopt;
        hint = it->second + 1;
        return it->second;
    };

    const DisplayFormat format = DisplayFormat::from(roundSettings);
    std::vector<LogEntry> logEntries;
    bool beep = false;
    bool blocked = false;
    const std::size_t cap = historyCap();

    announce(ModelField::records);
    for (const auto& result : results) {
        const PingSample& sample = result.sample;
        if (sample.skipped)
            continue;
        blocked = blocked || sample.blockedLocally;
        const auto index = find(result.id);
        if (!index)
            continue; // removed by an apply during the round
        HostRecord& record = records_[*index];
        // A small shared cap gets its whole ring at the first line: doubling step by step makes every
        // host grow in the same rounds, several rounds in a row, and scatters the rings in memory.
        if (cap <= smallHistoryCap && record.history.capacity() <= cap)
            record.history.reserve(cap + 1);
        const IngestEffect effect = record.ingest(sample, roundSettings);
        beep = beep || effect.beepOnFailure || effect.beepOnRecovery;
        if (effect.runFailureCommand) {
            const std::string command = CommandTemplate::render(roundSettings.failureCommand, record, format);
            if (!TextUtil::trimmed(command).empty())
                ports_.commands->run(command);
        }
        if (effect.runSuccessCommand) {
            const std::string command = CommandTemplate::render(roundSettings.successCommand, record, format);
            if (!TextUtil::trimmed(command).empty())
                ports_.commands->run(command);
        }
        if (roundSettings.logMode == LogMode::all ||
            (roundSettings.logMode == LogMode::failedOnly && !sample.success)) {
            // The log line needs the record's fields, not its history: leave that out of the copy.
            HistoryRing history = std::move(record.history);
            record.history.clear();
            logEntries.emplace_back(record, sample);
            record.history = std::move(history);
        }
        scheduleReverseLookup(*index);
        // The shared cap, while the record is at hand; trimHistory() covers the others.
        trimOne(record, cap);
    }

    trimHistory();
    const bool logError = writeLog(logEntries, roundSettings);
    if (beep)
        playAlert();
    if (localNetworkBlocked_ != blocked)
        assign(ModelField::localNetworkBlocked, localNetworkBlocked_, blocked);
    if (logError)
        setStatus(roundError_);
    else
        setStatus("Round " + std::to_string(roundIndex_) + " \u00B7 " + std::to_string(upCount()) +
                  " up \u00B7 " + std::to_string(downCount()) + " down");
    syncStatusItem();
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

void AppModel::scheduleReverseLookup(std::size_t index) {
    if (!settings_.resolveAddresses)
        return;
    HostRecord& record = records_[index];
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
    if (!settings_.resolveAddresses)
        return;
    const auto it =
        std::find_if(records_.begin(), records_.end(), [&](const HostRecord& r) { return r.id == id; });
    if (it == records_.end())
        return;
    announce(ModelField::records);
    it->reverseName = std::move(name);
}

} // namespace sl
