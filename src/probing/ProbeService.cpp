#include "probing/ProbeService.h"

#include "hostdata/TextUtil.h"

#include "hostdata/HostParser.h"
#include "probing/ICMPEngine.h"
#include "probing/NameResolver.h"
#include "probing/PingService.h"
#include "probing/ProbeBatch.h"
#include "probing/ProbeContext.h"
#include "probing/SocketAddress.h"

#include <asio/co_spawn.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <future>
#include <string_view>

namespace sl::PingService {
namespace {

using namespace std::chrono_literals;

// Outcomes that a repeat would not change.
bool isFinal(const OptionalText& error) {
    static constexpr std::array<std::string_view, 4> finals{
        "Connection refused", "Source address is not on this computer", "Not permitted", "Packet too big"};
    return error && std::find(finals.begin(), finals.end(), *error) != finals.end();
}

asio::awaitable<PingSample> icmpProbe(const PingRequest& request, const std::string& address,
                                      const SampleAddress& probed) {
    ICMPOptions options;
    options.payloadSize = request.payloadSize;
    options.ttl = request.ttl;
    options.dontFragment = request.dontFragment;
    options.source = request.sourceAddress;
    ICMPReply reply =
        co_await ICMPEngine::shared().ping(address, options, request.timeoutMs, asio::use_awaitable);
    if (reply.unavailable) {
        PingSample fallback = co_await runPing(HostParser::isIPv6Literal(address), address, request,
                                               std::chrono::system_clock::now());
        co_return fallback;
    }
    PingSample sample;
    sample.success = reply.success;
    sample.latencyMs = reply.latencyMs;
    if (reply.ttl) {
        sample.ttl = *reply.ttl;
    }
    if (reply.error) {
        sample.error = OptionalText::interned(*reply.error);
    }
    if (reply.success) {
        sample.replyAddress = reply.from;
    }
    sample.address = probed;
    sample.sentAt = std::chrono::system_clock::now();
    sample.blockedLocally =
        reply.sendErrno && *reply.sendErrno == EHOSTUNREACH && NetworkErrors::isPrivateIPv4(address);
    co_return sample;
}

} // namespace

asio::awaitable<PingSample> probe(PingRequest request, std::shared_ptr<RoundCancel> cancel) {
    const TimeStamp sentAt = std::chrono::system_clock::now();
    // A no-break or em space around the source would otherwise make it no address, and so no source.
    request.sourceAddress = std::string(TextUtil::trimmed(request.sourceAddress));

    std::string destination = request.destination;
    if (destination.size() >= 2 && destination.front() == '[' && destination.back() == ']') {
        destination = destination.substr(1, destination.size() - 2);
    }

    // A numeric address needs no trip through the resolver.
    std::optional<ResolvedName> resolved = NameResolver::literal(destination);
    if (!resolved) {
        resolved = co_await NameResolver::resolve(destination, request.allowIPv6, request.findLocalNames,
                                                  request.timeoutMs);
    }
    if (!resolved) {
        PingSample unknown;
        unknown.error = OptionalText::interned("Unknown host");
        unknown.sentAt = sentAt;
        co_return unknown;
    }
    const std::string address = resolved->address;
    const SampleAddress probed(address);

    const int tries = std::clamp(request.attempts, 1, 10);
    PingSample result;
    result.error = OptionalText::interned("Timeout");
    result.address = probed;
    result.sentAt = sentAt;

    for (int attempt = 1; attempt <= tries; ++attempt) {
        if (cancel && cancel->cancelled()) {
            co_return result;
        }
        // Plain statements around co_await: GCC 12 mishandles it inside a conditional expression.
        PingSample sample;
        if (request.port) {
            sample = co_await tcpProbe(request, address);
        } else {
            sample = co_await icmpProbe(request, address, probed);
        }
        sample.skipped = false;
        sample.sentAt = sentAt;
        if (!sample.address) {
            sample.address = probed;
        }
        result = std::move(sample);
        if (result.success || isFinal(result.error)) {
            co_return result;
        }
        if (attempt < tries) {
            asio::steady_timer pause(co_await asio::this_coro::executor, 120ms);
            std::error_code ignored;
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        }
    }
    co_return result;
}

} // namespace sl::PingService

namespace sl::ProbeBatch {

std::pair<asio::any_io_executor, std::vector<asio::any_io_executor>> engineExecutors() {
    ICMPEngine& engine = ICMPEngine::shared();
    asio::any_io_executor executor = engine.strand(0);
    std::vector<asio::any_io_executor> probeExecutors;
    // An empty list makes start choose the single-strand round. With 4 shards the list holds 4
    // strands, and the round makes its own strand from the plain io_context executor.
    if (engine.shardCount() > 1) {
        executor = ProbeContext::get().get_executor();
        for (std::size_t i = 0; i < engine.shardCount(); ++i) {
            probeExecutors.emplace_back(engine.strand(i));
        }
    }
    return {executor, probeExecutors};
}

namespace {

asio::awaitable<PingSample> serviceProbe(PingRequest request, std::shared_ptr<RoundCancel> cancel) {
    return PingService::probe(std::move(request), std::move(cancel));
}

} // namespace

// The round keeps a pointer to targets and its completion refers to the local promise; waiting on
// the future keeps both alive until the round is done.
void pingIndexedBlocking(const std::vector<ParsedTarget>& targets, const AppSettings& settings,
                         const IndexedResult& result) {
    std::promise<void> promise;
    auto future = promise.get_future();
    auto [executor, probeExecutors] = engineExecutors();
    startIndexed(
        executor, targets, settings, nullptr, result, [&promise] { promise.set_value(); }, serviceProbe,
        std::move(probeExecutors));
    future.get();
}

std::vector<PingSampleResult> pingBlocking(const std::vector<HostRecord>& records,
                                           const AppSettings& settings) {
    std::promise<std::vector<PingSampleResult>> promise;
    auto future = promise.get_future();
    auto [executor, probeExecutors] = engineExecutors();
    start(
        executor, records, settings, nullptr,
        [&promise](std::vector<PingSampleResult> results) { promise.set_value(std::move(results)); },
        [](PingRequest request, std::shared_ptr<RoundCancel> cancel) {
            return PingService::probe(std::move(request), std::move(cancel));
        },
        std::move(probeExecutors));
    // Results arrive in completion order, not in the order of records, so match them by id.
    return future.get();
}

} // namespace sl::ProbeBatch
