// The name resolver against the system resolver, LLMNR and NetBIOS inside two linked test
// namespaces. Each NameResolverNetTest builds the network and the resolver's files, then runs the
// NameResolverInNamespace test of the same name in a child process inside it (see NameTestNet.h).

#include "probing/NameResolver.h"

#include "../probing/DNSMessageBuilder.h"
#include "NameTestNet.h"
#include "probing/DNSWire.h"
#include "probing/LLMNR.h"
#include "probing/NetBIOS.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace sl {
namespace {

using Source = ResolvedName::Source;
using test::Reply;
using Records = std::vector<std::pair<unsigned, std::vector<std::uint8_t>>>;

// dual.test has an address in both families and v6only.test in one, for the preference test.
// printer.local stands in for an mDNS answer, since no responder here speaks mDNS.
constexpr const char* hostsFile = "127.0.0.1 localhost\n"
                                  "10.77.0.50 filesname.test\n"
                                  "10.77.0.51 printer.local\n"
                                  "10.77.0.52 dual.test\n"
                                  "fd42:77::52 dual.test\n"
                                  "fd42:77::53 v6only.test\n";

// Both files must be written before the child starts, because `ip netns exec` puts them in place
// at that moment. runNamesChild also wants one passed test in the output, so a name that matches
// no test, or a skipped one, counts as a failure.
void runInNamespace(const std::string& testName) {
    test::NamePair net;
    net.writeEtc("hosts", hostsFile);
    // The only name server is the child's responder on the peer side; one try of up to 4 s.
    net.writeEtc("resolv.conf", "nameserver 10.77.0.2\noptions timeout:4 attempts:1\n");
    std::string output;
    EXPECT_TRUE(test::runNamesChild(net, "NameResolverInNamespace." + testName, output)) << output;
}

// The peers that the child starts in the peer namespace.
class Peers {
public:
    // Each Responder constructor returns only once its sockets are bound, so a query sent after
    // this cannot arrive too early. The responders enter the peer namespace on their own threads,
    // and the test's thread stays on the client side. Only LLMNR needs a multicast group.
    Peers()
        : dns(test::namesPeer(), 53, [](const test::Datagram& d) { return dnsReply(d); }),
          llmnr(
              test::namesPeer(), LLMNR::port, [](const test::Datagram& d) { return llmnrReply(d); },
              LLMNR::groupAddress),
          netbios(test::namesPeer(), NetBIOS::port, [](const test::Datagram& d) { return netbiosReply(d); }) {
    }

    test::Responder dns;
    test::Responder llmnr;
    test::Responder netbios;

private:
    static std::vector<Reply> dnsReply(const test::Datagram& d) {
        const std::string name = DNSWire::lowerCased(test::questionName(d.bytes));
        const bool typeA = test::questionType(d.bytes) == 1;
        if (name == "counted.test") {
            // A query for another type, such as AAAA, gets an empty answer with code 0: the name
            // exists but has no such record. NXDOMAIN here could make the whole name look unknown.
            return {Reply{test::dnsAnswer(d.bytes, typeA ? Records{{1, {10, 77, 0, 60}}} : Records{})}};
        }
        if (name == "slow.test") { // answers, but only after the resolver's limit
            // 3500 ms is still inside the 4 s set in resolv.conf, so the system resolver accepts
            // the answer if the caller waits long enough.
            return {Reply{test::dnsAnswer(d.bytes, typeA ? Records{{1, {10, 77, 0, 61}}} : Records{}), 3500}};
        }
        // rfind with position 0 tests for a prefix. "hang0" is held back, while "hang0.local"
        // contains a dot and gets the immediate NXDOMAIN below.
        if (name.rfind("hang", 0) == 0 && name.find('.') == std::string::npos) { // past the limit, then none
            return {Reply{test::dnsAnswer(d.bytes, {}, 3), 3500}};
        }
        // An immediate NXDOMAIN spares unknown names the system resolver's 4 s wait.
        return {Reply{test::dnsAnswer(d.bytes, {}, 3)}};
    }

    static std::vector<Reply> llmnrReply(const test::Datagram& d) {
        const std::string name = test::questionName(d.bytes);
        std::vector<std::uint8_t> address;
        // The comparison is exact, so only these two spellings get an answer.
        if (name == "llmnrhost" || name == "LLMNRHost") {
            address = {10, 77, 0, 70};
        } else {
            return {};
        }
        return {Reply{test::dnsAnswer(d.bytes, {{1, address}})}};
    }

    static std::vector<Reply> netbiosReply(const test::Datagram& d) {
        const std::string raw = test::netbiosQuestion(d.bytes);
        // The trailing blank is part of the match: names are padded to 15 characters, so "NBHOST"
        // matches but "NBHOST2" does not. A datagram that is too short gives an empty string and
        // gets no reply.
        if (raw.rfind("NBHOST ", 0) != 0) {
            return {};
        }
        test::Message m;
        // A response with no question and one record. Its data is two flag bytes followed by the
        // address 10.77.0.80.
        m.header(test::queryId(d.bytes), 0x8500, 0, 1)
            .raw(NetBIOS::encodedName("NBHOST", 0))
            .record(NetBIOS::typeNB, {0, 0, 10, 77, 0, 80});
        return {Reply{m.bytes}};
    }
};

// Awaits the resolver on an io_context of its own.
std::optional<ResolvedName> resolve(const std::string& name, bool preferIPv6 = false,
                                    bool findLocalNames = true, int timeoutMs = 500) {
    asio::io_context io;
    // co_spawn only queues the coroutine; io.run() does the work and returns when none is left.
    // Calling get() before run() would block forever. An exception from the coroutine comes out of
    // get().
    auto future = asio::co_spawn(io, NameResolver::resolve(name, preferIPv6, findLocalNames, timeoutMs),
                                 asio::use_future);
    io.run();
    return future.get();
}

// A missing entry gives -1, which fails the lower bounds in the tests but would pass an upper
// bound alone, so check both ends.
double secondsLeft(const std::string& key) {
    const auto entry = NameResolver::cache().value(key);
    if (!entry) {
        return -1;
    }
    return std::chrono::duration<double>(entry->expires - ResolveCache::Clock::now()).count();
}

// Defines the outer test completely and leaves the head of the inner one open for the body that
// follows. #Name gives both the same name, which the child's filter depends on.
#define NAMES_NET_TEST(Name)                                                                                 \
    TEST(NameResolverNetTest, Name) {                                                                        \
        SL_REQUIRE_ROOT();                                                                                   \
        runInNamespace(#Name);                                                                               \
    }                                                                                                        \
    TEST(NameResolverInNamespace, Name)

NAMES_NET_TEST(SystemAnswersAreCachedUnderTheLowerCasedKey) {
    SL_NAMES_CHILD_ONLY();
    Peers peers;
    NameResolver::clearCache();
    EXPECT_EQ(resolve("Counted.Test"), (ResolvedName{"10.77.0.60", Source::dns}));
    // The system resolver may send several queries for one lookup, such as A and AAAA, so the test
    // remembers the count and later checks that it has not grown.
    const int asked = test::countQueries(peers.dns, "counted.test");
    EXPECT_GT(asked, 0);
    // The key is the lower-cased name, then the IPv6 preference, then whether local names are
    // looked up. The timeout is not part of it.
    const double left = secondsLeft("counted.test|false|true");
    EXPECT_GT(left, 100);
    EXPECT_LE(left, 120);
    EXPECT_EQ(resolve("COUNTED.test"), (ResolvedName{"10.77.0.60", Source::dns}));
    EXPECT_EQ(test::countQueries(peers.dns, "counted.test"), asked) << "answered from the cache";

    EXPECT_EQ(resolve("filesname.test"), (ResolvedName{"10.77.0.50", Source::dns}));
    // The address comes from the hosts file, yet the expected source is mDNS for this .local name.
    EXPECT_EQ(resolve("printer.local"), (ResolvedName{"10.77.0.51", Source::mdns}));
    // The completion form gives the same.
    std::promise<std::optional<ResolvedName>> done;
    // The callback holds `done` by reference, so the get() below must wait for it before `done`
    // goes out of scope.
    NameResolver::resolve("FilesName.test", false, true, 500, [&](auto r) { done.set_value(std::move(r)); });
    EXPECT_EQ(done.get_future().get(), (ResolvedName{"10.77.0.50", Source::dns}));
}

NAMES_NET_TEST(FailuresAreCachedFor15SecondsUntilCleared) {
    SL_NAMES_CHILD_ONLY();
    Peers peers;
    NameResolver::clearCache();
    EXPECT_FALSE(resolve("missing.test"));
    const int asked = test::countQueries(peers.dns, "missing.test");
    EXPECT_GT(asked, 0);
    // A cached failure is an entry without an answer, which differs from having no entry. ASSERT
    // is needed because the entry is dereferenced next.
    const auto entry = NameResolver::cache().value("missing.test|false|true");
    ASSERT_TRUE(entry);
    EXPECT_FALSE(entry->answer);
    EXPECT_GT(secondsLeft("missing.test|false|true"), 10);
    EXPECT_LE(secondsLeft("missing.test|false|true"), 15);
    EXPECT_FALSE(resolve("Missing.Test"));
    EXPECT_EQ(test::countQueries(peers.dns, "missing.test"), asked);
    NameResolver::clearCache();
    EXPECT_FALSE(resolve("missing.test"));
    // The responder's list keeps growing over the test, so a new query shows as a count above the
    // earlier one.
    EXPECT_GT(test::countQueries(peers.dns, "missing.test"), asked) << "asked again after clearCache()";
}

NAMES_NET_TEST(SingleLabelNamesRaceMdnsLlmnrAndNetBIOS) {
    SL_NAMES_CHILD_ONLY();
    Peers peers;
    NameResolver::clearCache();
    EXPECT_EQ(resolve("LLMNRHost"), (ResolvedName{"10.77.0.70", Source::llmnr}));
    // countQueries lower-cases the received names but not its argument, which must therefore be in
    // lower case.
    EXPECT_EQ(test::countQueries(peers.llmnr, "llmnrhost"), 1) << "sent with the letter case it was given";
    EXPECT_GT(secondsLeft("llmnrhost|false|true"), 100);
    EXPECT_EQ(resolve("nbhost"), (ResolvedName{"10.77.0.80", Source::netbios}));
    // Only "printer.local" is in the hosts file, so this succeeds through the name with .local
    // added.
    EXPECT_EQ(resolve("printer"), (ResolvedName{"10.77.0.51", Source::mdns}));

    EXPECT_FALSE(resolve("nobodyknows"));
    EXPECT_EQ(test::countQueries(peers.llmnr, "nobodyknows"), 1);
    EXPECT_EQ(test::countQueries(peers.dns, "nobodyknows.local"),
              test::countQueries(peers.dns, "nobodyknows"));
    const double left = secondsLeft("nobodyknows|false|true");
    EXPECT_GT(left, 10);
    EXPECT_LE(left, 15);
}

NAMES_NET_TEST(LocalLookupsOnlyForSingleLabelsWhenAllowed) {
    SL_NAMES_CHILD_ONLY();
    Peers peers;
    NameResolver::clearCache();
    EXPECT_FALSE(resolve("nowhere.test"));
    // A single label, but with local lookups turned off, so LLMNR must stay silent.
    EXPECT_FALSE(resolve("llmnrhost", false, false));
    // Sixteen bytes and more: no NetBIOS; fifteen: NetBIOS too.
    EXPECT_FALSE(resolve("sixteen-letters1"));
    EXPECT_FALSE(resolve("fifteen-letters"));
    EXPECT_EQ(test::countQueries(peers.llmnr, "nowhere.test"), 0);
    EXPECT_EQ(test::countQueries(peers.dns, "nowhere.test.local"), 0);
    EXPECT_EQ(test::countQueries(peers.llmnr, "llmnrhost"), 0);
    EXPECT_EQ(test::countQueries(peers.llmnr, "sixteen-letters1"), 1);
    EXPECT_EQ(test::countQueries(peers.llmnr, "fifteen-letters"), 1);
    std::vector<std::string> netbiosNames;
    for (const auto& d : peers.netbios.received()) {
        netbiosNames.push_back(test::netbiosQuestion(d.bytes));
    }
    // Comparing the whole list also proves that no other name reached NetBIOS. Fifteen letters
    // leave no room for padding, and the zero suffix byte is added as a char because a string
    // literal would lose it.
    EXPECT_EQ(netbiosNames, std::vector<std::string>{std::string("FIFTEEN-LETTERS") + '\0'});
}

NAMES_NET_TEST(TheIPv6PreferenceChoosesTheFamily) {
    SL_NAMES_CHILD_ONLY();
    Peers peers;
    NameResolver::clearCache();
    EXPECT_EQ(resolve("dual.test", true), (ResolvedName{"fd42:77::52", Source::dns}));
    EXPECT_EQ(resolve("dual.test", false), (ResolvedName{"10.77.0.52", Source::dns}));
    EXPECT_EQ(resolve("v6only.test", true), (ResolvedName{"fd42:77::53", Source::dns}));
    // The preference orders the families but does not exclude one: with only an IPv6 address, that
    // one is returned.
    EXPECT_EQ(resolve("v6only.test", false), (ResolvedName{"fd42:77::53", Source::dns}));
    EXPECT_TRUE(NameResolver::cache().value("dual.test|true|true"));
    EXPECT_TRUE(NameResolver::cache().value("dual.test|false|true"));
}

NAMES_NET_TEST(ASlowResolverIsCutOffAtTheLimit) {
    SL_NAMES_CHILD_ONLY();
    Peers peers;
    NameResolver::clearCache();
    // The name server answers after 3.5 s; with a 500 ms probe timeout the limit is 2 s.
    EXPECT_FALSE(resolve("slow.test", false, true, 500));
    // Shows that the query did reach the server, so the failure above was not for want of asking.
    EXPECT_GT(test::countQueries(peers.dns, "slow.test"), 0);
    // With 10 s the limit is 5 s, and the answer gets in.
    NameResolver::clearCache();
    EXPECT_EQ(resolve("slow.test", false, true, 10000), (ResolvedName{"10.77.0.61", Source::dns}));
}

NAMES_NET_TEST(ManyUnknownNamesDoNotStarveAResolvableOne) {
    SL_NAMES_CHILD_ONLY();
    Peers peers;
    NameResolver::clearCache();
    // Hundreds of single-label names that nobody answers over LLMNR or NetBIOS, and more names whose
    // system lookup blocks past its limit than the pool counts threads, all asked at once, then a
    // name from the hosts file.
    std::vector<std::string> names;
    for (int i = 0; i < 400; ++i) {
        names.push_back("unknown" + std::to_string(i));
    }
    for (int i = 0; i < NameResolver::lookupThreads + 12; ++i) {
        names.push_back("hang" + std::to_string(i));
    }
    // Must stay last: it is queued behind the blocking names, and the checks below read it as
    // answers.back().
    names.push_back("filesname.test");
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::optional<ResolvedName>> answers(names.size());
    // Set to the full count before the first lookup starts, so early callbacks cannot bring it to
    // zero too soon.
    std::size_t left = names.size();
    for (std::size_t i = 0; i < names.size(); ++i) {
        // `i` is captured by value because the loop changes it; the rest is shared by reference
        // and guarded by `lock`.
        NameResolver::resolve(names[i], false, true, 500, [&, i](std::optional<ResolvedName> answer) {
            std::lock_guard guard(lock);
            answers[i] = std::move(answer);
            --left;
            changed.notify_all();
        });
    }
    std::unique_lock guard(lock);
    // The predicate also counts callbacks that finished before the wait began, so no notification
    // can be missed.
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(30), [&] { return left == 0; }));
    EXPECT_EQ(answers.back(), (ResolvedName{"10.77.0.50", Source::dns}));
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        EXPECT_FALSE(answers[i]) << names[i];
    }
}

} // namespace
} // namespace sl
