#pragma once

// ICMP echo over unprivileged datagram ICMP sockets (IPv4 and IPv6), matching echo replies and
// the ICMP errors that quote our requests back to the waiting caller.
//
// Threads: the engine is made of 1 to maxShards independent shards. Each shard has its own strand
// of the io_context given at construction, or, when asked for, every shard after the first has an
// io_context and a thread of its own (started with the engine, in the creating thread's network
// namespace, joined when the engine is destroyed). Each shard has its own sockets (one per family
// and source), sequence table, identifier and token; all of a shard's state lives on its strand.
// With one shard this is one socket per family and source. More shards let several threads make
// the system calls at once: on loopback the kernel does the whole echo inside sendto, on the
// sending thread, so one thread caps a large round. Requests are dealt to the shards in turn, or
// go to the shard whose strand is calling. The shared engine's first shard is on
// ProbeContext::get(), the others on threads of their own (see shared()).
//
// ping() may be called from any thread; its completion runs on the handler's associated executor,
// by default the strand of the shard that took the request. Called on a shard's strand, ping()
// sends at once (no hop), and a request that fails before it is sent may complete before ping()
// returns. Nothing on the probe path takes a lock or starts a thread.
//
// Lifetime: the shared engine lives for the process; its sockets stay open. A constructed engine
// must outlive its pings; destroying it closes its sockets and drops unfinished pings' handlers.
// Units: timeouts in milliseconds (at least 100), latencies in milliseconds with fractions.

// Standard headers first: Asio's configuration reads the standard library's, and a unit that
// included Asio first would build its allocation helpers differently from the rest.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/types.h>
#include <thread>
#include <vector>

#include <asio/async_result.hpp>
#include <asio/dispatch.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

namespace sl {

struct ICMPOptions {
    // Not an aggregate on purpose: g++ 12 miscompiles a brace-initialised aggregate temporary
    // holding a std::string inside a co_await expression ("co_await ping(a, {}, t)").
    ICMPOptions() {}

    int payloadSize = 56;
    int ttl = 0; // 0 or less: 64 on IPv4, the kernel's default hop limit on IPv6
    bool dontFragment = false;
    std::string source; // numeric source address; empty for none

    friend bool operator==(const ICMPOptions&, const ICMPOptions&) = default;
};

struct ICMPReply {
    bool success = false;
    std::optional<double> latencyMs;
    std::optional<int> ttl;
    std::optional<std::string> from; // echo sender or reporting router, without zone
    std::optional<std::string> error;
    std::optional<std::int32_t> sendErrno;
    bool unavailable = false; // no ICMP socket for this family or source: use the ping tool

    friend bool operator==(const ICMPReply&, const ICMPReply&) = default;

    static ICMPReply failure(std::string text) {
        ICMPReply r;
        r.error = std::move(text);
        return r;
    }
};

namespace detail {
// A ping waiting for its answer: the engine's one allocation per request.
class ICMPPendingBase {
public:
    virtual ~ICMPPendingBase() = default;
    virtual void complete(ICMPReply&& reply) = 0; // calls the handler once, frees itself
};
} // namespace detail

class ICMPEngine {
public:
    using Strand = asio::strand<asio::io_context::executor_type>;
    using SendFunction = ssize_t (*)(int fd, const void* data, size_t length, int flags, const sockaddr* to,
                                     socklen_t toLength);

    static constexpr int maxShards = 16;

    // send is ::sendto except in tests that simulate send failures. `shards` is clamped to
    // 1...maxShards. With `ownThreads`, every shard after the first runs on an io_context and a
    // thread of its own instead of on `io`.
    explicit ICMPEngine(asio::io_context& io, SendFunction send = nullptr, int shards = 1,
                        bool ownThreads = false);
    ~ICMPEngine();
    ICMPEngine(const ICMPEngine&) = delete;
    ICMPEngine& operator=(const ICMPEngine&) = delete;

    // The process's engine on the probe io_context; created on first use, thread-safely. It has
    // as many shards as setSharedShards asked for before that, else as the probe io_context has
    // threads; the shards after the first run on threads of their own.
    static ICMPEngine& shared();
    // Shards of the shared engine (clamped to 1...maxShards); effective only before its first use.
    static void setSharedShards(int shards);

    // One echo to a numeric IPv4 or IPv6 address; completes exactly once with an ICMPReply.
    // Token: asio::use_awaitable (default), a handler void(ICMPReply), or any Asio token.
    template <typename Token = asio::use_awaitable_t<>>
    auto ping(std::string address, ICMPOptions options, int timeoutMs, Token&& token = Token()) {
        return asio::async_initiate<Token, void(ICMPReply)>(
            [this](auto handler, std::string a, ICMPOptions o, int t) {
                using Handler = decltype(handler);
                const std::size_t shard = pickShard();
                submit(shard, new PendingOp<Handler>(std::move(handler), strand(shard)), std::move(a),
                       std::move(o), t);
            },
            token, std::move(address), std::move(options), timeoutMs);
    }

    // Fixed at creation (of shard `shard`); safe from any thread.
    std::uint16_t identifier(std::size_t shard = 0) const;
    std::uint32_t token(std::size_t shard = 0) const;

    // Counters for tests and benchmarks, summed over the shards; safe from any thread.
    struct Counters {
        std::uint64_t sends = 0;        // sendto calls
        std::uint64_t optionWrites = 0; // TTL and don't-fragment setsockopt calls
        std::uint64_t socketsOpened = 0;
        std::uint64_t dropped = 0; // received datagrams that completed nothing
    };
    Counters counters() const;

    std::size_t shardCount() const;
    Strand strand(std::size_t shard = 0) const;

    struct Impl;

private:
    template <typename Handler> class PendingOp final : public detail::ICMPPendingBase {
    public:
        PendingOp(Handler h, const Strand& fallback)
            : handler_(std::move(h)), work_(asio::get_associated_executor(handler_, fallback)) {}
        void complete(ICMPReply&& reply) override {
            auto handler = std::move(handler_);
            auto work = std::move(work_);
            delete this;
            asio::dispatch(work.get_executor(), [h = std::move(handler), r = std::move(reply)]() mutable {
                std::move(h)(std::move(r));
            });
        }

    private:
        Handler handler_;
        asio::executor_work_guard<asio::associated_executor_t<Handler, Strand>> work_;
    };

    // The calling shard's index when called on a shard's strand, else the next shard in turn.
    std::size_t pickShard();
    void submit(std::size_t shard, detail::ICMPPendingBase* op, std::string address, ICMPOptions options,
                int timeoutMs);

    // Shards after the first run on io_contexts of their own, one thread each: one thread per
    // context spares the hand-offs between threads that share one context's reactor. Declared
    // before shards_, so the contexts outlive the shards' sockets and timers.
    struct Lane;
    std::vector<std::unique_ptr<Lane>> lanes_;
    std::vector<std::shared_ptr<Impl>> shards_;
    std::atomic<std::size_t> nextShard_{0};
};

} // namespace sl
