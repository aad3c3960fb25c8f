#pragma once

// The test network of the name-lookup tests and the UDP responders that answer inside it.
//
// Two namespaces joined by one veth pair: the client side `a` (vA, 10.77.0.1/24 and fd42:77::1/64,
// with a multicast route on vA) and the peer side `b` (vB, 10.77.0.2/24 and 10.77.0.3/24,
// fd42:77::2/64). Nothing else is linked, so no query can leave the pair. Everything made here is
// removed by the destructors, also when a test fails.

#include "support/Netns.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace sl::test {

constexpr const char* clientIPv4 = "10.77.0.1";
constexpr const char* peerIPv4 = "10.77.0.2";
constexpr const char* peerSecondIPv4 = "10.77.0.3";

class NamePair {
public:
    NamePair() : a("slnA"), b("slnB") {
        const std::string cmd =
            "ip link add vA netns " + a.name() + " type veth peer name vB netns " + b.name();
        if (sh(cmd) != 0 ||
            a.exec("ip addr add 10.77.0.1/24 brd + dev vA && ip -6 addr add fd42:77::1/64 dev vA nodad && "
                   "ip link set vA up && ip route add 224.0.0.0/4 dev vA") != 0 ||
            b.exec("ip addr add 10.77.0.2/24 brd + dev vB && ip addr add 10.77.0.3/24 dev vB && "
                   "ip -6 addr add fd42:77::2/64 dev vB nodad && ip link set vB up && "
                   "ip route add 224.0.0.0/4 dev vB") != 0) {
            throw std::runtime_error("could not link the test namespaces");
        }
    }
    // Writes /etc/netns/<a>/<file>, which `ip netns exec` puts over /etc/<file> inside `a`; the
    // folder goes with the namespace (Netns removes it).
    void writeEtc(const std::string& file, const std::string& text) const {
        const std::string dir = "/etc/netns/" + a.name();
        sh("mkdir -p " + dir);
        std::ofstream(dir + "/" + file) << text;
    }

    Netns a;
    Netns b;
};

// Moves the calling thread into the namespace mounted at /run/netns/<name>; false on failure.
inline bool enterNetns(const std::string& name) {
    const int fd = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    return ok;
}

// True when the calling thread is in the namespace mounted at /run/netns/<name>.
inline bool insideNetns(const std::string& name) {
    struct stat self {};
    struct stat mounted {};
    return !name.empty() && stat("/proc/thread-self/ns/net", &self) == 0 &&
           stat(("/run/netns/" + name).c_str(), &mounted) == 0 && self.st_ino == mounted.st_ino &&
           self.st_dev == mounted.st_dev;
}

struct Datagram {
    std::vector<std::uint8_t> bytes;
    sockaddr_in from{};
    std::string fromText() const {
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        return text;
    }
    int ttl = -1;            // of the received packet
    std::string destination; // the address it was sent to
};

struct Reply {
    Reply(std::vector<std::uint8_t> b, int delay = 0, bool otherPort = false, std::string address = "")
        : bytes(std::move(b)), delayMs(delay), fromOtherPort(otherPort), fromAddress(std::move(address)) {}
    std::vector<std::uint8_t> bytes;
    int delayMs = 0;
    bool fromOtherPort = false; // sent from port + 1
    std::string fromAddress;    // empty: the bound address
};

// A UDP responder on one port in one namespace, on its own thread. The handler sees every
// datagram and gives the replies to send back to its sender. Stops and joins in the destructor.
class Responder {
public:
    using Handler = std::function<std::vector<Reply>(const Datagram&)>;

    Responder(const std::string& netns, std::uint16_t port, Handler handler, const char* group = nullptr)
        : port_(port), handler_(std::move(handler)) {
        std::promise<bool> started;
        auto ready = started.get_future();
        thread_ = std::thread([this, netns, group, &started] {
            if (!enterNetns(netns) || !open(group)) {
                started.set_value(false);
                return;
            }
            started.set_value(true);
            loop();
        });
        if (!ready.get()) {
            thread_.join();
            throw std::runtime_error("could not start the responder on port " + std::to_string(port));
        }
    }
    ~Responder() {
        stop_ = true;
        thread_.join();
        for (int fd : fds_) {
            close(fd);
        }
    }
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    std::vector<Datagram> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    int bound(const char* address, std::uint16_t port) {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        setsockopt(fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
        setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_port = htons(port);
        inet_pton(AF_INET, address, &sin.sin_addr);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) {
            if (fd >= 0) {
                close(fd);
            }
            return -1;
        }
        fds_.push_back(fd);
        return fd;
    }

    bool open(const char* group) {
        main_ = bound("0.0.0.0", port_);
        other_ = bound("0.0.0.0", static_cast<std::uint16_t>(port_ + 1));
        if (main_ < 0 || other_ < 0) {
            return false;
        }
        if (group != nullptr) {
            ip_mreq mreq{};
            inet_pton(AF_INET, group, &mreq.imr_multiaddr);
            inet_pton(AF_INET, peerIPv4, &mreq.imr_interface);
            if (setsockopt(main_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0) {
                return false;
            }
        }
        return true;
    }

    void send(const Reply& reply, const sockaddr_in& to) {
        int fd = reply.fromOtherPort ? other_ : main_;
        const bool ownSource = !reply.fromAddress.empty();
        if (ownSource) {
            // From a chosen local address, on the protocol's port: a fresh socket bound to it.
            fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            const int on = 1;
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            sockaddr_in sin{};
            sin.sin_family = AF_INET;
            sin.sin_port = htons(port_);
            inet_pton(AF_INET, reply.fromAddress.c_str(), &sin.sin_addr);
            bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
        }
        sendto(fd, reply.bytes.data(), reply.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof to);
        if (ownSource) {
            close(fd);
        }
    }

    void loop() {
        using Clock = std::chrono::steady_clock;
        struct Due {
            Clock::time_point at;
            Reply reply;
            sockaddr_in to;
        };
        std::vector<Due> due;
        while (!stop_) {
            pollfd p{main_, POLLIN, 0};
            poll(&p, 1, 20);
            const auto now = Clock::now();
            for (auto it = due.begin(); it != due.end();) {
                if (it->at <= now) {
                    send(it->reply, it->to);
                    it = due.erase(it);
                } else {
                    ++it;
                }
            }
            if ((p.revents & POLLIN) == 0) {
                continue;
            }
            Datagram d;
            d.bytes.resize(4096);
            char control[256];
            iovec iov{d.bytes.data(), d.bytes.size()};
            msghdr msg{};
            msg.msg_name = &d.from;
            msg.msg_namelen = sizeof d.from;
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            const ssize_t n = recvmsg(main_, &msg, MSG_DONTWAIT);
            if (n < 0) {
                continue;
            }
            d.bytes.resize(static_cast<std::size_t>(n));
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) {
                    int ttl = 0;
                    std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
                    d.ttl = ttl;
                } else if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                    in_pktinfo info{};
                    std::memcpy(&info, CMSG_DATA(c), sizeof info);
                    char text[INET_ADDRSTRLEN] = {};
                    inet_ntop(AF_INET, &info.ipi_addr, text, sizeof text);
                    d.destination = text;
                }
            }
            {
                std::lock_guard lock(mutex_);
                received_.push_back(d);
            }
            for (auto& reply : handler_(d)) {
                due.push_back(Due{now + std::chrono::milliseconds(reply.delayMs), std::move(reply), d.from});
            }
        }
    }

    std::uint16_t port_;
    Handler handler_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<int> fds_;
    int main_ = -1;
    int other_ = -1;
    std::mutex mutex_;
    std::vector<Datagram> received_;
};

// The labels of the first question name of a DNS-format query, joined with "."; empty when the
// datagram is too short or the name is compressed.
inline std::string questionName(const std::vector<std::uint8_t>& q, std::size_t* end = nullptr) {
    std::string name;
    std::size_t i = 12;
    while (i < q.size() && q[i] != 0 && q[i] < 64) {
        if (!name.empty()) {
            name += '.';
        }
        const std::size_t n = q[i];
        if (i + 1 + n > q.size()) {
            return "";
        }
        name.append(q.begin() + static_cast<std::ptrdiff_t>(i + 1),
                    q.begin() + static_cast<std::ptrdiff_t>(i + 1 + n));
        i += n + 1;
    }
    if (end != nullptr) {
        *end = i + 1;
    }
    return name;
}

// The 16 raw bytes of a first-level encoded NetBIOS question name, as text (name + suffix byte).
inline std::string netbiosQuestion(const std::vector<std::uint8_t>& q) {
    if (q.size() < 12 + 34 || q[12] != 0x20) {
        return "";
    }
    std::string raw;
    for (std::size_t i = 13; i < 13 + 32; i += 2) {
        raw += static_cast<char>(((q[i] - 'A') << 4) | (q[i + 1] - 'A'));
    }
    return raw;
}

inline std::uint16_t queryId(const std::vector<std::uint8_t>& q) {
    return q.size() >= 2 ? static_cast<std::uint16_t>((q[0] << 8) | q[1]) : 0;
}

} // namespace sl::test

namespace sl::test {

// ---- Tests that need the system resolver run in a child process ----
//
// /etc/netns/<ns>/hosts and resolv.conf are put in place only by `ip netns exec`, and the lookup
// pools keep the namespace of the thread that made them, so such a test runs this same binary again
// through `ip netns exec`, selecting one test with a filter and marking it with SL_NAMES_CHILD.
// The child starts its own responders in the peer namespace named by SL_NAMES_PEER.

inline bool inNamesChild() {
    return std::getenv("SL_NAMES_CHILD") != nullptr;
}

// The namespace that the child was started in.
inline std::string namesSelf() {
    const char* self = std::getenv("SL_NAMES_SELF");
    return self != nullptr ? self : "";
}

inline std::string namesPeer() {
    const char* peer = std::getenv("SL_NAMES_PEER");
    return peer != nullptr ? peer : "";
}

// Runs test `filter` of this binary inside `pair.a`; true when it ran and passed.
inline bool runNamesChild(const NamePair& pair, const std::string& filter, std::string& output) {
    char exe[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
        return false;
    }
    const int rc =
        sh("ip netns exec " + pair.a.name() + " env SL_NAMES_CHILD=1 SL_NAMES_SELF=" + pair.a.name() +
               " SL_NAMES_PEER=" + pair.b.name() + " " + std::string(exe, static_cast<std::size_t>(n)) +
               " --gtest_filter=" + filter + " 2>&1",
           output);
    return rc == 0 && output.find("[  PASSED  ] 1 test") != std::string::npos;
}

// In the child: skips when started directly, and refuses to run outside a test namespace.
#define SL_NAMES_CHILD_ONLY()                                                                                \
    do {                                                                                                     \
        if (!::sl::test::inNamesChild())                                                                     \
            GTEST_SKIP() << "runs inside its test namespace, started by the matching NetTest";               \
        ASSERT_TRUE(::sl::test::insideNetns(::sl::test::namesSelf()))                                        \
            << "refusing name lookups outside a test namespace";                                             \
        ASSERT_FALSE(::sl::test::namesPeer().empty());                                                       \
    } while (0)

// A DNS answer to `query`: the question echoed and the given records (type, data), each named by a
// pointer to the question. `rcode` 3 gives NXDOMAIN.
inline std::vector<std::uint8_t>
dnsAnswer(const std::vector<std::uint8_t>& query,
          const std::vector<std::pair<unsigned, std::vector<std::uint8_t>>>& records, unsigned rcode = 0) {
    std::size_t end = 0;
    questionName(query, &end);
    std::vector<std::uint8_t> out(query.begin(), query.begin() + 12);
    out[2] = 0x81;                                    // QR, RD
    out[3] = static_cast<std::uint8_t>(0x80 | rcode); // RA
    out[4] = 0;
    out[5] = 1;
    out[6] = static_cast<std::uint8_t>(records.size() >> 8);
    out[7] = static_cast<std::uint8_t>(records.size() & 0xFF);
    out[8] = out[9] = out[10] = out[11] = 0;
    if (end + 4 > query.size()) {
        return {};
    }
    out.insert(out.end(), query.begin() + 12, query.begin() + static_cast<std::ptrdiff_t>(end + 4));
    for (const auto& [type, data] : records) {
        const std::uint8_t fixed[] = {
            0xC0, 12, static_cast<std::uint8_t>(type >> 8),  static_cast<std::uint8_t>(type), 0, 1, 0, 0, 0,
            30,   0,  static_cast<std::uint8_t>(data.size())};
        out.insert(out.end(), std::begin(fixed), std::end(fixed));
        out.insert(out.end(), data.begin(), data.end());
    }
    return out;
}

// QTYPE of the first question (0 when it cannot be read).
inline unsigned questionType(const std::vector<std::uint8_t>& query) {
    std::size_t end = 0;
    questionName(query, &end);
    return end + 2 <= query.size() ? static_cast<unsigned>((query[end] << 8) | query[end + 1]) : 0;
}

// How many received datagrams ask for `name` (DNS-format names; case-insensitive).
inline int countQueries(Responder& responder, const std::string& name) {
    int count = 0;
    for (const auto& d : responder.received()) {
        std::string asked = questionName(d.bytes);
        for (auto& c : asked) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        count += asked == name ? 1 : 0;
    }
    return count;
}

} // namespace sl::test
