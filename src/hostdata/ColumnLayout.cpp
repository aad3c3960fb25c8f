/*
 * Holds the fixed sizing data of the host and history tables and turns it into the column requests
 * that ColumnLayout::fit works on. Both tables are positional: a column's enum value is its row
 * number, so rows and enumerators must be added or moved together. Host widths scale with the font
 * size and respect a floor per column, while history widths are constants. The history columns'
 * names, titles and alignments come from the same rows as their sizes.
 */
#include "hostdata/ColumnLayout.h"

#include <array>
#include <cmath>

namespace sl {

namespace {

using A = CellAlignment;
using T = Truncation;

// Indexed by ColumnID.
constexpr std::array<HostColumnStyle, 22> kHostStyles{{
    {44, 1, 21, A::trailing, true, T::end},     // order
    {84, 2, 9, A::leading, false, T::end},      // group
    {130, 3, 0, A::leading, false, T::end},     // hostName
    {104, 2, 2, A::leading, false, T::middle},  // ipAddress
    {104, 2, 18, A::leading, false, T::middle}, // replyIP
    {104, 3, 4, A::leading, false, T::end},     // description
    {62, 1, 11, A::leading, false, T::end},     // pingType
    {92, 1, 1, A::leading, false, T::end},      // status
    {52, 1, 8, A::trailing, true, T::end},      // succeeded
    {52, 1, 6, A::trailing, true, T::end},      // failed
    {60, 1, 5, A::trailing, true, T::end},      // percentFailed
    {52, 1, 14, A::trailing, true, T::end},     // totalSent
    {66, 1, 3, A::trailing, true, T::end},      // lastPingMs
    {66, 1, 7, A::trailing, true, T::end},      // average
    {66, 1, 12, A::trailing, true, T::end},     // minimum
    {66, 1, 13, A::trailing, true, T::end},     // maximum
    {52, 1, 17, A::trailing, true, T::end},     // ttl
    {128, 1.5, 16, A::leading, false, T::end},  // lastSucceed
    {128, 1.5, 15, A::leading, false, T::end},  // lastFailed
    {76, 1, 10, A::trailing, true, T::end},     // consecutiveFailed
    {76, 1, 19, A::trailing, true, T::end},     // maxConsecutiveFailed
    {128, 1.5, 20, A::leading, false, T::end},  // maxConsecutiveFailedTime
}};

struct HistoryInfo {
    std::string_view raw;
    std::string_view title;
    double minWidth;
    double weight;
    std::int64_t priority;
    CellAlignment alignment;
};

constexpr std::array<HistoryInfo, 7> kHistory{{
    {"sentOn", "Sent On", 140, 3, 0, A::leading},
    {"status", "Status", 82, 1, 1, A::leading},
    {"ping", "Ping (ms)", 70, 1, 2, A::trailing},
    {"count", "Count", 50, 0.5, 4, A::trailing},
    {"ttl", "TTL", 44, 0.5, 6, A::trailing},
    {"reply", "Reply", 104, 2, 5, A::leading},
    {"detail", "Detail", 110, 3, 3, A::leading},
}};

// at() checks the index, so an enumerator without a row throws std::out_of_range instead of
// reading past the table.
const HistoryInfo& info(HistoryColumn column) {
    return kHistory.at(static_cast<std::size_t>(column));
}

} // namespace

const HostColumnStyle& hostColumnStyle(ColumnID column) {
    return kHostStyles.at(static_cast<std::size_t>(column));
}

namespace HostColumns {

// The specs keep the order of `columns`, and an empty list gives an empty result.
std::vector<ColumnSpec<ColumnID>> requests(const std::vector<ColumnID>& columns, double fontSize,
                                           const Floors& floors) {
    std::vector<ColumnSpec<ColumnID>> specs;
    specs.reserve(columns.size());
    for (ColumnID column : columns) {
        const HostColumnStyle& style = hostColumnStyle(column);
        const double floor = std::ceil(floors.at(static_cast<std::size_t>(column)));
        // The base widths hold at font size 13. For a base of 44 at size 12, 40.6 rounds up to 41;
        // a floor of 41.2 rounds up to 42 and wins.
        specs.push_back({column, std::max(std::ceil((fontSize / 13.0) * style.baseWidth), floor),
                         style.weight, style.priority});
    }
    return specs;
}

ColumnFit<ColumnID> fit(const std::vector<ColumnID>& columns, double fontSize, double width,
                        const Floors& floors) {
    auto specs = requests(columns, fontSize, floors);
    // Passes a copy, since the same specs may be needed for a second pass.
    ColumnFit<ColumnID> first = ColumnLayout::fit(specs, width);
    if (first.hidden.empty())
        return first;
    // Once a column is hidden, the layout is redone with badgeWidth kept free, so the hidden set
    // can differ from the first pass. When everything fits, the columns get the full width.
    return ColumnLayout::fit(std::move(specs), width - badgeWidth);
}

} // namespace HostColumns

std::string_view rawValue(HistoryColumn column) {
    return info(column).raw;
}

// Matches the raw name exactly, including case: "sentOn" is found, while the title "Sent On" gives
// nullopt. The row index becomes the enum value, the reverse of the lookup in info().
template <> std::optional<HistoryColumn> fromRaw<HistoryColumn>(std::string_view raw) {
    for (std::size_t i = 0; i < kHistory.size(); ++i)
        if (kHistory[i].raw == raw)
            return static_cast<HistoryColumn>(i);
    return std::nullopt;
}

template <> const std::vector<HistoryColumn>& allCases<HistoryColumn>() {
    // Built once on the first call, in table order; later calls return a reference to the same
    // list, which stays valid until program exit.
    static const std::vector<HistoryColumn> all = [] {
        std::vector<HistoryColumn> list;
        for (std::size_t i = 0; i < kHistory.size(); ++i)
            list.push_back(static_cast<HistoryColumn>(i));
        return list;
    }();
    return all;
}

std::string_view title(HistoryColumn column) {
    return info(column).title;
}

CellAlignment alignment(HistoryColumn column) {
    return info(column).alignment;
}

namespace HistoryColumns {

// Requests all the history columns, with no font scaling or floors; their minimum widths add up to
// 600.
std::vector<ColumnSpec<HistoryColumn>> requests() {
    std::vector<ColumnSpec<HistoryColumn>> specs;
    for (HistoryColumn column : allCases<HistoryColumn>()) {
        const HistoryInfo& i = info(column);
        specs.push_back({column, i.minWidth, i.weight, i.priority});
    }
    return specs;
}

// A single pass is enough here, as no badge width is set aside when columns are hidden.
ColumnFit<HistoryColumn> fit(double width) {
    return ColumnLayout::fit(requests(), width);
}

} // namespace HistoryColumns

} // namespace sl
