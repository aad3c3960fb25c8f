// The row worker's own thread: jobs run off the calling thread, one at a time in submission order;
// going away waits for the running job and drops the queued ones.

#include "platform/RowWorkerThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace sl {
namespace {

TEST(RowWorkerThread, RunsJobsInOrderOffTheCallingThread) {
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::promise<void> done;
    {
        RowWorkerThread worker;
        for (int i = 0; i < 50; ++i)
            worker.submit([&, i] {
                const std::lock_guard lock(mutex);
                order.push_back(i);
                threads.push_back(std::this_thread::get_id());
                if (i == 49)
                    done.set_value();
            });
        ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
        EXPECT_NE(threads[static_cast<std::size_t>(i)], std::this_thread::get_id());
        EXPECT_EQ(threads[static_cast<std::size_t>(i)], threads[0]);
    }
}

TEST(RowWorkerThread, GoingAwayWaitsForTheRunningJobAndDropsTheQueuedOnes) {
    std::atomic<bool> release{false};
    std::atomic<bool> firstEnded{false};
    std::atomic<int> laterRan{0};
    std::promise<void> started;
    auto worker = std::make_unique<RowWorkerThread>();
    worker->submit([&] {
        started.set_value();
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        firstEnded = true;
    });
    for (int i = 0; i < 5; ++i)
        worker->submit([&] { ++laterRan; });
    ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        release = true;
    });
    worker.reset();
    releaser.join();
    EXPECT_TRUE(firstEnded);
    EXPECT_EQ(laterRan, 0);
}

TEST(RowWorkerThread, WhatAJobHoldsGoesOnTheWorkersThread) {
    struct Probe {
        explicit Probe(std::promise<std::thread::id>* p) : gone(p) {}
        Probe(const Probe&) = delete;
        Probe& operator=(const Probe&) = delete;
        ~Probe() { gone->set_value(std::this_thread::get_id()); }
        std::promise<std::thread::id>* gone;
    };
    std::promise<std::thread::id> gone;
    RowWorkerThread worker;
    worker.submit([held = std::make_shared<Probe>(&gone)] { (void)held; });
    auto at = gone.get_future();
    ASSERT_EQ(at.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_NE(at.get(), std::this_thread::get_id());
}

} // namespace
} // namespace sl
