#pragma once

// Binds the options dialog's controls to the fields of the session's draft: each control made here
// writes its field when the user edits it, and the binder keeps one syncer per control that shows
// the draft's value when it differs from what the control shows (without reporting it back as an
// edit). sync() runs them all; the dialog calls it after every change of the draft.
//
// Main thread only. The session outlives the binder. The controls belong to their Qt parents;
// their edits reach the session only while the binder lives, so a control that reports an edit
// while its dialog is torn down (a field losing the focus) touches nothing.

#include "hostdata/Columns.h"
#include "hostdata/Settings.h"
#include "shell/OptionsSession.h"
#include "uikit/FormKit.h"
#include "uikit/QtText.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QWidget;

namespace sl {

class OptionsBinder {
public:
    explicit OptionsBinder(OptionsSession& session);
    OptionsBinder(const OptionsBinder&) = delete;
    OptionsBinder& operator=(const OptionsBinder&) = delete;

    // A check box titled `title`.
    QCheckBox* toggle(bool AppSettings::*field, const QString& title);
    // A number row over lo...hi whose stepper moves by one within that range; what is typed is
    // kept unclamped until the draft is normalised.
    FormKit::NumberRow* number(std::int64_t AppSettings::*field, std::int64_t lo, std::int64_t hi,
                               const QString& unit);
    QLineEdit* textField(std::string AppSettings::*field, const QString& placeholder = {});
    // A drop-down list of every case of E, by title, in their order.
    template <typename E> QComboBox* picker(E AppSettings::*field) {
        std::vector<std::pair<QString, int>> items;
        for (E value : allCases<E>())
            items.emplace_back(qs(title(value)), static_cast<int>(value));
        return choice(
            std::move(items), [this, field] { return static_cast<int>(session_.draft().*field); },
            [this, field](int value) { session_.set(field, static_cast<E>(value)); });
    }
    // The alert sound by name.
    QComboBox* soundPicker();
    // The slider over the whole point sizes 10...22 and the size shown beside it.
    QWidget* fontSizeRow();
    // One check box per column, in the fixed column order, in a grid that reflows.
    QWidget* columnGrid();

    // A syncer for a control bound by hand.
    void add(std::function<void()> syncer);
    // Shows the draft in every bound control.
    void sync();

private:
    QComboBox* choice(std::vector<std::pair<QString, int>> items, std::function<int()> read,
                      std::function<void(int)> write);

    OptionsSession& session_;
    std::vector<std::function<void()>> syncers_;
    // The context of every connection made here: they end with the binder.
    QObject context_;
};

} // namespace sl
