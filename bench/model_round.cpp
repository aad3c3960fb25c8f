// The model's share of one round over 65,536 hosts: applying the results (ingest, history trim,
// status, counts) and recomputing the rows the table shows, in three view setups.
//
// Usage: bench_model_round [rounds]   (default 10; the median round is reported)
//
// No network: the prober is a stand-in that hands back made-up samples through the main queue.

#include "appmodel/AppModel.h"
#include "probing/RoundCancel.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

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
        while (!jobs.empty()) {
            auto job = std::move(jobs.front());
            jobs.pop_front();
            job();
        }
    }
    std::deque<Job> jobs;
};

class Prober : public sl::RoundProber {
public:
    void start(const std::vector<sl::HostRecord>& records, const sl::AppSettings&,
               std::shared_ptr<sl::RoundCancel>, Completion done) override {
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
    std::vector<sl::PingSampleResult> results;
    Completion pending;
    std::size_t round = 0;
};

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    char folder[] = "/tmp/sl-bench-model-XXXXXX";
    if (!::mkdtemp(folder)) {
        std::perror("mkdtemp");
        return 1;
    }

    auto queue = std::make_shared<Queue>();
    auto prober = std::make_shared<Prober>();
    sl::Ports ports;
    ports.mainQueue = queue;
    ports.prober = prober;
    ports.supportDirectory = [f = std::string(folder)] { return std::filesystem::path(f); };
    struct NoNames : sl::NameServices {
        void clearCache() override {}
        void reverseLookup(const std::string&, bool, ReverseCompletion) override {}
    };
    ports.names = std::make_shared<NoNames>();
    sl::AppModel model(ports);

    sl::AppSettings s = model.settings();
    s.hostList = "10.0.0.0/16";
    s.expansionLimit = 65536;
    s.resolveAddresses = false;
    s.historyLimit = 200000;
    model.apply(s, false);
    const std::size_t hosts = model.records().size();
    std::printf("hosts: %zu\n", hosts);

    struct Setup {
        const char* name;
        sl::ColumnID column;
        bool sortOnEveryUpdate;
        const char* query;
    };
    const Setup setups[] = {
        {"list order", sl::ColumnID::order, false, ""},
        {"frozen sort by Average", sl::ColumnID::average, false, ""},
        {"live sort by Host Name + search \"10.0.1\"", sl::ColumnID::hostName, true, "10.0.1"},
    };
    model.rescan();
    queue->run(); // round 1 starts
    for (const auto& setup : setups) {
        if (model.sortColumn() != setup.column)
            model.sort(setup.column);
        model.update(&sl::AppSettings::sortOnEveryUpdate, setup.sortOnEveryUpdate);
        model.setQuery(setup.query);
        std::vector<double> applyMs, rowsMs;
        std::size_t shown = 0;
        for (int r = 0; r < rounds; ++r) {
            auto done = std::move(prober->pending);
            auto results = std::move(prober->results);
            const auto t0 = Clock::now();
            done(std::move(results)); // applies the round
            applyMs.push_back(msSince(t0));
            const auto t1 = Clock::now();
            shown = model.visibleRows().size();
            rowsMs.push_back(msSince(t1));
            queue->run(); // the next round starts
        }
        const double a = median(applyMs), v = median(rowsMs);
        std::printf(
            "%-44s apply %8.2f ms  rows %8.2f ms (%zu rows)  total %8.2f ms/round  %6.3f ms per 1000 hosts\n",
            setup.name, a, v, shown, a + v, (a + v) / (static_cast<double>(hosts) / 1000.0));
    }
    model.stop();
    std::filesystem::remove_all(folder);
    return 0;
}
