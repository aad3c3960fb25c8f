#include "platform/RowWorkerThread.h"

#include <utility>

namespace sl {

RowWorkerThread::RowWorkerThread() : thread_([this] { run(); }) {}

RowWorkerThread::~RowWorkerThread() {
    std::deque<Job> dropped;
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
        dropped.swap(jobs_);
    }
    wake_.notify_all();
    thread_.join();
}

void RowWorkerThread::submit(Job job) {
    {
        const std::lock_guard lock(mutex_);
        if (stop_)
            return;
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void RowWorkerThread::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
        if (stop_)
            return;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        job = nullptr; // what the job holds goes here, not on the main thread
        lock.lock();
    }
}

} // namespace sl
