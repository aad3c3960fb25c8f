/*
 * Covers table keys on two levels. TableKeys::map is checked as a plain function from a key, the
 * page size and two state flags to an action, using a table of cases. The remaining tests send
 * real key events to a shown window and check that they change the model, that the gate closes
 * while something else should get the keys, and that unhandled keys are passed on.
 */
#include "mainwindow/TableKeys.h"

#include "TableFixture.h"

#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>

namespace sl::test {
namespace {

using K = TableKeys::Action::Kind;
using A = TableKeys::Action;
// Short modifier names keep the rows of the case table readable, as in C | S for Ctrl+Shift.
constexpr auto C = Qt::ControlModifier;
constexpr auto S = Qt::ShiftModifier;
constexpr auto O = Qt::AltModifier;
constexpr auto M = Qt::MetaModifier;

// One row of the key table. An `expected` of {} is the default action, which means the key is not
// taken and passes on.
struct MapCase {
    const char* name;
    int key;
    Qt::KeyboardModifiers mods;
    QString text;
    bool repeat;
    bool selectionEmpty;
    bool queryEmpty;
    A expected;
};

TEST(TableKeysMapTest, KeyMap) {
    // Ctrl combinations carry the control character a keyboard would send, such as "\x03" for
    // Ctrl+C, so shortcuts have to be recognised by key code and modifiers, not by text.
    // Type-select goes by the text instead: one letter, digit or colon is taken and lower-cased,
    // beyond ASCII too, while "_", "/", a space or two characters pass on.
    const MapCase cases[] = {
        {"up", Qt::Key_Up, {}, "", false, true, true, {.kind = K::move, .by = -1}},
        {"shift down", Qt::Key_Down, S, "", false, true, true, {.kind = K::move, .by = 1, .extending = true}},
        {"alt down is down", Qt::Key_Down, O, "", false, true, true, {.kind = K::move, .by = 1}},
        {"ctrl up jumps to first", Qt::Key_Up, C, "", false, true, true, {.kind = K::jump}},
        {"ctrl shift down extends to last",
         Qt::Key_Down,
         C | S,
         "",
         false,
         true,
         true,
         {.kind = K::jump, .extending = true, .toEnd = true}},
        {"page down", Qt::Key_PageDown, {}, "", false, true, true, {.kind = K::move, .by = 13}},
        {"shift page up",
         Qt::Key_PageUp,
         S,
         "",
         false,
         true,
         true,
         {.kind = K::move, .by = -13, .extending = true}},
        {"home", Qt::Key_Home, {}, "", false, true, true, {.kind = K::jump}},
        {"shift end",
         Qt::Key_End,
         S,
         "",
         false,
         true,
         true,
         {.kind = K::jump, .extending = true, .toEnd = true}},
        {"left collapses", Qt::Key_Left, {}, "", false, true, true, {.kind = K::collapse}},
        {"ctrl right expands", Qt::Key_Right, C, "", false, true, true, {.kind = K::expand}},
        {"escape with selection", Qt::Key_Escape, {}, "", false, false, false, {.kind = K::clearSelection}},
        {"escape with query", Qt::Key_Escape, C, "", false, true, false, {.kind = K::clearQuery}},
        {"escape otherwise", Qt::Key_Escape, {}, "", false, true, true, {}},
        {"ctrl alt c", Qt::Key_C, C | O, "\x03", false, true, true, {.kind = K::copyAddresses}},
        {"ctrl alt shift c", Qt::Key_C, C | O | S, "", false, true, true, {}},
        {"ctrl meta c", Qt::Key_C, C | M, "", false, true, true, {}},
        {"ctrl c", Qt::Key_C, C, "\x03", false, true, true, {.kind = K::copyRows}},
        {"ctrl shift c", Qt::Key_C, C | S, "", false, true, true, {.kind = K::copyHostNames}},
        {"ctrl shift a", Qt::Key_A, C | S, "", false, true, true, {}},
        {"ctrl a", Qt::Key_A, C, "\x01", false, true, true, {.kind = K::selectAll}},
        {"ctrl x", Qt::Key_X, C, "\x18", false, true, true, {}},
        {"alt letter", Qt::Key_B, O, "b", false, true, true, {}},
        {"meta letter", Qt::Key_B, M, "b", false, true, true, {}},
        {"letter", Qt::Key_B, {}, "b", false, true, true, {.kind = K::typeSelect, .text = "b"}},
        {"capital lower-cased", Qt::Key_B, S, "B", false, true, true, {.kind = K::typeSelect, .text = "b"}},
        {"digit", Qt::Key_7, {}, "7", false, true, true, {.kind = K::typeSelect, .text = "7"}},
        {"dot colon dash", Qt::Key_Colon, S, ":", false, true, true, {.kind = K::typeSelect, .text = ":"}},
        {"accented letter",
         Qt::Key_Eacute,
         {},
         "\u00C9",
         false,
         true,
         true,
         {.kind = K::typeSelect, .text = "\u00E9"}},
        {"repeat passes", Qt::Key_B, {}, "b", true, true, true, {}},
        {"underscore", Qt::Key_Underscore, S, "_", false, true, true, {}},
        {"slash", Qt::Key_Slash, {}, "/", false, true, true, {}},
        {"two characters", Qt::Key_unknown, {}, "ab", false, true, true, {}},
        {"space", Qt::Key_Space, {}, " ", false, true, true, {}},
        {"tab", Qt::Key_Tab, {}, "\t", false, true, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TableKeys::Key key{c.key, c.mods, c.text, c.repeat};
        // The whole action is compared, so fields a row leaves out must keep their defaults: a
        // stray `extending` would fail. The page size of 13 is what Page Down returns as `by`, and
        // Page Up returns as -13.
        EXPECT_EQ(TableKeys::map(key, 13, c.selectionEmpty, c.queryEmpty), c.expected);
    }
    // A page of 0 or less still moves one row.
    EXPECT_EQ(TableKeys::map({Qt::Key_PageDown, {}, "", false}, 0, true, true).by, 1);
}

class TableKeysTest : public TableTest {
protected:
    void SetUp() override {
        // Group A also holds a host starting with "b", so typing that letter has a candidate in
        // each group, and the first in row order is b1.test.
        load("group: A\na1.test\na2.test\nb1.test\ngroup: B\nb2.test\nc1.test\n");
        show();
        // The window must be shown and active before this, or the focus request would not take
        // effect yet.
        table->focusTarget()->setFocus();
        settle();
    }
    // Translates the selection lead from an id to a host name. Gives "" when there is no lead or
    // its id matches no record.
    std::string lead() const {
        const auto& l = model->selectionLead();
        for (const auto& r : model->records())
            if (l && r.id == *l)
                return r.target.host;
        return "";
    }
    void press(int key, Qt::KeyboardModifiers mods = {}, const QString& text = {}) {
        // The key goes to the window and not to the table, so the test also covers the way from
        // there to the key handler.
        QTest::keyClick(window.get(), static_cast<Qt::Key>(key), mods);
        (void)text;
        settle();
    }
    void type(char c) {
        QTest::keyClick(window.get(), c);
        settle();
    }
};

TEST_F(TableKeysTest, KeysReachTheModelThroughTheWindow) {
    // With nothing selected yet, Down lands on the first row.
    press(Qt::Key_Down);
    EXPECT_EQ(lead(), "a1.test");
    // Extends from a1.test to a2.test, which makes two selected rows.
    press(Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(model->selection().size(), 2u);
    press(Qt::Key_End);
    EXPECT_EQ(lead(), "c1.test");
    press(Qt::Key_Home);
    EXPECT_EQ(lead(), "a1.test");
    type('b');
    EXPECT_EQ(lead(), "b1.test");
    // Left folds the lead's group; Right opens it again.
    press(Qt::Key_Left);
    // The lead is b1.test, which belongs to group A despite its name.
    EXPECT_EQ(model->collapsedGroups().count("A"), 1u);
    press(Qt::Key_Right);
    EXPECT_TRUE(model->collapsedGroups().empty());
    // Ctrl+C copies the selected rows; the pasteboard fake holds them.
    press(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(world.pasteboard->texts.size(), 1u);
    // Escape: selection, then filter text, then passes on.
    model->setQuery("zzz");
    // No host contains "zzz", so the selected row is filtered out of view. The selection still
    // exists, and the first Escape must clear that and leave the query alone.
    settle();
    press(Qt::Key_Escape);
    EXPECT_TRUE(model->selection().empty());
    EXPECT_EQ(model->query(), "zzz");
    press(Qt::Key_Escape);
    EXPECT_EQ(model->query(), "");
    // The query is empty again, so all five hosts are visible and get selected.
    press(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(model->selection().size(), 5u);
}

TEST_F(TableKeysTest, GateClosedForTextFieldsMenusAndModalWindows) {
    // A text field with the focus gets every key.
    auto* field = new QLineEdit(window.get());
    // A child added to a window that is already visible stays hidden until it is shown, and a
    // hidden field cannot take the focus.
    field->show();
    field->setFocus();
    settle();
    // Without the focus in the field, the checks below would say nothing about the gate.
    ASSERT_TRUE(field->hasFocus());
    press(Qt::Key_Down);
    press(Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(model->selection().empty());
    EXPECT_FALSE(table->keys()->gateOpen());
    // A read-only field does not edit text.
    field->setReadOnly(true);
    // The field still has the focus here, so being read-only is the one thing that opens the gate.
    // No settle() is needed, because the state is read at the moment of the call.
    EXPECT_TRUE(table->keys()->gateOpen());
    field->setReadOnly(false);
    table->focusTarget()->setFocus();
    // Confirms an open gate before the next case, so that a closed one afterwards can only come
    // from the menu.
    EXPECT_TRUE(table->keys()->gateOpen());

    // An open menu.
    QMenu menu;
    menu.addAction("x");
    // popup() returns immediately, where exec() would block the test until the menu closed.
    menu.popup(QPoint(10, 10));
    settle();
    EXPECT_FALSE(table->keys()->gateOpen());
    menu.close();
    settle();
    EXPECT_TRUE(table->keys()->gateOpen());

    // A window-modal dialog.
    QDialog dialog(window.get());
    // Set before show(), since a change of modality does not take effect on a window that is
    // already visible.
    dialog.setWindowModality(Qt::WindowModal);
    dialog.show();
    settle();
    EXPECT_FALSE(table->keys()->gateOpen());
    // Closed before the last case, which would otherwise find the gate shut because of the dialog.
    dialog.close();
    settle();

    // Another window active.
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    settle();
    EXPECT_FALSE(table->keys()->gateOpen());
}

TEST_F(TableKeysTest, FocusTableAndPassedOnKeys) {
    auto* field = new QLineEdit(window.get());
    field->show();
    // Moves the focus away from the table, where SetUp() put it, so that focusTable() has
    // something to do.
    field->setFocus();
    settle();
    model->focusTable();
    EXPECT_TRUE(table->focusTarget()->hasFocus());
    // Left with nothing selected is not handled: the key passes on.
    TableKeys::Key left{Qt::Key_Left, {}, "", false};
    // The key map turns Left into a collapse even without a selection, so the refusal is made in
    // handle(), which has no lead whose group it could fold.
    EXPECT_FALSE(table->keys()->handle(left));
    // A selection by click calls focusTable through the model.
    field->setFocus();
    // The field has just taken the focus back, so the check below cannot pass on what the earlier
    // focusTable() call left behind.
    model->select(model->visibleRows()[0]->id, false, false);
    EXPECT_TRUE(table->focusTarget()->hasFocus());
}

} // namespace
} // namespace sl::test
