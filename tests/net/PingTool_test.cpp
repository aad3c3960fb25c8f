/*
 * Runs PingService::runPing against the system's ping and against small shell scripts, and checks
 * how output, exit and timeouts become a PingSample. The tests go through run(), which drives the
 * probe to its end on threads in a given namespace, or in the caller's when that is null. Tests
 * with the real tool shape traffic with nftables and interface settings in the fixture's
 * namespace, while script tests need no network. Several tests also compare the open descriptors
 * before and after and check that no child process remains, so a leak in one run shows up there.
 */
#include "probing/PingService.h"

#include "net/ProbeRun.h"
#include "support/Netns.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace sl {
namespace {

using Clock = std::chrono::steady_clock;
using test::Netns;

// The destination is only a label here, since the host to ping is passed to runPing separately.
PingRequest pingRequest(int timeoutMs, std::string source = {}) {
    PingRequest r;
    r.destination = "test";
    r.timeoutMs = timeoutMs;
    r.payloadSize = 56;
    r.sourceAddress = std::move(source);
    return r;
}

PingSample run(const Netns* ns, bool ipv6, std::string host, PingRequest request, std::string program = {}) {
    // Five seconds in the past, so a sample stamped with the current time instead of the one
    // passed in would fail the check below.
    const TimeStamp sentAt = std::chrono::system_clock::now() - std::chrono::seconds(5);
    // Capturing by reference works because runOne joins its threads before it returns.
    PingSample s = test::runOne<PingSample>(
        ns, [&]() { return PingService::runPing(ipv6, host, request, sentAt, program); });
    EXPECT_EQ(s.sentAt, sentAt) << "the probe's send time is kept";
    EXPECT_FALSE(s.skipped);
    EXPECT_FALSE(s.blockedLocally);
    return s;
}

double elapsedMs(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// The count includes "." and ".." and the descriptor opendir itself uses, so only the difference
// between two calls has a meaning.
int openDescriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) {
            ++n;
        }
        closedir(d);
    }
    return n;
}

// No child of this process is left unreaped.
bool noChildrenLeft() {
    siginfo_t info{};
    // WNOWAIT leaves a finished child to be reaped by its owner. With WNOHANG a child that is
    // still running makes waitid return 0, so the result is true only when there are no children
    // at all, running or dead.
    return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
}

// Gone or dead: a killed descendant may wait a while for the system's reaper as a zombie.
bool processGone(pid_t pid) {
    // Polls for about two seconds at most, 200 times 10 ms.
    for (int i = 0; i < 200; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string pidText, name, state;
        // The first three fields are the pid, the name in parentheses and the state. If the
        // process is gone the file cannot be opened, the read fails and that counts as gone too.
        if (!(stat >> pidText >> name >> state) || state == "Z" || state == "X") {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class TempFolder {
public:
    TempFolder() {
        // mkdtemp replaces the X characters in place, so this must be a writable array.
        char name[] = "/tmp/sl-pingtool-XXXXXX";
        path_ = mkdtemp(name);
    }
    ~TempFolder() { test::sh("rm -rf '" + path_ + "'"); }
    const std::string& path() const { return path_; }

    // A stand-in tool: a shell script with the given body.
    std::string script(const std::string& name, const std::string& body, mode_t mode = 0755) const {
        const std::string file = path_ + "/" + name;
        // The temporary stream is closed at the end of this statement. A file still open for
        // writing cannot be executed ("Text file busy"). A second script of the same name replaces
        // the first.
        std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
        // chmod sets the exact mode, whatever the umask took away when the file was created.
        chmod(file.c_str(), mode);
        return file;
    }

private:
    std::string path_;
};

// A namespace where ICMP sockets stay closed to every group ("1 0"), as on a machine where the
// program falls back to the tool.
class PingToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::isRoot()) {
            GTEST_SKIP() << "needs root to create network namespaces (run as root, as CI does)";
        }
        ns_.emplace("slping", false);
    }
    const Netns& ns() const { return *ns_; }

    // Empty until SetUp has found root rights, so ns() may only be used in a test that was not
    // skipped.
    std::optional<Netns> ns_;
    TempFolder tmp_;
};

TEST_F(PingToolTest, RealToolAnswersOnLoopback) {
    SL_REQUIRE_ROOT();
    const int fds = openDescriptors();
    PingSample s = run(&ns(), false, "127.0.0.1", pingRequest(2000));
    EXPECT_TRUE(s.success) << s.error.value_or("");
    ASSERT_TRUE(s.latencyMs.has_value());
    EXPECT_GE(*s.latencyMs, 0.0);
    // Loopback crosses no router, so the reply arrives with the usual initial TTL of 64.
    EXPECT_EQ(s.ttl, 64);
    EXPECT_EQ(s.replyAddress, "127.0.0.1");
    EXPECT_EQ(s.address, "127.0.0.1");
    EXPECT_EQ(s.error, std::nullopt);

    s = run(&ns(), true, "::1", pingRequest(2000));
    EXPECT_TRUE(s.success) << s.error.value_or("");
    EXPECT_EQ(s.replyAddress, "::1");
    EXPECT_EQ(s.address, "::1");
    EXPECT_EQ(s.ttl, 64);

    // TTL, don't-fragment and source reach the wire: one echo request matches all three.
    ASSERT_EQ(
        ns().exec("nft add table inet t && nft add chain inet t o '{ type filter hook output priority 0 ; }' "
                  "&& nft add rule inet t o ip saddr 127.0.0.2 ip ttl 9 ip frag-off \\& 0x4000 != 0 "
                  "icmp type echo-request counter"),
        0);
    // Every 127.x.x.x address is local on Linux, so this source needs no setup, and it differs
    // from the one ping would pick by itself. The rule's 0x4000 is the don't-fragment bit.
    PingRequest r = pingRequest(2000, "127.0.0.2");
    r.ttl = 9;
    r.dontFragment = true;
    s = run(&ns(), false, "127.0.0.1", r);
    EXPECT_TRUE(s.success) << s.error.value_or("");
    std::string rules;
    ns().exec("nft list ruleset", rules);
    // The space after the 1 keeps counts such as 10 from matching.
    EXPECT_NE(rules.find("counter packets 1 "), std::string::npos) << rules;

    EXPECT_TRUE(noChildrenLeft());
    EXPECT_EQ(openDescriptors(), fds);
}

TEST_F(PingToolTest, ToolErrorsAreRead) {
    SL_REQUIRE_ROOT();
    // No interface in the namespace has this address, so the tool cannot use it as its source.
    PingSample s = run(&ns(), false, "127.0.0.1", pingRequest(1000, "198.18.0.99"));
    EXPECT_FALSE(s.success);
    EXPECT_EQ(s.error, "Source address is not on this computer");

    s = run(&ns(), false, "198.18.0.1", pingRequest(1000));
    EXPECT_EQ(s.error, "Network unreachable");
    EXPECT_EQ(s.address, std::nullopt);

    PingRequest big = pingRequest(1000);
    big.payloadSize = 3000;
    big.dontFragment = true;
    // Loopback's default MTU is far above 3000 bytes, so without this the packet would fit and no
    // error would come.
    ASSERT_EQ(ns().exec("ip link set lo mtu 1500"), 0);
    s = run(&ns(), false, "127.0.0.1", big);
    EXPECT_EQ(s.error, "Packet too big");
    // IPv6 with a timeout under a second: the tool's own report of the local error gets in before
    // the watchdog.
    big.timeoutMs = 300;
    s = run(&ns(), true, "::1", big);
    EXPECT_EQ(s.error, "Packet too big");
}

TEST_F(PingToolTest, DroppedEchoTimesOut) {
    SL_REQUIRE_ROOT();
    ASSERT_EQ(
        ns().exec("nft add table inet t && nft add chain inet t o '{ type filter hook output priority 0 ; }' "
                  "&& nft add rule inet t o ip daddr 127.0.0.9 drop "
                  "&& nft add rule inet t o ip6 daddr ::1 icmpv6 type echo-request drop"),
        0);
    // IPv4: the tool's own wait ends it.
    auto start = Clock::now();
    PingSample s = run(&ns(), false, "127.0.0.9", pingRequest(300));
    EXPECT_FALSE(s.success);
    EXPECT_EQ(s.error, "Timeout");
    EXPECT_EQ(s.address, "127.0.0.9");
    EXPECT_LT(elapsedMs(start), 5000.0);

    // IPv6 waits the same way; the tool or the watchdog ends it.
    start = Clock::now();
    s = run(&ns(), true, "::1", pingRequest(300));
    const double took = elapsedMs(start);
    EXPECT_FALSE(s.success);
    EXPECT_EQ(s.error, "Timeout");
    // The 300 ms have to be waited out, less 5 ms of tolerance, so an early failure reported as
    // "Timeout" does not pass.
    EXPECT_GE(took, 295.0);
    EXPECT_LT(took, 5000.0);
    EXPECT_TRUE(noChildrenLeft());
}

TEST_F(PingToolTest, ToolThatCannotStart) {
    SL_REQUIRE_ROOT();
    const int fds = openDescriptors();
    struct Case {
        std::string program;
        const char* error;
    };
    // The three ways to fail are no file, a file without an execute bit, which even root cannot
    // run, and a folder.
    const Case cases[] = {
        {tmp_.path() + "/missing", "Could not start ping (No such file or directory)"},
        {tmp_.script("plain", "echo hi", 0644), "Could not start ping (Permission denied)"},
        {tmp_.path(), "Could not start ping (Permission denied)"},
    };
    for (const Case& c : cases) {
        const PingSample s = run(nullptr, false, "127.0.0.1", pingRequest(500), c.program);
        EXPECT_FALSE(s.success);
        EXPECT_EQ(s.error, c.error) << c.program;
        EXPECT_EQ(s.address, std::nullopt);
        EXPECT_EQ(s.latencyMs, std::nullopt);
    }
    EXPECT_EQ(openDescriptors(), fds);
}

TEST_F(PingToolTest, StandInTools) {
    SL_REQUIRE_ROOT();
    const std::string reply = "echo '64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=1.5 ms'";
    // One line of 1048576 characters, more than a pipe holds by default. The script can only get
    // past it if the runner keeps reading, even after it has stopped keeping the output.
    const std::string megabyte = "head -c 1048576 /dev/zero | tr '\\0' x; echo";
    struct Case {
        const char* name;
        std::string body;
        bool success;
        const char* error;
    };
    // On an empty stdin the read fails, so "unknown host" is printed. A reply after the megabyte
    // is past the kept part and counts as none. In the last case sleep inherits the pipe and holds
    // it open for 30 seconds, so the run has to end when the tool exits, not at the end of its
    // output.
    const Case cases[] = {
        {"garbage", "printf 'garbage \\001\\377\\n'", false, "Timeout"},
        {"stderr is read too", "echo 'ping: sendmsg: Operation not permitted' >&2; exit 1", false,
         "Not permitted"},
        {"stdin is empty", "if read line; then echo 'connection refused'; else echo 'unknown host'; fi",
         false, "Unknown host"},
        {"reply then a megabyte", reply + "; " + megabyte, true, nullptr},
        {"a megabyte then a reply beyond what is kept", megabyte + "; " + reply, false, "Timeout"},
        {"exit leaves a descendant holding the pipe", reply + "; sleep 30 &", true, nullptr},
    };
    const int fds = openDescriptors();
    for (const Case& c : cases) {
        const std::string tool = tmp_.script("tool", c.body);
        const auto start = Clock::now();
        // A long timeout: each of these ends by itself, not by the watchdog.
        const PingSample s = run(nullptr, false, "127.0.0.1", pingRequest(20000), tool);
        EXPECT_EQ(s.success, c.success) << c.name;
        EXPECT_EQ(s.error, c.error ? std::optional<std::string>(c.error) : std::nullopt) << c.name;
        if (c.success) {
            EXPECT_EQ(s.latencyMs, 1.5) << c.name;
        }
        // Half the timeout and a third of the sleep, so waiting for either one fails the case.
        EXPECT_LT(elapsedMs(start), 10000.0) << c.name;
    }
    // The sleep left behind was started by the script and is not a child of this process, so it
    // does not count here.
    EXPECT_TRUE(noChildrenLeft());
    EXPECT_EQ(openDescriptors(), fds);
}

TEST_F(PingToolTest, WatchdogEndsAHangingToolAndItsDescendants) {
    SL_REQUIRE_ROOT();
    const std::string pidFile = tmp_.path() + "/pid";
    struct Case {
        const char* name;
        std::string body;
    };
    // Each script stores the pid of its background sleep before it hangs. In the second case the
    // ignored SIGTERM is inherited by sleep as well, so that signal ends neither process and a
    // stronger one is needed.
    const Case cases[] = {
        {"hangs", "sleep 30 & echo $! > " + pidFile + "; wait"},
        {"ignores SIGTERM",
         "trap '' TERM; sleep 30 & echo $! > " + pidFile + "; while :; do sleep 0.05; done"},
        {"printed a header, then hangs",
         "echo 'PING ::1(::1) 56 data bytes'; sleep 30 & echo $! > " + pidFile + "; wait"},
    };
    for (const Case& c : cases) {
        const std::string tool = tmp_.script("tool", c.body);
        const auto start = Clock::now();
        const PingSample s = run(nullptr, true, "::1", pingRequest(200), tool);
        EXPECT_FALSE(s.success) << c.name;
        EXPECT_EQ(s.error, "Timeout") << c.name;
        EXPECT_LT(elapsedMs(start), 5000.0) << c.name;
        pid_t descendant = 0;
        std::ifstream(pidFile) >> descendant;
        // If the pid could not be read it is 0, and processGone(0) would be true at once because
        // there is no /proc/0.
        ASSERT_GT(descendant, 0) << c.name;
        // The sleep would last 30 seconds and processGone gives up after about two, so it is only
        // gone in time if it was killed.
        EXPECT_TRUE(processGone(descendant)) << c.name;
    }
    EXPECT_TRUE(noChildrenLeft());
}

TEST_F(PingToolTest, ManyRunsAtOnce) {
    SL_REQUIRE_ROOT();
    const int fds = openDescriptors();
    std::vector<std::function<asio::awaitable<PingSample>()>> starts;
    const TimeStamp sentAt = std::chrono::system_clock::now();
    for (int i = 0; i < 24; ++i) {
        const bool v6 = i % 2 == 1;
        // Captured by value, because runAll calls these after the loop's variables are gone.
        starts.push_back([v6, sentAt] {
            return PingService::runPing(v6, v6 ? "::1" : "127.0.0.1", pingRequest(3000), sentAt);
        });
    }
    // Four threads share 24 runs, half of them IPv6, so children start and end side by side. A run
    // that took another's exit or output would spoil a result or leave a child behind.
    const std::vector<PingSample> results = test::runAll<PingSample>(&ns(), starts, 4);
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_TRUE(results[i].success) << i << " " << results[i].error.value_or("");
    }
    EXPECT_TRUE(noChildrenLeft());
    EXPECT_EQ(openDescriptors(), fds);
}

TEST(PingTool, FoundOnPathOrInTheUsualFolders) {
    SL_REQUIRE_ROOT();
    const char* saved = std::getenv("PATH");
    // Copied before setenv, which may invalidate the pointer from getenv.
    const std::string path = saved ? saved : "";
    // A relative folder, an empty entry and a missing folder: none of them leads to the expected
    // tool, so the result has to come from the usual folders.
    setenv("PATH", "relative/dir::/nonexistent", 1);
    const auto found = PingService::findPingTool();
    // Restored before the checks, so a failed assertion cannot leave the changed PATH to later
    // tests.
    setenv("PATH", path.c_str(), 1);
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(*found == "/usr/bin/ping" || *found == "/bin/ping") << *found;
}

} // namespace
} // namespace sl
