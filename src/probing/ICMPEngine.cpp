/*
 * Sends ICMP echo requests over Linux datagram sockets and matches what comes back to the request
 * that caused it. The work is split over shards, each with its own strand, sockets and table of
 * requests indexed by sequence number. submit moves a request onto its shard's strand, where start
 * picks a socket and a sequence number, sends, fills the table slot and adds a deadline. A reply,
 * an ICMP error or the deadline then ends it through finish. Since a shard's state is used on its
 * strand, the tables need no locks; the counters are atomic so that other threads can read them.
 */
#include "probing/ICMPEngine.h"

#include "hostdata/HostParser.h"
#include "hostdata/Uuid.h"
#include "probing/ICMPPacket.h"
#include "probing/ProbeContext.h"
#include "probing/SocketAddress.h"

#include <asio/bind_executor.hpp>
#include <asio/generic/datagram_protocol.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <latch>
#include <limits>
#include <linux/errqueue.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <new>
#include <random>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <type_traits>
#include <unistd.h>
#include <utility>
#include <vector>

namespace sl {
namespace {

using Clock = std::chrono::steady_clock;

// submit raises shorter timeouts to this, so a request for 30 ms waits 100 ms.
constexpr int minTimeoutMs = 100;
constexpr int maxRetries = 20; // one request makes at most 21 sends
// The timeout starts counting at the send that succeeds, so a request that uses up its 20 retries
// first spends at least 300 ms here.
constexpr auto retryDelay = std::chrono::milliseconds(15);
constexpr int socketBufferBytes = 0x400000;
constexpr std::size_t dataBufferBytes = 65600;
constexpr std::size_t controlBufferBytes = 512;
// Replies to loopback arrive while we are still sending; read them before the receive buffer
// (capped by net.core.rmem_max for ordinary users) overflows.
constexpr unsigned sendsBetweenDrains = 32;
// Datagrams read per wake-up before other handlers get a turn.
constexpr int readsPerWake = 1024;

// Counts from the epoch of Clock, so armTimeout can turn a stored value straight back into a
// Clock::time_point.
std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Wall-clock time, needed just for comparison with the kernel's receive stamp. It can jump, so
// deadlines and latencies are measured with nowNs instead.
std::int64_t realtimeNs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// Used when the constructor gets no send function. A replacement has to keep the contract of
// sendto: a negative result on failure, with the reason in errno, because start reads errno next.
ssize_t systemSend(int fd, const void* data, size_t length, int flags, const sockaddr* to,
                   socklen_t toLength) {
    return ::sendto(fd, data, length, flags, to, toLength);
}

// Errors that a socket reports for an earlier ICMP error (sk_err) on the next call.
bool mayBeQueuedError(int e) {
    // The same codes can also be the verdict on the current send. The errno alone cannot tell the
    // two apart, so start also asks drainErrors whether an ICMP entry was really queued.
    return e == EHOSTUNREACH || e == ENETUNREACH || e == EMSGSIZE || e == ECONNREFUSED || e == EPROTO ||
           e == EACCES || e == EHOSTDOWN || e == ENETDOWN || e == EOPNOTSUPP;
}

// The control data of one received datagram.
struct Control {
    std::optional<int> hopLimit;
    std::optional<std::int64_t> stampNs; // kernel receive time, CLOCK_REALTIME
    // Points into the control buffer of the message that was read, so it is valid just until that
    // buffer is used for another receive.
    const sock_extended_err* extended = nullptr;
    socklen_t extendedLength = 0;
};

// Walks the control messages and keeps the kinds it knows. A field stays empty when the kernel
// sent no such message or one too short for its type. Values are copied out with memcpy rather
// than read through a cast pointer.
Control readControl(msghdr& msg) {
    Control out;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        // cmsg_len counts the header too. On 64-bit Linux an int arrives with a cmsg_len of 20,
        // and taking off the 16 of CMSG_LEN(0) leaves 4.
        const auto dataLength = c->cmsg_len - CMSG_LEN(0);
        const unsigned char* data = CMSG_DATA(c);
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL && dataLength >= sizeof(int)) {
            int v;
            std::memcpy(&v, data, sizeof v);
            out.hopLimit = v;
        } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT &&
                   dataLength >= sizeof(int)) {
            int v;
            std::memcpy(&v, data, sizeof v);
            out.hopLimit = v;
        } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS &&
                   dataLength >= sizeof(timespec)) {
            timespec ts;
            std::memcpy(&ts, data, sizeof ts);
            out.stampNs = std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
        } else if (((c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR) ||
                    (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_RECVERR)) &&
                   dataLength >= sizeof(sock_extended_err)) {
            out.extended = reinterpret_cast<const sock_extended_err*>(data);
            out.extendedLength = static_cast<socklen_t>(dataLength);
        }
    }
    return out;
}

} // namespace

// The state of one shard. It has to be owned by a shared_ptr, because the socket and timer
// handlers get their references through weak_from_this and shared_from_this. The request paths and
// handlers run on strand and call one another directly, so a completion can re-enter start while a
// drain or expire is still on the stack.
struct ICMPEngine::Impl : std::enable_shared_from_this<ICMPEngine::Impl> {
    struct Channel {
        explicit Channel(asio::io_context& io) : socket(io) {}
        asio::generic::datagram_protocol::socket socket;
        bool ipv6 = false;
        int ttl = -2;           // never set
        int dontFragment = -1;  // never set
        std::uint16_t port = 0; // the kernel's echo identifier for this socket
        // True while an async_wait is outstanding, so that wait does not queue a second one.
        bool waiting = false;
        unsigned sendsSinceDrain = 0;
        // Grows but never shrinks: one large request moves the socket from batched to single reads
        // for good.
        int largestPayload = 0; // of the requests sent on this socket so far
    };

    // One entry of the request table. A null op marks the slot as free. The table is mapped memory
    // on which no constructor runs, so an all-zero Slot must mean a free one, and a non-zero
    // default for a new member would not take effect.
    struct Slot {
        detail::ICMPPendingBase* op = nullptr;
        Channel* channel = nullptr;
        std::int64_t startedNs = 0;
        // Goes up each time the slot is filled, which tells a deadline of an earlier request with
        // this sequence number from one of the current request.
        std::uint32_t generation = 0;
        bool ipv6 = false;
        bool byToken = false; // at least 4 payload bytes: the token decides
    };

    // Stays in the heap after its request has been answered. expire recognises it as stale by its
    // generation, which is cheaper than searching the heap on every reply.
    struct Deadline {
        std::int64_t atNs;
        std::uint32_t generation;
        std::uint16_t sequence;
        // With std::greater this puts the earliest deadline at the front of the heap.
        bool operator>(const Deadline& o) const { return atNs > o.atNs; }
    };

    // Holds its own copies of the address and options, since start receives them by reference and
    // they may be gone when the retry runs. Until then the op belongs to this entry, not to a
    // slot.
    struct Retry {
        detail::ICMPPendingBase* op;
        std::string address;
        ICMPOptions options;
        int timeoutMs;
        int attempt;
        Clock::time_point due;
    };

    // A null sendFunction selects systemSend. Members are initialised in the order of their
    // declaration, so strand has to stay declared before the two timers built from it.
    Impl(asio::io_context& ioContext, SendFunction sendFunction)
        : io(ioContext), strand(asio::make_strand(ioContext)), send(sendFunction ? sendFunction : systemSend),
          slots(zeroedSlots()), timeoutTimer(strand), retryTimer(strand), dataBuffer(dataBufferBytes),
          sendBuffer(ICMPPacket::headerSize + ICMPPacket::maxPayloadIPv4) {
        // Seeded from the UUID source (getrandom): std::random_device costs more than a small run.
        std::uint64_t seed = 0;
        std::memcpy(&seed, Uuid::random().bytes().data(), sizeof seed);
        std::mt19937_64 rng(seed);
        // The range starts at 1, so neither the identifier nor the token is ever 0.
        identifier = static_cast<std::uint16_t>(std::uniform_int_distribution<unsigned>(1, 65535)(rng));
        token =
            std::uniform_int_distribution<std::uint32_t>(1, std::numeric_limits<std::uint32_t>::max())(rng);
        // Numbering starts at a random point of the 16-bit range, not at 0.
        nextSequence = static_cast<std::uint16_t>(rng());
    }

    // Runs before the members go, so the slot table is still mapped. After a shutdown it finds
    // just what was added since then.
    ~Impl() { dropPending(); }

    asio::io_context& io;
    Strand strand;
    SendFunction send;
    std::uint16_t identifier = 0;
    std::uint32_t token = 0;
    std::uint16_t nextSequence = 0;

    // Keyed by family and source address, with an empty source for the wildcard. Slots and wait
    // handlers keep raw Channel pointers, so entries must not be erased while the shard lives;
    // shutdown closes the sockets but leaves the entries.
    std::map<std::pair<bool, std::string>, std::unique_ptr<Channel>> channels;
    bool unavailable[2] = {false, false}; // [ipv6]
    // Indexed by sequence number. Mapped untouched and zero: a shard only pays for the part of
    // the table its sequence numbers have reached. Each page is written before it is first read
    // (touch), so it never starts as the shared zero page, whose replacement on the first write
    // would flush the TLB of every CPU that runs the process.
    static constexpr std::size_t slotCount = 65536;
    static constexpr std::size_t tableBytes = slotCount * sizeof(Slot);
    struct FreeSlots {
        // The memory comes from mmap, so the default delete[] would be wrong here.
        void operator()(Slot* p) const { ::munmap(p, tableBytes); }
    };
    static Slot* zeroedSlots() {
        // Slots come into being as zero bytes and vanish with munmap, so Slot must not need a
        // constructor or destructor to run.
        static_assert(std::is_trivially_copyable_v<Slot> && std::is_trivially_destructible_v<Slot>);
        void* memory =
            ::mmap(nullptr, tableBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) {
            throw std::bad_alloc();
        }
        return static_cast<Slot*>(memory);
    }
    std::unique_ptr<Slot[], FreeSlots> slots;
    // Has to stay declared before touched, whose initialiser divides by it.
    const std::size_t pageBytes = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<bool> touched = std::vector<bool>(tableBytes / pageBytes + 1);

    // Zeroes the pages under a slot the first time they are needed; takeSequence calls it before
    // it looks at a slot. With 32-byte slots and 4096-byte pages, sequence 300 starts at byte 9600
    // and so lies in page 2. The flag matters for more than speed: clearing a page a second time
    // would wipe the requests already stored in it.
    void touch(std::uint16_t sequence) {
        auto* base = reinterpret_cast<unsigned char*>(slots.get());
        const std::size_t first = std::size_t{sequence} * sizeof(Slot) / pageBytes;
        const std::size_t last = (std::size_t{sequence} * sizeof(Slot) + sizeof(Slot) - 1) / pageBytes;
        for (std::size_t page = first; page <= last; ++page) {
            if (!touched[page]) {
                touched[page] = true;
                // The last page may reach past the table, so the length is cut to what is left of
                // it.
                std::memset(base + page * pageBytes, 0, std::min(pageBytes, tableBytes - page * pageBytes));
            }
        }
    }
    std::size_t pendingCount = 0;

    std::vector<Deadline> deadlines; // min-heap; entries of finished requests are skipped
    asio::steady_timer timeoutTimer;
    // The time timeoutTimer will fire, or the maximum when it is idle, so that the next deadline
    // added counts as earlier and arms it.
    std::int64_t timerArmedFor = std::numeric_limits<std::int64_t>::max();

    std::deque<Retry> retries; // all with the same delay, so in due order
    asio::steady_timer retryTimer;
    bool retryArmed = false;

    // Left uninitialised: a send or receive touches only the pages that the datagram fills, so a
    // shard that only ever sees small datagrams keeps most of its buffers untouched.
    struct RawBuffer {
        explicit RawBuffer(std::size_t n) : bytes(new std::uint8_t[n]), length(n) {}
        std::uint8_t* data() { return bytes.get(); }
        std::size_t size() const { return length; }
        std::unique_ptr<std::uint8_t[]> bytes;
        std::size_t length;
    };
    // Shared by the receives of every channel, as is controlBuffer. The contents have to be used
    // up before the next call to receive.
    RawBuffer dataBuffer;
    RawBuffer sendBuffer;
    // The CMSG macros read cmsghdr structures in place, so the array needs their alignment.
    alignas(cmsghdr) unsigned char controlBuffer[controlBufferBytes];

    // Written on the strand and read by counters from other threads. Relaxed order is enough, as
    // no other data depends on them.
    std::atomic<std::uint64_t> sendCount{0}, optionWriteCount{0}, socketCount{0}, dropCount{0};

    // --- requests ---------------------------------------------------------------------------

    void complete(detail::ICMPPendingBase* op, ICMPReply reply) { op->complete(std::move(reply)); }

    // Takes charge of op: it is completed here with a failure, handed to the retry queue, or
    // stored in a slot. A failure may therefore reach the caller before start returns. attempt is
    // 0 for a new request and counts up with each retry.
    void start(detail::ICMPPendingBase* op, const std::string& address, const ICMPOptions& options,
               int timeoutMs, int attempt) {
        auto target = SocketAddress::numeric(address, 0);
        if (!target) {
            return complete(op, ICMPReply::failure("Not an IP address"));
        }
        const bool ipv6 = target->isIPv6();
        std::string source;
        if (!options.source.empty()) {
            // A source of the other family is ignored, not refused: an IPv4 source with an IPv6
            // target leaves source empty and uses the wildcard socket.
            const bool sameFamily = ipv6 ? HostParser::isIPv6Literal(options.source)
                                         : HostParser::ipv4Value(options.source).has_value();
            if (sameFamily) {
                source = options.source;
            }
        }
        Channel* ch = channel(ipv6, source);
        if (ch == nullptr) {
            ICMPReply r = ICMPReply::failure("ICMP is not available");
            r.unavailable = true;
            return complete(op, std::move(r));
        }
        // TTL and the don't-fragment flag belong to the socket, not to a datagram, so they have to
        // be set before this request is sent.
        configure(*ch, options);
        const auto sequence = takeSequence();
        if (!sequence) {
            return complete(op, ICMPReply::failure("Too many pings in flight"));
        }
        const int payloadSize =
            std::min(options.payloadSize, ipv6 ? ICMPPacket::maxPayloadIPv6 : ICMPPacket::maxPayloadIPv4);
        const std::size_t length = ICMPPacket::writeEchoRequest({sendBuffer.data(), sendBuffer.size()}, ipv6,
                                                                identifier, *sequence, payloadSize, token);
        const int fd = ch->socket.native_handle();

        ssize_t sent = -1;
        int error = 0;
        std::int64_t started = 0;
        for (int resend = 0;; ++resend) {
            // Taken anew for each try, so the latency does not include sends that failed.
            started = nowNs();
            sendCount.fetch_add(1, std::memory_order_relaxed);
            sent = send(fd, sendBuffer.data(), length, MSG_NOSIGNAL | MSG_DONTWAIT, target->sockaddrPtr(),
                        target->length());
            if (sent >= 0) {
                break;
            }
            // Saved at once, because drainErrors makes system calls that overwrite errno.
            error = errno;
            // An ICMP error that arrived for an earlier request makes the socket fail its next call
            // once; reading the error queue settles that, then this request goes out normally.
            if (resend < 2 && mayBeQueuedError(error) && drainErrors(*ch) > 0) {
                continue;
            }
            break;
        }
        if (sent < 0) {
            // These codes mean that the local queue or buffer is full, which passes. No slot has
            // been filled yet, so there is nothing to undo, and the retry goes through start again
            // with a new sequence number.
            if ((error == ENOBUFS || error == EAGAIN || error == EWOULDBLOCK) && attempt < maxRetries) {
                scheduleRetry(op, address, options, timeoutMs, attempt + 1);
                return;
            }
            ICMPReply r = ICMPReply::failure(NetworkErrors::message(error));
            r.sendErrno = error;
            return complete(op, std::move(r));
        }

        // The slot is filled right after the send and before anything is read, so even an
        // immediate loopback reply finds its request.
        Slot& slot = slots[*sequence];
        slot.op = op;
        slot.channel = ch;
        slot.startedNs = started;
        slot.generation += 1;
        slot.ipv6 = ipv6;
        // A payload under 4 bytes has no room for the token; replies to such a request have to be
        // judged without it.
        slot.byToken = payloadSize >= 4;
        ch->largestPayload = std::max(ch->largestPayload, payloadSize);
        ++pendingCount;
        // Widened before the multiplication: 3000 ms is 3,000,000,000 ns, too much for a 32-bit
        // int.
        addDeadline({started + std::int64_t{timeoutMs} * 1'000'000, slot.generation, *sequence});

        // Every 32nd send without a drain in between reads the socket here. Completions of other
        // requests may run inside this call.
        if (++ch->sendsSinceDrain >= sendsBetweenDrains) {
            drain(*ch, readsPerWake);
        }
    }

    // Looks for a free slot from nextSequence on, wrapping from 65535 to 0, and gives nothing
    // after 65535 candidates in use. The slot is not reserved: it counts as taken once start has
    // stored op in it.
    std::optional<std::uint16_t> takeSequence() {
        for (int i = 0; i < 65535; ++i) {
            const std::uint16_t candidate = nextSequence++;
            touch(candidate);
            if (slots[candidate].op == nullptr) {
                return candidate;
            }
        }
        return std::nullopt;
    }

    // The common end of requests that got a reply, an ICMP error or a timeout. On a free slot it
    // does nothing, so a late second result is harmless.
    void finish(std::uint16_t sequence, ICMPReply reply) {
        Slot& slot = slots[sequence];
        if (slot.op == nullptr) {
            return;
        }
        auto* op = slot.op;
        // The slot is freed before complete runs, since the completion may start new requests that
        // use the table. Neither op nor slot is touched after that call.
        slot.op = nullptr;
        slot.channel = nullptr;
        --pendingCount;
        op->complete(std::move(reply));
    }

    // --- sockets ----------------------------------------------------------------------------

    Channel* channel(bool ipv6, const std::string& source) {
        // Finds the socket for this family and source or opens it on first use. Null means that
        // there is no usable socket, which start reports as ICMP being unavailable.
        auto key = std::make_pair(ipv6, source);
        if (auto it = channels.find(key); it != channels.end()) {
            return it->second.get();
        }
        if (unavailable[ipv6]) {
            return nullptr;
        }
        const int family = ipv6 ? AF_INET6 : AF_INET;
        const int protocol = ipv6 ? int{IPPROTO_ICMPV6} : int{IPPROTO_ICMP};
        // A Linux ping socket, which needs no raw-socket privilege. The kernel puts its own
        // identifier into outgoing echo requests, which is why replies are compared with port as
        // well as with identifier.
        const int fd = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
        if (fd < 0) {
            // Running out of descriptors or memory passes; a refused socket does not.
            if (errno != EMFILE && errno != ENFILE && errno != ENOBUFS && errno != ENOMEM) {
                unavailable[ipv6] = true;
            }
            return nullptr;
        }
        const int on = 1;
        // The FORCE variants may exceed the system limit but need CAP_NET_ADMIN. Without it the
        // plain option is used, which the kernel caps.
        for (int option : {SO_RCVBUFFORCE, SO_SNDBUFFORCE}) {
            if (setsockopt(fd, SOL_SOCKET, option, &socketBufferBytes, sizeof socketBufferBytes) != 0) {
                setsockopt(fd, SOL_SOCKET, option == SO_RCVBUFFORCE ? SO_RCVBUF : SO_SNDBUF,
                           &socketBufferBytes, sizeof socketBufferBytes);
            }
        }
        setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        if (ipv6) {
            setsockopt(fd, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof on);
            setsockopt(fd, IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on);
        } else {
            setsockopt(fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
            // With RECVERR, ICMP errors go to the socket's error queue along with the packet they
            // quote, which lets handleError find the request.
            setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
        }
        // Binding, to the source or to the wildcard, makes the kernel choose the echo identifier
        // now, so that getsockname can tell it.
        auto local = source.empty() ? SocketAddress::numeric(ipv6 ? "::" : "0.0.0.0", 0)
                                    : SocketAddress::numeric(source, 0);
        // Failing to bind a requested source is fatal for this channel, since the pings would
        // leave from another address. It does not mark the family as unavailable, so other sources
        // still work. A failed wildcard bind is tolerated.
        if (local && bind(fd, local->sockaddrPtr(), local->length()) != 0 && !source.empty()) {
            ::close(fd);
            return nullptr;
        }
        sockaddr_storage name{};
        socklen_t nameLength = sizeof name;
        std::uint16_t port = 0;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&name), &nameLength) == 0) {
            if (auto bound = SocketAddress::fromSockaddr(reinterpret_cast<sockaddr*>(&name), nameLength)) {
                port = bound->port();
            }
        }
        auto ch = std::make_unique<Channel>(io);
        asio::error_code ec;
        // The socket object owns the descriptor once assign succeeds; on failure it still has to
        // be closed by hand.
        ch->socket.assign(asio::generic::datagram_protocol(family, protocol), fd, ec);
        if (ec) {
            ::close(fd);
            return nullptr;
        }
        ch->ipv6 = ipv6;
        ch->port = port;
        socketCount.fetch_add(1, std::memory_order_relaxed);
        Channel* raw = ch.get();
        channels.emplace(std::move(key), std::move(ch));
        wait(*raw);
        return raw;
    }

    // Writes just the options that differ from what was last set on this socket, so a run of equal
    // requests costs no extra system calls. The initial values -2 and -1 match no real setting and
    // force the first write.
    void configure(Channel& ch, const ICMPOptions& options) {
        const int fd = ch.socket.native_handle();
        // An explicit TTL is capped, so 300 becomes 255. With 0 or less, IPv4 uses 64, while IPv6
        // gets -1, which restores the kernel's default hop limit.
        const int ttl = options.ttl > 0 ? std::min(options.ttl, 255) : (ch.ipv6 ? -1 : 64);
        if (ttl != ch.ttl) {
            if (ch.ipv6) {
                setsockopt(fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &ttl, sizeof ttl);
            } else {
                setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
            }
            ch.ttl = ttl;
            optionWriteCount.fetch_add(1, std::memory_order_relaxed);
        }
        const int df = options.dontFragment ? 1 : 0;
        if (df != ch.dontFragment) {
            if (ch.ipv6) {
                setsockopt(fd, IPPROTO_IPV6, IPV6_DONTFRAG, &df, sizeof df);
            } else {
                // DO sets the don't-fragment bit and makes the kernel refuse packets above the
                // path MTU with EMSGSIZE; DONT lets them be fragmented.
                const int mode = df ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT;
                setsockopt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &mode, sizeof mode);
            }
            ch.dontFragment = df;
            optionWriteCount.fetch_add(1, std::memory_order_relaxed);
        }
    }

    // Each async_wait fires once, so the handler calls wait again after reading. If drain stopped
    // at its budget, the new wait ends straight away, and other handlers get their turn in
    // between.
    void wait(Channel& ch) {
        if (ch.waiting) {
            return;
        }
        ch.waiting = true;
        std::weak_ptr<Impl> weak = weak_from_this();
        ch.socket.async_wait(asio::socket_base::wait_read,
                             asio::bind_executor(strand, [weak, c = &ch](const asio::error_code& ec) {
                                 auto self = weak.lock();
                                 if (!self || ec) {
                                     return; // closed: the engine is shutting down
                                 }
                                 c->waiting = false;
                                 self->drain(*c, readsPerWake);
                                 self->wait(*c);
                             }));
    }

    // --- receiving --------------------------------------------------------------------------

    ssize_t receive(Channel& ch, int flags, sockaddr_storage& from, msghdr& msg) {
        // This iovec is gone after the return, so callers must not follow msg.msg_iov. They use
        // the flags, the name length and the control data.
        iovec iov{dataBuffer.data(), dataBuffer.size()};
        msg = msghdr{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = controlBuffer;
        msg.msg_controllen = sizeof controlBuffer;
        return ::recvmsg(ch.socket.native_handle(), &msg, flags | MSG_DONTWAIT);
    }

    // Reads the error queue; gives how many of its entries came from ICMP (only those leave an
    // error pending on the socket).
    int drainErrors(Channel& ch) {
        int fromICMP = 0;
        // Bounded so that a flood of errors cannot hold the strand for good.
        for (int i = 0; i < readsPerWake; ++i) {
            sockaddr_storage from{};
            msghdr msg{};
            const ssize_t n = receive(ch, MSG_ERRQUEUE, from, msg);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                break;
            }
            // n is the length of the quoted packet, which receive has put into dataBuffer.
            fromICMP += handleError(ch, msg, static_cast<std::size_t>(n)) ? 1 : 0;
        }
        return fromICMP;
    }

    // Gives whether the entry came from ICMP.
    bool handleError(Channel& ch, msghdr& msg, std::size_t n) {
        // Matches one error queue entry to its request and fails that request. An entry that
        // matches nothing is counted as dropped, yet still gives true if it came from ICMP,
        // because it too had left an error pending on the socket.
        const Control control = readControl(msg);
        const sock_extended_err* ee = control.extended;
        const int wantOrigin = ch.ipv6 ? int{SO_EE_ORIGIN_ICMP6} : int{SO_EE_ORIGIN_ICMP};
        if (ee == nullptr || ee->ee_origin != wantOrigin) {
            dropCount.fetch_add(1, std::memory_order_relaxed);
            return false; // local errors were reported by the failed send itself
        }
        if ((msg.msg_flags & MSG_TRUNC) != 0) {
            dropCount.fetch_add(1, std::memory_order_relaxed);
            return true;
        }
        const auto message = ICMPPacket::errorMessage(ee->ee_type, ee->ee_code, ch.ipv6);
        const auto quoted = ICMPPacket::quotedEcho({dataBuffer.data(), n}, ch.ipv6);
        // The quoted request may carry the kernel's identifier for the socket or the one start
        // wrote, so both are accepted.
        if (!message || !quoted || (quoted->identifier != ch.port && quoted->identifier != identifier)) {
            dropCount.fetch_add(1, std::memory_order_relaxed);
            return true;
        }
        const Slot& slot = slots[quoted->sequence];
        // The slot has to be in use, by this very socket. The token is compared just when the
        // quote is long enough to contain it, since an ICMP error may repeat only the start of the
        // packet.
        if (slot.op == nullptr || slot.channel != &ch || slot.ipv6 != ch.ipv6 ||
            (slot.byToken && quoted->token && *quoted->token != token)) {
            dropCount.fetch_add(1, std::memory_order_relaxed);
            return true;
        }
        ICMPReply r = ICMPReply::failure(std::string(*message));
        // The offender's address follows the extended error inside the same control message.
        const auto* offender = SO_EE_OFFENDER(ee);
        // The bytes of the extended error itself; what the control message holds beyond them is
        // the address.
        const auto offset =
            reinterpret_cast<const unsigned char*>(offender) - reinterpret_cast<const unsigned char*>(ee);
        if (control.extendedLength > static_cast<socklen_t>(offset)) {
            sockaddr_storage copy{};
            const auto available =
                std::min<std::size_t>(control.extendedLength - static_cast<socklen_t>(offset), sizeof copy);
            std::memcpy(&copy, offender, available);
            // The family decides how long the address must be. A shorter one is left out, and the
            // reply then goes without a sender.
            const socklen_t length = copy.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
            if (length <= available) {
                if (auto a = SocketAddress::fromSockaddr(reinterpret_cast<sockaddr*>(&copy), length)) {
                    r.from = a->numericHost();
                }
            }
        }
        finish(quoted->sequence, std::move(r));
        return true;
    }

    // Several datagrams per system call while every request on the socket has a small payload, so
    // that each reply of ours fits a batch slot.
    static constexpr std::size_t batchCount = 64;
    // 64 slots of 2048 bytes take 128 KiB, plus 32 KiB for control data. A datagram longer than
    // its slot arrives with MSG_TRUNC and is dropped by handleDatagram.
    static constexpr std::size_t batchSlotBytes = 2048;
    struct Batch {
        RawBuffer data{batchCount * batchSlotBytes};
        RawBuffer control{batchCount * controlBufferBytes};
        sockaddr_storage from[batchCount];
        iovec iov[batchCount];
        mmsghdr messages[batchCount];
    };
    // Allocated by the first batched drain, so a shard that never reads does not pay for it.
    std::unique_ptr<Batch> batch;
    bool draining = false;

    void drainBatched(Channel& ch, int budget) {
        if (!batch) {
            batch = std::make_unique<Batch>();
        }
        Batch& b = *batch;
        int failures = 0;
        // The budget is checked between batches. With 1024 that is 16 full batches of 64.
        for (int read = 0; read < budget;) {
            for (std::size_t i = 0; i < batchCount; ++i) {
                b.iov[i] = {b.data.data() + i * batchSlotBytes, batchSlotBytes};
                msghdr& msg = b.messages[i].msg_hdr;
                // Set up again for every call, because the kernel overwrites the name length,
                // control length and flags with those of the datagram received.
                msg = msghdr{};
                msg.msg_name = &b.from[i];
                msg.msg_namelen = sizeof b.from[i];
                msg.msg_iov = &b.iov[i];
                msg.msg_iovlen = 1;
                msg.msg_control = b.control.data() + i * controlBufferBytes;
                msg.msg_controllen = controlBufferBytes;
                b.messages[i].msg_len = 0;
            }
            const int n =
                ::recvmmsg(ch.socket.native_handle(), b.messages, batchCount, MSG_DONTWAIT, nullptr);
            if (n < 0) {
                const int e = errno;
                // An empty queue ends the loop. Other failures are tried again up to eight times,
                // so an error that keeps coming back cannot loop forever.
                if (e == EAGAIN || e == EWOULDBLOCK || ++failures > 8) {
                    break;
                }
                drainErrors(ch); // a pending socket error comes out once before the data
                continue;
            }
            for (int i = 0; i < n; ++i) {
                handleDatagram(ch, b.messages[i].msg_hdr, b.from[i],
                               b.data.data() + std::size_t(i) * batchSlotBytes, b.messages[i].msg_len);
            }
            read += n;
            // A batch that is not full means that the queue was empty at that moment, which saves
            // a further call just to learn EAGAIN.
            if (static_cast<std::size_t>(n) < batchCount) {
                break;
            }
        }
    }

    void drain(Channel& ch, int budget) {
        ch.sendsSinceDrain = 0;
        // A completion may send again from inside a drain; the drain already running reads on, and
        // a nested one would reuse the batch slots that it has still to read.
        if (draining) {
            return;
        }
        draining = true;
        // The error queue goes first, which also clears the pending socket error that would
        // otherwise fail the first read.
        drainErrors(ch);
        if (static_cast<std::size_t>(ICMPPacket::headerSize + ch.largestPayload) <= batchSlotBytes) {
            drainBatched(ch, budget);
        } else {
            drainSingly(ch, budget);
        }
        draining = false;
    }

    // Reads into the 65600-byte buffer, for sockets whose replies may not fit a batch slot. Failed
    // reads use up budget too.
    void drainSingly(Channel& ch, int budget) {
        int failures = 0;
        for (int i = 0; i < budget; ++i) {
            sockaddr_storage from{};
            msghdr msg{};
            const ssize_t n = receive(ch, 0, from, msg);
            if (n < 0) {
                const int e = errno;
                if (e == EAGAIN || e == EWOULDBLOCK) {
                    break;
                }
                // A pending socket error is handed out once before the queued data: read the error
                // queue and go on.
                if (++failures > 8) {
                    break;
                }
                drainErrors(ch);
                continue;
            }
            handleDatagram(ch, msg, from, dataBuffer.data(), static_cast<std::size_t>(n));
        }
    }

    // Turns one datagram into the result of its request. Anything truncated, unparsable or without
    // a matching request is counted as dropped and leaves the table unchanged, so the request goes
    // on waiting for its reply or deadline.
    void handleDatagram(Channel& ch, msghdr& msg, const sockaddr_storage& from, const std::uint8_t* data,
                        std::size_t n) {
        // Read before the parsing, so that this work does not count as latency.
        const std::int64_t receivedNs = nowNs();
        if ((msg.msg_flags & MSG_TRUNC) != 0) {
            dropCount.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        const Control control = readControl(msg);
        const auto parsed = ICMPPacket::parse({data, n}, ch.ipv6, control.hopLimit);
        std::uint16_t sequence = 0;
        ICMPReply r;
        if (const auto* reply = std::get_if<ICMPPacket::Reply>(&parsed)) {
            sequence = reply->sequence;
            const Slot& slot = slots[sequence];
            // Checked before the token, as byToken has a meaning just for a slot in use.
            if (slot.op == nullptr || slot.channel != &ch || slot.ipv6 != ch.ipv6) {
                dropCount.fetch_add(1, std::memory_order_relaxed);
                return;
            }
            if (!ICMPPacket::answersRequest(*reply, slot.byToken, token, ch.port, identifier)) {
                dropCount.fetch_add(1, std::memory_order_relaxed);
                return;
            }
            std::int64_t elapsed = receivedNs - slot.startedNs;
            if (control.stampNs) {
                // Time the datagram waited in the socket while this thread was busy.
                const std::int64_t queued = realtimeNs() - *control.stampNs;
                if (queued > 0 && queued < elapsed) {
                    elapsed -= queued;
                }
            }
            r.success = true;
            r.latencyMs = static_cast<double>(std::max<std::int64_t>(elapsed, 0)) / 1e6;
            r.ttl = reply->hopLimit;
        } else if (const auto* error = std::get_if<ICMPPacket::Error>(&parsed)) {
            sequence = error->sequence;
            const Slot& slot = slots[sequence];
            if ((error->identifier != identifier && error->identifier != ch.port) || slot.op == nullptr ||
                slot.channel != &ch || slot.ipv6 != ch.ipv6) {
                dropCount.fetch_add(1, std::memory_order_relaxed);
                return;
            }
            r.error = std::string(error->message);
        } else {
            dropCount.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        if (auto sender =
                SocketAddress::fromSockaddr(reinterpret_cast<const sockaddr*>(&from), msg.msg_namelen)) {
            r.from = sender->numericHost();
        }
        finish(sequence, std::move(r));
    }

    // --- timers -----------------------------------------------------------------------------

    void addDeadline(Deadline d) {
        deadlines.push_back(d);
        std::push_heap(deadlines.begin(), deadlines.end(), std::greater<>());
        // The timer is moved just for a deadline earlier than the armed one. Armed for 500 ms from
        // now, it stays put for a new deadline at 800 ms and is set again for one at 300 ms.
        if (d.atNs < timerArmedFor) {
            armTimeout(d.atNs);
        }
    }

    void armTimeout(std::int64_t atNs) {
        timerArmedFor = atNs;
        // Setting a new expiry cancels the wait in progress, whose handler then gets an error and
        // returns.
        timeoutTimer.expires_at(Clock::time_point(std::chrono::nanoseconds(atNs)));
        std::weak_ptr<Impl> weak = weak_from_this();
        timeoutTimer.async_wait([weak](const asio::error_code& ec) {
            if (ec) {
                return; // re-armed earlier, or shut down
            }
            if (auto self = weak.lock()) {
                self->expire();
            }
        });
    }

    void expire() {
        // Marked idle before any completion runs, so that a request started from one can arm the
        // timer itself.
        timerArmedFor = std::numeric_limits<std::int64_t>::max();
        const std::int64_t now = nowNs();
        while (!deadlines.empty() && deadlines.front().atNs <= now) {
            // Copied and popped before finish, as the completion may push new deadlines and move
            // the heap's storage.
            const Deadline d = deadlines.front();
            std::pop_heap(deadlines.begin(), deadlines.end(), std::greater<>());
            deadlines.pop_back();
            const Slot& slot = slots[d.sequence];
            // If sequence 7 was answered at generation 3 and used again at generation 4, the old
            // deadline still says 3 and is skipped.
            if (slot.op != nullptr && slot.generation == d.generation) {
                finish(d.sequence, ICMPReply::failure("Timeout"));
            }
        }
        // A completion may already have armed the timer for an earlier time; it is then left
        // alone.
        if (!deadlines.empty() && deadlines.front().atNs < timerArmedFor) {
            armTimeout(deadlines.front().atNs);
        }
    }

    void scheduleRetry(detail::ICMPPendingBase* op, const std::string& address, const ICMPOptions& options,
                       int timeoutMs, int attempt) {
        retries.push_back({op, address, options, timeoutMs, attempt, Clock::now() + retryDelay});
        armRetry();
    }

    void armRetry() {
        // One timer serves the whole queue. Since every entry waits equally long, the front one is
        // due first and later entries need no timer of their own yet.
        if (retryArmed || retries.empty()) {
            return;
        }
        retryArmed = true;
        retryTimer.expires_at(retries.front().due);
        // A retry keeps the engine alive until it has run.
        retryTimer.async_wait([self = shared_from_this()](const asio::error_code& ec) {
            // Cleared first, so that a start that has to retry again can arm the timer.
            self->retryArmed = false;
            if (ec) {
                return;
            }
            const auto now = Clock::now();
            while (!self->retries.empty() && self->retries.front().due <= now) {
                // Moved out and popped before start runs, as start may append to this same queue.
                Retry r = std::move(self->retries.front());
                self->retries.pop_front();
                self->start(r.op, r.address, r.options, r.timeoutMs, r.attempt);
            }
            self->armRetry();
        });
    }

    // Runs on the strand, posted by the engine's destructor. Cancelling the timers and closing the
    // sockets ends the outstanding waits with an error, so their handlers return without reading.
    void shutdown() {
        asio::error_code ignored;
        timeoutTimer.cancel();
        retryTimer.cancel();
        for (auto& [key, ch] : channels) {
            ch->socket.close(ignored);
        }
        // Unfinished pings are dropped now: their handlers' work guards must not keep the
        // contexts running.
        dropPending();
    }

    // Deletes every unfinished ping. Only the pages that sequence numbers have reached can hold
    // one, so the rest of the table stays untouched.
    void dropPending() {
        // The ops still in slots or in the retry queue belong to the shard, so they are deleted
        // without being completed. Setting each slot to null lets the destructor call this again
        // without a double delete.
        for (std::size_t i = 0; i < slotCount; ++i) {
            if (touched[i * sizeof(Slot) / pageBytes]) {
                delete std::exchange(slots[i].op, nullptr);
            }
        }
        for (auto& r : retries) {
            delete r.op;
        }
        retries.clear();
        deadlines.clear();
        pendingCount = 0;
    }
};

// An io_context with one thread of its own, for a shard other than the first. The guard keeps run
// from returning while the shard has nothing to do; releasing it lets the thread end.
struct ICMPEngine::Lane {
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    std::thread thread;
};

// Clamps the number of shards to 1 through maxShards. Without ownThreads all shards share the
// caller's io_context. With it, shard 0 stays on the caller's context and each further shard gets
// a lane. Returns once every shard is built, or throws after stopping the lanes.
ICMPEngine::ICMPEngine(asio::io_context& io, SendFunction send, int shards, bool ownThreads) {
    const auto count = static_cast<std::size_t>(std::clamp(shards, 1, maxShards));
    // Sized before any thread starts: the threads write through references to elements, which a
    // later resize would invalidate.
    shards_.resize(count);
    if (!ownThreads) {
        for (auto& shard : shards_)
            shard = std::make_shared<Impl>(io, send);
        return;
    }
    // Each lane's thread builds its own shard, all at once: a shard's set-up (its tables and
    // buffers, first touched there) is most of the engine's start.
    std::latch built(static_cast<std::ptrdiff_t>(count - 1));
    std::exception_ptr failure;
    std::mutex failureLock;
    for (std::size_t i = 1; i < count; ++i) {
        auto lane = std::make_unique<Lane>();
        lane->thread =
            std::thread([l = lane.get(), &shard = shards_[i], &built, &failure, &failureLock, send] {
                try {
                    shard = std::make_shared<Impl>(l->io, send);
                } catch (...) {
                    const std::lock_guard guard(failureLock);
                    failure = std::current_exception();
                }
                // Reached after a failure too, or the constructor would wait forever. It also has
                // to come before run, which does not return while the guard is held.
                built.count_down();
                l->io.run();
            });
        lanes_.push_back(std::move(lane));
    }
    try {
        shards_[0] = std::make_shared<Impl>(io, send);
    } catch (...) {
        const std::lock_guard guard(failureLock);
        failure = std::current_exception();
    }
    built.wait();
    if (failure) {
        // The lanes stop once idle; the shards go while their contexts still exist.
        for (auto& lane : lanes_) {
            lane->guard.reset();
            lane->thread.join();
        }
        shards_.clear();
        lanes_.clear();
        std::rethrow_exception(failure);
    }
}

// Joins the lane threads, so it must not run on one of them. Shard 0 has no lane here: its
// shutdown is merely posted and runs when the caller's io_context gets to it.
ICMPEngine::~ICMPEngine() {
    // Sockets and timers belong to their strand: close them there. The last reference, held by
    // that handler or by waits still queued, frees the state.
    for (const auto& impl : shards_) {
        asio::post(impl->strand, [impl] { impl->shutdown(); });
    }
    // A lane runs until its shard has shut down and the aborted waits have ended.
    for (auto& lane : lanes_) {
        // Released after the shutdown was posted; the other way round, an idle lane could stop
        // without ever running it.
        lane->guard.reset();
        lane->thread.join();
    }
}

namespace {
std::atomic<int> sharedShards{0}; // 0: as many as the probe io_context has threads
} // namespace

// Has an effect just before the first call of shared, which reads the number once. Values below 1
// become 1, so this cannot bring back the automatic choice.
void ICMPEngine::setSharedShards(int shards) {
    sharedShards.store(std::clamp(shards, 1, maxShards));
}

ICMPEngine& ICMPEngine::shared() {
    // Built on first use and never deleted, so no destructor joins threads while the process
    // exits.
    static ICMPEngine* engine = [] {
        const int asked = sharedShards.load();
        return new ICMPEngine(ProbeContext::get(), nullptr, asked > 0 ? asked : ProbeContext::threadCount(),
                              true);
    }();
    return *engine;
}

// A caller already on a shard's strand stays there, which lets submit start the request without a
// post. Others are spread in turn: with 3 shards, 0, 1, 2, then 0 again.
std::size_t ICMPEngine::pickShard() {
    if (shards_.size() == 1) {
        return 0;
    }
    for (std::size_t i = 0; i < shards_.size(); ++i) {
        if (shards_[i]->strand.running_in_this_thread()) {
            return i;
        }
    }
    return nextShard_.fetch_add(1, std::memory_order_relaxed) % shards_.size();
}

// Hands op over to the shard. On the shard's own strand the request starts inside this call and
// may even complete before it returns; otherwise it is posted, and the handler keeps the shard
// alive until it has run.
void ICMPEngine::submit(std::size_t shard, detail::ICMPPendingBase* op, std::string address,
                        ICMPOptions options, int timeoutMs) {
    const std::shared_ptr<Impl>& impl = shards_[shard];
    if (impl->strand.running_in_this_thread()) {
        impl->start(op, address, options, std::max(timeoutMs, minTimeoutMs), 0);
        return;
    }
    asio::post(impl->strand, [impl, op, a = std::move(address), o = std::move(options), timeoutMs] {
        impl->start(op, a, o, std::max(timeoutMs, minTimeoutMs), 0);
    });
}

// Set in the shard's constructor and not changed afterwards, so it can be read from any thread. An
// index out of range throws std::out_of_range, here and in the accessors for token and strand.
std::uint16_t ICMPEngine::identifier(std::size_t shard) const {
    return shards_.at(shard)->identifier;
}

std::uint32_t ICMPEngine::token(std::size_t shard) const {
    return shards_.at(shard)->token;
}

std::size_t ICMPEngine::shardCount() const {
    return shards_.size();
}

ICMPEngine::Strand ICMPEngine::strand(std::size_t shard) const {
    return shards_.at(shard)->strand;
}

// Adds up the shards while they may still be counting, so the totals are not a snapshot of one
// moment.
ICMPEngine::Counters ICMPEngine::counters() const {
    Counters c;
    for (const auto& impl : shards_) {
        c.sends += impl->sendCount.load(std::memory_order_relaxed);
        c.optionWrites += impl->optionWriteCount.load(std::memory_order_relaxed);
        c.socketsOpened += impl->socketCount.load(std::memory_order_relaxed);
        c.dropped += impl->dropCount.load(std::memory_order_relaxed);
    }
    return c;
}

} // namespace sl
