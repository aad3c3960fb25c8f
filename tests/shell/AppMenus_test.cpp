/*
 * Opens a main window with the application menus installed, works the menus by trigger() or by key
 * presses, and reads the effect from the model, the focused widget or the fake ports. The fixture
 * derived from WindowTest supplies window, model and world; a test calls make() first and then
 * openWithMenus(), loading hosts before or after that. Menus and actions are found by object name,
 * so those names are part of what is tested. settle() stands between a change and the reading of a
 * state that follows from it.
 */
#include "shell/AppMenus.h"

#include "mainwindow/ContentView.h"
#include "mainwindow/HostTable.h"
#include "mainwindow/WindowFixture.h"

#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace sl::test {
namespace {

class AppMenusTest : public WindowTest {
protected:
    // The menus are installed on an existing window, so open() has to come first.
    MainWindow& openWithMenus() {
        open();
        installAppMenus(*window);
        settle();
        return *window;
    }
    QAction* action(const char* name) const { return part<QAction>(name); }
    QMenu* menu(const char* name) const { return part<QMenu>(name); }
    // Takes the name of a menu or of an action. A submenu is greyed through its menuAction(), so
    // menus are looked up first: "menuExport" is found there, while "rescan" finds no QMenu and
    // falls through to the action.
    bool enabled(const char* name) const {
        if (QMenu* m = window->findChild<QMenu*>(QString::fromLatin1(name)))
            return m->menuAction()->isEnabled();
        return action(name)->isEnabled();
    }
    // Separators become "-" and a submenu shows up under its own title, so one list pins texts,
    // grouping and order together. Mnemonic ampersands are kept.
    static QStringList titles(const QMenu* m) {
        QStringList out;
        for (const QAction* a : m->actions())
            out << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return out;
    }
};

TEST_F(AppMenusTest, EveryMenuAndItemInOrder) {
    make();
    openWithMenus();
    QStringList bar;
    for (const QAction* a : window->menuBar()->actions())
        bar << a->text();
    // The ampersands matter beyond looks: "&Edit" is what makes Alt+E open that menu in a later
    // test.
    EXPECT_EQ(bar, (QStringList{"&File", "&Edit", "&Monitor", "&View", "&Help"}));
    EXPECT_EQ(titles(menu("menuFile")), (QStringList{"Load Addresses\u2026", "Export", "-", "Quit"}));
    EXPECT_EQ(titles(menu("menuExport")), (QStringList{"Text", "Tab-delimited", "CSV", "Tabular text", "HTML",
                                                       "HTML (vertical)", "XML"}));
    EXPECT_EQ(
        titles(menu("menuEdit")),
        (QStringList{"Cut", "Copy", "Paste", "Select All", "-", "Copy Rows", "Copy Host Names",
                     "Copy IP Addresses", "-", "Select All Hosts", "Deselect", "-", "Ping Options\u2026"}));
    EXPECT_EQ(titles(menu("menuMonitor")), (QStringList{"Rescan", "New Scan", "Stop", "Reset Counters", "-",
                                                        "Enable Selected", "Disable Selected"}));
    EXPECT_EQ(
        titles(menu("menuView")),
        (QStringList{"Show Toolbar", "Full Screen", "-", "Display", "Show History Pane", "Always on Top",
                     "Menu Bar Icon", "Sort on Every Update", "High Resolution Times", "Alternate Rows",
                     "Black Background", "Hide Disabled Hosts", "Beep on Failed Pings", "-"}));
    EXPECT_EQ(titles(menu("menuDisplay")), (QStringList{"All hosts", "Succeeded only", "Failed only"}));
    EXPECT_EQ(titles(menu("menuHelp")),
              (QStringList{"SonarLattice Help", "-", "Visit sonarlattice.example",
                           "Email hello@sonarlattice.example", "-", "About SonarLattice"}));
}

TEST_F(AppMenusTest, EnabledPerState) {
    make();
    openWithMenus();
    // The position in this array is the column in each expected list, so a name added here needs a
    // value at the same place in every case.
    const char* names[] = {"rescan",         "newScan",     "stop",           "resetCounters",
                           "menuExport",     "copyRows",    "copyHostNames",  "copyAddresses",
                           "selectAllHosts", "deselect",    "enableSelected", "disableSelected",
                           "loadAddresses",  "pingOptions", "help",           "about",
                           "showHistoryPane"};
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::vector<bool> expected; // in the order of `names`
    };
    // The cases build on each other in one window: the scan started in the third is still running
    // in the fourth, and the selection made there is still present in the fifth. Reordering them
    // changes what they test.
    const Case cases[] = {
        {"no hosts", [] {}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1}},
        {"hosts, idle",
         [this] { load("127.0.0.1\n127.0.0.2"); },
         {1, 1, 0, 1, 1, 1, 1, 1, 1, 0, 0, 0, 1, 1, 1, 1, 1}},
        {"running", [this] { model->rescan(); }, {0, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 1, 1, 1, 1, 1}},
        {"running, one selected",
         [this] { model->setSelection({record("127.0.0.1").id}); },
         {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {"stopped, one selected",
         [this] { model->stop(); },
         {1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        settle();
        // Indexes expected without a range check, so each list must hold as many values as names,
        // 17 now.
        for (std::size_t i = 0; i < std::size(names); ++i)
            EXPECT_EQ(enabled(names[i]), c.expected[i]) << names[i];
    }
}

// Every shortcut, pressed on the window, reaches its command.
TEST_F(AppMenusTest, EveryShortcutReachesItsCommand) {
    make();
    load("127.0.0.1\n127.0.0.2");
    openWithMenus();
    window->activateWindow();
    // Shortcuts are matched against the active window, so key presses sent before activation could
    // be lost.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    struct Case {
        const char* action;
        QKeySequence key;
        std::function<void()> check;
    };
    // The order carries state: rescan starts a scan, stop ends it, and newScan has to start one
    // again, so each check sees a change. For quit the spy's count is the only evidence.
    const Case cases[] = {
        {"rescan", QKeySequence(Qt::CTRL | Qt::Key_R), [this] { EXPECT_TRUE(model->running()); }},
        {"stop", QKeySequence(Qt::CTRL | Qt::Key_Period), [this] { EXPECT_FALSE(model->running()); }},
        {"newScan", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_R), [this] { EXPECT_TRUE(model->running()); }},
        {"resetCounters", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R),
         [this] { EXPECT_EQ(model->status(), "Counters reset"); }},
        {"loadAddresses", QKeySequence(Qt::CTRL | Qt::Key_O),
         [this] { EXPECT_EQ(world.panels->opened.size(), 1u); }},
        {"pingOptions", QKeySequence(Qt::CTRL | Qt::Key_Comma),
         [this] { EXPECT_TRUE(model->showOptions()); }},
        {"fullScreen", QKeySequence(Qt::Key_F11),
         [this] { EXPECT_TRUE(window->windowState().testFlag(Qt::WindowFullScreen)); }},
        {"quit", QKeySequence(Qt::CTRL | Qt::Key_Q), [] {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        QAction* a = action(c.action);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->shortcut(), c.key);
        QSignalSpy spy(a, &QAction::triggered);
        // Each sequence listed has a single key combination, so its first element is the whole
        // shortcut.
        const QKeyCombination combo = c.key[0];
        // Sent to the native window handle, the press goes through Qt's shortcut matching, which
        // trigger() would bypass.
        QTest::keyClick(window->windowHandle(), combo.key(), combo.keyboardModifiers());
        settle();
        // Also catches a shortcut shared by two actions: Qt treats it as ambiguous and triggers
        // neither, leaving the count at 0.
        EXPECT_EQ(spy.count(), 1);
        c.check();
    }
}

TEST_F(AppMenusTest, ItemsCallTheModel) {
    make();
    load("127.0.0.1\n127.0.0.2");
    openWithMenus();
    const Uuid first = record("127.0.0.1").id;
    // The enable and disable items act on the selection, and an action that is switched off
    // ignores trigger(); hence the selection and settle() before the first one.
    model->setSelection({first});
    settle();
    action("disableSelected")->trigger();
    EXPECT_FALSE(record("127.0.0.1").enabled);
    action("enableSelected")->trigger();
    EXPECT_TRUE(record("127.0.0.1").enabled);
    // Empties the selection first, so the two hosts counted next can only come from Select All
    // Hosts.
    action("deselect")->trigger();
    EXPECT_TRUE(model->selection().empty());
    action("selectAllHosts")->trigger();
    EXPECT_EQ(model->selection().size(), 2u);
    action("copyHostNames")->trigger();
    // Stops here when nothing was copied, since back() on an empty vector is undefined.
    ASSERT_FALSE(world.pasteboard->texts.empty());
    EXPECT_EQ(world.pasteboard->texts.back(), "127.0.0.1\n127.0.0.2");
    // Export gets as far as the save panel here; the fake one records the request, and the
    // proposed name shows which format was asked for.
    action("export_xml")->trigger();
    ASSERT_EQ(world.panels->saved.size(), 1u);
    EXPECT_EQ(world.panels->saved[0].proposedName, "SonarLattice.xml");
    action("help")->trigger();
    EXPECT_TRUE(model->showHelp());
    action("about")->trigger();
    EXPECT_EQ(world.windows->about.size(), 1u);
}

// The standard Copy and Select All reach the table while it holds the keyboard and do what its
// keys do there; with a text field focused they act on the field.
TEST_F(AppMenusTest, StandardCopyAndSelectAllReachTheFocusedTable) {
    make();
    load("127.0.0.1\n127.0.0.2\n127.0.0.3");
    openWithMenus();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // The widget that really takes the keyboard, which need not be the table object itself.
    QWidget* table = window->content().table()->focusTarget();
    // Picks two of three hosts, the outer ones, so copying the selection differs from copying
    // everything, and Select All has something to add: 2 becomes 3.
    const auto selectTwo = [this, table] {
        model->setSelection({record("127.0.0.1").id, record("127.0.0.3").id});
        table->setFocus();
        settle();
        ASSERT_TRUE(table->hasFocus());
    };
    // Emits the signal without showing the menu, so the Edit items can refresh their state while
    // the focus stays where it is.
    const auto openEdit = [this] {
        emit menu("menuEdit")->aboutToShow();
        settle();
    };

    struct Case {
        const char* action;
        Qt::Key key;
        // Gives the effect as text, so the same comparison serves a copied string and a selection
        // count.
        std::function<std::string()> outcome;
    };
    const Case cases[] = {
        {"copyText", Qt::Key_C,
         [this] { return world.pasteboard->texts.empty() ? "" : world.pasteboard->texts.back(); }},
        {"selectAllText", Qt::Key_A, [this] { return std::to_string(model->selection().size()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        // The key press goes first and its result becomes the reference for the menu item; no
        // expected text is written down.
        selectTwo();
        world.pasteboard->texts.clear();
        QTest::keyClick(window->windowHandle(), c.key, Qt::ControlModifier);
        settle();
        const std::string byKey = c.outcome();
        // Without this, a key press and a menu item that both copied nothing would pass as equal.
        ASSERT_FALSE(byKey.empty());

        // Puts selection, focus and pasteboard back, so the menu item starts from the same state
        // as the key press did.
        selectTwo();
        world.pasteboard->texts.clear();
        openEdit();
        EXPECT_TRUE(action(c.action)->isEnabled());
        action(c.action)->trigger();
        settle();
        EXPECT_EQ(c.outcome(), byKey);
    }
    selectTwo();
    openEdit();
    // With the table focused, Cut and Paste have nothing to act on and must be off, unlike Copy
    // and Select All.
    EXPECT_FALSE(action("cut")->isEnabled());
    EXPECT_FALSE(action("paste")->isEnabled());

    // Opened from the keyboard, the menu bar takes the focus while the menu is open; the commands
    // still go to the table that had it.
    QTest::keyClick(window->windowHandle(), Qt::Key_E, Qt::AltModifier);
    settle();
    // Proves that the menu really is open as a popup; otherwise the checks below would only repeat
    // the case without one.
    ASSERT_EQ(QApplication::activePopupWidget(), menu("menuEdit"));
    EXPECT_TRUE(action("copyText")->isEnabled());
    EXPECT_TRUE(action("selectAllText")->isEnabled());
    // Cleared so that the count of 1 stands for this trigger alone.
    world.pasteboard->texts.clear();
    action("copyText")->trigger();
    EXPECT_EQ(world.pasteboard->texts.size(), 1u);
    menu("menuEdit")->close();
    settle();

    // A text field with the focus takes them instead.
    auto* field = part<QLineEdit>("filterField");
    field->setText("127");
    field->setFocus();
    // Drops any selection in the field, so the selected text checked below can only come from the
    // menu item.
    field->deselect();
    settle();
    world.pasteboard->texts.clear();
    openEdit();
    EXPECT_TRUE(action("selectAllText")->isEnabled());
    action("selectAllText")->trigger();
    EXPECT_EQ(field->selectedText(), "127");
    action("copyText")->trigger();
    settle();
    // The field copies to Qt's clipboard and the table to the fake pasteboard, so the place where
    // the text lands tells which of them got the command.
    EXPECT_EQ(QApplication::clipboard()->text(), "127");
    EXPECT_TRUE(world.pasteboard->texts.empty());
    // Still the two hosts from selectTwo; a Select All that had reached the table would have made
    // it three.
    EXPECT_EQ(model->selection().size(), 2u);
    // ... also when the menu was opened from the keyboard.
    field->deselect();
    QTest::keyClick(window->windowHandle(), Qt::Key_E, Qt::AltModifier);
    settle();
    ASSERT_EQ(QApplication::activePopupWidget(), menu("menuEdit"));
    EXPECT_TRUE(action("selectAllText")->isEnabled());
    action("selectAllText")->trigger();
    EXPECT_EQ(field->selectedText(), "127");
    EXPECT_EQ(model->selection().size(), 2u);
    menu("menuEdit")->close();
    settle();
}

// The links go through the workspace port like every other outside open, never to the desktop
// directly.
TEST_F(AppMenusTest, HelpLinksOpenThroughTheWorkspace) {
    make();
    openWithMenus();
    action("visitWebsite")->trigger();
    action("email")->trigger();
    // The fake workspace keeps the opened addresses in one list, so they stand in the order of the
    // two triggers.
    EXPECT_EQ(world.workspace->urls, (std::vector<std::string>{"https://sonarlattice.example",
                                                               "mailto:hello@sonarlattice.example"}));
}

TEST_F(AppMenusTest, DisplayAndTogglesAreTheSettings) {
    make();
    load("127.0.0.1");
    openWithMenus();
    EXPECT_TRUE(action("display_all")->isChecked());
    // The display modes exclude each other: choosing this one must also take the mark off
    // display_all.
    action("display_down")->trigger();
    settle();
    EXPECT_EQ(model->settings().displayMode, DisplayMode::down);
    EXPECT_TRUE(action("display_down")->isChecked());
    EXPECT_FALSE(action("display_all")->isChecked());

    struct Toggle {
        const char* name;
        // A pointer to member, so one loop can read and set a different setting for each row.
        bool AppSettings::*field;
    };
    const Toggle toggles[] = {
        {"showHistoryPane", &AppSettings::showLowerPane},
        {"alwaysOnTop", &AppSettings::alwaysOnTop},
        {"menuBarIcon", &AppSettings::menuBarIcon},
        {"sortOnEveryUpdate", &AppSettings::sortOnEveryUpdate},
        {"highResolutionTimes", &AppSettings::highResolutionTime},
        {"alternateRows", &AppSettings::alternateRows},
        {"blackBackground", &AppSettings::blackBackground},
        {"hideDisabledHosts", &AppSettings::hideDisabled},
        {"beepOnFailedPings", &AppSettings::beepOnFailed},
    };
    for (const auto& t : toggles) {
        SCOPED_TRACE(t.name);
        // Read from the model and not assumed, so the loop works for settings that start on as
        // well as off. From false, the trigger gives true and the update below gives false again,
        // which also leaves the settings unchanged for the next row.
        const bool before = model->settings().*t.field;
        EXPECT_EQ(action(t.name)->isChecked(), before);
        action(t.name)->trigger();
        settle();
        EXPECT_EQ(model->settings().*t.field, !before);
        EXPECT_EQ(action(t.name)->isChecked(), !before);
        // Changed from elsewhere: the mark follows.
        model->update(t.field, before);
        settle();
        EXPECT_EQ(action(t.name)->isChecked(), before);
    }
}

} // namespace
} // namespace sl::test
