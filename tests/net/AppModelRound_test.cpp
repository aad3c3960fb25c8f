// One real round through the model, the probe batch and the probe service, over loopback inside a
// namespace of the test's own: an ICMP host, an open TCP port and a closed one.

#include "appmodel/AppModel.h"
#include "appmodel/BatchProber.h"
#include "hostdata/TempFolder.h"
#include "probing/ProbeContext.h"
#include "probing/ProbeService.h"
#include "support/FakePorts.h"
#include "support/Netns.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace sl {
namespace {

using namespace std::chrono_literals;

// A listening TCP socket on 127.0.0.1 (in the calling thread's namespace); port 0 lets the kernel pick.
struct Listener {
    Listener() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 16) == 0) {
            socklen_t len = sizeof a;
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
            port = ntohs(a.sin_port);
        }
    }
    ~Listener() { ::close(fd); }
    int fd = -1;
    std::uint16_t port = 0;
};

TEST(AppModelRound, RealRoundOverLoopback) {
    SL_REQUIRE_ROOT();
    test::Netns ns("slmodel");
    // Everything of this process (the probe context's threads, their sockets) starts in the namespace.
    test::NetnsScope scope(ns);
    ProbeContext::get();

    Listener open;
    ASSERT_NE(open.port, 0);
    std::uint16_t closedPort = 0;
    {
        Listener closed; // bound then released: nothing listens there afterwards
        closedPort = closed.port;
    }

    test::TempFolder temp;
    test::FakeWorld world(temp.path());
    Ports ports = world.ports();
    ports.prober = std::make_shared<BatchProber>(
        world.queue, [](PingRequest request, std::shared_ptr<RoundCancel> cancel) {
            return PingService::probe(std::move(request), std::move(cancel));
        });
    AppModel model(ports);

    AppSettings s = model.settings();
    s.hostList =
        "127.0.0.1 127.0.0.1:" + std::to_string(open.port) + " 127.0.0.1:" + std::to_string(closedPort);
    s.pingEvery = false;
    s.timeoutMs = 500;
    s.attempts = 1;
    s.resolveAddresses = false;
    s.findLocalNames = false;
    model.apply(s, false);
    model.rescan();

    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (model.running() && std::chrono::steady_clock::now() < deadline) {
        world.queue->runReady();
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_FALSE(model.running()) << "the round did not come back in time";
    EXPECT_EQ(model.status(), "Finished \u00B7 2 up \u00B7 1 down");
    ASSERT_EQ(model.records().size(), 3u);
    EXPECT_EQ(model.records()[0].lastStatus, ProbeStatus::up) << model.records()[0].lastError.value_or("");
    EXPECT_EQ(model.records()[1].lastStatus, ProbeStatus::up) << model.records()[1].lastError.value_or("");
    EXPECT_EQ(model.records()[2].lastStatus, ProbeStatus::down);
    EXPECT_TRUE(model.records()[2].lastError.has_value());
    for (const auto& r : model.records())
        EXPECT_EQ(r.sent, 1);
}

} // namespace
} // namespace sl
