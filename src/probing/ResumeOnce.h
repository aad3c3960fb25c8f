#pragma once

// One-time resumption of a waiting coroutine whose result can arrive from more than one side (an
// operation and its time-out). The first resume() hands its value to the waiting task; every later
// call does nothing and gives false.
//
// Contract:
// - resume() and fired() may be called from any thread, concurrently.
// - A completion handler with an executor of its own (an asio::async_initiate handler, such as
//   the one awaitOnce makes) is posted there, never run inside resume(), and keeps that executor
//   busy (work guard) until the value has been handed over. A plain callable (no associated
//   executor) is called by the winning caller inside resume(), after the lock is released.
// - Destroying a ResumeOnce that never fired destroys the handler without resuming the task.

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/system_executor.hpp>
#include <asio/use_awaitable.hpp>

#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace sl {

template <typename T> class ResumeOnce {
public:
    template <typename Handler>
    explicit ResumeOnce(Handler handler) : resumer_(std::make_unique<Resumer<Handler>>(std::move(handler))) {}

    ResumeOnce(const ResumeOnce&) = delete;
    ResumeOnce& operator=(const ResumeOnce&) = delete;

    // True for the call that resumed the task.
    bool resume(T value) {
        std::unique_ptr<Base> taken;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (done_) {
                return false;
            }
            done_ = true;
            taken = std::move(resumer_);
        }
        std::move(*taken).resume(std::move(value));
        return true;
    }

    bool fired() const {
        std::lock_guard<std::mutex> guard(lock_);
        return done_;
    }

private:
    struct Base {
        virtual ~Base() = default;
        virtual void resume(T value) && = 0;
    };

    template <typename Handler> struct Resumer final : Base {
        using Executor = asio::associated_executor_t<Handler>;
        static constexpr bool inlineCall = std::is_same_v<Executor, asio::system_executor>;

        explicit Resumer(Handler h)
            : handler(std::move(h)), work(asio::make_work_guard(asio::get_associated_executor(handler))) {}

        void resume(T value) && override {
            if constexpr (inlineCall) {
                std::move(handler)(std::move(value));
            } else {
                auto executor = work.get_executor();
                asio::post(executor, [h = std::move(handler), v = std::move(value)]() mutable {
                    std::move(h)(std::move(v));
                });
            }
            work.reset();
        }

        Handler handler;
        asio::executor_work_guard<Executor> work;
    };

    mutable std::mutex lock_;
    bool done_ = false;
    std::unique_ptr<Base> resumer_;
};

// Suspends the calling coroutine until the first resume() of the ResumeOnce given to `start`.
// `start` runs once, on the coroutine's thread, after the coroutine has suspended; it must arrange
// for resume() to be called eventually (the task waits until then).
template <typename T, typename Start> asio::awaitable<T> awaitOnce(Start start) {
    T result = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(T)>(
        [](auto handler, Start s) { std::move(s)(std::make_shared<ResumeOnce<T>>(std::move(handler))); },
        asio::use_awaitable, std::move(start));
    co_return result;
}

} // namespace sl
