// The options dialog on fake ports: frame, header and buttons, the preview while typing, the number
// rows, every tab's controls and the buttons that act at once, and its presentation by the window
// as one of its dialogs.

#include "shell/OptionsView.h"

#include "appmodel/CommandTemplate.h"
#include "appmodel/ModelFixture.h"
#include "mainwindow/MainWindow.h"
#include "shell/ShellDialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTabWidget>
#include <QTest>
#include <QTextCursor>
#include <QToolButton>
#include <QWheelEvent>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>

namespace sl::test {
namespace {

// Opens the real options dialog on a model with fake ports and works it by keys, clicks and wheel
// turns. Controls are found by object name; what they change lands in the session's draft, and the
// model keeps its settings until the draft is applied, so tests look at the draft for an edit and
// at the model for its effect. The preview can lag behind typing, so counts and warnings are read
// after waitForPreview(). Later tests let the main window present the dialog on the model's
// request, and fill the editor with very long lists.
class OptionsViewTest : public ModelTest {
protected:
    // The model exists before a test body starts, so load() and open() can be used right away.
    OptionsViewTest() { make(); }

    // The dialog takes its values from the model, so a test sets those up before calling this. The
    // check is an EXPECT because a fatal assertion cannot be used in a function that returns a
    // value.
    std::unique_ptr<OptionsView> open() {
        auto view = std::make_unique<OptionsView>(*model);
        view->show();
        // On a busy machine the first preview may come after the dialog's short wait.
        EXPECT_TRUE(view->waitForPreview());
        return view;
    }

    // Matches the name and the widget type. A miss is recorded as a failure and gives null but
    // does not end the test, so a caller that goes on with the pointer checks it first.
    template <typename W> static W* find(QWidget& root, const char* name) {
        W* w = root.findChild<W*>(name);
        if (!w)
            ADD_FAILURE() << "no " << name;
        return w;
    }

    // The name belongs to the whole row, step arrows included; the field is the QLineEdit inside
    // it.
    static QLineEdit* numberField(QWidget& root, const char* name) {
        QWidget* row = find<QWidget>(root, name);
        return row ? row->findChild<QLineEdit*>() : nullptr;
    }

    // Replaces the old text one key at a time, as the first key overwrites the selection. The
    // draft follows each key, so a refused character leaves the value reached by those before it.
    static void typeInto(QLineEdit* edit, const QString& text) {
        edit->setFocus();
        edit->selectAll();
        for (const QChar c : text) {
            if (c.unicode() < 0x80) {
                QTest::keyClick(edit, c.toLatin1());
            } else {
                // QTest maps only ASCII to keys; other characters come as text alone.
                QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
                // Handled before the call returns, so the event can live on the stack.
                QApplication::sendEvent(edit, &press);
            }
        }
    }
};

TEST_F(OptionsViewTest, FrameHeaderAndTabs) {
    auto view = open();
    EXPECT_EQ(view->windowTitle(), "Ping Options");
    EXPECT_EQ(view->windowModality(), Qt::WindowModal);
    EXPECT_EQ(view->minimumSize(), QSize(560, 460));
    EXPECT_EQ(view->maximumSize(), QSize(1000, 900));
    EXPECT_EQ(view->size(), QSize(740, 620));

    auto* tabs = find<QTabWidget>(*view, "tabs");
    ASSERT_TRUE(tabs);
    QStringList titles;
    for (int i = 0; i < tabs->count(); ++i) {
        titles << tabs->tabText(i);
        EXPECT_FALSE(tabs->tabIcon(i).isNull());
    }
    EXPECT_EQ(titles, QStringList({"Hosts", "Ping", "Alerts", "Export", "Display"}));
    EXPECT_EQ(tabs->currentIndex(), 0);
    // Leaves the dialog on Export before closing it, so a remembered tab would show up in the
    // second one.
    tabs->setCurrentIndex(3);
    view.reset();
    view = open();
    EXPECT_EQ(find<QTabWidget>(*view, "tabs")->currentIndex(), 0) << "each presentation opens on Hosts";
}

TEST_F(OptionsViewTest, CountAndWarningsFollowTyping) {
    auto view = open();
    auto* editor = find<QPlainTextEdit>(*view, "hostList");
    auto* count = find<QLabel>(*view, "hostCount");
    auto* warnings = find<QLabel>(*view, "warnings");
    auto* primary = find<QPushButton>(*view, "primary");
    auto* apply = find<QPushButton>(*view, "apply");
    // Neither the model nor the draft has hosts yet, so there is nothing to start and nothing to
    // apply.
    EXPECT_EQ(count->text(), "0 hosts");
    EXPECT_FALSE(primary->isEnabled());
    EXPECT_FALSE(apply->isEnabled());
    EXPECT_TRUE(warnings->isHidden());

    editor->setFocus();
    QTest::keyClicks(editor, "127.0.0.1");
    ASSERT_TRUE(view->waitForPreview());
    EXPECT_EQ(count->text(), "1 host");
    EXPECT_TRUE(primary->isEnabled());
    EXPECT_TRUE(apply->isEnabled());

    // Each of the five /8 blocks is over the limit and gives a warning line of its own, while the
    // two single hosts still count.
    QTest::keyClicks(editor, " 127.0.0.2 10.0.0.0/8 10.1.0.0/8 10.2.0.0/8 10.3.0.0/8 10.4.0.0/8");
    ASSERT_TRUE(view->waitForPreview());
    EXPECT_EQ(count->text(), "2 hosts");
    EXPECT_FALSE(warnings->isHidden());
    EXPECT_EQ(warnings->text().split('\n').size(), 5);
    // Measures in the label's own font, so the bounds hold with whatever font the machine has.
    // Five warnings are present, but the label may grow only to a height between four and five
    // lines.
    const auto linesHigh = [&](const char* text) {
        return QFontMetrics(warnings->font())
            .boundingRect(QRect(0, 0, 1000, 1000), Qt::TextWordWrap, text)
            .height();
    };
    EXPECT_GE(warnings->maximumHeight(), linesHigh("Xy\nXy\nXy\nXy")) << "four whole lines show";
    EXPECT_LT(warnings->maximumHeight(), linesHigh("X\nX\nX\nX\nX")) << "and no more";

    // Emptying the editor has to take the old warnings away as well and leave an empty list in the
    // draft.
    editor->selectAll();
    QTest::keyClick(editor, Qt::Key_Delete);
    ASSERT_TRUE(view->waitForPreview());
    EXPECT_EQ(count->text(), "0 hosts");
    EXPECT_TRUE(warnings->isHidden());
    EXPECT_EQ(view->session().draft().hostList, "");
}

// The title is read right after the click and follows the draft alone; nothing is applied in this
// test.
TEST_F(OptionsViewTest, PrimaryTitleFollowsClearOnStartAndRunning) {
    load("127.0.0.1");
    {
        auto view = open();
        auto* primary = find<QPushButton>(*view, "primary");
        EXPECT_EQ(primary->text(), "Start Pinging");
        find<QWidget>(*view, "clearResultsOnStart")->findChild<QCheckBox*>();
        auto* clear = find<QCheckBox>(*view, "clearResultsOnStart");
        clear->click();
        EXPECT_EQ(primary->text(), "New Scan");
    }
    // The first dialog was closed without applying, so its tick is gone. The second one starts
    // with clear-on-start off again, now with the model running.
    model->rescan();
    world.queue->runReady();
    auto view = open();
    auto* primary = find<QPushButton>(*view, "primary");
    EXPECT_EQ(primary->text(), "Save and Restart");
    find<QCheckBox>(*view, "clearResultsOnStart")->click();
    EXPECT_EQ(primary->text(), "Clear and Restart");
}

TEST_F(OptionsViewTest, ReturnPressesThePrimaryButtonAndCancelTouchesNothing) {
    load("127.0.0.1");
    // A marker: applying would replace it with a status of its own.
    model->setStatus("before");
    const AppSettings settings = model->settings();
    const auto records = model->records();
    {
        // Edits a text, a tick box, a number and the host list, so that Cancel has changes of
        // different kinds to drop.
        auto view = open();
        typeInto(find<QLineEdit>(*view, "windowTitle"), "Lab");
        find<QCheckBox>(*view, "pingEvery")->click();
        typeInto(numberField(*view, "intervalSeconds"), "5");
        view->session().insertExample();
        find<QPushButton>(*view, "cancel")->click();
        EXPECT_EQ(view->result(), QDialog::Rejected);
    }
    EXPECT_EQ(model->settings(), settings);
    EXPECT_EQ(model->records(), records);
    EXPECT_EQ(model->status(), "before");
    EXPECT_FALSE(model->running());

    auto view = open();
    auto* editor = find<QPlainTextEdit>(*view, "hostList");
    editor->setFocus();
    // The new host belongs after the one already listed, so the cursor goes to the end first.
    editor->moveCursor(QTextCursor::End);
    // The editor keeps Return for itself. In the single-line title field further down, the same
    // key reaches the dialog's primary button, which applies and starts.
    QTest::keyClick(editor, Qt::Key_Return);
    QTest::keyClicks(editor, "127.0.0.2");
    EXPECT_TRUE(view->isVisible()) << "Return in the host editor is a line break";
    EXPECT_EQ(view->session().draft().hostList, "127.0.0.1\n127.0.0.2");
    auto* title = find<QLineEdit>(*view, "windowTitle");
    typeInto(title, "Lab");
    QTest::keyClick(title, Qt::Key_Return);
    EXPECT_EQ(view->result(), QDialog::Accepted);
    EXPECT_EQ(model->settings().windowTitle, "Lab");
    EXPECT_TRUE(model->running()) << "Return is the primary button";
}

// Characters are filtered while typing, but the range is enforced only on applying: 999999 stays
// in the draft and becomes 86400 in the model.
TEST_F(OptionsViewTest, NumberFieldsKeepDigitsOnlyAndClampOnApply) {
    auto view = open();
    auto* interval = numberField(*view, "intervalSeconds");
    ASSERT_TRUE(interval);
    EXPECT_EQ(interval->toolTip(), QString::fromUtf8("1\u201386400"));
    EXPECT_EQ(interval->width(), 80);
    EXPECT_EQ(interval->text(), "30");

    struct Case {
        const char* typed;
        std::int64_t value;
        const char* shown;
    };
    // The first row goes 1, 12, 12, 123, as the letter is skipped. Of the twenty nines, eighteen
    // fit; the nineteenth would pass 9223372036854775807, so the value stops there while the field
    // shows all that was typed.
    const Case cases[] = {
        {"12a3", 123, "123"},
        {"abc", 30, ""},          // letters only: value unchanged, the field left empty while editing
        {"-7", 7, "7"},           // the sign is dropped
        {"\u0663", 30, "\u0663"}, // a numeric character that is no ASCII digit: unchanged
        // Keystroke by keystroke: the digits that no longer fit 64 bits leave the value as it was.
        {"99999999999999999999", 999999999999999999, "99999999999999999999"},
        {"999999", 999999, "999999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Back to 30 for each row, so a value left unchanged can be told from one set by the row
        // before.
        view->session().set(&AppSettings::intervalSeconds, std::int64_t{30});
        typeInto(interval, QString::fromUtf8(c.typed));
        EXPECT_EQ(view->session().draft().intervalSeconds, c.value);
        EXPECT_EQ(interval->text(), QString::fromUtf8(c.shown));
    }
    // Leaving the field shows the draft's value again.
    view->session().set(&AppSettings::intervalSeconds, std::int64_t{30});
    typeInto(interval, "x");
    EXPECT_EQ(interval->text(), "");
    // Stands for leaving the field: QLineEdit sends this signal when it loses the focus or Return
    // is pressed.
    emit interval->editingFinished();
    EXPECT_EQ(interval->text(), "30");

    typeInto(interval, "999999");
    find<QPushButton>(*view, "apply")->setEnabled(true);
    view->session().apply(*model, false);
    EXPECT_EQ(model->settings().intervalSeconds, 86400);
}

TEST_F(OptionsViewTest, SteppersMoveByOneWithinTheRange) {
    auto view = open();
    QWidget* row = find<QWidget>(*view, "attempts");
    auto* up = row->findChild<QToolButton*>("stepUp");
    auto* down = row->findChild<QToolButton*>("stepDown");
    ASSERT_TRUE(up && down);
    // The value starts at 2, so one step gives 3 in both the draft and the field.
    up->click();
    EXPECT_EQ(view->session().draft().attempts, 3);
    EXPECT_EQ(row->findChild<QLineEdit*>()->text(), "3");
    // At either end of the range 1 to 10, a step outwards changes nothing.
    view->session().set(&AppSettings::attempts, std::int64_t{10});
    up->click();
    EXPECT_EQ(view->session().draft().attempts, 10);
    view->session().set(&AppSettings::attempts, std::int64_t{1});
    down->click();
    EXPECT_EQ(view->session().draft().attempts, 1);

    QWidget* alerts = find<QWidget>(*view, "alertAfterConsecutive");
    EXPECT_EQ(alerts->findChild<QLineEdit*>()->toolTip(), QString::fromUtf8("1\u201310000"));
    // The draft can hold a value above the range, since it is not clamped before applying. A step
    // up brings it back to 10000 instead of moving on to 50001.
    view->session().set(&AppSettings::alertAfterConsecutive, std::int64_t{50000});
    alerts->findChild<QToolButton*>("stepUp")->click();
    EXPECT_EQ(view->session().draft().alertAfterConsecutive, 10000) << "the stepper stops at its range";
}

// Like every number field of the desktop: Up and Down step by one and Page Up and Page Down by ten
// in the field, within the range, and the focus stays in the field.
TEST_F(OptionsViewTest, NumberFieldsStepWithTheKeys) {
    auto view = open();
    // A widget has the focus only in an active window, and the hasFocus() checks below depend on
    // that.
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    auto* interval = numberField(*view, "intervalSeconds"); // 1...86400
    ASSERT_TRUE(interval);
    struct Case {
        std::int64_t from;
        Qt::Key key;
        std::int64_t to;
    };
    // Near an end, a step of ten is cut short: 5 goes to 1 and 86395 to 86400. 999999 is first
    // brought down to 86400 and then lowered by one, hence 86399.
    const Case cases[] = {
        {30, Qt::Key_Up, 31},          {30, Qt::Key_Down, 29},
        {30, Qt::Key_PageUp, 40},      {30, Qt::Key_PageDown, 20},
        {86400, Qt::Key_Up, 86400},    {1, Qt::Key_Down, 1},
        {5, Qt::Key_PageDown, 1},      {86395, Qt::Key_PageUp, 86400},
        {999999, Qt::Key_Down, 86399}, // a typed value out of range steps from the range's end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QKeySequence(c.key).toString().toStdString());
        SCOPED_TRACE(c.from);
        view->session().set(&AppSettings::intervalSeconds, c.from);
        interval->setFocus();
        QTest::keyClick(interval, c.key);
        EXPECT_EQ(view->session().draft().intervalSeconds, c.to);
        EXPECT_EQ(interval->text(), QString::number(c.to));
        EXPECT_TRUE(interval->hasFocus());
    }

    // A field emptied by the user shows the value it stepped to.
    view->session().set(&AppSettings::intervalSeconds, std::int64_t{30});
    // The letter is refused, but it has replaced the selected text, so the field is empty while
    // the draft still holds 30. The next step therefore counts from 30.
    typeInto(interval, "x");
    ASSERT_EQ(interval->text(), "");
    QTest::keyClick(interval, Qt::Key_Up);
    EXPECT_EQ(view->session().draft().intervalSeconds, 31);
    EXPECT_EQ(interval->text(), "31");

    // The arrows step without taking the focus from the field, so the keys go on working.
    QWidget* row = find<QWidget>(*view, "intervalSeconds");
    auto* up = row->findChild<QToolButton*>("stepUp");
    ASSERT_TRUE(up);
    // Sent as real mouse events, because a press is what moves the focus to a button that accepts
    // it; click() would not show that.
    QTest::mouseClick(up, Qt::LeftButton);
    EXPECT_EQ(view->session().draft().intervalSeconds, 32);
    EXPECT_TRUE(interval->hasFocus());
    QTest::keyClick(interval, Qt::Key_Down);
    EXPECT_EQ(view->session().draft().intervalSeconds, 31);

    // Keys that are no steps still edit the text.
    QTest::keyClick(interval, Qt::Key_End);
    // With the cursor moved behind 31 by the End key, the digit makes 317.
    QTest::keyClick(interval, '7');
    EXPECT_EQ(view->session().draft().intervalSeconds, 317);
}

// The wheel over a number field or its arrows steps it, one step per notch, and the page under it
// does not scroll.
TEST_F(OptionsViewTest, NumberFieldsStepWithTheWheel) {
    auto view = open();
    // At its smallest size the dialog has a page that must scroll. On a page that fits, an unmoved
    // scroll bar would prove nothing.
    view->resize(view->minimumSize());
    auto* tabs = find<QTabWidget>(*view, "tabs");
    tabs->setCurrentIndex(1);
    // Lets the page be laid out at the new size, as the scroll range below is read from that
    // layout.
    QApplication::processEvents();
    auto* page = qobject_cast<QScrollArea*>(tabs->currentWidget());
    ASSERT_TRUE(page);
    QScrollBar* scroll = page->verticalScrollBar();
    ASSERT_GT(scroll->maximum(), 0) << "the page can scroll";
    QWidget* row = find<QWidget>(*view, "timeoutMs"); // 100...120000
    auto* field = row->findChild<QLineEdit*>();
    auto* down = row->findChild<QToolButton*>("stepDown");
    ASSERT_TRUE(field && down);

    // Qt counts 120 for one notch. The event goes to the target's centre; if the target ignored
    // it, Qt would pass it on to the parents and so to the scroll area.
    const auto turn = [](QWidget* target, int delta) {
        const QPointF at(target->width() / 2.0, target->height() / 2.0);
        QWheelEvent wheel(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &wheel);
    };
    struct Case {
        const char* what;
        QWidget* target;
        std::vector<int> deltas;
        std::int64_t to;
    };
    // Each row starts from 2000. 3000 notches down would end at -1000 and stop at 100 instead. The
    // rows before the last add up to whole notches, so no remainder is carried into the next row;
    // the one that leaves 30 over has nothing after it.
    const Case cases[] = {
        {"a notch up", field, {120}, 2001},
        {"two notches down", field, {-240}, 1998},
        {"over the arrows", down, {-120}, 1999},
        {"stops at the range", field, {-120 * 3000}, 100},
        {"half notches add up", field, {60, 60}, 2001},
        {"less than a notch does not step", field, {30}, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        view->session().set(&AppSettings::timeoutMs, std::int64_t{2000});
        // From the middle the page could move either way, so a stray scroll shows in both
        // directions.
        scroll->setValue(scroll->maximum() / 2);
        const int before = scroll->value();
        for (int delta : c.deltas)
            turn(c.target, delta);
        EXPECT_EQ(view->session().draft().timeoutMs, c.to);
        EXPECT_EQ(field->text(), QString::number(c.to));
        EXPECT_EQ(scroll->value(), before);
    }
}

// Every control writes the draft field it names, and nothing else.
TEST_F(OptionsViewTest, EveryControlWritesItsDraftField) {
    using Edit = std::function<void(AppSettings&)>;
    // Names a control, the way to work it, and the same change written as an edit of the settings.
    // The test carries out both and compares the results.
    struct Case {
        const char* control;
        const char* kind; // toggle, number, text, picker, slider
        QString input;    // typed text, or the picker's item
        Edit expected;
    };
    // These helpers capture by value, because the stored edit runs long after the helper has
    // returned.
    const auto number = [](const char* name, std::int64_t AppSettings::*field, std::int64_t v) {
        return Case{name, "number", QString::number(v), [field, v](AppSettings& s) { s.*field = v; }};
    };
    // Inverts whatever the draft holds, so a row does not depend on the setting's default.
    const auto flip = [](const char* name, bool AppSettings::*field) {
        return Case{name, "toggle", {}, [field](AppSettings& s) { s.*field = !(s.*field); }};
    };
    const auto text = [](const char* name, std::string AppSettings::*field, const char* v) {
        return Case{name, "text", v, [field, v](AppSettings& s) { s.*field = v; }};
    };
    // 0 attempts and 50000 for the alert lie outside the steppers' ranges and are still expected
    // in the draft as typed, since clamping waits for the apply. A new control is covered only
    // once it has a row here.
    const Case cases[] = {
        // Hosts
        {"hostListFormat", "picker", "IP and description",
         [](AppSettings& s) { s.hostListFormat = HostListFormat::described; }},
        {"hostListFormat", "picker", "Hosts only",
         [](AppSettings& s) { s.hostListFormat = HostListFormat::plain; }},
        text("windowTitle", &AppSettings::windowTitle, "Lab"),
        flip("startImmediately", &AppSettings::startImmediately),
        flip("menuBarIcon", &AppSettings::menuBarIcon),
        // Ping
        flip("pingEvery", &AppSettings::pingEvery),
        flip("clearResultsOnStart", &AppSettings::clearResultsOnStart),
        number("intervalSeconds", &AppSettings::intervalSeconds, 45),
        number("timeoutMs", &AppSettings::timeoutMs, 1500),
        number("payloadSize", &AppSettings::payloadSize, 64),
        number("attempts", &AppSettings::attempts, 0),
        number("maxConcurrent", &AppSettings::maxConcurrent, 64),
        number("ttl", &AppSettings::ttl, 9),
        flip("dontFragment", &AppSettings::dontFragment),
        text("sourceAddress", &AppSettings::sourceAddress, "127.0.0.1"),
        flip("allowIPv6", &AppSettings::allowIPv6),
        flip("findLocalNames", &AppSettings::findLocalNames),
        flip("resolveAddresses", &AppSettings::resolveAddresses),
        flip("resolveEveryPing", &AppSettings::resolveEveryPing),
        flip("skipFirstInCIDR", &AppSettings::skipFirstInCIDR),
        flip("skipLastInCIDR", &AppSettings::skipLastInCIDR),
        number("expansionLimit", &AppSettings::expansionLimit, 256),
        // Alerts
        flip("beepOnFailed", &AppSettings::beepOnFailed),
        flip("beepOnSuccessAfterFailure", &AppSettings::beepOnSuccessAfterFailure),
        {"soundName", "picker", "Glass", [](AppSettings& s) { s.soundName = "Glass"; }},
        number("alertAfterConsecutive", &AppSettings::alertAfterConsecutive, 50000),
        text("failureCommand", &AppSettings::failureCommand, "notify-send %HostName%"),
        text("successCommand", &AppSettings::successCommand, "true"),
        // Export
        {"lowerPaneMode", "picker", "Don't keep history",
         [](AppSettings& s) { s.lowerPaneMode = LowerPaneMode::off; }},
        number("historyLimit", &AppSettings::historyLimit, 500),
        flip("autoExportEnabled", &AppSettings::autoExportEnabled),
        number("autoExportSeconds", &AppSettings::autoExportSeconds, 120),
        {"autoExportFormat", "picker", "HTML (vertical)",
         [](AppSettings& s) { s.autoExportFormat = ExportFormat::verticalHTML; }},
        text("autoExportPath", &AppSettings::autoExportPath, "~/ping-{date}.csv"),
        {"logMode", "picker", "Failed pings only", [](AppSettings& s) { s.logMode = LogMode::failedOnly; }},
        text("logPath", &AppSettings::logPath, "/tmp/x.log"),
        flip("includeExportHeader", &AppSettings::includeExportHeader),
        // Display
        flip("showLowerPane", &AppSettings::showLowerPane),
        flip("autoScrollLowerPane", &AppSettings::autoScrollLowerPane),
        flip("sortOnEveryUpdate", &AppSettings::sortOnEveryUpdate),
        flip("alwaysOnTop", &AppSettings::alwaysOnTop),
        flip("highResolutionTime", &AppSettings::highResolutionTime),
        flip("useGMT", &AppSettings::useGMT),
        flip("alternateRows", &AppSettings::alternateRows),
        flip("blackBackground", &AppSettings::blackBackground),
        flip("hideDisabled", &AppSettings::hideDisabled),
        {"displayMode", "picker", "Failed only", [](AppSettings& s) { s.displayMode = DisplayMode::down; }},
        {"fontSizeSlider", "slider", "18", [](AppSettings& s) { s.fontSize = 18.0; }},
        {"column_ttl", "toggle", {}, [](AppSettings& s) { s.visibleColumns.push_back("ttl"); }},
        {"column_status",
         "toggle",
         {},
         [](AppSettings& s) { std::erase(s.visibleColumns, std::string("status")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.control) + " <- " + c.input.toStdString());
        // A new dialog for each row, dropped without applying, so no edit carries over to the
        // next.
        auto view = open();
        // Copied before the control is touched and compared as a whole afterwards, so a control
        // that also wrote a second field would fail.
        AppSettings expected = view->session().draft();
        c.expected(expected);
        // As a std::string, == compares the text; on the plain pointers it would compare
        // addresses.
        const std::string kind = c.kind;
        if (kind == "toggle") {
            auto* box = find<QCheckBox>(*view, c.control);
            ASSERT_TRUE(box);
            box->click();
        } else if (kind == "number") {
            auto* edit = numberField(*view, c.control);
            ASSERT_TRUE(edit);
            typeInto(edit, c.input);
        } else if (kind == "text") {
            auto* edit = find<QLineEdit>(*view, c.control);
            ASSERT_TRUE(edit);
            typeInto(edit, c.input);
        } else if (kind == "picker") {
            auto* combo = find<QComboBox>(*view, c.control);
            ASSERT_TRUE(combo);
            // findText() gives -1 for a missing item, and setting that index would clear the
            // selection instead of choosing anything.
            const int index = combo->findText(c.input);
            ASSERT_GE(index, 0);
            combo->setCurrentIndex(index);
            // setCurrentIndex() does not send activated(), which Qt keeps for a choice made by the
            // user, so the test sends it by hand.
            emit combo->activated(index);
        } else if (kind == "slider") {
            auto* slider = find<QSlider>(*view, c.control);
            ASSERT_TRUE(slider);
            slider->setValue(c.input.toInt());
        }
        EXPECT_EQ(view->session().draft(), expected);
    }
}

TEST_F(OptionsViewTest, PickersOfferEveryCaseInOrder) {
    auto view = open();
    // A missing picker gives an empty list, so the comparison fails without the loop reading
    // through a null pointer.
    const auto items = [&](const char* name) {
        QStringList out;
        auto* combo = find<QComboBox>(*view, name);
        for (int i = 0; combo && i < combo->count(); ++i)
            out << combo->itemText(i);
        return out;
    };
    EXPECT_EQ(items("hostListFormat"), QStringList({"Automatic", "Hosts only", "IP and description"}));
    EXPECT_EQ(items("lowerPaneMode"),
              QStringList({"Every ping", "Failed pings only", "Status changes", "Don't keep history"}));
    EXPECT_EQ(items("autoExportFormat"), QStringList({"Text", "Tab-delimited", "CSV", "Tabular text", "HTML",
                                                      "HTML (vertical)", "XML"}));
    EXPECT_EQ(items("logMode"), QStringList({"Off", "All pings", "Failed pings only"}));
    EXPECT_EQ(items("displayMode"), QStringList({"All hosts", "Succeeded only", "Failed only"}));
    const QStringList sounds = items("soundName");
    ASSERT_EQ(sounds.size(), 15);
    EXPECT_EQ(sounds.front(), "System");
    EXPECT_EQ(sounds.back(), "Tink");
    EXPECT_EQ(find<QComboBox>(*view, "hostListFormat")->maximumWidth(), 260);
}

TEST_F(OptionsViewTest, StartHiddenNeedsTheIconAndIsClearedOnApply) {
    AppSettings s = model->settings();
    s.menuBarIcon = true;
    s.startHidden = true;
    s.hostList = "127.0.0.1";
    model->apply(s, true);
    auto view = open();
    auto* icon = find<QCheckBox>(*view, "menuBarIcon");
    auto* hidden = find<QCheckBox>(*view, "startHidden");
    EXPECT_TRUE(hidden->isEnabled());
    EXPECT_EQ(hidden->text(), "Start hidden");
    // Turning the icon off only disables the second box. Its tick and the draft's value stay, so
    // the choice is not lost while editing; Apply is what drops it.
    icon->click();
    EXPECT_FALSE(hidden->isEnabled());
    EXPECT_TRUE(hidden->isChecked());
    EXPECT_TRUE(view->session().draft().startHidden) << "turning the icon off leaves the draft's value";
    find<QPushButton>(*view, "apply")->click();
    EXPECT_FALSE(model->settings().startHidden);
    EXPECT_FALSE(model->settings().menuBarIcon);
}

TEST_F(OptionsViewTest, InsertExampleAndLoadFileThroughThePanel) {
    auto view = open();
    // One click changes two draft fields, the list and the format, and both controls have to show
    // it.
    find<QPushButton>(*view, "insertExample")->click();
    auto* editor = find<QPlainTextEdit>(*view, "hostList");
    EXPECT_EQ(editor->toPlainText().toStdString(), OptionsSession::exampleList());
    EXPECT_EQ(find<QComboBox>(*view, "hostListFormat")->currentText(), "IP and description");
    ASSERT_TRUE(view->waitForPreview());
    EXPECT_EQ(find<QLabel>(*view, "hostCount")->text(), "4 hosts");

    const auto file = temp / "hosts.txt";
    std::ofstream(file) << "127.0.0.5\r\n127.0.0.6\r\n";
    // Answers for three presses in order: a readable file, a path where nothing exists, and a
    // cancelled panel.
    world.panels->openAnswers.push_back(file);
    world.panels->openAnswers.push_back(temp / "missing.txt");
    world.panels->openAnswers.push_back(std::nullopt);
    auto* load = find<QPushButton>(*view, "loadFile");
    EXPECT_EQ(load->text(), QString::fromUtf8("Load File\u2026"));
    load->click();
    ASSERT_EQ(world.panels->opened.size(), 1u);
    EXPECT_EQ(world.panels->opened[0].prompt, "Load");
    // One newline joins the two parts, as the example ends without one. The CRLF line ends read
    // from the file stay in the draft; they are made uniform on applying.
    EXPECT_EQ(view->session().draft().hostList,
              OptionsSession::exampleList() + "\n127.0.0.5\r\n127.0.0.6\r\n");
    EXPECT_EQ(view->session().draft().hostListFormat, HostListFormat::described) << "the format stays";
    // Neither the failed read nor the cancelled panel may touch the draft, so the count stays at
    // the example's 4 hosts plus the file's 2.
    const AppSettings before = view->session().draft();
    load->click(); // unreadable
    load->click(); // cancelled
    EXPECT_EQ(view->session().draft(), before);
    ASSERT_TRUE(view->waitForPreview());
    EXPECT_EQ(find<QLabel>(*view, "hostCount")->text(), "6 hosts");
}

TEST_F(OptionsViewTest, PlaySoundAndEditCustomMenuActAtOnce) {
    auto view = open();
    auto* sound = find<QComboBox>(*view, "soundName");
    const int glass = sound->findText("Glass");
    sound->setCurrentIndex(glass);
    emit sound->activated(glass);
    // Plays the choice in the draft, while the model still has its own sound.
    find<QPushButton>(*view, "playSound")->click();
    EXPECT_EQ(world.sound->played, std::vector<std::string>{"Glass"});
    EXPECT_EQ(model->settings().soundName, "Ping") << "nothing applied";

    const auto path = temp.path() / "CustomMenu.ini";
    EXPECT_EQ(find<QLabel>(*view, "customMenuPath")->text().toStdString(), path.string());
    auto* edit = find<QPushButton>(*view, "editCustomMenu");
    EXPECT_EQ(edit->text(), QString::fromUtf8("Edit Custom Menu\u2026"));
    // The file is not part of the draft: it is created and revealed at the click, so a later
    // Cancel has nothing to take back.
    edit->click();
    EXPECT_TRUE(std::filesystem::exists(path));
    ASSERT_EQ(world.workspace->revealed.size(), 1u);
    EXPECT_EQ(world.workspace->revealed[0], path);
    EXPECT_TRUE(view->isVisible()) << "the dialog stays open";
    find<QPushButton>(*view, "cancel")->click();
    EXPECT_TRUE(std::filesystem::exists(path)) << "cancelling does not undo it";
}

TEST_F(OptionsViewTest, AlertsPlaceholdersColumnsAndFontSize) {
    AppSettings s = model->settings();
    // The label shows whole numbers and cuts the fraction: 13.7 reads 13, not 14.
    s.fontSize = 13.7;
    s.visibleColumns = {"hostName", "nonsense"};
    model->apply(s, true);
    // The model normalises but keeps the fraction.
    ASSERT_DOUBLE_EQ(model->settings().fontSize, 13.7);
    auto view = open();

    // The label is compared with CommandTemplate's own tokens, joined by two spaces, so a token
    // added there has to appear in the dialog, and the fixed 12 below has to grow with it.
    QStringList tokens;
    for (const auto& t : CommandTemplate::tokens())
        tokens << QString::fromStdString(t.first);
    ASSERT_EQ(tokens.size(), 12);
    auto* placeholders = find<QLabel>(*view, "placeholders");
    EXPECT_EQ(placeholders->text(), tokens.join("  "));
    EXPECT_TRUE(placeholders->textInteractionFlags() & Qt::TextSelectableByMouse);

    EXPECT_EQ(find<QLabel>(*view, "fontSizeValue")->text(), "13");
    EXPECT_EQ(find<QSlider>(*view, "fontSizeSlider")->minimum(), 10);
    EXPECT_EQ(find<QSlider>(*view, "fontSizeSlider")->maximum(), 22);

    auto* grid = find<QWidget>(*view, "columns");
    // Each of the 22 columns has a box. A key that names no column has none, yet it has to stay in
    // the draft when another box is clicked.
    const auto boxes = grid->findChildren<QCheckBox*>();
    ASSERT_EQ(boxes.size(), 22);
    int checked = 0;
    for (auto* box : boxes)
        checked += box->isChecked() ? 1 : 0;
    EXPECT_EQ(checked, 1) << "an unknown key checks nothing";
    EXPECT_TRUE(find<QCheckBox>(*view, "column_hostName")->isChecked());
    EXPECT_EQ(find<QCheckBox>(*view, "column_percentFailed")->text(), "% Failed");
    find<QCheckBox>(*view, "column_hostName")->click();
    EXPECT_EQ(view->session().draft().visibleColumns, std::vector<std::string>{"nonsense"});

    // Unchecking every column and applying gives the default set.
    find<QCheckBox>(*view, "column_hostName")->click();
    // The click above ticked the box and this one unticks it, which leaves just the unknown key in
    // the list.
    find<QCheckBox>(*view, "column_hostName")->click();
    AppSettings d = view->session().draft();
    // No box can remove the unknown key, so the list is emptied through the draft, and the boxes
    // have to follow.
    d.visibleColumns.clear();
    view->session().setDraft(d);
    EXPECT_FALSE(find<QCheckBox>(*view, "column_hostName")->isChecked());
    find<QPushButton>(*view, "apply")->setEnabled(true);
    view->session().apply(*model, false);
    EXPECT_EQ(model->settings().visibleColumns, AppSettings::defaultVisibleColumns());
}

TEST_F(OptionsViewTest, WindowPresentsItWhileTheModelAsks) {
    load("127.0.0.1");
    MainWindow window(*model);
    // Done before the model's flag is raised, so that the window has a dialog to present when
    // asked.
    installShellDialogs(window);
    window.show();
    model->setShowOptions(true);
    QApplication::processEvents();
    auto* view = window.findChild<OptionsView*>();
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(view->windowModality(), Qt::WindowModal);

    find<QPushButton>(*view, "cancel")->click();
    QApplication::processEvents();
    EXPECT_FALSE(model->showOptions()) << "the dismissal goes back to the model";
    // processEvents() does not carry out a deleteLater() made at this level, so the deletion is
    // forced here. Without it the old dialog could still be found as a child of the window.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window.findChild<OptionsView*>(), nullptr);

    // A second presentation starts from the model's settings again; the model can take it down.
    model->setShowOptions(true);
    QApplication::processEvents();
    // Looked up again, as the earlier pointer belonged to a dialog that has been deleted.
    view = window.findChild<OptionsView*>();
    ASSERT_TRUE(view);
    ASSERT_TRUE(view->waitForPreview());
    EXPECT_EQ(find<QLabel>(*view, "hostCount")->text(), "1 host");
    // This time the model withdraws the dialog itself, with no button pressed.
    model->setShowOptions(false);
    QApplication::processEvents();
    EXPECT_FALSE(view->isVisible());

    model->setShowHelp(true);
    QApplication::processEvents();
    auto* help = window.findChild<QDialog*>("help");
    ASSERT_TRUE(help);
    EXPECT_TRUE(help->isVisible());
    // Escape rejects a QDialog, and the model's flag has to follow as it does for the Cancel
    // button above.
    QTest::keyClick(help, Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_FALSE(model->showHelp());
}

// Ping Options and Help are dialogs of the main window: transient for it, with no minimise or
// maximise button asked for, and one that a window manager minimises anyway comes back with the
// window it took along.
TEST_F(OptionsViewTest, DialogsBelongToTheMainWindowAndComeBackFromMinimising) {
    MainWindow window(*model);
    installShellDialogs(window);
    window.show();
    // The window has to be on screen first: its native handle is compared below, and minimising is
    // about a window that is shown.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The name is the dialog's object name; ask() raises or withdraws the model's request for it.
    struct Case {
        const char* name;
        std::function<void(bool)> ask;
    };
    const Case cases[] = {
        {"options", [&](bool on) { model->setShowOptions(on); }},
        {"help", [&](bool on) { model->setShowHelp(on); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.ask(true);
        QApplication::processEvents();
        auto* dialog = window.findChild<QDialog*>(c.name);
        ASSERT_TRUE(dialog);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        const Qt::WindowFlags flags = dialog->windowFlags();
        // The flags combine the window type with the hints, so the hint bits are masked off before
        // comparing.
        EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
        EXPECT_TRUE(flags & Qt::WindowTitleHint);
        EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
        EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
        EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
        ASSERT_TRUE(dialog->windowHandle());
        // Compares the native windows, since the transient relation is what a window manager sees.
        EXPECT_EQ(dialog->windowHandle()->transientParent(), window.windowHandle());

        // What a window manager that minimises the whole group does: the owner first, then the dialog.
        window.setWindowState(window.windowState() | Qt::WindowMinimized);
        dialog->setWindowState(dialog->windowState() | Qt::WindowMinimized);
        // Lets the state changes take effect. By the end of this turn both windows have to be
        // back, not the dialog alone.
        QApplication::processEvents();
        EXPECT_FALSE(dialog->isMinimized());
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_FALSE(window.isMinimized());
        EXPECT_TRUE(window.isVisible());

        c.ask(false);
        QApplication::processEvents();
        // Deletes the closed dialog for good before the next row asks for its own.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Renders every tab to PNG files in $SL_RENDER_DIR for looking at them; checks only that each
// tab paints.
TEST_F(OptionsViewTest, EveryTabRenders) {
    load("127.0.0.1\n10.0.0.0/8");
    auto view = open();
    view->session().insertExample();
    ASSERT_TRUE(view->waitForPreview());
    auto* tabs = find<QTabWidget>(*view, "tabs");
    // Null when the variable is not set. No picture is written then, and the size checks still
    // run.
    const char* dir = std::getenv("SL_RENDER_DIR");
    // Both sizes are read when the list is built, before the loop resizes anything.
    for (const QSize size : {view->size(), view->minimumSize()}) {
        view->resize(size);
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            // Laying out a tab can post further events, so a few turns are run before the picture
            // is taken.
            for (int turn = 0; turn < 3; ++turn)
                QApplication::processEvents();
            const QImage image = view->grab().toImage();
            // The picture is measured in device pixels: at a ratio of 2, a dialog of 740 by 620
            // gives 1480 by 1240.
            EXPECT_EQ(image.size(), size * image.devicePixelRatio());
            if (dir) {
                // Size, index and title make the name unique, for example options-740-0-Hosts.
                const QString base = QString(dir) + "/options-" + QString::number(size.width()) + "-" +
                                     QString::number(i) + "-" + tabs->tabText(i);
                image.save(base + ".png");
                // A scrolling page gets a second picture from its end, for what the first one cuts
                // off.
                if (auto* page = qobject_cast<QScrollArea*>(tabs->currentWidget())) {
                    page->verticalScrollBar()->setValue(page->verticalScrollBar()->maximum());
                    view->grab().save(base + "-end.png");
                }
            }
        }
    }
}

} // namespace
} // namespace sl::test

namespace sl::test {
namespace {

// The text has notes on some lines and no final newline, so a dialog that rebuilt the list from
// its parsed hosts, or tidied it, would not give the same string back.
TEST_F(OptionsViewTest, ShowsAndSavesALongHostListUnchanged) {
    std::string list;
    for (int i = 0; i < 120000; ++i)
        list += "127." + std::to_string(i >> 16) + "." + std::to_string((i >> 8) & 255) + "." +
                std::to_string(i & 255) + (i % 1000 == 0 ? " # a note" : "") + "\n";
    list += "last.example";
    {
        AppSettings s = model->settings();
        s.hostList = list;
        s.expansionLimit = 1048576;
        model->apply(s, false);
    }
    // Made here instead of by open(), whose wait for the preview could let the filling finish
    // before it is looked at.
    auto view = std::make_unique<OptionsView>(*model);
    view->show();
    auto* editor = find<QPlainTextEdit>(*view, "hostList");
    ASSERT_TRUE(editor);
    // The list goes in over several turns; the editor takes no typing until it is all there.
    EXPECT_TRUE(view->editorFilling());
    EXPECT_TRUE(editor->isReadOnly());
    // The cap on turns makes a filling that stalls fail the next check instead of hanging the
    // test.
    for (int turn = 0; turn < 10000 && view->editorFilling(); ++turn)
        QApplication::processEvents();
    EXPECT_FALSE(view->editorFilling());
    EXPECT_FALSE(editor->isReadOnly());
    EXPECT_EQ(editor->toPlainText().toStdString(), list);
    EXPECT_EQ(editor->textCursor().position(), 0);
    EXPECT_FALSE(editor->document()->isUndoAvailable()); // loading is no edit to take back
    ASSERT_TRUE(view->waitForPreview());
    // The dialog's preview and the model each work out the number of hosts, and the two must
    // agree.
    EXPECT_EQ(find<QLabel>(*view, "hostCount")->text(), QString::number(model->records().size()) + " hosts");

    // Typing then works on the whole list, and Apply saves it as shown.
    editor->moveCursor(QTextCursor::End);
    // Joins the last line, which has no line end, and makes it last.examplex.
    QTest::keyClicks(editor, "x");
    find<QPushButton>(*view, "apply")->click();
    EXPECT_EQ(model->settings().hostList, list + "x");
}

// While the editor is being filled it holds only part of the list, and saving from it then would
// lose the rest. So the test edits and applies with the filling still under way and expects the
// full text.
TEST_F(OptionsViewTest, ApplyWhileALongListIsStillGoingInSavesItWhole) {
    std::string list;
    for (int i = 0; i < 120000; ++i)
        list += "127.1." + std::to_string(i >> 8) + "." + std::to_string(i & 255) + "\n";
    AppSettings s = model->settings();
    s.hostList = list;
    s.expansionLimit = 1048576;
    model->apply(s, false);
    auto view = std::make_unique<OptionsView>(*model);
    view->show();
    // The test has run no turn of the event loop since show(), so the filling cannot have
    // finished.
    ASSERT_TRUE(view->editorFilling());
    // An edit of the list from a button puts the rest in first, then appends.
    find<QPushButton>(*view, "insertExample")->click();
    EXPECT_FALSE(view->editorFilling());
    // The list ends with a newline and the join adds another, which leaves a blank line before the
    // example.
    const std::string expected = list + "\n" + OptionsSession::exampleList();
    EXPECT_EQ(find<QPlainTextEdit>(*view, "hostList")->toPlainText().toStdString(), expected);
    find<QPushButton>(*view, "apply")->click();
    EXPECT_EQ(model->settings().hostList, expected);
}

} // namespace
} // namespace sl::test
