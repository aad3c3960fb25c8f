#pragma once

// Host name -> one numeric address for probing.
//
// Numeric addresses pass straight through. Names go to the system resolver; a single-label name it
// cannot find is raced over mDNS (the system resolver asked for "name.local"), LLMNR and NetBIOS,
// and the first answer wins. Answers are cached for 120 s and failures for 15 s in one shared
// cache, keyed by the lower-cased name and both options.
//
// Threads: every system lookup (getaddrinfo) runs on the shared LookupPool `lookups` (48 counted
// threads, created on first use and kept for the process; its threads start in the network namespace
// of the thread that first resolves a name). A lookup's limit starts when its thread starts it. One
// that passes its limit is answered with nothing and keeps blocking until the system call returns,
// but no longer counts, so abandoned lookups never starve new ones. LLMNR and NetBIOS queries are
// the program's own UDP and wait on the probe context (ProbeContext) without a thread. Completions
// run on the pool's timer thread. resolve() may be called from any thread or coroutine, any number
// of times at once.

#include "hostdata/Settings.h"

#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/execution.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace sl {

class LookupPool;

struct ResolvedName {
    enum class Source { literal, dns, mdns, llmnr, netbios };

    std::string address; // numeric IPv4 or IPv6 text
    Source source = Source::literal;

    friend bool operator==(const ResolvedName&, const ResolvedName&) = default;
};

// "literal", "dns", "mdns", "llmnr", "netbios".
std::string_view rawValue(ResolvedName::Source source);
template <> std::optional<ResolvedName::Source> fromRaw<ResolvedName::Source>(std::string_view raw);

// Answers and failures by key, each until it expires. Thread-safe: the map is touched only under
// the lock, and the lock is never held across a lookup. No size bound; an expired entry is removed
// when its key is read.
class ResolveCache {
public:
    using Clock = std::chrono::steady_clock;

    struct Entry {
        std::optional<ResolvedName> answer; // nothing: a failed lookup
        Clock::time_point expires;
    };

    // `now` lets tests move time; the default is the steady clock, so a change of the wall clock
    // neither keeps entries for ever nor drops them early.
    explicit ResolveCache(std::function<Clock::time_point()> now = nullptr);

    // The live entry under `key`, or nothing (an expired one is removed).
    std::optional<Entry> value(const std::string& key);
    // Stores `answer` under `key` for `seconds`, replacing any earlier entry.
    void store(const std::optional<ResolvedName>& answer, const std::string& key, double seconds);
    void clear();
    std::size_t size();

private:
    Clock::time_point now() const;

    std::function<Clock::time_point()> now_;
    std::mutex lock_;
    std::unordered_map<std::string, Entry> entries_;
};

namespace NameResolver {

using Completion = std::function<void(std::optional<ResolvedName>)>;

constexpr double answerSeconds = 120;
constexpr double failureSeconds = 15;
constexpr int lookupThreads = 48;
// Threads of all kinds, abandoned ones included; past it, lookups wait for a thread.
constexpr int maxLookupThreads = 512;

// The shared cache and the shared lookup pool, created on first use, kept for the process.
ResolveCache& cache();
LookupPool& lookups();

// Empties the shared cache. Any thread.
void clearCache();

// "router|false|true": the lower-cased name, the IPv6 preference, local-name lookup.
std::string cacheKey(std::string_view name, bool preferIPv6, bool findLocalNames);

// The answer resolve() gives for a numeric address (an IPv6 literal may be in brackets), at once and
// without allocating a completion; nothing for anything else, which then needs resolve(). Any thread.
std::optional<ResolvedName> literal(std::string_view name);

// Resolves `name` (an IPv6 literal may be in brackets). `timeoutMs` is the probe timeout: the
// system lookup may take it clamped to 2000...5000 ms, the local-name race it clamped to
// 800...2000 ms. Never fails otherwise than with nothing.
//
// Completion form: `completion` is called exactly once, on the caller's thread before resolve()
// returns for a literal or a cached answer, else on the lookup pool's timer thread (keep it short; hop to
// your own executor for real work).
void resolve(std::string name, bool preferIPv6, bool findLocalNames, int timeoutMs, Completion completion);

// Awaitable form: resumes on the awaiting coroutine's executor.
asio::awaitable<std::optional<ResolvedName>> resolve(std::string name, bool preferIPv6, bool findLocalNames,
                                                     int timeoutMs);

// Any Asio completion token (use_awaitable, use_future, a handler, ...). The handler runs through its
// associated executor, never inline.
template <typename Token>
auto asyncResolve(std::string name, bool preferIPv6, bool findLocalNames, int timeoutMs, Token&& token) {
    return asio::async_initiate<Token, void(std::optional<ResolvedName>)>(
        [](auto handler, std::string n, bool v6, bool local, int ms) {
            auto executor = asio::prefer(asio::get_associated_executor(handler),
                                         asio::execution::outstanding_work.tracked);
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            resolve(std::move(n), v6, local, ms, [shared, executor](std::optional<ResolvedName> answer) {
                asio::post(executor, [shared, answer = std::move(answer)]() mutable {
                    std::move (*shared)(std::move(answer));
                });
            });
        },
        token, std::move(name), preferIPv6, findLocalNames, timeoutMs);
}

// Blocking: the first address of the preferred family, else of the other, from getaddrinfo with
// AI_ADDRCONFIG, on the caller's thread. The resolver runs it on `lookups` under its limits.
std::optional<std::string> systemLookup(const std::string& name, bool preferIPv6);

} // namespace NameResolver
} // namespace sl
