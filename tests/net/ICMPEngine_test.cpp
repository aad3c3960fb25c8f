/*
 * Exercises ICMPEngine against real kernel sockets inside network namespaces, from plain loopback
 * echoes to errors sent back by a router. Prober runs an io_context on its own thread and turns a
 * completion handler into a future, so the test thread can wait with a limit. ForgingPeer answers
 * in place of the kernel, and RequestSniffer reads requests that a filter drops later; together
 * they show which answers the engine accepts as its own. The ICMPEngineRouted fixture puts a
 * router between client and target for hop counts, errors and packet sizes. One test starts this
 * same binary again as an unprivileged user and judges it by its status and output.
 */
#include "probing/ICMPEngine.h"

#include "probing/ICMPPacket.h"
#include "probing/SocketAddress.h"

#include "support/Netns.h"
#include "support/TestNetwork.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <memory>
#include <net/if.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <span>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace sl {
namespace {

using namespace std::chrono_literals;
using test::Netns;
using test::NetnsScope;
using test::RoutedNetwork;

// An engine whose io_context runs on a thread started inside a namespace, so that the sockets it
// opens belong there. Every wait is bounded.
class Prober {
public:
    // A new thread inherits the network namespace of the thread that starts it, so both the thread
    // and the engine are created while the scope is in force. `send` lets a test replace the
    // system's send call, as failWithNoBuffers does.
    explicit Prober(const Netns& ns, ICMPEngine::SendFunction send = nullptr) {
        NetnsScope scope(ns);
        // Started in the body and not in the initialiser list: by now done_ and guard_, which the
        // thread depends on, are constructed.
        thread_ = std::thread([this] {
            io_.run();
            done_ = true;
        });
        engine_.emplace(io_, send);
    }
    // The order matters. The engine goes first, while the loop still runs; releasing the guard
    // then lets run() return by itself once it has no work left. After at most about 2 s (200
    // waits of 10 ms) stop() ends a loop that still has work, so that join() does not wait for it.
    ~Prober() {
        engine_.reset();
        guard_.reset();
        for (int i = 0; i < 200 && !done_; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        io_.stop();
        thread_.join();
    }

    ICMPEngine& engine() { return *engine_; }

    // Returns at once; the reply arrives through the future from the loop's thread. The promise is
    // shared because it cannot be copied while the handler may have to be, and because it must
    // outlive a caller that gave up waiting. A second completion of the same ping would make
    // set_value throw.
    std::future<ICMPReply> start(const std::string& address, ICMPOptions options = {}, int timeoutMs = 2000) {
        auto promise = std::make_shared<std::promise<ICMPReply>>();
        auto future = promise->get_future();
        engine_->ping(address, std::move(options), timeoutMs,
                      [promise](ICMPReply r) { promise->set_value(std::move(r)); });
        return future;
    }

    // Blocks the caller, so it must not be called from a completion handler: the loop's thread
    // would be waiting for itself. The wait is the ping's own timeout plus 10 s, 12 s by default.
    // If that passes, the failure is recorded and a failed reply returned, so the test can go on.
    ICMPReply ping(const std::string& address, ICMPOptions options = {}, int timeoutMs = 2000) {
        auto future = start(address, std::move(options), timeoutMs);
        if (future.wait_for(std::chrono::milliseconds(timeoutMs) + 10s) != std::future_status::ready) {
            ADD_FAILURE() << "ping " << address << " never completed";
            return ICMPReply::failure("test: no completion");
        }
        return future.get();
    }

private:
    // Declared first and therefore destroyed last, after the guard and the engine that refer to
    // it.
    asio::io_context io_;
    // The thread calls run() before the engine exists. Without this guard the loop could find no
    // work and return at once.
    asio::executor_work_guard<asio::io_context::executor_type> guard_{io_.get_executor()};
    // Set by the loop's thread and read by the destructor, which uses it for a wait with a limit;
    // join() offers none.
    std::atomic<bool> done_{false};
    std::thread thread_;
    std::optional<ICMPEngine> engine_;
};

// `count` echoes to 127.<second>.x.y (250 hosts per x, from .1); whether all completed within
// 20 s and how many succeeded. The tally outlives a late completion.
struct EchoTally {
    bool allCompleted = false;
    int succeeded = 0;
};

EchoTally echoLoopbackRange(ICMPEngine& engine, int second, int count) {
    struct State {
        std::atomic<int> succeeded{0};
        std::atomic<int> completed{0};
        std::promise<void> all;
    };
    // The handlers share ownership of the state, so one that runs after this function has returned
    // still finds its counters.
    auto state = std::make_shared<State>();
    auto all = state->all.get_future();
    for (int i = 0; i < count; ++i) {
        const std::string address = "127." + std::to_string(second) + "." + std::to_string(i / 250) + "." +
                                    std::to_string(1 + i % 250);
        engine.ping(address, {}, 3000, [state, count](ICMPReply r) {
            // The success is counted before the completion, so once the last completion sets the
            // promise the total is final. The increment is atomic and hands out distinct values,
            // so just one handler sees `count`, even with shards on several threads.
            state->succeeded += r.success ? 1 : 0;
            if (++state->completed == count) {
                state->all.set_value();
            }
        });
    }
    const bool completed = all.wait_for(20s) == std::future_status::ready;
    return {completed, state->succeeded.load()};
}

// Checks that a success carries no trace of an error as well as having the right sender.
void expectEcho(const ICMPReply& r, const std::string& from) {
    EXPECT_TRUE(r.success) << r.error.value_or("");
    EXPECT_EQ(r.from, from);
    EXPECT_EQ(r.error, std::nullopt);
    EXPECT_EQ(r.sendErrno, std::nullopt);
    EXPECT_FALSE(r.unavailable);
    // ASSERT leaves this helper, not the calling test, and does so before the empty optional would
    // be dereferenced.
    ASSERT_TRUE(r.latencyMs);
    EXPECT_GE(*r.latencyMs, 0.0);
    EXPECT_LT(*r.latencyMs, 2000.0);
}

// `from` is the address that reported the error, or nullopt when nobody did, as with a timeout or
// a malformed address. A reply marked unavailable does not pass here; tests that expect one
// compare its fields themselves.
void expectFailure(const ICMPReply& r, const std::string& error, const std::optional<std::string>& from) {
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error, error);
    EXPECT_EQ(r.from, from);
    EXPECT_EQ(r.latencyMs, std::nullopt);
    EXPECT_EQ(r.ttl, std::nullopt);
    EXPECT_FALSE(r.unavailable);
}

TEST(ICMPEngineLoopback, EchoesOverBothFamiliesAndPayloadSizes) {
    SL_REQUIRE_ROOT();
    Netns ns("slicmp");
    Prober p(ns);
    for (const char* address : {"127.0.0.1", "127.0.0.2", "127.1.2.3", "127.255.255.254", "::1"}) {
        SCOPED_TRACE(address);
        auto r = p.ping(address);
        expectEcho(r, address);
        EXPECT_EQ(r.ttl, 64); // the kernel's default on the answering side
    }
    // Short payloads are matched by the socket's identifier, long ones by the token; the largest
    // sizes are cut to what one datagram holds.
    for (int size : {-1, 0, 2, 3, 4, 1000, 70000}) {
        for (const char* address : {"127.0.0.1", "::1"}) {
            SCOPED_TRACE(std::string(address) + " payload " + std::to_string(size));
            ICMPOptions o;
            o.payloadSize = size;
            expectEcho(p.ping(address, o), address);
        }
    }
    // One socket per address family served all 19 pings, whatever their target or payload size.
    EXPECT_EQ(p.engine().counters().socketsOpened, 2u);
}

TEST(ICMPEngineLoopback, CoroutinesAndHandlersBothComplete) {
    SL_REQUIRE_ROOT();
    Netns ns("slicmp");
    Prober p(ns);
    asio::io_context caller;
    // Needs no lock: the coroutines resume on `caller`, which this thread alone runs, while the
    // engine completes the pings on the Prober's thread.
    std::vector<ICMPReply> replies;
    // Many in flight at once from one coroutine per request, on another io_context.
    for (int i = 0; i < 500; ++i) {
        asio::co_spawn(
            caller,
            [&, i]() -> asio::awaitable<void> {
                // The coroutines first run inside run_for, after the loop has finished, which is
                // why `i` is captured by copy.
                auto r = co_await p.engine().ping(
                    "127.0." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250), {}, 3000);
                replies.push_back(std::move(r));
            },
            asio::detached);
    }
    caller.run_for(15s); // returns once every coroutine is done
    ASSERT_EQ(replies.size(), 500u);
    for (const auto& r : replies) {
        EXPECT_TRUE(r.success) << r.error.value_or("");
    }
    std::promise<ICMPReply> promise;
    // The handler form is called from a plain thread here. The promise is captured by reference
    // and must still exist when the handler runs; the 1 s timeout lies well within the 10 s wait.
    p.engine().ping("::1", {}, 1000, [&](ICMPReply r) { promise.set_value(std::move(r)); });
    auto f = promise.get_future();
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    expectEcho(f.get(), "::1");
}

// Shards on threads of their own (started in the namespace that builds the engine) answer every
// echo; an engine destroyed with pings still in flight drops them and its threads end.
TEST(ICMPEngineLoopback, ShardsOnThreadsOfTheirOwn) {
    SL_REQUIRE_ROOT();
    Netns ns("slicmplanes");
    // One thread runs this context, hence the concurrency hint of 1; the four shards bring their
    // own threads, as the last constructor argument asks.
    asio::io_context io(1);
    auto guard = asio::make_work_guard(io);
    std::thread runner;
    {
        NetnsScope scope(ns);
        runner = std::thread([&io] { io.run(); });
        ICMPEngine engine(io, nullptr, 4, true);
        ASSERT_EQ(engine.shardCount(), 4u);
        constexpr int n = 2000;
        const EchoTally tally = echoLoopbackRange(engine, 2, n);
        ASSERT_TRUE(tally.allCompleted);
        EXPECT_EQ(tally.succeeded, n);
        // All targets are IPv4, so the count is one socket for each of the four shards.
        EXPECT_EQ(engine.counters().socketsOpened, 4u);

        ICMPEngine leaving(io, nullptr, 3, true);
        // 300 pings go to 250 addresses: from i = 250 on, .1 to .50 are used a second time. The 5
        // s timeout is far longer than the loop takes, and the handler captures nothing that the
        // engine's end could leave dangling.
        for (int i = 0; i < 300; ++i) {
            leaving.ping("127.3.0." + std::to_string(1 + i % 250), {}, 5000, [](ICMPReply) {});
        }
    } // `leaving` goes with pings in flight, then `engine`
    // Both engines are gone by now, so the loop they were built on can be released and stopped.
    guard.reset();
    io.stop();
    runner.join();
}

// Several shards on an io_context run by several threads: the requests are dealt to every
// shard (one socket each), every echo completes once, the counters add up over the shards.
TEST(ICMPEngineLoopback, ShardsShareTheWorkAcrossThreads) {
    SL_REQUIRE_ROOT();
    Netns ns("slicmp");
    // The hint matches the three threads below. They start inside the scope, so a socket opened on
    // one of them belongs to the namespace.
    asio::io_context io(3);
    auto guard = asio::make_work_guard(io);
    std::vector<std::thread> threads;
    {
        NetnsScope scope(ns);
        for (int i = 0; i < 3; ++i) {
            threads.emplace_back([&io] { io.run(); });
        }
    }
    {
        // The inner block ends the engine while the three threads still run its io_context.
        ICMPEngine engine(io, nullptr, 3);
        ASSERT_EQ(engine.shardCount(), 3u);
        constexpr int n = 3000;
        const EchoTally tally = echoLoopbackRange(engine, 1, n);
        ASSERT_TRUE(tally.allCompleted);
        EXPECT_EQ(tally.succeeded, n);
        const auto counters = engine.counters();
        EXPECT_GE(counters.sends, static_cast<std::uint64_t>(n));
        EXPECT_EQ(counters.socketsOpened, 3u);
    }
    // The shard count is clamped to the range from 1 to maxShards: 99 becomes maxShards and 0
    // becomes 1.
    EXPECT_EQ(ICMPEngine(io, nullptr, 99).shardCount(), static_cast<std::size_t>(ICMPEngine::maxShards));
    EXPECT_EQ(ICMPEngine(io, nullptr, 0).shardCount(), 1u);
    guard.reset();
    std::this_thread::sleep_for(50ms);
    io.stop();
    for (auto& t : threads) {
        t.join();
    }
}

TEST(ICMPEngineLoopback, InvalidAddressesAndTimeouts) {
    SL_REQUIRE_ROOT();
    Netns ns("slicmp");
    ASSERT_EQ(
        ns.exec("nft add table inet t && nft add chain inet t in '{ type filter hook input priority 0; }' && "
                "nft add rule inet t in ip daddr 127.0.0.9 drop && "
                "nft add rule inet t in ip6 daddr ::1 icmpv6 type echo-request drop"),
        0);
    Prober p(ns);
    for (const char* address : {"", "localhost", "127.1", "300.1.1.1", "[::1]"}) {
        auto r = p.ping(address);
        expectFailure(r, "Not an IP address", std::nullopt);
        EXPECT_EQ(r.sendErrno, std::nullopt);
    }
    // The engine raises short timeouts to 100 ms: 0 and 50 both wait at least 100, while 101 and
    // 300 are kept as given. Just the lower bound is checked, since a busy machine may take
    // longer.
    struct Case {
        const char* address;
        int timeoutMs;
        int waitsMs;
    } cases[] = {{"127.0.0.9", 0, 100}, {"127.0.0.9", 50, 100}, {"127.0.0.9", 101, 101}, {"::1", 300, 300}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " " + std::to_string(c.timeoutMs));
        const auto start = std::chrono::steady_clock::now();
        auto r = p.ping(c.address, {}, c.timeoutMs);
        const auto waited = std::chrono::steady_clock::now() - start;
        expectFailure(r, "Timeout", std::nullopt);
        EXPECT_GE(waited, std::chrono::milliseconds(c.waitsMs));
    }
    // The others are still answered.
    expectEcho(p.ping("127.0.0.8"), "127.0.0.8");
}

TEST(ICMPEngineLoopback, EverySequenceNumberInFlight) {
    SL_REQUIRE_ROOT();
    Netns ns("slicmp");
    ASSERT_EQ(
        ns.exec("nft add table ip t && nft add chain ip t in '{ type filter hook input priority 0; }' && "
                "nft add rule ip t in ip daddr 127.0.0.9 drop"),
        0);
    Prober p(ns);
    std::atomic<int> timeouts{0}, others{0};
    // 65,536 sequence numbers: the last free one is the next candidate, so all of them fill.
    for (int i = 0; i < 65536; ++i) {
        p.engine().ping("127.0.0.9", {}, 8000,
                        [&](ICMPReply r) { (r.error == "Timeout" ? timeouts : others)++; });
    }
    // ping() returns before the request is sent, so the counter tells when the numbers are really
    // taken. The loop gives up after 7000 polls.
    for (int i = 0; i < 7000 && p.engine().counters().sends < 65536; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(p.engine().counters().sends, 65536u);
    // This is request 65,537. It is refused before a send is tried, so there is a message but no
    // errno.
    auto r = p.ping("127.0.0.1");
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error, "Too many pings in flight");
    EXPECT_EQ(r.sendErrno, std::nullopt);
    // Up to 30 s for the 8 s timeouts to be delivered. Each request must end in "Timeout"; a
    // different outcome would be counted in `others`.
    for (int i = 0; i < 300 && timeouts + others < 65536; ++i) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(timeouts.load(), 65536);
    EXPECT_EQ(others.load(), 0);
    // Every number is free again.
    expectEcho(p.ping("127.0.0.1"), "127.0.0.1");
}

// A raw ICMP socket in the namespace that sees the engine's requests (the kernel itself does not
// answer there) and sends forged answers from `self`.
class ForgingPeer {
public:
    // Binding to `self` limits what is received to datagrams sent to that address and makes it the
    // source of the answers. Create the peer before the ping starts, or it can miss the request.
    ForgingPeer(const Netns& ns, bool ipv6, const std::string& self) : ipv6_(ipv6) {
        NetnsScope scope(ns);
        fd_ = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_RAW, ipv6 ? int{IPPROTO_ICMPV6} : int{IPPROTO_ICMP});
        auto local = SocketAddress::numeric(self);
        if (fd_ < 0 || !local || bind(fd_, local->sockaddrPtr(), local->length()) != 0) {
            throw std::runtime_error("raw socket");
        }
    }
    ~ForgingPeer() { close(fd_); }

    // The next echo request as its ICMP message (with the IPv4 header in `ipHeader`).
    std::vector<std::uint8_t> nextRequest(std::vector<std::uint8_t>& ipHeader) {
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) {
                continue;
            }
            std::vector<std::uint8_t> buf(70000);
            const ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
            if (n <= 0) {
                continue;
            }
            buf.resize(static_cast<std::size_t>(n));
            // An IPv4 raw socket delivers the IP header too; the low four bits of its first byte
            // count 32-bit words, so 0x45 means 5 * 4 = 20 bytes to skip. An IPv6 raw socket
            // delivers the ICMP message alone, which leaves ipHeader empty. Echo requests are type
            // 8 in ICMP and 128 in ICMPv6.
            std::size_t skip = ipv6_ ? 0 : std::size_t{buf[0] & 0x0Fu} * 4;
            if (buf.size() < skip + 8 || buf[skip] != (ipv6_ ? 128 : 8)) {
                continue;
            }
            ipHeader.assign(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(skip));
            return {buf.begin() + static_cast<std::ptrdiff_t>(skip), buf.end()};
        }
        ADD_FAILURE() << "no echo request seen";
        return {};
    }

    // For IPv4 the sender of a raw ICMP message supplies the checksum. Its field is zeroed first
    // because the sum covers it, and the result is stored high byte first. For ICMPv6 the kernel
    // fills it in.
    void send(std::vector<std::uint8_t> message, const std::string& to) {
        if (!ipv6_ && message.size() >= 4) {
            message[2] = message[3] = 0;
            const auto sum = ICMPPacket::checksum(message);
            message[2] = static_cast<std::uint8_t>(sum >> 8);
            message[3] = static_cast<std::uint8_t>(sum);
        }
        auto dest = SocketAddress::numeric(to);
        ASSERT_TRUE(dest);
        ASSERT_EQ(sendto(fd_, message.data(), message.size(), 0, dest->sockaddrPtr(), dest->length()),
                  static_cast<ssize_t>(message.size()));
    }

    // The request turned into an echo reply, with the token bytes flipped when asked.
    std::vector<std::uint8_t> reply(std::vector<std::uint8_t> request, bool wrongToken) const {
        // Changing the type is enough: identifier, sequence number and payload stay as sent, and
        // send() renews the IPv4 checksum.
        request[0] = ipv6_ ? 129 : 0;
        if (wrongToken) {
            // The payload starts after the 8-byte ICMP header, so byte 8 is the first of the
            // token. XOR with a nonzero value is sure to change it.
            request[8] ^= 0x5A;
        }
        return request;
    }

    // A time-exceeded error quoting the request's headers and `quotedPayload` payload bytes.
    std::vector<std::uint8_t> timeExceeded(const std::vector<std::uint8_t>& ipHeader,
                                           const std::vector<std::uint8_t>& request,
                                           std::size_t quotedPayload, bool wrongToken) const {
        // The 8-byte head of the error: type 11 for ICMP or 3 for ICMPv6, with code 0 for a hop
        // limit exceeded in transit. The quoted headers follow it.
        std::vector<std::uint8_t> m{static_cast<std::uint8_t>(ipv6_ ? 3 : 11), 0, 0, 0, 0, 0, 0, 0};
        std::vector<std::uint8_t> header = ipHeader;
        if (ipv6_) {
            header.assign(40, 0); // ::1 to ::1, next header ICMPv6
            // nextRequest has no IPv6 header to offer, so one is built: version 6 in the top four
            // bits, 58 for ICMPv6 in byte 6 and hop limit 1 in byte 7. Source and destination fill
            // bytes 8 to 23 and 24 to 39, so a 1 in the last byte of each makes both ::1.
            header[0] = 0x60;
            header[6] = 58;
            header[7] = 1;
            header[23] = 1;
            header[39] = 1;
        }
        m.insert(m.end(), header.begin(), header.end());
        // Eight bytes of ICMP header plus the payload asked for. With 0 the quote ends before the
        // token and leaves just identifier and sequence number to match by; the test for a foreign
        // token needs more than 8 bytes.
        std::vector<std::uint8_t> quoted(request.begin(),
                                         request.begin() + static_cast<std::ptrdiff_t>(8 + quotedPayload));
        if (wrongToken && quoted.size() > 8) {
            quoted[8] ^= 0x5A;
        }
        m.insert(m.end(), quoted.begin(), quoted.end());
        return m;
    }

private:
    bool ipv6_;
    int fd_ = -1;
};

TEST(ICMPEngineLoopback, OnlyAnswersCarryingOurTokenComplete) {
    SL_REQUIRE_ROOT();
    Netns ns("slicmp");
    // The kernel would otherwise answer the echo itself and complete the ping before the forged
    // answer.
    ASSERT_EQ(ns.exec("sysctl -q -w net.ipv4.icmp_echo_ignore_all=1 net.ipv6.icmp.echo_ignore_all=1"), 0);
    Prober p(ns);
    for (bool ipv6 : {false, true}) {
        SCOPED_TRACE(ipv6 ? "IPv6" : "IPv4");
        // IPv6 loopback has the single address ::1, so there the peer and the engine share it; in
        // IPv4 they are told apart.
        const std::string target = ipv6 ? "::1" : "127.0.0.9";
        const std::string us = ipv6 ? "::1" : "127.0.0.1";
        ForgingPeer peer(ns, ipv6, target);
        std::vector<std::uint8_t> ip;

        // A reply with a foreign token is dropped; the right one completes the request.
        auto pending = p.start(target, {}, 5000);
        auto request = peer.nextRequest(ip);
        ASSERT_GE(request.size(), 12u);
        auto dropped = p.engine().counters().dropped;
        peer.send(peer.reply(request, /*wrongToken=*/true), us);
        // Waits up to 5 s for the drop to be counted. That shows the forgery was processed;
        // without it, the check that the ping is still pending could pass merely because the
        // answer had not arrived.
        for (int i = 0; i < 1000 && p.engine().counters().dropped == dropped; ++i) {
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_GT(p.engine().counters().dropped, dropped);
        EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout);
        peer.send(peer.reply(request, false), us);
        ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
        expectEcho(pending.get(), target);

        // An error quoting our request with a foreign token is dropped; one with ours is reported.
        pending = p.start(target, {}, 5000);
        request = peer.nextRequest(ip);
        ASSERT_GE(request.size(), 12u);
        dropped = p.engine().counters().dropped;
        peer.send(peer.timeExceeded(ip, request, 8, /*wrongToken=*/true), us);
        for (int i = 0; i < 1000 && p.engine().counters().dropped == dropped; ++i) {
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_GT(p.engine().counters().dropped, dropped);
        EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout);
        // The peer is bound to the target address, so the error is reported as coming from the
        // target and not from a router.
        peer.send(peer.timeExceeded(ip, request, 8, false), us);
        ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
        expectFailure(pending.get(), "TTL expired in transit", target);

        // An error quoting only the headers (no token) still matches by the socket's identifier.
        pending = p.start(target, {}, 5000);
        request = peer.nextRequest(ip);
        ASSERT_GE(request.size(), 8u);
        peer.send(peer.timeExceeded(ip, request, 0, false), us);
        ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
        expectFailure(pending.get(), "TTL expired in transit", target);

        // A reply after its timeout finds nothing; the caller already has "Timeout".
        pending = p.start(target, {}, 100);
        // The request is captured for later use; its genuine answer is held back until the 100 ms
        // timeout has completed the ping.
        request = peer.nextRequest(ip);
        ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
        expectFailure(pending.get(), "Timeout", std::nullopt);
        dropped = p.engine().counters().dropped;
        peer.send(peer.reply(request, false), us);
        for (int i = 0; i < 1000 && p.engine().counters().dropped == dropped; ++i) {
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_GT(p.engine().counters().dropped, dropped);
    }
}

// Sees the engine's echo requests on loopback before the input filter can drop them: a packet
// socket gets each datagram as it is sent.
class RequestSniffer {
public:
    struct Request {
        // Kept as text so that `to` can be looked up among the target strings and `from` passed to
        // ForgingPeer::send.
        std::string from, to;
        std::vector<std::uint8_t> icmp; // the ICMP message
    };

    RequestSniffer(const Netns& ns, bool ipv6) : ipv6_(ipv6) {
        NetnsScope scope(ns);
        // Only a socket for every protocol sees what leaves.
        fd_ = socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_ALL));
        sockaddr_ll at{};
        at.sll_family = AF_PACKET;
        at.sll_protocol = htons(ETH_P_ALL);
        at.sll_ifindex = static_cast<int>(if_nametoindex("lo"));
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
            throw std::runtime_error("packet socket");
        }
    }
    ~RequestSniffer() { close(fd_); }

    // The next `count` echo requests sent, within 5 s.
    std::vector<Request> take(std::size_t count) {
        std::vector<Request> out;
        const auto until = std::chrono::steady_clock::now() + 5s;
        std::vector<std::uint8_t> buf(70000);
        while (out.size() < count && std::chrono::steady_clock::now() < until) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) {
                continue;
            }
            sockaddr_ll from{};
            socklen_t fromLength = sizeof from;
            const ssize_t n =
                recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
            // Loopback shows each datagram twice, leaving and arriving.
            if (n <= 0 || from.sll_pkttype != PACKET_OUTGOING ||
                from.sll_protocol != htons(ipv6_ ? ETH_P_IPV6 : ETH_P_IP)) {
                continue;
            }
            if (auto r = request({buf.data(), static_cast<std::size_t>(n)})) {
                out.push_back(std::move(*r));
            }
        }
        return out;
    }

private:
    // Returns nullopt for whatever is not an echo request of the chosen family. Both addresses are
    // turned into text, and the ICMP message is copied out because take() reuses its buffer.
    std::optional<Request> request(std::span<const std::uint8_t> d) const {
        const int family = ipv6_ ? AF_INET6 : AF_INET;
        // An IPv6 header is 40 bytes; an IPv4 one gives its length in words in the low bits of
        // byte 0. An empty packet yields 0. The checks on size and on zero come before the first
        // index below, so a short packet is rejected without being read past its end.
        const std::size_t header = ipv6_ ? 40 : std::size_t{d.empty() ? 0u : d[0] & 0x0Fu} * 4;
        if (d.size() < header + 8 || header == 0 || d[ipv6_ ? 6 : 9] != (ipv6_ ? 58 : 1) ||
            d[header] != (ipv6_ ? 128 : 8)) {
            return std::nullopt;
        }
        char a[INET6_ADDRSTRLEN], b[INET6_ADDRSTRLEN];
        // Byte offsets of the addresses in the header: 12 and 16 in IPv4, 8 and 24 in IPv6.
        const std::size_t source = ipv6_ ? 8 : 12, destination = ipv6_ ? 24 : 16;
        inet_ntop(family, d.data() + source, a, sizeof a);
        inet_ntop(family, d.data() + destination, b, sizeof b);
        return Request{a, b, {d.begin() + static_cast<std::ptrdiff_t>(header), d.end()}};
    }

    bool ipv6_;
    int fd_ = -1;
};

// Every echo request is dropped, and a raw socket answers each with a forged reply that carries
// its identifier and sequence number but not the whole token, once from the target itself and
// once from another target: a request that sent the token completes only with the token back.
TEST(ICMPEngineLoopback, ForgedRepliesWithoutTheTokenCompleteNothing) {
    SL_REQUIRE_ROOT();
    Netns ns("slicmforge");
    constexpr int hosts = 20;
    // The filter drops echo requests on arrival, so neither the kernel nor a raw socket sees them,
    // while the forged replies, being of another type, pass. IPv6 loopback has just ::1, so twenty
    // more addresses are added; nodad makes them usable at once.
    ASSERT_EQ(
        ns.exec("nft add table inet t && nft add chain inet t in '{ type filter hook input priority 0; }' "
                "&& nft add rule inet t in icmp type echo-request drop && "
                "nft add rule inet t in icmpv6 type echo-request drop && "
                "for i in $(seq 1 " +
                std::to_string(hosts) +
                "); do ip -6 addr add fd42:0:0:1::$i/128 dev lo nodad || exit 1; done"),
        0);
    Prober p(ns);
    // Forged lengths differ: none sends the bare 8-byte header, tokenCutShort 11 bytes, and
    // foreignToken the full length of the request with its first token byte changed.
    enum class Payload { none, tokenCutShort, foreignToken };
    struct Case {
        const char* name;
        bool ipv6;
        Payload payload;
    } cases[] = {
        {"IPv4, empty payload", false, Payload::none},
        {"IPv6, empty payload", true, Payload::none},
        {"IPv4, first 3 token bytes", false, Payload::tokenCutShort},
        {"IPv6, first 3 token bytes", true, Payload::tokenCutShort},
        {"IPv4, foreign token", false, Payload::foreignToken},
        {"IPv6, foreign token", true, Payload::foreignToken},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> targets;
        for (int i = 1; i <= hosts; ++i) {
            targets.push_back(c.ipv6 ? "fd42:0:0:1::" + std::to_string(i) : "127.0.9." + std::to_string(i));
        }
        // Opened before the pings start, so the requests wait in its buffer until take() reads
        // them.
        RequestSniffer sniffer(ns, c.ipv6);
        std::vector<std::unique_ptr<ForgingPeer>> peers;
        for (const auto& t : targets) {
            peers.push_back(std::make_unique<ForgingPeer>(ns, c.ipv6, t));
        }
        std::vector<std::future<ICMPReply>> pending;
        for (const auto& t : targets) {
            // The 1.5 s must cover sniffing and forging, as the forgeries are meant to arrive
            // while the requests are in flight.
            pending.push_back(p.start(t, {}, 1500));
        }
        const auto requests = sniffer.take(hosts);
        ASSERT_EQ(requests.size(), static_cast<std::size_t>(hosts));
        const auto dropped = p.engine().counters().dropped;
        for (const auto& request : requests) {
            ASSERT_GE(request.icmp.size(), 12u);
            // The first 8 bytes hold the type, the checksum, the identifier and the sequence
            // number, which is what a reply needs to look like an answer to this request.
            std::vector<std::uint8_t> forged(request.icmp.begin(), request.icmp.begin() + 8);
            if (c.payload == Payload::tokenCutShort) {
                forged.insert(forged.end(), request.icmp.begin() + 8, request.icmp.begin() + 11);
            } else if (c.payload == Payload::foreignToken) {
                forged.insert(forged.end(), request.icmp.begin() + 8, request.icmp.end());
                forged[8] ^= 0x5A;
            }
            forged[0] = c.ipv6 ? 129 : 0;
            const auto own = std::find(targets.begin(), targets.end(), request.to);
            ASSERT_NE(own, targets.end()) << request.to;
            const auto index = static_cast<std::size_t>(own - targets.begin());
            peers[index]->send(forged, request.from);
            // The same bytes come from a neighbouring target, so the sender is wrong too. The
            // modulo wraps the last peer, index 19, to index 0.
            peers[(index + 1) % peers.size()]->send(forged, request.from);
        }
        for (auto& f : pending) {
            ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
            expectFailure(f.get(), "Timeout", std::nullopt);
        }
        // The forgeries reached the engine: it read and dropped every one.
        EXPECT_GE(p.engine().counters().dropped, dropped + 2 * hosts);
    }
}

TEST(ICMPEngineLoopback, SourcesAndOptionWrites) {
    SL_REQUIRE_ROOT();
    Netns ns("slicmp");
    Prober p(ns);
    ICMPOptions o;
    // Socket options are written only when they differ from what the socket already has. The first
    // ping writes two, the second none, a TTL of 300 (cut to 255) one more, and the explicit 255
    // none, which makes 3.
    expectEcho(p.ping("127.0.0.1", o), "127.0.0.1");
    EXPECT_EQ(p.engine().counters().optionWrites, 2u); // TTL and don't-fragment, both explicit once
    expectEcho(p.ping("127.0.0.3", o), "127.0.0.3");
    EXPECT_EQ(p.engine().counters().optionWrites, 2u);
    o.ttl = 300;
    expectEcho(p.ping("127.0.0.1", o), "127.0.0.1");
    o.ttl = 255;
    expectEcho(p.ping("127.0.0.1", o), "127.0.0.1"); // 300 was written as 255
    EXPECT_EQ(p.engine().counters().optionWrites, 3u);

    // A source of the other family is dropped: the unbound socket serves.
    o.source = "::1";
    expectEcho(p.ping("127.0.0.1", o), "127.0.0.1");
    EXPECT_EQ(p.engine().counters().socketsOpened, 1u);
    // A source of the right family gets a socket bound to it, which is the second one; the unbound
    // socket stays open for pings without a source.
    o.source = "127.0.0.5";
    expectEcho(p.ping("127.0.0.1", o), "127.0.0.1");
    EXPECT_EQ(p.engine().counters().socketsOpened, 2u);

    // A source that is not on the machine: unavailable every time, and the family stays usable.
    for (int i = 0; i < 2; ++i) {
        o.source = "198.18.200.1";
        auto r = p.ping("127.0.0.1", o);
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.error, "ICMP is not available");
        EXPECT_TRUE(r.unavailable);
        o.source = "fd42:200::1";
        r = p.ping("::1", o);
        EXPECT_EQ(r.error, "ICMP is not available");
        EXPECT_TRUE(r.unavailable);
    }
    expectEcho(p.ping("127.0.0.1"), "127.0.0.1");
    expectEcho(p.ping("::1"), "::1");
}

// With the group range closed, the kernel refuses datagram ICMP sockets even though this test runs
// as root. The ping must then report `unavailable`, which sets a missing facility apart from a
// host that does not answer.
TEST(ICMPEngineLoopback, ClosedPingGroupMakesFamiliesUnavailable) {
    SL_REQUIRE_ROOT();
    Netns ns("slicmp", /*openPingGroup=*/false);
    Prober p(ns);
    for (int i = 0; i < 2; ++i) {
        for (const char* address : {"127.0.0.1", "::1"}) {
            auto r = p.ping(address);
            EXPECT_FALSE(r.success);
            EXPECT_EQ(r.error, "ICMP is not available");
            EXPECT_TRUE(r.unavailable);
            EXPECT_EQ(r.sendErrno, std::nullopt);
        }
    }
    // The counter covers sockets that were really opened, so four refused attempts leave it at 0.
    EXPECT_EQ(p.engine().counters().socketsOpened, 0u);
}

// The replacement below has the parameters of sendto and no room for state of its own, so its
// calls are counted here. The counter is atomic because the engine's thread raises it while the
// test thread reads it.
std::atomic<int> failingSends{0};
ssize_t failWithNoBuffers(int, const void*, size_t, int, const sockaddr*, socklen_t) {
    ++failingSends;
    // Fails the way sendto does, with errno set and -1 returned, since the engine takes the reason
    // from errno.
    errno = ENOBUFS;
    return -1;
}

TEST(ICMPEngineLoopback, NoBufferSpaceIsRetriedThenReported) {
    SL_REQUIRE_ROOT();
    Netns ns("slicmp");
    Prober p(ns, failWithNoBuffers);
    // The counter outlives the test, so a repeated run in the same process has to start from 0.
    failingSends = 0;
    const auto start = std::chrono::steady_clock::now();
    auto r = p.ping("127.0.0.1");
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error, std::strerror(ENOBUFS));
    EXPECT_EQ(r.sendErrno, ENOBUFS);
    // The first send and 20 retries. Spread over at least 300 ms, that is an average pause of 15
    // ms or more before a retry.
    EXPECT_EQ(failingSends.load(), 21);
    EXPECT_GE(waited, 300ms);
}

// Gives each test a fresh client, router and target, with a Prober in the client's namespace. Both
// are optionals because they can be built only after the check for root.
class ICMPEngineRouted : public ::testing::Test {
protected:
    void SetUp() override {
        SL_REQUIRE_ROOT();
        net_.emplace();
        prober_.emplace(net_->client());
        // Neighbour discovery can cost the first probe over a new link.
        for (const char* a : {RoutedNetwork::targetV4, RoutedNetwork::targetV6}) {
            // Up to five pings of 500 ms, ending at the first success; the work is done in the
            // loop condition. The result is not asserted here, so a dead link shows up in the test
            // itself.
            for (int i = 0; i < 5 && !prober_->ping(a, {}, 500).success; ++i) {
            }
        }
    }
    // The reverse of SetUp: the Prober ends while its namespace still exists. After a skipped
    // SetUp both are empty and the resets do nothing.
    void TearDown() override {
        prober_.reset();
        net_.reset();
    }
    // The router limits its ICMP errors to about one per second towards us.
    static void pauseForRateLimit() { std::this_thread::sleep_for(1100ms); }

    std::optional<RoutedNetwork> net_;
    std::optional<Prober> prober_;
};

TEST_F(ICMPEngineRouted, EchoThroughTheRouterCountsTheHop) {
    auto r = prober_->ping(RoutedNetwork::targetV4);
    expectEcho(r, RoutedNetwork::targetV4);
    // The target answers with 64 and the router takes off one, where the loopback tests see the
    // full 64.
    EXPECT_EQ(r.ttl, 63);
    r = prober_->ping(RoutedNetwork::targetV6);
    expectEcho(r, RoutedNetwork::targetV6);
    EXPECT_EQ(r.ttl, 63);
}

TEST_F(ICMPEngineRouted, TimeExceededFromTheRouter) {
    ICMPOptions o;
    o.ttl = 1;
    expectFailure(prober_->ping(RoutedNetwork::targetV4, o), "TTL expired in transit",
                  RoutedNetwork::routerNearV4);
    expectFailure(prober_->ping(RoutedNetwork::targetV6, o), "TTL expired in transit",
                  RoutedNetwork::routerNearV6);
    // The socket is fine afterwards: the next request goes through.
    o.ttl = 0;
    expectEcho(prober_->ping(RoutedNetwork::targetV4, o), RoutedNetwork::targetV4);
    expectEcho(prober_->ping(RoutedNetwork::targetV6, o), RoutedNetwork::targetV6);
}

TEST_F(ICMPEngineRouted, AnErrorForOneRequestDoesNotFailTheNextSends) {
    // The socket reports an arriving ICMP error once on its next call as well; sends in that
    // window must still go out.
    for (bool ipv6 : {false, true}) {
        const std::string target = ipv6 ? RoutedNetwork::targetV6 : RoutedNetwork::targetV4;
        ICMPOptions expiring;
        expiring.ttl = 1;
        auto expired = prober_->start(target, expiring, 3000);
        std::vector<std::future<ICMPReply>> normal;
        // The pings are started without waiting, so the router's error for the first request
        // arrives while many of these sends are still to come. A send that mistook the error for
        // its own failure would show here with its errno.
        for (int i = 0; i < 2000; ++i) {
            normal.push_back(prober_->start(target, {}, 3000));
        }
        ASSERT_EQ(expired.wait_for(10s), std::future_status::ready);
        expectFailure(expired.get(), "TTL expired in transit",
                      ipv6 ? RoutedNetwork::routerNearV6 : RoutedNetwork::routerNearV4);
        int failed = 0;
        for (auto& f : normal) {
            ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
            auto r = f.get();
            if (!r.success) {
                ++failed;
                ADD_FAILURE() << r.error.value_or("") << " errno " << r.sendErrno.value_or(0);
            }
        }
        EXPECT_EQ(failed, 0);
        pauseForRateLimit();
    }
}

// The router reports the same condition under different names in the two families, so the expected
// texts differ. Each step draws one error per family, and the pauses keep the next one from being
// lost to the router's limit.
TEST_F(ICMPEngineRouted, UnreachableAndProhibitedRoutesAtTheRouter) {
    expectFailure(prober_->ping(RoutedNetwork::noRouteV4), "Network unreachable",
                  RoutedNetwork::routerNearV4);
    expectFailure(prober_->ping(RoutedNetwork::noRouteV6), "No route to host", RoutedNetwork::routerNearV6);
    pauseForRateLimit();
    // Linux answers for a route of kind unreachable with host unreachable.
    expectFailure(prober_->ping(RoutedNetwork::unreachableV4), "Host unreachable",
                  RoutedNetwork::routerNearV4);
    expectFailure(prober_->ping(RoutedNetwork::unreachableV6), "No route to host",
                  RoutedNetwork::routerNearV6);
    pauseForRateLimit();
    expectFailure(prober_->ping(RoutedNetwork::prohibitedV4), "Administratively prohibited",
                  RoutedNetwork::routerNearV4);
    expectFailure(prober_->ping(RoutedNetwork::prohibitedV6), "Administratively prohibited",
                  RoutedNetwork::routerNearV6);
}

TEST_F(ICMPEngineRouted, HostWithoutNeighbourIsUnreachable) {
    // Both at once: the router gives up on neighbour discovery after about 3 s.
    auto v4 = prober_->start(RoutedNetwork::absentV4, {}, 8000);
    auto v6 = prober_->start(RoutedNetwork::absentV6, {}, 8000);
    ASSERT_EQ(v4.wait_for(20s), std::future_status::ready);
    ASSERT_EQ(v6.wait_for(20s), std::future_status::ready);
    expectFailure(v4.get(), "Host unreachable", RoutedNetwork::routerNearV4);
    expectFailure(v6.get(), "Host unreachable", RoutedNetwork::routerNearV6);
}

TEST_F(ICMPEngineRouted, PacketTooBigOnTheFarLink) {
    // 1280 is the smallest MTU that IPv6 allows, so both families keep working on the link while
    // 1400 payload bytes no longer fit in one packet.
    net_->setFarMtu(1280);
    ICMPOptions o;
    o.payloadSize = 1400;
    o.dontFragment = true;
    // These must come first: the router's error is what teaches this side the path MTU that the
    // next loop relies on.
    expectFailure(prober_->ping(RoutedNetwork::targetV4, o), "Packet too big", RoutedNetwork::routerNearV4);
    expectFailure(prober_->ping(RoutedNetwork::targetV6, o), "Packet too big", RoutedNetwork::routerNearV6);
    // Now the path MTU is known here, so the send itself fails.
    for (const char* a : {RoutedNetwork::targetV4, RoutedNetwork::targetV6}) {
        auto r = prober_->ping(a, o);
        EXPECT_EQ(r.error, "Packet too big");
        // An errno is set when the local send was refused, which tells this case from the router's
        // report above, where the text is the same.
        EXPECT_EQ(r.sendErrno, EMSGSIZE);
    }
    // Without don't-fragment the same size is fragmented and answered; small ones always are.
    o.dontFragment = false;
    expectEcho(prober_->ping(RoutedNetwork::targetV4, o), RoutedNetwork::targetV4);
    expectEcho(prober_->ping(RoutedNetwork::targetV6, o), RoutedNetwork::targetV6);
    // A small packet with don't-fragment set still passes, so it was the size and not the flag
    // that failed before.
    o.payloadSize = 100;
    o.dontFragment = true;
    expectEcho(prober_->ping(RoutedNetwork::targetV4, o), RoutedNetwork::targetV4);
}

// Run by UnprivilegedUser below as nobody, inside a namespace, through setpriv.
TEST(ICMPEngineChild, DISABLED_EchoWithoutPrivilege) {
    // The DISABLED_ prefix keeps this out of ordinary runs; the variable also covers a run of the
    // whole binary with disabled tests switched on.
    if (std::getenv("SL_ICMP_CHILD") == nullptr) {
        GTEST_SKIP() << "runs only as the child of ICMPEngineLoopback.UnprivilegedUser";
    }
    // Confirms that setpriv really gave up root; otherwise the echoes would prove nothing about an
    // ordinary user.
    ASSERT_NE(geteuid(), 0u);
    asio::io_context io;
    ICMPEngine engine(io);
    // Handlers run inside run_for on this same thread, so the vector needs no lock.
    std::vector<ICMPReply> replies;
    for (const char* a : {"127.0.0.1", "127.0.0.2", "::1"}) {
        engine.ping(a, {}, 2000, [&](ICMPReply r) {
            replies.push_back(std::move(r));
            if (replies.size() == 3) {
                io.stop(); // the socket waits would keep it running
            }
        });
    }
    // Ends through stop() after the third reply, or after 10 s if one is missing, which the size
    // check then reports.
    io.run_for(10s);
    ASSERT_EQ(replies.size(), 3u);
    for (const auto& r : replies) {
        EXPECT_TRUE(r.success) << r.error.value_or("");
    }
}

TEST(ICMPEngineLoopback, UnprivilegedUser) {
    SL_REQUIRE_ROOT();
    Netns ns("slicmp");
    char self[4096];
    // readlink does not terminate the text, so one byte is kept free for the zero written at
    // self[n].
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    std::string output;
    // The path to this binary follows the script as an extra argument, which sh makes available as
    // $0. timeout ends a child that hangs after 30 s.
    const int status =
        ns.exec("SL_ICMP_CHILD=1 timeout 30 setpriv --reuid=65534 --regid=65534 --clear-groups "
                "sh -c 'exec \"$0\" --gtest_also_run_disabled_tests --gtest_filter=ICMPEngineChild.*' " +
                    std::string(self) + " 2>&1",
                output);
    EXPECT_EQ(status, 0) << output;
    // The status alone is not enough: a child that skipped its test, or whose filter matched none,
    // also exits with 0.
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

} // namespace
} // namespace sl
