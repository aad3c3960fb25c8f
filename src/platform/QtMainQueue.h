#pragma once

// The MainQueue port on the Qt event loop. post() may be called from any thread: jobs go into one
// locked list, and the first job of a batch asks for a single queued drain, so a batch of posts
// costs one event. A drain runs jobs in posting order for at most `slice` (a job begun runs to its
// end), then asks for another drain and returns to the event loop. postAfter() uses a precise
// single-shot timer on the main thread.
//
// Lifetime: lives on the main thread until the process ends; jobs still queued when it is
// destroyed never run.

#include "appmodel/Ports.h"

#include <QObject>
#include <chrono>
#include <deque>
#include <mutex>

namespace sl {

class QtMainQueue : public QObject, public MainQueue {
    Q_OBJECT
public:
    // The longest a drain keeps starting jobs before it lets the event loop run.
    static constexpr Clock::duration slice = std::chrono::milliseconds(2);

    explicit QtMainQueue(QObject* parent = nullptr);
    ~QtMainQueue() override;

    void post(Job job) override;
    DelayedJob postAfter(Clock::duration delay, Job job) override;
    Clock::time_point now() const override;
    TimeStamp wallNow() const override;

    // Runs queued posts now, for one slice (main thread), e.g. before a blocking wait in tests.
    void runPosted();

private:
    std::mutex mutex_;
    std::deque<Job> jobs_;
    bool drainPosted_ = false;
};

} // namespace sl
