/*
 * Builds one io_context on first use and keeps it running on detached threads until the process
 * ends. The thread count is read once, at that first use, so a later setThreadCount changes
 * nothing.
 */
#include "probing/ProbeContext.h"

#include <asio/executor_work_guard.hpp>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace sl::ProbeContext {
namespace {

std::atomic<int> requestedThreads{1};

struct Context {
    // Never destroyed: handlers may still run while static objects are torn down at exit.
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};

    const int threads;

    // Members are initialised in declaration order, so the guard already holds io open when the
    // body starts the threads; without it run() could return at once.
    explicit Context(int count) : io(count), threads(count) {
        for (int i = 0; i < threads; ++i) {
            std::thread([this] { io.run(); }).detach();
        }
    }
};

Context& context() {
    static Context* instance = new Context(requestedThreads.load());
    return *instance;
}

} // namespace

asio::io_context& get() {
    return context().io;
}

void setThreadCount(int count) {
    requestedThreads.store(std::clamp(count, 1, 64));
}

int threadCount() {
    return context().threads;
}

bool runningInThisThread() {
    return context().io.get_executor().running_in_this_thread();
}

} // namespace sl::ProbeContext
