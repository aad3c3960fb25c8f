#pragma once

// The application model of the window front end: the settings, the host records, the view state
// of the main window, the menus and the tray item, and the round loop. Plain C++ behind the ports
// of appmodel/Ports.h.
//
// Contract:
// - Main thread only: every member, and every callback that reaches the model (posted jobs, the
//   prober's completion, reverse-lookup answers) runs there. The model takes no lock.
// - Published fields (ModelField) announce every assignment, equal values included, to the
//   observers *before* the new value is stored; an observer that needs the new value reads it
//   later (a posted repaint). Observers must not add or remove observers while being called.
// - The round loop is a chain of MainQueue jobs; a loop acts only while `generation` is the one it
//   was started with, so a stopped or replaced loop ends without touching anything.
// - A round's results are applied in two steps: each host's new state is prepared beside the
//   records, in slices of posted jobs so that the event loop runs between them, and then swapped
//   into the records in one go, followed by the round's commands, log lines, alert and status in
//   result order. Until that swap every reader sees the previous round whole; a model operation
//   that changes the records first completes a round being prepared, while a stop or a new loop
//   drops it, as the generation rule drops results that arrive after them.
//   A round whose records and results number at most `applySliceSize` in all is prepared and
//   swapped in within the call that brings its results.
// - Units: intervals and round durations in seconds on the MainQueue's monotonic clock; alert and
//   export times on its wall clock.

#include "appmodel/Ports.h"
#include "appmodel/RecordIndex.h"
#include "appmodel/StatusItemController.h"
#include "hostdata/Columns.h"
#include "hostdata/CustomMenuFile.h"
#include "hostdata/LogWriter.h"
#include "hostdata/Models.h"
#include "hostdata/Settings.h"
#include "hostdata/Uuid.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace sl {

struct LaunchOptions;

// The nineteen published fields, in declaration order, and `rowOrder`, which is no field: it is
// announced when rows filtered and ordered off the main thread are swapped in.
enum class ModelField {
    settings,
    records,
    warnings,
    status,
    running,
    showOptions,
    showHelp,
    query,
    groupFilter,
    selection,
    selectionAnchor,
    selectionLead,
    sortColumn,
    sortAscending,
    collapsedGroups,
    roundIndex,
    lastRoundSeconds,
    customMenu,
    localNetworkBlocked,
    rowOrder,
};
std::string_view rawValue(ModelField field);

class AppModel {
public:
    using Observer = std::function<void(ModelField)>;
    using ObserverId = std::uint64_t;

    // Records copied or results prepared per posted job while a round is applied.
    static constexpr std::size_t applySliceSize = 2048;

    // Builds a model on the given ports and loads settings.json from the support folder. Writes
    // nothing, reads no custom menu and shows no tray item.
    explicit AppModel(Ports ports);
    ~AppModel();
    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    // The program's one instance, built on first use on the ports installed before.
    static void installPorts(Ports ports);
    static AppModel& shared();

    ObserverId addObserver(Observer observer);
    void removeObserver(ObserverId id);

    // --- published state (fields 1-19)
    const AppSettings& settings() const { return settings_; }
    const std::vector<HostRecord>& records() const { return records_; }
    const std::vector<std::string>& warnings() const { return warnings_; }
    const std::string& status() const { return status_; }
    bool running() const { return running_; }
    bool showOptions() const { return showOptions_; }
    bool showHelp() const { return showHelp_; }
    const std::string& query() const { return query_; }
    const std::string& groupFilter() const { return groupFilter_; }
    const std::unordered_set<Uuid>& selection() const { return selection_; }
    const std::optional<Uuid>& selectionAnchor() const { return selectionAnchor_; }
    const std::optional<Uuid>& selectionLead() const { return selectionLead_; }
    ColumnID sortColumn() const { return sortColumn_; }
    bool sortAscending() const { return sortAscending_; }
    const std::set<std::string>& collapsedGroups() const { return collapsedGroups_; }
    std::int64_t roundIndex() const { return roundIndex_; }
    const std::optional<double>& lastRoundSeconds() const { return lastRoundSeconds_; }
    const std::vector<CustomMenuItem>& customMenu() const { return customMenu_; }
    bool localNetworkBlocked() const { return localNetworkBlocked_; }

    // View state that the windows set directly.
    void setWarnings(std::vector<std::string> value);
    void setStatus(std::string value);
    void setShowOptions(bool value);
    void setShowHelp(bool value);
    void setQuery(std::string value);
    void setGroupFilter(std::string value);
    void setSelection(std::unordered_set<Uuid> value);
    void setSelectionAnchor(std::optional<Uuid> value);
    void setSelectionLead(std::optional<Uuid> value);
    // The local-network bar's "Dismiss"; a later blocked round sets the flag again.
    void setLocalNetworkBlocked(bool value);

    // Window hooks (fields 20 and 21), registered by the desktop front end; either may be empty.
    // openMainWindow builds and shows the main window when none can be raised; focusTable gives the
    // table the keyboard. A later registration replaces the earlier one.
    void setOpenMainWindow(std::function<void()> hook) { openMainWindow_ = std::move(hook); }
    void setFocusTable(std::function<void()> hook) { focusTable_ = std::move(hook); }
    // Calls the focusTable hook when one is registered.
    void focusTable() const;

    StatusItemController& statusItem() { return statusItem_; }
    // The ports the model runs on (empty ones already replaced), for dialogs that act at once
    // through the same services.
    const Ports& ports() const { return ports_; }

    // --- small operations
    void showMainWindow();
    void reloadCustomMenu();

    // --- applying settings
    // Normalises, publishes and saves the settings, parses the host list again and rebuilds the
    // records (merged keeping statistics when `preserveStats`), resets stale name state and prunes
    // the view state. Writes no status text.
    void apply(const AppSettings& settings, bool preserveStats);
    void applyKeepingStats(const AppSettings& settings);
    void applyAndStart(const AppSettings& settings);
    // One setting changed: applied (keeping statistics) only when the value differs.
    template <typename T> void update(T AppSettings::*field, const std::type_identity_t<T>& value) {
        if (settings_.*field == value)
            return;
        AppSettings copy = settings_;
        copy.*field = value;
        apply(copy, true);
    }

    // --- scans
    void rescan();
    void newScan();
    void stop();
    void resetCounters();

    // --- row views. displayedRecords() and visibleRows() are cached: computed on the first read
    // after an announcement of a field they depend on (settings, records, query, groupFilter,
    // sortColumn, sortAscending, collapsedGroups, rowOrder) or a new frozen order, so many readers
    // in one turn pay once. The references and pointers stay valid until that next announcement.
    //
    // With a RowWorker port the filter, the order and the freeze of a column click are computed on
    // the worker, which reads the records while the main thread leaves them alone (every change of
    // the records first cancels the job and waits for it to stop). Until the outcome comes back,
    // the rows keep the previous filter and order (over the current records); it is swapped in and
    // `rowOrder` announced only when nothing the rows depend on changed meanwhile, else it is dropped
    // and the newest state computed again. A new record list (a rebuilt host list) has no previous
    // order and is computed when read, as without the worker.
    std::string effectiveTitle() const;
    std::vector<std::string> groupNames() const;
    // Kept as the records change: O(1).
    int upCount() const { return upCount_; }
    int downCount() const { return downCount_; }
    int disabledCount() const { return disabledCount_; }
    std::string summary() const;
    const std::vector<const HostRecord*>& displayedRecords() const;
    const std::vector<const HostRecord*>& visibleRows() const;
    void sort(ColumnID column);
    void toggleCollapsed(const std::string& groupKey);
    bool setLeadGroupCollapsed(bool collapse);
    // True while rows computed off the main thread have not come back.
    bool rowsPending() const { return orderWanted_ != orderShown_; }

    // The group key of a record: its group, or "Ungrouped".
    static std::string groupKey(const HostRecord& record);

    // --- selection (AppModelCommands.cpp): on the ids of visibleRows(); each operation but
    // clearSelection() writes all three selection fields and then calls focusTable when set.
    void select(const Uuid& id, bool command, bool shift);
    void moveSelection(std::int64_t by, bool extending);
    void jumpSelection(bool toEnd, bool extending);
    void selectAll();
    void clearSelection();
    // Type-ahead: keys within 0.8 s (wall clock of the main queue) refine the text typed so far.
    void typeSelect(const std::string& text);

    // --- host commands (AppModelCommands.cpp). Outcomes go to the status line only. Row
    // arguments are pointers into records(), valid for the call.
    void setEnabled(bool enabled, const std::unordered_set<Uuid>& ids);
    // The record with `id`, through the id index; none when no record has it. Valid like records().
    const HostRecord* record(const Uuid& id) const;
    // The displayed records whose id is in `ids`, in display order.
    std::vector<const HostRecord*> records(const std::unordered_set<Uuid>& ids) const;
    void loadHostFile();
    void importHostFile(const std::filesystem::path& file, bool replace);
    // The same import with the file already read (none: it could not be read), for callers that
    // read it off the main thread.
    void importHostText(const std::filesystem::path& file, const std::optional<std::string>& text,
                        bool replace);
    // Export through the save panel ("export" is a keyword).
    void exportReport(ExportFormat format);
    void copySelectionOrVisible();
    void copyHostNames();
    void copyAddresses();
    void copyLines(const std::vector<std::string>& lines, std::string_view singular, std::string_view plural);
    void copyHistory(const HostRecord& record);
    void copyRows(const std::vector<const HostRecord*>& rows);
    // One terminal script per row for the first 8 rows.
    void pingInTerminal(const std::vector<const HostRecord*>& rows);
    void revealCustomMenu();
    void runCustom(const CustomMenuItem& item, const std::vector<const HostRecord*>& rows);
    void showAbout();

    // --- launch (AppModelCommands.cpp): once, when the application has finished launching.
    // launch() reads LaunchBridge::options(); the overload takes them directly.
    void launch();
    void launch(const LaunchOptions& options);
    void hideWindows();

    // CustomMenu.ini as written when the file is missing.
    static const std::string& defaultCustomMenu();

private:
    struct LoopTask;
    struct PendingRound;
    struct OrderJob;
    struct ReverseAnswers;

    // Publishing: announce, then store.
    // Every in-place change of records_ announces `records` first and reads no row view until it
    // is done, so dropping the cached rows here is enough.
    void announce(ModelField field);
    template <typename T> void assign(ModelField field, T& slot, T value) {
        announce(field);
        slot = std::move(value);
        invalidateRows(field); // an observer may have read the old rows
    }
    void setRunning(bool value);
    void setRecords(std::vector<HostRecord> value);
    void setRoundIndex(std::int64_t value);
    void setLastRoundSeconds(std::optional<double> value);

    void loadSettings();
    void saveSettings();
    std::filesystem::path supportDirectory() const;

    // Round loop.
    void beginScan(bool clearingExisting);
    void wipeResults();
    void roundStart(const std::shared_ptr<LoopTask>& task);
    void roundDone(const std::shared_ptr<LoopTask>& task, const AppSettings& snapshot,
                   MainQueue::Clock::time_point startedAt, std::vector<PingSampleResult> results);
    bool isCurrent(const LoopTask& task) const;

    // Round results (AppModelResults.cpp). beginRound() takes the results of a current round;
    // prepareSlice() prepares the next slice and swaps the round in after the last one;
    // completeRound() prepares what is left and swaps it in now (nothing when no round is open).
    void beginRound(const std::shared_ptr<LoopTask>& task, const AppSettings& snapshot,
                    MainQueue::Clock::time_point startedAt, std::vector<PingSampleResult> results);
    void prepareSlice(const std::shared_ptr<PendingRound>& round, std::size_t limit);
    void completeRound();
    // Forgets the round being prepared (a stop or a new loop: its results count as arriving after).
    void dropRound();
    void commitRound(PendingRound& round);
    void afterRound(const std::shared_ptr<LoopTask>& task, MainQueue::Clock::time_point startedAt);
    // Frees what a large round leaves behind a slice at a time, in jobs of `queue`.
    static void releaseRound(const std::weak_ptr<MainQueue>& queue, std::shared_ptr<PendingRound> round);
    std::size_t historyCap() const;
    static void trimOne(HostRecord& record, std::size_t cap);
    // True when it has a new log-file error for the round (added to roundError_).
    bool writeLog(const std::vector<LogEntry>& entries, const AppSettings& roundSettings);
    void addRoundError(const std::string& text);
    void playAlert();
    void maybeAutoExport();
    // Asks for the reverse name of `record` when it needs one, and then sets its didReverseLookup.
    void scheduleReverseLookup(HostRecord& record);
    void applyReverse(const Uuid& id, std::optional<std::string> name);

    // The position of the record with `id`; the index is rebuilt after the records are replaced.
    std::optional<std::size_t> indexOf(const Uuid& id) const;
    // The counts of upCount(), downCount() and disabledCount(): one record's share, and all of them
    // again after a change of many records.
    void countRecord(const HostRecord& record, int sign);
    void recount();

    // Row views.
    std::vector<const HostRecord*> sorted(std::vector<const HostRecord*> rows) const;
    std::vector<const HostRecord*> computeDisplayed() const;
    // frozenRank_ by record position (frozenRankAt_, built when missing).
    std::shared_ptr<const std::vector<std::int64_t>> frozenRanks() const;
    void freezeOrder();
    // Drops the cached row views when `field` can change them.
    void invalidateRows(ModelField field);
    // The ids of visibleRows(), cached with it: a key press must not copy them.
    const std::vector<Uuid>& visibleIds() const;
    // Off-main-thread rows: a job for the newest state is started in a posted turn; its outcome
    // is kept when that state is still the newest. Waits for running jobs before the records change.
    void requestOrder();
    void startOrder();
    void finishOrder(const std::shared_ptr<OrderJob>& job);
    void stopOrderJobs();
    void syncStatusItem();

    Ports ports_;
    std::vector<std::pair<ObserverId, Observer>> observers_;
    ObserverId nextObserverId_ = 1;
    // Lets posted jobs see whether the model still exists.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    // Fields in declaration order.
    AppSettings settings_;
    std::vector<HostRecord> records_;
    std::vector<std::string> warnings_;
    std::string status_ = "Ready";
    bool running_ = false;
    bool showOptions_ = false;
    bool showHelp_ = false;
    std::string query_;
    std::string groupFilter_ = "All";
    std::unordered_set<Uuid> selection_;
    std::optional<Uuid> selectionAnchor_;
    std::optional<Uuid> selectionLead_;
    ColumnID sortColumn_ = ColumnID::order;
    bool sortAscending_ = true;
    std::set<std::string> collapsedGroups_;
    std::int64_t roundIndex_ = 0;
    std::optional<double> lastRoundSeconds_;
    std::vector<CustomMenuItem> customMenu_;
    bool localNetworkBlocked_ = false;
    std::function<void()> openMainWindow_;
    std::function<void()> focusTable_;
    std::unordered_map<Uuid, std::int64_t> frozenRank_;
    // frozenRank_ by position in records_; built on first use after a freeze or new records. Shared
    // with the jobs that order by it.
    mutable std::shared_ptr<const std::vector<std::int64_t>> frozenRankAt_;
    // The positions in records_ of displayedRecords(), when known (kept across a round's swap,
    // which keeps every record in its place; dropped with a new record list).
    mutable std::optional<std::vector<std::uint32_t>> displayedAt_;
    // Row state counters: bumped at every change the rows depend on; the state the shown rows
    // belong to; jobs not yet finished; a freeze asked for by a column click, not yet swapped in.
    std::uint64_t orderWanted_ = 0;
    mutable std::uint64_t orderShown_ = 0;
    std::vector<std::shared_ptr<OrderJob>> orderJobs_;
    bool orderPosted_ = false;
    bool freezeWanted_ = false;
    // Row view caches (see displayedRecords()).
    mutable std::optional<std::vector<const HostRecord*>> displayedCache_;
    mutable std::optional<std::vector<const HostRecord*>> visibleCache_;
    mutable std::optional<std::vector<Uuid>> visibleIdsCache_;
    mutable std::optional<RecordIndex> index_;
    int upCount_ = 0;
    int downCount_ = 0;
    int disabledCount_ = 0;
    // The round whose results are being prepared; reverse names that arrive meanwhile wait beside it.
    std::shared_ptr<PendingRound> pendingRound_;
    std::vector<std::pair<Uuid, std::optional<std::string>>> deferredReverse_;
    // Where the reverse lookups answer, keyed by record id: one for all of them, made at the first.
    std::shared_ptr<ReverseAnswers> reverseAnswers_;
    std::shared_ptr<LoopTask> monitorTask_;
    Uuid generation_ = Uuid::random();
    std::optional<ProcessActivity::Token> activity_;
    std::optional<ProcessActivity::Token> lifetimeActivity_;
    TimeStamp lastBeep_ = TimeStamp::min();
    std::optional<TimeStamp> lastAutoExport_;
    bool reportedLogError_ = false;
    // This round's errors (log, auto export), kept in the status line until the next round starts.
    std::string roundError_;
    // A launch error (an unreadable load file), kept in the status line until the first round ends.
    std::string launchError_;
    // A settings file that could not be read and could not be copied aside: never overwritten.
    bool keepSettingsFile_ = false;
    std::string typeBuffer_;
    TimeStamp typeAt_ = TimeStamp::min();
    StatusItemController statusItem_;
};

} // namespace sl
