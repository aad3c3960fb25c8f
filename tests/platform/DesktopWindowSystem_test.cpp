// Windows and activation on Qt: the accessory policy hides the main window only where a tray can
// bring it back; regular shows it again; the About dialog is one dialog of the main window with
// working links.

#include "appmodel/AboutPanel.h"
#include "platform/AboutDialog.h"
#include "platform/DesktopWindowSystem.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

#include <memory>

namespace sl {
namespace {

// Stands in for the application around DesktopWindowSystem. The callbacks read the fixture's
// members at each call, so a test can drop the window midway and the next call sees null. Opened
// links are recorded in links and no browser starts. The lambdas capture this, so a fixture must
// stay where it was built.
struct Fixture {
    explicit Fixture(bool tray) : windows([this] { return hasTray; }), hasTray(tray) {
        windows.mainWindow = [this]() -> QWidget* { return window.get(); };
        windows.openLink = [this](const std::string& url) { links.push_back(url); };
    }
    DesktopWindowSystem windows;
    bool hasTray;
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    std::vector<std::string> links;
};

TEST(DesktopWindowSystem, PoliciesShowAndHideTheMainWindowWhereATrayExists) {
    Fixture f(true);
    f.window->show();
    f.windows.setActivationPolicy(ActivationPolicy::accessory);
    EXPECT_EQ(f.windows.activationPolicy(), ActivationPolicy::accessory);
    EXPECT_FALSE(f.window->isVisible());
    f.windows.setActivationPolicy(ActivationPolicy::regular);
    EXPECT_TRUE(f.window->isVisible());
    // The policy is regular again at this point, so this hides the window by a direct request and
    // not through a policy change.
    f.windows.orderOutMainWindows();
    EXPECT_FALSE(f.window->isVisible()) << "ordered out, not closed";
    EXPECT_TRUE(f.windows.raiseMainWindow());
    EXPECT_TRUE(f.window->isVisible());
}

TEST(DesktopWindowSystem, WithoutATrayTheWindowIsNeverHidden) {
    Fixture f(false);
    f.window->show();
    f.windows.setActivationPolicy(ActivationPolicy::accessory);
    // The request is refused as a whole: the policy stays regular, so it cannot claim accessory
    // while the window is still on screen.
    EXPECT_EQ(f.windows.activationPolicy(), ActivationPolicy::regular);
    f.windows.orderOutMainWindows();
    EXPECT_TRUE(f.window->isVisible());
}

TEST(DesktopWindowSystem, RaisingWithoutAWindowSaysSo) {
    Fixture f(true);
    // From here the mainWindow callback returns null, the state each call below has to cope with.
    f.window.reset();
    EXPECT_FALSE(f.windows.raiseMainWindow());
    f.windows.setActivationPolicy(ActivationPolicy::accessory); // nothing to hide: no crash
    f.windows.activate();
}

TEST(DesktopWindowSystem, AboutIsOneDialogWithNameVersionBuildAndWorkingLinks) {
    Fixture f(true);
    AboutPanel::show(f.windows);
    AboutDialog* first = f.windows.aboutDialog();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    // Hidden but not destroyed, so the pointer comparison after the second show can tell a reused
    // dialog from a new one.
    first->hide();
    AboutPanel::show(f.windows);
    EXPECT_EQ(f.windows.aboutDialog(), first) << "opening again brings the same dialog back";
    EXPECT_TRUE(first->isVisible());

    // Looks labels up by Qt object name, so the names used below must match those set in the
    // dialog.
    const auto text = [first](const char* name) {
        return first->findChild<QLabel*>(QString::fromLatin1(name))->text().toStdString();
    };
    EXPECT_EQ(text("aboutName"), "SonarLattice");
    // Written out in full, so a new version or build number must be changed here as well.
    EXPECT_EQ(text("aboutVersion"), "Version 1.3.1 (4)");
    EXPECT_EQ(text("aboutRights"), AboutPanel::contents().rights);
    const std::string credits = text("aboutCredits");
    EXPECT_NE(credits.find("Ping many hosts and watch the results in one table."), std::string::npos);
    // Runs without a link are plain text and are skipped. A link must appear in the href exactly
    // as it stands in contents, with no HTML escaping applied.
    for (const AboutRun& run : AboutPanel::contents().credits) {
        if (!run.link.empty()) {
            EXPECT_NE(credits.find("href=\"" + run.link + "\""), std::string::npos) << run.link;
        }
    }

    // Emitting the signal takes the place of a mouse click on the link. credits[1] has to be a run
    // with a link, so reordering the credits means changing this index.
    emit first->creditsLabel()->linkActivated(QString::fromStdString(AboutPanel::contents().credits[1].link));
    EXPECT_EQ(f.links, (std::vector<std::string>{AboutPanel::contents().credits[1].link}));
}

// A dialog of the main window: transient for it, without minimise or maximise buttons, and back at
// once when a window manager minimises it (and the main window with it) anyway.
TEST(DesktopWindowSystem, AboutIsADialogOfTheMainWindow) {
    Fixture f(true);
    f.window->show();
    // Waits until the window is really on screen, since the native handles compared below exist
    // only once the platform windows have been created.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.window.get()));
    AboutPanel::show(f.windows);
    AboutDialog* about = f.windows.aboutDialog();
    ASSERT_NE(about, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(about));
    EXPECT_EQ(about->parentWidget(), f.window.get());
    const Qt::WindowFlags flags = about->windowFlags();
    // The mask is needed because Qt::Dialog (3) contains the bit of Qt::Window (1): testing flags
    // & Qt::Dialog alone would also be true for an ordinary window.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    ASSERT_TRUE(about->windowHandle());
    EXPECT_EQ(about->windowHandle()->transientParent(), f.window->windowHandle());

    f.window->setWindowState(Qt::WindowMinimized);
    about->setWindowState(Qt::WindowMinimized);
    // A single pass over the pending events has to be enough to restore both windows; there is no
    // retry or wait, so a restore put off by a timer could fail here.
    QApplication::processEvents();
    EXPECT_FALSE(about->isMinimized());
    EXPECT_FALSE(f.window->isMinimized());
    EXPECT_TRUE(about->isVisible());
}

} // namespace
} // namespace sl
