#include "mainwindow/ContentView.h"

#include "hostdata/Brand.h"
#include "mainwindow/CommandKeys.h"
#include "mainwindow/HistoryPane.h"
#include "mainwindow/HostTable.h"
#include "uikit/BarWidgets.h"
#include "uikit/Icons.h"
#include "uikit/QtText.h"
#include "uikit/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

namespace sl {

namespace {

QString creditToolTip() {
    return qs(Brand::appName) + QLatin1Char(' ') + qs(Brand::version) + QStringLiteral(" by ") +
           qs(Brand::creditLine);
}

void setTextColor(QWidget* w, const QColor& color) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, color);
    pal.setColor(QPalette::ButtonText, color);
    w->setPalette(pal);
}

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

QLabel* symbolLabel(QWidget* parent, Icons::Symbol symbol, const QColor& color, int side = 14) {
    auto* label = new QLabel(parent);
    label->setPixmap(Icons::icon(symbol, color, side).pixmap(side, side));
    label->setFixedSize(side, side);
    return label;
}

} // namespace

ContentView::ContentView(ModelBridge& bridge, QWidget* parent)
    : QWidget(parent), bridge_(bridge), model_(bridge.model()) {
    setObjectName("contentView");
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    // The window's own minimum size rules; a row that cannot shrink further is clipped.
    stack->setSizeConstraint(QLayout::SetNoConstraint);

    stack->addWidget(buildSummaryBar());
    stack->addWidget(new Divider(this));
    warningBar_ = buildNoticeBar("warning", Theme::orange(), 0.12, Icons::Symbol::warning, warningText_,
                                 [this] { model_.setWarnings({}); });
    stack->addWidget(warningBar_);
    stack->addWidget(warningDivider_ = new Divider(this));
    LineLimitedLabel* localNetworkText = nullptr;
    localNetworkBar_ = buildNoticeBar("localNetwork", Theme::red(), 0.1, Icons::Symbol::networkSlash,
                                      localNetworkText, [this] { model_.setLocalNetworkBlocked(false); });
    const QString name = qs(Brand::appName);
    localNetworkText->setText(
        QStringLiteral("A firewall or policy on this computer is blocking the local network for ") + name +
        QStringLiteral(", so LAN hosts show as failed. Allow ") + name +
        QStringLiteral(" to send to the local network to see them."));
    stack->addWidget(localNetworkBar_);
    stack->addWidget(localNetworkDivider_ = new Divider(this));

    splitter_ = new QSplitter(Qt::Vertical, this);
    splitter_->setObjectName("tableSplitter");
    splitter_->setChildrenCollapsible(false);
    splitter_->setHandleWidth(5);
    table_ = new HostTable(bridge_, splitter_);
    table_->setObjectName("hostTable");
    table_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    pane_ = new HistoryPane(bridge_, splitter_);
    pane_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    splitter_->addWidget(table_);
    splitter_->addWidget(pane_);
    splitter_->setStretchFactor(0, 1);
    splitter_->setStretchFactor(1, 0);
    stack->addWidget(splitter_, 1);

    stack->addWidget(new Divider(this));
    stack->addWidget(statusBar_ = buildStatusBar());

    connect(&bridge_, &ModelBridge::refreshed, this, &ContentView::refresh);
    updateAll();
}

ContentView::~ContentView() = default;

QWidget* ContentView::buildSummaryBar() {
    auto* bar = new TintedBar(this);
    bar->setObjectName("summaryBar");
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 7, 12, 7);
    row->setSpacing(14);
    row->setSizeConstraint(QLayout::SetNoConstraint);

    auto* credit = new QToolButton(bar);
    credit->setObjectName("summaryCredit");
    credit->setAutoRaise(true);
    credit->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    credit->setIconSize(QSize(28, 28));
    credit->setIcon(Icons::productIcon());
    credit->setText(qs(Brand::appName));
    credit->setFont(Theme::font(Theme::TextStyle::headline));
    credit->setToolTip(creditToolTip());
    credit->setAccessibleName(qs(Brand::appName));
    connect(credit, &QToolButton::clicked, this, [this] { model_.showAbout(); });
    row->addWidget(credit);

    const QColor secondary = palette().color(QPalette::PlaceholderText);
    hosts_ = new CountView(QStringLiteral("Hosts"), secondary, bar);
    hosts_->setObjectName("countHosts");
    up_ = new CountView(QStringLiteral("Up"), Theme::green(), bar);
    up_->setObjectName("countUp");
    down_ = new CountView(QStringLiteral("Down"), Theme::red(), bar);
    down_->setObjectName("countDown");
    off_ = new CountView(QStringLiteral("Off"), Theme::gray(), bar);
    off_->setObjectName("countOff");
    for (QWidget* count : {static_cast<QWidget*>(hosts_), static_cast<QWidget*>(up_),
                           static_cast<QWidget*>(down_), static_cast<QWidget*>(off_)})
        row->addWidget(count);

    live_ = new QWidget(bar);
    live_->setObjectName("live");
    auto* liveRow = new QHBoxLayout(live_);
    liveRow->setContentsMargins(0, 0, 0, 0);
    liveRow->setSpacing(4);
    // The mark is sized to the caption text beside it.
    liveRow->addWidget(symbolLabel(live_, Icons::Symbol::dot, Theme::green(), 9), 0, Qt::AlignVCenter);
    auto* liveText = new QLabel(QStringLiteral("Live"), live_);
    QFont liveFont = Theme::font(Theme::TextStyle::caption);
    liveFont.setWeight(QFont::DemiBold);
    liveText->setFont(liveFont);
    setTextColor(liveText, Theme::green());
    liveRow->addWidget(liveText);
    row->addWidget(live_);

    // The flexible space (at least 8) and the status text share one stretch: the text is drawn
    // at the right end of it only when it fits whole.
    row->addSpacing(8 - row->spacing());
    statusText_ = new FitLabel(bar);
    statusText_->setObjectName("statusText");
    statusText_->setFont(Theme::font(Theme::TextStyle::caption));
    statusText_->setTextColor(secondary);
    row->addWidget(statusText_, 1);

    auto* controls = new ScanControls(bar);
    controls->setObjectName("scanControls");
    auto* buttons = new QHBoxLayout(controls);
    buttons->setContentsMargins(2, 2, 2, 2);
    buttons->setSpacing(2);
    newScan_ = scanButton(controls, "newScan", QStringLiteral("New Scan"), Icons::Symbol::newScan);
    newScan_->setToolTip(QStringLiteral("New Scan. Clear the current results once, then start") +
                         CommandKeys::inParentheses(CommandKeys::newScan()));
    rescan_ = scanButton(controls, "rescan", QStringLiteral("Rescan"), Icons::Symbol::rescan);
    stop_ = scanButton(controls, "stop", QStringLiteral("Stop"), Icons::Symbol::stop);
    stop_->setToolTip(QStringLiteral("Stop. Stop") + CommandKeys::inParentheses(CommandKeys::stop()));
    buttons->addWidget(newScan_);
    buttons->addWidget(rescan_);
    buttons->addWidget(stop_);
    connect(newScan_, &QToolButton::clicked, this, [this] { model_.newScan(); });
    connect(rescan_, &QToolButton::clicked, this, [this] { model_.rescan(); });
    connect(stop_, &QToolButton::clicked, this, [this] { model_.stop(); });
    row->addWidget(controls);
    return bar;
}

QWidget* ContentView::buildNoticeBar(const char* name, const QColor& color, double tintAlpha,
                                     Icons::Symbol symbol, LineLimitedLabel*& text,
                                     std::function<void()> dismissed) {
    const QString id = QString::fromLatin1(name);
    auto* bar = new TintedBar(this);
    bar->setObjectName(id + QStringLiteral("Bar"));
    bar->setTint(Theme::withAlpha(color, tintAlpha));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(8);
    row->addWidget(symbolLabel(bar, symbol, color), 0, Qt::AlignTop);
    text = new LineLimitedLabel(2, bar);
    text->setObjectName(id + QStringLiteral("Text"));
    text->setFont(Theme::font(Theme::TextStyle::callout));
    row->addWidget(text, 1);
    row->addSpacing(4);
    auto* dismiss = new QToolButton(bar);
    dismiss->setObjectName(id + QStringLiteral("Dismiss"));
    dismiss->setText(QStringLiteral("Dismiss"));
    dismiss->setAutoRaise(true);
    connect(dismiss, &QToolButton::clicked, this, std::move(dismissed));
    row->addWidget(dismiss, 0, Qt::AlignTop);
    return bar;
}

QWidget* ContentView::buildStatusBar() {
    auto* bar = new TintedBar(this);
    bar->setObjectName("statusBar");
    bar->setTint(Theme::barBackground(palette()));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 5, 12, 5);
    row->setSpacing(10);
    row->setSizeConstraint(QLayout::SetNoConstraint);
    const QFont caption = Theme::font(Theme::TextStyle::caption);
    summaryText_ = new ElidedLabel(bar);
    summaryText_->setObjectName("summaryText");
    summaryText_->setFont(caption);
    summaryText_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(summaryText_, 1);
    selectionError_ = new ElidedLabel(bar);
    selectionError_->setObjectName("selectionError");
    selectionError_->setFont(caption);
    selectionError_->setTextColor(Theme::red());
    row->addWidget(selectionError_);
    row->addSpacing(8 - row->spacing());
    statusCredit_ = new QToolButton(bar);
    statusCredit_->setObjectName("statusCredit");
    statusCredit_->setAutoRaise(true);
    statusCredit_->setFont(caption);
    statusCredit_->setToolTip(creditToolTip());
    setTextColor(statusCredit_, palette().color(QPalette::PlaceholderText));
    connect(statusCredit_, &QToolButton::clicked, this, [this] { model_.showAbout(); });
    // The window may be as narrow as the author alone needs; the full line comes back when it fits.
    statusCredit_->setText(qs(Brand::author));
    statusCredit_->setMinimumWidth(statusCredit_->sizeHint().width());
    row->addWidget(statusCredit_);
    return bar;
}

const HostRecord* ContentView::singleSelection(const AppModel& model) {
    if (model.selection().size() != 1)
        return nullptr;
    const Uuid& id = *model.selection().begin();
    for (const auto& record : model.records())
        if (record.id == id)
            return &record;
    return nullptr;
}

QString ContentView::rescanToolTip(const AppSettings& settings) {
    return QStringLiteral("Rescan. ") +
           (settings.clearResultsOnStart ? QStringLiteral("Scan again and clear the current results once")
                                         : QStringLiteral("Scan again and keep the current results")) +
           CommandKeys::inParentheses(CommandKeys::rescan());
}

void ContentView::refresh(const ModelBridge::Changes&) {
    updateAll();
}

void ContentView::updateAll() {
    const auto& records = model_.records();
    const bool running = model_.running();
    const int disabled = model_.disabledCount();
    hosts_->setValue(static_cast<long long>(records.size()));
    up_->setValue(model_.upCount());
    down_->setValue(model_.downCount());
    off_->setValue(disabled);
    off_->setVisible(disabled >= 1);
    live_->setVisible(running);
    statusText_->setText(QString::fromStdString(model_.status()));
    newScan_->setEnabled(!records.empty());
    rescan_->setEnabled(!running && !records.empty());
    stop_->setEnabled(running);
    const QString rescanTip = rescanToolTip(model_.settings());
    if (rescan_->toolTip() != rescanTip)
        rescan_->setToolTip(rescanTip);

    const auto& warnings = model_.warnings();
    warningBar_->setVisible(!warnings.empty());
    warningDivider_->setVisible(!warnings.empty());
    QStringList lines;
    for (const auto& w : warnings)
        lines << QString::fromStdString(w);
    warningText_->setText(lines.join(QLatin1Char(' ')));
    warningText_->setToolTip(lines.join(QLatin1Char('\n')));
    localNetworkBar_->setVisible(model_.localNetworkBlocked());
    localNetworkDivider_->setVisible(model_.localNetworkBlocked());

    const bool showPane = model_.settings().showLowerPane;
    if (pane_->isVisibleTo(this) != showPane || !paneSized_) {
        pane_->setVisible(showPane);
        table_->setMinimumHeight(showPane ? tableMinimumHeight : 0);
        if (showPane) {
            const int total = std::max(splitter_->height(), tableMinimumHeight + paneIdealHeight);
            splitter_->setSizes({total - paneIdealHeight, paneIdealHeight});
        }
        paneSized_ = true;
    }

    summaryText_->setText(QString::fromStdString(model_.summary()));
    const HostRecord* single = singleSelection(model_);
    const bool showError = single && single->lastStatus == ProbeStatus::down && single->lastError;
    selectionError_->setText(showError ? QString::fromStdString(*single->lastError) : QString());
    selectionError_->setVisible(showError);
    updateCredit();
}

void ContentView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateCredit();
}

void ContentView::updateCredit() {
    // The credit line when it fits beside the whole summary, else the author alone.
    const QFontMetrics fm(statusCredit_->font());
    const int margins = 12 + 12 + 8;
    const int error =
        selectionError_->isVisibleTo(this)
            ? QFontMetrics(selectionError_->font()).horizontalAdvance(selectionError_->text()) + 10
            : 0;
    const int summary = QFontMetrics(summaryText_->font()).horizontalAdvance(summaryText_->text());
    const int free = width() - margins - error - summary - 10;
    const QString line = qs(Brand::creditLine);
    const QString text = fm.horizontalAdvance(line) + 12 <= free ? line : qs(Brand::author);
    if (statusCredit_->text() != text)
        statusCredit_->setText(text);
}

} // namespace sl
