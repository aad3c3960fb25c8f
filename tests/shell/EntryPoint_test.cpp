/*
 * Checks two process-level helpers: the arithmetic for raising the open-file limit, and an exit
 * that other threads cannot hold up. The first works on plain numbers and changes no real limit.
 * The second needs a forked child, because finish ends the process that calls it, and the parent
 * judges the child by its exit status.
 */
#include "shell/EntryPoint.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <limits>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using sl::EntryPoint::raisedSoftLimit;

TEST(EntryPoint, OpenFileLimitIsRaisedToTheCeilingButNeverLowered) {
    constexpr std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::uint64_t soft, hard;
        std::optional<std::uint64_t> expected;
    } cases[] = {
        {256, unlimited, 8192},          {256, 1024, 1024},          {10240, unlimited, std::nullopt},
        {8192, unlimited, std::nullopt}, {1024, 1024, std::nullopt}, {0, 8191, 8191},
    };
    // The target is 8192 or the hard limit, whichever is smaller: 0 with a hard limit of 8191
    // gives 8191. A soft limit already there, such as 1024 of 1024, gives nullopt.
    for (const Case& c : cases) {
        EXPECT_EQ(raisedSoftLimit(c.soft, c.hard), c.expected) << c.soft << "/" << c.hard;
    }
}

// A thread blocked in a read of some other stdio stream holds that stream's lock, as a name-service
// module does for an abandoned lookup; the exit must not wait for it.
TEST(EntryPoint, FinishDoesNotWaitForOtherStreams) {
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FILE* held = ::fdopen(pipeEnds[0], "r");
        std::thread([held] {
            char line[16];
            std::fgets(line, sizeof line, held); // nothing ever arrives
        }).detach();
        // Gives the detached thread time to enter fgets and take the stream's lock before the exit
        // begins.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::printf("bye\n");
        sl::EntryPoint::finish(7);
    }
    int status = 0;
    pid_t ended = 0;
    const auto start = std::chrono::steady_clock::now();
    // Polls with WNOHANG so that a hung child fails the test after 5 seconds instead of blocking
    // it.
    while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    ASSERT_EQ(ended, child) << "the exit waited on a stream held by another thread";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
}
