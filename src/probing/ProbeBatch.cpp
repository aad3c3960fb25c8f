#include "probing/ProbeBatch.h"

#include "hostdata/TextUtil.h"
#include "probing/SlotLimiter.h"

#include <asio/co_spawn.hpp>
#include <asio/dispatch.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>
#include <typeinfo>

namespace sl::ProbeBatch {
namespace {

// What a waiting probe keeps: enough to build its request when its turn comes.
struct Job {
    Uuid id;
    std::string destination;
    std::optional<std::uint16_t> port;
};

// Probes report failures in their sample; should one escape anyway, the host still gets a result.
PingSample escapedSample() {
    PingSample s;
    s.error = OptionalText::interned("Timeout");
    s.sentAt = std::chrono::system_clock::now();
    return s;
}

PingSample skippedSample() {
    PingSample s;
    s.skipped = true;
    s.sentAt = std::chrono::system_clock::now();
    return s;
}

PingRequest makeRequest(std::string destination, std::optional<std::uint16_t> port,
                        const AppSettings& settings, std::string source) {
    PingRequest req;
    req.destination = std::move(destination);
    req.port = port;
    req.timeoutMs = static_cast<int>(settings.timeoutMs);
    req.payloadSize = static_cast<int>(settings.payloadSize);
    req.ttl = static_cast<int>(settings.ttl);
    req.dontFragment = settings.dontFragment;
    req.allowIPv6 = settings.allowIPv6;
    req.sourceAddress = std::move(source);
    req.attempts = static_cast<int>(settings.attempts);
    req.findLocalNames = settings.findLocalNames;
    return req;
}

std::string destinationFor(const HostRecord& record, const AppSettings& settings) {
    const bool reuse = !settings.resolveEveryPing && record.lastStatus != ProbeStatus::down &&
                       record.resolvedAddress && !record.resolvedAddress->empty();
    return reuse ? *record.resolvedAddress : record.target.host;
}

// An io_context strand is used as it is, so that probes whose completions come from that strand
// (the ICMP engine's) resume inline instead of hopping between two strands.
asio::any_io_executor ownStrand(const asio::any_io_executor& executor) {
    // (target<T>() does not check the type: compare the type itself.)
    if (executor.target_type() == typeid(asio::strand<asio::io_context::executor_type>)) {
        return executor;
    }
    return asio::make_strand(executor);
}

// What both kinds of round keep.
class RoundBase {
public:
    RoundBase(const asio::any_io_executor& executor, const AppSettings& settings,
              std::shared_ptr<RoundCancel> cancel, Completion done, Probe probe)
        : strand_(ownStrand(executor)), settings_(settings),
          source_(TextUtil::trimmed(settings.sourceAddress)), cancel_(std::move(cancel)),
          done_(std::move(done)), probe_(std::move(probe)) {}

    std::vector<Job> jobs;
    // An indexed round reads its entries here instead of keeping jobs.
    const std::vector<ParsedTarget>* targets = nullptr;

    std::size_t jobCount() const { return targets ? targets->size() : jobs.size(); }
    // Set for an indexed round: results go out one by one instead of into results_.
    IndexedResult indexed;
    std::function<void()> indexedDone;

protected:
    bool cancelled() const { return cancel_ && cancel_->cancelled(); }

    // The request of job `index`, made when the job starts.
    PingRequest requestFor(std::uint32_t index) {
        if (targets) {
            const ParsedTarget& target = (*targets)[index];
            return makeRequest(target.host, target.port, settings_, source_);
        }
        Job& job = jobs[index];
        return makeRequest(std::move(job.destination), job.port, settings_, source_);
    }

    // On the round's strand, once every job has its result.
    void finish() {
        if (indexed) {
            indexed = nullptr;
            auto done = std::move(indexedDone);
            indexedDone = nullptr;
            if (done) {
                done();
            }
            return;
        }
        Completion done = std::move(done_);
        done_ = nullptr;
        if (done) {
            done(std::move(results_));
        }
    }

    asio::any_io_executor strand_;
    AppSettings settings_;
    std::string source_;
    std::shared_ptr<RoundCancel> cancel_;
    Completion done_;
    Probe probe_;
    std::vector<PingSampleResult> results_;
};

// All state of one round lives on its strand.
class Round : public RoundBase, public std::enable_shared_from_this<Round> {
public:
    Round(const asio::any_io_executor& executor, const AppSettings& settings,
          std::shared_ptr<RoundCancel> cancel, Completion done, Probe probe)
        : RoundBase(executor, settings, std::move(cancel), std::move(done), std::move(probe)),
          limiter_(settings.maxConcurrent) {}

    void run() {
        asio::dispatch(strand_, [self = shared_from_this()] { self->begin(); });
    }

private:
    void begin() {
        if (!indexed) {
            results_.reserve(jobCount());
        }
        if (jobCount() == 0) {
            finish();
            return;
        }
        if (cancel_) {
            cancel_->onCancel([weak = weak_from_this(), strand = strand_] {
                asio::post(strand, [weak] {
                    if (auto self = weak.lock()) {
                        self->cancelWaiters();
                    }
                });
            });
        }
        // Every job asks for a slot up front, in list order; the rest wait in line.
        for (std::uint32_t i = 0; i < jobCount(); ++i) {
            if (!limiter_.acquire(i)) {
                continue;
            }
            if (cancelled()) {
                completeSkipped(i);
                limiter_.release();
            } else {
                launch(i);
            }
        }
    }

    void launch(std::uint32_t index) {
        asio::co_spawn(strand_, probe_(requestFor(index), cancel_),
                       [self = shared_from_this(), index](std::exception_ptr error, PingSample sample) {
                           self->complete(index, error ? escapedSample() : std::move(sample));
                           self->passSlotOn();
                       });
    }

    // Hands the finished probe's slot straight to the oldest waiter.
    void passSlotOn() {
        if (cancelled()) {
            cancelWaiters();
            limiter_.release();
            return;
        }
        if (auto next = limiter_.release()) {
            // Posted, not called: a probe that completes inline would otherwise start the next
            // one inside this handler, and a round of loopback replies nests without bound.
            asio::post(strand_, [self = shared_from_this(), job = *next] { self->takeOver(job); });
        }
    }

    // A slot handed over waits in the strand's queue for a moment; a cancel in that gap must
    // still turn the job into a skipped sample, and the slot goes on to the next waiter.
    void takeOver(std::uint32_t index) {
        if (cancelled()) {
            completeSkipped(index);
            passSlotOn();
            return;
        }
        launch(index);
    }

    void cancelWaiters() {
        for (std::uint32_t index : limiter_.cancelAll()) {
            completeSkipped(index);
        }
    }

    void completeSkipped(std::uint32_t index) { complete(index, skippedSample()); }

    void complete(std::uint32_t index, PingSample sample) {
        if (indexed) {
            indexed(index, std::move(sample));
        } else {
            results_.push_back(PingSampleResult{jobs[index].id, std::move(sample)});
        }
        if (++completed_ == jobCount()) {
            finish();
        }
    }

    SlotLimiter<std::uint32_t> limiter_;
    std::size_t completed_ = 0;
};

// The same round over several probe executors (strands run by several threads). A finished probe
// starts the next waiting job itself, on its own executor, so a probe never hops between threads.
// The line is one atomic counter: jobs are taken strictly in list order (threads may start two
// jobs taken a moment apart in either order), a finished probe's slot passes straight to the next
// job, and jobs not started when `cancel` fires give skipped samples. Results are written into the
// slot their completion draws, so they stay in completion order. `probe` is called on the probe
// executors' threads, concurrently.
class SpreadRound : public RoundBase, public std::enable_shared_from_this<SpreadRound> {
public:
    SpreadRound(const asio::any_io_executor& executor, const AppSettings& settings,
                std::shared_ptr<RoundCancel> cancel, Completion done, Probe probe,
                std::vector<asio::any_io_executor> probeExecutors)
        : RoundBase(executor, settings, std::move(cancel), std::move(done), std::move(probe)),
          slots_(static_cast<std::size_t>(std::max<std::int64_t>(settings.maxConcurrent, 1))),
          executors_(std::move(probeExecutors)) {}

    void run() {
        if (!indexed) {
            results_.resize(jobCount());
        }
        if (jobCount() == 0) {
            asio::post(strand_, [self = shared_from_this()] { self->finish(); });
            return;
        }
        if (cancel_) {
            cancel_->onCancel([weak = weak_from_this()] {
                if (auto self = weak.lock()) {
                    self->skipWaiting();
                }
            });
        }
        // Each first launch takes its job when it runs, so jobs start in list order.
        const std::size_t first = std::min(slots_, jobCount());
        for (std::size_t i = 0; i < first; ++i) {
            const std::size_t where = i % executors_.size();
            asio::post(executors_[where], [self = shared_from_this(), where] {
                if (const auto index = self->claim()) {
                    self->launch(where, *index);
                }
            });
        }
    }

private:
    // The next job in line, if any is left.
    std::optional<std::uint32_t> claim() {
        const std::uint64_t index = next_.fetch_add(1, std::memory_order_relaxed);
        if (index >= jobCount()) {
            return std::nullopt;
        }
        return static_cast<std::uint32_t>(index);
    }

    // Runs on executors_[where].
    void launch(std::size_t where, std::uint32_t index) {
        if (cancelled()) {
            complete(index, skippedSample());
            skipWaiting();
            return;
        }
        asio::co_spawn(
            executors_[where], probe_(requestFor(index), cancel_),
            [self = shared_from_this(), where, index](std::exception_ptr error, PingSample sample) {
                self->complete(index, error ? escapedSample() : std::move(sample));
                if (const auto next = self->claim()) {
                    // Posted for the same reason as in the single-strand round: bounded nesting.
                    asio::post(self->executors_[where],
                               [self, where, job = *next] { self->launch(where, job); });
                }
            });
    }

    // Any thread: every job still in line gets a skipped sample.
    void skipWaiting() {
        const std::uint64_t from = next_.exchange(jobCount(), std::memory_order_relaxed);
        for (std::uint64_t index = from; index < jobCount(); ++index) {
            complete(static_cast<std::uint32_t>(index), skippedSample());
        }
    }

    // Any thread, once per job.
    void complete(std::uint32_t index, PingSample sample) {
        if (indexed) {
            indexed(index, std::move(sample));
        } else {
            const std::size_t slot = written_.fetch_add(1, std::memory_order_relaxed);
            results_[slot] = PingSampleResult{jobs[index].id, std::move(sample)};
        }
        // The last completion sees every result written before its own.
        if (finished_.fetch_add(1, std::memory_order_acq_rel) + 1 == jobCount()) {
            asio::post(strand_, [self = shared_from_this()] { self->finish(); });
        }
    }

    std::size_t slots_;
    std::vector<asio::any_io_executor> executors_;
    std::atomic<std::uint64_t> next_{0};
    std::atomic<std::size_t> written_{0};
    std::atomic<std::size_t> finished_{0};
};

template <typename RoundType, typename... Extra>
void startRound(const asio::any_io_executor& executor, const std::vector<HostRecord>& records,
                const AppSettings& settings, std::shared_ptr<RoundCancel> cancel, Completion done,
                Probe probe, Extra&&... extra) {
    auto round = std::make_shared<RoundType>(executor, settings, std::move(cancel), std::move(done),
                                             std::move(probe), std::forward<Extra>(extra)...);
    round->jobs.reserve(records.size());
    for (const HostRecord& record : records) {
        if (record.enabled) {
            round->jobs.push_back(Job{record.id, destinationFor(record, settings), record.target.port});
        }
    }
    round->run();
}

template <typename RoundType, typename... Extra>
void startIndexedRound(const asio::any_io_executor& executor, const std::vector<ParsedTarget>& targets,
                       const AppSettings& settings, std::shared_ptr<RoundCancel> cancel, IndexedResult result,
                       std::function<void()> done, Probe probe, Extra&&... extra) {
    auto round = std::make_shared<RoundType>(executor, settings, std::move(cancel), nullptr, std::move(probe),
                                             std::forward<Extra>(extra)...);
    round->indexed = std::move(result);
    round->indexedDone = std::move(done);
    // A record never probed is looked up at its host: the entries serve as they are.
    round->targets = &targets;
    round->run();
}

} // namespace

PingRequest request(const HostRecord& record, const AppSettings& settings) {
    return makeRequest(destinationFor(record, settings), record.target.port, settings,
                       std::string(TextUtil::trimmed(settings.sourceAddress)));
}

void start(const asio::any_io_executor& executor, const std::vector<HostRecord>& records,
           const AppSettings& settings, std::shared_ptr<RoundCancel> cancel, Completion done, Probe probe,
           std::vector<asio::any_io_executor> probeExecutors) {
    if (probeExecutors.empty()) {
        startRound<Round>(executor, records, settings, std::move(cancel), std::move(done), std::move(probe));
    } else {
        startRound<SpreadRound>(executor, records, settings, std::move(cancel), std::move(done),
                                std::move(probe), std::move(probeExecutors));
    }
}

void startIndexed(const asio::any_io_executor& executor, const std::vector<ParsedTarget>& targets,
                  const AppSettings& settings, std::shared_ptr<RoundCancel> cancel, IndexedResult result,
                  std::function<void()> done, Probe probe,
                  std::vector<asio::any_io_executor> probeExecutors) {
    if (probeExecutors.empty()) {
        startIndexedRound<Round>(executor, targets, settings, std::move(cancel), std::move(result),
                                 std::move(done), std::move(probe));
    } else {
        startIndexedRound<SpreadRound>(executor, targets, settings, std::move(cancel), std::move(result),
                                       std::move(done), std::move(probe), std::move(probeExecutors));
    }
}

} // namespace sl::ProbeBatch
