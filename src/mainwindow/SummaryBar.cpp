/*
 * Builds the bar with the product button, the host counts, the live mark, the status text and the
 * scan buttons, and keeps them in step with the model. Clicks call the model directly and change
 * nothing in the bar; what they cause comes back through the bridge to refresh. There each group
 * of widgets is updated only when a field it depends on has changed. Two small widget classes do
 * their own painting, for the product button and for the background of the scan buttons.
 */
#include "mainwindow/SummaryBar.h"

#include "hostdata/Brand.h"
#include "mainwindow/CommandKeys.h"
#include "uikit/Icons.h"
#include "uikit/QtText.h"
#include "uikit/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QToolButton>

namespace sl {

namespace {

// The product button: the icon and the name with a gap of their own, on the tool button's panel.
class CreditButton : public QToolButton {
public:
    static constexpr int gap = 8;
    static constexpr int padding = 4;

    explicit CreditButton(QWidget* parent) : QToolButton(parent) {
        setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    }

    // The style's height for an icon beside a text; the width of this button's own spacing.
    QSize sizeHint() const override {
        const int text = fontMetrics().horizontalAdvance(this->text());
        // With a 28 pixel icon and a name 60 wide this is 4 + 28 + 8 + 60 + 4 = 104. paintEvent
        // uses the same constants, so a change to the spacing must suit both.
        return {padding + iconSize().width() + gap + text + padding, QToolButton::sizeHint().height()};
    }
    // Keeps a layout from squeezing the button until the name is cut.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QStylePainter p(this);
        QStyleOptionToolButton option;
        initStyleOption(&option);
        // Text and icon are taken out of the option so that the style draws just the panel with
        // its hover and pressed looks; both are painted below at this button's own spacing.
        option.text.clear();
        option.icon = QIcon();
        p.drawComplexControl(QStyle::CC_ToolButton, option);
        const QSize side = iconSize();
        const QRect iconRect(padding, (height() - side.height()) / 2, side.width(), side.height());
        icon().paint(&p, iconRect, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
        // QRect::right() is the last pixel inside, hence the + 1: an icon at 4 and 28 wide ends at
        // 31, and the text starts at 31 + 1 + 8 = 40.
        const QRect textRect(iconRect.right() + 1 + gap, 0, width() - iconRect.right() - 1 - gap, height());
        p.setPen(palette().color(QPalette::ButtonText));
        p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
    }
};

// The rounded, faintly filled group behind the three scan buttons.
class ScanControls : public QWidget {
public:
    explicit ScanControls(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::withAlpha(palette().color(QPalette::WindowText), 0.06));
        p.drawRoundedRect(QRectF(rect()), 8, 8);
    }
};

// The button shows a symbol and no text, so the title is given as the accessible name for screen
// readers.
QToolButton* scanButton(QWidget* parent, const char* name, const QString& title, Icons::Symbol symbol) {
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setAutoRaise(true);
    b->setFixedSize(28, 28);
    b->setIconSize(QSize(15, 15));
    b->setIcon(Icons::icon(symbol, parent->palette().color(QPalette::WindowText), 15));
    b->setAccessibleName(title);
    return b;
}

} // namespace

SummaryBar::SummaryBar(ModelBridge& bridge, QWidget* parent) : TintedBar(parent), model_(bridge.model()) {
    setObjectName("summaryBar");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 7, 12, 7);
    row->setSpacing(14);
    // The layout does not force its own minimum size on the bar.
    row->setSizeConstraint(QLayout::SetNoConstraint);

    auto* credit = new CreditButton(this);
    credit->setObjectName("summaryCredit");
    credit->setAutoRaise(true);
    credit->setIconSize(QSize(28, 28));
    credit->setIcon(Icons::productIcon());
    credit->setText(qs(Brand::appName));
    credit->setFont(Theme::font(Theme::TextStyle::headline));
    credit->setToolTip(creditToolTip());
    credit->setAccessibleName(qs(Brand::appName));
    connect(credit, &QToolButton::clicked, this, [this] { model_.showAbout(); });
    row->addWidget(credit);

    const QColor secondary = Theme::secondary(palette());
    hosts_ = new CountView(QStringLiteral("Hosts"), secondary, this);
    hosts_->setObjectName("countHosts");
    up_ = new CountView(QStringLiteral("Up"), Theme::green(), this);
    up_->setObjectName("countUp");
    down_ = new CountView(QStringLiteral("Down"), Theme::red(), this);
    down_->setObjectName("countDown");
    off_ = new CountView(QStringLiteral("Off"), Theme::gray(), this);
    off_->setObjectName("countOff");
    for (CountView* count : {hosts_, up_, down_, off_})
        row->addWidget(count);

    live_ = new QWidget(this);
    live_->setObjectName("live");
    auto* liveRow = new QHBoxLayout(live_);
    liveRow->setContentsMargins(0, 0, 0, 0);
    liveRow->setSpacing(4);
    // The mark is sized to the caption text beside it.
    constexpr int mark = 9;
    auto* dot = new QLabel(live_);
    dot->setPixmap(Icons::icon(Icons::Symbol::dot, Theme::green(), mark).pixmap(mark, mark));
    dot->setFixedSize(mark, mark);
    liveRow->addWidget(dot, 0, Qt::AlignVCenter);
    auto* liveText = new QLabel(QStringLiteral("Live"), live_);
    QFont liveFont = Theme::font(Theme::TextStyle::caption);
    liveFont.setWeight(QFont::DemiBold);
    liveText->setFont(liveFont);
    Theme::setTextColor(*liveText, Theme::green());
    liveRow->addWidget(liveText);
    row->addWidget(live_);

    // The flexible space (at least 8) and the status text share one stretch: the text is drawn
    // at the right end of it only when it fits whole.
    row->addSpacing(8 - row->spacing());
    // The spacing just added is 8 - 14 = -6, taken off the row's usual gap of 14.
    statusText_ = new FitLabel(this);
    statusText_->setObjectName("statusText");
    statusText_->setFont(Theme::font(Theme::TextStyle::caption));
    statusText_->setTextColor(secondary);
    row->addWidget(statusText_, 1);

    auto* controls = new ScanControls(this);
    controls->setObjectName("scanControls");
    auto* buttons = new QHBoxLayout(controls);
    // Three buttons of 28 with two gaps of 2 and a margin of 2 on each side make the group 92 wide
    // and 32 high.
    buttons->setContentsMargins(2, 2, 2, 2);
    buttons->setSpacing(2);
    newScan_ = scanButton(controls, "newScan", QStringLiteral("New Scan"), Icons::Symbol::newScan);
    newScan_->setToolTip(QStringLiteral("New Scan. Clear the current results once, then start") +
                         CommandKeys::inParentheses(CommandKeys::newScan()));
    // Its tooltip depends on the settings, so refresh sets it, the first time at the end of this
    // constructor.
    rescan_ = scanButton(controls, "rescan", QStringLiteral("Rescan"), Icons::Symbol::rescan);
    stop_ = scanButton(controls, "stop", QStringLiteral("Stop"), Icons::Symbol::stop);
    stop_->setToolTip(QStringLiteral("Stop. Stop") + CommandKeys::inParentheses(CommandKeys::stop()));
    for (QToolButton* b : {newScan_, rescan_, stop_})
        buttons->addWidget(b);
    connect(newScan_, &QToolButton::clicked, this, [this] { model_.newScan(); });
    connect(rescan_, &QToolButton::clicked, this, [this] { model_.rescan(); });
    connect(stop_, &QToolButton::clicked, this, [this] { model_.stop(); });
    row->addWidget(controls);

    connect(&bridge, &ModelBridge::refreshed, this, &SummaryBar::refresh);
    // Every field counts as changed here, which fills in the counts, texts and button states that
    // were left unset above.
    refresh(ModelBridge::Changes::all());
}

// Static, so the status bar can give its own credit button the same tooltip.
QString SummaryBar::creditToolTip() {
    return qs(Brand::appName) + QLatin1Char(' ') + qs(Brand::version) + QStringLiteral(" by ") +
           qs(Brand::creditLine);
}

// The wording follows clearResultsOnStart, since that setting decides whether old results are
// announced as cleared or kept.
QString SummaryBar::rescanToolTip(const AppSettings& settings) {
    return QStringLiteral("Rescan. ") +
           (settings.clearResultsOnStart ? QStringLiteral("Scan again and clear the current results once")
                                         : QStringLiteral("Scan again and keep the current results")) +
           CommandKeys::inParentheses(CommandKeys::rescan());
}

void SummaryBar::refresh(const ModelBridge::Changes& changes) {
    const bool records = changes.has(ModelField::records);
    const bool running = changes.has(ModelField::running);
    if (records) {
        hosts_->setValue(static_cast<long long>(model_.records().size()));
        up_->setValue(model_.upCount());
        down_->setValue(model_.downCount());
        const int disabled = model_.disabledCount();
        off_->setValue(disabled);
        // The "Off" count takes up room only while at least one host is disabled.
        off_->setVisible(disabled >= 1);
    }
    if (running)
        live_->setVisible(model_.running());
    if (changes.has(ModelField::status))
        statusText_->setText(qs(model_.status()));
    // The button states combine both fields, so a change of either sets all three. With 12 records
    // and a scan running, New Scan and Stop are enabled and Rescan is not; with no records and
    // nothing running, all three are disabled.
    if (records || running) {
        const bool any = !model_.records().empty();
        newScan_->setEnabled(any);
        rescan_->setEnabled(!model_.running() && any);
        stop_->setEnabled(model_.running());
    }
    if (changes.has(ModelField::settings)) {
        const QString tip = rescanToolTip(model_.settings());
        // Other settings are announced through the same field, so the tooltip is replaced only
        // when its text differs.
        if (rescan_->toolTip() != tip)
            rescan_->setToolTip(tip);
    }
}

} // namespace sl
