#pragma once

// Names for numeric addresses: the system's reverse lookup, then, for a private IPv4 address when
// local names are allowed, the NetBIOS name that the machine reports about itself.
//
// Threads: lookups block, so they run on the resolver's own pool of 16 threads (created with the
// shared instance on first use and kept for the process; its threads start in the network namespace
// of the thread that first calls shared()). Further requests wait in the pool's queue. No cache:
// callers ask once per host.

#include <asio/thread_pool.hpp>

#include <functional>
#include <optional>
#include <span>
#include <string>

namespace sl {

class ReverseResolver {
public:
    using Completion = std::function<void(std::optional<std::string>)>;

    static constexpr int threads = 16;
    static constexpr int netbiosTimeoutMs = 800;

    static ReverseResolver& shared();

    // Queues one lookup of the numeric `address` and returns at once. `completion` is called exactly
    // once, on a thread of the resolver's pool, with the name or nothing; callers that touch
    // user-interface state hop to their own thread.
    void resolve(std::string address, bool findLocalNames, Completion completion);

    ReverseResolver(const ReverseResolver&) = delete;
    ReverseResolver& operator=(const ReverseResolver&) = delete;

private:
    ReverseResolver() = default;
    ~ReverseResolver() = default;

    asio::thread_pool queue_{threads};
};

namespace DNS {

// Blocking: the reverse name of a numeric address (read as SocketAddress::numeric reads it, so no
// forward lookup is made, then getnameinfo with NI_NAMEREQD), or nothing when there is none or it
// equals the address text (as given or in its plain numeric form).
std::optional<std::string> reverse(const std::string& address);

// The text before the first zero byte (all of it when there is none), as UTF-8 with ill-formed
// bytes replaced.
std::string decodeHost(std::span<const char> buffer);

} // namespace DNS
} // namespace sl
