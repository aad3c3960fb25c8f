#pragma once

// One round: every enabled record probed once, at most maxConcurrent probes at a time.

#include "hostdata/Models.h"
#include "hostdata/Settings.h"
#include "probing/PingRequest.h"
#include "probing/RoundCancel.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace sl::ProbeBatch {

// One probe of one host; the real one is PingService::probe.
using Probe = std::function<asio::awaitable<PingSample>(PingRequest, std::shared_ptr<RoundCancel>)>;
using Completion = std::function<void(std::vector<PingSampleResult>)>;

// The request for one record under the settings (resolved address reused while the host is not down).
PingRequest request(const HostRecord& record, const AppSettings& settings);

// Starts the round and returns at once. `done` runs exactly once, on a strand of `executor` (on
// `executor` itself when it is a strand of an io_context), with one
// result per enabled record in completion order (skipped samples for probes that never started
// because `cancel` fired). The records are read only during this call. `cancel` may be null.
// Probes run on the round's strand, or, when `probeExecutors` is not empty, are dealt to those
// executors in turn (each should be a strand; the ICMP engine's shards), so that several threads
// probe at once: then `probe` is called on their threads, concurrently, and each finished probe
// starts the next job on its own executor; jobs are still taken in list order.
void start(const asio::any_io_executor& executor, const std::vector<HostRecord>& records,
           const AppSettings& settings, std::shared_ptr<RoundCancel> cancel, Completion done, Probe probe,
           std::vector<asio::any_io_executor> probeExecutors = {});

// Where rounds over the shared ICMP engine run: with one shard, the round shares the engine's
// strand, so every completion resumes inline; with more, the round keeps a strand of the probe
// io_context and the second value holds the shards' strands to deal the probes to. Creates the
// shared engine when it does not exist yet.
std::pair<asio::any_io_executor, std::vector<asio::any_io_executor>> engineExecutors();

// One result of an indexed round: the entry's position in the list and its sample.
using IndexedResult = std::function<void(std::size_t index, PingSample sample)>;

// The same round over fresh entries (each probed as a record never probed is: at its host), with
// each result handed to `result` by the entry's position instead of being collected, so the round
// keeps nothing per host once a probe has ended. Every entry is probed (fresh records are enabled).
// `result` runs once per entry, on the probe executors' threads and concurrently for different
// positions when there are several; `done` runs after the last one, on the round's strand.
// `targets` must stay alive and unchanged until `done` has run.
void startIndexed(const asio::any_io_executor& executor, const std::vector<ParsedTarget>& targets,
                  const AppSettings& settings, std::shared_ptr<RoundCancel> cancel, IndexedResult result,
                  std::function<void()> done, Probe probe,
                  std::vector<asio::any_io_executor> probeExecutors = {});

// The indexed round on the probe io_context, blocking the calling thread until it ends. For the
// command-line run; never call it on the probe thread.
void pingIndexedBlocking(const std::vector<ParsedTarget>& targets, const AppSettings& settings,
                         const IndexedResult& result);

// The same round on the probe io_context, blocking the calling thread until it ends. For the
// command-line run; never call it on the probe thread.
std::vector<PingSampleResult> pingBlocking(const std::vector<HostRecord>& records,
                                           const AppSettings& settings);

} // namespace sl::ProbeBatch
