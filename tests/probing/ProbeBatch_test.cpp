/*
 * Runs whole rounds through ProbeBatch::start with fake probes instead of network traffic, and
 * checks start order, the concurrency limit, cancellation and one result per enabled record. Most
 * tests build records and pass them to runRound, which starts the round, drives the io_context and
 * returns what the completion delivered, while FakeProbes notes what was started. The fake's
 * counters and vectors are unguarded, so tests that use it drive the context from one thread; the
 * multi-threaded test brings its own probe with atomics. SlotLimiter and the building of a
 * PingRequest are tested directly, without a context.
 */
#include "probing/ProbeBatch.h"
#include "probing/SlotLimiter.h"

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

using namespace sl;
using namespace std::chrono_literals;

namespace {

HostRecord record(std::string host, bool enabled = true) {
    // No id is set here: it comes with the HostRecord itself, and the tests rely on it being
    // different for each record when they match results to records.
    HostRecord r{ParsedTarget{std::move(host), std::nullopt, "", "", 0}};
    r.enabled = enabled;
    return r;
}

// A probe that takes `delay` of (virtual) io_context time and records what it saw.
struct FakeProbes {
    explicit FakeProbes(asio::io_context& context, std::chrono::milliseconds d = 5ms)
        : io(context), delay(d) {}
    // Held by reference, so the context must outlive the fake and its pending timers.
    asio::io_context& io;
    std::chrono::milliseconds delay;
    std::vector<std::string> started;
    std::vector<PingRequest> requests;
    // Plain ints are enough because one thread runs the context, even when the probes are dealt to
    // several strands.
    int inFlight = 0;
    int maxInFlight = 0;

    // The lambda is a coroutine, and its captured `this` lives in the closure, not in the
    // coroutine frame. Both the closure and this object must therefore stay alive until the last
    // probe has finished.
    ProbeBatch::Probe probe() {
        return [this](PingRequest req, std::shared_ptr<RoundCancel>) -> asio::awaitable<PingSample> {
            started.push_back(req.destination);
            requests.push_back(req);
            // Counted up before the comparison, so the probe that is just starting is included:
            // the seventh one to overlap raises the maximum to 7.
            maxInFlight = std::max(maxInFlight, ++inFlight);
            // Waiting on a timer suspends the coroutine without blocking the thread, which is how
            // several probes can overlap on a single thread.
            asio::steady_timer timer(io, delay);
            co_await timer.async_wait(asio::use_awaitable);
            --inFlight;
            PingSample s;
            s.success = true;
            s.address = req.destination;
            co_return s;
        };
    }
};

// A count of zero gives an empty list, which leaves the probes on the round's own executor.
// Otherwise each entry is a separate strand over the same context.
std::vector<asio::any_io_executor> strands(asio::io_context& io, int count) {
    std::vector<asio::any_io_executor> executors;
    for (int i = 0; i < count; ++i) {
        executors.emplace_back(asio::make_strand(io));
    }
    return executors;
}

// The same rules hold whether the probes run on the round's own executor or are dealt to several
// strands (the multi-shard round; one thread here, so the fake's bookkeeping stays simple and the
// order is exact).
constexpr int kSpreads[] = {0, 3};

// `spread` > 0: the probes are dealt to that many strands of `io`.
std::vector<PingSampleResult> runRound(asio::io_context& io, const std::vector<HostRecord>& records,
                                       const AppSettings& settings, FakeProbes& fake,
                                       std::shared_ptr<RoundCancel> cancel = nullptr, int spread = 0) {
    // Stays empty until the completion runs, which keeps "never called" apart from "called with no
    // results".
    std::optional<std::vector<PingSampleResult>> out;
    int calls = 0;
    // The completion writes to locals of this function by reference, so the context has to be run
    // here, before returning.
    ProbeBatch::start(
        io.get_executor(), records, settings, std::move(cancel),
        [&](std::vector<PingSampleResult> r) {
            ++calls;
            out = std::move(r);
        },
        fake.probe(), strands(io, spread));
    // Returns as soon as the context has no work left. The ten seconds are only a ceiling, so a
    // stuck round fails the count below instead of hanging the test.
    io.run_for(10s);
    EXPECT_EQ(calls, 1);
    // Without a completion the caller gets an empty list rather than undefined behaviour from
    // reading an empty optional; the count above has already recorded the failure.
    return out.value_or(std::vector<PingSampleResult>{});
}

} // namespace

// acquire() returns true when a slot is granted at once and false when the caller is queued. Here
// 1 and 2 take both slots and 3, 4 and 5 wait; with 4 cancelled, the next two releases return 3
// and then 5, the new owners of the released slots.
TEST(SlotLimiter, ServesWaitersFirstComeAndHandsSlotsOverDirectly) {
    SlotLimiter<int> limiter(2);
    EXPECT_TRUE(limiter.acquire(1));
    EXPECT_TRUE(limiter.acquire(2));
    EXPECT_FALSE(limiter.acquire(3));
    EXPECT_FALSE(limiter.acquire(4));
    EXPECT_FALSE(limiter.acquire(5));
    EXPECT_TRUE(limiter.cancel(4)); // a cancelled waiter is never served
    // 4 has left the queue, so there is nothing more to cancel.
    EXPECT_FALSE(limiter.cancel(4));
    EXPECT_EQ(limiter.release(), std::optional<int>(3));
    EXPECT_EQ(limiter.freeSlots(), 0); // the slot went straight to the waiter
    EXPECT_EQ(limiter.release(), std::optional<int>(5));
    // Nobody waits any more, so this slot becomes free. The count is 1 and not 2 because one of
    // the slots handed over is still held.
    EXPECT_EQ(limiter.release(), std::nullopt);
    EXPECT_EQ(limiter.freeSlots(), 1);
    SlotLimiter<int> none(0); // zero or less behaves as one
    EXPECT_TRUE(none.acquire(1));
    EXPECT_FALSE(none.acquire(2));
}

TEST(ProbeBatch, RequestReusesTheResolvedAddressOnlyWhileTheHostIsNotDown) {
    AppSettings settings;
    // Blanks, tabs and line ends around the configured source must not reach the request; each
    // case below expects the bare address.
    settings.sourceAddress = " \t192.0.2.1 \n";
    HostRecord r = record("router");
    r.resolvedAddress = "192.0.2.7";
    // The stored address is used only if the host is not down and resolving on every ping is off.
    // An unknown status counts as not down; in the other cases the name goes out, so that it is
    // resolved again.
    struct Case {
        ProbeStatus status;
        bool everyPing;
        const char* expected;
    } cases[] = {{ProbeStatus::up, false, "192.0.2.7"},
                 {ProbeStatus::unknown, false, "192.0.2.7"},
                 {ProbeStatus::down, false, "router"},
                 {ProbeStatus::up, true, "router"}};
    for (const Case& c : cases) {
        r.lastStatus = c.status;
        settings.resolveEveryPing = c.everyPing;
        PingRequest req = ProbeBatch::request(r, settings);
        EXPECT_EQ(req.destination, c.expected);
        EXPECT_EQ(req.sourceAddress, "192.0.2.1");
    }
    // An empty stored address must fall back to the name, even for a host that is up.
    r.resolvedAddress = "";
    settings.resolveEveryPing = false;
    r.lastStatus = ProbeStatus::up;
    EXPECT_EQ(ProbeBatch::request(r, settings).destination, "router");
}

// A round with nothing to probe must still complete: runRound expects exactly one call of the
// completion, here with an empty list.
TEST(ProbeBatch, EmptyOrAllDisabledGivesNoResultsAndNoProbes) {
    for (int spread : kSpreads) {
        SCOPED_TRACE(spread);
        asio::io_context io;
        FakeProbes fake{io};
        EXPECT_TRUE(runRound(io, {}, AppSettings{}, fake, nullptr, spread).empty());
        // The first round let the context run out of work, which leaves it stopped. Without
        // restart() the next run_for would return at once and the second completion would not run.
        io.restart();
        EXPECT_TRUE(
            runRound(io, {record("a", false), record("b", false)}, AppSettings{}, fake, nullptr, spread)
                .empty());
        EXPECT_TRUE(fake.started.empty());
    }
}

TEST(ProbeBatch, OneSlotRunsProbesStrictlyInListOrder) {
    for (int spread : kSpreads) {
        // Limits of zero and below must act as one slot; otherwise no probe could ever start and
        // the round would not end.
        for (std::int64_t limit : {1, 0, -5}) {
            SCOPED_TRACE(testing::Message() << "spread " << spread << ", limit " << limit);
            asio::io_context io;
            FakeProbes fake{io};
            AppSettings settings;
            settings.maxConcurrent = limit;
            std::vector<HostRecord> records{record("a"), record("b", false), record("c"), record("d")};
            auto results = runRound(io, records, settings, fake, nullptr, spread);
            EXPECT_EQ(fake.started, (std::vector<std::string>{"a", "c", "d"}));
            EXPECT_EQ(fake.maxInFlight, 1);
            ASSERT_EQ(results.size(), 3u);
            // With one slot the probes finish in the order they start, so results can be compared
            // by position. The disabled "b" leaves no gap: result 1 belongs to record 2, result 2
            // to record 3.
            EXPECT_EQ(results[0].id, records[0].id);
            EXPECT_EQ(results[1].id, records[2].id);
            EXPECT_EQ(results[2].id, records[3].id);
        }
    }
}

// Seven probes start at once and each one that finishes lets the next begin, so with 100 records
// the maximum must be exactly 7: more breaks the limit, less leaves slots unused.
TEST(ProbeBatch, KeepsExactlyTheLimitInFlightAndGivesOneResultPerRecord) {
    for (int spread : kSpreads) {
        SCOPED_TRACE(spread);
        asio::io_context io;
        FakeProbes fake{io};
        AppSettings settings;
        settings.maxConcurrent = 7;
        settings.attempts = 3;
        settings.timeoutMs = 900;
        std::vector<HostRecord> records;
        std::vector<std::string> inOrder;
        for (int i = 0; i < 100; ++i) {
            records.push_back(record("h" + std::to_string(i)));
            inOrder.push_back("h" + std::to_string(i));
        }
        auto results = runRound(io, records, settings, fake, nullptr, spread);
        EXPECT_EQ(fake.maxInFlight, 7);
        EXPECT_EQ(fake.started, inOrder);
        ASSERT_EQ(results.size(), 100u);
        // With several probes in flight the order of the results is not part of the check. Unique
        // ids together with the size of 100 show that no record is lost or reported twice.
        std::set<Uuid> seen;
        for (const auto& r : results) {
            EXPECT_TRUE(seen.insert(r.id).second);
            EXPECT_FALSE(r.sample.skipped);
            EXPECT_TRUE(r.sample.success);
        }
        EXPECT_EQ(seen.size(), 100u);
        // Attempts and timeout must come from the settings given to the round.
        EXPECT_EQ(fake.requests[0].attempts, 3);
        EXPECT_EQ(fake.requests[0].timeoutMs, 900);
    }
}

TEST(ProbeBatch, CancellingTurnsWaitingProbesIntoSkippedSamples) {
    for (int spread : kSpreads) {
        SCOPED_TRACE(spread);
        asio::io_context io;
        // The delay has to be well above the 10 ms of the cancel timer below, so that the first
        // two probes are still running when the cancel arrives.
        FakeProbes fake{io, 50ms};
        AppSettings settings;
        settings.maxConcurrent = 2;
        std::vector<HostRecord> records;
        for (int i = 0; i < 12; ++i) {
            records.push_back(record("h" + std::to_string(i)));
        }
        auto cancel = std::make_shared<RoundCancel>();
        // Runs on the same context as the round, so the cancel arrives while run_for is driving
        // the probes.
        asio::steady_timer stopper(io, 10ms);
        stopper.async_wait([&](std::error_code) { cancel->cancel(); });
        // Taken before the round starts, as the lower bound for the time stamps of the skipped
        // samples: these must carry a real time although nothing was sent.
        const auto before = std::chrono::system_clock::now();
        auto results = runRound(io, records, settings, fake, cancel, spread);
        ASSERT_EQ(results.size(), 12u);
        int skipped = 0;
        for (const auto& r : results) {
            if (r.sample.skipped) {
                ++skipped;
                // Skipped is a state of its own, neither a success nor a failure with an error.
                EXPECT_FALSE(r.sample.success);
                EXPECT_FALSE(r.sample.error.has_value());
                EXPECT_GE(r.sample.sentAt, before);
            }
        }
        EXPECT_EQ(skipped, 10); // the two running probes finish, the ten waiting ones never start
        EXPECT_EQ(fake.started.size(), 2u);
    }
}

TEST(ProbeBatch, CancelledBeforeStartSkipsEverything) {
    for (int spread : kSpreads) {
        SCOPED_TRACE(spread);
        asio::io_context io;
        FakeProbes fake{io};
        auto cancel = std::make_shared<RoundCancel>();
        // Set before the round exists, so the very first probe must already respect it. Each
        // record still gets its result.
        cancel->cancel();
        auto results =
            runRound(io, {record("a"), record("b"), record("c")}, AppSettings{}, fake, cancel, spread);
        ASSERT_EQ(results.size(), 3u);
        for (const auto& r : results) {
            EXPECT_TRUE(r.sample.skipped);
        }
        EXPECT_TRUE(fake.started.empty());
    }
}

// The finished probe's slot reaches the next job through the strand's queue; a cancel that lands
// in that gap still skips the job.
TEST(ProbeBatch, CancelDuringHandOverSkipsTheNextJob) {
    asio::io_context io;
    auto cancel = std::make_shared<RoundCancel>();
    std::vector<std::string> started;
    ProbeBatch::Probe probe = [&](PingRequest req,
                                  std::shared_ptr<RoundCancel> c) -> asio::awaitable<PingSample> {
        // Only "a" may get here; "b" is handed the slot but has to notice the cancel before its
        // probe is called.
        started.push_back(req.destination);
        // Two hops on the strand: the first lands before this probe's completion, the second
        // after it, so the cancel falls between the hand-over and the start of the next job.
        auto strand = co_await asio::this_coro::executor;
        // Both handlers hold copies of what they use, because the coroutine's frame may be gone by
        // the time they run.
        asio::post(strand, [strand, c] { asio::post(strand, [c] { c->cancel(); }); });
        PingSample s;
        s.success = true;
        s.address = req.destination;
        co_return s;
    };
    AppSettings settings;
    settings.maxConcurrent = 1;
    const std::vector<HostRecord> records{record("a"), record("b"), record("c")};
    std::optional<std::vector<PingSampleResult>> out;
    // The round itself runs on a strand and no others are passed, so probe, hand-over and cancel
    // share one first-in, first-out queue. That makes the order of the hops exact.
    ProbeBatch::start(
        asio::make_strand(io), records, settings, cancel,
        [&](std::vector<PingSampleResult> r) { out = std::move(r); }, probe);
    io.run_for(5s);
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(out->size(), 3u);
    EXPECT_EQ(started, (std::vector<std::string>{"a"}));
    for (const auto& r : *out) {
        // "a" had started before the cancel and keeps its success; "b" and "c" must be skipped.
        EXPECT_EQ(r.sample.skipped, r.id != records[0].id);
        EXPECT_EQ(r.sample.success, r.id == records[0].id);
    }
}

// Four threads, four strands: every record gets exactly one result, the limit holds, and the
// completion runs once.
TEST(ProbeBatchSpread, SeveralThreadsGiveOneResultPerRecordWithinTheLimit) {
    asio::io_context io(4);
    std::atomic<int> inFlight{0};
    std::atomic<int> maxInFlight{0};
    std::atomic<int> probes{0};
    ProbeBatch::Probe probe = [&](PingRequest req,
                                  std::shared_ptr<RoundCancel>) -> asio::awaitable<PingSample> {
        ++probes;
        const int now = ++inFlight;
        int seen = maxInFlight.load();
        // Raises the maximum without a lock. A failed exchange reloads `seen`: with now = 9 and
        // seen = 7, if another thread stores 10 first, the exchange fails, seen becomes 10 and the
        // loop ends without lowering it.
        while (now > seen && !maxInFlight.compare_exchange_weak(seen, now)) {
        }
        // Bound to the coroutine's own executor, so the wait completes on the strand this probe
        // was dealt to.
        asio::steady_timer timer(co_await asio::this_coro::executor, 1ms);
        co_await timer.async_wait(asio::use_awaitable);
        // Counted down before the coroutine returns, and so before its slot can pass to another
        // probe; otherwise the count could exceed the limit without a real overlap.
        --inFlight;
        PingSample s;
        s.success = true;
        s.address = req.destination;
        co_return s;
    };
    AppSettings settings;
    settings.maxConcurrent = 16;
    std::vector<HostRecord> records;
    for (int i = 0; i < 2000; ++i) {
        records.push_back(record("h" + std::to_string(i)));
    }
    std::mutex lock;
    std::vector<PingSampleResult> results;
    int calls = 0;
    // Must come before the threads start: run_for returns at once on a context without work.
    ProbeBatch::start(
        io.get_executor(), records, settings, nullptr,
        [&](std::vector<PingSampleResult> r) {
            // The completion runs on one of the four threads. The lock keeps the counter right
            // even if a second call came from another one; after the joins the results are read
            // without it.
            std::lock_guard guard(lock);
            ++calls;
            results = std::move(r);
        },
        probe, strands(io, 4));
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] { io.run_for(20s); });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(probes.load(), 2000);
    // Only an upper bound, since thread timing decides whether all 16 slots are ever busy at the
    // same moment.
    EXPECT_LE(maxInFlight.load(), 16);
    ASSERT_EQ(results.size(), 2000u);
    std::set<Uuid> seen;
    for (const auto& r : results) {
        EXPECT_TRUE(seen.insert(r.id).second);
        EXPECT_TRUE(r.sample.success);
    }
    EXPECT_EQ(seen.size(), 2000u);
}
