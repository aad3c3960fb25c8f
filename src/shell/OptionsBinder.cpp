/*
 * An edit makes one round trip: the control's signal writes the field through the session, the
 * session replaces its draft and notifies its listener, and the owner answers with sync(), which
 * runs the stored syncers in the order they were added, the edited control's own included. The
 * loop ends there because syncers compare first, block signals, or serve controls whose edit
 * signal stays silent when code changes them. Syncers hold bare widget pointers, so sync() must
 * not run once the controls are gone.
 */
#include "shell/OptionsBinder.h"

#include "uikit/Theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSlider>

#include <algorithm>
#include <cmath>

namespace sl {

OptionsBinder::OptionsBinder(OptionsSession& session) : session_(session) {}

void OptionsBinder::add(std::function<void()> syncer) {
    syncers_.push_back(std::move(syncer));
}

void OptionsBinder::sync() {
    // A syncer must not call add(): growing the vector would invalidate this loop.
    for (const auto& syncer : syncers_)
        syncer();
}

QCheckBox* OptionsBinder::toggle(bool AppSettings::*field, const QString& title) {
    auto* box = new QCheckBox(title);
    QObject::connect(box, &QCheckBox::toggled, &context_,
                     [this, field](bool on) { session_.set(field, on); });
    add([this, box, field] { FormKit::checkQuietly(box, session_.draft().*field); });
    return box;
}

FormKit::NumberRow* OptionsBinder::number(std::int64_t AppSettings::*field, std::int64_t lo, std::int64_t hi,
                                          const QString& unit) {
    auto* row = new FormKit::NumberRow(lo, hi, unit);
    // Clamping here would fight the typing: with a lower end of 100, the 5 that begins 500 would
    // become 100 at once.
    QObject::connect(row, &FormKit::NumberRow::typed, &context_,
                     [this, field](qint64 value) { session_.set(field, std::int64_t{value}); });
    QObject::connect(row, &FormKit::NumberRow::editingFinished, &context_,
                     [this, row, field] { row->resetText(session_.draft().*field); });
    QObject::connect(row, &FormKit::NumberRow::stepped, &context_, [this, row, field, lo, hi](int steps) {
        // A typed value outside the range steps from the nearer end of it.
        const std::int64_t current = std::clamp(session_.draft().*field, lo, hi);
        // With a range of 100...120000, a typed 50 counts as 100 and one step up gives 101; a step
        // up from 120000 stays there.
        session_.set(field, std::clamp(current + steps, lo, hi));
        // Also over a field the user has just emptied.
        row->resetText(session_.draft().*field);
    });
    add([this, row, field] { row->showValue(session_.draft().*field); });
    return row;
}

QLineEdit* OptionsBinder::textField(std::string AppSettings::*field, const QString& placeholder) {
    auto* edit = new QLineEdit;
    edit->setPlaceholderText(placeholder);
    edit->setMinimumWidth(200);
    QObject::connect(edit, &QLineEdit::textEdited, &context_,
                     [this, field](const QString& text) { session_.set(field, text.toStdString()); });
    add([this, edit, field] {
        const QString value = QString::fromStdString(session_.draft().*field);
        // setText() moves the cursor to the end and clears the undo history, so it is skipped
        // while the text already matches, as it does right after a keystroke.
        if (edit->text() != value)
            edit->setText(value);
    });
    return edit;
}

QComboBox* OptionsBinder::choice(std::vector<std::pair<QString, int>> items, std::function<int()> read,
                                 std::function<void(int)> write) {
    auto* combo = new QComboBox;
    combo->setMinimumWidth(170);
    for (const auto& [text, value] : items)
        combo->addItem(text, value);
    // activated fires for a user's choice, not for a selection made by code. The value travels as
    // item data, so write() gets the enum's number and not the row.
    QObject::connect(combo, &QComboBox::activated, &context_,
                     [combo, write](int index) { write(combo->itemData(index).toInt()); });
    add([combo, read] { FormKit::selectQuietly(combo, combo->findData(read())); });
    return combo;
}

QComboBox* OptionsBinder::soundPicker() {
    auto* combo = new QComboBox;
    combo->setObjectName("soundName");
    combo->setMinimumWidth(170);
    for (const auto& name : SoundCatalog::names())
        combo->addItem(QString::fromStdString(name));
    QObject::connect(combo, &QComboBox::activated, &context_, [this, combo](int index) {
        session_.set(&AppSettings::soundName, combo->itemText(index).toStdString());
    });
    add([this, combo] {
        FormKit::selectQuietly(
            combo, combo->findText(QString::fromStdString(session_.draft().soundName), Qt::MatchExactly));
    });
    return combo;
}

QWidget* OptionsBinder::fontSizeRow() {
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    auto* slider = new QSlider(Qt::Horizontal, row);
    slider->setObjectName("fontSizeSlider");
    // Set before the connection below: a new slider stands at 0 and the range moves it to 10,
    // which must not reach the draft as an edit.
    slider->setRange(10, 22);
    slider->setSingleStep(1);
    slider->setPageStep(1);
    slider->setMinimumWidth(120);
    auto* value = new QLabel(row);
    value->setObjectName("fontSizeValue");
    value->setFixedWidth(28);
    value->setFont(Theme::withMonospacedDigits(QApplication::font()));
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    h->addWidget(slider);
    h->addWidget(value);
    QObject::connect(slider, &QSlider::valueChanged, &context_,
                     [this](int v) { session_.set(&AppSettings::fontSize, static_cast<double>(v)); });
    add([this, slider, value] {
        const double size = session_.draft().fontSize;
        // The draft may hold sizes the slider cannot: 13.5 shows as 13, and 30 puts the slider at
        // 22 with 30 in the label.
        const auto whole = static_cast<long long>(std::trunc(size));
        const int position = static_cast<int>(std::clamp<long long>(whole, 10, 22));
        if (slider->value() != position) {
            // Without the block, placing the slider at 13 for a draft of 13.5 would write 13 back
            // into the draft.
            const QSignalBlocker block(slider);
            slider->setValue(position);
        }
        value->setText(QString::number(whole));
    });
    return row;
}

QWidget* OptionsBinder::columnGrid() {
    std::vector<QCheckBox*> boxes;
    for (ColumnID c : allCases<ColumnID>()) {
        auto* box = new QCheckBox(qs(title(c)));
        box->setObjectName(QString("column_") + qs(rawValue(c)));
        // Visible columns are a list in the settings, not one bool field each, so toggle() cannot
        // bind them.
        QObject::connect(box, &QCheckBox::toggled, &context_,
                         [this, c](bool on) { session_.setColumn(c, on); });
        add([this, box, c] { FormKit::checkQuietly(box, session_.column(c)); });
        boxes.push_back(box);
    }
    auto* grid = new FormKit::CheckGrid(std::move(boxes));
    grid->setObjectName("columns");
    return grid;
}

} // namespace sl
