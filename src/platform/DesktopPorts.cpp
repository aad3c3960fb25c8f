#include "platform/DesktopPorts.h"
#include "platform/RowWorkerThread.h"

#include "appmodel/BatchProber.h"
#include "platform/CanberraSoundPlayer.h"
#include "platform/DesktopServices.h"
#include "platform/DesktopWindowSystem.h"
#include "platform/QtMainQueue.h"
#include "platform/TrayStatusItem.h"
#include "probing/ProbeService.h"

#include <QApplication>
#include <QSystemTrayIcon>

namespace sl {

std::shared_ptr<RoundProber> makeServiceProber(std::shared_ptr<MainQueue> queue) {
    return std::make_shared<BatchProber>(std::move(queue),
                                         [](PingRequest request, std::shared_ptr<RoundCancel> cancel) {
                                             return PingService::probe(std::move(request), std::move(cancel));
                                         });
}

DesktopPorts DesktopPorts::make(std::function<bool()> trayAvailable) {
    if (!trayAvailable)
        trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    DesktopPorts d;
    d.queue = std::make_shared<QtMainQueue>();
    d.tray = std::make_shared<TrayStatusItem>(trayAvailable);
    d.windows = std::make_shared<DesktopWindowSystem>(trayAvailable);
    d.workspace = std::make_shared<DesktopWorkspace>();
    std::weak_ptr<DesktopWorkspace> workspace = d.workspace;
    d.windows->openLink = [workspace](const std::string& url) {
        if (auto w = workspace.lock())
            w->openURL(url);
    };

    d.ports.mainQueue = d.queue;
    d.ports.prober = makeServiceProber(d.queue);
    d.ports.activity = std::make_shared<IdleProcessActivity>();
    d.ports.sound = std::make_shared<CanberraSoundPlayer>();
    d.ports.statusItem = d.tray;
    d.ports.windows = d.windows;
    d.ports.pasteboard = std::make_shared<ClipboardPasteboard>();
    d.ports.workspace = d.workspace;
    d.ports.rowWorker = std::make_shared<RowWorkerThread>();
    std::weak_ptr<DesktopWindowSystem> windows = d.windows;
    d.ports.panels = std::make_shared<DialogFilePanels>([windows]() -> QWidget* {
        if (QWidget* active = QApplication::activeWindow())
            return active;
        auto w = windows.lock();
        return w && w->mainWindow ? w->mainWindow() : nullptr;
    });
    return d;
}

} // namespace sl
