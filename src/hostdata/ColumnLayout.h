#pragma once

// Column fitting shared by the host table and the history list: column requests (minimum width,
// weight, priority) in, shown columns with whole widths and the hidden ones out. Plain C++, no Qt;
// pure functions, any thread. Widths are logical pixels.

#include "hostdata/Columns.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace sl {

template <typename ID> struct ColumnSpec {
    ID id;
    double minWidth = 0;       // narrowest width while other columns are shown
    double weight = 0;         // share of the spare width; negative counts as 0
    std::int64_t priority = 0; // largest is hidden first
    friend bool operator==(const ColumnSpec&, const ColumnSpec&) = default;
};

template <typename ID> struct FittedColumn {
    ID id;
    double width = 0; // whole pixels
    friend bool operator==(const FittedColumn&, const FittedColumn&) = default;
};

template <typename ID> struct ColumnFit {
    std::vector<FittedColumn<ID>> columns; // shown, in request order
    std::vector<ID> hidden;                // in the order they were dropped
    friend bool operator==(const ColumnFit&, const ColumnFit&) = default;
};

namespace ColumnLayout {

// Drops the columns that do not fit (largest priority first, the later one among equals; never the
// last one left), shares the spare width by weight, rounds down and gives the remainder to the last
// column, so the widths add up to floor(width) (0 for a negative or NaN width).
template <typename ID> ColumnFit<ID> fit(std::vector<ColumnSpec<ID>> specs, double width) {
    double available = std::floor(width);
    if (std::isnan(available) || available < 0)
        available = 0;
    ColumnFit<ID> result;
    const auto sumMin = [&] {
        double sum = 0;
        for (const auto& s : specs)
            sum += s.minWidth;
        return sum;
    };
    while (specs.size() >= 2 && sumMin() > available) {
        std::size_t drop = 0;
        for (std::size_t i = 1; i < specs.size(); ++i)
            if (specs[i].priority >= specs[drop].priority)
                drop = i;
        result.hidden.push_back(specs[drop].id);
        specs.erase(specs.begin() + static_cast<std::ptrdiff_t>(drop));
    }
    if (specs.empty())
        return result;
    const double minSum = sumMin();
    const double shrink = available < minSum ? (minSum > 0 ? available / minSum : 1.0) : 1.0;
    const double spare = std::max(available - minSum, 0.0);
    double totalWeight = 0;
    for (const auto& s : specs)
        totalWeight += std::max(s.weight, 0.0);
    double total = 0;
    for (const auto& s : specs) {
        const double share = totalWeight > 0 ? std::max(s.weight, 0.0) * spare / totalWeight : 0.0;
        const double w = std::floor(s.minWidth * shrink + share);
        result.columns.push_back({s.id, w});
        total += w;
    }
    if (available > total)
        result.columns.back().width += available - total;
    return result;
}

} // namespace ColumnLayout

enum class CellAlignment { leading, trailing };
enum class Truncation { end, middle };

// How one host column asks for room and draws its cells.
struct HostColumnStyle {
    double baseWidth; // minimum width at font size 13
    double weight;
    std::int64_t priority; // a permutation of 0...21
    CellAlignment alignment;
    bool monospacedDigits;
    Truncation truncation; // header labels are always cut at the end
};
const HostColumnStyle& hostColumnStyle(ColumnID column);

namespace HostColumns {
// Width of the "+N" badge that the header shows when columns are hidden.
inline constexpr double badgeWidth = 34;
// The narrowest width each column needs whatever its base width, indexed by ColumnID: what its
// longest fixed text takes in the font in use (the base widths were made for a narrower font).
// 0 asks for nothing.
using Floors = std::array<double, 22>;
// One request per column, minimum widths scaled by fontSize / 13 and rounded up, and at least the
// column's floor rounded up.
std::vector<ColumnSpec<ColumnID>> requests(const std::vector<ColumnID>& columns, double fontSize,
                                           const Floors& floors = {});
// The fit the host table draws with: when the first fit hides columns, the same requests fitted
// again into the width less the badge.
ColumnFit<ColumnID> fit(const std::vector<ColumnID>& columns, double fontSize, double width,
                        const Floors& floors = {});
} // namespace HostColumns

// The seven columns of the history list, in request order.
enum class HistoryColumn { sentOn, status, ping, count, ttl, reply, detail };
std::string_view rawValue(HistoryColumn column);
template <> std::optional<HistoryColumn> fromRaw<HistoryColumn>(std::string_view raw);
template <> const std::vector<HistoryColumn>& allCases<HistoryColumn>();
std::string_view title(HistoryColumn column);
CellAlignment alignment(HistoryColumn column);

namespace HistoryColumns {
// The seven requests, unscaled.
std::vector<ColumnSpec<HistoryColumn>> requests();
// Fitted once: no badge, no second fit.
ColumnFit<HistoryColumn> fit(double width);
} // namespace HistoryColumns

} // namespace sl
