#include "platform/TrayStatusItem.h"

#include "hostdata/Brand.h"
#include "uikit/Icons.h"
#include "uikit/ProductIcon.h"
#include "uikit/QtText.h"

#include <QAction>
#include <QCursor>
#include <QKeySequence>
#include <QMenu>
#include <QSystemTrayIcon>

#include <algorithm>

namespace sl {

namespace {

// Same entries in the same places: the open menu can be updated in place.
bool sameShape(const std::vector<StatusMenuEntry>& a, const std::vector<StatusMenuEntry>& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].divider != b[i].divider || a[i].action != b[i].action)
            return false;
    return true;
}

// Titles are plain text: an '&' in a summary must not become a mnemonic.
QString menuText(const std::string& title) {
    QString text = qs(title);
    text.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return text;
}

} // namespace

TrayStatusItem::TrayStatusItem(std::function<bool()> trayAvailable, QObject* parent)
    : QObject(parent), trayAvailable_(std::move(trayAvailable)), menu_(std::make_unique<QMenu>()) {
    if (!trayAvailable_)
        trayAvailable_ = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    menu_->setObjectName("trayMenu");
}

TrayStatusItem::~TrayStatusItem() {
    delete tray_;
}

void TrayStatusItem::show(const StatusItemContent& content) {
    if (!shown_) {
        // The icon is taken when the item is made, as the item keeps it afterwards.
        base_ = Icons::productIcon();
        down_ = -1;
        shown_ = true;
    }
    fillMenu(content.menu);
    const int down = std::max(0, content.down);
    // A bare count next to the name would read as a version, so it is named.
    QString tip = qs(Brand::appName);
    if (down > 0)
        tip += QStringLiteral(" \u00B7 %1 down").arg(down);
    if (!content.summary.empty())
        tip += QStringLiteral("\n") + qs(content.summary);
    toolTip_ = tip;
    if (down != down_) {
        down_ = down;
        refreshIcon();
    }
    if (!tray_ && trayAvailable_()) {
        tray_ = new QSystemTrayIcon(icon_);
        tray_->setObjectName("trayIcon");
        tray_->setContextMenu(menu_.get());
        connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            // A click opens the menu, as the item's only use is its menu.
            if (reason == QSystemTrayIcon::Trigger && !menu_->isVisible())
                menu_->popup(QCursor::pos());
        });
        tray_->show();
    }
    if (tray_) {
        tray_->setIcon(icon_);
        tray_->setToolTip(toolTip_);
    }
}

void TrayStatusItem::remove() {
    if (tray_) {
        tray_->hide();
        tray_->setContextMenu(nullptr);
        tray_->deleteLater();
        tray_ = nullptr;
    }
    menu_->hide();
    shown_ = false;
}

void TrayStatusItem::refreshIcon() {
    QIcon icon;
    for (int side : {16, 22, 24, 32, 48, 64})
        icon.addPixmap(QPixmap::fromImage(ProductIcon::withBadge(base_, side, down_)));
    icon_ = icon;
}

void TrayStatusItem::fillMenu(const std::vector<StatusMenuEntry>& entries) {
    if (entries == entries_)
        return;
    const QList<QAction*> actions = menu_->actions();
    if (sameShape(entries, entries_) && actions.size() == static_cast<qsizetype>(entries.size())) {
        // In place, so an open menu keeps its highlighted entry.
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].divider)
                continue;
            actions[static_cast<qsizetype>(i)]->setText(menuText(entries[i].title));
            actions[static_cast<qsizetype>(i)]->setEnabled(entries[i].enabled);
        }
        entries_ = entries;
        return;
    }
    menu_->clear();
    for (const StatusMenuEntry& e : entries) {
        if (e.divider) {
            menu_->addSeparator();
            continue;
        }
        QAction* action = menu_->addAction(menuText(e.title));
        action->setEnabled(e.enabled);
        if (!e.keyEquivalent.empty())
            action->setShortcut(QKeySequence(QStringLiteral("Ctrl+") + qs(e.keyEquivalent).toUpper()));
        const StatusAction what = e.action;
        if (what != StatusAction::none)
            connect(action, &QAction::triggered, this, [this, what] {
                if (onAction)
                    onAction(what);
            });
    }
    entries_ = entries;
}

} // namespace sl
