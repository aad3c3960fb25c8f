/*
 * Checks how the pool bounds its threads and gives up on lookups that hang, using real threads and
 * short sleeps rather than a fake clock. Each test hands operations to run() with a limit in
 * milliseconds and receives one completion, with a value or with nothing once the limit has
 * passed. A gate holds operations hanging until the test opens it, and counts() is polled to see
 * the threads of given-up lookups come back. The limits and sleeps in a test are chosen against
 * each other, so changing one number can make a check meaningless.
 */
#include "probing/LookupPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace sl {
namespace {

using namespace std::chrono_literals;
using Answer = std::optional<std::string>;

// A blocking call that returns only when the gate opens (it stands for a getaddrinfo that hangs).
class Gate {
public:
    // The operation captures its own copy of the shared future, so many threads can wait on one
    // gate and none touches the Gate object itself.
    LookupPool::Operation blocked(Answer answer = "late") {
        auto opened = opened_;
        return [opened, answer] {
            opened.wait();
            return answer;
        };
    }
    void open() {
        // A promise throws when it is set twice, and the destructor calls open() again after a
        // test has already done so.
        if (!isOpen_) {
            isOpen_ = true;
            open_.set_value();
        }
    }
    ~Gate() { open(); }

private:
    std::promise<void> open_;
    // Built from open_, so it has to stay declared after it: members are initialised in
    // declaration order.
    std::shared_future<void> opened_ = open_.get_future().share();
    bool isOpen_ = false;
};

// Waits (bounded) until `done` holds; false when it never did.
template <typename Pred> bool eventually(Pred done, std::chrono::milliseconds limit = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so it is checked at least once and again after the
    // last sleep.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Turns one completion into something a test can wait for. The completion holds a pointer to this
// object, so the Result must stay alive and in place until it has been called.
struct Result {
    std::promise<Answer> promise;
    std::future<Answer> future = promise.get_future();
    LookupPool::Completion completion() {
        return [this](Answer a) { promise.set_value(std::move(a)); };
    }
    Answer get() {
        // A missing answer becomes a text that fails the comparison instead of hanging the test.
        // Call it once only, since get() uses the future up.
        return future.wait_for(5s) == std::future_status::ready ? future.get() : Answer("no answer");
    }
};

TEST(LookupPoolTest, AbandonedLookupsDoNotStarveNewOnes) {
    std::atomic<int> givenUp{0};
    {
        LookupPool pool(4, 64, 1);
        Gate gate; // opened before the pool goes, also when a check fails
        // Far more hanging lookups than counted threads, each given up after 30 ms.
        for (int i = 0; i < 40; ++i) {
            // With 4 counted at a time and 30 ms each, 40 lookups need about ten rounds, or 300
            // ms. All 40 threads still hang afterwards, which fits under the bound of 64.
            pool.run(30, gate.blocked(), [&givenUp](Answer a) { givenUp += a ? 0 : 1; });
        }
        Result quick;
        pool.run(
            2000, [] { return Answer("10.0.0.1"); }, quick.completion());
        EXPECT_EQ(quick.get(), "10.0.0.1");
        EXPECT_TRUE(eventually([&] { return givenUp == 40; }));
        EXPECT_LE(pool.counts().counted, 4);
        EXPECT_LE(pool.counts().threads, 64);
        gate.open();
        EXPECT_TRUE(eventually([&] { return pool.counts().abandoned == 0; }));
    }
    EXPECT_EQ(givenUp, 40) << "a late result is dropped, each caller answered once";
}

TEST(LookupPoolTest, TheLimitRunsOnlyOnceTheLookupHasStarted) {
    LookupPool pool(1, 1, 1);
    Result first;
    Result second;
    pool.run(
        2000,
        [] {
            std::this_thread::sleep_for(300ms);
            return Answer("first");
        },
        first.completion());
    // Queued behind the first for 300 ms, longer than its own limit of 150 ms.
    pool.run(
        150, [] { return Answer("second"); }, second.completion());
    EXPECT_EQ(first.get(), "first");
    EXPECT_EQ(second.get(), "second");
}

TEST(LookupPoolTest, PastItsLimitTheCallerGetsNothingAndTheResultIsDropped) {
    LookupPool pool(2, 4, 1);
    std::atomic<int> calls{0};
    std::promise<Answer> got;
    pool.run(
        50,
        [] {
            std::this_thread::sleep_for(250ms);
            return Answer("late");
        },
        [&](Answer a) {
            // Only the first call may set the promise; a second would throw inside the pool,
            // whereas the counter lets the test report it.
            if (++calls == 1) {
                got.set_value(std::move(a));
            }
        });
    auto future = got.get_future();
    // The operation sleeps 250 ms, so an answer within 200 ms can only come from the 50 ms limit.
    ASSERT_EQ(future.wait_for(200ms), std::future_status::ready) << "answered at the limit";
    EXPECT_EQ(future.get(), std::nullopt);
    // Waits for the late operation to end, so that the count below is read after its result could
    // have been delivered.
    EXPECT_TRUE(eventually([&] { return pool.counts().abandoned == 0; }));
    EXPECT_EQ(calls, 1);
}

TEST(LookupPoolTest, AtTheThreadBoundLookupsWaitWithoutTheirLimitRunning) {
    LookupPool pool(2, 3, 1);
    Gate gate;
    for (int i = 0; i < 3; ++i) {
        pool.run(20, gate.blocked(), [](Answer) {});
    }
    // All three are past their 20 ms limit but still hold their threads, which uses up the bound
    // of 3.
    ASSERT_TRUE(eventually([&] { return pool.counts().abandoned == 3; }));
    Result waiting;
    pool.run(
        50, [] { return Answer("after"); }, waiting.completion());
    // 200 ms is well past the lookup's own 50 ms limit, so a limit that ran while queued would
    // already have answered with nothing.
    EXPECT_EQ(waiting.future.wait_for(200ms), std::future_status::timeout) << "no thread free yet";
    EXPECT_EQ(pool.counts().threads, 3);
    gate.open();
    EXPECT_EQ(waiting.get(), "after");
}

} // namespace
} // namespace sl
