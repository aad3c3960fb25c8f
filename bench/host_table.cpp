// The host table over 65,536 hosts in 256 groups, offscreen at 1100 x 720: how long each user-visible
// step takes until the table has repainted, and the view's memory beside the model's.
//
// Usage: QT_QPA_PLATFORM=offscreen bench_host_table [repeats]   (default 20; medians reported)
//
// No network: the prober is a stand-in that hands back made-up samples through the main queue.

#include "StandInRound.h"
#include "appmodel/AppModel.h"
#include "mainwindow/HostTable.h"
#include "mainwindow/ModelBridge.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <string>
#include <vector>

namespace {

using namespace bench;

std::size_t heapInUse() {
    return mallinfo2().uordblks;
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    QApplication app(argc, argv);
    const TempFolder folder("table");

    auto queue = std::make_shared<Queue>();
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
    if (std::getenv("SL_BENCH_DETAIL")) {
        std::vector<double> a, b, c;
        for (int i = 0; i < repeats; ++i) {
            auto t0 = Clock::now();
            model.moveSelection(1, false);
            a.push_back(msSince(t0));
            t0 = Clock::now();
            QApplication::sendPostedEvents(&bridge);
            b.push_back(msSince(t0));
            t0 = Clock::now();
            QApplication::processEvents();
            c.push_back(msSince(t0));
        }
        std::printf("detail: move %.2f refresh %.2f paint %.2f\n", median(a), median(b), median(c));
    }
    const double downMs = timed([&](int) { key(Qt::Key_Down); });
    const double pageMs = timed([&](int) { key(Qt::Key_PageDown); });
    // Type-ahead: a host's address typed key by key (each refines the text typed so far and moves
    // forward to the first row it matches), then the worst case, a key that matches no row and so
    // names every row.
    const QString typed = QStringLiteral("10.200.17");
    const double typeMs = timed([&](int i) {
        const QChar c = typed.at(i % typed.size());
        key(c.isDigit() ? Qt::Key_0 + c.digitValue() : Qt::Key_Period, QString(c));
    });
    const double typeMissMs = timed([&](int) { key(Qt::Key_Z, QStringLiteral("z")); });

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
    std::printf("%-40s %8.2f ms (goal 5)\n", "key Down until repainted", downMs);
    std::printf("%-40s %8.2f ms (goal 5)\n", "key Page Down until repainted", pageMs);
    std::printf("%-40s %8.2f ms (goal 5)\n", "type-ahead key until repainted", typeMs);
    std::printf("%-40s %8.2f ms (goal 5)\n", "type-ahead key matching no row", typeMissMs);
    std::printf("%-40s %8.2f ms (goal 50)\n", "filter keystroke until repainted", filterMs);
    std::printf("%-40s %8.2f ms (goal 8)\n", "scroll step until repainted", scrollMs);
    std::printf("%-40s %8.1f B/row after the first paint, %.1f B/row peak (goal 50)\n",
                "view heap beyond the model", perRow, peakPerRow);
    return 0;
}
