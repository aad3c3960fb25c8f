#pragma once

// Network namespaces for tests. Every namespace made here is removed by its destructor, also
// when the test fails. Only loopback and the links a test adds exist inside, so nothing a test
// sends there can leave the machine.

#include <gtest/gtest.h>

#include <string>

namespace sl::test {

bool isRoot();

// Runs "/bin/sh -c command"; returns its exit status (-1 when it could not run).
int sh(const std::string& command);
// Same, and gives what it printed on standard output.
int sh(const std::string& command, std::string& output);

class Netns {
public:
    // Creates a namespace named "<prefix>-<pid>-<n>" with lo up and ICMP sockets allowed for
    // every group (pass openPingGroup = false to keep them closed: "1 0").
    explicit Netns(const std::string& prefix = "sl", bool openPingGroup = true);
    ~Netns();
    Netns(const Netns&) = delete;
    Netns& operator=(const Netns&) = delete;

    const std::string& name() const { return name_; }
    // "ip netns exec NAME sh -c COMMAND"; returns the exit status.
    int exec(const std::string& command) const;
    int exec(const std::string& command, std::string& output) const;

private:
    std::string name_;
};

// Moves the calling thread into a namespace for its lifetime, then back. Sockets opened and
// threads started meanwhile belong to that namespace.
class NetnsScope {
public:
    explicit NetnsScope(const Netns& ns);
    ~NetnsScope();
    NetnsScope(const NetnsScope&) = delete;
    NetnsScope& operator=(const NetnsScope&) = delete;

private:
    int previous_ = -1;
};

} // namespace sl::test

// Namespace tests need root; without it they skip with a clear message.
#define SL_REQUIRE_ROOT()                                                                                    \
    do {                                                                                                     \
        if (!::sl::test::isRoot())                                                                           \
            GTEST_SKIP() << "needs root to create network namespaces (run as root, as CI does)";             \
    } while (0)
