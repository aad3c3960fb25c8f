#pragma once

// All ports of the application model for the desktop program: the Qt main queue, rounds on the
// real probe service, libcanberra sounds, the tray item, windows, clipboard, desktop services and
// dialogs. Made on the main thread after the QApplication.

#include "appmodel/Ports.h"

#include <functional>
#include <memory>

namespace sl {

class QtMainQueue;
class TrayStatusItem;
class DesktopWindowSystem;
class DesktopWorkspace;

struct DesktopPorts {
    std::shared_ptr<QtMainQueue> queue;
    std::shared_ptr<TrayStatusItem> tray;
    std::shared_ptr<DesktopWindowSystem> windows;
    std::shared_ptr<DesktopWorkspace> workspace;
    Ports ports;

    // `trayAvailable` is asked whenever it matters; the default asks Qt.
    static DesktopPorts make(std::function<bool()> trayAvailable = {});
};

// The round prober of the program: ProbeBatch over PingService::probe on the probe io_context,
// one posted completion per round.
std::shared_ptr<RoundProber> makeServiceProber(std::shared_ptr<MainQueue> queue);

} // namespace sl
