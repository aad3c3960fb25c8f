#include "mainwindow/NoticeBar.h"

#include "hostdata/Brand.h"
#include "uikit/BarWidgets.h"
#include "uikit/QtText.h"
#include "uikit/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace sl {

namespace {

// `widget` in a column that starts `top` pixels down.
QLayout* loweredBy(QWidget* widget, int top) {
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, top, 0, 0);
    column->setSpacing(0);
    column->addWidget(widget);
    column->addStretch(1);
    return column;
}

} // namespace

NoticeBar::NoticeBar(const Look& look, QWidget* parent) : QWidget(parent) {
    const QString id = QString::fromLatin1(look.name);
    setObjectName(id + QStringLiteral("Bar"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    auto* bar = new TintedBar(this);
    bar->setTint(Theme::withAlpha(look.color, look.tintAlpha));
    stack->addWidget(bar);
    stack->addWidget(new Divider(this));

    constexpr int iconSide = 14;
    auto* icon = new QLabel(bar);
    icon->setPixmap(Icons::icon(look.symbol, look.color, iconSide).pixmap(iconSide, iconSide));
    icon->setFixedSize(iconSide, iconSide);
    text_ = new LineLimitedLabel(2, bar);
    text_->setObjectName(id + QStringLiteral("Text"));
    text_->setFont(Theme::font(Theme::TextStyle::callout));
    dismiss_ = new QToolButton(bar);
    dismiss_->setObjectName(id + QStringLiteral("Dismiss"));
    dismiss_->setText(QStringLiteral("Dismiss"));
    dismiss_->setAutoRaise(true);

    // The first line of text, the symbol and the button share one centre line; the text keeps
    // its place at the bar's top margin and the taller button reaches into that margin.
    constexpr int margin = 6;
    const int line = text_->fontMetrics().lineSpacing();
    const int button = dismiss_->sizeHint().height();
    const int lift = std::min(margin, std::max(0, (button - line) / 2));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, margin - lift, 12, margin);
    row->setSpacing(8);
    row->addLayout(loweredBy(icon, lift + (line - iconSide) / 2));
    row->addLayout(loweredBy(text_, lift), 1);
    row->addSpacing(4);
    row->addLayout(loweredBy(dismiss_, std::max(0, lift + (line - button) / 2)));
}

WarningBar::WarningBar(ModelBridge& bridge, QWidget* parent)
    : NoticeBar({"warning", Theme::orange(), 0.12, Icons::Symbol::warning}, parent), model_(bridge.model()) {
    connect(dismissButton(), &QToolButton::clicked, this, [this] { model_.setWarnings({}); });
    connect(&bridge, &ModelBridge::refreshed, this, &WarningBar::refresh);
    refresh(ModelBridge::Changes::all());
}

void WarningBar::refresh(const ModelBridge::Changes& changes) {
    if (!changes.has(ModelField::warnings))
        return;
    const auto& warnings = model_.warnings();
    QStringList lines;
    for (const auto& w : warnings)
        lines << qs(w);
    textLabel()->setText(lines.join(QLatin1Char(' ')));
    textLabel()->setToolTip(lines.join(QLatin1Char('\n')));
    setVisible(!warnings.empty());
}

LocalNetworkBar::LocalNetworkBar(ModelBridge& bridge, QWidget* parent)
    : NoticeBar({"localNetwork", Theme::red(), 0.1, Icons::Symbol::networkSlash}, parent),
      model_(bridge.model()) {
    const QString name = qs(Brand::appName);
    textLabel()->setText(
        QStringLiteral("A firewall or policy on this computer is blocking the local network for ") + name +
        QStringLiteral(", so LAN hosts show as failed. Allow ") + name +
        QStringLiteral(" to send to the local network to see them."));
    connect(dismissButton(), &QToolButton::clicked, this, [this] { model_.setLocalNetworkBlocked(false); });
    connect(&bridge, &ModelBridge::refreshed, this, &LocalNetworkBar::refresh);
    refresh(ModelBridge::Changes::all());
}

void LocalNetworkBar::refresh(const ModelBridge::Changes& changes) {
    if (changes.has(ModelField::localNetworkBlocked))
        setVisible(model_.localNetworkBlocked());
}

} // namespace sl
