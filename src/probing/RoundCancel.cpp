/*
 * A one-way flag with a callback list: under the mutex, a callback either joins the list that the
 * first cancel() takes or runs at once in onCancel().
 */
#include "probing/RoundCancel.h"

namespace sl {

void RoundCancel::cancel() {
    std::vector<std::function<void()>> run;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_.exchange(true, std::memory_order_acq_rel)) {
            return;
        }
        run.swap(callbacks_);
    }
    // Runs after the lock is released, so a callback may itself call onCancel() or cancel()
    // without deadlock.
    for (auto& callback : run) {
        callback();
    }
}

void RoundCancel::onCancel(std::function<void()> callback) {
    {
        std::lock_guard lock(mutex_);
        if (!cancelled_.load(std::memory_order_acquire)) {
            callbacks_.push_back(std::move(callback));
            return;
        }
    }
    callback();
}

} // namespace sl
