// The row worker's own thread: jobs run off the calling thread, one at a time in submission order;
// going away waits for the running job and drops the queued ones.

#include "platform/RowWorkerThread.h"

#include "appmodel/AppModel.h"
#include "hostdata/TempFolder.h"
#include "support/FakePorts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sl {
namespace {

// Everything the jobs capture by reference is declared before the inner block, so it outlives the
// worker. Leaving the block ends the worker, so the checks below read the vectors without the
// lock.
TEST(RowWorkerThread, RunsJobsInOrderOffTheCallingThread) {
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::promise<void> done;
    {
        RowWorkerThread worker;
        for (int i = 0; i < 50; ++i)
            worker.submit([&, i] {
                // Guards the vectors even if two jobs should overlap, so a broken order shows up
                // in the checks and not as a damaged vector.
                const std::lock_guard lock(mutex);
                order.push_back(i);
                threads.push_back(std::this_thread::get_id());
                // A promise takes one value only, so just the last job sets it. With jobs run in
                // order, a ready future means the other 49 have ended too.
                if (i == 49)
                    done.set_value();
            });
        ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
        // The calling thread is still alive, so its id cannot have been reused for the worker's
        // thread.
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
        // Set from inside the job, so the test knows it is running and not merely queued. A queued
        // job would be dropped, and firstEnded would stay false.
        started.set_value();
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        firstEnded = true;
    });
    // These wait behind the first job, which holds the thread until release is set.
    for (int i = 0; i < 5; ++i)
        worker->submit([&] { ++laterRan; });
    ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // reset() blocks this thread until the running job ends, so the release has to come from
    // another thread.
    std::thread releaser([&] {
        // Gives reset() time to begin while the first job still holds the thread; released
        // earlier, the worker could move on to the queued jobs.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        release = true;
    });
    worker.reset();
    // A std::thread still joinable when destroyed ends the process, so it is joined before the
    // checks.
    releaser.join();
    EXPECT_TRUE(firstEnded);
    EXPECT_EQ(laterRan, 0);
}

TEST(RowWorkerThread, WhatAJobHoldsGoesOnTheWorkersThread) {
    struct Probe {
        explicit Probe(std::promise<std::thread::id>* p) : gone(p) {}
        // With a single Probe there is a single destructor call; a second set_value would throw
        // out of the destructor.
        Probe(const Probe&) = delete;
        Probe& operator=(const Probe&) = delete;
        ~Probe() { gone->set_value(std::this_thread::get_id()); }
        std::promise<std::thread::id>* gone;
    };
    std::promise<std::thread::id> gone;
    RowWorkerThread worker;
    // The body does nothing; what counts is where the closure dies. The shared_ptr lets the
    // closure be copied without copying the Probe, and its last owner sets the thread id.
    worker.submit([held = std::make_shared<Probe>(&gone)] { (void)held; });
    auto at = gone.get_future();
    ASSERT_EQ(at.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_NE(at.get(), std::this_thread::get_id());
}

// The model's rows ordered on the worker's real thread while the main thread keeps changing the
// query, the sort and the records: each change waits for or drops the running job, and the rows
// end as those of a model that orders on the main thread.
TEST(RowWorkerThread, ModelRowsEndAsWhenOrderedOnTheMainThread) {
    test::TempFolder folderA("rowsA"), folderB("rowsB");
    test::FakeWorld nowWorld(folderA.path()), laterWorld(folderB.path());
    Ports laterPorts = laterWorld.ports();
    // The one difference between the two models' ports: this one orders its rows on a real thread.
    laterPorts.rowWorker = std::make_shared<RowWorkerThread>();
    AppModel now(nowWorld.ports()), later(laterPorts);
    std::string list;
    for (int i = 0; i < 3000; ++i)
        list += "10." + std::to_string(i % 7) + "." + std::to_string((i * 13) % 256) + "." +
                std::to_string(i % 250 + 1) + " host " + std::to_string((i * 31) % 1000) + "\n";
    // One whole scan with made-up results. The seed moves the records for which the predicate is
    // false: with seed 1 those are orders 2, 7, 12 and so on, as 2 * 7 + 1 = 15 divides by 5.
    const auto round = [](AppModel& model, test::FakeWorld& world, int seed) {
        model.rescan();
        world.queue->runReady();
        world.prober->complete(world.prober->results(
            [seed](const HostRecord& r) { return (r.target.order * 7 + seed) % 5 != 0; }));
        world.queue->runReady();
        model.stop();
        world.queue->runReady();
    };
    // Copies the texts out, because the two models hold separate records whose pointers could
    // never compare equal.
    const auto rows = [](AppModel& model) {
        std::vector<std::string> out;
        for (const HostRecord* r : model.visibleRows())
            out.push_back(r->target.host + " " + r->target.description.str());
        return out;
    };
    for (auto [model, world] : {std::pair{&now, &nowWorld}, std::pair{&later, &laterWorld}}) {
        AppSettings s = model->settings();
        s.hostList = list;
        s.hostListFormat = HostListFormat::described;
        s.resolveAddresses = false;
        model->apply(s, true);
        (void)model->visibleRows();
        round(*model, *world, 1);
    }
    // Columns whose values no round changes: a click whose freeze a round overtakes freezes over
    // the new records, which for these gives the same order.
    const ColumnID columns[] = {ColumnID::hostName, ColumnID::description, ColumnID::ipAddress,
                                ColumnID::order, ColumnID::hostName};
    for (int step = 0; step < 40; ++step) {
        for (auto [model, world] : {std::pair{&now, &nowWorld}, std::pair{&later, &laterWorld}}) {
            // Sorts fall on steps 0, 4, 8 and so on, so step % 5 runs through the indexes 0, 4, 3,
            // 2, 1 and reaches every column entry. The last query is set at step 37 and is "10.2".
            switch (step % 4) {
            case 0:
                model->sort(columns[step % 5]);
                break;
            case 1:
                model->setQuery(step % 8 == 1 ? "host 1" : "10." + std::to_string(step % 7));
                break;
            case 2:
                round(*model, *world, step);
                break;
            case 3:
                model->setEnabled(step % 2 == 0, {model->records()[static_cast<std::size_t>(step)].id});
                break;
            }
            world->queue->runReady();
            (void)model->visibleRows(); // reads while the worker may be busy
        }
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The test has to run the queue itself while it waits; the time limit turns a hang into a
    // failed check.
    while (later.rowsPending() && std::chrono::steady_clock::now() < until) {
        laterWorld.queue->runReady();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(later.rowsPending());
    EXPECT_EQ(rows(later), rows(now));
    // Two empty lists would be equal as well, so the comparison counts only if rows are left.
    EXPECT_FALSE(rows(now).empty());
}

} // namespace
} // namespace sl
