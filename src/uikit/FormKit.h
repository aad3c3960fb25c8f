#pragma once

// Building blocks of the grouped forms in dialogs: scrolling pages of rounded row groups with
// titles lined up, captions in the secondary style, a number row (text field, stepper, unit) and a
// grid of check boxes that reflows with the width. The pieces know nothing of settings: whoever
// binds them to data connects their signals and shows values through them.
//
// Main thread only. Every widget here is owned by its Qt parent.

#include <QScrollArea>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace sl::FormKit {

// A label in the secondary text colour.
QLabel* secondaryLabel(const QString& text, QWidget* parent = nullptr);
// A wrapping label in the caption font and the secondary colour.
QLabel* caption(const QString& text, QWidget* parent = nullptr);
// `widget` with `name` as its object name.
QWidget* named(QWidget* widget, const char* name);

// A control shows a value without reporting it back as an edit.
void checkQuietly(QAbstractButton* box, bool on);
void selectQuietly(QComboBox* combo, int index);
// A button that Return does not press.
void noAutoDefault(QPushButton* button);

// A group of form rows in a rounded, tinted box with hairlines between the rows.
class FormGroup : public QWidget {
public:
    explicit FormGroup(QWidget* parent = nullptr);

    void addRow(QWidget* row);
    // A row with a title on the left and `control` after the group's column of titles. The title
    // is the buddy of the control's text field when it has one.
    void addTitled(const QString& title, QWidget* control, bool stretchControl = false);
    // A row holding `content` alone.
    void addPlain(QWidget* content);
    // Gives every title the width of the widest, so the controls line up.
    void alignTitles();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* layout_;
    std::vector<QLabel*> titles_;
};

// A scrolling page of form groups, section headers and footers.
class FormPage : public QScrollArea {
public:
    explicit FormPage(QWidget* parent = nullptr);

    // A new group at the end, under `header` when one is given.
    FormGroup* group(const QString& header = {});
    void footer(QLabel* label);
    // Lines up the titles of every group and ends the page; call once, after the last row.
    void finish();

    QWidget* content() const { return content_; }

private:
    QWidget* content_;
    QVBoxLayout* layout_ = nullptr;
    std::vector<FormGroup*> groups_;
};

// A rounded box on the text-background colour, to hold a borderless editor.
class EditorFrame : public QWidget {
public:
    explicit EditorFrame(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// As many columns of check boxes as fit with each at least `minCell` wide. Takes the boxes over.
class CheckGrid : public QWidget {
public:
    static constexpr int minCell = 190;

    CheckGrid(std::vector<QCheckBox*> boxes, QWidget* parent = nullptr);

    int columnCount() const { return columns_; }
    int heightFor(int columns) const;
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int fit(int width) const;
    void relayout(int columns);

    std::vector<QCheckBox*> boxes_;
    QGridLayout* grid_;
    int columns_ = 0;
};

// One number row: a right-aligned text field 80 wide with the range "lo–hi" as its tooltip, a
// stepper of two arrow buttons, and the unit in the secondary colour when it is not empty. The
// field steps like every number field of the desktop: Up and Down by one, Page Up and Page Down
// by `pageStep`, and the mouse wheel over the field or the arrows by one per notch. The arrows keep
// the focus in the field, as a spin box's do.
//
// The row keeps no value of its own: it reports typing and steps, and shows what it is given.
class NumberRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int fieldWidth = 80;
    static constexpr int pageStep = 10;

    NumberRow(std::int64_t lo, std::int64_t hi, const QString& unit, QWidget* parent = nullptr);

    std::int64_t lowest() const { return lo_; }
    std::int64_t highest() const { return hi_; }
    QLineEdit* field() const { return field_; }

    // Shows `value` unless the field already reads it; while the user is between digits (the
    // field has the focus and holds no readable number) the text stays.
    void showValue(std::int64_t value);
    // Makes the text exactly `value` written as a plain integer.
    void resetText(std::int64_t value);

    // The guide of a number field: "lo–hi" with an en dash, no digit grouping.
    static QString rangeTip(std::int64_t lo, std::int64_t hi);
    // The numeric characters of `text`, in order, and their value when they are ASCII digits that
    // fit a signed 64-bit integer.
    static QString numericOnly(const QString& text);
    static std::optional<std::int64_t> decimalValue(const QString& digits);

signals:
    // The edited text, filtered to its numeric characters, reads as `value`.
    void typed(qint64 value);
    // The user asked to step by `steps` (negative: down).
    void stepped(int steps);
    // The field lost the focus or Return was pressed in it.
    void editingFinished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void filterTyping(const QString& typed);

    std::int64_t lo_;
    std::int64_t hi_;
    QLineEdit* field_;
    QToolButton* up_;
    QToolButton* down_;
    // Wheel turns smaller than a notch, kept until they add up to one.
    int wheelRemainder_ = 0;
};

} // namespace sl::FormKit
