/*
 * Runs blocking jobs on detached worker threads and reports every outcome from one timer thread.
 * run() queues a job and wakes or reserves a worker; work() takes it, arms its limit and calls the
 * operation. Whichever of work() and abandon() first moves the job's phase out of `running`, under
 * the pool's lock, is the one that answers the caller. Workers hold a shared reference to the
 * state, so it outlives the pool object until the last of them has returned.
 */
#include "probing/LookupPool.h"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace sl {

namespace {

// The limit is only stored here; work() starts it when a thread takes the job.
struct Job {
    int timeoutMs;
    LookupPool::Operation operation;
    LookupPool::Completion done;
};

} // namespace

struct LookupPool::State : std::enable_shared_from_this<State> {
    // Raises the bounds to usable values: 0 and 0 become 1 and 1, while 4 threads with a maximum
    // of 2 give a maximum of 4.
    State(int t, int m, double idleSeconds)
        : threads(std::max(t, 1)), maxThreads(std::max(m, std::max(t, 1))),
          idleTime(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
              std::chrono::duration<double>(idleSeconds))) {}

    // One started lookup. `phase` is read and written only under the pool's lock; the timer only on
    // the timer thread.
    struct Running {
        // Leaves `running` once and never returns to it, so a late timer and a late result cannot
        // both answer.
        enum class Phase { running, finished, abandoned };
        Running(asio::thread_pool& pool, Completion d) : timer(pool.get_executor()), done(std::move(d)) {}
        Phase phase = Phase::running;
        asio::steady_timer timer;
        Completion done;
    };

    const int threads;
    const int maxThreads;
    const std::chrono::steady_clock::duration idleTime;
    asio::thread_pool timers{1};

    mutable std::mutex lock;
    std::condition_variable wake;
    std::condition_variable gone;
    std::deque<Job> queue;
    int alive = 0;
    // Falls when a lookup is abandoned, whereas `alive` falls only when the thread ends.
    int counted = 0;
    int idle = 0;     // waiting for work
    int starting = 0; // reserved, not yet running their loop
    int abandoned = 0;
    bool stopping = false;

    // Under the lock: starts as many threads as queued work needs and the bounds allow.
    void spawnLocked() {
        // Idle and starting threads are already promised to queued jobs: with 3 jobs and 1 idle
        // thread, two more start. The counters rise before the thread exists, so a second call
        // cannot reserve the same place again.
        while (!stopping && static_cast<int>(queue.size()) > idle + starting && counted < threads &&
               alive < maxThreads) {
            ++counted;
            ++alive;
            ++starting;
            // From the timer thread, so the new thread shares its namespace.
            asio::post(timers,
                       [self = shared_from_this()] { std::thread([self] { self->work(); }).detach(); });
        }
    }

    void abandon(const std::shared_ptr<Running>& running) {
        {
            std::lock_guard guard(lock);
            // The timer may have expired just before its cancellation; the result has then been
            // claimed and nothing is left to do.
            if (running->phase != Running::Phase::running) {
                return;
            }
            running->phase = Running::Phase::abandoned;
            // With threads = 1 and maxThreads = 2, a stuck lookup takes `counted` from 1 to 0, and
            // a queued job gets a second thread.
            --counted;
            ++abandoned;
            spawnLocked();
        }
        // Called after the lock is released, because a completion may call run(), which takes the
        // same non-recursive mutex.
        running->done(std::nullopt);
    }

    void work() {
        std::unique_lock guard(lock);
        --starting;
        for (;;) {
            while (queue.empty() && !stopping) {
                ++idle;
                const bool woken =
                    wake.wait_for(guard, idleTime, [this] { return !queue.empty() || stopping; });
                --idle;
                // The idle time ran out with no work; this leaves only the inner loop, and the
                // check below ends the thread.
                if (!woken) {
                    break;
                }
            }
            if (queue.empty() || stopping) {
                --alive;
                --counted;
                gone.notify_all();
                return;
            }
            Job job = std::move(queue.front());
            queue.pop_front();
            guard.unlock();

            auto running = std::make_shared<Running>(timers, std::move(job.done));
            running->timer.expires_after(std::chrono::milliseconds(job.timeoutMs));
            // Posted before the operation starts, so on the single timer thread arming always
            // precedes the cancellation posted afterwards.
            asio::post(timers, [this, running] {
                running->timer.async_wait([this, running](const std::error_code& error) {
                    if (!error) {
                        abandon(running);
                    }
                });
            });

            std::optional<std::string> result = job.operation();

            guard.lock();
            if (running->phase == Running::Phase::running) {
                running->phase = Running::Phase::finished;
                asio::post(timers, [running, result = std::move(result)]() mutable {
                    running->timer.cancel();
                    running->done(std::move(result));
                });
                continue;
            }
            // Abandoned: this thread stopped counting when the caller was answered.
            --abandoned;
            // abandon() already gave up this thread's place, so it must count itself again before
            // taking more work.
            if (!stopping && counted < threads) {
                ++counted;
                continue;
            }
            --alive;
            gone.notify_all();
            return;
        }
    }
};

LookupPool::LookupPool(int threads, int maxThreads, double idleSeconds)
    : state_(std::make_shared<State>(threads, maxThreads, idleSeconds)) {}

LookupPool::~LookupPool() {
    {
        std::unique_lock guard(state_->lock);
        state_->stopping = true;
        state_->wake.notify_all();
        state_->gone.wait(guard, [this] { return state_->alive == 0; });
    }
    // Waits for what is still posted on the timer thread, including completions of finished
    // lookups.
    state_->timers.join();
}

void LookupPool::run(int timeoutMs, Operation operation, Completion done) {
    std::lock_guard guard(state_->lock);
    state_->queue.push_back(Job{timeoutMs, std::move(operation), std::move(done)});
    if (state_->idle > 0) {
        state_->wake.notify_one();
    }
    state_->spawnLocked();
}

asio::thread_pool& LookupPool::timers() {
    return state_->timers;
}

LookupPool::Counts LookupPool::counts() const {
    std::lock_guard guard(state_->lock);
    return Counts{state_->alive, state_->counted, static_cast<int>(state_->queue.size()), state_->abandoned};
}

} // namespace sl
