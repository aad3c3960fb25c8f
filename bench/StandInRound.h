#pragma once

// What the model benchmarks share: a main queue run by hand and a prober that hands back made-up
// samples, so a round costs only the model's and the views' own work. No network.

#include "appmodel/AppModel.h"
#include "hostdata/TempFolder.h"
#include "probing/RoundCancel.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

class Queue : public sl::MainQueue {
public:
    void post(Job job) override { jobs.push_back(std::move(job)); }
    // No waiting between rounds: the next one starts when the benchmark runs the queue.
    sl::DelayedJob postAfter(Clock::duration, Job job) override {
        jobs.push_back(std::move(job));
        return {};
    }
    Clock::time_point now() const override { return Clock::now(); }
    sl::TimeStamp wallNow() const override { return std::chrono::system_clock::now(); }
    void run() {
        while (runOne()) {
        }
    }
    // Runs the first job; false when there was none.
    bool runOne() {
        if (jobs.empty())
            return false;
        auto job = std::move(jobs.front());
        jobs.pop_front();
        job();
        return true;
    }
    std::deque<Job> jobs;
};

// Every seventh host fails, in a pattern that moves by one each round.
class Prober : public sl::RoundProber {
public:
    void start(const std::vector<sl::HostRecord>& records, const sl::AppSettings&,
               std::shared_ptr<sl::RoundCancel>, Completion done) override {
        startedAt = Clock::now();
        results.clear();
        results.reserve(records.size());
        ++round;
        for (std::size_t i = 0; i < records.size(); ++i) {
            sl::PingSample s;
            s.sentAt = std::chrono::system_clock::now();
            s.success = (i + round) % 7 != 0;
            if (s.success) {
                s.latencyMs = 0.1 + static_cast<double>((i * 31 + round) % 500) / 10.0;
                s.ttl = 64;
                s.replyAddress = records[i].target.host;
            } else {
                s.error = "Timeout";
            }
            results.push_back({records[i].id, std::move(s)});
        }
        pending = std::move(done);
    }
    // Applies the open round's results; the model starts the next one when the queue runs.
    void finish() {
        auto done = std::move(pending);
        done(std::move(results));
    }
    std::vector<sl::PingSampleResult> results;
    Completion pending;
    std::size_t round = 0;
    // When the model last asked for a round.
    Clock::time_point startedAt;
};

struct NoNames : sl::NameServices {
    void clearCache() override {}
    void reverseLookup(const std::string&, bool, ReverseCompletion) override {}
};

// Ports over a fresh queue and stand-in prober, with settings kept in `folder`.
inline sl::Ports standInPorts(const std::shared_ptr<Queue>& queue, const std::shared_ptr<Prober>& prober,
                              const std::string& folder) {
    sl::Ports ports;
    ports.mainQueue = queue;
    ports.prober = prober;
    ports.supportDirectory = [folder] { return std::filesystem::path(folder); };
    ports.names = std::make_shared<NoNames>();
    return ports;
}

using sl::test::TempFolder;

// `base` with a large list of made-up hosts: no name lookups and room for the longest history.
inline sl::AppSettings standInList(sl::AppSettings base, const std::string& list) {
    base.hostList = list;
    base.expansionLimit = 65536;
    base.resolveAddresses = false;
    base.historyLimit = 200000;
    return base;
}

inline double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace bench
