/*
 * Turns a host name into one numeric address by trying the cheapest way first. resolve() answers
 * literals and cached entries on the caller's thread, then queues a system lookup on the shared
 * pool; if that gives nothing, a name without a dot may go on to the local race. Each path that
 * looked something up stores its outcome in the shared cache before calling the completion, so a
 * repeated request from inside the completion already finds it. The awaitable form is a wrapper
 * around the completion form.
 */
#include "probing/NameResolver.h"

#include "hostdata/HostParser.h"
#include "probing/DNSWire.h"
#include "probing/LLMNR.h"
#include "probing/LookupPool.h"
#include "probing/NetBIOS.h"
#include "probing/ProbeContext.h"
#include "probing/ResumeOnce.h"
#include "probing/SocketAddress.h"

#include <asio/bind_executor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>

namespace sl {

namespace {

// In the order of the enumerators: rawValue() indexes by the enum value and fromRaw() casts the
// index back, so a change to one needs the same change to the other.
constexpr std::array<std::string_view, 5> sourceNames{"literal", "dns", "mdns", "llmnr", "netbios"};

// The pool lives for the process and is never destroyed: a lookup abandoned at its limit may still
// be running inside getaddrinfo when the program ends.
LookupPool& pool() {
    static LookupPool* shared = new LookupPool(NameResolver::lookupThreads, NameResolver::maxLookupThreads);
    return *shared;
}

// Executor of the pool's timer thread, which the race binds to its completion so that it arrives
// on the same thread as other lookup results.
asio::any_io_executor limits() {
    return pool().timers().get_executor();
}

// "[fe80::1]" gives "fe80::1"; an unpaired bracket is left alone. The result points into the
// argument's storage and must not outlive it.
std::string_view stripBrackets(std::string_view name) {
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
        return name.substr(1, name.size() - 2);
    }
    return name;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    // The length test comes first because the unsigned subtraction would wrap for a text shorter
    // than the suffix.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The local-name race: every child runs under its own limit; the first address wins, and when every
// child gives nothing the answer is nothing. The winner answers at once; the other children finish
// in the background.
void localLookup(const std::string& name, bool preferIPv6, int timeoutMs,
                 NameResolver::Completion completion) {
    // Shared by the children's callbacks, which keep it alive after localLookup() has returned.
    struct Race {
        explicit Race(NameResolver::Completion c) : once(asio::bind_executor(limits(), std::move(c))) {}
        ResumeOnce<std::optional<ResolvedName>> once;
        std::atomic<int> pending{0};
    };
    auto race = std::make_shared<Race>(std::move(completion));
    // A NetBIOS name has room for 15 characters; a longer one would be cut and ask for a different
    // host.
    const bool withNetBIOS = name.size() <= 15;
    // Set before any child starts, since a child may finish on another thread while the rest are
    // still being launched.
    race->pending = withNetBIOS ? 3 : 2;
    auto child = [race](ResolvedName::Source source) {
        return [race, source](std::optional<std::string> address) {
            // fetch_sub returns the value before the subtraction, so with three children they see
            // 3, 2 and 1, and only the one that sees 1 is last.
            const bool last = race->pending.fetch_sub(1) == 1;
            if (address) {
                race->once.resume(ResolvedName{std::move(*address), source});
            } else if (last) {
                race->once.resume(std::nullopt);
            }
        };
    };
    pool().run(
        timeoutMs, [name, preferIPv6] { return NameResolver::systemLookup(name + ".local", preferIPv6); },
        child(ResolvedName::Source::mdns));
    // The program's own UDP exchanges wait on the probe context, so they hold no thread.
    const auto probes = ProbeContext::get().get_executor();
    LLMNR::query(probes, name, timeoutMs, child(ResolvedName::Source::llmnr));
    if (withNetBIOS) {
        NetBIOS::query(probes, name, timeoutMs, child(ResolvedName::Source::netbios));
    }
}

} // namespace

std::string_view rawValue(ResolvedName::Source source) {
    return sourceNames[static_cast<std::size_t>(source)];
}

// The match is exact and case-sensitive: "dns" is found, "DNS" gives nothing.
template <> std::optional<ResolvedName::Source> fromRaw<ResolvedName::Source>(std::string_view raw) {
    for (std::size_t i = 0; i < sourceNames.size(); ++i) {
        if (sourceNames[i] == raw) {
            return static_cast<ResolvedName::Source>(i);
        }
    }
    return std::nullopt;
}

ResolveCache::ResolveCache(std::function<Clock::time_point()> now) : now_(std::move(now)) {}

ResolveCache::Clock::time_point ResolveCache::now() const {
    return now_ ? now_() : Clock::now();
}

// An empty result means the key is unknown or expired; an entry whose `answer` is empty is a
// remembered failure. The entry is returned as a copy, so it stays valid once the lock is
// released.
std::optional<ResolveCache::Entry> ResolveCache::value(const std::string& key) {
    const auto current = now();
    std::lock_guard guard(lock_);
    const auto it = entries_.find(key);
    if (it == entries_.end()) {
        return std::nullopt;
    }
    // The comparison is strict, so an entry read at exactly its expiry time still counts as live.
    if (it->second.expires < current) {
        entries_.erase(it);
        return std::nullopt;
    }
    return it->second;
}

void ResolveCache::store(const std::optional<ResolvedName>& answer, const std::string& key, double seconds) {
    const auto expires =
        now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::lock_guard guard(lock_);
    entries_.insert_or_assign(key, Entry{answer, expires});
}

void ResolveCache::clear() {
    std::lock_guard guard(lock_);
    entries_.clear();
}

std::size_t ResolveCache::size() {
    std::lock_guard guard(lock_);
    return entries_.size();
}

namespace NameResolver {

ResolveCache& cache() {
    static ResolveCache* shared = new ResolveCache;
    return *shared;
}

LookupPool& lookups() {
    return pool();
}

void clearCache() {
    cache().clear();
}

// Both options are part of the key because they change the outcome: the preference picks the
// address family, and a failure without local names must not hide a name the local race could
// find.
std::string cacheKey(std::string_view name, bool preferIPv6, bool findLocalNames) {
    return DNSWire::lowerCased(name) + (preferIPv6 ? "|true" : "|false") +
           (findLocalNames ? "|true" : "|false");
}

std::optional<std::string> systemLookup(const std::string& name, bool preferIPv6) {
    addrinfo hints{};
    hints.ai_flags = AI_ADDRCONFIG;
    hints.ai_family = AF_UNSPEC;
    // With one socket type fixed, getaddrinfo does not repeat each address for every type it
    // supports.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0 || list == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> v4;
    std::optional<std::string> v6;
    for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_addr == nullptr || ai->ai_addrlen > sizeof(sockaddr_storage)) {
            continue;
        }
        const auto address = SocketAddress::fromSockaddr(ai->ai_addr, ai->ai_addrlen);
        if (!address) {
            continue;
        }
        // Keeps the first address of each family, preserving the order in which the system
        // resolver ranked them.
        if (address->family() == AF_INET && !v4) {
            v4 = address->numericHost();
        } else if (address->family() == AF_INET6 && !v6) {
            v6 = address->numericHost();
        }
    }
    ::freeaddrinfo(list);
    // The preference is not a filter: a host with only an IPv4 address still resolves when IPv6 is
    // preferred.
    if (preferIPv6) {
        return v6 ? v6 : v4;
    }
    return v4 ? v4 : v6;
}

std::optional<ResolvedName> literal(std::string_view name) {
    const std::string_view host = stripBrackets(name);
    if (HostParser::isIPLiteral(host)) {
        return ResolvedName{std::string(host), ResolvedName::Source::literal};
    }
    return std::nullopt;
}

void resolve(std::string name, bool preferIPv6, bool findLocalNames, int timeoutMs, Completion completion) {
    if (auto numeric = literal(name)) {
        completion(std::move(numeric));
        return;
    }
    const std::string host(stripBrackets(name));
    const std::string key = cacheKey(host, preferIPv6, findLocalNames);
    // A cached failure also ends here, with an empty answer and no new lookup until it expires.
    if (const auto entry = cache().value(key)) {
        completion(entry->answer);
        return;
    }
    // A timeout of 1000 ms gives 2000 for the system and 1000 for the race; 10000 gives 5000 and
    // 2000. The two run one after the other, so in the second case a single-label name can take
    // about 7 seconds, plus any wait in the queue.
    const int systemLimit = std::clamp(timeoutMs, 2000, 5000);
    const int localLimit = std::clamp(timeoutMs, 800, 2000);
    // Nothing marks a lookup as under way, so simultaneous calls for the same uncached name each
    // queue their own.
    pool().run(
        systemLimit, [host, preferIPv6] { return systemLookup(host, preferIPv6); },
        [host, key, preferIPv6, findLocalNames, localLimit,
         completion = std::move(completion)](std::optional<std::string> address) {
            if (address) {
                // The pool reports only an address, so the source is judged from the name: one
                // ending in ".local" counts as mDNS.
                const auto source = endsWith(DNSWire::lowerCased(host), ".local") ? ResolvedName::Source::mdns
                                                                                  : ResolvedName::Source::dns;
                const ResolvedName answer{std::move(*address), source};
                cache().store(answer, key, answerSeconds);
                completion(answer);
                return;
            }
            // "router" goes on to the race, while "router.lan" and even "router." stop here
            // because they contain a dot.
            if (findLocalNames && host.find('.') == std::string::npos) {
                localLookup(host, preferIPv6, localLimit,
                            [key, completion](std::optional<ResolvedName> answer) {
                                cache().store(answer, key, answer ? answerSeconds : failureSeconds);
                                completion(std::move(answer));
                            });
                return;
            }
            cache().store(std::nullopt, key, failureSeconds);
            completion(std::nullopt);
        });
}

// The name is taken by value, so it lives in the coroutine frame even if the coroutine starts
// after the caller's string is gone.
asio::awaitable<std::optional<ResolvedName>> resolve(std::string name, bool preferIPv6, bool findLocalNames,
                                                     int timeoutMs) {
    std::optional<ResolvedName> answer =
        co_await asyncResolve(std::move(name), preferIPv6, findLocalNames, timeoutMs, asio::use_awaitable);
    co_return answer;
}

} // namespace NameResolver
} // namespace sl
