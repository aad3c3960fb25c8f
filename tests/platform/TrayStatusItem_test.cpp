// The tray view built from the controller: the menu's entries, states, dividers and key, the
// actions going back to the controller, the badge and the tooltip. Offscreen has no tray, so the
// menu the view builds is what is checked; a tray that "exists" is faked where the icon matters.

#include "appmodel/StatusItemController.h"
#include "platform/TrayStatusItem.h"
#include "uikit/Icons.h"
#include "uikit/ProductIcon.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <gtest/gtest.h>

#include <memory>

namespace sl {
namespace {

// One menu entry copied into plain values, so that a whole menu can be set against a literal
// table. The shortcut is kept as the portable text of the key sequence, and an entry without a key
// gives an empty string.
struct Row {
    std::string text;
    bool enabled;
    bool separator;
    std::string shortcut;
};

// Takes the actions in menu order and keeps the separators, so an index in the result is the
// position in the menu.
std::vector<Row> rows(const QMenu& menu) {
    std::vector<Row> out;
    for (QAction* a : menu.actions())
        out.push_back({a->text().toStdString(), a->isEnabled(), a->isSeparator(),
                       a->shortcut().toString().toStdString()});
    return out;
}

// Joins a real view to a real controller and records which callback ran. The view must stay
// declared before the controller, which is built from it. The predicate answers false, so no tray
// icon is made and only the menu, tooltip and badge are exercised. The lambdas capture `this`, so
// a fixture has to stay where it was built.
struct Fixture {
    std::shared_ptr<TrayStatusItem> view = std::make_shared<TrayStatusItem>([] { return false; });
    StatusItemController controller{view};
    std::vector<std::string> calls;

    Fixture() {
        // Closes the loop: a triggered menu action arrives here as a StatusAction, goes to the
        // controller, and comes out as one of the callbacks below, which append to `calls` in the
        // order they run.
        view->onAction = [this](StatusAction a) { controller.perform(a); };
        controller.onShow = [this] { calls.push_back("show"); };
        controller.onStart = [this] { calls.push_back("start"); };
        controller.onNewScan = [this] { calls.push_back("new"); };
        controller.onStop = [this] { calls.push_back("stop"); };
        controller.onAbout = [this] { calls.push_back("about"); };
        controller.setQuitHandler([this] { calls.push_back("quit"); });
    }
    // Finds the first action whose text matches exactly, as Qt holds it, so an ampersand in a
    // title would have to be given doubled. Gives nullptr when no entry matches.
    QAction* action(const QString& text) {
        for (QAction* a : view->menu()->actions())
            if (a->text() == text)
                return a;
        return nullptr;
    }
};

// The running case has ten entries and the idle one nine, because an empty summary leaves out its
// line instead of showing a blank one. Rescan and Stop swap: exactly one of them is enabled in
// each state.
TEST(TrayStatusItem, MenuFollowsTheControllerInBothStates) {
    struct Case {
        bool running;
        std::string summary;
        std::vector<Row> expected;
    } cases[] = {
        {true,
         "3 hosts \u00B7 2 up \u00B7 1 down",
         {{"SonarLattice", false, false, ""},
          {"3 hosts \u00B7 2 up \u00B7 1 down", false, false, ""},
          {"", true, true, ""},
          {"Show SonarLattice", true, false, ""},
          {"Rescan", false, false, ""},
          {"New Scan", true, false, ""},
          {"Stop", true, false, ""},
          {"", true, true, ""},
          {"About SonarLattice", true, false, ""},
          {"Quit", true, false, "Ctrl+Q"}}},
        {false,
         "",
         {{"SonarLattice", false, false, ""},
          {"", true, true, ""},
          {"Show SonarLattice", true, false, ""},
          {"Rescan", true, false, ""},
          {"New Scan", true, false, ""},
          {"Stop", false, false, ""},
          {"", true, true, ""},
          {"About SonarLattice", true, false, ""},
          {"Quit", true, false, "Ctrl+Q"}}},
    };
    for (const Case& c : cases) {
        // A new fixture for each case, so the second menu is built from nothing and not updated
        // from the first.
        Fixture f;
        f.controller.update(1, c.running, c.summary);
        const auto got = rows(*f.view->menu());
        // Has to be an ASSERT: the loop below runs to the size of `got` and indexes `c.expected`
        // with it.
        ASSERT_EQ(got.size(), c.expected.size()) << "running " << c.running;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].separator, c.expected[i].separator) << i;
            // For a separator only its position counts; the other columns of its row in the table
            // are not compared.
            if (got[i].separator)
                continue;
            EXPECT_EQ(got[i].text, c.expected[i].text) << i;
            EXPECT_EQ(got[i].enabled, c.expected[i].enabled) << got[i].text;
            EXPECT_EQ(got[i].shortcut, c.expected[i].shortcut) << got[i].text;
        }
    }
}

TEST(TrayStatusItem, EveryCommandGoesBackThroughTheController) {
    Fixture f;
    // Idle first, because Rescan is disabled during a scan and QAction::trigger does nothing on a
    // disabled action. Stop needs the opposite state, hence the second update and its place at the
    // end of the expected list. Rescan is the entry that arrives as "start".
    f.controller.update(0, false, "x");
    for (const char* title : {"Show SonarLattice", "Rescan", "New Scan", "About SonarLattice", "Quit"})
        f.action(title)->trigger();
    f.controller.update(0, true, "x");
    f.action("Stop")->trigger();
    EXPECT_EQ(f.calls, (std::vector<std::string>{"show", "start", "new", "about", "quit", "stop"}));
}

TEST(TrayStatusItem, UpdatesInPlaceWhileTheShapeHoldsAndRebuildsWhenItChanges) {
    Fixture f;
    f.controller.update(0, true, "1 hosts");
    // The pointer is kept to compare identity later: the same address after an update means the
    // action was changed in place.
    QAction* stop = f.action("Stop");
    ASSERT_NE(stop, nullptr);
    f.controller.update(0, false, "2 hosts & more");
    EXPECT_EQ(f.action("Stop"), stop) << "same entries: the actions are kept";
    EXPECT_FALSE(stop->isEnabled());
    // A summary is plain text; the ampersand is shown, not taken as a mnemonic.
    EXPECT_EQ(f.view->menu()->actions()[1]->text(), QStringLiteral("2 hosts && more"));
    // Emptying the summary changes the set of entries: ten actions become nine, and the first
    // separator moves up from index 2 to index 1.
    f.controller.update(0, false, "");
    EXPECT_EQ(f.view->menu()->actions().size(), 9);
    EXPECT_TRUE(f.view->menu()->actions()[1]->isSeparator());
}

TEST(TrayStatusItem, TooltipHoldsNameCountAndSummaryAndTheBadgeTheCount) {
    Fixture f;
    // A count above zero is added to the name on the first line of the tooltip; the summary
    // follows unchanged on the second.
    f.controller.update(3, true, "5 hosts \u00B7 2 up \u00B7 3 down");
    EXPECT_EQ(f.view->toolTip().toStdString(),
              "SonarLattice \u00B7 3 down\n5 hosts \u00B7 2 up \u00B7 3 down");
    EXPECT_EQ(f.view->badgeCount(), 3);
    // With a count of zero the first line is the bare name, although the summary itself still ends
    // in "0 down".
    f.controller.update(0, true, "5 hosts \u00B7 5 up \u00B7 0 down");
    EXPECT_EQ(f.view->toolTip().toStdString(), "SonarLattice\n5 hosts \u00B7 5 up \u00B7 0 down");
    EXPECT_EQ(f.view->badgeCount(), 0);
    // The summary and the count are the item's values, whatever the menu holds around them.
    f.view->show({"", 120, "SonarLattice", {}});
    // The count is neither capped nor shortened here: 120 stays 120 in the tooltip and in
    // badgeCount(). Only the text drawn in the badge is limited, see badgeText below.
    EXPECT_EQ(f.view->toolTip().toStdString(), "SonarLattice \u00B7 120 down\nSonarLattice");
    EXPECT_EQ(f.view->badgeCount(), 120);
}

TEST(TrayStatusItem, NoTrayNoIconAndATrayGetsOneIconUntilRemoved) {
    Fixture none;
    none.controller.update(0, false, "");
    // shown() tells that the item is wanted, not that an icon exists: it is true here while
    // trayIcon() stays null.
    EXPECT_TRUE(none.view->shown());
    EXPECT_EQ(none.view->trayIcon(), nullptr);

    bool tray = true;
    auto view = std::make_shared<TrayStatusItem>([&] { return tray; });
    StatusItemController controller(view);
    controller.update(0, false, "");
    QSystemTrayIcon* first = view->trayIcon();
    ASSERT_NE(first, nullptr);
    // The icon uses the view's own menu, so what the other tests check on menu() is what the tray
    // opens.
    EXPECT_EQ(first->contextMenu(), view->menu());
    // A changed count must reach the existing icon; a new one for each update would fail the
    // pointer comparison.
    controller.update(2, false, "");
    EXPECT_EQ(view->trayIcon(), first);
    controller.remove();
    EXPECT_EQ(view->trayIcon(), nullptr);
    EXPECT_FALSE(view->shown());
    // Removal is not final: the next update brings an icon back.
    controller.update(0, false, "");
    EXPECT_NE(view->trayIcon(), nullptr);
}

// Red, as the badge is drawn.
int redPixels(const QImage& image, const QRect& area) {
    int n = 0;
    // QRect::bottom() and right() are the last row and column inside the rectangle, so `<=` covers
    // the area exactly. The area must lie within the image.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            // The limits leave room for antialiasing: a faint or blended edge pixel is not
            // counted, a solid red one is.
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 200 && c.red() > 180 && c.green() < 90 && c.blue() < 90)
                ++n;
        }
    return n;
}

TEST(ProductIcon, BadgeIsDrawnOnlyWhileHostsAreDown) {
    const QIcon icon = ProductIcon::applicationIcon();
    for (int side : {16, 22, 32, 48}) {
        // The top right quarter, where the badge sits: for side 16 that is x 8 to 15 and y 0 to 7.
        const QRect corner(side / 2, 0, side / 2, side / 2);
        EXPECT_EQ(redPixels(ProductIcon::withBadge(icon, side, 0), corner), 0) << side;
        // At side 16 more than 8 of the 64 pixels must be red, which a stray pixel would not
        // reach. The bottom left quarter must stay free of red, so the badge keeps to its corner.
        EXPECT_GT(redPixels(ProductIcon::withBadge(icon, side, 3), corner), side / 2) << side;
        EXPECT_EQ(redPixels(ProductIcon::withBadge(icon, side, 3), QRect(0, side / 2, side / 2, side / 2)),
                  0);
    }
    EXPECT_EQ(ProductIcon::badgeText(0), QString());
    EXPECT_EQ(ProductIcon::badgeText(7), QStringLiteral("7"));
    EXPECT_EQ(ProductIcon::badgeText(100), QStringLiteral("99+"));
}

TEST(ProductIcon, DrawnAtEveryShippedSizeAsATileWithClearCorners) {
    for (int side : ProductIcon::shippedSizes()) {
        const QImage image = ProductIcon::render(side);
        ASSERT_EQ(image.size(), QSize(side, side));
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << side;
        EXPECT_EQ(image.pixelColor(side / 2, side / 2), QColor(255, 255, 255)) << "the centre dot, " << side;
        // A point near the top edge, (16, 4) at side 32, is opaque, so the tile reaches that far
        // while its corner is clear.
        EXPECT_EQ(image.pixelColor(side / 2, side / 8).alpha(), 255) << side;
    }
}

TEST(ProductIcon, ShownIconFallsBackToTheSymbolWhenTheApplicationIconIsTooSmall) {
    // The window icon belongs to the whole process, so it is put back at the end for the tests
    // that follow. The EXPECT checks do not leave the function, so that line is reached.
    const QIcon saved = QGuiApplication::windowIcon();
    QImage dot(1, 1, QImage::Format_ARGB32);
    // Red makes the source visible: if the one-pixel icon were used, redPixels would find it.
    dot.fill(Qt::red);
    QGuiApplication::setWindowIcon(QIcon(QPixmap::fromImage(dot)));
    const QImage tiny = Icons::productIcon().pixmap(32, 32).toImage();
    EXPECT_EQ(tiny.pixelColor(0, 0).alpha(), 0) << "the symbol has no tile";
    EXPECT_EQ(redPixels(tiny, tiny.rect()), 0);

    QGuiApplication::setWindowIcon(ProductIcon::applicationIcon());
    const QImage full = Icons::productIcon().pixmap(32, 32).toImage();
    EXPECT_EQ(full.pixelColor(16, 4).alpha(), 255) << "the application icon is used";
    QGuiApplication::setWindowIcon(saved);
}

} // namespace
} // namespace sl
