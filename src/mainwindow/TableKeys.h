#pragma once

// The host table's keys: an application event filter that sees every key press of the table's
// window before the window's shortcuts and widgets do, and turns the table's keys (arrows, page
// keys, Home and End, Left and Right, Escape, the copy and select-all chords, type-ahead) into
// AppModel calls. A handled key is consumed; every other key passes on unchanged. Keys are taken
// only while the table's window is the active window, no modal window and no popup menu is open,
// and the focus widget does not edit text.
//
// It also registers AppModel's focusTable hook: the selection operations call it and the table takes the
// keyboard. Main thread only; the model outlives it.

#include "appmodel/AppModel.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <string>

class QWidget;

namespace sl {

class TableKeys : public QObject {
    Q_OBJECT
public:
    // One key press as the key map reads it. Ctrl stands for the command key, Alt for option,
    // Meta for control.
    struct Key {
        int key = 0; // Qt::Key
        Qt::KeyboardModifiers modifiers;
        QString text; // characters the key produced
        bool autoRepeat = false;
    };

    // What a key asks of the model.
    struct Action {
        enum class Kind {
            none,
            move,     // moveSelection(by, extending)
            jump,     // jumpSelection(toEnd, extending)
            collapse, // setLeadGroupCollapsed(true); handled when it returns true
            expand,   // setLeadGroupCollapsed(false)
            clearSelection,
            clearQuery,
            copyRows, // copySelectionOrVisible()
            copyHostNames,
            copyAddresses,
            selectAll,
            typeSelect, // typeSelect(text)
        };
        Kind kind = Kind::none;
        std::int64_t by = 0;
        bool extending = false;
        bool toEnd = false;
        std::string text{};
        friend bool operator==(const Action&, const Action&) = default;
    };

    // `focusTarget` is the widget that takes the keyboard for the table; its window is the one
    // whose keys are read.
    TableKeys(AppModel& model, QWidget* focusTarget, QObject* parent = nullptr);
    ~TableKeys() override;

    // Rows moved by Page Up / Page Down, never below 1.
    void setPageRows(int rows);
    int pageRows() const { return pageRows_; }

    // The key map alone: no gate, no model call.
    static Action map(const Key& key, int pageRows, bool selectionEmpty, bool queryEmpty);
    // The gate: the target's window is active, no modal window or popup is open, and the focus
    // widget does not edit text.
    bool gateOpen() const;
    // Gate, key map and the model call; true when the key was handled.
    bool handle(const Key& key);

    // The standard Copy and Select All commands of the menus reach the table while its target
    // holds the keyboard: they do what Ctrl+C and Ctrl+A do there.
    bool isFocusTarget(const QWidget* widget) const { return target_ && widget == target_; }
    void copy();
    void selectAll();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void grabFocusIfIdle();
    bool perform(const Action& action);

    AppModel& model_;
    QPointer<QWidget> target_;
    int pageRows_ = 8;
};

} // namespace sl
