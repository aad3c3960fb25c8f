// The probe service's try loop over loopback inside a namespace of the test's own: how many tries
// go out (counted by nftables), which outcomes end the loop early, the probe's own start time,
// brackets around IPv6 literals and cancellation before and between tries.

#include "probing/ProbeContext.h"
#include "probing/ProbeService.h"
#include "support/Netns.h"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

namespace sl {
namespace {

using namespace std::chrono_literals;

// On the way in (a drop on the way out would fail the send itself): 127.0.0.5 never answers;
// 127.0.0.6 drops only the first echo request from each source.
constexpr const char* rules = R"(table inet probe {
  set seen { type ipv4_addr; flags dynamic; }
  chain in {
    type filter hook input priority 0;
    ip daddr 127.0.0.5 icmp type echo-request counter drop comment "silent"
    ip daddr 127.0.0.6 icmp type echo-request ip saddr @seen counter accept comment "second"
    ip daddr 127.0.0.6 icmp type echo-request add @seen { ip saddr } counter drop comment "first"
    tcp flags syn tcp dport 9 counter comment "refused"
  }
})";

// Packets counted by the rule with this comment so far.
long packets(const test::Netns& ns, const std::string& comment) {
    std::string listing;
    ns.exec("nft list chain inet probe in", listing);
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
        if (line.find("comment \"" + comment + "\"") == std::string::npos)
            continue;
        const auto at = line.find("packets ");
        return at == std::string::npos ? -1 : std::stol(line.substr(at + 8));
    }
    return -1;
}

// Counts from the moment it is made.
class Counter {
public:
    Counter(const test::Netns& ns, std::string comment)
        : ns_(ns), comment_(std::move(comment)), start_(packets(ns_, comment_)) {}
    long operator()() const { return packets(ns_, comment_) - start_; }

private:
    const test::Netns& ns_;
    std::string comment_;
    long start_;
};

PingRequest icmp(const std::string& destination, int attempts) {
    PingRequest r;
    r.destination = destination;
    r.timeoutMs = 100;
    r.attempts = attempts;
    r.findLocalNames = false;
    return r;
}

PingSample probe(PingRequest request, std::shared_ptr<RoundCancel> cancel = nullptr) {
    return asio::co_spawn(ProbeContext::get(), PingService::probe(std::move(request), std::move(cancel)),
                          asio::use_future)
        .get();
}

TEST(ProbeService, TriesFinalOutcomesAndCancellation) {
    SL_REQUIRE_ROOT();
    test::Netns ns("slprobe");
    // The probe context's thread and the ICMP engine's sockets are made in the namespace.
    test::NetnsScope scope(ns);
    ProbeContext::get();
    ASSERT_EQ(ns.exec(std::string("nft -f - <<'EOF'\n") + rules + "\nEOF"), 0);

    {
        SCOPED_TRACE("tries are clamped to 1...10, all time out, sentAt is the probe's start");
        for (const auto& [attempts, tries] : {std::pair{0, 1}, {-3, 1}, {3, 3}, {25, 10}}) {
            const Counter silent(ns, "silent");
            const auto before = std::chrono::system_clock::now();
            const auto started = std::chrono::steady_clock::now();
            const PingSample s = probe(icmp("127.0.0.5", attempts));
            const auto took = std::chrono::steady_clock::now() - started;
            EXPECT_EQ(silent(), tries) << attempts << " attempts";
            EXPECT_FALSE(s.success);
            EXPECT_EQ(s.error, "Timeout");
            EXPECT_EQ(s.address, "127.0.0.5");
            EXPECT_FALSE(s.replyAddress);
            EXPECT_GE(s.sentAt, before);
            EXPECT_LT(s.sentAt, before + 50ms) << "the probe's start, not the last try's";
            // Each try waits out its timeout, with a 120 ms pause between tries.
            EXPECT_GE(took, tries * 100ms + (tries - 1) * 120ms) << attempts << " attempts";
        }
    }
    {
        SCOPED_TRACE("the source is trimmed of Unicode white space, not dropped");
        for (const char* source : {"\u00A0198.18.0.99", "198.18.0.99\u2003", " \u3000198.18.0.99\u00A0\n"}) {
            PingRequest r = icmp("127.0.0.1", 1);
            r.sourceAddress = source;
            EXPECT_EQ(probe(r).error, "Source address is not on this computer") << source;
            r.port = 9;
            EXPECT_EQ(probe(r).error, "Address not available") << source << " (TCP)";
        }
    }
    {
        SCOPED_TRACE("a timeout followed by a reply gives the reply alone");
        const Counter first(ns, "first");
        const Counter second(ns, "second");
        const PingSample s = probe(icmp("127.0.0.6", 3));
        EXPECT_EQ(first(), 1);
        EXPECT_EQ(second(), 1);
        EXPECT_TRUE(s.success) << s.error.value_or("");
        EXPECT_FALSE(s.error);
        EXPECT_EQ(s.address, "127.0.0.6");
        EXPECT_EQ(s.replyAddress, "127.0.0.6");
    }
    {
        SCOPED_TRACE("connection refused ends the probe after one try; brackets are stripped");
        for (const char* destination : {"127.0.0.1", "[::1]"}) {
            const Counter refused(ns, "refused");
            PingRequest r = icmp(destination, 5);
            r.port = 9;
            r.timeoutMs = 1000;
            const PingSample s = probe(r);
            EXPECT_EQ(s.error, "Connection refused") << destination;
            EXPECT_EQ(refused(), 1) << destination;
            EXPECT_EQ(s.address, std::string(destination) == "[::1]" ? "::1" : destination);
        }
    }
    {
        SCOPED_TRACE("cancelled before the first try: Timeout with the resolved address, nothing sent");
        const Counter silent(ns, "silent");
        auto cancel = std::make_shared<RoundCancel>();
        cancel->cancel();
        const PingSample s = probe(icmp("127.0.0.5", 3), cancel);
        EXPECT_EQ(silent(), 0);
        EXPECT_FALSE(s.success);
        EXPECT_EQ(s.error, "Timeout");
        EXPECT_EQ(s.address, "127.0.0.5");
        EXPECT_FALSE(s.skipped);
    }
    {
        SCOPED_TRACE("cancelled during a try: that try ends by itself and no further try follows");
        const Counter silent(ns, "silent");
        auto cancel = std::make_shared<RoundCancel>();
        std::thread canceller([cancel] {
            std::this_thread::sleep_for(200ms); // inside try 1, which waits 500 ms
            cancel->cancel();
        });
        PingRequest r = icmp("127.0.0.5", 10);
        r.timeoutMs = 500;
        const PingSample s = probe(r, cancel);
        canceller.join();
        EXPECT_EQ(silent(), 1);
        EXPECT_EQ(s.error, "Timeout");
        EXPECT_EQ(s.address, "127.0.0.5");
    }
}

} // namespace
} // namespace sl
