/*
 * Passes a round to ProbeBatch on its engine executors and posts the results to the main queue, so
 * that the completion runs there and not on a probe thread.
 */
#include "appmodel/BatchProber.h"

namespace sl {

BatchProber::BatchProber(std::shared_ptr<MainQueue> queue, ProbeBatch::Probe probe)
    : queue_(std::move(queue)), probe_(std::move(probe)) {}

void BatchProber::start(const std::vector<HostRecord>& records, const AppSettings& settings,
                        std::shared_ptr<RoundCancel> cancel, Completion done) {
    // The completion captures this copy, so it does not depend on the adapter itself.
    auto queue = queue_;
    auto [executor, probeExecutors] = ProbeBatch::engineExecutors();
    ProbeBatch::start(
        executor, records, settings, std::move(cancel),
        [queue, done = std::move(done)](std::vector<PingSampleResult> results) mutable {
            queue->post([done = std::move(done), results = std::move(results)]() mutable {
                done(std::move(results));
            });
        },
        probe_, std::move(probeExecutors));
}

} // namespace sl
