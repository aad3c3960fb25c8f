/*
 * Checks that only the first resume() of a ResumeOnce takes effect, whether it wakes a coroutine
 * or calls a plain callback. awaitOnce passes the shared guard to a start function and suspends
 * the task; a resume from another thread then brings the value back to the thread running the
 * io_context. Until that happens the guard counts as work of the context, so io.run() does not
 * return early.
 */
#include "probing/ResumeOnce.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace sl {
namespace {

TEST(ResumeOnce, FirstOfManyRacingCallersWinsAndTheTaskResumesOnItsOwnThread) {
    for (int round = 0; round < 50; ++round) {
        asio::io_context io;
        std::shared_ptr<ResumeOnce<int>> shared;
        std::atomic<int> winners{0};
        std::optional<int> got;
        std::thread::id resumedOn;
        std::vector<std::thread> racers;

        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                got = co_await awaitOnce<int>([&](std::shared_ptr<ResumeOnce<int>> once) {
                    // Kept beyond the task, so the guard can still be questioned after the race.
                    shared = once;
                    for (int k = 0; k < 8; ++k) {
                        // Each racer owns a copy of the pointer and offers its own number, 0 to 7;
                        // only a resume() that returns true is counted.
                        racers.emplace_back([&winners, once, k] {
                            if (once->resume(k)) {
                                ++winners;
                            }
                        });
                    }
                });
                resumedOn = std::this_thread::get_id();
            },
            asio::detached);
        io.run(); // returns once the task has finished: the work guard is released after resuming
        for (std::thread& t : racers) {
            t.join();
        }
        EXPECT_EQ(winners.load(), 1);
        ASSERT_TRUE(got.has_value());
        EXPECT_GE(*got, 0);
        EXPECT_LT(*got, 8);
        // io.run() was called on this thread, so the task must continue here and not on the
        // winner's thread.
        EXPECT_EQ(resumedOn, std::this_thread::get_id());
        EXPECT_TRUE(shared->fired());
        EXPECT_FALSE(shared->resume(99));
    }
}

TEST(ResumeOnce, UnfiredGuardKeepsTheContextBusyUntilResumed) {
    asio::io_context io;
    std::shared_ptr<ResumeOnce<int>> held;
    std::atomic<bool> ready{false};
    bool done = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            co_await awaitOnce<int>([&](std::shared_ptr<ResumeOnce<int>> once) {
                held = once;
                ready = true;
            });
            done = true;
        },
        asio::detached);
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // `ready` is set after `held`, so once it reads true the pointer can be used from this
        // thread.
        while (!ready) {
            std::this_thread::yield();
        }
        held->resume(1);
    });
    io.run(); // would return at once, before the resume, without the guard's work
    late.join();
    EXPECT_TRUE(done);
}

TEST(ResumeOnce, PlainCallbackIsCalledOnceByTheWinner) {
    int calls = 0;
    int value = 0;
    ResumeOnce<int> once([&](int v) {
        ++calls;
        value = v;
    });
    EXPECT_FALSE(once.fired());
    EXPECT_TRUE(once.resume(7));
    EXPECT_EQ(calls, 1) << "called inside resume()";
    // The loser's value is dropped: 7 stays and the callback is not called again.
    EXPECT_FALSE(once.resume(8));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(value, 7);
}

} // namespace
} // namespace sl
