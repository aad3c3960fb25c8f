#pragma once

// Where everything of the host table's list sits, without a widget: the sections made from the
// displayed rows, the top of each banner and row, the banner pinned at a scroll position and what
// lies under a point. Heights and positions are whole logical pixels; "content" coordinates start
// at the top of the first section, "viewport" coordinates at the top of the list's visible part
// (content y minus the scroll position).
//
// Plain data, no Qt: main thread in the window, any thread alone in tests. Row pointers are borrowed
// from the model's row views and are used only while those stay valid.

#include "hostdata/Columns.h"
#include "hostdata/Models.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace sl {

// One section of the list: a banner (when grouped) and its shown rows.
struct TableSection {
    std::string key;     // group key; empty for the one section of an ungrouped table
    bool banner = false; // false only for that one section
    bool collapsed = false;
    std::int64_t total = 0; // records of the group, also when collapsed
    std::size_t firstRow = 0;
    std::size_t rowCount = 0;
    int y = 0; // top of the section in content coordinates
};

class HostTableLayout {
public:
    // The banner drawn at the top of the viewport while its section is scrolled through.
    struct Pinned {
        std::size_t section = 0;
        int y = 0; // viewport y: 0, or less while the next banner pushes it out
        friend bool operator==(const Pinned&, const Pinned&) = default;
    };
    struct Hit {
        std::optional<std::size_t> banner; // section index
        std::optional<std::size_t> row;    // shown row index
        friend bool operator==(const Hit&, const Hit&) = default;
    };
    // One banner or row inside a band of the viewport, in drawing order.
    struct Item {
        std::size_t section = 0;
        std::optional<std::size_t> row; // none for the section's banner
        int y = 0;                      // viewport y of its top
    };

    // Sections of `displayed` (in display order). Grouped when sorting by order or group and some
    // row has a group: one section per distinct group in order of first appearance ("Ungrouped"
    // for rows without one); a folded group keeps its total and shows no rows. Otherwise one
    // section without banner holding every row. No rows: no sections.
    void rebuild(const std::vector<const HostRecord*>& displayed, ColumnID sortColumn,
                 const std::set<std::string>& collapsed);
    // Row and banner heights; places the sections again.
    void setHeights(int rowHeight, int bannerHeight);

    const std::vector<TableSection>& sections() const { return sections_; }
    // Shown rows, in screen order (sections one after another).
    const std::vector<const HostRecord*>& rows() const { return rows_; }
    bool empty() const { return sections_.empty(); }
    int contentHeight() const { return contentHeight_; }
    int rowHeight() const { return rowH_; }
    int bannerHeight() const { return bannerH_; }

    std::size_t sectionOfRow(std::size_t row) const;
    int rowTop(std::size_t row) const; // content y
    // The section whose band holds content y, none outside the content.
    std::optional<std::size_t> sectionAt(int contentY) const;
    // The shown rows are in display order (the model's visible rows); false only when the rows of
    // a group are not next to each other in that order.
    bool inDisplayOrder() const { return inDisplayOrder_; }
    // The shown row of `id`; rows [first, last) are looked at first, then those around them,
    // nearest first.
    std::optional<std::size_t> find(const Uuid& id, std::size_t first = 0, std::size_t last = 0) const;

    std::optional<Pinned> pinnedBanner(int scrollTop) const;
    // Viewport y of a section's banner as drawn now, pinned or not.
    int bannerTop(std::size_t section, int scrollTop) const;
    Hit hitTest(int viewportY, int scrollTop) const;
    // The whole row lies between the pinned (or first) banner and the bottom of the viewport.
    bool fullyOnScreen(std::size_t row, int scrollTop, int viewHeight) const;
    // Shown rows [first, last) on screen and two rows around it.
    std::pair<std::size_t, std::size_t> rowsNearScreen(int scrollTop, int viewHeight) const;
    // The scroll position that puts a row just below the banner on top (topAnchor) or with its
    // bottom edge at the bottom of the viewport.
    int scrollFor(std::size_t row, bool topAnchor, int viewHeight) const;
    // Calls `visit` for the banners and rows (not the pinned one) that reach into viewport rows
    // [top, bottom) at a scroll position, in drawing order.
    void forEachIn(int scrollTop, int top, int bottom, const std::function<void(const Item&)>& visit) const;

private:
    void place();

    std::vector<TableSection> sections_;
    std::vector<const HostRecord*> rows_;
    int rowH_ = 25;
    int bannerH_ = 26;
    int contentHeight_ = 0;
    bool inDisplayOrder_ = true;
};

} // namespace sl
