// Row views: filter, order, groups, counts, summary, title and the tray item.

#include "appmodel/AppModel.h"

#include "hostdata/Brand.h"
#include "hostdata/HostParser.h"
#include "hostdata/TextUtil.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <numeric>

namespace sl {

namespace {

// The seven searched fields joined by single spaces, lower-cased.
std::string searchText(const HostRecord& r) {
    std::string text;
    // An address with a known reverse name puts that name first. The host is still added further
    // down, so a search by address keeps finding the record.
    if (HostParser::isIPLiteral(r.target.host) && r.reverseName && !r.reverseName->empty())
        text = *r.reverseName;
    else
        text = r.target.host;
    text += ' ';
    text += r.ipText();
    text += ' ';
    text += r.target.description;
    text += ' ';
    text += r.target.host;
    text += ' ';
    text += r.target.group;
    // A missing reply address or error adds an empty string, so the number of separators stays the
    // same.
    text += ' ';
    text += r.replyAddress.value_or("");
    text += ' ';
    text += r.lastError.value_or("");
    return TextUtil::lowerCased(text);
}

// The caller passes the rows left after filtering. If the filter leaves only rows without a group,
// grouping is off and a collapsed "Ungrouped" hides nothing.
bool groupingApplies(ColumnID column, const std::vector<const HostRecord*>& rows) {
    if (column != ColumnID::order && column != ColumnID::group)
        return false;
    return std::any_of(rows.begin(), rows.end(),
                       [](const HostRecord* r) { return !r->target.group.empty(); });
}

} // namespace

// Records without a group share one key, so they collapse and expand together.
std::string AppModel::groupKey(const HostRecord& record) {
    return record.target.group.empty() ? std::string("Ungrouped") : record.target.group.str();
}

std::string AppModel::effectiveTitle() const {
    const std::string_view title = TextUtil::trimmed(settings_.windowTitle);
    if (title.empty())
        return std::string(Brand::appName);
    return std::string(Brand::appName) + " \u2014 " + std::string(title);
}

// Names come in order of first appearance in the list, without duplicates. Records without a group
// add none.
std::vector<std::string> AppModel::groupNames() const {
    std::vector<std::string> names;
    std::unordered_set<std::string_view> seen;
    for (const auto& record : records_) {
        const std::string& group = record.target.group;
        if (!group.empty() && seen.insert(group).second)
            names.push_back(group);
    }
    return names;
}

// Enabled is tested first, so a disabled record whose last status was up counts only as disabled.
// An enabled record that is neither up nor down is in no count, so the three can add up to less
// than the list. To take a record out with -1, pass it with the enabled flag and status it was
// counted with. commitRound tallies by the same rules and has to stay in step.
void AppModel::countRecord(const HostRecord& record, int sign) {
    if (!record.enabled)
        disabledCount_ += sign;
    else if (record.lastStatus == ProbeStatus::up)
        upCount_ += sign;
    else if (record.lastStatus == ProbeStatus::down)
        downCount_ += sign;
}

void AppModel::recount() {
    upCount_ = downCount_ = disabledCount_ = 0;
    for (const auto& record : records_)
        countRecord(record, +1);
}

// The index is built at the first lookup and reused while it is set. An unknown id gives an empty
// result.
std::optional<std::size_t> AppModel::indexOf(const Uuid& id) const {
    if (!index_)
        index_.emplace(records_);
    return index_->find(id);
}

// The pointer leads into records_ and must not be kept across a round: commitRound swaps in a new
// list and lets the old one go.
const HostRecord* AppModel::record(const Uuid& id) const {
    const auto at = indexOf(id);
    return at ? &records_[*at] : nullptr;
}

// Example: 12 hosts, 9 up, 2 down, 1 disabled, nothing selected and a round of 1.26 seconds give
// "12 hosts · 9 up · 2 down · 1 disabled · round 1.3s".
std::string AppModel::summary() const {
    const std::string dot = " \u00B7 ";
    std::string text = std::to_string(records_.size()) + " hosts" + dot + std::to_string(upCount()) + " up" +
                       dot + std::to_string(downCount()) + " down";
    if (const int disabled = disabledCount(); disabled > 0)
        text += dot + std::to_string(disabled) + " disabled";
    if (!selection_.empty())
        text += dot + std::to_string(selection_.size()) + " selected";
    if (lastRoundSeconds_) {
        char buffer[64];
        const auto result =
            std::to_chars(buffer, buffer + sizeof buffer, *lastRoundSeconds_, std::chars_format::fixed, 1);
        // to_chars writes no terminating null, so the text ends at the pointer it returns.
        text += dot + "round " + std::string(buffer, result.ptr) + "s";
    }
    return text;
}

void AppModel::invalidateRows(ModelField field) {
    switch (field) {
    case ModelField::settings:
    case ModelField::records:
    case ModelField::query:
    case ModelField::groupFilter:
    case ModelField::sortColumn:
    case ModelField::sortAscending:
        displayedCache_.reset();
        visibleCache_.reset();
        visibleIdsCache_.reset();
        if (ports_.rowWorker)
            requestOrder();
        else
            displayedAt_.reset();
        break;
    case ModelField::rowOrder:
        displayedCache_.reset();
        [[fallthrough]];
    case ModelField::collapsedGroups:
        visibleCache_.reset();
        visibleIdsCache_.reset();
        break;
    default:
        break;
    }
}

namespace {

// A job that saw its cancel flag: thrown inside the worker's own sort, caught by the job.
struct Cancelled {};

// What the filter and the order read besides the records; a copy, so a job can take it along.
struct RowQuery {
    bool hideDisabled = false;
    DisplayMode displayMode = DisplayMode::all;
    bool allGroups = true;
    std::string group;
    std::string q;
    ColumnID column = ColumnID::order;
    bool ascending = true;
    // Order by these ranks (by record position); none: the live order.
    std::shared_ptr<const std::vector<std::int64_t>> ranks;
};

// The filter and order the model's rows are wanted in now (without a frozen order's ranks).
RowQuery wantedQuery(const AppModel& model) {
    RowQuery query;
    query.hideDisabled = model.settings().hideDisabled;
    query.displayMode = model.settings().displayMode;
    query.allGroups = model.groupFilter() == "All";
    query.group = model.groupFilter();
    query.q = TextUtil::lowerCased(TextUtil::trimmed(model.query()));
    query.column = model.sortColumn();
    query.ascending = model.sortAscending();
    return query;
}

class CancelCheck {
public:
    explicit CancelCheck(const std::atomic<bool>* flag) : flag_(flag) {}
    // Throws Cancelled every so often when the flag is up.
    void operator()() {
        if (flag_ && (++count_ & 1023) == 0 && flag_->load(std::memory_order_relaxed))
            throw Cancelled{};
    }

private:
    const std::atomic<bool>* flag_;
    std::uint32_t count_ = 0;
};

// The live order of `rows` (positions into `records`): a stable sort by the column's sort value,
// ties by list order.
void sortLive(const std::vector<HostRecord>& records, std::vector<std::uint32_t>& rows, ColumnID column,
              bool ascending, CancelCheck& check) {
    std::vector<SortValue> values;
    values.reserve(rows.size());
    for (std::uint32_t at : rows) {
        check();
        values.push_back(records[at].sortValue(column));
    }
    std::vector<std::uint32_t> index(rows.size());
    std::iota(index.begin(), index.end(), std::uint32_t{0});
    std::stable_sort(index.begin(), index.end(), [&](std::uint32_t a, std::uint32_t b) {
        check();
        const SortValue& va = values[a];
        const SortValue& vb = values[b];
        if (va == vb)
            return records[rows[a]].target.order < records[rows[b]].target.order;
        return ascending ? va < vb : vb < va;
    });
    values = {};
    for (std::uint32_t& i : index)
        i = rows[i];
    rows = std::move(index);
}

// The displayed rows as positions into `records`: filtered, then in the frozen or the live order.
std::vector<std::uint32_t> orderRows(const std::vector<HostRecord>& records, const RowQuery& query,
                                     CancelCheck& check) {
    std::vector<std::uint32_t> kept;
    kept.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        check();
        const HostRecord& record = records[i];
        if (query.hideDisabled && !record.enabled)
            continue;
        if (query.displayMode == DisplayMode::up && !(record.enabled && record.lastStatus == ProbeStatus::up))
            continue;
        if (query.displayMode == DisplayMode::down &&
            !(record.enabled && record.lastStatus == ProbeStatus::down))
            continue;
        if (!query.allGroups && record.target.group != query.group)
            continue;
        if (!query.q.empty() && searchText(record).find(query.q) == std::string::npos)
            continue;
        kept.push_back(static_cast<std::uint32_t>(i));
    }

    if (!query.ranks) {
        // List order needs no sort: the records already come by order.
        if (query.column == ColumnID::order && query.ascending &&
            std::is_sorted(kept.begin(), kept.end(), [&](std::uint32_t a, std::uint32_t b) {
                return records[a].target.order < records[b].target.order;
            }))
            return kept;
        sortLive(records, kept, query.column, query.ascending, check);
        return kept;
    }

    // The frozen order: ranked rows by rank, unranked ones after them; ties by list order.
    const std::vector<std::int64_t>& ranks = *query.ranks;
    std::stable_sort(kept.begin(), kept.end(), [&](std::uint32_t a, std::uint32_t b) {
        check();
        if (ranks[a] != ranks[b])
            return ranks[a] < ranks[b];
        return records[a].target.order < records[b].target.order;
    });
    return kept;
}

// A freeze: every record's position in the live order of all records, by record position.
std::vector<std::int64_t> freezeRanks(const std::vector<HostRecord>& records, ColumnID column, bool ascending,
                                      CancelCheck& check) {
    std::vector<std::uint32_t> all(records.size());
    std::iota(all.begin(), all.end(), std::uint32_t{0});
    sortLive(records, all, column, ascending, check);
    std::vector<std::int64_t> ranks(records.size());
    for (std::size_t i = 0; i < all.size(); ++i)
        ranks[all[i]] = static_cast<std::int64_t>(i);
    return ranks;
}

std::unordered_map<Uuid, std::int64_t> rankMap(const std::vector<HostRecord>& records,
                                               const std::vector<std::int64_t>& ranks, CancelCheck& check) {
    std::unordered_map<Uuid, std::int64_t> map;
    map.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        check();
        map[records[i].id] = ranks[i];
    }
    return map;
}

} // namespace

// One filter-and-order job. The worker reads the records only between start and `finished`.
struct AppModel::OrderJob {
    std::uint64_t state = 0;
    RowQuery query;
    bool freeze = false;
    const std::vector<HostRecord>* records = nullptr;
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::condition_variable done;
    bool running = false;
    bool finished = false;
    // The outcome, when not cancelled.
    std::optional<std::vector<std::uint32_t>> rows;
    std::shared_ptr<const std::vector<std::int64_t>> ranks;
    std::unordered_map<Uuid, std::int64_t> rankById;
};

const std::vector<const HostRecord*>& AppModel::displayedRecords() const {
    if (!displayedCache_)
        displayedCache_ = computeDisplayed();
    return *displayedCache_;
}

std::vector<const HostRecord*> AppModel::computeDisplayed() const {
    if (!displayedAt_) {
        RowQuery query = wantedQuery(*this);
        if (!settings_.sortOnEveryUpdate && !frozenRank_.empty())
            query.ranks = frozenRanks();
        CancelCheck never(nullptr);
        displayedAt_ = orderRows(records_, query, never);
        // What is shown now is the newest state; a job still running for it is no longer needed.
        orderShown_ = orderWanted_;
    }
    std::vector<const HostRecord*> rows;
    rows.reserve(displayedAt_->size());
    for (std::uint32_t at : *displayedAt_)
        if (at < records_.size())
            rows.push_back(&records_[at]);
    return rows;
}

std::shared_ptr<const std::vector<std::int64_t>> AppModel::frozenRanks() const {
    // The ranks by list position, looked up once per freeze or new records rather than per refresh.
    if (!frozenRankAt_) {
        constexpr std::int64_t unranked = std::numeric_limits<std::int64_t>::max();
        auto ranks = std::make_shared<std::vector<std::int64_t>>(records_.size(), unranked);
        for (std::size_t i = 0; i < records_.size(); ++i)
            if (const auto it = frozenRank_.find(records_[i].id); it != frozenRank_.end())
                (*ranks)[i] = it->second;
        frozenRankAt_ = std::move(ranks);
    }
    return frozenRankAt_;
}

void AppModel::requestOrder() {
    ++orderWanted_;
    if (orderPosted_ || !displayedAt_)
        return;
    // Announcements come before the value is stored: the job starts in a later turn, after it.
    orderPosted_ = true;
    std::weak_ptr<bool> alive = alive_;
    ports_.mainQueue->post([this, alive] {
        if (alive.expired() || !*alive.lock())
            return;
        orderPosted_ = false;
        startOrder();
    });
}

void AppModel::startOrder() {
    // Computed on the main thread meanwhile (a new list), or nothing left to do.
    if (!displayedAt_ || orderShown_ == orderWanted_)
        return;
    // Older jobs are for states that are gone.
    for (const auto& old : orderJobs_)
        old->cancelled = true;
    auto job = std::make_shared<OrderJob>();
    job->state = orderWanted_;
    job->records = &records_;
    job->freeze = freezeWanted_;
    job->query = wantedQuery(*this);
    RowQuery& query = job->query;
    const bool frozen = !settings_.sortOnEveryUpdate && (job->freeze || !frozenRank_.empty());
    if (frozen && !job->freeze)
        query.ranks = frozenRanks();
    orderJobs_.push_back(job);
    std::weak_ptr<MainQueue> queue = ports_.mainQueue;
    std::weak_ptr<bool> alive = alive_;
    ports_.rowWorker->submit([model = this, job, frozen, queue, alive] {
        {
            // A job cancelled before it starts never reads the records.
            const std::lock_guard lock(job->mutex);
            job->running = !job->cancelled;
            job->finished = !job->running;
        }
        if (job->running) {
            CancelCheck check(&job->cancelled);
            try {
                if (job->freeze) {
                    job->ranks = std::make_shared<const std::vector<std::int64_t>>(
                        freezeRanks(*job->records, job->query.column, job->query.ascending, check));
                    job->rankById = rankMap(*job->records, *job->ranks, check);
                    if (frozen)
                        job->query.ranks = job->ranks;
                }
                job->rows = orderRows(*job->records, job->query, check);
            } catch (const Cancelled&) {
                job->rows.reset();
            }
            const std::lock_guard lock(job->mutex);
            job->finished = true;
            job->records = nullptr;
        }
        job->done.notify_all();
        if (auto q = queue.lock())
            q->post([model, job, alive] {
                if (!alive.expired() && *alive.lock())
                    model->finishOrder(job);
            });
    });
}

void AppModel::finishOrder(const std::shared_ptr<OrderJob>& job) {
    std::erase(orderJobs_, job);
    // Dropped when anything the rows depend on changed after the job took its copy.
    if (!job->rows || job->state != orderWanted_ || !displayedAt_)
        return;
    if (job->freeze) {
        frozenRank_.swap(job->rankById);
        frozenRankAt_ = job->ranks;
        freezeWanted_ = false;
        // The old map goes with the job, on the worker, not in this turn.
        ports_.rowWorker->submit(
            [old = std::make_shared<decltype(frozenRank_)>(std::move(job->rankById))] {});
    }
    displayedAt_ = std::move(*job->rows);
    orderShown_ = orderWanted_;
    announce(ModelField::rowOrder);
}

void AppModel::stopOrderJobs() {
    for (const auto& job : orderJobs_) {
        std::unique_lock lock(job->mutex);
        job->cancelled = true;
        // One that has not started will not read the records; a running one stops soon.
        if (job->running)
            job->done.wait(lock, [&] { return job->finished; });
    }
}

// The live order. Each row's sort value is computed once per sort rather than twice per comparison;
// the order is the same.
std::vector<const HostRecord*> AppModel::sorted(std::vector<const HostRecord*> rows) const {
    std::vector<SortValue> values;
    values.reserve(rows.size());
    for (const HostRecord* record : rows)
        values.push_back(record->sortValue(sortColumn_));
    // Positions are sorted instead of rows, so that values and rows stay parallel during the sort.
    std::vector<std::size_t> index(rows.size());
    std::iota(index.begin(), index.end(), std::size_t{0});
    const bool ascending = sortAscending_;
    std::stable_sort(index.begin(), index.end(), [&](std::size_t a, std::size_t b) {
        const SortValue& va = values[a];
        const SortValue& vb = values[b];
        // Ties follow list order in both directions. Values 5, 5, 9 with orders 1, 2, 3 sorted
        // descending give orders 3, 1, 2.
        if (va == vb)
            return rows[a]->target.order < rows[b]->target.order;
        return ascending ? va < vb : vb < va;
    });
    std::vector<const HostRecord*> out;
    out.reserve(rows.size());
    for (std::size_t i : index)
        out.push_back(rows[i]);
    return out;
}

void AppModel::freezeOrder() {
    std::vector<const HostRecord*> all;
    all.reserve(records_.size());
    for (const auto& record : records_)
        all.push_back(&record);
    const auto order = sorted(std::move(all));
    std::unordered_map<Uuid, std::int64_t> ranks;
    ranks.reserve(order.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        ranks[order[i]->id] = static_cast<std::int64_t>(i);
    frozenRank_ = std::move(ranks);
    frozenRankAt_.reset();
    freezeWanted_ = false;
    displayedAt_.reset();
    invalidateRows(ModelField::sortColumn);
}

void AppModel::sort(ColumnID column) {
    if (column == sortColumn_) {
        assign(ModelField::sortAscending, sortAscending_, !sortAscending_);
    } else {
        assign(ModelField::sortColumn, sortColumn_, column);
        assign(ModelField::sortAscending, sortAscending_, true);
    }
    if (ports_.rowWorker && displayedAt_) {
        // The worker freezes the new order; the rows keep the old one until it comes.
        freezeWanted_ = true;
        requestOrder();
        return;
    }
    freezeOrder();
}

const std::vector<const HostRecord*>& AppModel::visibleRows() const {
    if (visibleCache_)
        return *visibleCache_;
    // This is a copy, so erasing collapsed rows leaves the displayed cache whole.
    std::vector<const HostRecord*> rows = displayedRecords();
    // Under other sort columns the collapsed set is kept but has no effect.
    if (groupingApplies(sortColumn_, rows) && !collapsedGroups_.empty())
        std::erase_if(rows, [this](const HostRecord* r) { return collapsedGroups_.count(groupKey(*r)) > 0; });
    visibleCache_ = std::move(rows);
    visibleIdsCache_.reset();
    return *visibleCache_;
}

const std::vector<Uuid>& AppModel::visibleIds() const {
    // The rows come first because rebuilding them clears the id cache. Testing that cache earlier
    // could return ids of old rows.
    const std::vector<const HostRecord*>& rows = visibleRows();
    if (!visibleIdsCache_) {
        std::vector<Uuid> ids;
        ids.reserve(rows.size());
        for (const HostRecord* row : rows)
            ids.push_back(row->id);
        visibleIdsCache_ = std::move(ids);
    }
    return *visibleIdsCache_;
}

void AppModel::toggleCollapsed(const std::string& key) {
    std::set<std::string> groups = collapsedGroups_;
    // erase returns 0 when the key was not collapsed, and then it is added.
    if (!groups.erase(key))
        groups.insert(key);
    assign(ModelField::collapsedGroups, collapsedGroups_, std::move(groups));
}

// False means nothing was changed. True is returned even if the group already was in the wanted
// state.
bool AppModel::setLeadGroupCollapsed(bool collapse) {
    if (sortColumn_ != ColumnID::order && sortColumn_ != ColumnID::group)
        return false;
    // This looks at the whole list, while groupingApplies sees only the displayed rows.
    if (std::none_of(records_.begin(), records_.end(),
                     [](const HostRecord& r) { return !r.target.group.empty(); }))
        return false;
    // Without a lead, the first id in the selection's own order stands in.
    std::optional<Uuid> id = selectionLead_;
    if (!id && !selection_.empty())
        id = *selection_.begin();
    if (!id)
        return false;
    const auto index = indexOf(*id);
    if (!index)
        return false;
    std::set<std::string> groups = collapsedGroups_;
    if (collapse)
        groups.insert(groupKey(records_[*index]));
    else
        groups.erase(groupKey(records_[*index]));
    assign(ModelField::collapsedGroups, collapsedGroups_, std::move(groups));
    return true;
}

void AppModel::syncStatusItem() {
    if (!settings_.menuBarIcon) {
        statusItem_.remove();
        // An accessory app has no Dock icon, so without the status item too there would be little
        // left to reach it by.
        if (ports_.windows->activationPolicy() == ActivationPolicy::accessory)
            ports_.windows->setActivationPolicy(ActivationPolicy::regular);
        return;
    }
    // The item shows the current counts, so they must be up to date before this call; commitRound
    // sets them first.
    statusItem_.update(downCount(), running_, summary());
}

} // namespace sl
