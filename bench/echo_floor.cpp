// The kernel's floor for one round: echo requests to every address of an IPv4 block over datagram
// ICMP sockets, one socket per thread, sent and received in batches (sendmmsg/recvmmsg), with no
// other work. Run it only toward loopback inside a namespace of its own (bench/round.sh does).
//
// Usage: bench_echo_floor BLOCK [threads] [batch] [in flight per thread] [timeout ms]
// Prints: hosts, answered, wall seconds, threads, batch.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A contiguous run of addresses for one thread. main cuts the block so that no address falls into
// two shares; a share may be empty when there are more threads than hosts.
struct Share {
    std::uint32_t first = 0; // host order
    std::uint32_t count = 0;
};

// Ones' complement sum of big-endian 16-bit words. The caller must zero the checksum field first
// and store the result high byte first.
std::uint16_t checksum(const std::uint8_t* data, std::size_t length) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < length; i += 2)
        sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    if (length % 2 != 0)
        sum += static_cast<std::uint32_t>(data[length - 1] << 8);
    // Folds the carries back in until none is left, since one fold can carry again: 0x1ffff gives
    // 0x10000, then 1.
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

// Sends to every address of the share, at most `window` unanswered at a time; gives the answers.
std::uint32_t runShare(Share share, int batch, std::uint32_t window, int timeoutMs) {
    // For a datagram ICMP socket the kernel sets the echo identifier, so bytes 4 and 5 stay zero
    // below, and it delivers only replies to this socket's own echoes. Threads therefore don't
    // count each other's answers.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, IPPROTO_ICMP);
    if (fd < 0) {
        std::perror("socket");
        return 0;
    }
    const int buffer = 4 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);

    constexpr std::size_t packetSize = 8 + 56;
    const auto size = static_cast<std::size_t>(batch);
    std::vector<std::uint8_t> packets(size * packetSize);
    std::vector<sockaddr_in> targets(size);
    std::vector<iovec> sendIov(size);
    std::vector<mmsghdr> sendMsgs(size);
    std::vector<std::uint8_t> received(size * 128);
    std::vector<iovec> recvIov(size);
    std::vector<mmsghdr> recvMsgs(size);
    // The receive slots are wired once and reused by every call; the vectors are never resized, so
    // these pointers stay valid.
    for (std::size_t i = 0; i < size; ++i) {
        recvIov[i] = {received.data() + i * 128, 128};
        recvMsgs[i].msg_hdr.msg_iov = &recvIov[i];
        recvMsgs[i].msg_hdr.msg_iovlen = 1;
    }

    std::uint32_t sent = 0;
    std::uint32_t answered = 0;
    // One limit for the whole share, not for each echo: 500 ms gives 5.5 s in total.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs) + std::chrono::seconds(5);
    while (answered < share.count && Clock::now() < deadline) {
        // Send while the window allows.
        while (sent < share.count && sent - answered < window) {
            // The smallest of three limits: with a batch of 64, a window of 4096 and 4090
            // unanswered, n is at most 6. The loop condition keeps it above zero.
            const std::uint32_t n = std::min<std::uint32_t>(
                {static_cast<std::uint32_t>(size), share.count - sent, window - (sent - answered)});
            for (std::uint32_t i = 0; i < n; ++i) {
                std::uint8_t* p = packets.data() + i * packetSize;
                std::memset(p, 0, packetSize);
                p[0] = ICMP_ECHO;
                // Wraps after 65536 echoes, which does no harm because replies are counted, not
                // matched to their requests.
                const std::uint16_t sequence = static_cast<std::uint16_t>(sent + i);
                p[6] = static_cast<std::uint8_t>(sequence >> 8);
                p[7] = static_cast<std::uint8_t>(sequence);
                // With sequence 1 the words sum to 0x0801, so the checksum is 0xf7fe.
                const std::uint16_t sum = checksum(p, packetSize);
                p[2] = static_cast<std::uint8_t>(sum >> 8);
                p[3] = static_cast<std::uint8_t>(sum);
                targets[i] = sockaddr_in{};
                targets[i].sin_family = AF_INET;
                targets[i].sin_addr.s_addr = htonl(share.first + sent + i);
                sendIov[i] = {p, packetSize};
                sendMsgs[i] = mmsghdr{};
                sendMsgs[i].msg_hdr.msg_name = &targets[i];
                sendMsgs[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
                sendMsgs[i].msg_hdr.msg_iov = &sendIov[i];
                sendMsgs[i].msg_hdr.msg_iovlen = 1;
            }
            // The kernel may take fewer than n. Only those count as sent, so the next pass
            // rebuilds the rest from the same addresses; when it takes none, the loop turns to
            // draining replies.
            const int done = ::sendmmsg(fd, sendMsgs.data(), n, 0);
            if (done <= 0)
                break;
            sent += static_cast<std::uint32_t>(done);
        }
        // Take what has arrived; wait only when nothing can be sent.
        const int got = ::recvmmsg(fd, recvMsgs.data(), static_cast<unsigned>(size), MSG_DONTWAIT, nullptr);
        if (got > 0) {
            answered += static_cast<std::uint32_t>(got);
            continue;
        }
        // The 10 ms cap brings the loop back to check the deadline and retry a refused send.
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 10);
    }
    ::close(fd);
    return answered;
}

} // namespace

// Exits with 0 when every host answered, 1 when some did not and 2 on bad arguments.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_echo_floor BLOCK [threads] [batch] [window] [timeout ms]\n");
        return 2;
    }
    const std::string block = argv[1];
    const auto slash = block.find('/');
    in_addr base{};
    if (slash == std::string::npos || ::inet_pton(AF_INET, block.substr(0, slash).c_str(), &base) != 1) {
        std::fprintf(stderr, "bench_echo_floor: BLOCK is ADDRESS/PREFIX\n");
        return 2;
    }
    const int prefix = std::atoi(block.c_str() + slash + 1);
    // A /16 gives 65536 hosts, a /32 gives one.
    const std::uint32_t hosts = prefix <= 0 ? 0u : static_cast<std::uint32_t>(1ull << (32 - prefix));
    const int threads = std::max(1, argc > 2 ? std::atoi(argv[2]) : 1);
    const int batch = std::clamp(argc > 3 ? std::atoi(argv[3]) : 64, 1, 1024);
    const auto window = static_cast<std::uint32_t>(std::max(1, argc > 4 ? std::atoi(argv[4]) : 4096));
    const int timeoutMs = argc > 5 ? std::atoi(argv[5]) : 500;
    const std::uint32_t first = ntohl(base.s_addr) & ~(hosts - 1);

    std::atomic<std::uint32_t> answered{0};
    const auto start = Clock::now();
    std::vector<std::thread> workers;
    const auto count = static_cast<std::uint32_t>(threads);
    for (std::uint32_t t = 0; t < count; ++t) {
        Share share;
        // The first shares take the remainder: 10 hosts over 4 threads give counts 3, 3, 2, 2 at
        // offsets 0, 3, 6, 8.
        share.first = first + hosts / count * t + std::min(t, hosts % count);
        share.count = hosts / count + (t < hosts % count ? 1 : 0);
        workers.emplace_back([&answered, share, batch, window, timeoutMs] {
            answered += runShare(share, batch, window, timeoutMs);
        });
    }
    // Joining first makes the total final and the wall time cover the slowest thread.
    for (auto& worker : workers)
        worker.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("hosts %u answered %u wall %.3f threads %d batch %d\n", hosts, answered.load(), seconds,
                threads, batch);
    return answered.load() == hosts ? 0 : 1;
}
