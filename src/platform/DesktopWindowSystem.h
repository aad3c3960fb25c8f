#pragma once

// The WindowSystem port on Qt windows. The two activation policies become the main window's
// visibility: accessory hides it (the tray item keeps the program reachable), regular brings a
// window hidden that way back. Without a tray there is nothing to keep the program reachable, so
// the accessory policy and hiding are refused and the window stays shown. Main thread only.
//
// A second start's launch activation, once set, goes with the next raise or activation of the
// main window: the window carries its startup id, is activated as of the launch, and the
// launcher's notification ends. What no raise used is ended by endLaunchActivation.

#include "appmodel/Ports.h"
#include "platform/StartupNotification.h"

#include <QPointer>
#include <functional>
#include <string>

class QWidget;

namespace sl {

class AboutDialog;

class DesktopWindowSystem : public WindowSystem {
public:
    explicit DesktopWindowSystem(std::function<bool()> trayAvailable);
    ~DesktopWindowSystem() override;

    // The main window, or null while there is none.
    std::function<QWidget*()> mainWindow;
    // Opens links of the About panel (the Workspace's openURL).
    std::function<void(const std::string&)> openLink;

    bool hasTray() const { return trayAvailable_(); }

    ActivationPolicy activationPolicy() const override { return policy_; }
    void setActivationPolicy(ActivationPolicy policy) override;
    void activate() override;
    bool raiseMainWindow() override;
    void orderOutMainWindows() override;
    void showAboutPanel(const AboutContents& contents) override;

    AboutDialog* aboutDialog() const;

    // The ids a second start handed over, for the next raise or activation.
    void setLaunchActivation(LaunchActivation activation);
    // Ends the launcher's notification of ids no raise used, and drops them.
    void endLaunchActivation();
    const LaunchActivation& pendingLaunchActivation() const { return launch_; }

private:
    QWidget* window() const;
    // Before the window is shown: the window manager reads the startup id when it maps it.
    void markForLaunch(QWidget& w);
    // Qt's activation, with the Wayland token in the environment while Qt reads it; then the
    // X11 activation as of the launch and the end of the notification.
    void activateForLaunch(QWidget& w);

    std::function<bool()> trayAvailable_;
    ActivationPolicy policy_ = ActivationPolicy::regular;
    QPointer<AboutDialog> about_;
    LaunchActivation launch_;
};

} // namespace sl
