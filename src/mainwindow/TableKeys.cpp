/*
 * Runs key events through three stages: the event filter keeps those sent to widgets of the
 * target's window, the gate decides whether the table may act now, and a side-effect-free map
 * turns the key into an action that is then carried out on the model. A press can pass through
 * twice, first as a shortcut override that only claims the key, then as the press that does the
 * work. Both passes use the same map and gate, so they agree as long as the selection, query and
 * focus do not change in between. The remaining code gives the target widget the keyboard when
 * nothing else in its window holds it.
 */
#include "mainwindow/TableKeys.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextBoundaryFinder>
#include <QTextEdit>
#include <QThread>
#include <QWidget>

#include <algorithm>

namespace sl {

namespace {

using Kind = TableKeys::Action::Kind;

// Null counts as not editing, so the gate stays open when no widget has the focus.
bool editsText(const QWidget* w) {
    if (!w)
        return false;
    // These two count even when read-only, unlike the line edit and spin box below.
    if (qobject_cast<const QTextEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w))
        return true;
    if (const auto* line = qobject_cast<const QLineEdit*>(w))
        return !line->isReadOnly();
    // Spin boxes and editable combo boxes hold the focus on behalf of their inner line edit, so
    // the line edit test above does not catch them.
    if (const auto* spin = qobject_cast<const QAbstractSpinBox*>(w))
        return !spin->isReadOnly();
    if (const auto* combo = qobject_cast<const QComboBox*>(w))
        return combo->isEditable();
    return false;
}

// One user-perceived character whose first code point is a letter, mark or digit, or "-", "." or ":".
bool typeAheadCharacter(const QString& c) {
    if (c.isEmpty())
        return false;
    // The first boundary must be the end of the string: "e" plus a combining accent has size 2 and
    // boundary 2 and passes, while "ab" has boundary 1 and fails.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, c);
    if (graphemes.toNextBoundary() != c.size())
        return false;
    // Decoding to UCS-4 joins a surrogate pair, so a letter outside the basic plane is classified
    // as itself and not as half a pair.
    const char32_t first = c.toUcs4().value(0);
    if (first == U'-' || first == U'.' || first == U':')
        return true;
    switch (QChar::category(first)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

} // namespace

TableKeys::TableKeys(AppModel& model, QWidget* focusTarget, QObject* parent)
    : QObject(parent), model_(model), target_(focusTarget) {
    qApp->installEventFilter(this);
    // Replaces any earlier callback; a later table's keys replace this one.
    model_.setFocusTable([target = QPointer<QWidget>(focusTarget)] {
        // The model keeps this callback after the TableKeys object is gone, so it captures only
        // the guarded pointer, which turns null with the widget, and never `this`.
        if (target && target->window()->isVisible())
            target->setFocus(Qt::OtherFocusReason);
    });
    // A window that is already active sends no WindowActivate for a table made later, so the focus
    // is tried here as well.
    grabFocusIfIdle();
}

TableKeys::~TableKeys() {
    qApp->removeEventFilter(this);
}

void TableKeys::setPageRows(int rows) {
    pageRows_ = std::max(rows, 1);
}

TableKeys::Action TableKeys::map(const Key& k, int pageRows, bool selectionEmpty, bool queryEmpty) {
    const bool command = k.modifiers.testFlag(Qt::ControlModifier);
    const bool option = k.modifiers.testFlag(Qt::AltModifier);
    const bool control = k.modifiers.testFlag(Qt::MetaModifier);
    const bool shift = k.modifiers.testFlag(Qt::ShiftModifier);
    // Clamped again because this static function takes any value: 0 rows still moves by 1, and 12
    // rows makes Page Up move by -12.
    const std::int64_t page = std::max(pageRows, 1);
    Action a;
    switch (k.key) {
    case Qt::Key_Up:
        if (command)
            return {.kind = Kind::jump, .extending = shift};
        return {.kind = Kind::move, .by = -1, .extending = shift};
    case Qt::Key_Down:
        if (command)
            return {.kind = Kind::jump, .extending = shift, .toEnd = true};
        return {.kind = Kind::move, .by = 1, .extending = shift};
    case Qt::Key_PageUp:
        return {.kind = Kind::move, .by = -page, .extending = shift};
    case Qt::Key_PageDown:
        return {.kind = Kind::move, .by = page, .extending = shift};
    case Qt::Key_Home:
        return {.kind = Kind::jump, .extending = shift};
    case Qt::Key_End:
        return {.kind = Kind::jump, .extending = shift, .toEnd = true};
    case Qt::Key_Left:
        return {.kind = Kind::collapse};
    case Qt::Key_Right:
        return {.kind = Kind::expand};
    case Qt::Key_Escape:
        // Escape undoes one thing per press: the selection first, then the query. With both empty
        // the action stays `none` and the key passes on to other handlers.
        if (!selectionEmpty)
            return {.kind = Kind::clearSelection};
        if (!queryEmpty)
            return {.kind = Kind::clearQuery};
        return a;
    default:
        break;
    }

    // Chords go by the key, so that they hold whatever the Ctrl and Shift states make of the text.
    const bool isC = k.key == Qt::Key_C;
    const bool isA = k.key == Qt::Key_A;
    if (command && option) {
        if (!control && !shift && isC)
            return {.kind = Kind::copyAddresses};
        return a;
    }
    if (command && control)
        return a;
    if (command) {
        if (isC)
            return {.kind = shift ? Kind::copyHostNames : Kind::copyRows};
        if (!shift && isA)
            return {.kind = Kind::selectAll};
        return a;
    }
    // Past this point only plain or shifted keys remain, so a chord the table does not know can
    // never start a type-ahead.
    if (option || control)
        return a;
    // Lowercased so that Shift or Caps Lock makes no difference to the search text. Repeats are
    // dropped, so a held letter is sent once.
    const QString c = k.text.toLower();
    if (!k.autoRepeat && typeAheadCharacter(c))
        return {.kind = Kind::typeSelect, .text = c.toStdString()};
    return a;
}

bool TableKeys::gateOpen() const {
    if (!target_)
        return false;
    QWidget* window = target_->window();
    if (!window || !window->isVisible() || QApplication::activeWindow() != window)
        return false;
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget())
        return false;
    return !editsText(QApplication::focusWidget());
}

bool TableKeys::perform(const Action& a) {
    switch (a.kind) {
    case Kind::none:
        return false;
    case Kind::move:
        model_.moveSelection(a.by, a.extending);
        return true;
    case Kind::jump:
        model_.jumpSelection(a.toEnd, a.extending);
        return true;
    case Kind::collapse:
        // The model's answer decides whether the key is consumed; on false, Left or Right goes on
        // to the focused widget.
        return model_.setLeadGroupCollapsed(true);
    case Kind::expand:
        return model_.setLeadGroupCollapsed(false);
    case Kind::clearSelection:
        model_.clearSelection();
        return true;
    case Kind::clearQuery:
        model_.setQuery("");
        return true;
    case Kind::copyRows:
        model_.copySelectionOrVisible();
        return true;
    case Kind::copyHostNames:
        model_.copyHostNames();
        return true;
    case Kind::copyAddresses:
        model_.copyAddresses();
        return true;
    case Kind::selectAll:
        model_.selectAll();
        return true;
    case Kind::typeSelect:
        model_.typeSelect(a.text);
        return true;
    }
    return false;
}

bool TableKeys::handle(const Key& key) {
    Q_ASSERT(QThread::currentThread() == qApp->thread());
    if (!gateOpen())
        return false;
    return perform(map(key, pageRows_, model_.selection().empty(), model_.query().empty()));
}

void TableKeys::copy() {
    // Goes past the gate and the key map, so the caller must first establish that the command is
    // meant for the table, as isFocusTarget() does.
    perform({.kind = Kind::copyRows});
}

void TableKeys::selectAll() {
    perform({.kind = Kind::selectAll});
}

bool TableKeys::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::WindowActivate) {
        if (target_ && watched == target_->window())
            grabFocusIfIdle();
        return false;
    }
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride)
        return false;
    // Key events reach the window object first and then each widget up from the focus widget;
    // only widgets of the table's window count, and a handled key stops at the first of them.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || !target_ || widget->window() != target_->window())
        return false;
    // The cast holds because both event types let through above are delivered as QKeyEvent.
    auto* keyEvent = static_cast<QKeyEvent*>(event);
    const Key key{keyEvent->key(), keyEvent->modifiers(), keyEvent->text(), keyEvent->isAutoRepeat()};
    if (type == QEvent::ShortcutOverride) {
        // Claim the chords the table handles so that no menu shortcut takes them first; the key
        // press that follows does the work. Left and Right depend on the model's answer and are
        // left to the key press.
        if (!gateOpen())
            return false;
        // The action is worked out but not performed here; performing it would make one key press
        // act twice.
        const Action a = map(key, pageRows_, model_.selection().empty(), model_.query().empty());
        if (a.kind == Kind::none || a.kind == Kind::collapse || a.kind == Kind::expand)
            return false;
        event->accept();
        return true;
    }
    if (handle(key)) {
        event->accept();
        return true;
    }
    return false;
}

void TableKeys::grabFocusIfIdle() {
    if (!target_)
        return;
    QWidget* window = target_->window();
    if (!window->isVisible() || QApplication::activeWindow() != window || QApplication::activeModalWidget())
        return;
    QWidget* focus = window->focusWidget();
    // A widget that already holds the window's focus keeps it, so returning to the window does not
    // pull the user out of a text field.
    if (!focus || focus == window)
        target_->setFocus(Qt::OtherFocusReason);
}

} // namespace sl
