// The real program's main window on a private X desktop (Xvfb, openbox, trayer), used from the
// keyboard and mouse as a person would: type in the filter field, stop and rescan with the menu
// shortcuts, open a row's context menu with the Menu key, quit with Ctrl+Q. Loopback hosts only,
// probed from a namespace of the test's own. Screenshots land in the build folder (e2e-main-*.png).

#include "guisupport/DesktopSession.h"
#include "hostdata/TempFolder.h"
#include "support/Netns.h"

#include <QImage>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

namespace sl {
namespace {

using namespace std::chrono_literals;

int visibleWindows(const test::DesktopSession& desk, pid_t pid) {
    std::string out;
    desk.sh("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null", &out);
    return static_cast<int>(std::count(out.begin(), out.end(), '\n'));
}

// Share of differing pixels between two images of the same size, over `area`.
double difference(const QImage& a, const QImage& b, const QRect& area) {
    if (a.size() != b.size())
        return 1;
    long differing = 0, total = 0;
    for (int y = area.top(); y <= area.bottom(); y += 2)
        for (int x = area.left(); x <= area.right(); x += 2) {
            ++total;
            differing += a.pixel(x, y) != b.pixel(x, y);
        }
    return total ? static_cast<double>(differing) / static_cast<double>(total) : 0;
}

TEST(MainWindowEndToEnd, FilterRescanContextMenuAndQuitFromTheKeyboard) {
    SL_REQUIRE_ROOT();
    if (const auto missing = test::DesktopSession::missingTools(); !missing.empty())
        GTEST_SKIP() << "missing " << testing::PrintToString(missing) << " (tools/setup installs them)";

    test::TempFolder temp;
    const std::vector<std::string> env = test::DesktopSession::programEnvironment(temp.path());
    const auto log = temp.path() / "probes.csv";
    std::ofstream(temp.path() / "config" / "SonarLattice" / "settings.json")
        << R"({"intervalSeconds": 3600, "resolveAddresses": false, "timeoutMs": 500, "logMode": "all", )"
        << R"("logPath": ")" << log.string() << "\"}";
    const auto hosts = temp.path() / "hosts.txt";
    std::ofstream(hosts) << "127.0.0.0/26\n"; // 64 loopback hosts: enough rows to fill the table

    test::Netns ns("slmw2e");
    test::DesktopSession desk;
    ASSERT_TRUE(desk.ok()) << desk.error();
    const std::string program = std::string(SL_BINARY_DIR) + "/sonarlattice";
    const pid_t pid = desk.spawnIn(ns.name(), {program, "-f", hosts.string()}, env);
    ASSERT_GT(pid, 0);

    const std::string window = desk.waitForMainWindow(15s);
    ASSERT_FALSE(window.empty()) << "the main window did not map";
    ASSERT_TRUE(test::DesktopSession::waitForLines(log, 65, 15s)) << "the first round did not run";
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(desk.sh("xdotool windowactivate --sync " + window), 0);

    const std::filesystem::path shots = SL_BINARY_DIR;
    ASSERT_TRUE(desk.screenshot(shots / "e2e-main-start.png", window));
    const QSize size = desk.geometry(window).size();
    ASSERT_GT(size.width(), 0);

    // The filter field sits at the right end of the toolbar, under the menu bar.
    const auto click = [&](int x, int y) {
        return desk.sh("xdotool mousemove --window " + window + " " + std::to_string(x) + " " +
                       std::to_string(y) + " click 1");
    };
    ASSERT_EQ(click(size.width() - 100, 43), 0);
    ASSERT_EQ(desk.sh("xdotool type --delay 30 '127.0.0.3'"), 0);
    std::this_thread::sleep_for(400ms);
    ASSERT_TRUE(desk.screenshot(shots / "e2e-main-filtered.png", window));
    const QImage before(QString::fromStdString((shots / "e2e-main-start.png").string()));
    const QImage filtered(QString::fromStdString((shots / "e2e-main-filtered.png").string()));
    const QRect table(0, size.height() / 3, size.width(), size.height() / 6);
    EXPECT_GT(difference(before, filtered, table), 0.01) << "the rows did not change with the filter";
    ASSERT_EQ(desk.sh("xdotool key ctrl+a BackSpace"), 0);
    std::this_thread::sleep_for(300ms);

    // Stop, then rescan: one more round of 64 probes in the log.
    ASSERT_EQ(click(size.width() / 3, size.height() / 3), 0); // a row: the table takes the keyboard
    ASSERT_EQ(desk.sh("xdotool key ctrl+period"), 0);
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(desk.sh("xdotool key ctrl+r"), 0);
    EXPECT_TRUE(test::DesktopSession::waitForLines(log, 129, 15s)) << "Ctrl+R did not start a round";

    // The row's context menu from the keyboard.
    const int windows = visibleWindows(desk, pid);
    ASSERT_EQ(desk.sh("xdotool key Menu"), 0);
    EXPECT_TRUE(desk.waitFor("test $(xdotool search --onlyvisible --pid " + std::to_string(pid) +
                                 " | wc -l) -gt " + std::to_string(windows),
                             5s))
        << "no context menu opened";
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(desk.screenshot(shots / "e2e-main-contextmenu.png"));
    ASSERT_EQ(desk.sh("xdotool key Escape"), 0);
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(desk.screenshot(shots / "e2e-main-window.png", window));

    ASSERT_EQ(desk.sh("xdotool windowactivate --sync " + window + " key ctrl+q"), 0);
    EXPECT_EQ(desk.wait(pid, 10s), 0) << "Ctrl+Q did not end the program";
}

} // namespace
} // namespace sl
