#pragma once

// The records every subsystem passes around: host-list entries, monitored hosts with their
// statistics and history, and probe outcomes. Plain values; no threads, no I/O.

#include "hostdata/PackedOptional.h"
#include "hostdata/SampleAddress.h"
#include "hostdata/SharedText.h"
#include "hostdata/Uuid.h"

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace sl {

struct AppSettings;
enum class LowerPaneMode;
enum class ColumnID;
struct DisplayFormat;
class SortValue;

// Wall-clock time stamps (send times, history lines).
using TimeStamp = std::chrono::system_clock::time_point;

// One entry of the host list, as produced by the host-list parser.
struct ParsedTarget {
    std::string host;                  // host name, IPv4 address or IPv6 literal; never empty
    std::optional<std::uint16_t> port; // present: probed by a TCP connection
    SharedText description;
    SharedText group;
    std::int64_t order = 0; // 1-based position after range expansion

    friend bool operator==(const ParsedTarget&, const ParsedTarget&) = default;
};

enum class ProbeStatus : std::uint8_t { unknown, up, down };
std::string_view rawValue(ProbeStatus status);

// The identity of a history line: a number from a process-wide counter, so unique for the life of
// the process (56 bits: a million new lines a second would take two thousand years to use them),
// kept in 7 bytes so that the line's `success` fills its word. The default value is the nil id,
// which no line gets. next() may be called from any thread.
class HistoryLineId {
public:
    HistoryLineId() = default;
    static HistoryLineId next();
    bool isNil() const { return value() == 0; }
    std::uint64_t value() const;

    friend bool operator==(const HistoryLineId&, const HistoryLineId&) = default;
    friend auto operator<=>(const HistoryLineId& a, const HistoryLineId& b) {
        return a.value() <=> b.value();
    }

private:
    std::uint8_t bytes_[7] = {};
};

// A time stamp in two 32-bit words, so that a history line needs no 8-byte alignment. Reads and
// assigns as a TimeStamp.
class PackedTimeStamp {
public:
    PackedTimeStamp() = default;
    PackedTimeStamp(TimeStamp when) { store(when.time_since_epoch().count()); }
    operator TimeStamp() const { return TimeStamp(TimeStamp::duration(load())); }
    TimeStamp get() const { return *this; }

    friend bool operator==(const PackedTimeStamp& a, const PackedTimeStamp& b) {
        return a.load() == b.load();
    }
    friend bool operator==(const PackedTimeStamp& a, const TimeStamp& b) { return a.get() == b; }

private:
    TimeStamp::rep load() const {
        TimeStamp::rep ticks;
        std::memcpy(&ticks, words_, sizeof ticks);
        return ticks;
    }
    void store(TimeStamp::rep ticks) { std::memcpy(words_, &ticks, sizeof ticks); }
    std::uint32_t words_[2] = {};
};

// One line of a host's history: 52 bytes, no heap of its own (the texts are pooled; a host's reply
// address and error repeat from line to line). `count` is kept in 32 bits and stops at its maximum
// (68 years of probes at one a second).
struct HistoryEntry {
    HistoryLineId id;
    bool success = false;
    PackedTimeStamp sentAt;
    OptionalTime endedAt;
    OptionalDouble latencyMs;
    OptionalInt64 ttl;
    OptionalText replyAddress;
    OptionalText error;
    std::int32_t count = 1;

    friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

// A host's history lines, oldest first, in a ring: dropping the oldest line costs O(1), so a capped
// history costs O(1) per ingest. Used like a vector of lines: iterable in order, front(), back(),
// size(), operator[], push_back(), and assignable from a list of lines. Not thread-safe.
class HistoryRing {
public:
    template <bool Const> class Iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = HistoryEntry;
        using difference_type = std::ptrdiff_t;
        using pointer = std::conditional_t<Const, const HistoryEntry*, HistoryEntry*>;
        using reference = std::conditional_t<Const, const HistoryEntry&, HistoryEntry&>;
        using Ring = std::conditional_t<Const, const HistoryRing, HistoryRing>;

        Iterator() = default;
        Iterator(Ring* ring, std::size_t index) : ring_(ring), index_(index) {}
        operator Iterator<true>() const { return Iterator<true>(ring_, index_); }

        reference operator*() const { return (*ring_)[index_]; }
        pointer operator->() const { return &(*ring_)[index_]; }
        reference operator[](difference_type n) const { return (*ring_)[index_ + n]; }
        Iterator& operator++() { return ++index_, *this; }
        Iterator operator++(int) { return Iterator(ring_, index_++); }
        Iterator& operator--() { return --index_, *this; }
        Iterator operator--(int) { return Iterator(ring_, index_--); }
        Iterator& operator+=(difference_type n) { return index_ += n, *this; }
        Iterator& operator-=(difference_type n) { return index_ -= n, *this; }
        friend Iterator operator+(Iterator it, difference_type n) { return it += n; }
        friend Iterator operator+(difference_type n, Iterator it) { return it += n; }
        friend Iterator operator-(Iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const Iterator& a, const Iterator& b) {
            return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
        }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.index_ == b.index_; }
        friend auto operator<=>(const Iterator& a, const Iterator& b) { return a.index_ <=> b.index_; }

    private:
        Ring* ring_ = nullptr;
        std::size_t index_ = 0;
    };
    using value_type = HistoryEntry;
    using size_type = std::size_t;
    using iterator = Iterator<false>;
    using const_iterator = Iterator<true>;

    HistoryRing() = default;
    HistoryRing(std::initializer_list<HistoryEntry> lines);
    HistoryRing(const HistoryRing& other);
    HistoryRing(HistoryRing&& other) noexcept;
    HistoryRing& operator=(const HistoryRing& other);
    HistoryRing& operator=(HistoryRing&& other) noexcept;
    HistoryRing& operator=(std::initializer_list<HistoryEntry> lines);
    ~HistoryRing();

    std::size_t size() const { return block_ ? block_->size : 0; }
    bool empty() const { return size() == 0; }
    HistoryEntry& operator[](std::size_t i) { return lines()[slot(i)]; }
    const HistoryEntry& operator[](std::size_t i) const { return lines()[slot(i)]; }
    HistoryEntry& front() { return (*this)[0]; }
    const HistoryEntry& front() const { return (*this)[0]; }
    HistoryEntry& back() { return (*this)[size() - 1]; }
    const HistoryEntry& back() const { return (*this)[size() - 1]; }
    iterator begin() { return iterator(this, 0); }
    iterator end() { return iterator(this, size()); }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size()); }

    void push_back(HistoryEntry line);
    // push_back for a history capped at `limit` lines (at least 1): when the ring already holds
    // `limit` or more, the oldest go first, so a ring reserved for `limit` lines never grows. The
    // lines are the same as after push_back and dropping the oldest down to `limit`.
    void pushCapped(HistoryEntry line, std::size_t limit);
    std::size_t capacity() const { return block_ ? block_->capacity : 0; }
    // Room for `lines` lines without growing again (never shrinks).
    void reserve(std::size_t lines);
    // Drops the oldest `count` lines (all of them when there are fewer).
    void dropFront(std::size_t count);
    void clear();

    friend bool operator==(const HistoryRing& a, const HistoryRing& b);

private:
    // One allocation: this header, then room for `capacity` lines; only the `size` lines from `head`
    // are alive. An empty ring that never had lines allocates nothing, so the ring itself is 8 bytes.
    struct Block {
        std::uint32_t capacity;
        std::uint32_t head;
        std::uint32_t size;
        std::uint32_t unused;
    };
    HistoryEntry* lines() const { return reinterpret_cast<HistoryEntry*>(block_ + 1); }
    std::size_t slot(std::size_t i) const {
        const std::size_t at = block_->head + i;
        return at < block_->capacity ? at : at - block_->capacity;
    }
    void grow();
    void reallocate(std::uint32_t capacity);

    Block* block_ = nullptr;
};

// The outcome of one probe of one host: 64 bytes (a round holds one per host, two rounds at a time). Made on
// the probe threads: its addresses are bytes and its error texts interned, so that making, moving
// and dropping one touches nothing shared.
struct PingSample {
    TimeStamp sentAt{};
    OptionalDouble latencyMs;
    OptionalInt64 ttl;
    OptionalText error;
    SampleAddress replyAddress;
    SampleAddress address; // numeric address that was probed
    bool skipped = false;
    bool success = false;
    bool blockedLocally = false;

    friend bool operator==(const PingSample&, const PingSample&) = default;
};

struct PingSampleResult {
    Uuid id; // of the HostRecord probed
    PingSample sample;

    friend bool operator==(const PingSampleResult&, const PingSampleResult&) = default;
};

// What ingesting one sample asks the caller to do.
struct IngestEffect {
    bool beepOnFailure = false;
    bool beepOnRecovery = false;
    bool runFailureCommand = false;
    bool runSuccessCommand = false;

    friend bool operator==(const IngestEffect&, const IngestEffect&) = default;
};

// One monitored host. The initialisers are a new record's values. Fields in the order of the record's
// description, except that the three one-byte fields sit together after `reverseName`, so that a
// record packs into 216 bytes (texts pooled, optionals without a flag word).
struct HostRecord {
    Uuid id = Uuid::random();
    ParsedTarget target;
    std::int64_t sent = 0;
    std::int64_t succeeded = 0;
    std::int64_t failed = 0;
    std::int64_t currentStreak = 0;
    std::int64_t lastStreak = 0;
    std::int64_t maxConsecutiveFailed = 0;
    OptionalTime maxConsecutiveFailedAt;
    OptionalDouble lastLatencyMs;
    OptionalDouble minLatencyMs;
    OptionalDouble maxLatencyMs;
    double latencyTotalMs = 0;
    // Successes whose reply carried no time (the ping tool's reply to a payload too small for a time
    // stamp): the average leaves them out. 32 bits fill the gap before the 4-byte-aligned fields, so
    // the record keeps its size; the count stops at its maximum.
    std::uint32_t untimedReplies = 0;
    OptionalInt64 lastTTL;
    OptionalText replyAddress;
    OptionalText resolvedAddress;
    OptionalText reverseName;
    bool didReverseLookup = false;
    bool enabled = true;
    ProbeStatus lastStatus = ProbeStatus::unknown;
    OptionalTime lastSuccessAt;
    OptionalTime lastFailureAt;
    OptionalText lastError;
    HistoryRing history;

    HostRecord() = default;
    explicit HostRecord(ParsedTarget t) : target(std::move(t)) {}

    // Folds one sample into the statistics and history; says which alerts and commands are due.
    IngestEffect ingest(const PingSample& sample, const AppSettings& settings);

    // Resets the statistics to a new record's values; keeps id, target, enabled, the resolved
    // address and the reverse name with its flag.
    void clearStatistics();

    // latencyTotalMs over the successes that carried a reply time; nothing when none did.
    std::optional<double> averageLatencyMs() const;

    // Cell text of one column (Columns.h).
    std::string text(ColumnID column, const DisplayFormat& format) const;
    // The resolved address when not empty; else the host when it is an IP literal; else "".
    std::string ipText() const;
    // The value the column sorts by (Columns.h).
    SortValue sortValue(ColumnID column) const;

    friend bool operator==(const HostRecord&, const HostRecord&) = default;

private:
    // `cap`: the history holds at most this many lines after the append (at least 1).
    void appendHistory(const PingSample& sample, LowerPaneMode mode, std::size_t cap);
};

namespace HostMerge {
// Carries records (and their statistics) over to a re-parsed host list; one record per target,
// in parsed order. Matching: host lower-cased, port, group as written.
std::vector<HostRecord> merge(const std::vector<HostRecord>& existing,
                              const std::vector<ParsedTarget>& parsed);
} // namespace HostMerge

} // namespace sl
