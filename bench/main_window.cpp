// The main window's share of a round: 65,536 hosts in the table with the history pane open, one
// round applied, then the window repainted in full; and the same with one host whose history has
// 200,000 lines (the most the history limit allows), to show that the pane's cost does not grow
// with the history. Counts how often the window title and level were written during the measured
// rounds (nothing changes them, so both must stay 0).
//
// Usage: bench_main_window [rounds]   (default 10; median and worst round reported)
//
// No network: the prober is a stand-in that hands back made-up samples through the main queue.
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include "appmodel/AppModel.h"
#include "mainwindow/ContentView.h"
#include "mainwindow/HistoryPane.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/WindowChrome.h"
#include "probing/RoundCancel.h"

#include <QApplication>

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
    // Applies the open round's results; the model starts the next one when the queue runs.
    void finish() {
        auto done = std::move(pending);
        done(std::move(results));
    }
    std::vector<sl::PingSampleResult> results;
    Completion pending;
    std::size_t round = 0;
};

struct NoNames : sl::NameServices {
    void clearCache() override {}
    void reverseLookup(const std::string&, bool, ReverseCompletion) override {}
};

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Figures {
    double median = 0, worst = 0;
};

Figures summarize(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.back()};
}

struct Scenario {
    std::shared_ptr<Queue> queue = std::make_shared<Queue>();
    std::shared_ptr<Prober> prober = std::make_shared<Prober>();
    std::unique_ptr<sl::AppModel> model;
    std::vector<double> applyMs, refreshMs, paintMs;

    explicit Scenario(const std::string& folder) {
        sl::Ports ports;
        ports.mainQueue = queue;
        ports.prober = prober;
        ports.names = std::make_shared<NoNames>();
        ports.supportDirectory = [folder] { return std::filesystem::path(folder); };
        model = std::make_unique<sl::AppModel>(ports);
    }

    void load(const std::string& list) {
        sl::AppSettings s = model->settings();
        s.hostList = list;
        s.expansionLimit = 65536;
        s.resolveAddresses = false;
        s.historyLimit = 200000;
        s.showLowerPane = true;
        model->apply(s, false);
    }

    // One round applied, then the window brought up to date and repainted; milliseconds.
    double round(sl::MainWindow& window) {
        const auto t0 = Clock::now();
        prober->finish();
        const auto t1 = Clock::now();
        QCoreApplication::processEvents(); // the bridge's refresh and the posted updates
        const auto t2 = Clock::now();
        window.repaint(); // everything painted, whatever the platform deferred
        const double ms = msSince(t0);
        applyMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        refreshMs.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
        paintMs.push_back(msSince(t2));
        queue->run(); // the next round starts
        QCoreApplication::processEvents();
        return ms;
    }

    void measure(const char* name, sl::MainWindow& window, int rounds) {
        const int titles = window.chrome().titleWrites(), levels = window.chrome().levelWrites();
        applyMs.clear();
        refreshMs.clear();
        paintMs.clear();
        std::vector<double> ms;
        for (int r = 0; r < rounds; ++r)
            ms.push_back(round(window));
        const Figures f = summarize(ms);
        const auto* pane = window.content().historyPane();
        std::printf(
            "%-46s median %7.2f ms  worst %7.2f ms  | history %zu lines, %d painted | title writes %d, "
            "level writes %d\n",
            name, f.median, f.worst, shownLines(), pane->list()->lastPaintedLines(),
            window.chrome().titleWrites() - titles, window.chrome().levelWrites() - levels);
        std::printf("%-46s   of which: model applies %.2f ms, views refresh %.2f ms, full repaint %.2f ms "
                    "(medians)\n",
                    "", summarize(applyMs).median, summarize(refreshMs).median, summarize(paintMs).median);
    }

    std::size_t shownLines() const {
        const sl::HostRecord* r = sl::HistoryPane::shownRecord(*model);
        return r ? r->history.size() : 0;
    }
};

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    char folder[] = "/tmp/sl-bench-window-XXXXXX";
    if (!::mkdtemp(folder)) {
        std::perror("mkdtemp");
        return 1;
    }

    {
        // 65,536 hosts; the pane shows one of them (its history is held to the shared cap).
        Scenario big(folder);
        big.load("127.1.0.0/16");
        std::printf("hosts: %zu\n", big.model->records().size());
        sl::MainWindow window(*big.model);
        window.show();
        big.model->rescan();
        big.queue->run();
        for (int warm = 0; warm < 3; ++warm)
            big.round(window);
        const auto& target = big.model->records()[1234];
        big.model->setSelection({target.id});
        big.model->setSelectionLead(target.id);
        QCoreApplication::processEvents();
        big.measure("65,536 hosts, pane open on one host", window, rounds);
        big.model->stop();
    }
    {
        // One host with a full history of 200,000 lines.
        Scenario deep(folder);
        deep.load("127.0.0.1");
        deep.model->rescan();
        deep.queue->run();
        const auto fill = Clock::now();
        while (deep.model->records()[0].history.size() < 200000) {
            deep.prober->finish();
            deep.queue->run();
        }
        std::printf("filled 200,000 history lines in %.0f ms\n", msSince(fill));
        sl::MainWindow window(*deep.model);
        window.show();
        const auto& target = deep.model->records()[0];
        deep.model->setSelection({target.id});
        deep.model->setSelectionLead(target.id);
        QCoreApplication::processEvents();
        deep.measure("1 host, pane open on 200,000 lines", window, rounds);
        deep.model->stop();
    }
    std::filesystem::remove_all(folder);
    return 0;
}
