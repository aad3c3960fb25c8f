#pragma once

// Threads for blocking lookups (getaddrinfo) that a caller may stop waiting for.
//
// A lookup's limit starts when a thread starts it, never while it waits in the queue, so a long
// queue cannot turn a quick answer into a failure. At most `threads` lookups count as running; one
// that passes its limit is abandoned: its caller gets nothing at once, and its thread no longer
// counts, so a queued lookup can start on a new thread while the system call of the abandoned one
// still blocks. When that call returns, its thread takes queued work again if fewer than `threads`
// are counted, else it ends. `maxThreads` bounds all threads, abandoned ones included; past it,
// queued lookups wait (still without their limit running) until a thread is free.
//
// Threads: run() may be called from any thread. Completions run on the pool's one timer thread
// (keep them short). New threads are always started from the timer thread, so every thread of the
// pool is in the network namespace of the thread that built the pool. Idle threads end after
// `idleSeconds`.
//
// Lifetime: the shared resolver pool is never destroyed. A pool may be destroyed only when no
// lookup is blocked in it; the destructor ends the idle threads and waits for them.

#include <asio/thread_pool.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace sl {

class LookupPool {
public:
    using Operation = std::function<std::optional<std::string>()>;
    using Completion = std::function<void(std::optional<std::string>)>;

    LookupPool(int threads, int maxThreads, double idleSeconds = 10);
    ~LookupPool();
    LookupPool(const LookupPool&) = delete;
    LookupPool& operator=(const LookupPool&) = delete;

    // Queues `operation`; `done` gets its result, or nothing when `timeoutMs` passes after it started,
    // exactly once, on the timer thread.
    void run(int timeoutMs, Operation operation, Completion done);

    // Posts `work` on the timer thread (tests and the resolver's own timers use it).
    asio::thread_pool& timers();

    struct Counts {
        int threads = 0;   // alive, abandoned ones included
        int counted = 0;   // alive and not abandoned
        int queued = 0;    // waiting for a thread
        int abandoned = 0; // lookups given up at their limit whose call has not returned yet
    };
    Counts counts() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace sl
