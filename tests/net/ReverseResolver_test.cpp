// The reverse resolver against the system resolver and a NetBIOS peer inside two linked test
// namespaces; each ReverseResolverNetTest runs the ReverseResolverInNamespace test of the same name
// in a child process inside them (see NameTestNet.h).

#include "probing/ReverseResolver.h"

#include "../probing/DNSMessageBuilder.h"
#include "NameTestNet.h"
#include "probing/NetBIOS.h"

#include <gtest/gtest.h>

#include <future>

namespace sl {
namespace {

using test::Reply;

void runInNamespace(const std::string& testName) {
    test::NamePair net;
    net.writeEtc("hosts", "127.0.0.1 localhost\n"
                          "10.77.0.3 named.peer.test\n"
                          "10.77.0.4 10.77.0.4\n"
                          "fd42:77::3 named6.peer.test\n");
    net.writeEtc("resolv.conf", "nameserver 10.77.0.2\noptions timeout:2 attempts:1\n");
    std::string output;
    EXPECT_TRUE(test::runNamesChild(net, "ReverseResolverInNamespace." + testName, output)) << output;
}

// A name server that knows no PTR record, and a NetBIOS peer that names 10.77.0.2.
class Peers {
public:
    Peers()
        : dns(test::namesPeer(), 53,
              [](const test::Datagram& d) {
                  return std::vector<Reply>{Reply{test::dnsAnswer(d.bytes, {}, 3)}};
              }),
          netbios(test::namesPeer(), NetBIOS::port, [](const test::Datagram& d) { return status(d); }) {}

    test::Responder dns;
    test::Responder netbios;

private:
    static std::vector<Reply> status(const test::Datagram& d) {
        if (d.destination != test::peerIPv4) {
            return {};
        }
        test::Message rdata;
        std::string padded = "PEERPC";
        padded.resize(15, ' ');
        rdata.u8(1).text(padded).u8(0x00).u16(0x0400).raw(std::vector<std::uint8_t>(46, 0));
        test::Message m;
        m.header(test::queryId(d.bytes), 0x8400, 0, 1)
            .raw(NetBIOS::encodedName("", 0, true))
            .record(NetBIOS::typeNBSTAT, rdata.bytes);
        return {Reply{m.bytes}};
    }
};

std::optional<std::string> reverse(const std::string& address, bool findLocalNames) {
    std::promise<std::optional<std::string>> done;
    ReverseResolver::shared().resolve(
        address, findLocalNames, [&](std::optional<std::string> name) { done.set_value(std::move(name)); });
    return done.get_future().get();
}

#define REVERSE_NET_TEST(Name)                                                                               \
    TEST(ReverseResolverNetTest, Name) {                                                                     \
        SL_REQUIRE_ROOT();                                                                                   \
        runInNamespace(#Name);                                                                               \
    }                                                                                                        \
    TEST(ReverseResolverInNamespace, Name)

REVERSE_NET_TEST(SystemNamesComeFirst) {
    SL_NAMES_CHILD_ONLY();
    Peers peers;
    EXPECT_EQ(DNS::reverse("10.77.0.3"), "named.peer.test");
    EXPECT_EQ(reverse("10.77.0.3", true), "named.peer.test");
    EXPECT_EQ(reverse("fd42:77::3", true), "named6.peer.test");
    EXPECT_FALSE(DNS::reverse("10.77.0.4")) << "a name equal to the address is none";
    EXPECT_FALSE(DNS::reverse("10.77.0.2"));
    // Address text is read as the host list reads it: leading zeros are decimal (the system's
    // parser would look up 8.77.0.3), a shorthand is no address, and the plain form counts as
    // the address itself.
    EXPECT_EQ(DNS::reverse("010.77.000.003"), "named.peer.test");
    EXPECT_FALSE(DNS::reverse("10.77.3"));
    EXPECT_FALSE(DNS::reverse("010.77.0.4"));
    EXPECT_TRUE(peers.netbios.received().empty());
}

REVERSE_NET_TEST(PrivateAddressesWithoutANameAskNetBIOS) {
    SL_NAMES_CHILD_ONLY();
    Peers peers;
    EXPECT_EQ(reverse("10.77.0.2", true), "PEERPC");
    ASSERT_EQ(peers.netbios.received().size(), 1u);
    EXPECT_FALSE(reverse("10.77.0.2", false));
    EXPECT_EQ(peers.netbios.received().size(), 1u) << "no NetBIOS query with local names off";
    // A private address where nobody answers: nothing after the 800 ms wait.
    EXPECT_FALSE(reverse("10.77.0.44", true));
}

REVERSE_NET_TEST(PublicAndIPv6AddressesNeverAskNetBIOS) {
    SL_NAMES_CHILD_ONLY();
    Peers peers;
    EXPECT_FALSE(reverse("203.0.113.5", true));
    EXPECT_FALSE(reverse("fd42:77::2", true));
    EXPECT_TRUE(peers.netbios.received().empty());
}

REVERSE_NET_TEST(ManyLookupsAllComplete) {
    SL_NAMES_CHILD_ONLY();
    Peers peers;
    // More requests than threads: the rest wait in the queue, and every completion runs once.
    constexpr int count = 40;
    std::mutex mutex;
    std::map<int, int> calls;
    std::promise<void> all;
    int left = count;
    for (int i = 0; i < count; ++i) {
        ReverseResolver::shared().resolve(
            i % 2 == 0 ? "10.77.0.3" : "203.0.113.7", false, [&, i](std::optional<std::string> name) {
                std::lock_guard lock(mutex);
                calls[i] += (name == std::optional<std::string>("named.peer.test")) == (i % 2 == 0) ? 1 : 100;
                if (--left == 0) {
                    all.set_value();
                }
            });
    }
    all.get_future().get();
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(calls[i], 1) << i;
    }
}

} // namespace
} // namespace sl
