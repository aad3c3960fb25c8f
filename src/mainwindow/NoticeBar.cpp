/*
 * Builds a dismissible notice row whose behaviour comes from a Kind: its colours, the model field
 * it follows, and two functions to show and to dismiss it. The two factories supply the kinds, and
 * the shared constructor lays out the row and connects it to the bridge. Dismissing changes the
 * model alone; the notice's visibility is set only in refresh, from what the kind's show function
 * returns.
 */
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
    // The stretch takes the spare height, so the widget stays at the top when the text wraps to a
    // second line.
    column->addStretch(1);
    return column;
}

} // namespace

NoticeBar::NoticeBar(ModelBridge& bridge, Kind kind, QWidget* parent)
    : QWidget(parent), model_(bridge.model()), kind_(std::move(kind)) {
    // `kind` has been moved from, so the body reads kind_ alone.
    const QString id = QString::fromLatin1(kind_.name);
    setObjectName(id + QStringLiteral("Bar"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    auto* bar = new TintedBar(this);
    bar->setTint(Theme::withAlpha(kind_.color, kind_.tintAlpha));
    stack->addWidget(bar);
    stack->addWidget(new Divider(this));

    constexpr int iconSide = 14;
    auto* icon = new QLabel(bar);
    icon->setPixmap(Icons::icon(kind_.symbol, kind_.color, iconSide).pixmap(iconSide, iconSide));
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
    // With a line of 16 and a button of 24, lift is 4 and the row's top margin 2. The icon then
    // starts at 5, the text at 4 and the button at 0, so all three have their centre at 12, and
    // the text sits at 2 + 4 = 6, the margin. With a button of 30, lift stops at 6 and the
    // button's offset, -1, is raised to 0.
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
    connect(dismiss_, &QToolButton::clicked, this, [this] { kind_.dismiss(model_); });
    connect(&bridge, &ModelBridge::refreshed, this, &NoticeBar::refresh);
    // Sets the first visibility from the model's present state, before any change is announced.
    refresh(ModelBridge::Changes::all());
}

NoticeBar* NoticeBar::warnings(ModelBridge& bridge, QWidget* parent) {
    return new NoticeBar(bridge,
                         {"warning", Theme::orange(), 0.12, Icons::Symbol::warning, ModelField::warnings,
                          [](const AppModel& model, LineLimitedLabel& text) {
                              QStringList lines;
                              for (const auto& w : model.warnings())
                                  lines << qs(w);
                              // The label is limited to two lines, so the tooltip carries the full
                              // list. No warnings means an empty list, and the returned false
                              // hides the notice.
                              text.setText(lines.join(QLatin1Char(' ')));
                              text.setToolTip(lines.join(QLatin1Char('\n')));
                              return !lines.isEmpty();
                          },
                          [](AppModel& model) { model.setWarnings({}); }},
                         parent);
}

NoticeBar* NoticeBar::localNetwork(ModelBridge& bridge, QWidget* parent) {
    auto* bar = new NoticeBar(
        bridge,
        {"localNetwork", Theme::red(), 0.1, Icons::Symbol::networkSlash, ModelField::localNetworkBlocked,
         [](const AppModel& model, LineLimitedLabel&) { return model.localNetworkBlocked(); },
         [](AppModel& model) { model.setLocalNetworkBlocked(false); }},
        parent);
    // This text is fixed, so it is set once here, and the show function above leaves its label
    // argument unused.
    const QString name = qs(Brand::appName);
    bar->text_->setText(
        QStringLiteral("A firewall or policy on this computer is blocking the local network for ") + name +
        QStringLiteral(", so LAN hosts show as failed. Allow ") + name +
        QStringLiteral(" to send to the local network to see them."));
    return bar;
}

// Other fields are skipped, so the kind's show function, which may also rewrite the text, runs
// only when its own field was announced.
void NoticeBar::refresh(const ModelBridge::Changes& changes) {
    if (changes.has(kind_.field))
        setVisible(kind_.show(model_, *text_));
}

} // namespace sl
