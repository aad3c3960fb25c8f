/*
 * Checks how a ping request becomes the argument list of the command-line tool. Each table row
 * pairs an address family, a host and a request with the full list expected, so both the order and
 * the absence of an option are tested. Nothing is run. A last test covers a host that looks like
 * an option.
 */
#include "probing/PingArguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sl {
namespace {

using Args = std::vector<std::string>;

// Defaults stand for options left alone: TTL 0 and an empty source both produce no argument.
PingRequest request(int timeoutMs, int payload, int ttl = 0, bool dontFragment = false,
                    std::string source = {}) {
    PingRequest r;
    // The target comes from the separate host argument. This text appears in no expected list, so
    // using it by mistake would fail every row.
    r.destination = "ignored";
    r.timeoutMs = timeoutMs;
    r.payloadSize = payload;
    r.ttl = ttl;
    r.dontFragment = dontFragment;
    r.sourceAddress = std::move(source);
    return r;
}

struct Case {
    const char* name;
    bool ipv6;
    std::string host;
    PingRequest request;
    Args expected;
};

// Timeouts turn into seconds without trailing zeros, so 1050 ms gives "1.05" and 2000 ms gives
// "2", with 100 ms as the least. A payload of 70000 is cut to 65507 for IPv4 and 65487 for IPv6,
// and -5 is raised to 0. A TTL above zero is passed on unchanged, even 300. A source is used only
// when it is an address of the target's family; otherwise -I is left out and the ping still goes
// ahead.
TEST(PingArguments, MapsEveryOptionInOrder) {
    const Case cases[] = {
        {"ipv4 plain",
         false,
         "127.0.0.1",
         request(2500, 56),
         {"-4", "-c", "1", "-n", "-W", "2.5", "-s", "56", "--", "127.0.0.1"}},
        {"ipv4 short timeout is raised to 100 ms",
         false,
         "127.0.0.1",
         request(50, 56),
         {"-4", "-c", "1", "-n", "-W", "0.1", "-s", "56", "--", "127.0.0.1"}},
        {"ipv4 whole seconds",
         false,
         "127.0.0.1",
         request(2000, 32),
         {"-4", "-c", "1", "-n", "-W", "2", "-s", "32", "--", "127.0.0.1"}},
        {"ipv4 odd milliseconds",
         false,
         "127.0.0.1",
         request(1234, 32),
         {"-4", "-c", "1", "-n", "-W", "1.234", "-s", "32", "--", "127.0.0.1"}},
        {"ipv4 everything",
         false,
         "10.1.2.3",
         request(1050, 70000, 300, true, "127.0.0.2"),
         {"-4", "-c", "1", "-n", "-W", "1.05", "-s", "65507", "-t", "300", "-M", "do", "-I", "127.0.0.2",
          "--", "10.1.2.3"}},
        {"ipv6 clamps and hop limit",
         true,
         "::1",
         request(2000, 70000, 64, true),
         {"-6", "-c", "1", "-n", "-W", "2", "-s", "65487", "-t", "64", "-M", "do", "--", "::1"}},
        {"ipv6 negative payload",
         true,
         "::1",
         request(2000, -5),
         {"-6", "-c", "1", "-n", "-W", "2", "-s", "0", "--", "::1"}},
        {"ipv6 source used",
         true,
         "fd42::2",
         request(2000, 8, 0, false, "fd42::1"),
         {"-6", "-c", "1", "-n", "-W", "2", "-s", "8", "-I", "fd42::1", "--", "fd42::2"}},
        {"ipv4 source with ipv6 target left out",
         true,
         "::1",
         request(2000, 8, 0, false, "127.0.0.1"),
         {"-6", "-c", "1", "-n", "-W", "2", "-s", "8", "--", "::1"}},
        {"ipv6 waits like ipv4",
         true,
         "::1",
         request(300, 8),
         {"-6", "-c", "1", "-n", "-W", "0.3", "-s", "8", "--", "::1"}},
        {"ipv6 source with ipv4 target left out",
         false,
         "127.0.0.1",
         request(100, 8, 0, false, "::1"),
         {"-4", "-c", "1", "-n", "-W", "0.1", "-s", "8", "--", "127.0.0.1"}},
        {"ttl zero and negative mean the default",
         false,
         "127.0.0.1",
         request(100, 8, -1),
         {"-4", "-c", "1", "-n", "-W", "0.1", "-s", "8", "--", "127.0.0.1"}},
        // The tool would read "010" as octal; the program means decimal ten.
        {"leading zeros stay decimal",
         false,
         "010.000.001.002",
         request(100, 8, 0, false, "127.000.000.010"),
         {"-4", "-c", "1", "-n", "-W", "0.1", "-s", "8", "-I", "127.0.0.10", "--", "10.0.1.2"}},
        {"source that is not an address",
         false,
         "127.0.0.1",
         request(100, 8, 0, false, "-w 99"),
         {"-4", "-c", "1", "-n", "-W", "0.1", "-s", "8", "--", "127.0.0.1"}},
    };
    for (const Case& c : cases) {
        // Whole lists are compared, so a new option in make() has to be added to each row it
        // affects.
        EXPECT_EQ(PingArguments::make(c.ipv6, c.host, c.request), c.expected) << c.name;
    }
}

// The host is passed on as it is, even when it is no address. What keeps "-f" from acting as a
// flag is the "--" before it, after which the tool reads no more options.
TEST(PingArguments, HostCannotBeReadAsAnOption) {
    const Args args = PingArguments::make(false, "-f", request(100, 8));
    // Stops here on a list that is too short, because the index size() - 2 below would wrap
    // around.
    ASSERT_GE(args.size(), 2u);
    EXPECT_EQ(args[args.size() - 2], "--");
    EXPECT_EQ(args.back(), "-f");
}

} // namespace
} // namespace sl
