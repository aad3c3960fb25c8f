#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace sl {

// Stops one round of probes. cancel() may be called from any thread, any number of times; the
// first call runs the registered callbacks once, on the cancelling thread (a callback that needs
// its own executor posts there). Probes check cancelled() between tries.
class RoundCancel {
public:
    void cancel();
    bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

    // Runs `callback` at the first cancel(); at once when cancelled already.
    void onCancel(std::function<void()> callback);

private:
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::vector<std::function<void()>> callbacks_;
};

} // namespace sl
