#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace sl {

// Concurrency slots handed out in strict first-come order. Not thread-safe: confine one limiter to
// one strand. A waiter is only a queue entry (a small id), so tens of thousands of waiting probes
// cost a few bytes each. A released slot passes straight to the oldest waiter.
template <typename Waiter> class SlotLimiter {
public:
    explicit SlotLimiter(std::int64_t slots) : slots_(std::max<std::int64_t>(slots, 1)) {}

    // True: the caller holds a slot now. False: it waits in line as `waiter`.
    bool acquire(const Waiter& waiter) {
        if (slots_ > 0) {
            --slots_;
            return true;
        }
        order_.push_back(waiter);
        return false;
    }

    // Gives a held slot back. Returns the waiter that takes it over, if any.
    std::optional<Waiter> release() {
        if (!order_.empty()) {
            Waiter next = order_.front();
            order_.pop_front();
            return next;
        }
        ++slots_;
        return std::nullopt;
    }

    // Ends the wait of one waiter; false when it was not waiting (already served or cancelled).
    bool cancel(const Waiter& waiter) {
        auto it = std::find(order_.begin(), order_.end(), waiter);
        if (it == order_.end()) {
            return false;
        }
        order_.erase(it);
        return true;
    }

    // Ends every wait; gives the waiters in their order.
    std::vector<Waiter> cancelAll() {
        std::vector<Waiter> all(order_.begin(), order_.end());
        order_.clear();
        return all;
    }

    std::int64_t freeSlots() const { return slots_; }
    std::size_t waiting() const { return order_.size(); }

private:
    std::int64_t slots_;
    std::deque<Waiter> order_;
};

} // namespace sl
