// Real commands through /bin/sh: they run, their output is discarded, and none is left a zombie.

#include "appmodel/CommandRunner.h"
#include "appmodel/ProcessZone.h"
#include "hostdata/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace sl {
namespace {

using namespace std::chrono_literals;

// Waits (at most 10 s) until `done` holds.
template <typename F> bool eventually(F done) {
    // 1000 tries with 10 ms between them make up the 10 s. The condition is tested once more after
    // the last sleep, so a change during that sleep still counts.
    for (int i = 0; i < 1000; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

// Whether the keeper still lists this child. It works on the list returned by running(), so the
// answer may be out of date by the time it is used; callers poll it through eventually().
bool kept(pid_t pid) {
    const auto running = ProcessKeeper::shared().running();
    return std::find(running.begin(), running.end(), pid) != running.end();
}

// True once the child is gone and reaped: no process entry, zombie or not.
bool reaped(pid_t pid) {
    // A zombie keeps its /proc entry until its parent waits for it, so a missing entry means that
    // it was reaped and not merely that it ended.
    return !std::filesystem::exists("/proc/" + std::to_string(pid));
}

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(CommandRunner, RunsTheCommandAndReapsIt) {
    test::TempFolder temp;
    const auto file = temp / "touched";
    // Blanks before the command and a newline after it must do no harm; the quotes keep the path
    // one shell word.
    const auto pid = CommandRunner::launch("  touch '" + file.string() + "'\n");
    ASSERT_TRUE(pid);
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(file); }));
    EXPECT_TRUE(eventually([&] { return !kept(*pid); }));
    EXPECT_TRUE(eventually([&] { return reaped(*pid); })) << "zombie left behind";
    // waitpid() sets errno only when it fails, so it is cleared first. ECHILD then confirms that
    // the child was already waited for elsewhere in this process.
    errno = 0;
    EXPECT_EQ(waitpid(*pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(CommandRunner, BlankCommandsStartNothing) {
    EXPECT_FALSE(CommandRunner::launch(""));
    EXPECT_FALSE(CommandRunner::launch(" \t\n "));
}

TEST(CommandRunner, TenAtOnceAllRunAndAreForgotten) {
    test::TempFolder temp;
    std::vector<pid_t> pids;
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) {
        const auto pid =
            CommandRunner::launch("sleep 0.2; touch '" + (temp / std::to_string(i)).string() + "'");
        ASSERT_TRUE(pid);
        pids.push_back(*pid);
    }
    // Each command sleeps 0.2 s, so ten launches that waited for their command would take at least
    // 10 x 0.2 = 2 s and miss this limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << "run() must not wait for the command";
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(eventually([&] { return std::filesystem::exists(temp / std::to_string(i)); })) << i;
    for (pid_t pid : pids) {
        // Both conditions must hold: the keeper has dropped the pid and the system has no process
        // left under it.
        EXPECT_TRUE(eventually([&] { return !kept(pid) && reaped(pid); })) << pid;
    }
}

TEST(CommandRunner, ChildGetsNullStreamsAndNoOtherDescriptors) {
    test::TempFolder temp;
    const auto out = temp / "out";
    // A descriptor of ours without close-on-exec must not reach the command.
    const int leaked = ::open("/dev/zero", O_RDONLY);
    // Numbers 0 to 2 are the standard streams, which the child has in any case; the check means
    // something only for a higher number.
    ASSERT_GE(leaked, 3);
    // The braces send stdout to the file, so it receives the targets of descriptors 0 and 2 and
    // the word for the leaked one. The line echoed to stderr and the noise after the braces go to
    // the discarded streams and must not show up in it.
    const std::string probe = "{ readlink /proc/self/fd/0; readlink /proc/self/fd/2; "
                              "[ -e /proc/self/fd/" +
                              std::to_string(leaked) +
                              " ] && echo leaked || echo closed; "
                              "echo to-stdout-only >&2; } > '" +
                              out.string() + "'; echo noise";
    const auto pid = CommandRunner::launch(probe);
    ASSERT_TRUE(pid);
    EXPECT_TRUE(eventually([&] { return reaped(*pid); }));
    ::close(leaked);
    EXPECT_EQ(slurp(out), "/dev/null\n/dev/null\nclosed\n");
}

// Longer than one argument may be (MAX_ARG_STRLEN, 131,072 bytes here): it still runs, with the
// same streams and no descriptor of ours.
TEST(CommandRunner, ACommandLongerThanTheArgumentLimitRuns) {
    test::TempFolder temp;
    const auto out = temp / "out";
    // One length below the limit and two that reach or pass it, so both ways of handing over the
    // command are covered.
    for (std::size_t length : {99990u, 131072u, 400000u}) {
        // The colon is a shell builtin that ignores its arguments: the padding makes the command
        // long without starting a program that would itself meet the limit. Descriptor 3 is the
        // first after the standard streams, where something left open for the child would be
        // likely to appear.
        const std::string command = ": '" + std::string(length, 'x') +
                                    "'; { readlink /proc/self/fd/0; [ -e /proc/self/fd/3 ] && echo open || "
                                    "echo closed; } > '" +
                                    out.string() + "'";
        const auto pid = CommandRunner::launch(command);
        ASSERT_TRUE(pid) << length;
        EXPECT_TRUE(eventually([&] { return reaped(*pid); }));
        EXPECT_EQ(slurp(out), "/dev/null\nclosed\n") << length;
        // Without this, the next length could pass on the output of the one before.
        std::filesystem::remove(out);
    }
}

// When this process reads its zone through a value of its own (TZ named a FIFO), commands still
// get the user's TZ, and unset stays unset; otherwise TZ is left as it is, for both.
TEST(CommandRunner, CommandsGetTheUsersZone) {
    test::TempFolder temp;
    const auto fifo = temp / "zone";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto out = temp / "out";
    const std::string fifoZone = ":" + fifo.string();
    struct Case {
        const char* tz;   // nullptr: unset
        const char* own;  // what this process reads then
        std::string seen; // what a command prints
    };
    const Case cases[] = {
        {fifoZone.c_str(), "UTC0", "set " + fifoZone},
        {"Europe/Berlin", "Europe/Berlin", "set Europe/Berlin"},
        {"", "", "set "},
        {nullptr, nullptr, "unset"},
    };
    for (const Case& c : cases) {
        {
            test::ScopedEnv zone{"TZ", c.tz};
            ProcessZone::settle();
            const char* own = std::getenv("TZ");
            EXPECT_EQ(own == nullptr, c.own == nullptr) << c.seen;
            if (own != nullptr && c.own != nullptr) {
                EXPECT_STREQ(own, c.own);
            }
            const auto pid = CommandRunner::launch("{ [ \"${TZ+x}\" ] && echo \"set $TZ\" || echo unset; "
                                                   "env | grep -c SONARLATTICE; } > '" +
                                                   out.string() + "'");
            ASSERT_TRUE(pid);
            EXPECT_TRUE(eventually([&] { return reaped(*pid); }));
            EXPECT_EQ(slurp(out), c.seen + "\n0\n");
        }
        ProcessZone::settle(); // the environment of the tests as it was
    }
}

TEST(CommandRunner, MissingCommandIsDroppedSilently) {
    // The pid is that of the shell, so a launch counts as successful even if the program is not
    // found. The child still has to be reaped and forgotten.
    const auto pid = CommandRunner::launch("/nonexistent/program --flag");
    ASSERT_TRUE(pid) << "the shell itself starts; the command fails inside it";
    EXPECT_TRUE(eventually([&] { return reaped(*pid) && !kept(*pid); }));
}

} // namespace
} // namespace sl
