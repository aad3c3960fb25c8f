// Row views: filter, order, groups, counts, summary, title and the tray item.

#include "appmodel/AppModel.h"

#include "hostdata/Brand.h"
#include "hostdata/HostParser.h"
#include "hostdata/TextUtil.h"

#include <algorithm>
#include <charconv>
#include <limits>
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

// The caches form a chain: displayed rows feed visible rows, which feed the visible ids. Dropping
// one means dropping those after it. The row caches hold pointers into records_, so they must go
// whenever that list is replaced.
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
        break;
    case ModelField::collapsedGroups:
        // Filter and order do not depend on collapsed groups, so the displayed rows can stay.
        visibleCache_.reset();
        visibleIdsCache_.reset();
        break;
    default:
        break;
    }
}

const std::vector<const HostRecord*>& AppModel::displayedRecords() const {
    if (!displayedCache_)
        displayedCache_ = computeDisplayed();
    return *displayedCache_;
}

std::vector<const HostRecord*> AppModel::computeDisplayed() const {
    // The query is lower-cased like searchText's result, or capitals would never match. A blank
    // query keeps all rows.
    const std::string q = TextUtil::lowerCased(TextUtil::trimmed(query_));
    const bool allGroups = groupFilter_ == "All";
    std::vector<const HostRecord*> kept;
    kept.reserve(records_.size());
    for (const auto& record : records_) {
        if (settings_.hideDisabled && !record.enabled)
            continue;
        // Both modes ask for an enabled record, so a disabled one with an old up or down status
        // shows in neither, even when hideDisabled is off.
        if (settings_.displayMode == DisplayMode::up &&
            !(record.enabled && record.lastStatus == ProbeStatus::up))
            continue;
        if (settings_.displayMode == DisplayMode::down &&
            !(record.enabled && record.lastStatus == ProbeStatus::down))
            continue;
        if (!allGroups && record.target.group != groupFilter_)
            continue;
        if (!q.empty() && searchText(record).find(q) == std::string::npos)
            continue;
        kept.push_back(&record);
    }

    // Before the first freeze, or after freezing an empty list, there are no ranks and the live
    // order is used.
    if (settings_.sortOnEveryUpdate || frozenRank_.empty()) {
        // List order needs no sort: the records already come by order.
        if (sortColumn_ == ColumnID::order && sortAscending_ &&
            std::is_sorted(kept.begin(), kept.end(), [](const HostRecord* a, const HostRecord* b) {
                return a->target.order < b->target.order;
            }))
            return kept;
        return sorted(std::move(kept));
    }

    // The frozen order: ranked rows by rank, unranked ones after them; ties by list order.
    constexpr std::int64_t unranked = std::numeric_limits<std::int64_t>::max();
    std::vector<std::pair<std::int64_t, const HostRecord*>> keyed;
    keyed.reserve(kept.size());
    // The ranks by list position, looked up once per freeze or new records rather than per refresh.
    if (!frozenRankAt_) {
        std::vector<std::int64_t> ranks(records_.size(), unranked);
        for (std::size_t i = 0; i < records_.size(); ++i)
            if (const auto it = frozenRank_.find(records_[i].id); it != frozenRank_.end())
                ranks[i] = it->second;
        frozenRankAt_ = std::move(ranks);
    }
    // The pointer's distance from the start of records_ is its list position. This holds only
    // while the rows point into the current list and frozenRankAt_ has one entry per record.
    for (const HostRecord* record : kept)
        keyed.emplace_back((*frozenRankAt_)[static_cast<std::size_t>(record - records_.data())], record);
    // Example: with B at rank 0, A at rank 1 and C added after the freeze, the result is B, A, C.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first)
            return a.first < b.first;
        return a.second->target.order < b.second->target.order;
    });
    for (std::size_t i = 0; i < keyed.size(); ++i)
        kept[i] = keyed[i].second;
    return kept;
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

// The whole list is ranked, not just the displayed rows, so a record keeps its place when the
// filter or query changes later.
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
    // The ranks by position derive from frozenRank_ and would otherwise still show the previous
    // freeze.
    frozenRankAt_.reset();
    // The field named here only selects the case that drops all three row caches.
    invalidateRows(ModelField::sortColumn);
}

void AppModel::sort(ColumnID column) {
    if (column == sortColumn_) {
        assign(ModelField::sortAscending, sortAscending_, !sortAscending_);
    } else {
        assign(ModelField::sortColumn, sortColumn_, column);
        assign(ModelField::sortAscending, sortAscending_, true);
    }
    // The freeze comes last because sorted reads the column and direction set above.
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
