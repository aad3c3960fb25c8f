/*
 * Turns the displayed rows into stacked sections and answers where things are by arithmetic on
 * them. rebuild groups the rows and setHeights sets the sizes; both end in place, which gives each
 * section its top. The queries then find a section by binary search over firstRow or y, so both
 * must stay ascending. The scroll position is not kept here but passed in with each call. Methods
 * that take a row index need it to be below rows().size().
 */
#include "mainwindow/HostTableLayout.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace sl {

void HostTableLayout::rebuild(const std::vector<const HostRecord*>& displayed, ColumnID sortColumn,
                              const std::set<std::string>& collapsed) {
    sections_.clear();
    rows_.clear();
    const bool grouping = (sortColumn == ColumnID::order || sortColumn == ColumnID::group) &&
                          std::any_of(displayed.begin(), displayed.end(),
                                      [](const HostRecord* r) { return !r->target.group.empty(); });

    inDisplayOrder_ = true;
    if (!displayed.empty() && !grouping) {
        rows_ = displayed;
        sections_.push_back(
            {std::string(), false, false, static_cast<std::int64_t>(rows_.size()), 0, rows_.size(), 0});
    } else if (grouping) {
        // Sections by first appearance of the raw group value; neighbours mostly share a group, so
        // the map is asked only when the group changes.
        std::unordered_map<std::string_view, std::uint32_t> index;
        std::vector<std::uint32_t> sectionOf(displayed.size());
        std::vector<std::string_view> raw;
        const std::string* previous = nullptr;
        std::uint32_t current = 0;
        // Counts stretches of equal neighbouring groups. A, A, B, A has 3 runs but 2 groups, so
        // sorting into sections changes the order and inDisplayOrder_ becomes false.
        std::size_t runs = 0;
        for (std::size_t i = 0; i < displayed.size(); ++i) {
            const std::string& group = displayed[i]->target.group;
            if (!previous || group != *previous) {
                ++runs;
                const auto [it, added] = index.try_emplace(group, static_cast<std::uint32_t>(raw.size()));
                if (added)
                    raw.push_back(group);
                current = it->second;
                previous = &group;
            }
            sectionOf[i] = current;
        }
        // Each group in one run: the sections hold the rows in display order.
        inDisplayOrder_ = runs == raw.size();
        sections_.resize(raw.size());
        for (std::size_t s = 0; s < raw.size(); ++s) {
            TableSection& sec = sections_[s];
            sec.key = raw[s].empty() ? std::string("Ungrouped") : std::string(raw[s]);
            sec.banner = true;
            // Looked up by the section key, so rows without a group are folded under "Ungrouped".
            sec.collapsed = collapsed.count(sec.key) > 0;
        }
        for (std::uint32_t s : sectionOf)
            ++sections_[s].total;
        // Running sum of shown rows. If the first group has 3 rows but is collapsed and the second
        // has 2, both get firstRow 0, with row counts 0 and 2.
        std::size_t shown = 0;
        for (TableSection& sec : sections_) {
            sec.firstRow = shown;
            sec.rowCount = sec.collapsed ? 0 : static_cast<std::size_t>(sec.total);
            shown += sec.rowCount;
        }
        rows_.resize(shown);
        // One write position per section, starting at its firstRow. Going through displayed once
        // and advancing these keeps the display order inside each section.
        std::vector<std::size_t> fill(sections_.size());
        for (std::size_t s = 0; s < sections_.size(); ++s)
            fill[s] = sections_[s].firstRow;
        for (std::size_t i = 0; i < displayed.size(); ++i) {
            const TableSection& sec = sections_[sectionOf[i]];
            if (!sec.collapsed)
                rows_[fill[sectionOf[i]]++] = displayed[i];
        }
    }
    place();
}

void HostTableLayout::setHeights(int rowHeight, int bannerHeight) {
    // At least 1, because the heights are used as divisors and a banner of height 0 would give
    // collapsed neighbours the same y.
    rowH_ = std::max(rowHeight, 1);
    bannerH_ = std::max(bannerHeight, 1);
    place();
}

// Stacks the sections without gaps. With rows of 25 and banners of 26, a section of 3 rows takes 0
// to 101 and the next one starts at 101; a collapsed section takes just its banner's 26.
void HostTableLayout::place() {
    int y = 0;
    for (TableSection& sec : sections_) {
        sec.y = y;
        y += (sec.banner ? bannerH_ : 0) + static_cast<int>(sec.rowCount) * rowH_;
    }
    contentHeight_ = y;
}

// Finds the last section whose firstRow is not above the row. With first rows 0, 3, 3 and a
// collapsed middle section, row 3 gives section 2.
std::size_t HostTableLayout::sectionOfRow(std::size_t row) const {
    const auto it = std::upper_bound(sections_.begin(), sections_.end(), row,
                                     [](std::size_t r, const TableSection& s) { return r < s.firstRow; });
    // Collapsed sections share firstRow with the next one; step back to the one holding the row.
    auto s = static_cast<std::size_t>(std::distance(sections_.begin(), it) - 1);
    while (s > 0 && sections_[s].rowCount == 0)
        --s;
    return s;
}

int HostTableLayout::rowTop(std::size_t row) const {
    const TableSection& s = sections_[sectionOfRow(row)];
    return s.y + (s.banner ? bannerH_ : 0) + static_cast<int>(row - s.firstRow) * rowH_;
}

// A section owns its top pixel but not its bottom one: with tops 0 and 101, y = 100 gives section
// 0 and y = 101 gives section 1.
std::optional<std::size_t> HostTableLayout::sectionAt(int contentY) const {
    if (sections_.empty() || contentY < 0 || contentY >= contentHeight_)
        return std::nullopt;
    const auto it = std::upper_bound(sections_.begin(), sections_.end(), contentY,
                                     [](int y, const TableSection& s) { return y < s.y; });
    return static_cast<std::size_t>(std::distance(sections_.begin(), it) - 1);
}

// With the default range the first loop has nothing to do and the second searches the list from
// the top. An unknown id costs a pass over all rows.
std::optional<std::size_t> HostTableLayout::find(const Uuid& id, std::size_t first, std::size_t last) const {
    const std::size_t n = rows_.size();
    first = std::min(first, n);
    // A last below first becomes an empty range at first.
    last = std::clamp(last, first, n);
    for (std::size_t i = first; i < last; ++i)
        if (rows_[i]->id == id)
            return i;
    // Then outwards from there, below and above in turn: a move lands near where it started.
    for (std::size_t d = 0; last + d < n || d < first; ++d) {
        // For range [4, 6) of 10 rows the order is 6, 3, 7, 2, 8, 1, 9, 0; a side that has run out
        // is skipped.
        if (last + d < n && rows_[last + d]->id == id)
            return last + d;
        if (d < first && rows_[first - 1 - d]->id == id)
            return first - 1 - d;
    }
    return std::nullopt;
}

std::optional<HostTableLayout::Pinned> HostTableLayout::pinnedBanner(int scrollTop) const {
    const auto s = sectionAt(scrollTop);
    // When the section's top is exactly at the scroll position, its own banner is already in place
    // and none needs pinning.
    if (!s || !sections_[*s].banner || sections_[*s].y == scrollTop)
        return std::nullopt;
    int y = 0;
    if (*s + 1 < sections_.size())
        y = std::min(0, sections_[*s + 1].y - scrollTop - bannerH_);
    return Pinned{*s, y};
}

int HostTableLayout::bannerTop(std::size_t section, int scrollTop) const {
    const auto pinned = pinnedBanner(scrollTop);
    return pinned && pinned->section == section ? pinned->y : sections_[section].y - scrollTop;
}

HostTableLayout::Hit HostTableLayout::hitTest(int viewportY, int scrollTop) const {
    Hit hit;
    // The pinned banner is tested first because it covers the rows scrolled beneath it.
    if (const auto pinned = pinnedBanner(scrollTop);
        pinned && viewportY >= pinned->y && viewportY < pinned->y + bannerH_) {
        hit.banner = pinned->section;
        return hit;
    }
    const int y = viewportY + scrollTop;
    const auto s = sectionAt(y);
    if (!s)
        return hit;
    const TableSection& sec = sections_[*s];
    int inner = y - sec.y;
    if (sec.banner) {
        if (inner < bannerH_) {
            hit.banner = *s;
            return hit;
        }
        inner -= bannerH_;
    }
    const auto r = static_cast<std::size_t>(inner / rowH_);
    if (r < sec.rowCount)
        hit.row = sec.firstRow + r;
    return hit;
}

// A pinned banner hides rows just down to its bottom edge: pushed up to -15 with height 26, it
// leaves everything from 11 on visible. A row that is cut off at either end does not count.
bool HostTableLayout::fullyOnScreen(std::size_t row, int scrollTop, int viewHeight) const {
    const TableSection& s = sections_[sectionOfRow(row)];
    const int top = rowTop(row) - scrollTop;
    int visibleTop = 0;
    if (const auto pinned = pinnedBanner(scrollTop))
        visibleTop = pinned->y + bannerH_;
    else if (s.banner && s.y - scrollTop <= 0)
        visibleTop = bannerH_;
    return top >= visibleTop && top + rowH_ <= viewHeight;
}

std::pair<std::size_t, std::size_t> HostTableLayout::rowsNearScreen(int scrollTop, int viewHeight) const {
    const int margin = 2 * rowH_;
    const int y = std::max(scrollTop - margin, 0);
    const auto s = sectionAt(y);
    if (!s)
        return {0, 0};
    const TableSection& sec = sections_[*s];
    const int inner = std::max(y - sec.y - (sec.banner ? bannerH_ : 0), 0);
    const std::size_t first = std::min(sec.firstRow + static_cast<std::size_t>(inner / rowH_), rows_.size());
    // Banners take space too, so this may reach further than needed, and the extra 2 cover partly
    // visible rows. A view of 300 with rows of 25 gives (300 + 100) / 25 + 2 = 18 rows.
    const auto span = static_cast<std::size_t>((viewHeight + 2 * margin) / rowH_ + 2);
    return {first, std::min(first + span, rows_.size())};
}

// The result is not limited to the scroll range: a first row at 26 with height 25, anchored at the
// bottom of a view of 300, gives 26 + 25 - 300 = -249.
int HostTableLayout::scrollFor(std::size_t row, bool topAnchor, int viewHeight) const {
    const TableSection& s = sections_[sectionOfRow(row)];
    const int y = rowTop(row);
    // A pinned banner covers the top of the list: the row goes just below it.
    return topAnchor ? y - (s.banner ? bannerH_ : 0) : y + rowH_ - viewHeight;
}

void HostTableLayout::forEachIn(int scrollTop, int top, int bottom,
                                const std::function<void(const Item&)>& visit) const {
    const int from = scrollTop + top;
    const int to = scrollTop + bottom;
    // A band that starts below the content finds no section and begins at 0, but the tests against
    // from then leave nothing to visit.
    for (std::size_t s = sectionAt(std::max(from, 0)).value_or(0);
         s < sections_.size() && sections_[s].y < to; ++s) {
        const TableSection& sec = sections_[s];
        int y = sec.y;
        if (sec.banner) {
            if (y + bannerH_ > from)
                visit(Item{s, std::nullopt, y - scrollTop});
            y += bannerH_;
        }
        // Rounding down includes a row cut by the top edge: 83 pixels into rows of 25 starts at
        // row 3, whose top is at 75.
        const std::size_t first = y >= from ? 0 : static_cast<std::size_t>((from - y) / rowH_);
        for (std::size_t i = first; i < sec.rowCount; ++i) {
            const int rowY = y + static_cast<int>(i) * rowH_;
            if (rowY >= to)
                break;
            visit(Item{s, sec.firstRow + i, rowY - scrollTop});
        }
    }
}

} // namespace sl
