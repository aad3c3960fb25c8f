// The Qt main queue: posts from many threads arrive in each thread's order, delayed jobs run on
// the event loop no earlier than asked and in due order, a cancelled job never runs.

#include "platform/QtMainQueue.h"

#include "guisupport/WaitUntil.h"

#include <QCoreApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>
#include <vector>

namespace sl {
namespace {

using namespace std::chrono_literals;

TEST(QtMainQueue, PostsFromSeveralThreadsKeepEachThreadsOrderAndRunOnTheMainThread) {
    QtMainQueue queue;
    constexpr int threads = 4;
    constexpr int perThread = 2000;
    std::map<int, std::vector<int>> seen;
    int offMainThread = 0;
    const auto mainThread = std::this_thread::get_id();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i)
                queue.post([&, t, i] {
                    if (std::this_thread::get_id() != mainThread)
                        ++offMainThread;
                    seen[t].push_back(i);
                });
        });
    for (auto& w : workers)
        w.join();
    // Main-thread posts interleave in their own order too.
    for (int i = 0; i < 10; ++i)
        queue.post([&, i] { seen[-1].push_back(i); });

    EXPECT_TRUE(seen.empty()) << "posts must wait for the event loop";
    EXPECT_TRUE(test::waitUntil([&] { return seen.size() == threads + 1u; }, 5000ms))
        << "a post of every thread ran";
    ASSERT_EQ(seen.size(), threads + 1u);
    QCoreApplication::processEvents();
    EXPECT_EQ(offMainThread, 0);
    for (int t = 0; t < threads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(perThread));
        for (int i = 0; i < perThread; ++i)
            ASSERT_EQ(seen[t][static_cast<std::size_t>(i)], i) << "thread " << t;
    }
    EXPECT_EQ(seen[-1].size(), 10u);
}

TEST(QtMainQueue, AJobPostedByAJobRunsAfterTheRestOfItsBatch) {
    QtMainQueue queue;
    std::vector<std::string> order;
    queue.post([&] {
        order.push_back("a");
        queue.post([&] { order.push_back("c"); });
    });
    queue.post([&] { order.push_back("b"); });
    EXPECT_TRUE(test::waitUntil([&] { return order.size() == 3; }, 2000ms)) << "all three jobs ran";
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
}

// A long run of jobs lets the event loop in between slices (a quit request or a repaint does not
// wait behind all of them), and still runs every job once, in posting order.
TEST(QtMainQueue, ALongRunOfJobsReturnsToTheEventLoopBetweenSlicesInOrder) {
    QtMainQueue queue;
    constexpr int jobs = 200;
    std::vector<int> ran;
    int ranBeforeTheEvent = -1;
    const auto busy = [] {
        const auto until = std::chrono::steady_clock::now() + 200us;
        while (std::chrono::steady_clock::now() < until) {
        }
    };
    for (int i = 0; i < jobs; ++i)
        queue.post([&, i] {
            busy();
            ran.push_back(i);
            if (i == 0) {
                // An event posted while the run is under way, as the signal pipe's or a repaint's.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [&] { ranBeforeTheEvent = static_cast<int>(ran.size()); },
                    Qt::QueuedConnection);
            }
        });
    EXPECT_TRUE(test::waitUntil([&] { return ran.size() == static_cast<std::size_t>(jobs); }, 10000ms))
        << "every job ran";
    ASSERT_EQ(ran.size(), static_cast<std::size_t>(jobs));
    ASSERT_GE(ranBeforeTheEvent, 1);
    EXPECT_LT(ranBeforeTheEvent, jobs) << "the event waited for the whole run";
    for (int i = 0; i < jobs; ++i)
        ASSERT_EQ(ran[static_cast<std::size_t>(i)], i);
}

TEST(QtMainQueue, DelayedJobsRunInDueOrderNotBeforeTheirDelayAndCancelledOnesNever) {
    QtMainQueue queue;
    const auto start = queue.now();
    std::vector<std::pair<int, MainQueue::Clock::duration>> ran;
    auto record = [&](int id) { return [&, id] { ran.emplace_back(id, queue.now() - start); }; };
    queue.postAfter(120ms, record(3));
    queue.postAfter(40ms, record(1));
    DelayedJob cancelled = queue.postAfter(60ms, record(99));
    queue.postAfter(80ms, record(2));
    queue.postAfter(0ms, record(0));
    cancelled.cancel();
    EXPECT_TRUE(cancelled.cancelled());

    EXPECT_TRUE(test::waitUntil([&] { return ran.size() == 4; }, 5000ms)) << "the four jobs ran";
    QTest::qWait(100); // the cancelled one's timer has long fired by now
    ASSERT_EQ(ran.size(), 4u);
    const std::vector<std::pair<int, int>> due = {{0, 0}, {1, 40}, {2, 80}, {3, 120}};
    for (std::size_t i = 0; i < due.size(); ++i) {
        EXPECT_EQ(ran[i].first, due[i].first);
        EXPECT_GE(ran[i].second, std::chrono::milliseconds(due[i].second)) << "job " << ran[i].first;
    }
}

TEST(QtMainQueue, ClocksMoveForward) {
    QtMainQueue queue;
    const auto a = queue.now();
    const auto wall = queue.wallNow();
    QTest::qWait(5);
    EXPECT_GT(queue.now(), a);
    EXPECT_GE(queue.wallNow(), wall);
}

} // namespace
} // namespace sl
