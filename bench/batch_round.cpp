// The window's round: BatchProber with the probe service over N loopback addresses (127.4.0.0
// upwards), results handed back through a main queue, as the desktop front end would. Run it only
// inside a namespace of its own with loopback up (bench/round.sh makes one; or
// `ip netns exec NS bench_batch_round ...`).
//
// Usage: bench_batch_round [hosts] [probe threads] [max concurrent] [rounds]
//        (defaults 65536, 1, 4096, 3; the best round is reported)

#include "appmodel/BatchProber.h"
#include "probing/ICMPEngine.h"
#include "probing/ProbeService.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Jobs run by the thread that waits for them.
class WaitingQueue : public sl::MainQueue {
public:
    void post(Job job) override {
        {
            std::lock_guard guard(lock_);
            jobs_.push_back(std::move(job));
        }
        ready_.notify_one();
    }
    sl::DelayedJob postAfter(Clock::duration, Job job) override {
        post(std::move(job));
        return {};
    }
    Clock::time_point now() const override { return Clock::now(); }
    sl::TimeStamp wallNow() const override { return std::chrono::system_clock::now(); }

    void runOne() {
        Job job;
        {
            std::unique_lock guard(lock_);
            ready_.wait(guard, [&] { return !jobs_.empty(); });
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }

private:
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<Job> jobs_;
};

} // namespace

int main(int argc, char** argv) {
    const int hosts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 65536;
    const int threads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    const int concurrent = argc > 3 ? std::max(1, std::atoi(argv[3])) : 4096;
    const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
    sl::ICMPEngine::setSharedShards(threads);

    std::vector<sl::HostRecord> records;
    records.reserve(static_cast<std::size_t>(hosts));
    for (int i = 0; i < hosts; ++i) {
        const std::string host = "127." + std::to_string(4 + i / 65536) + "." +
                                 std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
        records.emplace_back(sl::ParsedTarget{host, std::nullopt, "", "", i + 1});
    }
    sl::AppSettings settings;
    settings.maxConcurrent = concurrent;
    settings.timeoutMs = 500;
    settings.attempts = 1;

    auto queue = std::make_shared<WaitingQueue>();
    sl::BatchProber prober(queue, [](sl::PingRequest request, std::shared_ptr<sl::RoundCancel> cancel) {
        return sl::PingService::probe(std::move(request), std::move(cancel));
    });
    double best = 1e300;
    std::size_t answered = 0;
    for (int round = 0; round < rounds; ++round) {
        const auto start = Clock::now();
        bool done = false;
        prober.start(records, settings, nullptr, [&](std::vector<sl::PingSampleResult> results) {
            answered = 0;
            for (const auto& r : results)
                answered += r.sample.success ? 1 : 0;
            done = true;
        });
        while (!done)
            queue->runOne();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("window round: %d hosts, %d probe threads, %d at once: best %.1f ms, %zu answered, peak RSS "
                "%ld MiB\n",
                hosts, threads, concurrent, best, answered, usage.ru_maxrss / 1024);
    return answered == static_cast<std::size_t>(hosts) ? 0 : 1;
}
