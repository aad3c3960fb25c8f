#pragma once

// The StatusItemView port on QSystemTrayIcon. A tray item has no text next to its icon here, so
// the down count is drawn as a badge on the icon, and the product name, the count and the summary
// make the tooltip. Where the desktop has no tray, no icon is made; the menu is still
// kept up to date (tests read it). Main thread only.

#include "appmodel/Ports.h"

#include <QIcon>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class QMenu;
class QSystemTrayIcon;

namespace sl {

class TrayStatusItem : public QObject, public StatusItemView {
    Q_OBJECT
public:
    // `trayAvailable` is asked on every show(); the default asks Qt.
    explicit TrayStatusItem(std::function<bool()> trayAvailable = {}, QObject* parent = nullptr);
    ~TrayStatusItem() override;

    // Where chosen entries go (StatusItemController::perform).
    std::function<void(StatusAction)> onAction;

    void show(const StatusItemContent& content) override;
    void remove() override;

    QMenu* menu() const { return menu_.get(); }
    QSystemTrayIcon* trayIcon() const { return tray_; }
    bool shown() const { return shown_; }
    QString toolTip() const { return toolTip_; }
    int badgeCount() const { return down_; }
    // The icon as last set, badge included.
    QIcon icon() const { return icon_; }

private:
    void fillMenu(const std::vector<StatusMenuEntry>& entries);
    void refreshIcon();

    std::function<bool()> trayAvailable_;
    std::unique_ptr<QMenu> menu_;
    QSystemTrayIcon* tray_ = nullptr;
    std::vector<StatusMenuEntry> entries_;
    QIcon base_;
    QIcon icon_;
    QString toolTip_;
    int down_ = -1;
    bool shown_ = false;
};

} // namespace sl
