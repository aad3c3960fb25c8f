#pragma once

// The model side of the menu-bar (tray) item: what it shows and where its commands go. The icon
// itself is a StatusItemView of the desktop front end; without one nothing is shown and the
// state is still kept. Main thread only; lives as long as the model.

#include "appmodel/Ports.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sl {

class StatusItemController {
public:
    explicit StatusItemController(std::shared_ptr<StatusItemView> view = nullptr);

    std::function<void()> onShow = [] {};
    std::function<void()> onStart = [] {};
    std::function<void()> onNewScan = [] {};
    std::function<void()> onStop = [] {};
    std::function<void()> onAbout = [] {};
    // Registers what asks the application to terminate (the desktop front end's quit).
    void setQuitHandler(std::function<void()> handler) { onQuit_ = std::move(handler); }

    // Stores the values, creates the item on first use and refreshes its title and menu.
    void update(int down, bool running, const std::string& summary);
    // Takes the item out of the tray when it exists; otherwise nothing.
    void remove();
    // Runs the command of a menu entry.
    void perform(StatusAction action);

    bool hasItem() const { return hasItem_; }
    int down() const { return down_; }
    bool running() const { return running_; }
    const std::string& summary() const { return summary_; }
    // " 3" while hosts are down, else empty.
    std::string title() const;
    std::vector<StatusMenuEntry> menu() const;

private:
    std::shared_ptr<StatusItemView> view_;
    std::function<void()> onQuit_ = [] {};
    bool hasItem_ = false;
    int down_ = 0;
    bool running_ = false;
    std::string summary_;
};

} // namespace sl
