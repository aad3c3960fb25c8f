#pragma once

// Runs one probe awaitable to its end on a private io_context whose threads sit in a test
// namespace (or the caller's, with no namespace), so every socket and child process it makes is
// in there.

#include "support/Netns.h"

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <exception>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace sl::test {

// Starts each of `starts` on one io_context run by `threads` threads inside `ns`; gives the
// results in the same order.
template <typename T>
std::vector<T> runAll(const Netns* ns, const std::vector<std::function<asio::awaitable<T>()>>& starts,
                      int threads = 1) {
    std::vector<std::optional<T>> results(starts.size());
    asio::io_context io(threads);
    for (std::size_t i = 0; i < starts.size(); ++i) {
        asio::co_spawn(io, starts[i](), [&results, i](std::exception_ptr e, T value) {
            if (!e) {
                results[i] = std::move(value);
            }
        });
    }
    std::vector<std::thread> pool;
    for (int k = 0; k < threads; ++k) {
        pool.emplace_back([&] {
            std::optional<NetnsScope> scope;
            if (ns != nullptr) {
                scope.emplace(*ns);
            }
            io.run();
        });
    }
    for (std::thread& t : pool) {
        t.join();
    }
    std::vector<T> out;
    for (auto& r : results) {
        EXPECT_TRUE(r.has_value()) << "a probe ended with an exception";
        out.push_back(r.value_or(T{}));
    }
    return out;
}

template <typename T> T runOne(const Netns* ns, const std::function<asio::awaitable<T>()>& start) {
    return runAll<T>(ns, {start}).front();
}

} // namespace sl::test
