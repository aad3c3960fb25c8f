/*
 * Carries jobs from other threads to the thread of the Qt event loop. Posted jobs wait in a list
 * guarded by the mutex, together with the flag that tells whether a drain is already due. Delayed
 * jobs bypass that list and run straight from their timer.
 */
#include "platform/QtMainQueue.h"

#include <QMetaObject>
#include <QTimer>
#include <chrono>
#include <limits>

namespace sl {

QtMainQueue::QtMainQueue(QObject* parent) : QObject(parent) {}

QtMainQueue::~QtMainQueue() = default;

void QtMainQueue::post(Job job) {
    bool ask = false;
    {
        std::lock_guard guard(mutex_);
        jobs_.push_back(std::move(job));
        // Three posts before the drain runs queue one event: the first sets the flag, the other
        // two find it set.
        if (!drainPosted_) {
            drainPosted_ = true;
            ask = true;
        }
    }
    if (ask)
        QMetaObject::invokeMethod(this, &QtMainQueue::runPosted, Qt::QueuedConnection);
}

void QtMainQueue::runPosted() {
    const auto start = Clock::now();
    for (;;) {
        Job job;
        {
            std::lock_guard guard(mutex_);
            if (jobs_.empty()) {
                // Cleared under the lock that saw the list empty, so a post arriving next asks for
                // a new drain and no job is stranded.
                drainPosted_ = false;
                return;
            }
            // Past the slice the rest waits for the next turn, so input, repaints and a quit
            // request get through between slices. Jobs stay in one list: order holds.
            if (Clock::now() - start >= slice) {
                // The flag stays true here, as a drain is again on its way.
                QMetaObject::invokeMethod(this, &QtMainQueue::runPosted, Qt::QueuedConnection);
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Runs unlocked, so a job may itself call post().
        job();
    }
}

DelayedJob QtMainQueue::postAfter(Clock::duration delay, Job job) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    // Rounded up so a job is not early: 1.2 ms becomes 2 ms. Negative delays become 0, and long
    // ones are capped at what the timer's int can hold.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
    if (ms < 0)
        ms = 0;
    if (ms > std::numeric_limits<int>::max())
        ms = std::numeric_limits<int>::max();
    QTimer::singleShot(static_cast<int>(ms), Qt::PreciseTimer, this, [flag, job = std::move(job)] {
        if (!flag->load(std::memory_order_acquire))
            job();
    });
    return DelayedJob(flag);
}

MainQueue::Clock::time_point QtMainQueue::now() const {
    return Clock::now();
}

TimeStamp QtMainQueue::wallNow() const {
    return std::chrono::time_point_cast<TimeStamp::duration>(std::chrono::system_clock::now());
}

} // namespace sl
