#include "mainwindow/ContentView.h"

#include "mainwindow/HistoryPane.h"
#include "mainwindow/HostTable.h"
#include "mainwindow/NoticeBar.h"
#include "mainwindow/StatusBar.h"
#include "mainwindow/SummaryBar.h"
#include "uikit/BarWidgets.h"
#include "uikit/Theme.h"

#include <QApplication>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>

namespace sl {

ContentView::ContentView(ModelBridge& bridge, QWidget* parent) : QWidget(parent), model_(bridge.model()) {
    setObjectName("contentView");
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    // The window's own minimum size rules; a row that cannot shrink further is clipped.
    stack->setSizeConstraint(QLayout::SetNoConstraint);

    stack->addWidget(new SummaryBar(bridge, this));
    stack->addWidget(new Divider(this));
    stack->addWidget(NoticeBar::warnings(bridge, this));
    stack->addWidget(NoticeBar::localNetwork(bridge, this));

    splitter_ = new QSplitter(Qt::Vertical, this);
    splitter_->setObjectName("tableSplitter");
    splitter_->setChildrenCollapsible(false);
    splitter_->setHandleWidth(5);
    table_ = new HostTable(bridge, splitter_);
    table_->setObjectName("hostTable");
    table_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    pane_ = new HistoryPane(bridge, splitter_);
    pane_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    pane_->setMinimumHeight(paneMinimumHeight);
    // Table first, pane second: the stretch factors, setSizes and handle(1) go by these positions.
    // Stretch 1 and 0 give extra window height to the table.
    splitter_->addWidget(table_);
    splitter_->addWidget(pane_);
    splitter_->setStretchFactor(0, 1);
    splitter_->setStretchFactor(1, 0);
    splitter_->setAccessibleName(QStringLiteral("Hosts and history"));
    for (int i = 0; i < splitter_->count(); ++i)
        splitter_->handle(i)->setAccessibleName(QStringLiteral("Divider between hosts and history"));
    stack->addWidget(splitter_, 1);

    stack->addWidget(new Divider(this));
    stack->addWidget(new StatusBar(bridge, this));

    connect(&bridge, &ModelBridge::refreshed, this, &ContentView::refresh);
    refresh(ModelBridge::Changes::all());
}

ContentView::~ContentView() = default;

int ContentView::wrappedBarsHeight(int width) const {
    const QLayout* stack = layout();
    if (!stack->hasHeightForWidth())
        return 0;
    return std::max(0, stack->minimumHeightForWidth(width) - stack->minimumSize().height());
}

void ContentView::refresh(const ModelBridge::Changes& changes) {
    if (!changes.has(ModelField::settings))
        return;
    const AppSettings& settings = model_.settings();
    const bool showPane = settings.showLowerPane;
    // isVisibleTo tells the pane's own state even before the window is on screen. Other settings
    // changes skip this block, so a divider the user dragged stays put; showing the pane again
    // resets it to paneIdealHeight.
    if (pane_->isVisibleTo(this) != showPane || !paneSized_) {
        pane_->setVisible(showPane);
        table_->setMinimumHeight(showPane ? tableMinimumHeight : 0);
        if (showPane) {
            // A splitter not laid out yet may report a small height, so at least 150 + 200 = 350
            // is assumed. At 600 pixels the split is 400 and 200.
            const int total = std::max(splitter_->height(), tableMinimumHeight + paneIdealHeight);
            splitter_->setSizes({total - paneIdealHeight, paneIdealHeight});
        }
        paneSized_ = true;
    }
    // black_ starts empty and so differs from either value, which makes the first refresh set the
    // colours.
    if (black_ != settings.blackBackground) {
        // The handle between the table and the pane takes their background, so no light strip
        // runs between the two on black.
        black_ = settings.blackBackground;
        QPalette handle = *black_ ? Theme::darkPalette(QApplication::palette()) : QApplication::palette();
        handle.setColor(QPalette::Window, *black_ ? Theme::contentBackground(handle, true)
                                                  : QApplication::palette().color(QPalette::Window));
        splitter_->handle(1)->setPalette(handle);
        splitter_->handle(1)->setAutoFillBackground(*black_);
    }
}

} // namespace sl
