// A second start launched with a startup id, on a private X desktop: the window that the running
// program raises for it carries the id, and the launcher's notification is ended both by the
// running program and by the second start itself, which also ends it when the running instance
// is one that ignores the id. The ids are kept to one 20-byte message chunk, so that the removes
// of the two processes cannot interleave.

#include "guisupport/DesktopSession.h"
#include "hostdata/TempFolder.h"
#include "support/Netns.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace sl {
namespace {

using namespace std::chrono_literals;

// A running instance that takes every request with "ok" and acts on none of it, as one that
// knows no startup ids does. Keeps what it was sent.
class SilentInstance {
public:
    explicit SilentInstance(const std::filesystem::path& socket) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 4) != 0)
            return;
        listening_ = true;
        thread_ = std::thread([this] { serve(); });
    }
    ~SilentInstance() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        ::close(fd_);
    }
    bool listening() const { return listening_; }
    std::string received() const {
        std::string copy;
        while (!done_)
            std::this_thread::sleep_for(10ms);
        copy = received_;
        return copy;
    }

private:
    void serve() {
        for (int i = 0; i < 200 && !stop_; ++i) { // 20 s at most
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const int peer = ::accept(fd_, nullptr, nullptr);
            if (peer < 0)
                continue;
            char buffer[4096];
            for (int reads = 0; reads < 50 && received_.find("end\n") == std::string::npos; ++reads) {
                pollfd q{peer, POLLIN, 0};
                if (::poll(&q, 1, 100) <= 0)
                    continue;
                const ssize_t n = ::read(peer, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                received_.append(buffer, static_cast<std::size_t>(n));
            }
            [[maybe_unused]] const auto w = ::write(peer, "ok\n", 3);
            ::close(peer);
            done_ = true;
            return;
        }
        done_ = true;
    }

    int fd_ = -1;
    bool listening_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    std::string received_;
    std::thread thread_;
};

TEST(StartupNotificationEndToEnd, ASecondStartsNotificationEndsAndTheRaisedWindowCarriesItsId) {
    SL_REQUIRE_ROOT();
    if (const auto missing = test::DesktopSession::missingTools(); !missing.empty())
        GTEST_SKIP() << "missing " << testing::PrintToString(missing) << " (tools/setup installs them)";

    test::TempFolder temp;
    std::vector<std::string> env = test::DesktopSession::programEnvironment(temp.path());
    // The tray icon keeps the program running while its window is closed; a host list started at
    // once opens no options sheet over the window.
    std::ofstream(temp.path() / "config" / "SonarLattice" / "settings.json")
        << R"({"menuBarIcon": true, "hostList": "127.0.0.1", "startImmediately": true, )"
        << R"("resolveAddresses": false, "timeoutMs": 500})";
    test::Netns ns("slicmstart");
    test::DesktopSession desk;
    ASSERT_TRUE(desk.ok()) << desk.error();
    test::StartupMessages messages(desk.display());
    ASSERT_TRUE(messages.ok());
    const std::string program = std::string(SL_BINARY_DIR) + "/sonarlattice";
    const auto secondStart = [&](const std::string& id) {
        auto withId = env;
        withId.push_back("DESKTOP_STARTUP_ID=" + id);
        const pid_t second = desk.spawnIn(ns.name(), {program}, withId);
        EXPECT_GT(second, 0);
        EXPECT_EQ(desk.wait(second, 10s), 0) << "the second start hands over and ends";
    };
    const auto startupIdOf = [&](const std::string& window) {
        std::string out;
        desk.sh("xprop -id " + window + " _NET_STARTUP_ID", &out);
        return out;
    };

    // A running instance that ignores the id: the second start still ends its notification.
    {
        const auto folder = temp.path() / "runtime" / "SonarLattice";
        std::filesystem::create_directories(folder);
        ::chmod(folder.c_str(), 0700);
        SilentInstance silent(folder / "instance");
        ASSERT_TRUE(silent.listening());
        secondStart("o_TIME41");
        EXPECT_EQ(silent.received(), "startup-id o_TIME41\nreopen\nend\n");
        EXPECT_EQ(messages.waitFor("remove: ID=o_TIME41", 2, 1500ms), 1) << "only the second start ends it";
    }

    const pid_t pid = desk.spawnIn(ns.name(), {program}, env);
    ASSERT_GT(pid, 0);
    std::string window = desk.waitForMainWindow(15s);
    ASSERT_FALSE(window.empty()) << "the main window did not map";
    EXPECT_EQ(startupIdOf(window).find("a_TIME42"), std::string::npos);

    // The window is shown: it is activated with the id, and both processes end the notification.
    secondStart("a_TIME42");
    EXPECT_EQ(messages.waitFor("remove: ID=a_TIME42", 2, 5s), 2);
    EXPECT_NE(startupIdOf(window).find("\"a_TIME42\""), std::string::npos) << startupIdOf(window);

    // The window is closed (the tray keeps the program): it comes back carrying the new id.
    ASSERT_EQ(desk.sh("xdotool windowactivate --sync " + window + " key --clearmodifiers alt+F4"), 0);
    ASSERT_TRUE(desk.waitFor("! xdotool search --onlyvisible --name '^SonarLattice$'", 5s))
        << "window stayed";
    secondStart("b_TIME43");
    window = desk.waitForMainWindow(5s);
    ASSERT_FALSE(window.empty()) << "the window did not come back";
    EXPECT_EQ(messages.waitFor("remove: ID=b_TIME43", 2, 5s), 2);
    EXPECT_NE(startupIdOf(window).find("\"b_TIME43\""), std::string::npos) << startupIdOf(window);
}

} // namespace
} // namespace sl
