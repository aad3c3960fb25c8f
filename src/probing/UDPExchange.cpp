/*
 * Sends a set of UDP datagrams from one IPv4 socket and waits, up to a deadline, for the first
 * reply that the caller's function accepts. start() opens the socket and sends on the calling
 * thread, then hands the descriptor to a strand, where waiting, reading, the timer and finish()
 * run one at a time. Each outcome goes through finish(), which reports once: the accepted text or
 * nothing. runBlocking() drives the same exchange on an io_context of its own and returns when it
 * is over.
 */
#include "probing/UDPExchange.h"

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <cerrno>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sl::UDPExchange {

namespace {

// Owned by its own pending handlers: each captures shared_from_this(), so the object lives until
// the last of them has run. It must therefore be created as a shared_ptr.
class Exchange : public std::enable_shared_from_this<Exchange> {
public:
    Exchange(const asio::any_io_executor& executor, std::uint16_t peerPort, Accept accept, Done done)
        : strand_(asio::make_strand(executor)), socket_(strand_), timer_(strand_), peerPort_(peerPort),
          accept_(std::move(accept)), done_(std::move(done)) {}

    void start(Query query, int timeoutMs) {
        const int fd =
            timeoutMs > 0 ? ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_UDP) : -1;
        if (fd < 0) {
            // Posted rather than called, so the done callback never runs inside start(), even when
            // the time-out is zero or negative or no socket can be had.
            asio::post(strand_, [self = shared_from_this()] { self->finish(std::nullopt); });
            return;
        }
        if (query.broadcast) {
            const int on = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        }
        if (query.multicastTTL) {
            const unsigned char ttl = *query.multicastTTL;
            ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
        }
        // Send results are ignored: one failed datagram does not stop the others, and if none is
        // answered the exchange ends at the deadline.
        for (const auto& [bytes, to] : query.datagrams) {
            // MSG_NOSIGNAL stands in for SO_NOSIGPIPE, which Linux lacks.
            (void)::sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL, to.sockaddrPtr(), to.length());
        }
        // Fixed before the post, so time spent waiting for the strand counts against the time-out.
        // Replies that arrive meanwhile wait in the socket's receive buffer.
        deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        asio::post(strand_, [self = shared_from_this(), fd] {
            std::error_code ignored;
            self->socket_.assign(fd, ignored);
            self->timer_.expires_at(self->deadline_);
            self->timer_.async_wait([self](const std::error_code& error) {
                // A cancelled timer reports an error and is ignored; only real expiry ends the
                // exchange.
                if (!error) {
                    self->finish(std::nullopt);
                }
            });
            self->wait();
        });
    }

private:
    void wait() {
        socket_.async_wait(asio::posix::stream_descriptor::wait_read,
                           [self = shared_from_this()](const std::error_code& error) {
                               // finish() closes the socket, which completes a pending wait with
                               // an error; the flag is tested first so that this late call does
                               // nothing.
                               if (self->finished_) {
                                   return;
                               }
                               if (error) {
                                   self->finish(std::nullopt);
                                   return;
                               }
                               self->readAll();
                           });
    }

    // Reads every waiting datagram; waits again when none is accepted.
    void readAll() {
        std::uint8_t buffer[bufferSize];
        for (;;) {
            // A flood of foreign datagrams must not keep the exchange past its deadline.
            if (std::chrono::steady_clock::now() >= deadline_) {
                finish(std::nullopt);
                return;
            }
            sockaddr_storage from{};
            socklen_t fromLength = sizeof from;
            // MSG_TRUNC makes the result the datagram's full length, so a datagram too big for the
            // buffer is recognised and dropped instead of being parsed cut short.
            const ssize_t n =
                ::recvfrom(socket_.native_handle(), buffer, sizeof buffer, MSG_TRUNC | MSG_DONTWAIT,
                           reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                // The queue is empty and nothing was accepted, so the strand is given up until the
                // socket is readable again.
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    wait();
                } else {
                    finish(std::nullopt);
                }
                return;
            }
            const auto sender =
                SocketAddress::fromSockaddr(reinterpret_cast<const sockaddr*>(&from), fromLength);
            // The size test must come before the span below is built, because with MSG_TRUNC n can
            // exceed the buffer. Only the sender's port is compared; its address goes to accept_
            // as text, so hosts that a broadcast or multicast query did not name can answer.
            if (static_cast<std::size_t>(n) > sizeof buffer || !sender || sender->port() != peerPort_) {
                continue;
            }
            const auto host = sender->numericHost();
            if (!host) {
                continue;
            }
            // An empty datagram (n is 0) is offered too, as an empty span. The first accepted
            // reply wins and the rest stay unread.
            if (auto answer =
                    accept_(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)), *host)) {
                finish(std::move(answer));
                return;
            }
        }
    }

    // The plain bool is enough because callers run on the strand. It also stops a second report
    // when the timer had expired just before an answer was accepted.
    void finish(std::optional<std::string> answer) {
        if (finished_) {
            return;
        }
        finished_ = true;
        timer_.cancel();
        std::error_code ignored;
        socket_.close(ignored);
        // Moved out and called last, when socket and timer are already released; whatever the
        // callback holds is freed on return, not when the last handler goes.
        auto done = std::move(done_);
        done(std::move(answer));
    }

    asio::strand<asio::any_io_executor> strand_;
    asio::posix::stream_descriptor socket_;
    asio::steady_timer timer_;
    std::uint16_t peerPort_;
    Accept accept_;
    Done done_;
    std::chrono::steady_clock::time_point deadline_;
    bool finished_ = false;
};

} // namespace

void start(const asio::any_io_executor& executor, Query query, int timeoutMs, Accept accept, Done done) {
    auto exchange = std::make_shared<Exchange>(executor, query.peerPort, std::move(accept), std::move(done));
    exchange->start(std::move(query), timeoutMs);
}

std::optional<std::string> runBlocking(Query query, int timeoutMs, Accept accept) {
    asio::io_context io(1);
    std::optional<std::string> result;
    start(io.get_executor(), std::move(query), timeoutMs, std::move(accept),
          [&result](std::optional<std::string> answer) { result = std::move(answer); });
    // Returns once no handler is left, which is after finish() has closed the socket and cancelled
    // the timer. The callback's reference to result therefore stays valid, and accept runs on the
    // calling thread.
    io.run();
    return result;
}

} // namespace sl::UDPExchange
