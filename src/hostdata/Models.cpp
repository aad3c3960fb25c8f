/*
 * Folds probe results into per-host statistics and a capped history, and carries records over when
 * the host list is parsed again. A sample enters through ingest, which updates the record first
 * and then appends to or extends the history, because a history line copies the reply address from
 * the updated record. The history is a ring in one raw block, where only the slots between head
 * and head + size hold live objects. Merging matches old records to parsed targets by key and by
 * order of appearance.
 */
#include "hostdata/Models.h"

#include "hostdata/Settings.h"
#include "hostdata/TextUtil.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <new>
#include <unordered_map>

namespace sl {

std::string_view rawValue(ProbeStatus status) {
    switch (status) {
    case ProbeStatus::unknown:
        return "unknown";
    case ProbeStatus::up:
        return "up";
    case ProbeStatus::down:
        return "down";
    }
    return "unknown";
}

// Example with alertAfterConsecutive = 3 and both commands set: failures 1 and 2 ask for nothing,
// failure 3 may beep and runs the failure command, failure 4 may only beep. The next success sees
// a streak of 4, may beep and runs the success command, then zeroes the streak, so a second
// success asks for nothing.
IngestEffect HostRecord::ingest(const PingSample& sample, const AppSettings& settings) {
    IngestEffect effect;
    // A skipped sample changes neither counters nor history.
    if (sample.skipped)
        return effect;

    if (sample.address.nonEmpty())
        sample.address.store(resolvedAddress);
    sent += 1;

    // At least 1: with a threshold of 0 every success would count as a recovery, since a streak of
    // 0 would reach it.
    const std::int64_t threshold = std::max<std::int64_t>(settings.alertAfterConsecutive, 1);
    // A command of nothing but white space counts as not set.
    const bool failureCommandSet = !TextUtil::trimmed(settings.failureCommand).empty();
    const bool successCommandSet = !TextUtil::trimmed(settings.successCommand).empty();

    if (sample.success) {
        succeeded += 1;
        lastStatus = ProbeStatus::up;
        lastSuccessAt = sample.sentAt;
        lastError.reset();
        if (sample.latencyMs) {
            const double v = *sample.latencyMs;
            lastLatencyMs = v;
            latencyTotalMs += v;
            minLatencyMs = minLatencyMs ? std::min(*minLatencyMs, v) : v;
            maxLatencyMs = maxLatencyMs ? std::max(*maxLatencyMs, v) : v;
        } else if (untimedReplies < std::numeric_limits<std::uint32_t>::max()) {
            untimedReplies += 1;
        }
        if (sample.ttl)
            lastTTL = sample.ttl;
        if (sample.replyAddress.nonEmpty())
            sample.replyAddress.store(replyAddress, &resolvedAddress); // mostly the address probed
        // Read before the reset below, as the recovery test needs the length of the streak that
        // has just ended.
        const std::int64_t k = currentStreak;
        if (k >= threshold) {
            effect.beepOnRecovery = settings.beepOnSuccessAfterFailure;
            effect.runSuccessCommand = successCommandSet;
        }
        if (k > 0) {
            lastStreak = k;
            currentStreak = 0;
        }
    } else {
        failed += 1;
        lastStatus = ProbeStatus::down;
        lastFailureAt = sample.sentAt;
        lastLatencyMs.reset();
        if (sample.error)
            lastError = sample.error;
        else
            lastError = std::string_view("No reply");
        currentStreak += 1;
        const std::int64_t k = currentStreak;
        lastStreak = k;
        if (k > maxConsecutiveFailed) {
            maxConsecutiveFailed = k;
            maxConsecutiveFailedAt = sample.sentAt;
        }
        if (k >= threshold) {
            effect.beepOnFailure = settings.beepOnFailed;
            // Equality makes the command run once per streak, while the beep repeats with each
            // further failure.
            effect.runFailureCommand = k == threshold && failureCommandSet;
        }
    }

    // The clamp comes before the cast, because a negative limit would turn into a huge unsigned
    // one.
    const auto cap = static_cast<std::size_t>(std::max<std::int64_t>(settings.historyLimit, 1));
    appendHistory(sample, settings.lowerPaneMode, cap);
    // Still needed after a capped push: with a lowered limit, a sample that adds no new line (mode
    // off, a success in failedOnly, an extended line) has trimmed nothing.
    if (history.size() > cap)
        history.dropFront(history.size() - cap);
    return effect;
}

namespace {
// What a history line shows of its newest probe's reply. The texts are pooled: the line shares the
// record's reply address and the sample's error, no copy of its own. Called after ingest has
// updated the record.
void takeReply(HistoryEntry& line, const PingSample& sample, const OptionalText& recordReply) {
    line.latencyMs = sample.latencyMs;
    line.ttl = sample.ttl;
    if (sample.success && sample.replyAddress.nonEmpty())
        line.replyAddress = recordReply; // ingest has just given the record this text
    else
        sample.replyAddress.store(line.replyAddress, &recordReply);
    // Stays absent when a failure brings no error text, although the record's lastError then says
    // "No reply".
    line.error = sample.error;
}
} // namespace

void HostRecord::appendHistory(const PingSample& sample, LowerPaneMode mode, std::size_t cap) {
    switch (mode) {
    case LowerPaneMode::off:
        return;
    case LowerPaneMode::failedOnly:
        if (sample.success)
            return;
        break;
    case LowerPaneMode::statusChange:
        // A run of equal outcomes is one line: sentAt remains the first probe's time, while
        // endedAt and the reply details follow the newest. endedAt is absent as long as the line
        // stands for a single probe.
        if (!history.empty() && history.back().success == sample.success) {
            HistoryEntry& line = history.back();
            if (line.count < std::numeric_limits<std::int32_t>::max())
                line.count += 1;
            line.endedAt = sample.sentAt;
            takeReply(line, sample, replyAddress);
            return;
        }
        break;
    case LowerPaneMode::all:
        break;
    }
    HistoryEntry line;
    line.id = HistoryLineId::next();
    line.sentAt = sample.sentAt;
    line.success = sample.success;
    takeReply(line, sample, replyAddress);
    line.count = 1;
    history.pushCapped(std::move(line), cap);
}

// A capped history of n lines is one block of 16 + 52 n bytes.
static_assert(sizeof(HistoryEntry) == 52 && alignof(HistoryEntry) == 4);

HistoryLineId HistoryLineId::next() {
    static std::atomic<std::uint64_t> last{0};
    // fetch_add returns the old value, so the first id is 1 and 0 stays free for nil. Relaxed
    // order is enough because only uniqueness matters.
    const std::uint64_t value = last.fetch_add(1, std::memory_order_relaxed) + 1;
    HistoryLineId id;
    // Lowest byte first: 258 is stored as 2, 1, 0, 0, 0, 0, 0. value() must read in the same
    // order.
    for (std::size_t i = 0; i < sizeof id.bytes_; ++i)
        id.bytes_[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return id;
}

std::uint64_t HistoryLineId::value() const {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < sizeof bytes_; ++i)
        value |= std::uint64_t(bytes_[i]) << (8 * i);
    return value;
}

// Storage is allocated raw and a slot holds a line only while it is in the ring, so a ring reserved
// ahead touches no memory for the lines it has not got yet.
HistoryRing::HistoryRing(std::initializer_list<HistoryEntry> lines) {
    *this = lines;
}

HistoryRing::HistoryRing(const HistoryRing& other) {
    *this = other;
}

HistoryRing::HistoryRing(HistoryRing&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}

HistoryRing& HistoryRing::operator=(const HistoryRing& other) {
    // Without this test, clear() would empty the source as well.
    if (this == &other)
        return *this;
    clear();
    // Reuses the present block if it is large enough; otherwise the new one fits the source's
    // size, not its capacity.
    reserve(other.size());
    for (const HistoryEntry& line : other)
        push_back(line);
    return *this;
}

HistoryRing& HistoryRing::operator=(HistoryRing&& other) noexcept {
    if (this != &other) {
        clear();
        ::operator delete(block_);
        block_ = std::exchange(other.block_, nullptr);
    }
    return *this;
}

HistoryRing& HistoryRing::operator=(std::initializer_list<HistoryEntry> lines) {
    clear();
    reserve(lines.size());
    for (const HistoryEntry& line : lines)
        push_back(line);
    return *this;
}

HistoryRing::~HistoryRing() {
    clear();
    ::operator delete(block_);
}

void HistoryRing::grow() {
    const std::uint32_t capacity = block_ ? block_->capacity : 0;
    reallocate(capacity == 0 ? 1 : capacity > UINT32_MAX / 2 ? UINT32_MAX : capacity * 2);
}

void HistoryRing::reserve(std::size_t lines) {
    if (lines > capacity())
        reallocate(static_cast<std::uint32_t>(std::min<std::size_t>(lines, UINT32_MAX)));
}

void HistoryRing::reallocate(std::uint32_t capacity) {
    // The lines begin right behind the header, so its size must keep them aligned.
    static_assert(sizeof(Block) % alignof(HistoryEntry) == 0);
    // Allocated before anything is changed, so a throwing allocation leaves the ring as it was.
    auto* block =
        static_cast<Block*>(::operator new(sizeof(Block) + std::size_t(capacity) * sizeof(HistoryEntry)));
    const std::uint32_t size = block_ ? block_->size : 0;
    *block = Block{capacity, 0, size, 0};
    auto* data = reinterpret_cast<HistoryEntry*>(block + 1);
    for (std::uint32_t i = 0; i < size; ++i) {
        // Indexing still goes through the old block, which is why block_ is switched last. Lines
        // land in order from slot 0, which unwraps the ring and allows head = 0.
        HistoryEntry& line = (*this)[i];
        new (&data[i]) HistoryEntry(std::move(line));
        line.~HistoryEntry();
    }
    ::operator delete(block_);
    block_ = block;
}

// Taken by value, so a line of this same ring can be passed even though growing destroys the old
// slots.
void HistoryRing::push_back(HistoryEntry line) {
    if (size() == capacity())
        grow();
    // With capacity 4, head 3 and size 2 the live slots are 3 and 0, and the new line goes to 3 +
    // 2 - 4 = 1. The size is raised only once the line exists.
    new (&lines()[slot(block_->size)]) HistoryEntry(std::move(line));
    ++block_->size;
}

void HistoryRing::pushCapped(HistoryEntry line, std::size_t limit) {
    limit = std::max<std::size_t>(limit, 1);
    // Makes room for one: 8 lines with limit 5 drop 4, and the push brings them back to 5.
    if (size() >= limit)
        dropFront(size() - limit + 1);
    push_back(std::move(line));
}

void HistoryRing::dropFront(std::size_t count) {
    count = std::min<std::size_t>(count, size());
    for (std::size_t i = 0; i < count; ++i) {
        lines()[block_->head].~HistoryEntry(); // gives the line's texts back now
        block_->head = block_->head + 1 == block_->capacity ? 0 : block_->head + 1;
        --block_->size;
    }
    // A ring without a block gets here too, with a count of 0, hence the null test.
    if (block_ && block_->size == 0)
        block_->head = 0;
}

void HistoryRing::clear() {
    dropFront(size());
}

bool operator==(const HistoryRing& a, const HistoryRing& b) {
    // Compares in ring order, so head and capacity play no part. The sizes go first because
    // std::equal reads as many lines from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

std::optional<double> HostRecord::averageLatencyMs() const {
    // With 10 successes, 4 of them untimed, and a total of 90 ms, the average is 90 / 6 = 15 ms.
    const std::int64_t timed = succeeded - static_cast<std::int64_t>(untimedReplies);
    if (timed <= 0)
        return std::nullopt;
    return latencyTotalMs / static_cast<double>(timed);
}

// Works by replacing the whole record, so any field not carried over here is reset, the history
// and its block included.
void HostRecord::clearStatistics() {
    HostRecord fresh(std::move(target));
    fresh.id = id;
    fresh.enabled = enabled;
    fresh.resolvedAddress = std::move(resolvedAddress);
    fresh.reverseName = std::move(reverseName);
    fresh.didReverseLookup = didReverseLookup;
    *this = std::move(fresh);
}

namespace HostMerge {
namespace {

struct Key {
    std::string host; // lower-cased
    std::optional<std::uint16_t> port;
    std::string group; // as written
    friend bool operator==(const Key&, const Key&) = default;
};

struct KeyHash {
    std::size_t operator()(const Key& key) const noexcept {
        std::size_t h = std::hash<std::string>{}(key.host);
        // The + 1 keeps port 0 apart from no port.
        h = h * 31 + (key.port ? static_cast<std::size_t>(*key.port) + 1 : 0);
        h = h * 31 + std::hash<std::string>{}(key.group);
        return h;
    }
};

Key keyOf(const ParsedTarget& target) {
    return Key{TextUtil::lowerCased(target.host), target.port, target.group};
}

} // namespace

// Duplicates pair up in order: two old records and three parsed targets with one key give two kept
// records and a new third. Old records without a target are left out of the result; `existing`
// itself is only copied from.
std::vector<HostRecord> merge(const std::vector<HostRecord>& existing,
                              const std::vector<ParsedTarget>& parsed) {
    std::unordered_map<Key, std::vector<const HostRecord*>, KeyHash> table;
    table.reserve(existing.size());
    for (const HostRecord& record : existing)
        table[keyOf(record.target)].push_back(&record);

    std::unordered_map<Key, std::size_t, KeyHash> seen;
    seen.reserve(parsed.size());
    std::vector<HostRecord> result;
    result.reserve(parsed.size());
    for (const ParsedTarget& target : parsed) {
        Key key = keyOf(target);
        const auto found = table.find(key);
        // Counts the earlier targets with this key, starting at 0. The key is moved away here, so
        // the lookup in `table` has to come first.
        std::size_t& n = seen[std::move(key)];
        if (found != table.end() && found->second.size() > n) {
            HostRecord kept = *found->second[n];
            // Takes the new description, order and spelling of the host, which may differ in case
            // from the old one.
            kept.target = target;
            result.push_back(std::move(kept));
        } else {
            result.emplace_back(target);
        }
        ++n;
    }
    return result;
}

} // namespace HostMerge
} // namespace sl
