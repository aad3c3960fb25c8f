// Options dialog preview: keystroke in the host editor to updated host count, and how long the
// keystroke holds the main thread, for
//   1. a 10,000-line host list (goal: count within 30 ms);
//   2. a /12 block at the expansion limit, 1,048,576 addresses (goal: no stall over 50 ms).
// Also the bare parse of each list, which a synchronous preview would cost every keystroke.
//
// Usage: bench_options [keystrokes]   (default 40). Runs on the offscreen platform.

#include "appmodel/AppModel.h"
#include "shell/OptionsView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextCursor>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

class IdleQueue : public sl::MainQueue {
public:
    void post(Job) override {}
    sl::DelayedJob postAfter(Clock::duration, Job) override { return {}; }
    Clock::time_point now() const override { return Clock::now(); }
    sl::TimeStamp wallNow() const override {
        return std::chrono::time_point_cast<sl::TimeStamp::duration>(std::chrono::system_clock::now());
    }
};

class IdleProber : public sl::RoundProber {
public:
    void start(const std::vector<sl::HostRecord>&, const sl::AppSettings&, std::shared_ptr<sl::RoundCancel>,
               Completion) override {}
};

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

struct Stats {
    double median, p95, max;
};

Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const auto at = [&](double q) {
        return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
    };
    return {at(0.5), at(0.95), v.back()};
}

std::string tenThousandLines() {
    std::string text;
    for (int i = 0; i < 10000; ++i) {
        if (i % 100 == 0)
            text += "Group: Site " + std::to_string(i / 100) + "\n";
        switch (i % 4) {
        case 0:
            text += "10." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256) + ".1 Gateway " +
                    std::to_string(i) + "\n";
            break;
        case 1:
            text += "host-" + std::to_string(i) + ".example.net:8443 Web front end\n";
            break;
        case 2:
            text += "https://portal-" + std::to_string(i) + ".example.org/login/ Portal\n";
            break;
        default:
            text += "printer" + std::to_string(i) + " Printer on floor " + std::to_string(i % 12) + "\n";
            break;
        }
    }
    return text;
}

void runCase(const char* name, const std::string& list, std::int64_t limit, int keystrokes,
             const std::filesystem::path& folder) {
    sl::Ports ports;
    ports.mainQueue = std::make_shared<IdleQueue>();
    ports.prober = std::make_shared<IdleProber>();
    ports.supportDirectory = [folder] { return folder; };
    sl::AppModel model(ports);
    sl::AppSettings settings = model.settings();
    settings.hostList = list;
    settings.expansionLimit = limit;
    settings.hostListFormat = sl::HostListFormat::described;

    // The bare parse, for comparison.
    const auto parseStart = Clock::now();
    const sl::PreviewResult direct = sl::PreviewResult::compute(sl::PreviewInput::from(settings));
    const double parseMs = msSince(parseStart);

    // The dialog works on a draft: give the model the list through the dialog's own session.
    sl::OptionsView view(model);
    view.show();
    view.session().setDraft(settings);
    view.waitForPreview(std::chrono::milliseconds(60000));
    auto* editor = view.findChild<QPlainTextEdit*>("hostList");
    editor->setFocus();
    editor->moveCursor(QTextCursor::End);

    std::vector<double> stall;
    std::vector<double> latency;
    // Types a comment line at the end, one character per keystroke: the list changes every time
    // and the count stays the same, so only the preview's own cost is measured.
    const QString typed = "#abcdefghijklmnopqrstuvwxyz0123456789";
    for (int k = 0; k < keystrokes; ++k) {
        const QString ch = k == 0 ? QString("\n") : typed.mid((k - 1) % typed.size(), 1);
        QKeyEvent press(QEvent::KeyPress, k == 0 ? Qt::Key_Return : Qt::Key_A, Qt::NoModifier, ch);
        QKeyEvent release(QEvent::KeyRelease, k == 0 ? Qt::Key_Return : Qt::Key_A, Qt::NoModifier, ch);
        const auto t0 = Clock::now();
        QApplication::sendEvent(editor, &press);
        stall.push_back(msSince(t0));
        QApplication::sendEvent(editor, &release);
        view.waitForPreview(std::chrono::milliseconds(60000));
        latency.push_back(msSince(t0));
        if (view.session().previewCount() != direct.count) {
            std::fprintf(stderr, "%s: count %lld, expected %lld\n", name,
                         static_cast<long long>(view.session().previewCount()),
                         static_cast<long long>(direct.count));
            std::exit(1);
        }
    }
    const Stats s = stats(stall);
    const Stats l = stats(latency);
    std::printf(
        "%-28s targets %8lld  bare parse %7.1f ms | keystroke stall median %6.2f p95 %6.2f max %6.2f ms"
        " | to updated count median %7.2f p95 %7.2f max %7.2f ms\n",
        name, static_cast<long long>(direct.count), parseMs, s.median, s.p95, s.max, l.median, l.p95, l.max);

    // Typing on at about 20 keys a second without waiting for the count: how long each key holds
    // the main thread, the longest event-loop turn between keys, and when the count follows.
    std::vector<double> burst;
    double longestTurn = 0;
    Clock::time_point lastKey;
    double settle = 0;
    for (int k = 0; k < keystrokes; ++k) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "b");
        const auto t0 = Clock::now();
        QApplication::sendEvent(editor, &press);
        burst.push_back(msSince(t0));
        lastKey = t0;
        settle = view.session().previewPending() ? -1 : msSince(t0);
        while (msSince(t0) < 50) {
            const auto before = Clock::now();
            QApplication::processEvents(QEventLoop::AllEvents, 1);
            longestTurn = std::max(longestTurn, msSince(before));
            if (settle < 0 && !view.session().previewPending())
                settle = msSince(t0);
        }
    }
    view.waitForPreview(std::chrono::milliseconds(60000));
    if (settle < 0)
        settle = msSince(lastKey);
    const Stats b = stats(burst);
    std::printf(
        "%-28s at 20 keys/s: keystroke stall median %6.2f p95 %6.2f max %6.2f ms | longest turn between"
        " keys %6.2f ms | count %.0f ms after the last key\n",
        "", b.median, b.p95, b.max, longestTurn, settle);
    view.reject();
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const int keystrokes = argc > 1 ? std::max(2, std::atoi(argv[1])) : 40;
    QApplication app(argc, argv);

    char pattern[] = "/tmp/sl-bench-options-XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    const std::filesystem::path folder = pattern;

    std::printf("bench_options: %d keystrokes per case, preview budget %lld ms\n", keystrokes,
                static_cast<long long>(sl::OptionsView::previewBudget.count()));
    runCase("10,000-line list", tenThousandLines(), 65536, keystrokes, folder);
    runCase("10.0.0.0/12 at the limit", "10.0.0.0/12", 1048576, std::min(keystrokes, 12), folder);

    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
