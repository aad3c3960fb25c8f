#pragma once

// The MainQueue port on the Qt event loop. post() may be called from any thread: jobs go into one
// locked list, and the first job of a batch asks for a single queued drain, so a batch of posts
// costs one event. postAfter() uses a precise single-shot timer on the main thread.
//
// Lifetime: lives on the main thread until the process ends; jobs still queued when it is
// destroyed never run.

#include "appmodel/Ports.h"

#include <QObject>
#include <deque>
#include <mutex>

namespace sl {

class QtMainQueue : public QObject, public MainQueue {
    Q_OBJECT
public:
    explicit QtMainQueue(QObject* parent = nullptr);
    ~QtMainQueue() override;

    void post(Job job) override;
    DelayedJob postAfter(Clock::duration delay, Job job) override;
    Clock::time_point now() const override;
    TimeStamp wallNow() const override;

    // Drains queued posts now (main thread), e.g. before a blocking wait in tests.
    void runPosted();

private:
    std::mutex mutex_;
    std::deque<Job> jobs_;
    bool drainPosted_ = false;
};

} // namespace sl
