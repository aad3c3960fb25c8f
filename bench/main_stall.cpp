// The main thread's longest stall while rounds of 65,536 loopback hosts run on a 1 s interval:
// the real model on the Qt main queue and the real probe service, a heartbeat timer on the event
// loop, and (with --window) the main window drawn offscreen beside it. Run it inside a namespace
// with only loopback (bench/main_stall.sh does).
//
// Usage: bench_main_stall [--window] [--seconds N] [--hosts CIDR]

#include "appmodel/AppModel.h"
#include "mainwindow/MainWindow.h"
#include "platform/DesktopPorts.h"
#include "platform/MemoryPolicy.h"
#include "platform/QtMainQueue.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The main queue with every job timed: the longest one in wall time and in the main thread's CPU
// time (which leaves out the time the thread waited for a CPU on a busy machine).
class TimedQueue : public sl::MainQueue {
public:
    explicit TimedQueue(std::shared_ptr<sl::QtMainQueue> inner) : inner_(std::move(inner)) {}
    void post(Job job) override { inner_->post(timed(std::move(job))); }
    sl::DelayedJob postAfter(Clock::duration delay, Job job) override {
        return inner_->postAfter(delay, timed(std::move(job)));
    }
    Clock::time_point now() const override { return inner_->now(); }
    sl::TimeStamp wallNow() const override { return inner_->wallNow(); }
    double longestWallMs = 0;
    double longestCpuMs = 0;

private:
    Job timed(Job job) {
        return [this, job = std::move(job)] {
            QElapsedTimer t;
            t.start();
            const double cpu = threadCpuMs();
            job();
            longestCpuMs = std::max(longestCpuMs, threadCpuMs() - cpu);
            longestWallMs = std::max(longestWallMs, t.nsecsElapsed() / 1e6);
        };
    }
    std::shared_ptr<sl::QtMainQueue> inner_;
};

// Times the model's two main-thread steps of a round: handing the records to the prober, and
// taking the results back.
class TimedProber : public sl::RoundProber {
public:
    explicit TimedProber(std::shared_ptr<sl::RoundProber> inner) : inner_(std::move(inner)) {}
    void start(const std::vector<sl::HostRecord>& records, const sl::AppSettings& settings,
               std::shared_ptr<sl::RoundCancel> cancel, Completion done) override {
        QElapsedTimer t;
        t.start();
        const double cpu = threadCpuMs();
        inner_->start(records, settings, std::move(cancel), [this, done = std::move(done)](auto results) {
            QElapsedTimer apply;
            apply.start();
            done(std::move(results));
            maxApplyMs = std::max(maxApplyMs, apply.nsecsElapsed() / 1e6);
        });
        maxStartMs = std::max(maxStartMs, t.nsecsElapsed() / 1e6);
        maxStartCpuMs = std::max(maxStartCpuMs, threadCpuMs() - cpu);
    }
    double maxStartMs = 0;
    double maxStartCpuMs = 0;
    double maxApplyMs = 0;

private:
    std::shared_ptr<sl::RoundProber> inner_;
};

} // namespace

int main(int argc, char** argv) {
    sl::MemoryPolicy::apply(); // as the program's window start does
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    bool window = false;
    int seconds = 12;
    std::string hosts = "127.0.0.0/16";
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--window"))
            window = true;
        else if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
            seconds = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--hosts") && i + 1 < argc)
            hosts = argv[++i];
    }
    QApplication app(argc, argv);

    const std::filesystem::path support =
        std::filesystem::temp_directory_path() / ("sl-main-stall-" + std::to_string(::getpid()));
    std::filesystem::create_directories(support);

    auto queue = std::make_shared<TimedQueue>(std::make_shared<sl::QtMainQueue>());
    sl::Ports ports;
    ports.mainQueue = queue;
    auto prober = std::make_shared<TimedProber>(sl::makeServiceProber(queue));
    ports.prober = prober;
    ports.supportDirectory = [support] { return support; };
    sl::AppModel model(ports);
    std::unique_ptr<sl::MainWindow> win;
    if (window) {
        win = std::make_unique<sl::MainWindow>(model);
        win->show();
    }

    sl::AppSettings s = model.settings();
    s.hostList = hosts;
    s.intervalSeconds = 1;
    s.pingEvery = true;
    s.timeoutMs = 1000;
    s.attempts = 1;
    s.maxConcurrent = 1000;
    s.resolveAddresses = false;
    s.findLocalNames = false;
    model.apply(s, false);
    std::printf("hosts %zu, interval 1 s, max concurrent %lld%s\n", model.records().size(),
                static_cast<long long>(s.maxConcurrent), window ? ", main window shown offscreen" : "");

    // The heartbeat: a precise 2 ms timer; a stall is the time between beats beyond that.
    constexpr int beatMs = 2;
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    std::vector<double> stalls;
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last)
            stalls.push_back(std::max(0.0, static_cast<double>(now - last) / 1e6 - beatMs));
        last = now;
    });
    std::int64_t startRound = 0;
    QTimer::singleShot(300, [&] {
        beat.start(beatMs);
        model.rescan();
        startRound = model.roundIndex();
    });
    QTimer::singleShot(300 + seconds * 1000, [&] {
        beat.stop();
        model.stop();
        app.quit();
    });
    app.exec();

    std::sort(stalls.begin(), stalls.end());
    auto at = [&](double q) {
        return stalls.empty() ? 0.0 : stalls[static_cast<std::size_t>(q * (stalls.size() - 1))];
    };
    std::printf("rounds finished %lld, last round %.2f s, beats %zu\n",
                static_cast<long long>(model.roundIndex() - startRound),
                model.lastRoundSeconds().value_or(-1), stalls.size());
    std::printf("main-thread stall: max %.1f ms, p99.9 %.1f ms, p99 %.1f ms, median %.2f ms\n", at(1.0),
                at(0.999), at(0.99), at(0.5));
    std::printf("of which in the model: round start (records handed to the prober) max %.1f ms (%.1f ms "
                "CPU), results taken (first slice) max %.1f ms\n",
                prober->maxStartMs, prober->maxStartCpuMs, prober->maxApplyMs);
    std::printf("longest main-queue job: %.1f ms wall, %.1f ms of main-thread CPU\n", queue->longestWallMs,
                queue->longestCpuMs);
    std::printf("status: %s\n", model.status().c_str());
    std::filesystem::remove_all(support);
    std::fflush(stdout);
    std::_Exit(0);
}
