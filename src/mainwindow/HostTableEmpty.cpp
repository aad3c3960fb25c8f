/*
 * Builds a centred column of icon, title, hint and button once, and lets showState switch it
 * between the two empty situations. The constructor leaves the labels without text and the button
 * visible, so showState has to run before the widget is shown, and again when the font, palette or
 * background setting changes. The background flag it stores is read by paintEvent. The button
 * opens the options through the model, while a press on the widget itself hands the keyboard to
 * the table.
 */
#include "mainwindow/HostTableEmpty.h"

#include "mainwindow/HostTablePainter.h"
#include "uikit/Theme.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace sl {

// Drawn icons in the secondary colour; the icon theme is often empty.
class HostTableEmpty::Icon : public QWidget {
public:
    explicit Icon(QWidget* parent) : QWidget(parent) { setFixedSize(28, 28); }
    // Chooses between the circle with three lines (true) and the dot with arcs (false). Whoever
    // sets it must call update, as showState does.
    bool filter = false;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor c = palette().color(QPalette::PlaceholderText);
        QPen pen(c, 2, Qt::SolidLine, Qt::RoundCap);
        p.setPen(pen);
        // The pen is 2 wide and reaches 1 beyond this rectangle, so the circle covers 1 to 27 and
        // fits the fixed size of 28.
        const QRectF r(2, 2, 24, 24);
        if (filter) {
            p.drawEllipse(r);
            p.drawLine(QPointF(8, 10), QPointF(20, 10));
            p.drawLine(QPointF(10, 14), QPointF(18, 14));
            p.drawLine(QPointF(12, 18), QPointF(16, 18));
        } else {
            p.setBrush(c);
            p.drawEllipse(QPointF(14, 14), 2.5, 2.5);
            p.setBrush(Qt::NoBrush);
            // Qt counts angles in sixteenths of a degree, anticlockwise from three o'clock: 120 to
            // 240 degrees is the left side, -60 to 60 the right.
            p.drawArc(QRectF(7, 7, 14, 14), 120 * 16, 120 * 16);
            p.drawArc(QRectF(7, 7, 14, 14), -60 * 16, 120 * 16);
            p.drawArc(QRectF(2, 2, 24, 24), 125 * 16, 110 * 16);
            p.drawArc(QRectF(2, 2, 24, 24), -55 * 16, 110 * 16);
        }
    }
};

HostTableEmpty::HostTableEmpty(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName("emptyState");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 20, 20, 20);
    // This stretch and the equal one at the end share the spare height, which keeps the box in the
    // middle.
    outer->addStretch(1);
    auto* box = new QVBoxLayout;
    box->setSpacing(8);
    icon_ = new Icon(this);
    box->addWidget(icon_, 0, Qt::AlignHCenter);
    title_ = new QLabel(this);
    title_->setObjectName("emptyTitle");
    QFont titleFont = Theme::font(Theme::TextStyle::title3);
    titleFont.setWeight(QFont::DemiBold);
    title_->setFont(titleFont);
    title_->setAlignment(Qt::AlignCenter);
    box->addWidget(title_);
    text_ = new QLabel(this);
    text_->setObjectName("emptyText");
    text_->setAlignment(Qt::AlignCenter);
    text_->setWordWrap(true);
    box->addWidget(text_);
    button_ = new QPushButton(QStringLiteral("Ping Options\u2026"), this);
    button_->setObjectName("emptyPingOptions");
    // Clicking the button does not move the keyboard focus to it.
    button_->setFocusPolicy(Qt::NoFocus);
    connect(button_, &QPushButton::clicked, this, [this] { model_.setShowOptions(true); });
    box->addWidget(button_, 0, Qt::AlignHCenter);
    outer->addLayout(box);
    outer->addStretch(1);
}

void HostTableEmpty::showState(bool noRecords, const QFont& textFont, bool blackBackground) {
    blackBackground_ = blackBackground;
    icon_->filter = !noRecords;
    icon_->update();
    title_->setText(noRecords ? QStringLiteral("No hosts yet") : QStringLiteral("No hosts match"));
    text_->setText(
        noRecords ? QStringLiteral("Add host names, IP addresses, ranges, or host:port in Ping Options.")
                  : QStringLiteral("Clear the filter or choose \u201CAll hosts\u201D from the Show menu."));
    button_->setVisible(noRecords);
    // The text and the button use the table's font size; the button sits 4 below the text beyond
    // the usual spacing.
    text_->setFont(textFont);
    button_->setFont(textFont);
    // With the box spacing of 8 this makes a gap of 12 above the button. The button is hidden in
    // the other state, so no margin is wanted there.
    text_->setContentsMargins(0, 0, 0, noRecords ? 4 : 0);
    // Labels draw their text with WindowText, so each gets a palette copy with that role replaced.
    // The copies are fixed colours: a later palette change reaches them at the next call.
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, palette().color(QPalette::Text));
    title_->setPalette(pal);
    pal.setColor(QPalette::WindowText, palette().color(QPalette::PlaceholderText));
    text_->setPalette(pal);
    update();
}

void HostTableEmpty::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), HostTablePainter::Colors::from(palette(), blackBackground_).background);
}

void HostTableEmpty::mousePressEvent(QMouseEvent*) {
    model_.focusTable();
}

} // namespace sl
