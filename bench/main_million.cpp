// A million hosts in the main window: one filter keystroke, one click on the host-name column title
// and Ctrl+, (Ping Options), each timed from the input until the main thread is free again and the
// result is on screen, with the longest the main thread kept a heartbeat waiting meanwhile, and the
// peak RSS after each step.
//
// Usage: bench_main_million [hosts]   (default 1000000; addresses 127.a.b.c from 127.0.0.1 on)
//
// No network: the prober is a stand-in that hands back made-up samples. The real main queue, the
// real window with its menus and dialogs, on the offscreen platform unless QT_QPA_PLATFORM says
// otherwise.

#include "StandInRound.h"
#include "appmodel/AppModel.h"
#include "mainwindow/ContentView.h"
#include "mainwindow/HostTable.h"
#include "mainwindow/MainWindow.h"
#include "platform/MemoryPolicy.h"
#include "platform/QtMainQueue.h"
#include "shell/AppMenus.h"
#include "shell/OptionsView.h"
#include "shell/ShellDialogs.h"
#if __has_include("platform/RowWorkerThread.h")
#include "platform/RowWorkerThread.h"
#define SL_BENCH_ROW_WORKER 1
#endif

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace {

using namespace bench;

double peakRssMB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double rssMB() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * 4096.0 / (1024.0 * 1024.0);
}

// A thread that asks the main thread to answer every 2 ms; the longest wait since the last reset is
// the longest the main thread was busy.
class Heartbeat {
public:
    Heartbeat() {
        thread_ = std::thread([this] {
            while (!stop_) {
                const auto sent = Clock::now();
                if (!waiting_.exchange(true))
                    QMetaObject::invokeMethod(
                        qApp,
                        [this, sent] {
                            const double ms = msSince(sent);
                            double seen = longest_.load();
                            while (ms > seen && !longest_.compare_exchange_weak(seen, ms)) {
                            }
                            waiting_ = false;
                        },
                        Qt::QueuedConnection);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~Heartbeat() {
        stop_ = true;
        thread_.join();
    }
    void reset() { longest_ = 0; }
    double longest() const { return longest_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> waiting_{false};
    std::atomic<double> longest_{0};
    std::thread thread_;
};

// Runs the event loop until `done` holds, then once more with a full repaint; milliseconds from
// `start`, or -1 after 60 s.
double until(Clock::time_point start, QWidget& window, const std::function<bool()>& done) {
    while (!done()) {
        if (msSince(start) > 60000)
            return -1;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    QCoreApplication::processEvents();
    window.repaint();
    return msSince(start);
}

// Lets the heartbeats that waited come in, so the longest wait includes the last busy stretch.
void drain() {
    const auto t = Clock::now();
    while (msSince(t) < 50) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void report(const char* step, double shownMs, const Heartbeat& beat) {
    std::printf(
        "%-34s shown after %8.1f ms | longest main-thread stall %7.1f ms | RSS %7.1f MB, peak %7.1f MB\n",
        step, shownMs, beat.longest(), rssMB(), peakRssMB());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    const long hosts = argc > 1 ? std::max(1L, std::atol(argv[1])) : 1000000;
    sl::MemoryPolicy::apply(); // as the program's window start does
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const TempFolder folder("million");

    std::string list;
    list.reserve(static_cast<std::size_t>(hosts) * 14);
    for (long i = 1; i <= hosts; ++i) {
        list += "127." + std::to_string((i >> 16) & 255) + "." + std::to_string((i >> 8) & 255) + "." +
                std::to_string(i & 255) + "\n";
    }

    auto queue = std::make_shared<sl::QtMainQueue>();
    auto prober = std::make_shared<Prober>();
    sl::Ports ports = standInPorts(nullptr, prober, folder.path());
    ports.mainQueue = queue;
#ifdef SL_BENCH_ROW_WORKER
    ports.rowWorker = std::make_shared<sl::RowWorkerThread>();
#endif
    sl::AppModel model(std::move(ports));
    {
        sl::AppSettings s = model.settings();
        s.hostList = std::move(list);
        s.expansionLimit = 65536;
        s.resolveAddresses = false;
        s.intervalSeconds = 1;
        model.apply(s, false);
    }
    std::printf("hosts: %zu | RSS %.1f MB, peak %.1f MB after the records\n", model.records().size(), rssMB(),
                peakRssMB());

    sl::MainWindow window(model);
    sl::installAppMenus(window);
    sl::installShellDialogs(window);
    window.resize(sl::MainWindow::idealWidth, sl::MainWindow::idealHeight);
    window.show();
    window.activateWindow();
    QCoreApplication::processEvents();
    // One round, so the rows have statuses, replies and errors to filter and sort by.
    model.rescan();
    QCoreApplication::processEvents();
    prober->finish();
    const auto settleStart = Clock::now();
    until(settleStart, window, [&] { return model.roundIndex() >= 1 && model.records()[0].sent == 1; });
    drain();
    std::printf("one round applied | RSS %.1f MB, peak %.1f MB\n", rssMB(), peakRssMB());
    model.stop();
    drain();

    Heartbeat beat;
    drain();
    sl::HostTable& table = *window.content().table();
    auto* filter = window.findChild<QLineEdit*>("filterField");

    // 1. One keystroke in the filter field: "9".
    std::size_t expected = 0;
    for (const auto& r : model.records())
        if (r.target.host.find('9') != std::string::npos)
            ++expected;
    filter->setFocus();
    drain();
    beat.reset();
    auto t = Clock::now();
    QTest::keyClick(filter, Qt::Key_9);
    double ms = until(t, window, [&] { return table.shownRows().size() == expected; });
    drain();
    report("filter keystroke \"9\"", ms, beat);
    std::printf("  query \"%s\", %zu rows shown, %zu expected\n", model.query().c_str(),
                table.shownRows().size(), expected);

    // 2. A click on the host-name column title: sorts by it, ascending.
    const sl::HostRecord* firstBefore = table.shownRows().empty() ? nullptr : table.shownRows().front();
    int x = table.headerOffset();
    for (const auto& col : table.currentFit().columns) {
        if (col.id == sl::ColumnID::hostName) {
            x += static_cast<int>(col.width) / 2;
            break;
        }
        x += static_cast<int>(col.width);
    }
    beat.reset();
    t = Clock::now();
    QTest::mouseClick(table.header(), Qt::LeftButton, {}, QPoint(x, sl::HostTable::headerHeight / 2));
    ms = until(t, window, [&] {
        return model.sortColumn() == sl::ColumnID::hostName && table.shownRows().size() == expected &&
               table.shownRows().front() != firstBefore;
    });
    drain();
    report("click on the Host title", ms, beat);
    std::printf("  first rows now: %s, %s\n", table.shownRows()[0]->target.host.c_str(),
                table.shownRows()[1]->target.host.c_str());

    // 3. Ctrl+, opens Ping Options with the whole host list in its editor.
    beat.reset();
    t = Clock::now();
    QTest::keyClick(window.windowHandle(), Qt::Key_Comma, Qt::ControlModifier);
    sl::OptionsView* options = nullptr;
    ms = until(t, window, [&] {
        options = window.findChild<sl::OptionsView*>();
        return options && options->isVisible() && options->findChild<QPlainTextEdit*>("hostList") &&
               !options->findChild<QPlainTextEdit*>("hostList")->document()->isEmpty();
    });
    const double shownMs = ms;
    auto* editor = options ? options->findChild<QPlainTextEdit*>("hostList") : nullptr;
    const double filledMs =
        until(t, window, [&] { return editor && editor->blockCount() >= static_cast<int>(hosts); });
    auto* count = options ? options->findChild<QLabel*>("hostCount") : nullptr;
    const QString wanted = QString::number(model.records().size()) + " hosts";
    ms = until(t, window, [&] { return count && count->text() == wanted; });
    drain();
    report("Ctrl+, (Ping Options)", shownMs, beat);
    std::printf("  host count \"%s\" after %.1f ms; the editor holds all %d lines after %.1f ms\n",
                count ? count->text().toUtf8().constData() : "?", ms, editor ? editor->blockCount() - 1 : 0,
                filledMs);

    // Closing it again (Cancel) hands the memory back before the window goes.
    beat.reset();
    t = Clock::now();
    if (options)
        options->reject();
    ms = until(t, window, [&] { return !window.findChild<sl::OptionsView*>() || !options->isVisible(); });
    drain();
    report("Cancel", ms, beat);
    return 0;
}
