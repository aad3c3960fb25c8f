#include "probing/ProbeBatch.h"

#include "probing/SlotLimiter.h"

#include <asio/co_spawn.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

#include <cstdint>
#include <string_view>

namespace sl::ProbeBatch {
namespace {

std::string trimmed(std::string_view s) {
    constexpr std::string_view space = " \t\n\r\v\f";
    const auto first = s.find_first_not_of(space);
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = s.find_last_not_of(space);
    return std::string(s.substr(first, last - first + 1));
}

// What a waiting probe keeps: enough to build its request when its turn comes.
struct Job {
    Uuid id;
    std::string destination;
    std::optional<std::uint16_t> port;
};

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

// All state of one round lives on its strand.
class Round : public std::enable_shared_from_this<Round> {
public:
    Round(const asio::any_io_executor& executor, const AppSettings& settings,
          std::shared_ptr<RoundCancel> cancel, Completion done, Probe probe)
        : strand_(asio::make_strand(executor)), settings_(settings), source_(trimmed(settings.sourceAddress)),
          limiter_(settings.maxConcurrent), cancel_(std::move(cancel)), done_(std::move(done)),
          probe_(std::move(probe)) {}

    std::vector<Job> jobs;

    void run() {
        asio::dispatch(strand_, [self = shared_from_this()] { self->begin(); });
    }

private:
    bool cancelled() const { return cancel_ && cancel_->cancelled(); }

    void begin() {
        results_.reserve(jobs.size());
        if (jobs.empty()) {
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
        for (std::uint32_t i = 0; i < jobs.size(); ++i) {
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
        Job& job = jobs[index];
        asio::co_spawn(strand_,
                       probe_(makeRequest(std::move(job.destination), job.port, settings_, source_), cancel_),
                       [self = shared_from_this(), index](std::exception_ptr error, PingSample sample) {
                           if (error) {
                               // Probes report failures in their sample; should one escape anyway, the
                               // host still gets a result.
                               sample = PingSample{};
                               sample.error = "Timeout";
                               sample.sentAt = std::chrono::system_clock::now();
                           }
                           self->complete(index, std::move(sample));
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
            launch(*next);
        }
    }

    void cancelWaiters() {
        for (std::uint32_t index : limiter_.cancelAll()) {
            completeSkipped(index);
        }
    }

    void completeSkipped(std::uint32_t index) { complete(index, skippedSample()); }

    void complete(std::uint32_t index, PingSample sample) {
        results_.push_back(PingSampleResult{jobs[index].id, std::move(sample)});
        if (results_.size() == jobs.size()) {
            finish();
        }
    }

    void finish() {
        Completion done = std::move(done_);
        done_ = nullptr;
        if (done) {
            done(std::move(results_));
        }
    }

    asio::strand<asio::any_io_executor> strand_;
    AppSettings settings_;
    std::string source_;
    SlotLimiter<std::uint32_t> limiter_;
    std::shared_ptr<RoundCancel> cancel_;
    Completion done_;
    Probe probe_;
    std::vector<PingSampleResult> results_;
};

} // namespace

PingRequest request(const HostRecord& record, const AppSettings& settings) {
    return makeRequest(destinationFor(record, settings), record.target.port, settings,
                       trimmed(settings.sourceAddress));
}

void start(const asio::any_io_executor& executor, const std::vector<HostRecord>& records,
           const AppSettings& settings, std::shared_ptr<RoundCancel> cancel, Completion done, Probe probe) {
    auto round =
        std::make_shared<Round>(executor, settings, std::move(cancel), std::move(done), std::move(probe));
    round->jobs.reserve(records.size());
    for (const HostRecord& record : records) {
        if (record.enabled) {
            round->jobs.push_back(Job{record.id, destinationFor(record, settings), record.target.port});
        }
    }
    round->run();
}

} // namespace sl::ProbeBatch
