#pragma once

// The WindowSystem port on Qt windows. The two activation policies become the main window's
// visibility: accessory hides it (the tray item keeps the program reachable), regular brings a
// window hidden that way back. Without a tray there is nothing to keep the program reachable, so
// the accessory policy and hiding are refused and the window stays shown. Main thread only.

#include "appmodel/Ports.h"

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

private:
    QWidget* window() const;

    std::function<bool()> trayAvailable_;
    ActivationPolicy policy_ = ActivationPolicy::regular;
    QPointer<AboutDialog> about_;
};

} // namespace sl
