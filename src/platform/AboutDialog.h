#pragma once

// The About panel: one dialog with the product icon, name, version and build, the credits with
// their links and the rights line. Opening it again brings the open one to the front. Main
// thread only.

#include "appmodel/AboutPanel.h"

#include <QDialog>
#include <functional>
#include <string>

class QLabel;

namespace sl {

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    // `openLink` opens a clicked link (the Workspace's openURL in the program). With a `parent`
    // it is a dialog of that window: transient for it, without minimise or maximise buttons.
    AboutDialog(const AboutContents& contents, std::function<void(const std::string&)> openLink,
                QWidget* parent = nullptr);

    QLabel* creditsLabel() const { return credits_; }

private:
    QLabel* credits_ = nullptr;
};

} // namespace sl
