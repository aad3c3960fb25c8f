/*
 * Builds forms out of nested pieces: a scrolling page stacks groups, a group stacks rows with
 * separators between them, and the rows hold controls such as a grid of check boxes or a number
 * field. Rows have to be added before the page is finished, because that step measures the titles
 * present at the time. The number field reports typing and steps as signals and leaves its value
 * to the receiver, which writes it back through showValue or resetText.
 */
#include "uikit/FormKit.h"

#include "uikit/Theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <limits>

namespace sl::FormKit {

QLabel* secondaryLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, Theme::secondary(p));
    label->setPalette(p);
    return label;
}

QLabel* caption(const QString& text, QWidget* parent) {
    QLabel* label = secondaryLabel(text, parent);
    label->setFont(Theme::font(Theme::TextStyle::caption));
    label->setWordWrap(true);
    return label;
}

QWidget* named(QWidget* widget, const char* name) {
    widget->setObjectName(name);
    return widget;
}

// The blocker silences the box's signals while it is set, so connected slots do not take a change
// made by the program for one made by the user.
void checkQuietly(QAbstractButton* box, bool on) {
    if (box->isChecked() != on) {
        const QSignalBlocker block(box);
        box->setChecked(on);
    }
}

void selectQuietly(QComboBox* combo, int index) {
    if (combo->currentIndex() != index) {
        const QSignalBlocker block(combo);
        combo->setCurrentIndex(index);
    }
}

// A push button inside a QDialog starts out as auto-default, so Enter in a text field could press
// it; clearing both flags prevents that.
void noAutoDefault(QPushButton* button) {
    button->setAutoDefault(false);
    button->setDefault(false);
}

// ---- FormGroup

FormGroup::FormGroup(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 2, 0, 2);
    layout_->setSpacing(0);
}

void FormGroup::addRow(QWidget* row) {
    // The separator goes in ahead of every row but the first, so none is left hanging below the
    // last one.
    if (layout_->count() > 0) {
        auto* line = new QWidget(this);
        line->setFixedHeight(1);
        line->setAttribute(Qt::WA_StyledBackground, false);
        line->setAutoFillBackground(true);
        QPalette p = line->palette();
        p.setColor(QPalette::Window, Theme::withAlpha(Theme::secondary(p), 0.25));
        line->setPalette(p);
        auto* wrap = new QWidget(this);
        auto* h = new QHBoxLayout(wrap);
        // The same 12 pixel inset as the row contents, so the line starts level with the titles.
        h->setContentsMargins(12, 0, 12, 0);
        h->addWidget(line);
        layout_->addWidget(wrap);
    }
    layout_->addWidget(row);
}

void FormGroup::addTitled(const QString& title, QWidget* control, bool stretchControl) {
    auto* row = new QWidget(this);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(12, 6, 12, 6);
    h->setSpacing(12);
    auto* label = new QLabel(title, row);
    // A number row's title names its text field.
    auto* edit = qobject_cast<QLineEdit*>(control);
    // The search covers all descendants, so a composite control is labelled through its inner
    // field; a control without a line edit is labelled itself.
    if (!edit)
        edit = control->findChild<QLineEdit*>();
    label->setBuddy(edit ? static_cast<QWidget*>(edit) : control);
    titles_.push_back(label);
    h->addWidget(label);
    h->addWidget(control, stretchControl ? 1 : 0);
    // A control that does not stretch stays next to its title, and this takes up the rest of the
    // row.
    if (!stretchControl)
        h->addStretch(1);
    addRow(row);
}

// Takes two passes because the widest title is known only after all are measured: hints of 80 and
// 120 make both labels 120 wide. The widths are then fixed, so a title added later is not aligned.
void FormGroup::alignTitles() {
    int widest = 0;
    for (auto* label : titles_)
        widest = std::max(widest, label->sizeHint().width());
    for (auto* label : titles_)
        label->setFixedWidth(widest);
}

void FormGroup::addPlain(QWidget* content) {
    auto* row = new QWidget(this);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(12, 6, 12, 6);
    h->addWidget(content, 1);
    addRow(row);
}

void FormGroup::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& p = palette();
    QColor fill = p.color(QPalette::Base);
    if (Theme::isDark(p))
        fill = fill.lighter(115);
    painter.setPen(QPen(Theme::withAlpha(Theme::secondary(p), 0.3), 1));
    painter.setBrush(fill);
    // The half-pixel inset centres the one-pixel border on whole pixels and keeps it inside the
    // widget: at a width of 100 it runs from 0.5 to 99.5.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

// ---- FormPage

FormPage::FormPage(QWidget* parent) : QScrollArea(parent), content_(new QWidget) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    layout_ = new QVBoxLayout(content_);
    layout_->setContentsMargins(8, 10, 8, 12);
    layout_->setSpacing(6);
    setWidget(content_);
    // Must follow setWidget, which switches the content's background filling on.
    content_->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
}

// The gap of 10 separates a group from what is above it, with or without a header; the first one
// on the page gets none. The content widget owns the returned group.
FormGroup* FormPage::group(const QString& header) {
    if (!header.isEmpty()) {
        if (layout_->count() > 0)
            layout_->addSpacing(10);
        auto* label = new QLabel(header, content_);
        label->setFont(Theme::font(Theme::TextStyle::headline));
        label->setContentsMargins(4, 0, 0, 2);
        layout_->addWidget(label);
    } else if (layout_->count() > 0) {
        layout_->addSpacing(10);
    }
    auto* g = new FormGroup(content_);
    layout_->addWidget(g);
    groups_.push_back(g);
    return g;
}

void FormPage::footer(QLabel* label) {
    label->setContentsMargins(4, 2, 4, 0);
    layout_->addWidget(label);
}

// Call once, after the last group and footer. Each group aligns its titles by itself, and the
// closing stretch keeps the groups at the top when the page is taller than they are.
void FormPage::finish() {
    for (auto* g : groups_)
        g->alignTitles();
    layout_->addStretch(1);
}

// ---- EditorFrame

EditorFrame::EditorFrame(QWidget* parent) : QWidget(parent) {}

void EditorFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Theme::withAlpha(Theme::secondary(palette()), 0.25), 1));
    painter.setBrush(palette().color(QPalette::Base));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

// ---- CheckGrid

CheckGrid::CheckGrid(std::vector<QCheckBox*> boxes, QWidget* parent)
    : QWidget(parent), boxes_(std::move(boxes)), grid_(new QGridLayout(this)) {
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setVerticalSpacing(6);
    // The widget asks for one column's width; resizing picks how many fit.
    grid_->setSizeConstraint(QLayout::SetNoConstraint);
    grid_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The boxes become children of the grid and are deleted with it.
    for (auto* box : boxes_)
        box->setParent(this);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    relayout(1);
}

// The division rounds up: 7 boxes in 3 columns need (7 + 2) / 3 = 3 rows, and with boxes 20 high
// and a spacing of 6 that makes 60 + 12 = 72. The first box stands for the height of all. No boxes
// give 0.
int CheckGrid::heightFor(int columns) const {
    const int rows = (static_cast<int>(boxes_.size()) + columns - 1) / columns;
    const int row = boxes_.empty() ? 0 : boxes_.front()->sizeHint().height();
    return rows * row + std::max(0, rows - 1) * grid_->verticalSpacing();
}

QSize CheckGrid::minimumSizeHint() const {
    return {minCell, heightFor(columns_)};
}

QSize CheckGrid::sizeHint() const {
    return {minCell, heightFor(columns_)};
}

void CheckGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Laying out again only when the count changes keeps ordinary resizing from triggering a new
    // geometry request each time.
    const int columns = fit(event->size().width());
    if (columns != columns_)
        relayout(columns);
}

// There is one gap fewer than there are columns, so one spacing is added to the width before
// dividing. With cells of 100 and a spacing of 10, for instance, a width of 320 gives 330 / 110 =
// 3 columns and 319 gives 2. A width below one cell still gives 1, which also keeps heightFor from
// dividing by zero.
int CheckGrid::fit(int width) const {
    const int spacing = std::max(0, grid_->horizontalSpacing());
    return std::max(1, (width + spacing) / (minCell + spacing));
}

void CheckGrid::relayout(int columns) {
    columns_ = columns;
    for (auto* box : boxes_)
        grid_->removeWidget(box);
    // QGridLayout never drops columns it once had, so after going from 3 to 2 the third would
    // still reserve its minimum width if it were not reset.
    for (int c = 0; c < grid_->columnCount(); ++c) {
        grid_->setColumnMinimumWidth(c, 0);
        grid_->setColumnStretch(c, 0);
    }
    // Fills row by row: with 3 columns, index 4 lands in row 1, column 1.
    for (std::size_t i = 0; i < boxes_.size(); ++i)
        grid_->addWidget(boxes_[i], static_cast<int>(i) / columns, static_cast<int>(i) % columns,
                         Qt::AlignLeft);
    for (int c = 0; c < columns; ++c) {
        grid_->setColumnMinimumWidth(c, minCell);
        grid_->setColumnStretch(c, 1);
    }
    // The height hint depends on columns_, so the parent layout has to ask for it again.
    updateGeometry();
}

// ---- NumberRow

NumberRow::NumberRow(std::int64_t lo, std::int64_t hi, const QString& unit, QWidget* parent)
    : QWidget(parent), lo_(lo), hi_(hi), field_(new QLineEdit(this)) {
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(6);

    field_->setFixedWidth(fieldWidth);
    field_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    field_->setToolTip(rangeTip(lo, hi));
    // Like a spin box, the wheel may give the field the focus.
    field_->setFocusPolicy(Qt::WheelFocus);

    auto* arrows = new QWidget(this);
    auto* v = new QVBoxLayout(arrows);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    up_ = new QToolButton(arrows);
    down_ = new QToolButton(arrows);
    up_->setArrowType(Qt::UpArrow);
    down_->setArrowType(Qt::DownArrow);
    up_->setObjectName("stepUp");
    down_->setObjectName("stepDown");
    for (auto* b : {up_, down_}) {
        b->setFixedSize(18, 12);
        b->setAutoRepeat(true);
        // The keys step in the field, so the arrows need not take the focus from it.
        b->setFocusPolicy(Qt::NoFocus);
        b->installEventFilter(this);
        v->addWidget(b);
    }
    field_->installEventFilter(this);

    h->addWidget(field_);
    h->addWidget(arrows);
    if (!unit.isEmpty())
        h->addWidget(secondaryLabel(unit, this));

    // textEdited is emitted for the user's edits only, so the setText calls in this class do not
    // come back through filterTyping.
    connect(field_, &QLineEdit::textEdited, this, &NumberRow::filterTyping);
    connect(field_, &QLineEdit::editingFinished, this, &NumberRow::editingFinished);
    connect(up_, &QToolButton::clicked, this, [this] { emit stepped(1); });
    connect(down_, &QToolButton::clicked, this, [this] { emit stepped(-1); });
}

void NumberRow::filterTyping(const QString& typed) {
    const QString kept = numericOnly(typed);
    if (kept != typed) {
        // Moves the cursor back by the number of characters removed: an x typed into 123 after the
        // 2 gives 12x3 with the cursor at 3, and it returns to 2.
        const int cursor = field_->cursorPosition() - static_cast<int>(typed.size() - kept.size());
        field_->setText(kept);
        field_->setCursorPosition(std::max(0, cursor));
    }
    // Empty text or text that is no decimal value emits nothing. The range is not applied here.
    if (const auto value = decimalValue(kept))
        emit this->typed(*value);
}

// Compares numbers, not text, so 007 stays as typed while the value is 7 and the user's cursor is
// not disturbed. resetText compares the text and would turn it into 7.
void NumberRow::showValue(std::int64_t value) {
    const auto shown = decimalValue(field_->text());
    if (shown == value)
        return;
    if (!shown && field_->hasFocus())
        return; // the user is between digits
    field_->setText(QString::number(value));
}

void NumberRow::resetText(std::int64_t value) {
    const QString text = QString::number(value);
    if (field_->text() != text)
        field_->setText(text);
}

bool NumberRow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && watched == field_) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Arrow keys on the keypad carry KeypadModifier, so it is ignored; with Shift, Ctrl or Alt
        // held the key goes on to the field.
        if ((key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            int steps = 0;
            switch (key->key()) {
            case Qt::Key_Up:
                steps = 1;
                break;
            case Qt::Key_Down:
                steps = -1;
                break;
            case Qt::Key_PageUp:
                steps = pageStep;
                break;
            case Qt::Key_PageDown:
                steps = -pageStep;
                break;
            default:
                break;
            }
            if (steps != 0) {
                emit stepped(steps);
                return true;
            }
        }
    } else if (event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        // High-resolution wheels send parts of a notch (120); they step once they add up to one.
        wheelRemainder_ += wheel->angleDelta().y();
        // Division truncates toward zero, so both directions behave alike: three deltas of 50 add
        // up to 150, which gives one step and leaves 30, and -150 gives -1 and leaves -30.
        const int steps = wheelRemainder_ / 120;
        wheelRemainder_ -= steps * 120;
        if (steps != 0)
            emit stepped(steps);
        // Taken even when it does not step yet, so the page around does not scroll under it.
        wheel->accept();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

QString NumberRow::rangeTip(std::int64_t lo, std::int64_t hi) {
    return QString::number(lo) + QChar(0x2013) + QString::number(hi);
}

// Keeps whatever Unicode counts as a number, including digits of other scripts and fractions;
// signs, spaces and letters go. A surrogate pair is judged as one character, and a lone half is
// dropped.
QString NumberRow::numericOnly(const QString& text) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            const char32_t code = QChar::surrogateToUcs4(c, text.at(i + 1));
            if (QChar::isNumber(code))
                out.append(text.mid(i, 2));
            ++i;
        } else if (c.isNumber()) {
            out.append(c);
        }
    }
    return out;
}

// Accepts ASCII digits only, so text that numericOnly lets through can still have no value here.
std::optional<std::int64_t> NumberRow::decimalValue(const QString& digits) {
    if (digits.isEmpty())
        return std::nullopt;
    std::int64_t value = 0;
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        const int d = c.unicode() - '0';
        // Checked before multiplying, because signed overflow is undefined. The largest value ends
        // in 7, so after 922337203685477580 a 7 is still accepted and an 8 is refused.
        if (value > (std::numeric_limits<std::int64_t>::max() - d) / 10)
            return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

} // namespace sl::FormKit
