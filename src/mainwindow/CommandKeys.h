#pragma once

// The key combinations of the menu commands. The menus bind them; the scan buttons and the
// toolbar only name them in their tooltips, so both read them from here.

#include <QKeySequence>
#include <QString>

namespace sl::CommandKeys {

inline QKeySequence rescan() {
    return QKeySequence(Qt::CTRL | Qt::Key_R);
}
inline QKeySequence newScan() {
    return QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_R);
}
inline QKeySequence stop() {
    return QKeySequence(Qt::CTRL | Qt::Key_Period);
}
inline QKeySequence resetCounters() {
    return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R);
}
// Set explicitly: the standard Preferences key is empty on most Linux desktops.
inline QKeySequence options() {
    return QKeySequence(Qt::CTRL | Qt::Key_Comma);
}
inline QKeySequence loadAddresses() {
    return QKeySequence(Qt::CTRL | Qt::Key_O);
}
inline QKeySequence quit() {
    return QKeySequence(Qt::CTRL | Qt::Key_Q);
}
inline QKeySequence fullScreen() {
    return QKeySequence(Qt::Key_F11);
}
// Handled by the table's own key handling, named in the Copy tooltip.
inline QKeySequence copyRows() {
    return QKeySequence(Qt::CTRL | Qt::Key_C);
}

// The key as a tooltip names it: " (Ctrl+R)".
inline QString inParentheses(const QKeySequence& key) {
    return QStringLiteral(" (") + key.toString(QKeySequence::NativeText) + QStringLiteral(")");
}

} // namespace sl::CommandKeys
