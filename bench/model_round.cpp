// The model's share of one round over 65,536 hosts: applying the results (ingest, history trim,
// status, counts; from the results' arrival to the next round's start, all its slices included),
// the longest single main-queue job of it (what the window would stall for), and recomputing the
// rows the table shows, in three view setups.
//
// Usage: bench_model_round [rounds]   (default 10; the median round is reported)
//
// No network: the prober is a stand-in that hands back made-up samples through the main queue.

#include "StandInRound.h"
#include "appmodel/AppModel.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

using namespace bench;

// The calling thread's CPU time: on a busy machine, wall time would count the waits for a CPU.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const TempFolder folder("model");

    auto queue = std::make_shared<Queue>();
    auto prober = std::make_shared<Prober>();
    sl::AppModel model(standInPorts(queue, prober, folder.path()));
    model.apply(standInList(model.settings(), "10.0.0.0/16"), false);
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
        std::vector<double> applyMs, jobMs, rowsMs;
        std::size_t shown = 0;
        for (int r = 0; r < rounds; ++r) {
            auto done = std::move(prober->pending);
            auto results = std::move(prober->results);
            const auto t0 = Clock::now();
            queue->post([&] { done(std::move(results)); });
            // Applies the round slice by slice; the job that starts the next round is not counted.
            double longest = 0;
            for (;;) {
                const auto before = prober->startedAt;
                const double start = threadCpuMs();
                if (!queue->runOne())
                    break;
                if (prober->startedAt == before)
                    longest = std::max(longest, threadCpuMs() - start);
            }
            applyMs.push_back(std::chrono::duration<double, std::milli>(prober->startedAt - t0).count());
            jobMs.push_back(longest);
            const auto t1 = Clock::now();
            shown = model.visibleRows().size();
            rowsMs.push_back(msSince(t1));
        }
        const double a = median(applyMs), j = median(jobMs), v = median(rowsMs);
        std::printf("%-44s apply %8.2f ms (longest job %6.2f ms CPU)  rows %8.2f ms (%zu rows)  total %8.2f "
                    "ms/round  %6.3f ms per 1000 hosts\n",
                    setup.name, a, j, v, shown, a + v, (a + v) / (static_cast<double>(hosts) / 1000.0));
    }
    model.stop();
    return 0;
}
