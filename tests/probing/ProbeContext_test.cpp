#include "probing/ProbeContext.h"

#include <asio/post.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace sl {
namespace {

// Runs first in this program: the count asked for before the first use is the one it keeps.
TEST(ProbeContext, ThreadCountIsFixedAtTheFirstUse) {
    ProbeContext::setThreadCount(3);
    EXPECT_EQ(ProbeContext::threadCount(), 3);
    ProbeContext::setThreadCount(1);
    EXPECT_EQ(ProbeContext::threadCount(), 3);
}

TEST(ProbeContext, RunsPostedWorkOnItsOwnThreadAndKeepsRunning) {
    auto& io = ProbeContext::get();
    EXPECT_EQ(&io, &ProbeContext::get());
    EXPECT_FALSE(ProbeContext::runningInThisThread());
    for (int round = 0; round < 2; ++round) { // still running once its queue was empty
        std::promise<bool> inside;
        asio::post(io, [&] { inside.set_value(ProbeContext::runningInThisThread()); });
        auto f = inside.get_future();
        ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_TRUE(f.get());
    }
}

} // namespace
} // namespace sl
