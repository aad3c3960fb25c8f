/*
 * Exercises PingService::tcpProbe against real kernel sockets, with a new network namespace in
 * each test so that links, ports and packet filters can be set up apart from the host's. A test
 * opens a Listener or leaves the port closed or filtered, builds a request with tcpRequest, and
 * runs the probe in the namespace through probe or runAll. It then checks the returned PingSample
 * for success, error text, addresses and, where it matters, the time taken. Listeners and filter
 * rules must be in place before the probe starts.
 */
#include "probing/PingService.h"

#include "net/ProbeRun.h"
#include "support/Netns.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sl {
namespace {

using Clock = std::chrono::steady_clock;
using test::Netns;

// A listening TCP socket made inside a namespace; the kernel completes handshakes for it
// without an accept().
class Listener {
public:
    Listener(const Netns& ns, const char* address, bool ipv6) {
        // A socket stays in the namespace it was created in, so only the constructor needs the
        // scope; accept and close work later from outside it.
        test::NetnsScope scope(ns);
        fd_ = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage ss{};
        socklen_t len;
        if (ipv6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
            a->sin6_family = AF_INET6;
            inet_pton(AF_INET6, address, &a->sin6_addr);
            len = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&ss);
            a->sin_family = AF_INET;
            inet_pton(AF_INET, address, &a->sin_addr);
            len = sizeof *a;
        }
        // The port in ss is still zero, so bind lets the kernel pick a free one. The backlog
        // leaves room for connections nobody accepts, such as the 100 that
        // ManyTriesAtOnceOnSeveralThreads makes.
        if (bind(fd_, reinterpret_cast<sockaddr*>(&ss), len) != 0 || listen(fd_, 1024) != 0) {
            ADD_FAILURE() << "listener on " << address << ": " << std::strerror(errno);
        }
        getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len);
        port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                           : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    }
    ~Listener() { close(fd_); }
    // A copy would close the same descriptor a second time.
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    std::uint16_t port() const { return port_; }

    // The peer address of the oldest completed connection.
    std::string acceptPeer() {
        // Each call takes one connection off the queue, so calls pair up with successful probes in
        // order. The socket is blocking: with nothing waiting, accept would hang, so call this
        // only after a probe has connected. An accept error gives an empty string.
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        int c = accept(fd_, reinterpret_cast<sockaddr*>(&ss), &len);
        if (c < 0) {
            return {};
        }
        close(c);
        char text[INET6_ADDRSTRLEN] = {};
        if (ss.ss_family == AF_INET) {
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&ss)->sin_addr, text, sizeof text);
        } else {
            inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&ss)->sin6_addr, text, sizeof text);
        }
        return text;
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// The address to connect to is handed to tcpProbe separately, so destination does not have to
// resolve. A port of nullopt makes a request that names none.
PingRequest tcpRequest(std::optional<std::uint16_t> port, int timeoutMs = 2000, std::string source = {}) {
    PingRequest r;
    r.destination = "test";
    r.port = port;
    r.timeoutMs = timeoutMs;
    r.sourceAddress = std::move(source);
    return r;
}

PingSample probe(const Netns& ns, PingRequest request, std::string address) {
    // The lambda borrows request and address, which live in this frame until runOne hands back the
    // finished sample.
    return test::runOne<PingSample>(&ns, [&]() { return PingService::tcpProbe(request, address); });
}

// Uses the steady clock, so a change of the system time cannot distort the timing checks.
double elapsedMs(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

TEST(TCPProbe, ListeningPortSucceedsWithThePeerAddress) {
    SL_REQUIRE_ROOT();
    Netns ns("sltcp");
    Listener v4(ns, "127.0.0.1", false);
    Listener v6(ns, "::1", true);

    // Compared with sentAt below, so it comes from the system clock and not from the steady Clock
    // used for durations.
    const auto before = std::chrono::system_clock::now();
    PingSample s = probe(ns, tcpRequest(v4.port()), "127.0.0.1");
    EXPECT_TRUE(s.success) << s.error.value_or("");
    ASSERT_TRUE(s.latencyMs.has_value());
    EXPECT_GE(*s.latencyMs, 0.0);
    EXPECT_EQ(s.replyAddress, "127.0.0.1");
    EXPECT_EQ(s.address, "127.0.0.1");
    EXPECT_EQ(s.ttl, std::nullopt);
    EXPECT_EQ(s.error, std::nullopt);
    EXPECT_FALSE(s.skipped);
    EXPECT_FALSE(s.blockedLocally);
    EXPECT_GE(s.sentAt, before);

    s = probe(ns, tcpRequest(v6.port()), "::1");
    EXPECT_TRUE(s.success) << s.error.value_or("");
    EXPECT_EQ(s.replyAddress, "::1");
    EXPECT_EQ(s.address, "::1");
}

TEST(TCPProbe, LinkLocalPeerIsReportedWithoutZone) {
    SL_REQUIRE_ROOT();
    Netns ns("sltcp");
    // Both ends of the veth pair must be up before v0 has a carrier. With nodad the address skips
    // duplicate address detection and is usable without that delay.
    ASSERT_EQ(ns.exec("ip link add v0 type veth peer name v1 && ip link set v0 up && ip link set v1 up && "
                      "ip -6 addr add fe80::1/64 dev v0 nodad"),
              0);
    // The kernel brings a new link up a moment later (sooner on an idle machine).
    ASSERT_EQ(ns.exec("for i in $(seq 100); do ip link show v0 | grep -q LOWER_UP && exit 0; sleep 0.05; "
                      "done; exit 1"),
              0);
    // Binding to fe80::1 itself would need a scope id, which Listener leaves at zero, so it
    // listens on the wildcard address. The probe does need the zone %v0 to choose the link.
    Listener any(ns, "::", true);
    const PingSample s = probe(ns, tcpRequest(any.port()), "fe80::1%v0");
    EXPECT_TRUE(s.success) << s.error.value_or("");
    EXPECT_EQ(s.replyAddress, "fe80::1");
    EXPECT_EQ(s.address, "fe80::1");
}

TEST(TCPProbe, ClosedPortIsRefusedAtOnce) {
    SL_REQUIRE_ROOT();
    Netns ns("sltcp");
    const auto start = Clock::now();
    // Nothing listens on port 9 in this namespace, so the kernel answers the SYN with a reset. The
    // 10 s timeout lies well above the 5 s bound below, which tells a refusal from an expired
    // wait.
    PingSample s = probe(ns, tcpRequest(9, 10000), "127.0.0.1");
    EXPECT_FALSE(s.success);
    EXPECT_EQ(s.error, "Connection refused");
    EXPECT_EQ(s.address, "127.0.0.1");
    EXPECT_EQ(s.replyAddress, std::nullopt);
    EXPECT_EQ(s.latencyMs, std::nullopt);
    EXPECT_LT(elapsedMs(start), 5000.0) << "refusal must not wait for the timeout";

    s = probe(ns, tcpRequest(9, 10000), "::1");
    EXPECT_EQ(s.error, "Connection refused");
    EXPECT_EQ(s.address, "::1");
}

TEST(TCPProbe, DroppedHandshakeTimesOutAtTheDeadline) {
    SL_REQUIRE_ROOT();
    Netns ns("sltcp");
    // Dropping the outgoing SYN leaves the probe with neither a handshake nor a reset, so only its
    // own deadline can end it.
    ASSERT_EQ(
        ns.exec("nft add table inet t && nft add chain inet t o '{ type filter hook output priority 0 ; }' "
                "&& nft add rule inet t o tcp dport 9 drop"),
        0);
    struct Case {
        int timeoutMs;
        // The earliest end expected, which differs from timeoutMs only where the floor applies: a
        // timeout of 50 must still take 100 ms.
        double atLeastMs;
    };
    // The deadline is the timeout, but never below 100 ms; the connection's own whole-second
    // limit never ends the try first.
    for (const Case c : {Case{300, 300}, Case{50, 100}, Case{1500, 1500}}) {
        const auto start = Clock::now();
        const PingSample s = probe(ns, tcpRequest(9, c.timeoutMs), "127.0.0.1");
        const double took = elapsedMs(start);
        EXPECT_FALSE(s.success);
        EXPECT_EQ(s.error, "Timeout") << c.timeoutMs;
        EXPECT_EQ(s.address, "127.0.0.1");
        // Allows 5 ms of clock slack below and 3 s above for a busy machine: the 300 ms case must
        // end between 295 and 3300 ms.
        EXPECT_GE(took, c.atLeastMs - 5) << c.timeoutMs;
        EXPECT_LT(took, c.atLeastMs + 3000) << c.timeoutMs;
    }
}

TEST(TCPProbe, InvalidPortAndNonNumericAddressMakeNoConnection) {
    SL_REQUIRE_ROOT();
    Netns ns("sltcp");
    // Counting SYNs: anything sent would show up in the counter.
    ASSERT_EQ(
        ns.exec("nft add table inet t && nft add chain inet t o '{ type filter hook output priority 0 ; }' "
                "&& nft add rule inet t o tcp flags syn counter"),
        0);
    // A missing port and port 0 get the same error. The address stays unset too, unlike a refused
    // or timed-out try, which reports the one it aimed at.
    for (auto port : {std::optional<std::uint16_t>{}, std::optional<std::uint16_t>{0}}) {
        const PingSample s = probe(ns, tcpRequest(port), "127.0.0.1");
        EXPECT_EQ(s.error, "Invalid port");
        EXPECT_EQ(s.address, std::nullopt);
        EXPECT_FALSE(s.success);
    }
    // The port is valid here, so the address check is what stops the probe; the name is not looked
    // up.
    const PingSample s = probe(ns, tcpRequest(80), "localhost");
    EXPECT_EQ(s.error, "Not an IP address");
    EXPECT_EQ(s.address, std::nullopt);
    std::string rules;
    ns.exec("nft list ruleset", rules);
    // The ruleset holds a single counter, so this text is found only if none of the three probes
    // above sent a SYN.
    EXPECT_NE(rules.find("packets 0 bytes 0"), std::string::npos) << rules;
}

TEST(TCPProbe, SourceAddressOfTheSameFamilyIsUsed) {
    SL_REQUIRE_ROOT();
    Netns ns("sltcp");
    Listener v4(ns, "127.0.0.1", false);

    PingSample s = probe(ns, tcpRequest(v4.port(), 2000, "127.0.0.2"), "127.0.0.1");
    EXPECT_TRUE(s.success) << s.error.value_or("");
    // Also empties the queue, so that the next acceptPeer sees the second probe's connection and
    // not this one.
    EXPECT_EQ(v4.acceptPeer(), "127.0.0.2");

    // Another family's source is ignored: the system picks one.
    s = probe(ns, tcpRequest(v4.port(), 2000, "::1"), "127.0.0.1");
    EXPECT_TRUE(s.success) << s.error.value_or("");
    EXPECT_EQ(v4.acceptPeer(), "127.0.0.1");

    // Not on this machine: the bind fails, nothing is sent.
    s = probe(ns, tcpRequest(v4.port(), 2000, "198.18.0.99"), "127.0.0.1");
    EXPECT_FALSE(s.success);
    EXPECT_EQ(s.error, "Address not available");
    EXPECT_EQ(s.address, "127.0.0.1");
}

TEST(TCPProbe, ManyTriesAtOnceOnSeveralThreads) {
    SL_REQUIRE_ROOT();
    Netns ns("sltcp");
    Listener v4(ns, "127.0.0.1", false);
    std::vector<std::function<asio::awaitable<PingSample>()>> starts;
    for (int i = 0; i < 200; ++i) {
        const bool open = i % 2 == 0;
        // Captures by value, because the start runs after this loop iteration has ended.
        starts.push_back([open, port = v4.port()] {
            return PingService::tcpProbe(tcpRequest(open ? port : std::uint16_t{9}, 3000), "127.0.0.1");
        });
    }
    // The checks below tell open from closed by index parity, so results must come back in the
    // order of starts: even ones connect, odd ones go to port 9.
    const std::vector<PingSample> results = test::runAll<PingSample>(&ns, starts, 4);
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (i % 2 == 0) {
            EXPECT_TRUE(results[i].success) << i << " " << results[i].error.value_or("");
        } else {
            EXPECT_EQ(results[i].error, "Connection refused") << i;
        }
    }
}

} // namespace
} // namespace sl
