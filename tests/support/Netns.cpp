/*
 * Creates and removes network namespaces by running the ip tool through a shell, and moves threads
 * into them with setns. Netns owns a namespace by name and runs commands inside it as child
 * processes, while NetnsScope switches the calling thread itself. A scope must end on the thread
 * that began it, because setns affects only that thread.
 */
#include "support/Netns.h"

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <sched.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace sl::test {

bool isRoot() {
    return geteuid() == 0;
}

int sh(const std::string& command, std::string& output) {
    output.clear();
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) {
        return -1;
    }
    // Reads to the end before pclose(), so a command with much output cannot block on a full pipe.
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
        output.append(buf, n);
    }
    int status = pclose(p);
    // A command killed by a signal also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int sh(const std::string& command) {
    std::string ignored;
    return sh(command, ignored);
}

Netns::Netns(const std::string& prefix, bool openPingGroup) {
    static std::atomic<int> counter{0};
    // The pid separates parallel test processes and the counter separates namespaces within one,
    // as in sl-4321-0.
    name_ = prefix + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    if (sh("ip netns add " + name_) != 0) {
        throw std::runtime_error("could not create network namespace " + name_);
    }
    // In "1 0" the minimum is above the maximum, so the range holds no group.
    const std::string range = openPingGroup ? "0 2147483647" : "1 0";
    if (exec("ip link set lo up && sysctl -q -w net.ipv4.ping_group_range='" + range + "'") != 0) {
        // The destructor does not run when a constructor throws, so the namespace is removed here.
        sh("ip netns del " + name_);
        throw std::runtime_error("could not set up network namespace " + name_);
    }
}

Netns::~Netns() {
    sh("ip netns del " + name_ + " 2>/dev/null");
    sh("rm -rf /etc/netns/" + name_);
}

int Netns::exec(const std::string& command) const {
    std::string ignored;
    return exec(command, ignored);
}

int Netns::exec(const std::string& command, std::string& output) const {
    std::string quoted;
    for (char c : command) {
        // Inside single quotes a quote must be closed, escaped and reopened: it's becomes it'\''s,
        // which the inner shell reads as it's again.
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return sh("ip netns exec " + name_ + " sh -c '" + quoted + "'", output);
}

NetnsScope::NetnsScope(const Netns& ns) {
    // Opened before the switch, as this descriptor is the way back.
    previous_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    int target = open(("/run/netns/" + ns.name()).c_str(), O_RDONLY | O_CLOEXEC);
    if (previous_ < 0 || target < 0 || setns(target, CLONE_NEWNET) != 0) {
        if (target >= 0) {
            close(target);
        }
        throw std::runtime_error("could not enter network namespace " + ns.name());
    }
    close(target);
}

NetnsScope::~NetnsScope() {
    if (previous_ >= 0) {
        setns(previous_, CLONE_NEWNET);
        close(previous_);
    }
}

} // namespace sl::test
