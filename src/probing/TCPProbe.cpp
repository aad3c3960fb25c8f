#include "hostdata/HostParser.h"
#include "probing/PingService.h"
#include "probing/ResumeOnce.h"
#include "probing/SocketAddress.h"

#include <asio/bind_executor.hpp>
#include <asio/dispatch.hpp>
#include <asio/error.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace sl::PingService {
namespace {

using Clock = std::chrono::steady_clock;
using asio::ip::tcp;

PingSample failure(std::string error, std::optional<std::string> address, TimeStamp sentAt) {
    PingSample s;
    s.error = OptionalText::interned(error); // the texts of a small fixed set
    s.address = address;
    s.sentAt = sentAt;
    return s;
}

// Copies the raw bytes, so that port and IPv6 scope id carry over unchanged. Both callers pass
// results of SocketAddress::numeric, whose length fits an endpoint.
tcp::endpoint endpointOf(const SocketAddress& address) {
    tcp::endpoint endpoint;
    std::memcpy(endpoint.data(), address.sockaddrPtr(), address.length());
    endpoint.resize(address.length());
    return endpoint;
}

// One connection try. Its socket and timer live on one strand; the ResumeOnce lets the first of
// connect and time-out win.
struct TCPTry : std::enable_shared_from_this<TCPTry> {
    TCPTry(const asio::any_io_executor& executor, std::shared_ptr<ResumeOnce<PingSample>> resume)
        : strand(asio::make_strand(executor)), socket(strand), timer(strand), once(std::move(resume)) {}

    asio::strand<asio::any_io_executor> strand;
    tcp::socket socket;
    asio::steady_timer timer;
    std::shared_ptr<ResumeOnce<PingSample>> once;
    Clock::time_point startedAt;
    // Wall-clock time for the sample; the latency comes from startedAt on the steady clock, so a
    // clock change during the try cannot distort it.
    TimeStamp sentAt;
    std::optional<std::string> reported;

    // May run twice, when the timer had already expired as the connect completed: the second
    // resume() does nothing, and closing or cancelling again is harmless. Closing aborts a pending
    // connect and cancel() a pending wait, so both handlers complete and drop their references to
    // the try.
    void finish(PingSample sample) {
        once->resume(std::move(sample));
        std::error_code ignored;
        socket.close(ignored);
        timer.cancel();
    }

    void fail(const std::error_code& error) { finish(failure(tcpMessage(error), reported, sentAt)); }

    void start(const SocketAddress& destination, const std::optional<SocketAddress>& source,
               const TCPTimeouts& limits) {
        std::error_code ec;
        socket.open(destination.isIPv6() ? tcp::v6() : tcp::v4(), ec);
        if (ec) {
            fail(ec);
            return;
        }
        socket.set_option(tcp::no_delay(true), ec);
        // The connection's own limit; the deadline below ends the try first in every case.
        const unsigned int userTimeoutMs = static_cast<unsigned int>(limits.connectionSeconds) * 1000u;
        setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs,
                   sizeof userTimeoutMs);
        // Must come before the connect, which would otherwise pick the source address itself.
        if (source) {
            socket.bind(endpointOf(*source), ec);
            if (ec) {
                fail(ec);
                return;
            }
        }
        // Taken after the socket is set up, so the latency covers the connection alone.
        startedAt = Clock::now();
        // Each handler holds a shared_ptr to the try; once start() has returned, these references
        // keep socket and timer alive.
        socket.async_connect(
            endpointOf(destination),
            asio::bind_executor(strand, [self = shared_from_this()](const std::error_code& error) {
                self->connected(error);
            }));
        timer.expires_after(std::chrono::milliseconds(limits.deadlineMs));
        timer.async_wait([self = shared_from_this()](const std::error_code& error) {
            if (error == asio::error::operation_aborted) {
                return;
            }
            self->finish(failure("Timeout", self->reported, self->sentAt));
        });
    }

    void connected(const std::error_code& error) {
        // After a time-out, finish() has closed the socket and the aborted connect still arrives
        // here; it must not be treated as a new failure.
        if (once->fired()) {
            return;
        }
        if (error) {
            fail(error);
            return;
        }
        // Read before the peer is looked up and formatted, so that work does not add to the
        // latency.
        const std::chrono::duration<double, std::milli> elapsed = Clock::now() - startedAt;
        std::optional<std::string> peer;
        std::error_code ec;
        // Can fail even after a good connect, for instance when the peer has already dropped the
        // connection; the sample then shows the address that was asked for.
        const tcp::endpoint remote = socket.remote_endpoint(ec);
        if (!ec) {
            if (auto address =
                    SocketAddress::fromSockaddr(remote.data(), static_cast<socklen_t>(remote.size()))) {
                if (auto host = address->numericHost()) {
                    peer = describe(*host);
                }
            }
        }
        if (!peer) {
            peer = reported;
        }
        PingSample s;
        s.success = true;
        s.latencyMs = elapsed.count();
        s.replyAddress = peer;
        s.address = peer;
        s.sentAt = sentAt;
        finish(std::move(s));
    }
};

} // namespace

// Rounds the connection limit up to whole seconds, at least 1, and keeps the deadline at 100 ms or
// more: 1500 gives 2 s and 1500 ms, 50 gives 1 s and 100 ms. The sum is done in long long because
// adding 999 to a large int could overflow.
TCPTimeouts tcpTimeouts(int timeoutMs) {
    TCPTimeouts t;
    const long long ms = timeoutMs;
    t.connectionSeconds = static_cast<int>(std::max<long long>(1, (ms + 999) / 1000));
    t.deadlineMs = std::max(timeoutMs, 100);
    return t;
}

// Drops the zone from IPv6 text, recognised by its colon: "fe80::1%eth0" becomes "fe80::1". Other
// text is returned whole.
std::string describe(std::string_view host) {
    if (host.find(':') != std::string_view::npos) {
        return std::string(host.substr(0, host.find('%')));
    }
    return std::string(host);
}

// The category is checked before the number, since the same number means different things in
// different categories; only errno categories may reach the switch.
std::string tcpMessage(const std::error_code& error) {
    if (error.category() == asio::error::get_netdb_category() ||
        error.category() == asio::error::get_addrinfo_category()) {
        return "Unknown host";
    }
    // Asio reports errno values in a system category of its own.
    if (error.category() != asio::error::get_system_category() &&
        error.category() != std::system_category() && error.category() != std::generic_category()) {
        return "Connection failed";
    }
    switch (error.value()) {
    case EADDRNOTAVAIL:
        return "Address not available";
    case ENETDOWN:
    case ENETUNREACH:
        return "Network unreachable";
    case ECONNRESET:
        return "Connection reset";
    case ETIMEDOUT:
        return "Timeout";
    case ECONNREFUSED:
        return "Connection refused";
    case EHOSTDOWN:
    case EHOSTUNREACH:
        return "Host unreachable";
    default:
        return "Connection failed";
    }
}

asio::awaitable<PingSample> tcpProbe(PingRequest request, std::string address) {
    const TimeStamp sentAt = std::chrono::system_clock::now();
    if (!request.port || *request.port == 0) {
        co_return failure("Invalid port", std::nullopt, sentAt);
    }
    // Stays empty when the address is not an IP literal, so a failed sample never shows other text
    // as an address.
    std::optional<std::string> reported;
    if (HostParser::isIPLiteral(address)) {
        reported = address;
    }
    // Only numeric text is connected to: nothing here may ask a name server.
    const std::optional<SocketAddress> destination = SocketAddress::numeric(address, *request.port);
    if (!destination) {
        co_return failure("Not an IP address", reported, sentAt);
    }
    std::optional<SocketAddress> source;
    if (!request.sourceAddress.empty()) {
        source = SocketAddress::numeric(request.sourceAddress, 0);
        // A socket of one family cannot be bound to an address of the other. Without a usable
        // source the system chooses one, and the try goes on.
        if (source && source->family() != destination->family()) {
            source.reset();
        }
    }
    const TCPTimeouts limits = tcpTimeouts(request.timeoutMs);
    const asio::any_io_executor executor = co_await asio::this_coro::executor;

    PingSample result = co_await awaitOnce<PingSample>([&](std::shared_ptr<ResumeOnce<PingSample>> once) {
        auto attempt = std::make_shared<TCPTry>(executor, std::move(once));
        // Set before the dispatch, while nothing else can reach the try, so no strand is needed
        // yet.
        attempt->sentAt = sentAt;
        attempt->reported = reported;
        // Everything the try touches runs on its strand, the start included.
        asio::dispatch(attempt->strand, [attempt, destination, source, limits] {
            attempt->start(*destination, source, limits);
        });
    });
    co_return result;
}

} // namespace sl::PingService
