// The built program's window start (offscreen, in a namespace with only loopback): the options
// that Qt knows are Qt's, the rest is the program's command line.

#include "hostdata/TempFolder.h"
#include "support/Netns.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sys/stat.h>

namespace sl {
namespace {

std::string quote(const std::string& word) {
    std::string q = "'";
    for (char c : word)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Starts a window with `args` (and `variables`, "NAME=VALUE" words for env), waits until the
// model has stored the launch's settings, ends it with SIGTERM; returns the stored settings (null
// when none came).
nlohmann::json storedAfterStart(const test::Netns& ns, const test::TempFolder& temp,
                                const std::vector<std::string>& args, int& status,
                                const std::vector<std::string>& variables = {}) {
    const auto config = temp.path() / "config";
    const auto runtime = temp.path() / "runtime";
    std::filesystem::create_directories(config / "SonarLattice");
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    const auto settings = config / "SonarLattice" / "settings.json";

    std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME=" +
                          quote(config.string()) + " XDG_RUNTIME_DIR=" + quote(runtime.string()) +
                          " DBUS_SESSION_BUS_ADDRESS=unix:path=" + quote((temp.path() / "no-bus").string());
    for (const auto& v : variables)
        command += " " + quote(v);
    command += " timeout -k 5 30 " + quote(std::string(SL_BINARY_DIR) + "/sonarlattice");
    for (const auto& a : args)
        command += " " + quote(a);
    command += " 2>" + quote((temp.path() / "err").string()) + " & pid=$!; for i in $(seq 150); do grep -q " +
               "hostList " + quote(settings.string()) +
               " 2>/dev/null && break; sleep 0.1; done; sleep 0.2; " + "kill -TERM $pid; wait $pid";
    status = ns.exec(command);
    std::ifstream in(settings);
    if (!in)
        return nullptr;
    return nlohmann::json::parse(in, nullptr, false);
}

TEST(DesktopEntryPoint, QtsOwnOptionsNeverBecomeHosts) {
    SL_REQUIRE_ROOT();
    test::Netns ns("slst");
    struct Case {
        std::vector<std::string> args;
        std::string hostList;
        std::string windowTitle;
    } cases[] = {
        {{"-style", "Fusion", "-session", "1a2b3c4d5e", "127.0.0.7", "--window-title", "Kept"},
         "127.0.0.7",
         "Kept"},
        // Qt's words between the program's, and its double-dash spelling.
        {{"127.0.0.8", "--style", "Fusion", "/windowtitle", "Mine", "-reverse", "127.0.0.9"},
         "127.0.0.8\n127.0.0.9",
         "Mine"},
    };
    for (const Case& c : cases) {
        test::TempFolder temp;
        int status = -1;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--start-immediately", "0"});
        const nlohmann::json stored = storedAfterStart(ns, temp, args, status);
        EXPECT_EQ(status, 0) << testing::PrintToString(c.args);
        ASSERT_TRUE(stored.is_object()) << testing::PrintToString(c.args);
        EXPECT_EQ(stored.value("hostList", std::string("?")), c.hostList);
        EXPECT_EQ(stored.value("windowTitle", std::string("?")), c.windowTitle);
    }
}

// TZ naming a FIFO holds nothing up: the window starts, stores its settings and ends on SIGTERM.
TEST(DesktopEntryPoint, AZoneThatNamesAFIFODoesNotHoldTheWindowUp) {
    SL_REQUIRE_ROOT();
    test::Netns ns("slsz");
    test::TempFolder temp;
    const auto fifo = temp.path() / "zone";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int status = -1;
    const nlohmann::json stored = storedAfterStart(ns, temp, {"127.0.0.7", "--start-immediately", "0"},
                                                   status, {"TZ=:" + fifo.string()});
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(stored.is_object());
    EXPECT_EQ(stored.value("hostList", std::string("?")), "127.0.0.7");
}

} // namespace
} // namespace sl
