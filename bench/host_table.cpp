// The host table over 65,536 hosts in 256 groups, offscreen at 1100 x 720: how long each user-visible
// step takes until the table has repainted, and the view's memory beside the model's.
//
// Usage: QT_QPA_PLATFORM=offscreen bench_host_table [repeats [busy]]
//   repeats: runs of each step (default 20; medians reported, and for the keys p90 and max too)
//   busy: threads that spin beside the key runs, measured again with them (a busy machine)
//
// No network: the prober is a stand-in that hands back made-up samples through the main queue.

#include "StandInRound.h"
#include "appmodel/AppModel.h"
#include "mainwindow/HostTable.h"
#include "mainwindow/ModelBridge.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QScrollBar>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <malloc.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace bench;

std::size_t heapInUse() {
    return mallinfo2().uordblks;
}

// CPU time of the calling thread: what the main thread itself spent, whatever else the machine runs.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

// The main queue with a wall clock that the benchmark can move on, so that each type-ahead key
// can start a new search without waiting.
class SteppedQueue : public Queue {
public:
    sl::TimeStamp wallNow() const override { return Queue::wallNow() + skew; }
    std::chrono::seconds skew{0};
};

class PaintMeter : public QObject {
public:
    double height = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint)
            for (const QRect& r : static_cast<QPaintEvent*>(e)->region())
                height += r.height();
        return false;
    }
};

// Threads that spin until destroyed: other work competing for the cores.
class Busy {
public:
    explicit Busy(int threads) {
        for (int i = 0; i < threads; ++i)
            threads_.emplace_back([this] {
                while (!stop_.load(std::memory_order_relaxed))
                    spin_.fetch_add(1, std::memory_order_relaxed);
            });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~Busy() {
        stop_ = true;
        for (auto& t : threads_)
            t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> spin_{0};
    std::vector<std::thread> threads_;
};

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const int busyThreads = argc > 2 ? std::max(0, std::atoi(argv[2])) : 0;
    QApplication app(argc, argv);
    const TempFolder folder("table");

    auto queue = std::make_shared<SteppedQueue>();
    auto prober = std::make_shared<Prober>();
    sl::AppModel model(standInPorts(queue, prober, folder.path()));

    std::string list;
    for (int g = 0; g < 256; ++g)
        list += "group: Site " + std::to_string(g + 1) + "\n10." + std::to_string(g) + ".0.0/24 node\n";
    sl::AppSettings s = standInList(model.settings(), list);
    s.hostListFormat = sl::HostListFormat::described;
    model.apply(s, false);
    model.rescan();
    queue->run();
    // One round applied before the table exists, so that the model's own memory is counted first.
    {
        auto done = std::move(prober->pending);
        done(std::move(prober->results));
        queue->run();
    }
    (void)model.visibleRows(); // the model's row caches belong to the model's figure

    // The window and its backing store exist before the table, so that only the table is counted.
    QWidget window;
    window.resize(1100, 720);
    window.show();
    QApplication::setActiveWindow(&window);
    QApplication::processEvents();
    window.repaint();
    const std::size_t heapModel = heapInUse();

    sl::ModelBridge bridge(model);
    auto* table = new sl::HostTable(bridge, &window);
    table->setGeometry(0, 0, 1100, 720);
    table->show();
    QApplication::processEvents();
    QWidget* viewport = table->listViewport();
    viewport->repaint();
    const std::size_t heapView = heapInUse();
    const std::size_t rows = model.records().size();
    std::printf("hosts: %zu in %zu sections, shown rows %zu\n", rows, table->sections().size(),
                table->shownRows().size());

    // The bridge's queued refresh, then the paint it asked for (both delivered by the event loop).
    const auto repaintNow = [&] {
        QApplication::processEvents();
        QApplication::processEvents();
    };
    const auto timed = [&](auto&& step) {
        std::vector<double> ms;
        for (int i = 0; i < repeats; ++i) {
            const auto t0 = Clock::now();
            step(i);
            repaintNow();
            ms.push_back(msSince(t0));
        }
        return median(ms);
    };

    const double roundMs = timed([&](int) {
        auto done = std::move(prober->pending);
        done(std::move(prober->results));
        queue->run(); // next round starts (made-up results)
    });
    // Peak of the view's own work: rebuilding every section and row after a fold, without the
    // model growing its histories meanwhile.
    std::size_t peak = 0;
    {
        const std::size_t before = heapInUse();
        model.toggleCollapsed("Site 3");
        QApplication::processEvents();
        peak = heapInUse();
        model.toggleCollapsed("Site 3");
        QApplication::processEvents();
        peak = std::max(peak, heapInUse()) - before + (heapView - heapModel);
    }

    table->focusTarget()->setFocus();
    const auto key = [&](int k, const QString& text = {}) {
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, text);
        QApplication::sendEvent(QApplication::focusWidget(), &press);
        QKeyEvent release(QEvent::KeyRelease, k, Qt::NoModifier, text);
        QApplication::sendEvent(QApplication::focusWidget(), &release);
    };
    model.select(model.visibleRows()[100]->id, false, false);
    repaintNow();

    // What the list repaints: the height of every paint region, summed per key.
    PaintMeter meter;
    viewport->installEventFilter(&meter);
    // Key press until repainted, in three steps: the key's model call (inside the key event), the
    // table's refresh (the bridge's posted event) and the paint it asked for.
    // `prepare(i)` runs untimed before each press and hands it its argument.
    const auto keyFigures = [&](const char* name, auto&& press, auto&& prepare) {
        std::vector<double> total, call, refresh, paint, painted, cpu;
        for (int i = 0; i < repeats; ++i) {
            auto argument = prepare(i);
            meter.height = 0;
            const double c0 = threadCpuMs();
            const auto t0 = Clock::now();
            press(argument);
            const auto t1 = Clock::now();
            QApplication::sendPostedEvents(&bridge);
            const auto t2 = Clock::now();
            repaintNow();
            const auto t3 = Clock::now();
            cpu.push_back(threadCpuMs() - c0);
            const auto ms = [](auto a, auto b) {
                return std::chrono::duration<double, std::milli>(b - a).count();
            };
            total.push_back(ms(t0, t3));
            call.push_back(ms(t0, t1));
            refresh.push_back(ms(t1, t2));
            paint.push_back(ms(t2, t3));
            painted.push_back(meter.height);
        }
        std::printf("%-32s %6.2f ms median, %6.2f p90, %6.2f max (goal 5); main thread's CPU %.2f; key %.2f,"
                    " refresh %.2f, paint %.2f; %.0f px of rows repainted\n",
                    name, median(total), quantile(total, 0.9), *std::max_element(total.begin(), total.end()),
                    median(cpu), median(call), median(refresh), median(paint), median(painted));
        return median(total);
    };
    // Type-ahead: a new search ("10." typed, then untimed) and the timed key, a digit that jumps to
    // the first row below the lead that starts with "10.<digit>" (a group thousands of rows away);
    // then the worst case, a key that matches no row and so names every row.
    const auto typeKey = [&](int i) {
        queue->skew += std::chrono::seconds(2);
        const QString digit = QString::number(i % 9 + 1);
        for (const char* c : {"1", "0"})
            key(Qt::Key_0 + (*c - '0'), QString::fromLatin1(c));
        key(Qt::Key_Period, QStringLiteral("."));
        QApplication::sendPostedEvents(&bridge);
        repaintNow();
        return digit;
    };
    const auto typeDigit = [&](const QString& digit) { key(Qt::Key_0 + digit.toInt(), digit); };
    const auto keyRuns = [&](const char* when) {
        std::printf("keys at %zu rows, %s:\n", rows, when);
        // The lead at the bottom edge, so that each Down scrolls by a row (holding the key).
        qobject_cast<QAbstractScrollArea*>(viewport->parentWidget())->verticalScrollBar()->setValue(0);
        repaintNow();
        model.select(model.visibleRows()[0]->id, false, false);
        repaintNow();
        model.select(model.visibleRows()[100]->id, false, false);
        repaintNow();
        keyFigures(
            "  Down", [&](int) { key(Qt::Key_Down); }, [](int i) { return i; });
        keyFigures(
            "  Page Down", [&](int) { key(Qt::Key_PageDown); }, [](int i) { return i; });
        keyFigures("  type-ahead key, jumping", typeDigit, typeKey);
        keyFigures(
            "  type-ahead key matching no row", [&](int) { key(Qt::Key_Z, QStringLiteral("z")); },
            [](int i) { return i; });
    };
    keyRuns("idle");
    if (busyThreads > 0) {
        Busy busy(busyThreads);
        keyRuns(("with " + std::to_string(busyThreads) + " threads spinning beside").c_str());
    }
    viewport->removeEventFilter(&meter);

    QScrollBar* bar = qobject_cast<QAbstractScrollArea*>(viewport->parentWidget())->verticalScrollBar();
    bar->setValue(bar->maximum() / 3);
    repaintNow();
    const double scrollMs =
        timed([&](int i) { bar->setValue(bar->value() + (i % 2 ? -3 : 3) * bar->singleStep()); });

    // Filter keystrokes: "10.1" typed one character at a time, then cleared, repeatedly.
    const std::string query = "10.12";
    const double filterMs = timed([&](int i) {
        const std::size_t n = static_cast<std::size_t>(i) % (query.size() + 1);
        model.setQuery(query.substr(0, n));
    });
    model.setQuery("");
    repaintNow();

    const double perRow = static_cast<double>(heapView - heapModel) / static_cast<double>(rows);
    const double peakPerRow = static_cast<double>(peak) / static_cast<double>(rows);
    std::printf("%-40s %8.2f ms (goal 50)\n", "round applied until repainted", roundMs);
    std::printf("%-40s %8.2f ms (goal 50)\n", "filter keystroke until repainted", filterMs);
    std::printf("%-40s %8.2f ms (goal 8)\n", "scroll step until repainted", scrollMs);
    std::printf("%-40s %8.1f B/row after the first paint, %.1f B/row peak (goal 50)\n",
                "view heap beyond the model", perRow, peakPerRow);
    return 0;
}
