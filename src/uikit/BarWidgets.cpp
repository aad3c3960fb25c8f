#include "uikit/BarWidgets.h"

#include "uikit/Theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace sl {

namespace {

// The program's texts are English: inside a right-to-left layout only their place in the label is
// mirrored, their words and numbers keep reading left to right ("3 hosts", not "hosts 3").
void drawLeftToRight(QPainter& p, const QWidget* w, const QRect& box, Qt::Alignment align,
                     const QString& text) {
    const Qt::Alignment placed = QStyle::visualAlignment(w->layoutDirection(), align);
    p.setLayoutDirection(Qt::LeftToRight);
    p.drawText(box, static_cast<int>(placed | Qt::AlignAbsolute | Qt::AlignVCenter) | Qt::TextSingleLine,
               text);
}

enum class End { start, finish };

// The shortest start (or end) of `text`, doubling from 64 characters, that is wider than `limit`,
// or all of it when it is not: a long text costs only what can be shown of it.
QString endWiderThan(const QFontMetricsF& metrics, const QString& text, double limit, End end) {
    qsizetype n = std::min<qsizetype>(text.size(), 64);
    for (;;) {
        // Never half a surrogate pair.
        if (end == End::start && n < text.size() && text.at(n - 1).isHighSurrogate())
            ++n;
        if (end == End::finish && n < text.size() && text.at(text.size() - n).isLowSurrogate())
            ++n;
        if (n >= text.size())
            return text;
        QString part = end == End::start ? text.left(n) : text.right(n);
        if (metrics.horizontalAdvance(part) > limit)
            return part;
        n = std::min(text.size(), n * 2);
    }
}

QString headWiderThan(const QFontMetricsF& metrics, const QString& text, double limit) {
    return endWiderThan(metrics, text, limit, End::start);
}

QString tailWiderThan(const QFontMetricsF& metrics, const QString& text, double limit) {
    return endWiderThan(metrics, text, limit, End::finish);
}

// The advance of `text`, or of a start of it wider than `limit`: above `limit` exactly when the
// whole text is wider.
double advanceUpTo(const QFontMetricsF& metrics, const QString& text, double limit) {
    return metrics.horizontalAdvance(headWiderThan(metrics, text, limit));
}

// A size hint never needs to be wider than this.
constexpr double widestHint = 16384;

} // namespace

// ---- BarText

void BarText::setText(const QString& text) {
    if (text == text_)
        return;
    text_ = text;
    setAccessibleName(text_);
    updateGeometry();
    update();
}

void BarText::setTextColor(const QColor& color) {
    color_ = color;
    update();
}

// ---- FitLabel

FitLabel::FitLabel(QWidget* parent) : BarText(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

bool FitLabel::fits() const {
    return !text().isEmpty() && advanceUpTo(QFontMetricsF(font()), text(), width()) <= width();
}

QSize FitLabel::sizeHint() const {
    return {0, fontMetrics().height()};
}

QSize FitLabel::minimumSizeHint() const {
    return {0, fontMetrics().height()};
}

void FitLabel::paintEvent(QPaintEvent*) {
    if (!fits())
        return;
    QPainter p(this);
    p.setPen(textColor(Theme::secondary(palette())));
    drawLeftToRight(p, this, rect(), Qt::AlignRight, text());
}

// ---- ElidedLabel

ElidedLabel::ElidedLabel(QWidget* parent, Qt::TextElideMode mode) : BarText(parent), mode_(mode) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

QString ElidedLabel::shownText() const {
    // Only the ends that can show are handed to the eliding, so its cost follows the width.
    const QFontMetricsF metrics(font());
    const double limit = width();
    const QString head = headWiderThan(metrics, text(), limit);
    if (head.size() == text().size())
        return fontMetrics().elidedText(text(), mode_, width());
    QString shown;
    switch (mode_) {
    case Qt::ElideLeft:
        shown = tailWiderThan(metrics, text(), limit);
        break;
    case Qt::ElideMiddle:
        shown = head + tailWiderThan(metrics, text(), limit);
        break;
    case Qt::ElideRight:
    case Qt::ElideNone:
        shown = head;
        break;
    }
    return fontMetrics().elidedText(shown, mode_, width());
}

QSize ElidedLabel::sizeHint() const {
    // Rounded up: the eliding compares the unrounded advance, so a rounded-down hint would cut
    // a text that was given all it asked for.
    const int width = static_cast<int>(std::ceil(advanceUpTo(QFontMetricsF(font()), text(), widestHint)));
    return {width, fontMetrics().height()};
}

QSize ElidedLabel::minimumSizeHint() const {
    return {0, fontMetrics().height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(textColor(palette().color(QPalette::WindowText)));
    drawLeftToRight(p, this, rect(), Qt::AlignLeft, shownText());
}

// ---- LineLimitedLabel

LineLimitedLabel::LineLimitedLabel(int maxLines, QWidget* parent) : BarText(parent), maxLines_(maxLines) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QStringList LineLimitedLabel::linesAt(int width) const {
    QStringList lines;
    if (text().isEmpty() || width <= 0)
        return lines;
    QTextLayout layout(text(), font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (lines.size() + 1 == maxLines_) {
            // The last allowed line takes the rest of the text, cut at its end.
            const QString rest = text().mid(line.textStart());
            lines << fontMetrics().elidedText(rest, Qt::ElideRight, width);
            break;
        }
        lines << text().mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

int LineLimitedLabel::heightForWidth(int width) const {
    const auto count = std::max<qsizetype>(1, linesAt(width).size());
    return static_cast<int>(count) * fontMetrics().lineSpacing();
}

QSize LineLimitedLabel::sizeHint() const {
    return {fontMetrics().horizontalAdvance(text()) / maxLines_ + 1, fontMetrics().lineSpacing()};
}

QSize LineLimitedLabel::minimumSizeHint() const {
    return {0, fontMetrics().lineSpacing()};
}

void LineLimitedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(textColor(palette().color(QPalette::WindowText)));
    int y = 0;
    for (const QString& line : linesAt(width())) {
        drawLeftToRight(p, this, QRect(0, y, width(), fontMetrics().lineSpacing()), Qt::AlignLeft, line);
        y += fontMetrics().lineSpacing();
    }
}

// ---- Divider

Divider::Divider(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Divider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Theme::divider(palette()));
}

// ---- TintedBar

TintedBar::TintedBar(QWidget* parent) : QWidget(parent) {}

void TintedBar::setTint(const QColor& color) {
    tint_ = color;
    update();
}

void TintedBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
    if (tint_.isValid())
        p.fillRect(rect(), tint_);
}

// ---- CountView

namespace {
class Dot : public QWidget {
public:
    Dot(const QColor& color, QWidget* parent) : QWidget(parent), color_(color) { setFixedSize(8, 8); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(color_.isValid() ? color_ : Theme::secondary(palette()));
        p.drawEllipse(QRectF(0, 0, 8, 8));
    }

private:
    QColor color_;
};
} // namespace

CountView::CountView(const QString& label, const QColor& dot, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    row->addWidget(new Dot(dot, this), 0, Qt::AlignVCenter);
    auto* name = new QLabel(label, this);
    name->setFont(Theme::font(Theme::TextStyle::callout));
    Theme::setTextColor(*name, Theme::secondary(palette()));
    row->addWidget(name);
    number_ = new QLabel(QStringLiteral("0"), this);
    QFont digits = Theme::withMonospacedDigits(Theme::font(Theme::TextStyle::body));
    digits.setWeight(QFont::DemiBold);
    number_->setFont(digits);
    row->addWidget(number_);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void CountView::setValue(long long value) {
    const QString text = QString::number(value);
    if (number_->text() != text)
        number_->setText(text);
}

QString CountView::valueText() const {
    return number_->text();
}

} // namespace sl
