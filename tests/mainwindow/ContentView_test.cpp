/*
 * Checks what the main window shows for a given model state: notice bars, counts, scan buttons,
 * status bar, the split and file drops. A window test usually calls make(), load() and open(),
 * changes the model or clicks a button, then calls settle() before it looks up widgets by object
 * name and reads them. Scan rounds are driven by hand: world.queue runs the pending work and
 * world.prober or finishRound() delivers the results, so a test decides which host answers. The
 * label tests build their widgets directly and compare text or pixels. Layout direction and window
 * icon belong to the whole application, so a test that changes one puts it back.
 */
#include "mainwindow/ContentView.h"

#include "guisupport/WaitUntil.h"
#include "mainwindow/HistoryPane.h"
#include "mainwindow/HostTable.h"
#include "mainwindow/WindowFixture.h"
#include "uikit/BarWidgets.h"
#include "uikit/ProductIcon.h"

#include <QLabel>
#include <QMimeData>
#include <QSplitter>
#include <QToolButton>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace sl::test {
namespace {

// Adds nothing to the fixture. It gives these tests a suite name of their own, while model,
// window, world, temp and the helpers come from WindowTest.
class ContentViewTest : public WindowTest {};

// Starts from a round in which no host answers and marks each result as refused on this computer.
// Such a host still counts as down: the last case of the table below expects one host, none up and
// one down, together with the local network bar.
std::vector<PingSampleResult> blockedRound(const FakeProber& prober) {
    auto results = prober.allDown();
    for (auto& r : results) {
        r.sample.error = "Firewall";
        r.sample.blockedLocally = true;
    }
    return results;
}

// Which bars and marks are shown for which model state.
TEST_F(ContentViewTest, BarsFollowTheModelState) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool warning, localNetwork, off, live;
        const char *hosts, *up, *down;
    };
    // The lambdas capture the fixture, not the model, so each one reaches the model that its own
    // pass of the loop has just made.
    const Case cases[] = {
        {"no records", [] {}, false, false, false, false, "0", "0", "0"},
        {"parser warnings",
         [this] {
             model->setWarnings({"First warning.", "Second warning."});
         },
         true, false, false, false, "0", "0", "0"},
        {"one host disabled",
         [this] {
             load("127.0.0.1\n127.0.0.2\n127.0.0.3");
             model->setEnabled(false, {record("127.0.0.2").id});
         },
         false, false, true, false, "3", "0", "0"},
        {"running, one down",
         [this] {
             load("127.0.0.1\n127.0.0.2");
             model->rescan();
             world.queue->runReady();
             finishRound([](const HostRecord& r) { return r.target.host == "127.0.0.1"; });
         },
         false, false, false, true, "2", "1", "1"},
        {"send refused locally",
         [this] {
             load("127.0.0.1");
             model->rescan();
             world.queue->runReady();
             world.prober->complete(blockedRound(*world.prober));
             world.queue->runReady();
         },
         false, true, false, true, "1", "0", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh model, so warnings or records of one case cannot show up in the
        // next. The window of the previous pass is already gone by then, because the loop ends by
        // resetting it.
        model.reset();
        make();
        open();
        // The state changes only after the window is open, so the bars and counts have to follow a
        // change and cannot pass by being right at creation alone.
        c.arrange();
        settle();
        EXPECT_EQ(shown("warningBar"), c.warning);
        EXPECT_EQ(shown("localNetworkBar"), c.localNetwork);
        EXPECT_EQ(shown("countOff"), c.off);
        EXPECT_EQ(shown("live"), c.live);
        EXPECT_EQ(part<CountView>("countHosts")->valueText(), c.hosts);
        EXPECT_EQ(part<CountView>("countUp")->valueText(), c.up);
        EXPECT_EQ(part<CountView>("countDown")->valueText(), c.down);
        // The count of disabled hosts is read only where it should be visible. One case shows it,
        // with one host of three disabled, so the expected value is fixed here and has no column
        // in the table.
        if (c.off) {
            EXPECT_EQ(part<CountView>("countOff")->valueText(), "1");
        }
        window.reset();
    }
}

TEST_F(ContentViewTest, DismissClearsTheModelAndABlockedRoundBringsTheBarBack) {
    make();
    load("127.0.0.1");
    open();
    model->setWarnings({"First warning.", "Second warning."});
    settle();
    // The same two warnings are joined by a space in the bar and by a line break in the tooltip.
    EXPECT_EQ(part<LineLimitedLabel>("warningText")->text(), "First warning. Second warning.");
    EXPECT_EQ(part<LineLimitedLabel>("warningText")->toolTip(), "First warning.\nSecond warning.");
    part<QToolButton>("warningDismiss")->click();
    settle();
    EXPECT_TRUE(model->warnings().empty());
    EXPECT_FALSE(shown("warningBar"));

    model->rescan();
    world.queue->runReady();
    world.prober->complete(blockedRound(*world.prober));
    settle();
    ASSERT_TRUE(shown("localNetworkBar"));
    const QString text = part<LineLimitedLabel>("localNetworkText")->text();
    EXPECT_TRUE(text.contains("this computer")) << text.toStdString();
    EXPECT_FALSE(text.contains("Settings"));
    part<QToolButton>("localNetworkDismiss")->click();
    settle();
    EXPECT_FALSE(model->localNetworkBlocked());
    EXPECT_FALSE(shown("localNetworkBar"));

    world.queue->advanceSeconds(31); // the next round starts
    // Dismissing holds only until the next refused round. The flag was cleared above, so the bar
    // can return only because this second round sets it again.
    world.prober->complete(blockedRound(*world.prober));
    settle();
    EXPECT_TRUE(shown("localNetworkBar"));
}

TEST_F(ContentViewTest, WarningsWrapToAtMostTwoLines) {
    make();
    open();
    // Twelve sentences of 55 characters with 11 spaces between them make 671 characters, meant to
    // need more than two lines at the opened width.
    std::vector<std::string> many(12, "This host list line could not be read and was left out.");
    model->setWarnings(many);
    settle();
    auto* label = part<LineLimitedLabel>("warningText");
    const QStringList lines = label->linesAt(label->width());
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].endsWith(QChar(0x2026))) << lines[1].toStdString();
    // The label must be exactly two lines high, so the text that was cut away takes no room in the
    // bar.
    EXPECT_EQ(label->height(), 2 * label->fontMetrics().lineSpacing());
}

// Scan buttons: enabled per state.
TEST_F(ContentViewTest, ScanButtonsEnabledPerState) {
    make();
    open();
    // Reads the buttons afresh at each call, in the order New Scan, Rescan, Stop. The expected
    // arrays below stand in parentheses because the macro would otherwise split them at their
    // commas.
    const auto buttons = [&] {
        return std::array<bool, 3>{part<QToolButton>("newScan")->isEnabled(),
                                   part<QToolButton>("rescan")->isEnabled(),
                                   part<QToolButton>("stop")->isEnabled()};
    };
    EXPECT_EQ(buttons(), (std::array<bool, 3>{false, false, false})) << "no records";
    load("127.0.0.1\n127.0.0.2");
    settle();
    EXPECT_EQ(buttons(), (std::array<bool, 3>{true, true, false})) << "idle";
    part<QToolButton>("rescan")->click();
    settle();
    EXPECT_TRUE(model->running());
    EXPECT_EQ(buttons(), (std::array<bool, 3>{true, false, true})) << "running";
    part<QToolButton>("stop")->click();
    settle();
    EXPECT_FALSE(model->running());
    // Clicking a disabled button does nothing in Qt, so the running model below also proves that
    // Stop made New Scan available again.
    part<QToolButton>("newScan")->click();
    settle();
    EXPECT_TRUE(model->running());
}

TEST_F(ContentViewTest, TooltipsNameTheMenuKeys) {
    make();
    load("127.0.0.1");
    open();
    // The key text is computed here because its native form differs between platforms.
    EXPECT_EQ(part<QToolButton>("newScan")->toolTip(),
              "New Scan. Clear the current results once, then start (" +
                  QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_R).toString(QKeySequence::NativeText) + ")");
    EXPECT_EQ(part<QToolButton>("rescan")->toolTip(),
              "Rescan. Scan again and keep the current results (Ctrl+R)");
    EXPECT_EQ(part<QToolButton>("stop")->toolTip(), "Stop. Stop (Ctrl+.)");
    // The Rescan tooltip describes what the button will do, so it has to change with this setting
    // while the window is open.
    model->update(&AppSettings::clearResultsOnStart, true);
    settle();
    EXPECT_EQ(part<QToolButton>("rescan")->toolTip(),
              "Rescan. Scan again and clear the current results once (Ctrl+R)");
}

TEST_F(ContentViewTest, StatusTextOnlyWhenItFitsWhole) {
    make();
    load("127.0.0.1");
    open({700, 500});
    model->setStatus("Ready");
    settle();
    auto* status = part<FitLabel>("statusText");
    EXPECT_TRUE(status->fits());
    model->setStatus(std::string(300, 'x'));
    settle();
    EXPECT_FALSE(status->fits());
    // Drawn nowhere: the pixels of its area are the bar's own.
    const QImage image = status->grab().toImage();
    // The corner pixel stands for the bar's ground. Every third column and second row is compared
    // with it, which is close enough to meet the strokes of a text 300 letters long.
    const QColor first = image.pixelColor(0, 0);
    bool uniform = true;
    for (int x = 0; x < image.width(); x += 3)
        for (int y = 0; y < image.height(); y += 2)
            uniform = uniform && image.pixelColor(x, y) == first;
    EXPECT_TRUE(uniform);
    // A wider window and a shorter text together make the status fit again, so a label that once
    // gave up must measure anew.
    window->resize(1600, 500);
    model->setStatus(std::string(100, 'x'));
    settle();
    EXPECT_TRUE(status->fits());
}

TEST_F(ContentViewTest, StatusBarSummaryErrorAndCredit) {
    make();
    load("127.0.0.1\n127.0.0.2\n127.0.0.3");
    open();
    model->rescan();
    world.queue->runReady();
    finishRound([](const HostRecord& r) { return r.target.host == "127.0.0.1"; });
    settle();
    EXPECT_EQ(part<ElidedLabel>("summaryText")->text().toStdString(), model->summary());
    EXPECT_FALSE(shown("selectionError"));

    model->setSelection({record("127.0.0.2").id});
    settle();
    ASSERT_TRUE(shown("selectionError"));
    EXPECT_EQ(part<ElidedLabel>("selectionError")->text(), "Timeout");

    model->setSelection({record("127.0.0.2").id, record("127.0.0.3").id});
    settle();
    EXPECT_FALSE(shown("selectionError")) << "two selected";

    model->setSelection({record("127.0.0.1").id});
    settle();
    EXPECT_FALSE(shown("selectionError")) << "up";

    EXPECT_EQ(part<QToolButton>("statusCredit")->text(),
              "The SonarLattice developers \u00B7 sonarlattice.example "
              "\u00B7 hello@sonarlattice.example");
    // At the smallest width the credit drops its addresses and keeps the name, which leaves more
    // room for the texts beside it.
    window->resize(MainWindow::minimumWidth, 400);
    settle();
    EXPECT_EQ(part<QToolButton>("statusCredit")->text(), "The SonarLattice developers");

    // In a narrow window the summary gives way before a selected host's error does.
    model->setSelection({record("127.0.0.2").id});
    model->setStatus(std::string(200, 'x'));
    settle();
    const auto* error = part<ElidedLabel>("selectionError");
    EXPECT_EQ(error->shownText(), error->text());
}

// Given the width it asks for, a label shows its whole text (the status bar's error relies on it).
TEST_F(ContentViewTest, ElidedLabelAtItsOwnWidthIsNotCut) {
    ElidedLabel label;
    for (const char* text : {"No route to host", "Timeout", "Connection refused", "Host is down",
                             "Network is unreachable", "Packet too big", "Unknown host"}) {
        // Text widths are fractions of a pixel while a size hint is whole pixels, so a hint
        // rounded down would cut the last letter. Several texts and font sizes give different
        // fractions to round.
        for (int px : {10, 11, 12, 13}) {
            QFont font = label.font();
            font.setPixelSize(px);
            label.setFont(font);
            label.setText(QString::fromLatin1(text));
            label.resize(label.sizeHint());
            EXPECT_EQ(label.shownText(), label.text()) << text << " at " << px;
        }
    }
}

// How much ink each pixel column of a grab holds, from the first inked column to the last.
std::vector<int> inkColumns(const QImage& grab) {
    // In grey scale the ink of a pixel is 255 minus its grey value, so this expects dark text on a
    // light ground and a grab at least one pixel wide.
    const QImage image = grab.convertToFormat(QImage::Format_Grayscale8);
    std::vector<int> ink(static_cast<std::size_t>(image.width()), 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ink[static_cast<std::size_t>(x)] += 255 - qGray(image.pixel(x, y));
    // The emptiest column is taken as the ground and subtracted from all. If an empty column sums
    // to 100 and one with a stroke to 400, they become 0 and 300. This needs at least one column
    // without ink, which the margins of the label provide.
    const int background = *std::min_element(ink.begin(), ink.end());
    for (int& v : ink)
        v -= background;
    const auto first = std::find_if(ink.begin(), ink.end(), [](int v) { return v > 0; });
    // Searching backwards and taking base() gives the position just past the last inked column, so
    // the range below includes that column. Without ink, first is the end and last the beginning,
    // and the result is empty.
    const auto last = std::find_if(ink.rbegin(), ink.rend(), [](int v) { return v > 0; }).base();
    return first < last ? std::vector<int>(first, last) : std::vector<int>{};
}

// Inside a right-to-left layout (-reverse) a status text keeps its reading order: its ink runs
// like the left-to-right one's, only its place in the label may move (by a fraction of a pixel).
TEST_F(ContentViewTest, LabelsKeepTheirTextLeftToRightInARightToLeftLayout) {
    // The direction applies to the whole application. It is set before the label is made and put
    // back after the grab, so neither the next call nor a later test inherits it.
    const auto inkIn = [](Qt::LayoutDirection direction, const QString& text) {
        QGuiApplication::setLayoutDirection(direction);
        ElidedLabel label;
        QFont font = label.font();
        font.setPixelSize(40); // glyphs large beside the fraction of a pixel the place may move by
        label.setFont(font);
        label.setText(text);
        // The 20 spare pixels let the text sit at a different side in each direction. inkColumns()
        // strips the empty columns at both ends, so that shift does not count as a difference.
        label.resize(label.sizeHint().width() + 20, label.sizeHint().height());
        const QImage image = label.grab().toImage();
        QGuiApplication::setLayoutDirection(Qt::LeftToRight);
        return inkColumns(image);
    };
    // Digits and punctuation have no strong direction of their own, so a right-to-left paragraph
    // moves them: "::1" would read "1::".
    for (const char* text : {"3 hosts \u00b7 2 up \u00b7 1 down \u00b7 round 0.0s", "::1", "12.50 % Fail"}) {
        const QString shown = QString::fromUtf8(text);
        const std::vector<int> rtl = inkIn(Qt::RightToLeft, shown);
        const std::vector<int> ltr = inkIn(Qt::LeftToRight, shown);
        ASSERT_FALSE(ltr.empty()) << text;
        // A start at another fraction of a pixel can spill into one more column, so the widths may
        // differ by one.
        ASSERT_LE(std::abs(static_cast<int>(rtl.size()) - static_cast<int>(ltr.size())), 1) << text;
        long difference = 0, total = 0;
        for (std::size_t x = 0; x < std::min(rtl.size(), ltr.size()); ++x) {
            difference += std::abs(rtl[x] - ltr[x]);
            total += ltr[x];
        }
        // Smoothed edges differ a little between the two grabs, while reordered glyphs put ink in
        // quite different columns. With a total of 4000 the summed differences must stay below
        // 1000.
        EXPECT_LT(difference, total / 4) << text << ": the text reads in another order";
    }
}

// A long text is measured only as far as it can show: what is drawn is what eliding all of it
// gives, and a text that cannot fit is not drawn.
TEST_F(ContentViewTest, LongTextsShowAsIfMeasuredWhole) {
    QString text;
    // Each piece contains a symbol outside the basic plane, which takes two UTF-16 units. "word0"
    // with its symbol and two spaces therefore adds 9 to size(), and a cut between the two units
    // would show as a mismatch below.
    for (int i = 0; text.size() < 20000; ++i)
        text += QStringLiteral("word%1 \U0001F4E1 ").arg(i);
    for (Qt::TextElideMode mode : {Qt::ElideRight, Qt::ElideLeft, Qt::ElideMiddle}) {
        ElidedLabel label(nullptr, mode);
        label.setText(text);
        for (int width : {0, 1, 40, 300, 2000}) {
            label.resize(width, 20);
            // Qt's own eliding of the complete text is the reference. Widths 0 and 1 cover labels
            // too narrow for even the ellipsis.
            EXPECT_EQ(label.shownText(), label.fontMetrics().elidedText(text, mode, width))
                << "mode " << mode << " at " << width;
        }
    }
    ElidedLabel hinted;
    hinted.setText(text.left(200));
    EXPECT_EQ(hinted.sizeHint().width(),
              static_cast<int>(std::ceil(QFontMetricsF(hinted.font()).horizontalAdvance(text.left(200)))));

    FitLabel fit;
    fit.resize(300, 20);
    fit.setText(text);
    EXPECT_FALSE(fit.fits());
    fit.setText(QStringLiteral("Ready"));
    EXPECT_TRUE(fit.fits());
    // The text stays the same and only the width shrinks, so fits() must follow a resize too. An
    // advance of 36.6 pixels would give a label of 35, just too narrow.
    fit.resize(static_cast<int>(QFontMetricsF(fit.font()).horizontalAdvance(QStringLiteral("Ready"))) - 1,
               20);
    EXPECT_FALSE(fit.fits());
}

// The red error of the selected host reads right after the summary, not beside the credit.
TEST_F(ContentViewTest, ErrorStandsRightAfterTheSummary) {
    make();
    load("127.0.0.1\n127.0.0.2");
    open();
    scanOnce([](const HostRecord& r) { return r.target.host == "127.0.0.1"; });
    model->setSelection({record("127.0.0.2").id});
    settle();
    auto* summary = part<ElidedLabel>("summaryText");
    auto* error = part<ElidedLabel>("selectionError");
    auto* credit = part<QToolButton>("statusCredit");
    ASSERT_TRUE(error->isVisibleTo(window.get()));
    // Both texts must be uncut first; otherwise the distances below would be measured between
    // labels already squeezed together.
    EXPECT_EQ(summary->shownText(), summary->text());
    EXPECT_EQ(error->shownText(), error->text());
    // The distance runs from the right edge of the summary to the left edge of the error. Both are
    // mapped to the window, so it holds even if the labels have different parents.
    const int after = error->mapTo(window.get(), QPoint(0, 0)).x() -
                      summary->mapTo(window.get(), QPoint(summary->width(), 0)).x();
    EXPECT_GE(after, 4);
    EXPECT_LE(after, 16);
    EXPECT_GT(credit->mapTo(window.get(), QPoint(0, 0)).x() -
                  error->mapTo(window.get(), QPoint(error->width(), 0)).x(),
              100)
        << "the free room lies between the error and the credit";
}

// The symbol and "Dismiss" of each notice share the centre line of its first line of text.
TEST_F(ContentViewTest, NoticeSymbolAndDismissAlignWithTheFirstLine) {
    make();
    load("127.0.0.1");
    open();
    std::vector<std::string> many(12, "This host list line could not be read and was left out.");
    model->setWarnings(many);
    model->setLocalNetworkBlocked(true);
    settle();
    for (const char* name : {"warning", "localNetwork"}) {
        SCOPED_TRACE(name);
        const std::string id(name);
        auto* text = part<LineLimitedLabel>((id + "Text").c_str());
        auto* dismiss = part<QToolButton>((id + "Dismiss").c_str());
        ASSERT_EQ(text->linesAt(text->width()).size(), 2) << "two lines, so the first is not the middle";
        // Gives the vertical centre of a strip of a widget in window coordinates. A label at 10
        // with a line spacing of 17 has its first line centred at 18.5; dividing by 2.0 keeps the
        // half pixel.
        const auto centre = [&](QWidget* w, int top, int height) {
            return w->mapTo(window.get(), QPoint(0, top)).y() + height / 2.0;
        };
        const double line = centre(text, 0, text->fontMetrics().lineSpacing());
        EXPECT_NEAR(centre(dismiss, 0, dismiss->height()), line, 1.0);
        // The symbol is looked for by its pixmap among the labels around the text. If several had
        // one, the last would be used.
        QLabel* symbol = nullptr;
        for (QLabel* l : text->parentWidget()->findChildren<QLabel*>())
            if (!l->pixmap().isNull())
                symbol = l;
        ASSERT_NE(symbol, nullptr);
        EXPECT_NEAR(centre(symbol, 0, symbol->height()), line, 1.0);
    }
}

// The product button keeps 8 pixels between its icon and its name.
TEST_F(ContentViewTest, ProductButtonSpacesIconAndName) {
    // The icon is saved and put back as soon as the button is grabbed, so other tests keep the one
    // they had.
    const QIcon saved = QGuiApplication::windowIcon();
    QGuiApplication::setWindowIcon(ProductIcon::applicationIcon()); // a whole tile, as the program sets
    make();
    open();
    auto* credit = part<QToolButton>("summaryCredit");
    const QImage image = credit->grab().toImage();
    QGuiApplication::setWindowIcon(saved);
    const QColor ground = image.pixelColor(1, 1);
    std::vector<bool> ink(static_cast<std::size_t>(image.width()), false);
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y) {
            const QColor c = image.pixelColor(x, y);
            // Lightness finds the letters, and hue finds a coloured tile about as light as the
            // ground. Qt gives greys a hue of -1, so on a grey ground a blue of hue 210 differs by
            // 211.
            if (std::abs(c.lightness() - ground.lightness()) > 60 || std::abs(c.hue() - ground.hue()) > 30)
                ink[static_cast<std::size_t>(x)] = true;
        }
    // The icon is the first run of columns with ink; the name starts at the next.
    std::size_t x = 0;
    while (x < ink.size() && !ink[x])
        ++x;
    while (x < ink.size() && ink[x])
        ++x;
    const std::size_t iconEnd = x;
    while (x < ink.size() && !ink[x])
        ++x;
    // Reaching the end here means that no second run of ink was found, so there is no gap to
    // measure. An icon with an empty column inside would also mislead the search, since its first
    // run would end there.
    ASSERT_LT(x, ink.size());
    const auto gap = static_cast<int>(x - iconEnd);
    EXPECT_GE(gap, 7);
    EXPECT_LE(gap, 10);
}

// On black the handle between the table and the pane is as dark as they are.
TEST_F(ContentViewTest, SplitHandleIsDarkOnBlack) {
    make();
    load("127.0.0.1");
    open();
    // Handle 1 lies between the first and second widget; Qt keeps handle 0 hidden.
    QSplitterHandle* handle = window->content().splitter()->handle(1);
    const auto lightest = [&] {
        const QImage image = handle->grab().toImage();
        int most = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); x += 7)
                most = std::max(most, image.pixelColor(x, y).lightness());
        return most;
    };
    EXPECT_GT(lightest(), 150) << "a light window shows its light handle";
    model->update(&AppSettings::blackBackground, true);
    settle();
    EXPECT_LT(lightest(), 128) << "only the grip's dots are lighter than black";
    // Switching back proves that the handle follows the setting both ways and does not stay dark.
    model->update(&AppSettings::blackBackground, false);
    settle();
    EXPECT_GT(lightest(), 150);
}

TEST_F(ContentViewTest, LongSummaryIsCutAtItsEnd) {
    make();
    std::string list;
    for (int i = 1; i <= 200; ++i)
        list += "127.0.0." + std::to_string(i) + "\n";
    load(list);
    open({MainWindow::minimumWidth, 400});
    model->setQuery("127.0.0.1");
    settle();
    auto* summary = part<ElidedLabel>("summaryText");
    const QString shownText = summary->shownText();
    // Whether the summary overflows depends on the font, so both outcomes are accepted, each with
    // its own check.
    if (summary->fontMetrics().horizontalAdvance(summary->text()) > summary->width()) {
        EXPECT_TRUE(shownText.endsWith(QChar(0x2026)));
        // Without its ellipsis the shown text must be a prefix of the whole, which rules out a cut
        // at the start or in the middle.
        EXPECT_TRUE(summary->text().startsWith(shownText.chopped(1)));
    } else {
        EXPECT_EQ(shownText, summary->text());
    }
}

TEST_F(ContentViewTest, SplitKeepsItsMinimumsAndTheWindowItsMinimumSize) {
    make();
    load("127.0.0.1");
    open();
    auto& content = window->content();
    EXPECT_TRUE(content.historyPane()->isVisibleTo(window.get()));
    EXPECT_EQ(content.table()->minimumHeight(), ContentView::tableMinimumHeight);
    EXPECT_EQ(content.historyPane()->minimumHeight(), ContentView::paneMinimumHeight);
    // Giving one side everything still leaves the other its minimum.
    const int total = content.splitter()->height();
    // A splitter that allows collapsing takes a size of 0 as a request to hide that side, so these
    // checks also fail if collapsing is ever allowed here.
    content.splitter()->setSizes({total, 0});
    EXPECT_GE(content.historyPane()->height(), ContentView::paneMinimumHeight);
    content.splitter()->setSizes({0, total});
    EXPECT_GE(content.table()->height(), ContentView::tableMinimumHeight);

    // Asking for less than the minimum makes Qt use the minimum, which is how this test and the
    // next one measure it.
    window->resize(100, 100);
    settle();
    EXPECT_EQ(window->size(), QSize(MainWindow::minimumWidth, MainWindow::minimumHeight));

    // With both bars shown the window grows its minimum rather than squeezing the split.
    model->setWarnings({"one warning", "another warning"});
    model->setLocalNetworkBlocked(true);
    settle();
    window->resize(100, 100);
    settle();
    EXPECT_GT(window->height(), MainWindow::minimumHeight);
    EXPECT_GE(content.table()->height(), ContentView::tableMinimumHeight);
    EXPECT_GE(content.historyPane()->height(), ContentView::paneMinimumHeight);
    EXPECT_GE(content.splitter()->geometry().bottom(), 0);
    EXPECT_LE(content.splitter()->geometry().bottom(), content.findChild<QWidget*>("statusBar")->y());
    model->setWarnings({});
    model->setLocalNetworkBlocked(false);
    settle();

    model->update(&AppSettings::showLowerPane, false);
    settle();
    // With the pane hidden the table no longer shares the split, so its own minimum is lifted.
    EXPECT_FALSE(content.historyPane()->isVisibleTo(window.get()));
    EXPECT_EQ(content.table()->minimumHeight(), 0);
}

// The bars wrap at the smallest width; the window's minimum height takes their wrapped lines, so
// that at the minimum size the table, the handle and the pane still get exactly their minimums.
TEST_F(ContentViewTest, MinimumHeightMakesRoomForWrappedBars) {
    make();
    load("127.0.0.1");
    open();
    auto& content = window->content();
    const std::vector<std::string> longWarnings(6, "This host list line could not be read and was left out.");
    struct Case {
        const char* name;
        std::vector<std::string> warnings;
        bool blocked;
    };
    const Case cases[] = {
        {"no bars", {}, false},
        {"local network", {}, true},
        {"short warning", {"one warning"}, false},
        {"long warnings", longWarnings, false},
        {"both", longWarnings, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model->setWarnings(c.warnings);
        model->setLocalNetworkBlocked(c.blocked);
        settle();
        // The smallest window, and one as low but wider, where the bars may need fewer lines.
        for (const int width : {100, 800}) {
            SCOPED_TRACE(width);
            window->resize(width, 100);
            settle();
            EXPECT_EQ(window->width(), std::max(width, MainWindow::minimumWidth));
            // The requested height of 100 is raised to the current minimum, so the layout below is
            // checked at its tightest.
            EXPECT_EQ(window->height(), window->minimumSize().height());
            if (c.blocked && width < MainWindow::minimumWidth) {
                auto* text = part<LineLimitedLabel>("localNetworkText");
                EXPECT_EQ(text->linesAt(text->width()).size(), 2) << "the bar wraps at this width";
                EXPECT_EQ(text->height(), 2 * text->fontMetrics().lineSpacing());
            }
            // Table, handle and pane lie inside the split, one after another, none squeezed.
            QSplitter* split = content.splitter();
            const QRect table = content.table()->geometry();
            const QRect handle = split->handle(1)->geometry();
            const QRect pane = content.historyPane()->geometry();
            EXPECT_EQ(table.top(), 0);
            EXPECT_GE(table.height(), ContentView::tableMinimumHeight);
            // QRect::bottom() is the last row inside, hence the added 1. A table 120 high from row
            // 0 ends at 119, the handle fills 120 to 124, and the pane starts at 125.
            EXPECT_EQ(handle.top(), table.bottom() + 1);
            EXPECT_EQ(handle.height(), 5);
            EXPECT_EQ(pane.top(), handle.bottom() + 1);
            EXPECT_GE(pane.height(), ContentView::paneMinimumHeight);
            EXPECT_EQ(pane.bottom(), split->height() - 1);
            // Exactly one row lies between the end of the split and the status bar.
            EXPECT_EQ(split->geometry().bottom() + 1, content.findChild<QWidget*>("statusBar")->y() - 1);
            // At the smallest size and above the window's own floor, the minimum is what the
            // parts need and no more.
            if (width < MainWindow::minimumWidth && window->height() > MainWindow::minimumHeight) {
                // When the window's fixed floor is higher than the parts need, the spare height
                // goes into the split, so exact minimums can be expected only above that floor.
                EXPECT_EQ(table.height(), ContentView::tableMinimumHeight);
                EXPECT_EQ(pane.height(), ContentView::paneMinimumHeight);
            }
        }
    }
}

TEST_F(ContentViewTest, DropOfTwoFilesImportsBothWithoutBlocking) {
    make();
    load("127.0.0.1");
    open();
    const auto write = [&](const char* name, const std::string& text) {
        const auto path = temp.path() / name;
        std::ofstream(path) << text;
        return QUrl::fromLocalFile(QString::fromStdString(path.string()));
    };
    const QUrl a = write("a.txt", "127.0.0.2\n127.0.0.3\n");
    const QUrl b = write("b.txt", "127.0.0.4\n");
    QMimeData mime;
    // The web address stands between the two files, so it has to be skipped without ending the
    // import. The events keep only a pointer to mime, which must outlive them.
    mime.setUrls({a, QUrl("https://example.invalid/list.txt"), b});
    // A drop follows an entering drag, which makes the window the drop's target.
    QDragEnterEvent enter(QPoint(300, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(300, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    // The drop handler returned before any import: those come back through the event loop.
    EXPECT_EQ(model->records().size(), 1u);
    window->waitForDrops();
    EXPECT_TRUE(waitUntil([&] { return model->records().size() == 4; })) << "both files imported";
    EXPECT_EQ(model->records().size(), 4u);
    // A count of four could hide a duplicate, so each host is also looked up by name.
    for (const char* host : {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"})
        EXPECT_NO_THROW(record(host));

    QMimeData text;
    text.setText("127.0.0.9");
    QDragEnterEvent refused(QPoint(300, 300), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &refused);
    EXPECT_FALSE(refused.isAccepted());
    // Without a local file among the addresses handleDrop() reports at once that it took nothing.
    EXPECT_FALSE(window->handleDrop({QUrl("https://example.invalid/x")}));
}

// A dropped pipe or device is never read: it would hold the reader forever.
TEST_F(ContentViewTest, DroppedPipeIsNotReadAndTheWindowGoesOn) {
    make();
    load("127.0.0.1");
    open();
    const auto pipe = temp.path() / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // The pipe is a local path, so the drop itself is accepted. The refusal comes later, as a
    // status message that names the file without its folder, and the record already loaded stays.
    EXPECT_TRUE(window->handleDrop({QUrl::fromLocalFile(QString::fromStdString(pipe.string()))}));
    window->waitForDrops();
    EXPECT_TRUE(waitUntil([&] { return model->status() == "Could not read pipe"; })) << "the pipe refused";
    EXPECT_EQ(model->status(), "Could not read pipe");
    EXPECT_EQ(model->records().size(), 1u);
}

TEST_F(ContentViewTest, DragHoverDrawsTheFrame) {
    make();
    open();
    QMimeData mime;
    // This path is never created here: hovering has to be accepted from the address alone, before
    // any file is opened.
    mime.setUrls({QUrl::fromLocalFile("/tmp/hosts.txt")});
    QDragEnterEvent enter(QPoint(200, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(window->dropTargeted());
    EXPECT_TRUE(shown("dropFrame"));
    QDragLeaveEvent leave;
    QApplication::sendEvent(window.get(), &leave);
    EXPECT_FALSE(window->dropTargeted());
    EXPECT_FALSE(shown("dropFrame"));
}

TEST_F(ContentViewTest, Screenshot) {
    make();
    load("127.0.0.1\n127.0.0.2\n127.0.0.3");
    open();
    model->setWarnings({"Line 4: \"10.0.0.0/33\" is not a valid range."});
    for (int round = 0; round < 3; ++round) {
        if (round == 0)
            model->rescan();
        else
            world.queue->advanceSeconds(31);
        world.queue->runReady();
        finishRound([round](const HostRecord& r) { return r.target.host != "127.0.0.2" || round == 1; });
    }
    model->setSelection({record("127.0.0.2").id});
    settle();
    window->grab().save(QStringLiteral(SL_BINARY_DIR "/mainwindow-offscreen.png"));
}

} // namespace
} // namespace sl::test
