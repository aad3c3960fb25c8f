/*
 * Drives a host table widget and its model through Qt and checks what a user would meet: sections,
 * menus, painted pixels, scroll position, column widths and the accessibility interface. The
 * fixture tests share one model, table and window; they load a list, change the model or send
 * input, and usually call settle() before they read the widget back. The later tests build their
 * own TableSide objects instead, with faked ports, so that the main queue and the row worker
 * advance only when told to. There, a side that orders rows on the main thread serves as the
 * reference for a side that uses the worker.
 */
#include "TableFixture.h"

#include "mainwindow/TableKeys.h"

#include <QAbstractScrollArea>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPaintEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>

namespace sl::test {
namespace {

// Writes the table to $SL_SNAPSHOT_DIR/NAME.png when that is set (to look at it).
void snapshot(QWidget* w, const char* name) {
    // getenv gives null when the variable is not set, so an ordinary run neither grabs nor writes
    // anything and the calls can stay in the tests.
    if (const char* dir = std::getenv("SL_SNAPSHOT_DIR"))
        w->grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
}

// Has no expectations of its own: it runs the painting over a mix of states. Hosts whose order is
// a multiple of 7 do not answer, and the second select extends the first, so rows 3 to 5 are
// selected.
TEST_F(TableTest, Snapshot) {
    load(groupedList(4, 60), [](const HostRecord& r) { return r.target.order % 7 != 0; });
    model->select(model->visibleRows()[3]->id, false, false);
    model->select(model->visibleRows()[5]->id, false, true);
    show();
    snapshot(window.get(), "grouped");
}

} // namespace
} // namespace sl::test

namespace sl::test {
namespace {

// Computes the colour that a translucent layer leaves on an opaque one, channel by channel. With
// white below and a red channel of 52 above at 0.07, the result is 255 * 0.93 + 52 * 0.07, about
// 241.
QColor blend(QColor under, QColor over, double alpha) {
    return QColor::fromRgbF(static_cast<float>(under.redF() * (1 - alpha) + over.redF() * alpha),
                            static_cast<float>(under.greenF() * (1 - alpha) + over.greenF() * alpha),
                            static_cast<float>(under.blueF() * (1 - alpha) + over.blueF() * alpha));
}

::testing::AssertionResult near(QColor actual, QColor expected, int tolerance = 3) {
    // Takes the largest difference of the three channels, not their sum: colours that are off by 3
    // everywhere still match, while one channel off by 4 fails. The tolerance leaves room for
    // rounding to 8 bits at each blend. Alpha is not compared.
    const int d =
        std::max({std::abs(actual.red() - expected.red()), std::abs(actual.green() - expected.green()),
                  std::abs(actual.blue() - expected.blue())});
    if (d <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "actual " << actual.name().toStdString() << " expected " << expected.name().toStdString();
}

// Flattens a menu to text so that whole menus can be compared at once. Dividers take a place of
// their own, so an index into the result counts them too: "Deselect" is 5 because the "-" after
// the three copy items is 3.
std::vector<std::string> titles(QMenu& menu) {
    std::vector<std::string> out;
    for (QAction* a : menu.actions())
        out.push_back(a->isSeparator() ? "-" : a->text().toStdString() + (a->isEnabled() ? "" : " (off)"));
    return out;
}

// Matches the whole text, including a count as in "Copy 3 Host Names", so the singular and plural
// forms are looked up separately. Gives null when no item has that text.
QAction* action(QMenu& menu, const QString& text) {
    for (QAction* a : menu.actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

class HostTableTest : public TableTest {};

TEST_F(HostTableTest, SectionsFollowGroupsSortAndCollapse) {
    // Group B occurs twice and one group has an empty name. The expected sections follow the first
    // appearance of each group, with both B hosts gathered in the first section and the nameless
    // group listed as "Ungrouped".
    load("group: B\nb1.test\n\ngroup: \nnone.test\ngroup: A\na1.test\ngroup: B\nb2.test\n");
    show();
    auto keys = [&] {
        std::vector<std::pair<std::string, std::size_t>> out;
        // rowCount is what the section shows now and drops to 0 when it is folded, while total
        // keeps counting the folded rows. That is why B below reads 0 here but still has a total
        // of 2.
        for (const auto& s : table->sections())
            out.emplace_back(s.banner ? s.key : "(all)", s.rowCount);
        return out;
    };
    using P = std::vector<std::pair<std::string, std::size_t>>;
    EXPECT_EQ(keys(), (P{{"B", 2}, {"Ungrouped", 1}, {"A", 1}}));
    model->toggleCollapsed("B");
    settle();
    EXPECT_EQ(keys(), (P{{"B", 0}, {"Ungrouped", 1}, {"A", 1}}));
    EXPECT_EQ(table->sections()[0].total, 2);
    // Stripes count the shown rows only: Ungrouped row 0, A row 1.
    EXPECT_EQ(table->shownRows()[0]->target.host, "none.test");
    EXPECT_FALSE(table->stripe(0));
    EXPECT_TRUE(table->stripe(1));
    // Another sort column: one section without banner, nothing folded.
    model->sort(ColumnID::hostName);
    settle();
    // B was folded before, yet its two rows are back: 2 + 1 + 1 = 4. Folding has no effect while
    // the list is not shown by group.
    EXPECT_EQ(keys(), (P{{"(all)", 4}}));
}

TEST_F(HostTableTest, ContextMenuForOneAndManyRows) {
    load("group: G\nalpha.test\nbeta.test\ngamma.test\ndelta.test\n");
    model->reloadCustomMenu();
    show();
    const auto& rows = model->visibleRows();
    // The ids are copied, not the record pointers, because the menus and the selection work by id
    // and the visible rows may be replaced by later changes.
    const Uuid a = rows[0]->id, b = rows[1]->id, c = rows[2]->id, d = rows[3]->id;

    // Nothing selected: singular titles, Deselect off.
    auto menu = table->contextMenu(a);
    ASSERT_TRUE(menu);
    const auto single = titles(*menu);
    ASSERT_GE(single.size(), 9u);
    // The size check above is needed before begin() + 9 may be formed. Only the table's own nine
    // entries are compared, since what follows them depends on the custom menu.
    EXPECT_EQ(std::vector<std::string>(single.begin(), single.begin() + 9),
              (std::vector<std::string>{"Copy Host Name", "Copy IP Address", "Copy Row", "-", "Select All",
                                        "Deselect (off)", "-", "Disable", "Ping in Terminal"}));
    // The default custom menu follows after a divider.
    if (!model->customMenu().empty()) {
        EXPECT_EQ(single[9], "-");
    }

    // Three selected: plural titles on a selected row, singular on the unselected one.
    model->select(a, false, false);
    // The third argument extends the selection from a to c, which takes in b without naming it.
    // The menu is then opened on b to show that a row inside the range stands for all three.
    model->select(c, false, true);
    settle();
    menu = table->contextMenu(b);
    EXPECT_EQ(titles(*menu)[0], "Copy 3 Host Names");
    EXPECT_EQ(titles(*menu)[1], "Copy 3 IP Addresses");
    EXPECT_EQ(titles(*menu)[2], "Copy 3 Rows");
    EXPECT_EQ(titles(*menu)[5], "Deselect");
    action(*menu, "Copy 3 Host Names")->trigger();
    ASSERT_EQ(world.pasteboard->texts.size(), 1u);
    EXPECT_EQ(world.pasteboard->texts.back(), "alpha.test\nbeta.test\ngamma.test");
    // Row d is outside the selection, so its menu acts on d alone, although three other rows are
    // still selected. The text copied below proves that the action follows the title.
    menu = table->contextMenu(d);
    EXPECT_EQ(titles(*menu)[0], "Copy Host Name");
    action(*menu, "Copy Host Name")->trigger();
    EXPECT_EQ(world.pasteboard->texts.back(), "delta.test");

    // Disable acts on the three; then one disabled among them offers Enable for all.
    menu = table->contextMenu(a);
    action(*menu, "Disable")->trigger();
    settle();
    EXPECT_FALSE(record("beta.test").enabled);
    EXPECT_TRUE(record("delta.test").enabled);
    // Extends the selection to d. With b enabled again, a and c are off while b and d are on, and
    // this mix has to give "Enable" at index 7, where "Disable" stood before.
    model->select(d, false, true);
    model->setEnabled(true, {b});
    settle();
    menu = table->contextMenu(d);
    EXPECT_EQ(titles(*menu)[7], "Enable");
}

TEST_F(HostTableTest, ContextMenuTargetsOnlyDisplayedRowsAndEndsWithoutCustomItems) {
    load("one.test\ntwo.test\n");
    show();
    const Uuid one = record("one.test").id, two = record("two.test").id;
    // Both rows are selected before the filter hides two.test. The singular title shows that
    // targets are counted among the displayed rows: 1, not 2.
    model->setSelection({one, two});
    model->setQuery("one");
    settle();
    auto menu = table->contextMenu(one);
    EXPECT_EQ(titles(*menu)[0], "Copy Host Name") << "the filtered-out row is no target";
    EXPECT_EQ(titles(*menu).back(), "Ping in Terminal") << "no custom menu loaded";
    // contextMenu() gives null for a row that is not displayed, so a caller has to check the
    // result before it opens the menu.
    EXPECT_FALSE(table->contextMenu(two)) << "a row that is not shown has no menu";
}

TEST_F(HostTableTest, CustomItemsFollowAsWritten) {
    load("one.test\n");
    {
        // The inner scope closes the stream, which flushes the file to disk before
        // reloadCustomMenu() reads it.
        std::ofstream ini(temp.path() / "CustomMenu.ini");
        ini << "[Menu]\nCaption1=-\nCaption2=Trace & Route\nCommand2=true\nCaption3=-\n";
    }
    model->reloadCustomMenu();
    show();
    auto menu = table->contextMenu(record("one.test").id);
    const auto all = titles(*menu);
    ASSERT_GE(all.size(), 4u);
    // The first "-" is the table's own divider before the custom part and the second is Caption1.
    // The ampersand comes out doubled because Qt takes a single one in an action's text as the
    // mark of a shortcut letter and would not display it.
    EXPECT_EQ(std::vector<std::string>(all.end() - 5, all.end()),
              (std::vector<std::string>{"Ping in Terminal", "-", "-", "Trace && Route", "-"}));
    // Every divider shows, also two in a row and one at the end.
    menu->adjustSize();
    for (QAction* a : menu->actions()) {
        if (a->isSeparator()) {
            // QMenu by default folds neighbouring separators into one and hides those at the end,
            // and a hidden one has an empty rectangle. This would fail if the menu were left with
            // that default.
            EXPECT_FALSE(menu->actionGeometry(a).isEmpty());
        }
    }
}

TEST_F(HostTableTest, MenuKeyOpensTheMenuOfTheLeadRow) {
    load("group: A\na1.test\na2.test\ngroup: B\nb1.test\nb2.test\n");
    show();
    // Opens the menu as the menu key does and reads it while it is open.
    const auto menuKey = [&] {
        std::vector<std::string> seen;
        QPoint at;
        // The timer is set before the event is sent because an open menu may run its own event
        // loop and hold up sendEvent(). The callback then fires inside that loop, reads the menu
        // and closes it, which lets the call return. It refers to local variables, so it must have
        // run before this lambda ends; the processEvents() below sees to that.
        QTimer::singleShot(0, [&] {
            if (auto* open = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                seen = titles(*open);
                // Brings the menu's screen position into viewport coordinates, the ones rowRect()
                // uses.
                at = table->listViewport()->mapFromGlobal(open->pos());
                open->close();
            }
        });
        // The event says it came from the keyboard and carries a position near the corner. The
        // menu must still open at the lead row, so a table that simply used the event's position
        // would fail below.
        QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(5, 5), QPoint(5, 5));
        QApplication::sendEvent(table->listViewport()->parentWidget(), &event);
        QApplication::processEvents(); // the timer's turn when no menu opened
        return std::make_pair(seen, at);
    };
    EXPECT_TRUE(menuKey().first.empty()) << "nothing selected: no menu";

    model->select(record("a2.test").id, false, false);
    // Extends from a2 to its neighbour b1 across the group boundary: two rows, with b1 as the lead
    // because it was reached last.
    model->select(record("b1.test").id, false, true);
    settle();
    auto [items, at] = menuKey();
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items[0], "Copy 2 Host Names");
    EXPECT_EQ(at.y(), table->rowRect(record("b1.test").id).bottom()) << "under the lead row";

    // The lead's group folded: the menu opens under the selected row still shown, for both.
    model->select(record("a1.test").id, false, false);
    // Here the second argument adds a single row and leaves out those between. The selection is a1
    // and b2, two rows, where a range would have held all four.
    model->select(record("b2.test").id, true, false);
    model->toggleCollapsed("B");
    settle();
    std::tie(items, at) = menuKey();
    ASSERT_FALSE(items.empty());
    // A folded row remains a target, unlike a filtered-out one: b2.test is counted although its
    // group is closed. Only the place of the menu falls back to a1.test.
    EXPECT_EQ(items[0], "Copy 2 Host Names");
    EXPECT_EQ(at.y(), table->rowRect(record("a1.test").id).bottom());
}

TEST_F(HostTableTest, PaintedRowsAndPinnedBanner) {
    load(groupedList(3, 40), [](const HostRecord& r) { return r.target.order != 2; });
    show();
    const auto& rows = model->visibleRows();
    const Uuid up = rows[0]->id, down = rows[1]->id;
    const QPalette pal = table->palette();
    const QColor base = pal.color(QPalette::Base);
    const QColor accent = pal.color(QPalette::Highlight);
    // A pixel close to the right edge stays clear of the selection bar at the leading edge, so it
    // gives the row's plain background.
    const int right = table->listViewport()->width() - 3;

    QImage img = table->listViewport()->grab().toImage();
    // The rectangles are taken once and used for all the images until the list is scrolled further
    // down. Selecting or disabling these rows must not move them.
    const QRect upRect = table->rowRect(up);
    const QRect downRect = table->rowRect(down);
    EXPECT_TRUE(near(img.pixelColor(right, upRect.center().y()), blend(base, QColor(52, 199, 89), 0.07)));
    EXPECT_TRUE(near(img.pixelColor(right, downRect.center().y()), blend(base, QColor(255, 59, 48), 0.14)));

    // Selected: accent background and the bar along the leading edge.
    model->select(up, false, false);
    settle();
    img = table->listViewport()->grab().toImage();
    EXPECT_TRUE(near(img.pixelColor(right, upRect.center().y()), blend(base, accent, 0.28)));
    EXPECT_TRUE(near(img.pixelColor(1, upRect.center().y()), accent));

    // Disabled and down: no red, and a selected disabled row is dimmed to 0.45.
    model->setEnabled(false, {down, up});
    settle();
    img = table->listViewport()->grab().toImage();
    // The dimming applies to both layers. The background holds 0.28 * 0.45 = 0.126 of the accent,
    // and the bar then covers it at 0.45, so the accent's share in the end is 1 - 0.874 * 0.55,
    // about 0.52.
    EXPECT_TRUE(
        near(img.pixelColor(1, upRect.center().y()), blend(blend(base, accent, 0.28 * 0.45), accent, 0.45)));
    EXPECT_TRUE(near(img.pixelColor(right, upRect.center().y()), blend(base, accent, 0.28 * 0.45)));
    // The second row has index 1 and is therefore striped, which the red tint would have changed.
    // Its share of the text colour is 0.04 * 0.45 = 0.018, a very faint stripe.
    const QColor stripe = blend(base, pal.color(QPalette::Text), 0.04 * 0.45);
    EXPECT_TRUE(near(img.pixelColor(right, downRect.center().y()), stripe)) << "second row: stripe, dimmed";

    // Scrolled into the middle of the first group: its banner stays at the top.
    auto* bar =
        qobject_cast<QAbstractScrollArea*>(table->listViewport()->parentWidget())->verticalScrollBar();
    // Ten rows and 7 px lie well inside the first group of 40 and off any row boundary, so the
    // banner at 0 can only come from pinning.
    bar->setValue(HostTable::rowHeight(13) * 10 + 7);
    settle();
    EXPECT_EQ(table->bannerRect("Site 1").top(), 0);
    img = table->listViewport()->grab().toImage();
    const QColor bannerColor = blend(base, pal.color(QPalette::Window), 0.92);
    EXPECT_TRUE(near(img.pixelColor(right, 3), bannerColor));
    // Near the next group the pinned banner is pushed up by the next one.
    const auto& second = table->sections()[1];
    // Puts the top of the second section 10 px below the top edge. The pinned banner must end
    // where the next one starts, so its own top is 10 minus its height: with a banner of 24 px
    // that would be -14.
    bar->setValue(second.y - 10);
    settle();
    EXPECT_EQ(table->bannerRect("Site 1").top(), 10 - HostTable::bannerHeight(13));
    EXPECT_EQ(table->bannerRect("Site 2").top(), 10);
    snapshot(window.get(), "pinned");
}

TEST_F(HostTableTest, FollowsTheLead) {
    load(groupedList(1, 200));
    show();
    auto* bar =
        qobject_cast<QAbstractScrollArea*>(table->listViewport()->parentWidget())->verticalScrollBar();
    const auto& rows = model->visibleRows();
    model->select(rows[2]->id, false, false);
    settle();
    EXPECT_EQ(bar->value(), 0) << "a row on screen does not scroll";
    model->jumpSelection(true, false);
    settle();
    const QRect last = table->rowRect(rows.back()->id);
    // QRect::bottom() is top + height - 1, the last pixel row inside the rectangle. One more gives
    // the edge that must coincide with the viewport's height.
    EXPECT_EQ(last.bottom() + 1, table->listViewport()->height()) << "bottom edge at the bottom";
    // The jump left the lead on index 199, so this moves it to 49, far above the visible part.
    model->moveSelection(-150, false);
    settle();
    const QRect moved = table->rowRect(model->visibleRows()[199 - 150]->id);
    // Scrolling up cannot simply align the row with the top of the viewport, because the pinned
    // banner would then cover it. The row has to stop one banner height lower.
    EXPECT_EQ(moved.top(), HostTable::bannerHeight(13)) << "top edge just below the pinned banner";
}

// Hands every event of the watched object to `seen`.
class Watch : public QObject {
public:
    explicit Watch(std::function<void(QEvent*)> seen) : seen_(std::move(seen)) {}

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        // The callback only looks on. Returning false afterwards lets the event continue to the
        // watched widget; true would swallow its paint events and leave the list unpainted.
        seen_(e);
        return false;
    }

private:
    std::function<void(QEvent*)> seen_;
};

// Scrolling moves the pixels already on screen and paints only what comes into view, the pinned
// banner and the rows whose selection changed: what is on screen must equal a full repaint.
TEST_F(HostTableTest, ScrollingRepaintsOnlyWhatChangedAndLooksAsAFullPaint) {
    load(groupedList(3, 40), [](const HostRecord& r) { return r.target.order % 5 != 0; });
    show();
    QWidget* viewport = table->listViewport();
    auto* bar = qobject_cast<QAbstractScrollArea*>(viewport->parentWidget())->verticalScrollBar();
    // Reads the pixels as they stand in the window, the product of moved and partly repainted
    // areas, whereas grab() in fullPaint renders the viewport afresh. Both are converted to the
    // same format, because images of different formats do not compare equal.
    const auto onScreen = [&] {
        const QPoint at = viewport->mapTo(window.get(), QPoint(0, 0));
        return QApplication::primaryScreen()
            ->grabWindow(window->winId(), at.x(), at.y(), viewport->width(), viewport->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    const auto fullPaint = [&] { return viewport->grab().toImage().convertToFormat(QImage::Format_RGB32); };
    const int row = HostTable::rowHeight(13);
    const int banner = HostTable::bannerHeight(13);
    // Steps down and up, across the point where the next banner pushes the pinned one out.
    const int second = table->sections()[1].y;
    // The first three steps add up to 4 * row + 7, which the fourth takes off again to land 10 px
    // before the next banner touches the pinned one. The following steps go to 6 px before that
    // point, 6 px past it and back to 3 px before it, so the push is crossed in both directions.
    const int steps[] = {row, 3 * row, 7, second - banner - 10 - (row * 4 + 7), 4, 12, -9, -row, -3 * row, 2};
    for (int step : steps) {
        bar->setValue(bar->value() + step);
        settle();
        ASSERT_EQ(onScreen(), fullPaint()) << "after a step of " << step << " to " << bar->value();
    }

    // Holding Down at the bottom edge: each key moves the list by a row and repaints the new row,
    // the row that lost the selection and the pinned banner, not the screenful.
    bar->setValue(0);
    settle();
    const auto& rows = model->visibleRows();
    // The row with this index ends at banner + (height / row) * row in the list. With a banner at
    // least one row high this is at or past the bottom edge, so selecting it lines it up with that
    // edge and each following key has to scroll by one whole row.
    const int shown = viewport->height() / row - 1;
    model->select(rows[static_cast<std::size_t>(shown)]->id, false, false);
    settle();
    int painted = 0; // height of the list's paint regions
    // Adds up the heights of the rectangles in each paint region and ignores their widths. This
    // measures the painted area in rows as long as the rectangles are strips across the list and
    // do not lie side by side.
    Watch meter([&](QEvent* e) {
        if (e->type() == QEvent::Paint)
            for (const QRect& r : static_cast<QPaintEvent*>(e)->region())
                painted += r.height();
    });
    viewport->installEventFilter(&meter);
    for (int i = 1; i <= 5; ++i) {
        const int before = bar->value();
        // Reset for each key because fullPaint() at the end of the loop renders the viewport and
        // so sends paint events through this filter too. For the same reason the height is checked
        // before the images are compared.
        painted = 0;
        model->moveSelection(1, false);
        settle();
        EXPECT_EQ(bar->value(), before + row) << "key " << i;
        // The limit is the pinned banner, the row that came into view and the row that lost the
        // selection. A full repaint would count the whole viewport height and exceed it.
        EXPECT_LE(painted, banner + 2 * row) << "key " << i;
        ASSERT_EQ(onScreen(), fullPaint()) << "key " << i;
    }
    // A selection change on screen repaints the two rows alone.
    painted = 0;
    // Two rows up is still on screen, so nothing scrolls and the banner is left alone. The amount
    // is therefore exact here, not an upper limit.
    model->moveSelection(-2, false);
    settle();
    EXPECT_EQ(painted, 2 * row);
    viewport->removeEventFilter(&meter);
}

TEST_F(HostTableTest, ClicksSortSelectAndFold) {
    load("group: G\nb.test\na.test\n");
    show();
    const QRect r = table->rowRect(record("a.test").id);
    QTest::mouseClick(table->listViewport(), Qt::LeftButton, {}, r.center());
    settle();
    EXPECT_EQ(model->selection().size(), 1u);
    QTest::mouseClick(table->listViewport(), Qt::LeftButton, Qt::ShiftModifier,
                      table->rowRect(record("b.test").id).center());
    settle();
    EXPECT_EQ(model->selection().size(), 2u);
    // Control on a row that is already selected takes it out again, so the count goes from 2 back
    // to 1.
    QTest::mouseClick(table->listViewport(), Qt::LeftButton, Qt::ControlModifier,
                      table->rowRect(record("b.test").id).center());
    settle();
    EXPECT_EQ(model->selection().size(), 1u);
    // The banner folds its group.
    QTest::mouseClick(table->listViewport(), Qt::LeftButton, {}, table->bannerRect("G").center());
    settle();
    EXPECT_EQ(model->collapsedGroups().count("G"), 1u);
    // A click on the first header cell sorts by it; a second reverses.
    QTest::mouseClick(table->header(), Qt::LeftButton, {}, QPoint(20, 10));
    settle();
    EXPECT_EQ(model->sortColumn(), ColumnID::hostName);
    QTest::mouseClick(table->header(), Qt::LeftButton, {}, QPoint(20, 10));
    settle();
    EXPECT_FALSE(model->sortAscending());
}

TEST_F(HostTableTest, EmptyStates) {
    show();
    auto* title = table->emptyState()->findChild<QLabel*>("emptyTitle");
    auto* button = table->emptyState()->findChild<QPushButton*>("emptyPingOptions");
    // The widgets are found by object name, and findChild() gives null for a name that does not
    // exist. The assertion ends the test before either pointer is used.
    ASSERT_TRUE(title && button);
    EXPECT_TRUE(table->emptyState()->isVisible());
    EXPECT_EQ(title->text(), "No hosts yet");
    EXPECT_TRUE(button->isVisible());
    EXPECT_EQ(button->text(), QString::fromUtf8("Ping Options\u2026"));
    snapshot(window.get(), "empty");
    // The table's own background, as under the rows.
    EXPECT_TRUE(
        near(table->emptyState()->grab().toImage().pixelColor(3, 3), table->palette().color(QPalette::Base)));
    button->click();
    EXPECT_TRUE(model->showOptions());

    // The title and button found above are read again after this, so the empty state must change
    // its existing labels for the new case and not build new ones.
    load("a.test\n");
    model->setQuery("nothing");
    settle();
    EXPECT_EQ(title->text(), "No hosts match");
    EXPECT_FALSE(button->isVisible());
    EXPECT_EQ(table->emptyState()->findChild<QLabel*>("emptyText")->text(),
              QString::fromUtf8("Clear the filter or choose \u201CAll hosts\u201D from the Show menu."));
    bool focused = false;
    // Puts a callback in place of real focus handling, so the request made by a click on the empty
    // page can be seen whether or not the window is active.
    model->setFocusTable([&] { focused = true; });
    QTest::mouseClick(table->emptyState(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(focused);
}

TEST(HostTableHeader, ShortTitleBelow90ElseTheFullOneCutAtItsEnd) {
    QFont font = QApplication::font();
    font.setPixelSize(12);
    font.setWeight(QFont::Medium);
    const QFontMetrics fm(font);
    const ColumnID column = ColumnID::maxConsecutiveFailedTime;
    const QString longTitle = QString::fromStdString(std::string(title(column)));
    const QString shortOne = QString::fromStdString(std::string(shortTitle(column)));
    const int full = fm.horizontalAdvance(longTitle);
    const int cell = 2 * HostTablePainter::cellPadding;
    // elidedText() returns the text unchanged when it fits, so the cases need no separate branch
    // for titles that are cut and titles that are whole.
    const auto cut = [&](const QString& text, int room) { return fm.elidedText(text, Qt::ElideRight, room); };
    struct Case {
        // Width and room are separate inputs: the column's width decides which title is used, and
        // the room alone decides whether it is cut. That is why 60 can be paired with 400 to see
        // the choice without any cutting.
        double width;
        int room;
        QString expected;
    } cases[] = {
        {60, 400, shortOne},                           // below 90: the short title, wherever it fits
        {89, 89 - cell, cut(shortOne, 89 - cell)},     // ... cut at its end where it does not
        {89.9, 400, shortOne},                         // still below 90
        {90, full, longTitle},                         // from 90: the full title where it fits
        {90, 90 - cell, cut(longTitle, 90 - cell)},    // ... and cut at its end where it does not
        {160, 160 - cell, cut(longTitle, 160 - cell)}, // a usual width for this column
        {160, 160 - cell - 11, cut(longTitle, 160 - cell - 11)}, // with the sort arrow
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " wide, " << c.room << " px of room");
        const QString shown = HostTable::headerLabel(column, c.width, c.room, fm);
        EXPECT_EQ(shown.toStdString(), c.expected.toStdString());
        EXPECT_LE(fm.horizontalAdvance(shown), c.room);
    }
    // At 160 px the full title is cut, not swapped for the short one.
    ASSERT_GT(full, 160 - cell);
    const QString at160 = HostTable::headerLabel(column, 160, 160 - cell, fm);
    EXPECT_TRUE(at160.startsWith(QStringLiteral("Max Consecutive"))) << at160.toStdString();
    // This is the ellipsis that elidedText() puts in place of the removed end.
    EXPECT_TRUE(at160.endsWith(QChar(0x2026))) << at160.toStdString();
}

// Shows `columns` (by key) in the table.
void showColumns(AppModel& model, const std::vector<ColumnID>& columns) {
    // Edits a copy and applies it as a whole, so the other settings keep their values. The keys
    // are stored in the order of `columns`.
    AppSettings s = model.settings();
    s.visibleColumns.clear();
    for (ColumnID c : columns)
        s.visibleColumns.emplace_back(Columns::key(c));
    model.apply(s, true);
}

TEST_F(HostTableTest, RightToLeftKeepsAddressesNumbersAndTimesInOrder) {
    // An address made mostly of colons is a good probe, since punctuation takes its direction from
    // the surrounding text and would swap sides in a right-to-left paragraph. The host answers, so
    // the last-success column has a time to draw.
    load("::1\n", [](const HostRecord&) { return true; });
    showColumns(*model, {ColumnID::hostName, ColumnID::ipAddress, ColumnID::percentFailed,
                         ColumnID::lastPingMs, ColumnID::lastSucceed});
    show();
    ASSERT_TRUE(record("::1").lastSuccessAt);
    const QRect row = table->rowRect(record("::1").id);
    const auto grabs = [&] {
        settle();
        return std::make_pair(table->header()->grab().toImage(), table->listViewport()->grab().toImage());
    };
    // The left-to-right images are taken first and serve as the reference for everything below.
    const auto [ltrHeader, ltrList] = grabs();
    // As "-reverse" does: the painters' text direction comes from the application's.
    QApplication::setLayoutDirection(Qt::RightToLeft);
    const auto [rtlHeader, rtlList] = grabs();

    // Read while the right-to-left direction is still in force, because the titles are shifted by
    // the scroll bar's gutter in that layout.
    const int offset = table->headerOffset();
    EXPECT_EQ(offset, HostTable::scrollBarGutter(table)) << "the titles stay above their columns";
    // The direction belongs to the whole application and would carry over into later tests. It is
    // put back before the loop, whose ASSERT_NE may leave the function early.
    QApplication::setLayoutDirection(Qt::LeftToRight);

    // Each cell and title reads as in a left-to-right layout ("::1", not "1::"; "% Fail", not
    // "Fail %"; the date before the time).
    struct Case {
        ColumnID column;
        const char* text;
    } cases[] = {{ColumnID::hostName, "::1"},
                 {ColumnID::ipAddress, "::1"},
                 {ColumnID::percentFailed, "0.00"},
                 {ColumnID::lastPingMs, nullptr},
                 {ColumnID::lastSucceed, nullptr}};
    const auto fit = table->currentFit();
    int x = 0;
    for (const auto& col : fit.columns) {
        const auto c = std::find_if(std::begin(cases), std::end(cases),
                                    [&](const Case& k) { return k.column == col.id; });
        ASSERT_NE(c, std::end(cases));
        SCOPED_TRACE(title(col.id));
        // A null text marks values that depend on the run, such as the ping time and the date. For
        // those only the two images are compared with each other.
        if (c->text) {
            EXPECT_EQ(record("::1").text(col.id, DisplayFormat{}), c->text);
        }
        const QRect cell(x, row.top(), static_cast<int>(col.width), row.height());
        // The same rectangle is cut from both list images, so the columns must keep their places
        // and not be mirrored. In the header only the right-to-left image is shifted by the
        // offset.
        EXPECT_EQ(rtlList.copy(cell), ltrList.copy(cell)) << "cell";
        const QRect titleCell(x, 0, static_cast<int>(col.width), HostTable::headerHeight);
        EXPECT_EQ(rtlHeader.copy(titleCell.translated(offset, 0)), ltrHeader.copy(titleCell)) << "title";
        x += static_cast<int>(col.width);
    }
    // The loop proves that each fitted column is among the cases. The equal count proves the
    // reverse, that none of the five was left out for lack of width.
    EXPECT_EQ(fit.columns.size(), std::size(cases));
}

// Fixed texts (status words, ping types, percentages, times) show whole at the default size in
// the real font, also where the base widths would cut them.
TEST_F(HostTableTest, FixedTextsFitTheirColumns) {
    // The four hosts bring out different texts: one that succeeds, one that fails, one disabled
    // below, and one with the largest port number, whose ping type is the widest of its kind.
    load("up.test\ndown.test\noff.test\nport.test:65535\n",
         [](const HostRecord& r) { return r.target.host != "down.test"; });
    model->setEnabled(false, {record("off.test").id});
    const std::vector<ColumnID> timesAndKinds{ColumnID::hostName,
                                              ColumnID::pingType,
                                              ColumnID::status,
                                              ColumnID::percentFailed,
                                              ColumnID::lastSucceed,
                                              ColumnID::lastFailed,
                                              ColumnID::maxConsecutiveFailedTime};
    struct Case {
        int width;
        std::vector<ColumnID> columns;
    } cases[] = {{1100, Columns::defaultVisible()},
                 {700, Columns::defaultVisible()},
                 {600, Columns::defaultVisible()},
                 {1100, timesAndKinds},
                 {640, timesAndKinds}};
    const std::set<ColumnID> fixed{ColumnID::pingType,      ColumnID::status,
                                   ColumnID::percentFailed, ColumnID::lastSucceed,
                                   ColumnID::lastFailed,    ColumnID::maxConsecutiveFailedTime};
    show();
    const QFontMetrics plain(table->painter().rowFont());
    const QFontMetrics digits(table->painter().digitFont());
    // The premise: in this font the base width of the status column cuts "Succeeded".
    const int gutter = HostTable::scrollBarGutter(table);
    for (const auto& col : HostColumns::fit(Columns::defaultVisible(), 13, 700 - gutter).columns) {
        if (col.id == ColumnID::status) {
            // The 25 is the sum of the 12 and 13 subtracted for a status cell further down. If the
            // word fitted the base width in this font, the checks that follow would pass without
            // proving that the columns were widened.
            ASSERT_LT(col.width - 25, plain.horizontalAdvance("Succeeded")) << "the font fits the old widths";
        }
    }

    for (const Case& c : cases) {
        showColumns(*model, c.columns);
        table->setGeometry(0, 0, c.width, 400);
        settle();
        const auto fit = table->currentFit();
        std::size_t checked = 0;
        for (const auto& col : fit.columns) {
            if (!fixed.count(col.id))
                continue;
            const QFontMetrics& fm = hostColumnStyle(col.id).monospacedDigits ? digits : plain;
            // The room left for text: each cell loses 12 px and the status cell 13 more. A column
            // 100 px wide thus has 88 px for text, or 75 px if it is the status column.
            const int room = static_cast<int>(col.width) - 12 - (col.id == ColumnID::status ? 13 : 0);
            for (const HostRecord* r : table->shownRows()) {
                const QString text =
                    QString::fromStdString(r->text(col.id, DisplayFormat::from(model->settings())));
                EXPECT_LE(fm.horizontalAdvance(text), room)
                    << c.width << " px: " << title(col.id) << " \"" << text.toStdString() << "\"";
                ++checked;
            }
        }
        // At a narrow width the fit may hide columns. Without this count a case with no fixed
        // column left would pass although it had compared nothing.
        EXPECT_GT(checked, 0u) << c.width << " px";
    }
    // Which texts the widths were made for: the longest status word is among them.
    EXPECT_EQ(record("up.test").text(ColumnID::status, {}), "Succeeded");
    EXPECT_EQ(record("down.test").text(ColumnID::percentFailed, {}), "100.00");
    EXPECT_EQ(record("port.test").text(ColumnID::pingType, {}), "TCP 65535");
}

TEST_F(HostTableTest, HeaderBadgeAndPageCount) {
    EXPECT_EQ(HostTable::pageCount(400, 13), 13);
    EXPECT_EQ(HostTable::pageCount(50, 13), 1);
    load("a.test\n");
    // The gutter is added so that the columns themselves get 700 px, however wide the scroll bar
    // is in the current style.
    window->resize(700 + HostTable::scrollBarGutter(table), 400);
    table->setGeometry(0, 0, 700 + HostTable::scrollBarGutter(table), 400);
    show();
    const auto fit = table->currentFit();
    EXPECT_EQ(fit.hidden.size(), 4u);
    // The same number as pageCount(400, 13) above: the paging keys take their step from the
    // table's actual height.
    EXPECT_EQ(table->keys()->pageRows(), 13);
    snapshot(window.get(), "narrow");
}

} // namespace
} // namespace sl::test

#include <QAccessible>

namespace sl::test {
namespace {

TEST_F(TableTest, ReadableByAssistiveTechnology) {
    load("b.test\na.test\n");
    show();
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(table);
    ASSERT_TRUE(iface);
    EXPECT_EQ(iface->role(), QAccessible::Table);
    QAccessibleTableInterface* t = iface->tableInterface();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->rowCount(), 2);
    EXPECT_EQ(t->columnCount(), 11);
    EXPECT_EQ(t->columnDescription(0), "Host Name");
    EXPECT_EQ(t->cellAt(1, 0)->text(QAccessible::Name), "a.test");
    EXPECT_EQ(t->cellAt(1, 0)->tableCellInterface()->columnHeaderCells().value(0)->text(QAccessible::Name),
              "Host Name");
    // The children are numbered row by row and the 11 header cells come first as 0 to 10. The
    // first data cell is therefore 11, and the first cell of the next row would be 22.
    EXPECT_EQ(iface->child(11 + 0)->text(QAccessible::Name), "b.test") << "children: header row, then cells";
    model->select(record("a.test").id, false, false);
    settle();
    EXPECT_EQ(t->selectedRows(), QList<int>{1});
    // Selection goes by row, so a cell in any column must report it; column 3 stands for those
    // beyond the first.
    EXPECT_TRUE(t->cellAt(1, 3)->state().selected);
}

} // namespace
} // namespace sl::test

namespace sl::test {
namespace {

// A table over a model that orders its rows on the main thread when read, or through a row
// worker whose jobs run only when the test lets them.
struct TableSide {
    // `temp` is declared before `world` and so is constructed first, which the use of its path
    // requires. The worker goes into the ports before the model is built from them, and the
    // pointer is kept here so that the test can run the jobs the model hands over.
    explicit TableSide(bool withWorker) : temp("rows"), world(temp.path()) {
        Ports ports = world.ports();
        if (withWorker) {
            worker = std::make_shared<FakeRowWorker>();
            ports.rowWorker = worker;
        }
        model = std::make_unique<AppModel>(ports);
        bridge = std::make_unique<ModelBridge>(*model);
        window = std::make_unique<QWidget>();
        window->resize(1100, 720);
        // The window is the parent and deletes the table, which is why the member is a plain
        // pointer.
        table = new HostTable(*bridge, window.get());
        table->setGeometry(0, 0, 1100, 720);
        window->show();
    }
    ~TableSide() {
        // The table goes with its window, then the bridge it reads through, then the model the
        // bridge refers to, so nothing outlives what it uses.
        window.reset();
        bridge.reset();
        model.reset();
    }

    void load(const std::string& list) {
        AppSettings s = model->settings();
        s.hostList = list;
        s.hostListFormat = HostListFormat::described;
        s.resolveAddresses = false;
        model->apply(s, true);
        settle();
    }
    // One round; `seed` decides which hosts answer.
    void round(int seed) {
        // The queue runs twice: first to start the probes that the rescan asked for, then to take
        // in their results. Stopping at the end keeps another round from starting on its own.
        model->rescan();
        world.queue->runReady();
        // One host in five fails, and the seed shifts which: seed 1 fails order 2, since 2 * 7 + 1
        // = 15, and seed 3 fails order 1, since 7 + 3 = 10. Two rounds with these seeds therefore
        // really change the records.
        world.prober->complete(world.prober->results(
            [seed](const HostRecord& r) { return (r.target.order * 7 + seed) % 5 != 0; }));
        world.queue->runReady();
        model->stop();
    }
    // The main queue, the worker and the Qt events until all are quiet.
    void settle() {
        // One pass is not enough, because a finished job leaves its outcome in the main queue and
        // taking that in may start another job or a repaint. The number of passes is fixed; a
        // longer chain of work would need more of them.
        for (int i = 0; i < 6; ++i) {
            if (worker)
                worker->runAll();
            world.queue->runReady();
            QApplication::processEvents();
        }
    }
    // Refreshes without letting the worker run.
    void refresh() {
        // A job that the model hands over here stays waiting in the worker, which makes the state
        // between request and outcome visible.
        world.queue->runReady();
        QApplication::processEvents();
    }
    // What the table displays, in contrast to visible(), which asks the model. The tests compare
    // both because the table takes over the model's rows in a step of its own.
    std::vector<std::string> shown() const {
        std::vector<std::string> out;
        for (const HostRecord* r : table->shownRows())
            out.push_back(r->target.host);
        return out;
    }
    std::vector<std::string> visible() const {
        std::vector<std::string> out;
        for (const HostRecord* r : model->visibleRows())
            out.push_back(r->target.host);
        return out;
    }

    test::TempFolder temp;
    FakeWorld world;
    std::shared_ptr<FakeRowWorker> worker;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<ModelBridge> bridge;
    std::unique_ptr<QWidget> window;
    HostTable* table = nullptr;
};

std::string mixedList() {
    // Two groups and hosts without one; names whose text order differs from the list order.
    std::string list;
    for (int g = 0; g < 3; ++g) {
        list += g == 2 ? std::string("\n") : "group: Site " + std::to_string(g + 1) + "\n";
        for (int i = 0; i < 40; ++i)
            list += "10." + std::to_string(g) + "." + std::to_string((i * 37) % 11) + "." +
                    std::to_string((i * 53) % 97 + 1) + " host " + std::to_string(40 - i) + "\n";
    }
    return list;
}

TEST(RowWorkerTable, EndsInTheRowsOfTheOrderComputedOnTheMainThread) {
    using Step = std::function<void(TableSide&)>;
    // The text is captured by value because the steps are stored and run long after this call has
    // returned.
    const auto query = [](std::string q) { return Step([q](TableSide& s) { s.model->setQuery(q); }); };
    const auto click = [](ColumnID c) { return Step([c](TableSide& s) { s.model->sort(c); }); };
    const Step round = [](TableSide& s) { s.round(3); };
    const Step settle = [](TableSide& s) { s.settle(); };
    const Step down = [](TableSide& s) { s.model->update(&AppSettings::displayMode, DisplayMode::down); };
    const Step group = [](TableSide& s) { s.model->setGroupFilter("Site 2"); };
    const Step everyRound = [](TableSide& s) { s.model->update(&AppSettings::sortOnEveryUpdate, true); };
    const Step fold = [](TableSide& s) { s.model->toggleCollapsed("Site 1"); };
    // Steps without `settle` between them reach the model before the worker has run, so their
    // requests overlap. The cases that contain it let the first order arrive before the round
    // changes the records.
    const struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"filter", {query("10.1")}},
        {"filter with capitals and spaces", {query("  HOST 1 ")}},
        {"sort by name", {click(ColumnID::hostName)}},
        {"sort twice: descending", {click(ColumnID::hostName), click(ColumnID::hostName)}},
        {"sort by description, then filter", {click(ColumnID::description), query("host 2")}},
        {"sort by status, then a round: the frozen order stays", {click(ColumnID::status), settle, round}},
        {"sort on every round", {everyRound, click(ColumnID::lastPingMs), settle, round}},
        {"failed only, by address", {down, click(ColumnID::ipAddress)}},
        {"one group, by order descending", {group, click(ColumnID::order), click(ColumnID::order)}},
        {"folded group by order", {fold, query("10.")}},
        {"filter, sort and filter again in one turn", {query("1"), click(ColumnID::hostName), query("10.2")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TableSide now(false), later(true);
        for (TableSide* side : {&now, &later}) {
            side->load(mixedList());
            side->round(1);
            side->settle();
        }
        for (const Step& step : c.steps) {
            step(now);
            step(later);
        }
        now.settle();
        later.settle();
        EXPECT_FALSE(later.model->rowsPending());
        EXPECT_EQ(later.visible(), now.visible());
        EXPECT_EQ(later.shown(), now.shown());
        // Two empty lists would also be equal, so each case must leave at least one row.
        EXPECT_FALSE(later.shown().empty());
    }
}

TEST(RowWorkerTable, KeepsThePreviousOrderWhileTheWorkerComputes) {
    TableSide side(true);
    side.load(mixedList());
    side.round(1);
    side.settle();
    // Holds copies of the host names, not record pointers, so it can still be compared after the
    // rows have changed.
    const auto before = side.shown();

    side.model->sort(ColumnID::hostName);
    side.model->setQuery("10.1");
    side.refresh();
    EXPECT_TRUE(side.model->rowsPending());
    EXPECT_EQ(side.model->sortColumn(), ColumnID::hostName); // the header follows at once
    EXPECT_EQ(side.shown(), before);
    EXPECT_EQ(side.visible(), before);

    side.settle();
    EXPECT_FALSE(side.model->rowsPending());
    // Shows that the new sort and filter do make a difference here. Otherwise the equality with
    // `before` above would say nothing about waiting.
    EXPECT_NE(side.shown(), before);
}

TEST(RowWorkerTable, DropsAnOrderWhoseQueryOrRecordsChangedMeanwhile) {
    {
        SCOPED_TRACE("the query changed");
        TableSide now(false), later(true);
        for (TableSide* side : {&now, &later}) {
            side->load(mixedList());
            side->settle();
        }
        const auto before = later.shown();
        later.model->setQuery("10.1");
        later.refresh();        // the job starts
        later.worker->runAll(); // and finishes; its outcome waits in the main queue
        later.model->setQuery("10.2");
        later.refresh(); // the outcome for "10.1" comes and is dropped
        EXPECT_EQ(later.shown(), before);
        EXPECT_TRUE(later.model->rowsPending());
        later.settle();
        // The reference side never sees "10.1". Equal rows at the end mean that the dropped
        // outcome left no trace on the other side.
        now.model->setQuery("10.2");
        now.settle();
        EXPECT_EQ(later.shown(), now.shown());
    }
    {
        SCOPED_TRACE("the records changed");
        TableSide now(false), later(true);
        for (TableSide* side : {&now, &later}) {
            side->load(mixedList());
            side->round(1);
            side->settle();
        }
        const auto before = later.shown();
        later.model->setQuery("host 1");
        later.model->sort(ColumnID::status);
        later.refresh();
        later.worker->runAll(); // filtered and sorted over the records of round 1
        const std::unordered_set<Uuid> first{later.model->records()[0].id};
        // Changes a record that the finished job has already read, while its outcome still waits
        // in the main queue. The outcome is now out of date although the query and the sort column
        // are the same.
        later.model->setEnabled(false, first); // the records change before the outcome is taken
        later.refresh();
        EXPECT_EQ(later.shown(), before);
        EXPECT_TRUE(later.model->rowsPending());
        later.settle();
        // The same end as a click made after that change.
        now.model->setEnabled(false, {now.model->records()[0].id});
        now.model->setQuery("host 1");
        now.model->sort(ColumnID::status);
        now.settle();
        // The order of the dropped job is computed again over the changed records, so it must
        // match a side where the change came before the click.
        EXPECT_EQ(later.shown(), now.shown());
    }
}

} // namespace
} // namespace sl::test
