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

#include "StandInRound.h"
#include "appmodel/AppModel.h"
#include "mainwindow/ContentView.h"
#include "mainwindow/HistoryPane.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/WindowChrome.h"

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace bench;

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
        model = std::make_unique<sl::AppModel>(standInPorts(queue, prober, folder));
    }

    void load(const std::string& list) {
        sl::AppSettings s = standInList(model->settings(), list);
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
    const TempFolder folder("window");

    {
        // 65,536 hosts; the pane shows one of them (its history is held to the shared cap).
        Scenario big(folder.path());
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
        Scenario deep(folder.path());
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
    return 0;
}
