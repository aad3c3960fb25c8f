/*
 * Checks the layout arithmetic of the host table with plain records and no widget. rebuild() turns
 * record pointers, a sort column and a set of folded groups into sections and shown rows, and the
 * queries answer from that result. The heights go to setHeights(), row first and banner second, so
 * the expected pixels follow from 25 and 26. Tops of sections and rows count from the start of the
 * content, while hits, pinned banners and band items count from the top of the viewport and need
 * the scroll position.
 */
#include "mainwindow/HostTableLayout.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace sl {
namespace {

using Hit = HostTableLayout::Hit;
using Pinned = HostTableLayout::Pinned;

// Records whose groups are `groups`, in display order.
struct Rows {
    explicit Rows(const std::vector<std::string>& groups) {
        for (const std::string& g : groups) {
            records.emplace_back();
            records.back().target.group = g;
            records.back().target.host = "h" + std::to_string(records.size());
            pointers.push_back(&records.back());
        }
    }
    // A deque leaves its elements in place as it grows at the end, so the addresses in `pointers`
    // stay valid; a vector could move the records. The layout's rows point here too, so this must
    // outlive the layout.
    std::deque<HostRecord> records;
    std::vector<const HostRecord*> pointers;
};

// key (or "(all)"), total, rows shown, first row, top.
using SectionView = std::tuple<std::string, std::int64_t, std::size_t, std::size_t, int>;

// Flattens the sections into tuples, so that one comparison also catches a wrong order or count.
std::vector<SectionView> view(const HostTableLayout& layout) {
    std::vector<SectionView> out;
    for (const TableSection& s : layout.sections())
        out.emplace_back(s.banner ? s.key : "(all)", s.total, s.rowCount, s.firstRow, s.y);
    return out;
}

// With rows of 25 and banners of 26, B takes 26 + 2 * 25 = 76, where the next section starts.
// Folded, it takes its banner alone and the next one starts at 26. Without a banner the rows start
// at 0, so four of them make 100.
TEST(HostTableLayoutTest, Sections) {
    struct Case {
        const char* name;
        std::vector<std::string> groups;
        ColumnID sort;
        std::set<std::string> collapsed;
        std::vector<SectionView> sections;
        std::vector<std::string> rowHosts; // shown rows, by host
        int contentHeight;
        // "Known" is meant strictly: with B folded, h2 and h3 do stand in display order, yet false
        // is expected for that input, whose two B records are apart.
        bool displayOrder = true; // the shown rows are known to keep the display order
    } cases[] = {
        {"groups by first appearance",
         {"B", "", "A", "B"},
         ColumnID::order,
         {},
         {{"B", 2, 2, 0, 0}, {"Ungrouped", 1, 1, 2, 76}, {"A", 1, 1, 3, 127}},
         {"h1", "h4", "h2", "h3"},
         178,
         false},
        {"a folded group keeps its total and banner",
         {"B", "", "A", "B"},
         ColumnID::order,
         {"B"},
         {{"B", 2, 0, 0, 0}, {"Ungrouped", 1, 1, 0, 26}, {"A", 1, 1, 1, 77}},
         {"h2", "h3"},
         128,
         false},
        {"sorted by the group column groups too",
         {"A", "B"},
         ColumnID::group,
         {},
         {{"A", 1, 1, 0, 0}, {"B", 1, 1, 1, 51}},
         {"h1", "h2"},
         102},
        {"another sort column: one section, nothing folded",
         {"B", "", "A", "B"},
         ColumnID::hostName,
         {"B"},
         {{"(all)", 4, 4, 0, 0}},
         {"h1", "h2", "h3", "h4"},
         100},
        {"no group at all: one section",
         {"", ""},
         ColumnID::order,
         {},
         {{"(all)", 2, 2, 0, 0}},
         {"h1", "h2"},
         50},
        {"a group named Ungrouped folds with the rows without one",
         {"Ungrouped", ""},
         ColumnID::order,
         {"Ungrouped"},
         {{"Ungrouped", 1, 0, 0, 0}, {"Ungrouped", 1, 0, 0, 26}},
         {},
         52},
        {"no rows: no sections", {}, ColumnID::order, {}, {}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Rows rows(c.groups);
        HostTableLayout layout;
        layout.setHeights(25, 26);
        layout.rebuild(rows.pointers, c.sort, c.collapsed);
        EXPECT_EQ(view(layout), c.sections);
        std::vector<std::string> hosts;
        for (const HostRecord* r : layout.rows())
            hosts.push_back(r->target.host);
        EXPECT_EQ(hosts, c.rowHosts);
        EXPECT_EQ(layout.contentHeight(), c.contentHeight);
        // Empty means no sections, not no shown rows: two folded banners without a row under them
        // still make a table 52 tall.
        EXPECT_EQ(layout.empty(), c.sections.empty());
        EXPECT_EQ(layout.inDisplayOrder(), c.displayOrder);
    }
}

// A: rows 0-2 at 0, B: rows 3-5 at 101, C folded (2 records) at 202, D: rows 6-7 at 228; 304 tall.
class Placed : public ::testing::Test {
protected:
    // Records and shown rows have different indexes after the folded group: records 6 and 7 are
    // hidden, so shown rows 6 and 7 are records 8 and 9.
    Placed() : rows({"A", "A", "A", "B", "B", "B", "C", "C", "D", "D"}) {
        layout.setHeights(25, 26);
        layout.rebuild(rows.pointers, ColumnID::order, {"C"});
    }
    Rows rows;
    HostTableLayout layout;
};

TEST_F(Placed, HeightsPlaceTheSectionsAgain) {
    EXPECT_EQ(layout.contentHeight(), 304);
    // There is no second rebuild(): new heights alone must move everything. A and B then take 20 +
    // 3 * 30 = 110 each and C its banner of 20, which puts D at 240 and row 6 at 260.
    layout.setHeights(30, 20);
    EXPECT_EQ(layout.sections()[3].y, 20 + 90 + 20 + 90 + 20);
    EXPECT_EQ(layout.contentHeight(), 20 + 90 + 20 + 90 + 20 + 20 + 60);
    EXPECT_EQ(layout.rowTop(6), 260);
}

// C has no shown rows, so row 6 belongs to section 3. Its top is D's 228 plus the banner's 26,
// which makes 254.
TEST_F(Placed, RowTopsSkipFoldedSections) {
    struct Case {
        std::size_t row;
        std::size_t section;
        int top;
    } cases[] = {{0, 0, 26}, {2, 0, 76}, {3, 1, 127}, {5, 1, 177}, {6, 3, 254}, {7, 3, 279}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        EXPECT_EQ(layout.sectionOfRow(c.row), c.section);
        EXPECT_EQ(layout.rowTop(c.row), c.top);
    }
}

// A pinned banner takes the presses on the rows it covers. At scroll 90 B's banner is at 101 - 90
// = 11, which pushes A's up to 11 - 26 = -15: a press at 5 still hits A, one at 11 hits B. At
// scroll 101 B's banner is at the top by its own place, so nothing is pinned.
TEST_F(Placed, PinnedBannerAndHitTest) {
    struct Case {
        const char* name;
        int scrollTop;
        int y;                        // viewport y of the press
        std::optional<Pinned> pinned; // at that scroll position
        Hit hit;
    } cases[] = {
        {"top of the first banner", 0, 0, std::nullopt, {0, std::nullopt}},
        {"last pixel of the banner", 0, 25, std::nullopt, {0, std::nullopt}},
        {"first row", 0, 26, std::nullopt, {std::nullopt, 0}},
        {"last pixel of the group", 0, 100, std::nullopt, {std::nullopt, 2}},
        {"next banner", 0, 101, std::nullopt, {1, std::nullopt}},
        {"folded banner", 0, 210, std::nullopt, {2, std::nullopt}},
        {"row after the folded group", 0, 254, std::nullopt, {std::nullopt, 6}},
        {"last row", 0, 303, std::nullopt, {std::nullopt, 7}},
        {"below the content", 0, 304, std::nullopt, {}},
        {"pinned banner over a row", 40, 10, Pinned{0, 0}, {0, std::nullopt}},
        {"below the pinned banner", 40, 30, Pinned{0, 0}, {std::nullopt, 1}},
        {"pinned banner pushed up", 90, 5, Pinned{0, -15}, {0, std::nullopt}},
        {"the pushing banner", 90, 11, Pinned{0, -15}, {1, std::nullopt}},
        {"a banner at the very top is not pinned", 101, 5, std::nullopt, {1, std::nullopt}},
        {"second group pinned", 150, 0, Pinned{1, 0}, {1, std::nullopt}},
        {"last group pinned", 250, 30, Pinned{3, 0}, {std::nullopt, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(layout.pinnedBanner(c.scrollTop), c.pinned);
        EXPECT_EQ(layout.hitTest(c.y, c.scrollTop), c.hit);
        if (c.pinned) {
            EXPECT_EQ(layout.bannerTop(c.pinned->section, c.scrollTop), c.pinned->y);
        }
    }
    EXPECT_EQ(layout.bannerTop(1, 90), 11) << "an unpinned banner sits at its own place";
}

// Space under the pinned banner does not count as visible. Row 0 starts at 26, so a scroll of 1
// already puts its first pixel under the banner. Row 3 ends at 127 + 25 = 152, so a height of 151
// cuts it and 152 does not.
TEST_F(Placed, OnScreenAndScrollingToARow) {
    struct Case {
        const char* name;
        std::size_t row;
        int scrollTop;
        int viewHeight;
        bool fully;
    } cases[] = {
        {"first row under its banner", 0, 0, 100, true},
        {"first row under the pinned banner", 0, 1, 100, false},
        {"cut at the bottom", 3, 0, 151, false},
        {"just fits at the bottom", 3, 0, 152, true},
        {"row below the pinned banner", 4, 126, 100, true},
        {"row under the pinned banner", 3, 126, 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(layout.fullyOnScreen(c.row, c.scrollTop, c.viewHeight), c.fully);
    }
    // Top anchor: just below the banner that will be pinned; bottom anchor: bottom edge at the bottom.
    EXPECT_EQ(layout.scrollFor(4, true, 100), 126);
    // Row 4 spans 152 to 177: 177 - 100 = 77 puts its end on the bottom edge, and 152 - 26 = 126
    // above leaves room for the banner.
    EXPECT_EQ(layout.scrollFor(4, false, 100), 77);
    EXPECT_TRUE(layout.fullyOnScreen(4, layout.scrollFor(4, true, 100), 100));
    EXPECT_TRUE(layout.fullyOnScreen(4, layout.scrollFor(4, false, 100), 100));
}

TEST_F(Placed, RowsNearTheScreenAndFind) {
    EXPECT_EQ(layout.rowsNearScreen(0, 100), (std::pair<std::size_t, std::size_t>{0, 8}));
    // The pair is the first row and one past the last, and it reaches beyond the screen: between
    // 200 and 250 only the end of row 5 is in view.
    EXPECT_EQ(layout.rowsNearScreen(200, 50), (std::pair<std::size_t, std::size_t>{3, 8}));
    const Uuid last = layout.rows()[7]->id;
    EXPECT_EQ(layout.find(last), 7u);
    // The two numbers are a range of rows to try first; a miss there must still lead to the other
    // rows.
    EXPECT_EQ(layout.find(last, 0, 3), 7u) << "found beyond the hint";
    EXPECT_EQ(layout.find(layout.rows()[0]->id, 5, 7), 0u) << "and above it";
    EXPECT_EQ(layout.find(last, 9, 12), 7u) << "a hint past the end";
    EXPECT_EQ(layout.find(rows.records[6].id), std::nullopt) << "a folded row is not shown";
}

// Items are what touches the half-open band from top to bottom. At scroll 90 row 2 runs from 76 -
// 90 = -14 to 11 and so belongs to it. Banners are reported at their own place only: A's, which is
// pinned there, is not among the items.
TEST_F(Placed, ItemsOfABand) {
    using Item = std::tuple<std::size_t, std::optional<std::size_t>, int>;
    const auto items = [&](int scrollTop, int top, int bottom) {
        std::vector<Item> out;
        layout.forEachIn(scrollTop, top, bottom, [&](const HostTableLayout::Item& item) {
            out.emplace_back(item.section, item.row, item.y);
        });
        return out;
    };
    EXPECT_EQ(items(90, 0, 40), (std::vector<Item>{{0, 2, -14}, {1, std::nullopt, 11}, {1, 3, 37}}));
    EXPECT_EQ(items(0, 200, 240),
              (std::vector<Item>{{1, 5, 177}, {2, std::nullopt, 202}, {3, std::nullopt, 228}}))
        << "a folded banner and the next one";
    EXPECT_EQ(items(0, 300, 400), (std::vector<Item>{{3, 7, 279}}));
    // Row 7 ends at 304 and the end is exclusive, so a band that starts there touches nothing.
    EXPECT_TRUE(items(0, 304, 400).empty());
}

} // namespace
} // namespace sl
