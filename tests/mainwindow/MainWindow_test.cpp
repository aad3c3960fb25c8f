/*
 * Drives a complete main window over a model built on fakes, and checks both directions: clicks
 * and keys must reach the model or the fakes, and model changes must reach the toolbar, title,
 * window flags and accessibility tree. A test normally calls make() for the model, load() for
 * hosts and open() for the window. After a change, settle() runs the fake queue and the Qt events,
 * because widgets follow the model only after that. The title-cutting rules are also checked
 * directly on WindowChrome::shownTitle, without a window.
 */
#include "mainwindow/MainWindow.h"

#include "mainwindow/MainToolbar.h"
#include "mainwindow/WindowChrome.h"
#include "mainwindow/WindowFixture.h"
#include "uikit/BarWidgets.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace sl::test {
namespace {

class MainWindowTest : public WindowTest {};

// Flattens a menu into strings so that one comparison covers entries, order and section headers. A
// separator with text becomes "[Show]", one without becomes "-", so neither can be mistaken for an
// action.
QStringList texts(const QMenu* menu) {
    QStringList out;
    for (const QAction* a : menu->actions())
        out << (a->isSeparator() ? (a->text().isEmpty() ? QStringLiteral("-") : "[" + a->text() + "]")
                                 : a->text());
    return out;
}

TEST_F(MainWindowTest, ShowMenuChoicesGroupsAndFilledSymbol) {
    make();
    load("127.0.0.1\n127.0.0.2");
    open();
    auto& bar = window->toolbar();
    EXPECT_EQ(bar.showButton()->toolTip(), "Choose which hosts to show");
    EXPECT_EQ(texts(bar.showMenu()), (QStringList{"[Show]", "All hosts", "Succeeded only", "Failed only"}));
    EXPECT_FALSE(bar.showsFilledSymbol());

    // Separators count as actions, so the "[Show]" header is index 0, "All hosts" is 1 and "Failed
    // only" is 3.
    bar.showMenu()->actions()[3]->trigger(); // Failed only
    settle();
    EXPECT_EQ(model->settings().displayMode, DisplayMode::down);
    EXPECT_TRUE(bar.showsFilledSymbol());
    EXPECT_TRUE(bar.showMenu()->actions()[3]->isChecked());
    bar.showMenu()->actions()[1]->trigger(); // All hosts
    settle();
    EXPECT_FALSE(bar.showsFilledSymbol());

    // Two named groups in the list add a second section to the same menu. Its header takes index
    // 4, so "All groups" is 5, "Core" is 6 and "Edge" is 7.
    AppSettings s = hosts("Group: Core\n127.0.0.1\nGroup: Edge\n127.0.0.2");
    s.hostListFormat = HostListFormat::described;
    model->apply(s, true);
    settle();
    EXPECT_EQ(texts(bar.showMenu()), (QStringList{"[Show]", "All hosts", "Succeeded only", "Failed only",
                                                  "[Group]", "All groups", "Core", "Edge"}));
    bar.showMenu()->actions()[7]->trigger();
    settle();
    EXPECT_EQ(model->groupFilter(), "Edge");
    // A group filter alone fills the symbol: the display mode is back at "All hosts" by now.
    EXPECT_TRUE(bar.showsFilledSymbol());
    bar.showMenu()->actions()[5]->trigger();
    settle();
    // "All groups" is stored as the filter value "All", not as an empty string.
    EXPECT_EQ(model->groupFilter(), "All");
    EXPECT_FALSE(bar.showsFilledSymbol());
}

TEST_F(MainWindowTest, ToolbarItemsEnabledAndTheirActions) {
    make();
    open();
    auto& bar = window->toolbar();
    // No hosts have been loaded yet, so there is nothing to export or copy, while the options stay
    // reachable.
    EXPECT_FALSE(bar.exportButton()->isEnabled());
    EXPECT_FALSE(bar.copyButton()->isEnabled());
    EXPECT_TRUE(bar.optionsButton()->isEnabled());
    EXPECT_EQ(bar.optionsButton()->toolTip(), "Ping options (Ctrl+,)");
    EXPECT_EQ(bar.copyButton()->toolTip(), "Copy the selected rows, or every visible row (Ctrl+C)");
    EXPECT_EQ(bar.exportButton()->toolTip(), "Export the selected rows, or every visible row");
    EXPECT_EQ(texts(bar.exportMenu()), (QStringList{"Text", "Tab-delimited", "CSV", "Tabular text", "HTML",
                                                    "HTML (vertical)", "XML"}));

    bar.optionsButton()->click();
    settle();
    EXPECT_TRUE(model->showOptions());

    load("127.0.0.1");
    settle();
    EXPECT_TRUE(bar.exportButton()->isEnabled());
    EXPECT_TRUE(bar.copyButton()->isEnabled());
    // The test selects no row, and the click must still put exactly one text on the pasteboard
    // fake.
    bar.copyButton()->click();
    EXPECT_EQ(world.pasteboard->texts.size(), 1u);
    bar.exportMenu()->actions()[2]->trigger();
    // This one is an ASSERT because the next line reads saved[0], which would be out of range if
    // no save panel had been asked for.
    ASSERT_EQ(world.panels->saved.size(), 1u);
    EXPECT_EQ(world.panels->saved[0].proposedName, "SonarLattice.csv");

    bar.aboutButton()->click();
    EXPECT_EQ(world.windows->about.size(), 1u);
    EXPECT_EQ(bar.aboutButton()->toolTip(), "SonarLattice 1.3.1");
}

TEST_F(MainWindowTest, FilterFieldIsTheQueryAndLeavesFileDropsToTheWindow) {
    make();
    load("127.0.0.1\n127.0.0.2");
    open();
    QLineEdit* field = window->toolbar().filterField();
    EXPECT_EQ(field->placeholderText(), "Filter hosts");
    // A QLineEdit accepts drops by default and would take a dragged file for itself; with drops
    // refused, the event goes on to the window around it.
    EXPECT_FALSE(field->acceptDrops());
    window->activateWindow();
    // Keyboard focus takes effect only in an active window, so activation is awaited before the
    // field is given the focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    field->setFocus();
    QTest::keyClicks(field, "0.2");
    settle();
    EXPECT_EQ(model->query(), "0.2");
    EXPECT_EQ(model->visibleRows().size(), 1u);
    // The other direction: a query changed in the model must show up in the field, not only typed
    // text in the model.
    model->setQuery("");
    settle();
    EXPECT_EQ(field->text(), "");
}

TEST_F(MainWindowTest, TitleAndLevelAreWrittenOnlyWhenTheyChange) {
    make();
    load("127.0.0.1");
    open();
    auto& chrome = window->chrome();
    EXPECT_EQ(window->windowTitle(), "SonarLattice");
    // The baselines are taken after open(), so writes made while the window is set up do not count
    // against the checks below.
    const int titles = chrome.titleWrites(), levels = chrome.levelWrites();
    // Five complete rounds: the first is started by hand, the other four come from moving the fake
    // clock 31 seconds on. Each one refreshes the window without changing the title or the level.
    for (int i = 0; i < 5; ++i) {
        if (i == 0)
            model->rescan();
        else
            world.queue->advanceSeconds(31);
        // The queue has to run first so that the round is under way before finishRoundAllUp()
        // answers its probes.
        world.queue->runReady();
        finishRoundAllUp();
        settle();
    }
    EXPECT_EQ(chrome.titleWrites(), titles);
    EXPECT_EQ(chrome.levelWrites(), levels);

    model->update(&AppSettings::windowTitle, std::string("Lab"));
    settle();
    EXPECT_EQ(window->windowTitle(), "SonarLattice \u2014 Lab");
    EXPECT_EQ(chrome.titleWrites(), titles + 1);

    model->update(&AppSettings::alwaysOnTop, true);
    settle();
    // windowHandle() is null until the native window exists, and the lines below dereference it.
    ASSERT_NE(window->windowHandle(), nullptr);
    EXPECT_TRUE(window->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
    // Changing flags through QWidget hides the widget, so this catches a level change that takes
    // that route and leaves the window hidden.
    EXPECT_TRUE(window->isVisible()) << "the window stays mapped";
    model->update(&AppSettings::alwaysOnTop, false);
    settle();
    EXPECT_FALSE(window->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
    // Switching on and off gives two level writes. The title count stays at the one write for
    // "Lab", so the two are tracked separately.
    EXPECT_EQ(chrome.levelWrites(), levels + 2);
    EXPECT_EQ(chrome.titleWrites(), titles + 1);
}

TEST_F(MainWindowTest, FullScreenToggles) {
    make();
    open();
    QAction* full = window->fullScreenAction();
    EXPECT_EQ(full->shortcut(), QKeySequence(Qt::Key_F11));
    // Triggering the same action twice must enter and then leave full screen. Calling trigger()
    // avoids depending on which widget would receive the F11 key.
    full->trigger();
    settle();
    EXPECT_TRUE(window->windowState().testFlag(Qt::WindowFullScreen));
    full->trigger();
    settle();
    EXPECT_FALSE(window->windowState().testFlag(Qt::WindowFullScreen));
}

// The window system refuses a title past its request limit, and the program would not start: the
// shown title is cut, never inside a character, and the stored setting keeps its length.
TEST_F(MainWindowTest, LongStoredTitleIsShownCut) {
    // The limit counts UTF-16 units, as QString::size() does, and leaves out the ellipsis: an
    // overlong ASCII title is shown with most + 1 units.
    const qsizetype most = WindowChrome::maximumTitleLength;
    const std::string pile = "\U0001F4E1"; // four bytes, two UTF-16 units
    struct Case {
        std::string title;
        qsizetype length; // of the shown title, the ellipsis included
        bool cut;
    } cases[] = {
        {"", 0, false},
        {"Lab", 3, false},
        {std::string(static_cast<std::size_t>(most), 'a'), most, false},
        {std::string(static_cast<std::size_t>(most) + 1, 'a'), most + 1, true},
        {std::string(16u << 20, 'a'), most + 1, true},
        {"a" +
             [&] {
                 // The leading "a" puts each pair at an odd index, so with an even limit one pair
                 // straddles it. With a limit of 4, "a" takes unit 0 and the pairs take 1-2 and
                 // 3-4; the second pair is dropped, and 3 units plus the ellipsis make 4, which is
                 // the limit itself.
                 std::string s;
                 for (qsizetype i = 0; i < most; ++i)
                     s += pile;
                 return s;
             }(),
         most, true}, // the character across the limit is left out whole
    };
    for (const Case& c : cases) {
        const QString shown = WindowChrome::shownTitle(c.title);
        EXPECT_EQ(shown.size(), c.length) << c.title.size() << " bytes";
        EXPECT_EQ(shown.endsWith(QChar(0x2026)), c.cut) << c.title.size() << " bytes";
        if (c.cut) {
            // The last unit is the ellipsis, so size() - 2 is the last one kept from the title. A
            // high surrogate there would have lost its second half.
            EXPECT_FALSE(shown.at(shown.size() - 2).isHighSurrogate()) << "a character cut in two";
        } else {
            // A title within the limit must come back byte for byte, the empty one included.
            EXPECT_EQ(shown.toStdString(), c.title);
        }
    }

    make();
    // 16u << 20 is 16,777,216 bytes. The title is stored before open(), so the window has to cope
    // with it while being created and not only on a later change.
    const std::string huge(16u << 20, 'x');
    model->update(&AppSettings::windowTitle, huge);
    open();
    EXPECT_EQ(window->windowTitle().size(), most + 1);
    // The program name and dash survive the cut and count towards the limit, so fewer than `most`
    // units of the stored text are visible.
    EXPECT_TRUE(window->windowTitle().startsWith(QStringLiteral("SonarLattice \u2014 xxx")));
    // Appending one character leaves the shown title's length as it was, yet the stored setting
    // must grow by one.
    model->update(&AppSettings::windowTitle, huge + "y");
    settle();
    EXPECT_EQ(window->windowTitle().size(), most + 1);
    EXPECT_EQ(model->settings().windowTitle.size(), huge.size() + 1) << "the setting is kept whole";
}

// A screen reader reaches every control of the window by a name, shown or not, and reads the
// drawn texts; decorative images and the table's empty cells need none.
TEST_F(MainWindowTest, EveryControlHasAnAccessibleName) {
    make();
    load("127.0.0.1\n127.0.0.2");
    open();
    // A selection, a warning and a status text are set first, so that the walk meets the window
    // with these parts filled.
    model->setSelection({record("127.0.0.1").id});
    model->setWarnings({"A warning."});
    model->setStatus("Ready");
    settle();
    // Roles outside this set are walked through but may be nameless, which is how decorative
    // images pass.
    const std::set<QAccessible::Role> controls = {
        QAccessible::PushButton, QAccessible::CheckBox,       QAccessible::RadioButton,
        QAccessible::ButtonMenu, QAccessible::ButtonDropDown, QAccessible::EditableText,
        QAccessible::ComboBox,   QAccessible::SpinBox,        QAccessible::ScrollBar,
        QAccessible::Slider,     QAccessible::Grip,           QAccessible::Splitter,
        QAccessible::Table,      QAccessible::List,           QAccessible::ToolBar,
        QAccessible::Window};
    std::vector<std::string> unnamed;
    int seen = 0;
    // The lambda calls itself, which needs a declared type: hence std::function captured by
    // reference instead of auto.
    std::function<void(QAccessibleInterface*, const std::string&)> walk = [&](QAccessibleInterface* a,
                                                                              const std::string& path) {
        if (!a)
            return;
        // An accessible interface need not have a QObject behind it; the path then shows the role
        // number, so a failure can still be located.
        QObject* object = a->object();
        const std::string here = path + "/" +
                                 (object ? object->metaObject()->className() + std::string(":") +
                                               object->objectName().toStdString()
                                         : std::to_string(a->role()));
        const QString name = a->text(QAccessible::Name);
        if (controls.count(a->role())) {
            ++seen;
            if (name.trimmed().isEmpty())
                unnamed.push_back(here);
        }
        // These three label types must report exactly their text() as the name, whatever their
        // role. qobject_cast gives null for other types and for a null object, so other items skip
        // the checks.
        if (auto* text = qobject_cast<ElidedLabel*>(object); text && name != text->text())
            unnamed.push_back(here + " (reads otherwise than it shows)");
        if (auto* text = qobject_cast<FitLabel*>(object); text && name != text->text())
            unnamed.push_back(here + " (reads otherwise than it shows)");
        if (auto* text = qobject_cast<LineLimitedLabel*>(object); text && name != text->text())
            unnamed.push_back(here + " (reads otherwise than it shows)");
        // The table's own name has been checked by this point; only its children are skipped.
        if (a->role() == QAccessible::Table)
            return; // cells are named by their values, which may be empty
        for (int i = 0; i < a->childCount(); ++i)
            walk(a->child(i), here);
    };
    walk(QAccessible::queryAccessibleInterface(window.get()), "");
    // Guards against an empty pass: if the walk found no tree at all, `unnamed` would be empty as
    // well.
    EXPECT_GT(seen, 15);
    // gtest evaluates the streamed message only on failure, so the list is joined only when there
    // is something to report.
    EXPECT_TRUE(unnamed.empty()) << [&] {
        std::string all;
        for (const auto& u : unnamed)
            all += u + "\n";
        return all;
    }();
}

} // namespace
} // namespace sl::test
