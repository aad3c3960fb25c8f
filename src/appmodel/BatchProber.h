#pragma once

// The RoundProber port on the probe batch: rounds run on the probe io_context and their results
// come back through the MainQueue. The one probe of one host is handed in (the probe service's
// probe in the program), so this adapter holds no probing logic of its own.

#include "appmodel/Ports.h"
#include "probing/ProbeBatch.h"

#include <memory>

namespace sl {

class BatchProber : public RoundProber {
public:
    // `probe` runs on the shared ICMP engine's strands: with several engine shards
    // (ICMPEngine::setSharedShards, or ProbeContext::setThreadCount, before the engine's first
    // use) on several threads at once, so it must be safe to call concurrently. `queue` must
    // outlive every round.
    BatchProber(std::shared_ptr<MainQueue> queue, ProbeBatch::Probe probe);

    void start(const std::vector<HostRecord>& records, const AppSettings& settings,
               std::shared_ptr<RoundCancel> cancel, Completion done) override;

private:
    std::shared_ptr<MainQueue> queue_;
    ProbeBatch::Probe probe_;
};

} // namespace sl
