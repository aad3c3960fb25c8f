/*
 * Keeps the latest down count, running flag and summary of the tray item and turns them into a
 * title and a menu for the view. update() must store the values before it shows anything, because
 * title() and menu() read the stored state and take no arguments. A chosen entry comes back as its
 * StatusAction through perform(), which calls the matching callback.
 */
#include "appmodel/StatusItemController.h"

#include "hostdata/Brand.h"

namespace sl {

StatusItemController::StatusItemController(std::shared_ptr<StatusItemView> view) : view_(std::move(view)) {}

void StatusItemController::update(int down, bool running, const std::string& summary) {
    down_ = down;
    running_ = running;
    summary_ = summary;
    // Set even without a view, so hasItem() and remove() act the same when nothing is displayed.
    hasItem_ = true;
    if (view_)
        view_->show({title(), down_, summary_, menu()});
}

void StatusItemController::remove() {
    if (!hasItem_)
        return;
    // Cleared before the view is told, so a repeated call does nothing until the next update().
    // The count, running flag and summary keep their last values.
    hasItem_ = false;
    if (view_)
        view_->remove();
}

void StatusItemController::perform(StatusAction action) {
    switch (action) {
    // The heading, summary and divider rows carry this action, so performing one runs no callback.
    case StatusAction::none:
        break;
    case StatusAction::showWindow:
        onShow();
        break;
    case StatusAction::startPinging:
        onStart();
        break;
    case StatusAction::startNewScan:
        onNewScan();
        break;
    case StatusAction::stopPinging:
        onStop();
        break;
    case StatusAction::showAbout:
        onAbout();
        break;
    case StatusAction::quit:
        onQuit_();
        break;
    }
}

std::string StatusItemController::title() const {
    // Zero and negative counts both give an empty title; 12 gives " 12".
    return down_ >= 1 ? " " + std::to_string(down_) : std::string();
}

std::vector<StatusMenuEntry> StatusItemController::menu() const {
    const std::string app(Brand::appName);
    std::vector<StatusMenuEntry> entries;
    entries.push_back({app, StatusAction::none, false, false, ""});
    if (!summary_.empty())
        entries.push_back({summary_, StatusAction::none, false, false, ""});
    entries.push_back({"", StatusAction::none, false, true, ""});
    entries.push_back({"Show " + app, StatusAction::showWindow, true, false, ""});
    // Rescan and Stop take opposite values of the same flag: while running, Rescan gets false and
    // Stop gets true.
    entries.push_back({"Rescan", StatusAction::startPinging, !running_, false, ""});
    entries.push_back({"New Scan", StatusAction::startNewScan, true, false, ""});
    entries.push_back({"Stop", StatusAction::stopPinging, running_, false, ""});
    entries.push_back({"", StatusAction::none, false, true, ""});
    entries.push_back({"About " + app, StatusAction::showAbout, true, false, ""});
    entries.push_back({"Quit", StatusAction::quit, true, false, "q"});
    return entries;
}

} // namespace sl
