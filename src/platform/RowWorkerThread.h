#pragma once

// The RowWorker port on one thread of its own, started with the worker and joined when it goes:
// a running job is waited for, queued ones are dropped. Jobs and everything they hold are
// destroyed on that thread.

#include "appmodel/Ports.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace sl {

class RowWorkerThread : public RowWorker {
public:
    RowWorkerThread();
    ~RowWorkerThread() override;
    RowWorkerThread(const RowWorkerThread&) = delete;
    RowWorkerThread& operator=(const RowWorkerThread&) = delete;

    // Any thread.
    void submit(Job job) override;

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace sl
