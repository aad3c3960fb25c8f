#include "platform/DesktopWindowSystem.h"

#include "platform/AboutDialog.h"

#include <QWidget>

namespace sl {

DesktopWindowSystem::DesktopWindowSystem(std::function<bool()> trayAvailable)
    : trayAvailable_(std::move(trayAvailable)) {}

DesktopWindowSystem::~DesktopWindowSystem() {
    delete about_.data();
}

QWidget* DesktopWindowSystem::window() const {
    return mainWindow ? mainWindow() : nullptr;
}

void DesktopWindowSystem::setActivationPolicy(ActivationPolicy policy) {
    if (policy == policy_)
        return;
    if (policy == ActivationPolicy::accessory) {
        if (!hasTray())
            return;
        policy_ = policy;
        if (QWidget* w = window())
            w->hide();
        return;
    }
    policy_ = policy;
    if (QWidget* w = window())
        w->show();
}

void DesktopWindowSystem::activate() {
    QWidget* w = window();
    if (w && w->isVisible()) {
        w->raise();
        w->activateWindow();
    }
}

bool DesktopWindowSystem::raiseMainWindow() {
    QWidget* w = window();
    if (!w)
        return false;
    // Back from minimized in the state it had before (maximized stays maximized).
    if (w->isMinimized())
        w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    w->show();
    w->raise();
    w->activateWindow();
    return true;
}

void DesktopWindowSystem::orderOutMainWindows() {
    if (!hasTray())
        return;
    if (QWidget* w = window())
        w->hide();
}

void DesktopWindowSystem::showAboutPanel(const AboutContents& contents) {
    // A dialog of the main window when there is one, so it stays with it.
    if (!about_)
        about_ = new AboutDialog(contents, openLink, window());
    about_->show();
    about_->raise();
    about_->activateWindow();
}

AboutDialog* DesktopWindowSystem::aboutDialog() const {
    return about_.data();
}

} // namespace sl
