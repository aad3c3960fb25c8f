// The real program on a private X desktop (Xvfb, openbox, trayer): the window maps, the tray icon
// is embedded with its badge, rounds run over loopback hosts inside a namespace of the test's own,
// a second start brings the closed window back, and Quit from the tray menu ends the process.
// Screenshots land in the build folder (e2e-*.png).
//
// The tray is the XEmbed one: the program is given a session-bus address with nobody behind it, so
// Qt does not look for a StatusNotifier host.

#include "guisupport/DesktopSession.h"
#include "hostdata/TempFolder.h"
#include "support/Netns.h"

#include <QImage>
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace sl {
namespace {

using namespace std::chrono_literals;

int redPixels(const QImage& image, const QRect& area) {
    int n = 0;
    const QRect clipped = area.intersected(image.rect());
    for (int y = clipped.top(); y <= clipped.bottom(); ++y)
        for (int x = clipped.left(); x <= clipped.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 180 && c.green() < 90 && c.blue() < 90)
                ++n;
        }
    return n;
}

TEST(WindowEndToEnd, WindowTrayRoundsSecondStartAndQuitFromTheTray) {
    SL_REQUIRE_ROOT();
    if (const auto missing = test::DesktopSession::missingTools(); !missing.empty())
        GTEST_SKIP() << "missing " << testing::PrintToString(missing) << " (tools/setup installs them)";

    test::TempFolder temp;
    const std::vector<std::string> env = test::DesktopSession::programEnvironment(temp.path());
    const auto settings = temp.path() / "config" / "SonarLattice" / "settings.json";
    const auto log = temp.path() / "probes.csv";
    std::ofstream(settings) << R"({"menuBarIcon": true, "intervalSeconds": 1, "resolveAddresses": false, )"
                            << R"("timeoutMs": 500, "logMode": "all", "logPath": ")" << log.string() << "\"}";
    const auto hosts = temp.path() / "hosts.txt";
    // One closed port, so one host is down and the tray icon carries a badge.
    std::ofstream(hosts) << "127.0.0.1\n127.0.0.2\n::1\n127.0.0.1:1\n";

    test::Netns ns("sle2e");
    test::DesktopSession desk;
    ASSERT_TRUE(desk.ok()) << desk.error();
    const std::string program = std::string(SL_BINARY_DIR) + "/sonarlattice";
    const pid_t pid = desk.spawnIn(ns.name(), {program, "-f", hosts.string()}, env);
    ASSERT_GT(pid, 0);

    const std::string window = desk.waitForMainWindow(15s);
    ASSERT_FALSE(window.empty()) << "the main window did not map";

    // The icon is embedded: trayer's window gets a child.
    std::string trayChild;
    // The icon is a child of trayer's panel larger than trayer's own 1x1 helper windows.
    ASSERT_TRUE(
        desk.waitFor("for w in $(xdotool search --class trayer); do xwininfo -children -id $w | "
                     "awk '$1 ~ /^0x/ && match($0, /[0-9]+x[0-9]+[+]/) { "
                     "split(substr($0, RSTART, RLENGTH - 1), s, \"x\"); "
                     "if (s[1] > 1 && s[2] > 1) { print $1; exit } }' | grep . && exit 0; done; exit 1",
                     10s, &trayChild))
        << "no tray icon was embedded";
    trayChild = trayChild.substr(0, trayChild.find('\n'));

    // Two rounds logged: 4 probes each after the header.
    ASSERT_TRUE(test::DesktopSession::waitForLines(log, 9, 15s)) << "rounds did not run on the interval";
    std::this_thread::sleep_for(300ms); // the repaint after the round

    const std::filesystem::path shots = SL_BINARY_DIR;
    ASSERT_TRUE(desk.screenshot(shots / "e2e-window.png", window));
    ASSERT_TRUE(desk.screenshot(shots / "e2e-desktop.png"));
    const QRect icon = desk.geometry(trayChild);
    ASSERT_GT(icon.width(), 0);
    QImage desktop(QString::fromStdString((shots / "e2e-desktop.png").string()));
    ASSERT_FALSE(desktop.isNull());
    EXPECT_GT(redPixels(desktop, icon), 4) << "the down count's badge is drawn on the tray icon";

    // Closing the window leaves the program running (tray icon on); a second start brings it back.
    struct stat before {};
    ::stat(settings.c_str(), &before);
    ASSERT_EQ(desk.sh("xdotool windowactivate --sync " + window + " key --clearmodifiers alt+F4"), 0);
    ASSERT_TRUE(desk.waitFor("! xdotool search --onlyvisible --name '^SonarLattice$'", 5s))
        << "window stayed";
    ASSERT_EQ(desk.wait(pid, 300ms), -1) << "the program ended with its window";
    const pid_t second = desk.spawnIn(ns.name(), {program}, env);
    ASSERT_GT(second, 0);
    EXPECT_EQ(desk.wait(second, 10s), 0) << "the second start hands over and ends";
    EXPECT_FALSE(desk.waitForMainWindow(5s).empty()) << "the window did not come back";

    // Quit from the tray menu, with the keyboard once it is open.
    const QPoint centre = icon.center();
    ASSERT_EQ(desk.sh("xdotool mousemove " + std::to_string(centre.x()) + " " + std::to_string(centre.y()) +
                      " click 3"),
              0);
    std::this_thread::sleep_for(700ms);
    desk.screenshot(shots / "e2e-traymenu.png");
    desk.sh("xdotool key Up");
    std::this_thread::sleep_for(150ms);
    desk.sh("xdotool key Return");
    EXPECT_EQ(desk.wait(pid, 10s), 0) << "Quit from the tray did not end the program";

    struct stat after {};
    ::stat(settings.c_str(), &after);
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec) << "nothing is saved at quit";
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

TEST(WindowEndToEnd, NoDisplayIsAClearErrorNotAHang) {
    const std::string program = std::string(SL_BINARY_DIR) + "/sonarlattice";
    test::TempFolder temp;
    std::string output;
    const int status = test::sh(
        "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR=" + temp.path().string() +
            " XDG_CONFIG_HOME=" + temp.path().string() + " timeout 20 " + program + " 2>&1",
        output);
    EXPECT_EQ(status, 1) << output;
    EXPECT_NE(output.find("no display"), std::string::npos) << output;
    // A display that is named but not there.
    const int named = test::sh(
        "env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:399 XDG_RUNTIME_DIR=" + temp.path().string() +
            " XDG_CONFIG_HOME=" + temp.path().string() + " timeout 20 " + program + " 2>&1",
        output);
    EXPECT_EQ(named, 1) << output;
    EXPECT_NE(output.find("cannot open a window"), std::string::npos) << output;
}

} // namespace
} // namespace sl
