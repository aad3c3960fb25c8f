#include "platform/DesktopWindowSystem.h"

#include "platform/AboutDialog.h"

#include <QGuiApplication>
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
    if (QWidget* w = window()) {
        markForLaunch(*w);
        w->show();
    }
}

void DesktopWindowSystem::activate() {
    QWidget* w = window();
    if (w && w->isVisible()) {
        markForLaunch(*w);
        w->raise();
        activateForLaunch(*w);
    }
}

bool DesktopWindowSystem::raiseMainWindow() {
    QWidget* w = window();
    if (!w)
        return false;
    // Back from minimized in the state it had before (maximized stays maximized).
    markForLaunch(*w);
    if (w->isMinimized())
        w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    w->show();
    w->raise();
    activateForLaunch(*w);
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

void DesktopWindowSystem::setLaunchActivation(LaunchActivation activation) {
    launch_ = std::move(activation);
}

void DesktopWindowSystem::endLaunchActivation() {
    StartupNotification::endNotification(launch_.startupId);
    launch_ = {};
}

void DesktopWindowSystem::markForLaunch(QWidget& w) {
    StartupNotification::markWindow(w, launch_.startupId);
}

void DesktopWindowSystem::activateForLaunch(QWidget& w) {
    // Qt's Wayland platform reads the token from the environment when it asks for activation;
    // it must not stay there for the programs this one starts.
    const bool token = !launch_.activationToken.empty() &&
                       QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    if (token)
        qputenv("XDG_ACTIVATION_TOKEN", QByteArray::fromStdString(launch_.activationToken));
    w.activateWindow();
    if (token)
        qunsetenv("XDG_ACTIVATION_TOKEN");
    if (const auto time = StartupNotification::launchTime(launch_.startupId))
        StartupNotification::activateAsOf(w, *time);
    endLaunchActivation();
}

} // namespace sl
