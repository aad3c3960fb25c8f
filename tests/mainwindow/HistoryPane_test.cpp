/*
 * Checks the history pane inside a full window, with rounds of results fed in by a fake prober and
 * a hand-moved clock. Most tests load hosts, select one, run rounds() to build up its history and
 * then read the pane's texts, scroll position or pixels. Two tests go straight to the pane's
 * static functions, which choose the record to show and format titles and line counts. Selection,
 * settings and results reach the pane through the shared model, so a settle() comes between such a
 * change and most checks of the widgets.
 */
#include "mainwindow/HistoryPane.h"

#include "mainwindow/ContentView.h"
#include "mainwindow/WindowFixture.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QScrollBar>
#include <QToolButton>

#include <gtest/gtest.h>

namespace sl::test {
namespace {

class HistoryPaneTest : public WindowTest {
protected:
    // Looks the pane up through the window on each call, so make() must have run first.
    HistoryPane& pane() { return *window->content().historyPane(); }
    // `rounds` rounds where `up(round, record)` decides each host.
    void rounds(int count, const std::function<bool(int, const HostRecord&)>& up) {
        // Only the first round of a scan needs rescan(). A later call finds the scan running and
        // moves the clock instead, so histories continue across calls, while the index passed to
        // `up` starts again at 0.
        for (int i = 0; i < count; ++i) {
            if (i == 0 && !model->running())
                model->rescan();
            else
                world.queue->advanceSeconds(31);
            // Queued work has to run before finishRound(), so that the new round is under way when
            // its results arrive.
            world.queue->runReady();
            finishRound([&](const HostRecord& r) { return up(i, r); });
        }
        settle();
    }
};

TEST_F(HistoryPaneTest, TextsForNoSelectionHistoryOffOneLineAndMany) {
    make();
    load("127.0.0.1\n127.0.0.2");
    open();
    EXPECT_EQ(pane().titleText(), "History");
    EXPECT_EQ(pane().countText(), "");
    EXPECT_FALSE(pane().copyButton()->isVisibleTo(&pane()));
    EXPECT_EQ(pane().emptyText(), "Select a host to see its ping history.");

    // With history turned off the pane says so instead of asking for a selection, as selecting a
    // host would not bring up any lines.
    model->update(&AppSettings::lowerPaneMode, LowerPaneMode::off);
    settle();
    EXPECT_EQ(pane().emptyText(), "History is turned off in Options \u2192 Export.");
    model->update(&AppSettings::lowerPaneMode, LowerPaneMode::all);

    model->setSelection({record("127.0.0.1").id});
    settle();
    EXPECT_EQ(pane().titleText(), "127.0.0.1");
    EXPECT_EQ(pane().countText(), "0 lines");
    EXPECT_FALSE(pane().copyButton()->isEnabled());
    // A selected host without lines leaves the area blank: the hint is for a missing selection,
    // and the count already says 0.
    EXPECT_EQ(pane().emptyText(), "");

    rounds(1, [](int, const HostRecord&) { return true; });
    EXPECT_EQ(pane().countText(), "1 line");
    EXPECT_TRUE(pane().copyButton()->isEnabled());

    // In this mode every round adds a line whatever its outcome, so four more rounds bring the
    // count from 1 to 5.
    rounds(4, [](int i, const HostRecord&) { return i % 2 == 0; });
    EXPECT_EQ(pane().countText(), "5 lines");
    pane().copyButton()->click();
    // This has to be an ASSERT, because calling back() on an empty vector in the next line would
    // be undefined.
    ASSERT_FALSE(world.pasteboard->texts.empty());
    EXPECT_NE(world.pasteboard->texts.back().find("127.0.0.1"), std::string::npos);
}

TEST_F(HistoryPaneTest, WhichRecordIsShown) {
    make();
    load("127.0.0.1\n127.0.0.2\n127.0.0.3");
    const Uuid a = record("127.0.0.1").id, b = record("127.0.0.2").id, c = record("127.0.0.3").id;
    struct Case {
        const char* name;
        std::unordered_set<Uuid> selection;
        std::optional<Uuid> anchor, lead;
        std::optional<Uuid> shown;
    };
    // The cases spell out the order of choice: the lead if it is selected, else the anchor if it
    // is selected, else the only selected host, else nothing. With {b} selected, anchor a and lead
    // c both fall outside, so b is shown.
    const Case cases[] = {
        {"nothing selected", {}, std::nullopt, std::nullopt, std::nullopt},
        {"lead among three", {a, b, c}, a, b, b},
        {"lead cleared, anchor selected", {a, b, c}, c, std::nullopt, c},
        {"both outside, one selected", {b}, a, c, b},
        {"both outside, two selected", {a, b}, c, c, std::nullopt},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        model->setSelection(k.selection);
        // Anchor and lead are set after the selection, so the values of the case are the ones in
        // force when the record is chosen.
        model->setSelectionAnchor(k.anchor);
        model->setSelectionLead(k.lead);
        const HostRecord* shownRecord = HistoryPane::shownRecord(*model);
        // Records are compared by id, and a null pointer becomes an empty optional, so "nothing
        // shown" is compared in the same way.
        EXPECT_EQ(shownRecord ? std::optional<Uuid>(shownRecord->id) : std::nullopt, k.shown);
    }
    // A host hidden by the filter is still shown.
    model->setSelection({c});
    model->setSelectionLead(c);
    model->setQuery("127.0.0.1");
    ASSERT_NE(HistoryPane::shownRecord(*model), nullptr);
    EXPECT_EQ(HistoryPane::shownRecord(*model)->id, c);
}

TEST_F(HistoryPaneTest, Titles) {
    struct Case {
        const char *host, *reverse, *description, *title;
    };
    // A reverse name replaces a numeric address of either family, but not a name such as "printer"
    // that was entered as the host. A description, if there is one, follows after a dash.
    const Case cases[] = {
        {"192.0.2.1", "gw.example", "Gateway", "gw.example \u2014 Gateway"},
        {"192.0.2.1", "gw.example", "", "gw.example"},
        {"192.0.2.1", "", "Gateway", "192.0.2.1 \u2014 Gateway"},
        {"fe80::1", "v6.example", "", "v6.example"},
        {"printer", "other.example", "", "printer"},
    };
    EXPECT_EQ(HistoryPane::title(nullptr), "History");
    for (const auto& c : cases) {
        HostRecord r(ParsedTarget{c.host, std::nullopt, c.description, "", 1});
        // Tests the first character, so an empty string takes the other branch and is stored as an
        // empty name. The title must then fall back to the host.
        if (*c.reverse)
            r.reverseName = c.reverse;
        else
            r.reverseName = std::string();
        EXPECT_EQ(HistoryPane::title(&r), QString::fromUtf8(c.title)) << c.host;
    }
    EXPECT_EQ(HistoryPane::lineCount(1), "1 line");
    EXPECT_EQ(HistoryPane::lineCount(0), "0 lines");
    EXPECT_EQ(HistoryPane::lineCount(2), "2 lines");
}

TEST_F(HistoryPaneTest, LineTextsFailuresAndFoldedTimeRanges) {
    make();
    AppSettings s = hosts("127.0.0.1");
    s.lowerPaneMode = LowerPaneMode::statusChange;
    // Times in GMT keep the line texts independent of the time zone of the machine running the
    // test.
    s.useGMT = true;
    model->apply(s, true);
    open();
    model->setSelection({record("127.0.0.1").id});
    // Three ups fold into one line, then a failure starts a new one.
    rounds(4, [](int i, const HostRecord&) { return i < 3; });
    auto* list = pane().list();
    // Rounds 0, 1 and 2 succeed and share a line, and round 3 fails, so four rounds leave two
    // lines. The reads of rows 0 and 1 below depend on this.
    ASSERT_EQ(record("127.0.0.1").history.size(), 2u);
    const QStringList folded = list->lineTexts(0);
    const QStringList failed = list->lineTexts(1);
    ASSERT_EQ(folded.size(), 7);
    // The dash joins the first and last send time of the folded rounds. The failed line covers a
    // single round and has one time only.
    EXPECT_TRUE(folded[0].contains(QStringLiteral(" \u2013 "))) << folded[0].toStdString();
    EXPECT_EQ(folded[1], "Succeeded");
    // The number of rounds folded into the line.
    EXPECT_EQ(folded[3], "3");
    EXPECT_FALSE(failed[0].contains(QStringLiteral(" \u2013 ")));
    EXPECT_EQ(failed[1], "Failed");
    EXPECT_EQ(failed[6], "Timeout");
    // The failed line is tinted red, the other is not.
    const QImage image = list->viewport()->grab().toImage();
    // Both samples are taken 4 pixels from the right edge at half the height of their line, so
    // they differ only in the row.
    const QColor ok = image.pixelColor(image.width() - 4, HistoryList::lineHeight / 2);
    const QColor bad =
        image.pixelColor(image.width() - 4, HistoryList::lineHeight + HistoryList::lineHeight / 2);
    // Red minus blue measures the tint whatever the brightness: a pixel of 255, 230, 230 scores 25
    // and a neutral grey 0.
    EXPECT_GT(bad.red() - bad.blue(), ok.red() - ok.blue());
}

// A send time shows whole in its column at every window width, in the font it is drawn in.
TEST_F(HistoryPaneTest, SendTimesAreWholeInNarrowWindows) {
    make();
    load("127.0.0.1");
    open();
    model->setSelection({record("127.0.0.1").id});
    rounds(1, [](int, const HostRecord&) { return false; });
    auto* list = pane().list();
    // The width is measured below in the font the cells are drawn with; another font could pass
    // here and still be cut on screen.
    const QFont font = list->cellFont(HistoryColumn::sentOn);
    EXPECT_FALSE(QFontInfo(font).fixedPitch()) << "the times read as text, not as code";
    for (int width : {MainWindow::minimumWidth, 640, 800, MainWindow::idealWidth}) {
        window->resize(width, MainWindow::idealHeight);
        settle();
        const auto columns = list->fittedColumns();
        ASSERT_FALSE(columns.empty());
        ASSERT_EQ(columns.front().first, "Sent On") << width;
        const QString time = list->lineTexts(0).front();
        // The column must hold the time with 12 pixels to spare.
        EXPECT_GE(columns.front().second - 12, QFontMetricsF(font).horizontalAdvance(time))
            << time.toStdString() << " at " << width;
    }
}

TEST_F(HistoryPaneTest, FollowsTheNewestLineOnlyWithAutoScroll) {
    make();
    load("127.0.0.1\n127.0.0.2");
    open();
    model->setSelection({record("127.0.0.1").id});
    rounds(40, [](int, const HostRecord&) { return true; });
    auto* list = pane().list();
    // If the lines all fitted, top and bottom would be the same place and every scroll check below
    // would pass without proving anything.
    ASSERT_GT(list->verticalScrollBar()->maximum(), 0);
    EXPECT_TRUE(list->atBottom());
    // Scrolling to the top first means that the next check passes only if the new line really
    // moved the view.
    list->verticalScrollBar()->setValue(0);
    rounds(1, [](int, const HostRecord&) { return true; });
    EXPECT_TRUE(list->atBottom()) << "a new line scrolls to it";

    model->update(&AppSettings::autoScrollLowerPane, false);
    list->verticalScrollBar()->setValue(0);
    rounds(2, [](int, const HostRecord&) { return true; });
    EXPECT_EQ(list->verticalScrollBar()->value(), 0);

    model->update(&AppSettings::autoScrollLowerPane, true);
    // The second host went through the same 43 rounds (40, 1 and 2), so it too has newest lines to
    // scroll to.
    model->setSelection({record("127.0.0.2").id});
    settle();
    EXPECT_TRUE(list->atBottom()) << "another host shows its newest line";
}

TEST_F(HistoryPaneTest, PaintsOnlyTheVisibleLines) {
    make();
    AppSettings s = hosts("127.0.0.1");
    // A limit well above the 300 rounds keeps the history long, far beyond what the viewport can
    // show.
    s.historyLimit = 5000;
    model->apply(s, true);
    open();
    model->setSelection({record("127.0.0.1").id});
    rounds(300, [](int i, const HostRecord&) { return i % 3 != 0; });
    auto* list = pane().list();
    // grab() paints the viewport at once, so the line count read below belongs to this full
    // repaint.
    list->viewport()->grab();
    // The whole lines that fit, plus one cut off at the top and one at the bottom: a height of 205
    // with lines of 20 gives 10 + 2 = 12.
    const int capacity = list->viewport()->height() / HistoryList::lineHeight + 2;
    // Rules out an easy pass in which nothing was painted at all.
    EXPECT_GT(list->lastPaintedLines(), 0);
    EXPECT_LE(list->lastPaintedLines(), capacity);
}

TEST_F(HistoryPaneTest, BlackBackground) {
    make();
    load("127.0.0.1");
    open();
    model->setSelection({record("127.0.0.1").id});
    rounds(3, [](int, const HostRecord&) { return true; });
    // Black is switched on after the lines exist, so text already shown has to change its colour
    // as well.
    model->update(&AppSettings::blackBackground, true);
    settle();
    const QImage image = pane().list()->viewport()->grab().toImage();
    // Taken near the bottom edge, below the three lines, where only the background is painted.
    EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() - 2), QColor(Qt::black));
    // The lines stay readable: some text on the first line is light.
    int light = 0;
    // Adds 1 for each light pixel of the first line; more than 20 are asked for, so a few stray
    // bright pixels do not pass for text.
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < HistoryList::lineHeight; ++y)
            light += image.pixelColor(x, y).lightness() > 160;
    EXPECT_GT(light, 20) << "history text drawn dark on black";
}

} // namespace
} // namespace sl::test
