#include "hostdata/SharedText.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <vector>

namespace sl {

namespace {

// Values live in chunks that never move, so a handle reads its text without the lock; the chunk
// table is static and zero-filled, and only the pages of chunks in use are ever touched.
constexpr unsigned chunkBits = 10;
constexpr std::uint32_t chunkSize = 1u << chunkBits;
constexpr std::size_t chunkCount = std::size_t(1) << (32 - chunkBits);

struct Entry {
    std::string text;
    std::atomic<std::uint32_t> refs{0};
    std::uint32_t hash = 0;
};

std::atomic<Entry*> chunks[chunkCount];

Entry& entry(TextPool::Handle handle) {
    return chunks[handle >> chunkBits].load(std::memory_order_acquire)[handle & (chunkSize - 1)];
}

// Makes the chunk of a new handle; two stripes may need the same chunk at once.
void ensureChunk(TextPool::Handle handle) {
    std::atomic<Entry*>& chunk = chunks[handle >> chunkBits];
    if (chunk.load(std::memory_order_acquire) != nullptr)
        return;
    Entry* fresh = new Entry[chunkSize];
    Entry* expected = nullptr;
    if (!chunk.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel))
        delete[] fresh;
}

std::uint32_t hashOf(std::string_view text) {
    const std::size_t h = std::hash<std::string_view>{}(text);
    return static_cast<std::uint32_t>(h ^ (h >> 32));
}

// The pool is split by the text's hash into stripes, each with its own lock and index, so
// that threads making different texts at once (a report's rows are written on several threads)
// seldom meet. A text is always in the stripe of its hash: one value, one handle, as before.
constexpr unsigned stripeBits = 6;
constexpr std::uint32_t stripeCount = 1u << stripeBits;

std::uint32_t stripeOf(std::uint32_t hash) {
    return hash >> (32 - stripeBits); // the index within a stripe uses the low bits
}

// Counted values take handles from firstCounted up, in turn; a freed one goes back to the free
// list of the stripe that freed it. Interned values share the handles below firstCounted.
std::atomic<TextPool::Handle> nextInterned{1}; // handle 0 is never a value
std::atomic<std::uint32_t> nextCounted{TextPool::firstCounted};

TextPool::Handle takeInterned() {
    TextPool::Handle h = nextInterned.load(std::memory_order_relaxed);
    while (h < TextPool::firstCounted) {
        if (nextInterned.compare_exchange_weak(h, h + 1, std::memory_order_relaxed)) {
            ensureChunk(h);
            return h;
        }
    }
    return TextPool::none;
}

// One stripe's index from text to handle: open addressing with linear probing over handles (0 =
// free slot), at most half full; removal shifts the following run back, so there are no tombstones.
class alignas(64) Stripe {
public:
    TextPool::Handle acquire(std::string_view text, std::uint32_t hash, bool intern) {
        const std::lock_guard lock(mutex_);
        if (slots_.empty())
            slots_.assign(16, TextPool::none);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const TextPool::Handle h = slots_[i];
            if (h == TextPool::none)
                break;
            Entry& e = entry(h);
            if (e.hash == hash && e.text == text) {
                if (TextPool::counted(h))
                    e.refs.fetch_add(1, std::memory_order_relaxed);
                return h;
            }
        }
        TextPool::Handle h = intern ? takeInterned() : TextPool::none;
        if (h == TextPool::none)
            h = newHandle();
        Entry& e = entry(h);
        e.text.assign(text);
        e.hash = hash;
        e.refs.store(1, std::memory_order_relaxed);
        ++live_;
        if (live_ * 2 > slots_.size())
            rehash(slots_.size() * 2);
        insert(h);
        return h;
    }

    // Called with the last reference about to go: under the lock no one can find it meanwhile.
    void releaseLast(TextPool::Handle handle) {
        const std::lock_guard lock(mutex_);
        Entry& e = entry(handle);
        if (e.refs.fetch_sub(1, std::memory_order_acq_rel) != 1)
            return; // found again by acquire() before the lock was ours
        erase(handle);
        std::string().swap(e.text);
        free_.push_back(handle);
        --live_;
    }

    std::size_t size() {
        const std::lock_guard lock(mutex_);
        return live_;
    }

private:
    TextPool::Handle newHandle() {
        if (!free_.empty()) {
            const TextPool::Handle h = free_.back();
            free_.pop_back();
            return h;
        }
        // New handles come in the order texts are made, whatever their stripe: the texts of
        // records made one after another sit side by side, as the records are read.
        const std::uint32_t h = nextCounted.fetch_add(1, std::memory_order_relaxed);
        if (h < TextPool::firstCounted || h == UINT32_MAX)
            throw std::length_error("text pool is full");
        ensureChunk(h);
        return h;
    }

    void insert(TextPool::Handle h) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = entry(h).hash & mask;
        while (slots_[i] != TextPool::none)
            i = (i + 1) & mask;
        slots_[i] = h;
    }

    void erase(TextPool::Handle h) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = entry(h).hash & mask;
        while (slots_[i] != h)
            i = (i + 1) & mask;
        // Move back every later entry of the run whose home slot is not between the hole and it.
        for (std::size_t j = (i + 1) & mask; slots_[j] != TextPool::none; j = (j + 1) & mask) {
            const std::size_t home = entry(slots_[j]).hash & mask;
            const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
            if (!stays) {
                slots_[i] = slots_[j];
                i = j;
            }
        }
        slots_[i] = TextPool::none;
    }

    void rehash(std::size_t size) {
        std::vector<TextPool::Handle> old(size, TextPool::none);
        old.swap(slots_);
        for (const TextPool::Handle h : old)
            if (h != TextPool::none)
                insert(h);
    }

    std::mutex mutex_;
    std::vector<TextPool::Handle> slots_;
    std::vector<TextPool::Handle> free_;
    std::size_t live_ = 0;
};

class Pool {
public:
    TextPool::Handle acquire(std::string_view text, bool intern = false) {
        const std::uint32_t hash = hashOf(text);
        return stripes_[stripeOf(hash)].acquire(text, hash, intern);
    }

    void releaseLast(TextPool::Handle handle) { stripes_[stripeOf(entry(handle).hash)].releaseLast(handle); }

    std::size_t size() {
        std::size_t n = 0;
        for (Stripe& stripe : stripes_)
            n += stripe.size();
        return n;
    }

private:
    Stripe stripes_[stripeCount];
};

// Never destroyed: handles in other static objects may outlive any destructor order.
Pool& pool() {
    static Pool* const instance = new Pool;
    return *instance;
}

const std::string& emptyText() {
    static const std::string empty;
    return empty;
}

} // namespace

namespace TextPool {

Handle acquire(std::string_view text, bool emptyIsNone) {
    if (text.empty() && emptyIsNone)
        return none;
    return pool().acquire(text);
}

Handle intern(std::string_view text) {
    // The interned values this thread has seen, by hash: they never change or go, so their texts
    // are read here without the lock (the handle came through it).
    constexpr std::size_t cacheSize = 256;
    thread_local Handle cache[cacheSize] = {};
    const std::uint32_t hash = hashOf(text);
    Handle& cached = cache[hash & (cacheSize - 1)];
    if (cached != none && entry(cached).hash == hash && entry(cached).text == text)
        return cached;
    const Handle h = pool().acquire(text, true);
    if (!counted(h))
        cached = h;
    return h;
}

void retain(Handle handle) {
    if (counted(handle))
        entry(handle).refs.fetch_add(1, std::memory_order_relaxed);
}

void release(Handle handle) {
    if (!counted(handle))
        return;
    std::atomic<std::uint32_t>& refs = entry(handle).refs;
    std::uint32_t n = refs.load(std::memory_order_relaxed);
    // Not the last reference: no lock. The last one is dropped under the lock (see releaseLast).
    while (n > 1) {
        if (refs.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel, std::memory_order_relaxed))
            return;
    }
    pool().releaseLast(handle);
}

const std::string& text(Handle handle) {
    return handle == none ? emptyText() : entry(handle).text;
}

std::size_t size() {
    return pool().size();
}

} // namespace TextPool

namespace detail {

PooledHandle& PooledHandle::operator=(const PooledHandle& other) {
    if (handle_ != other.handle_) {
        other.retainIfAny();
        releaseIfAny();
        handle_ = other.handle_;
    }
    return *this;
}

PooledHandle& PooledHandle::operator=(PooledHandle&& other) noexcept {
    if (this != &other) {
        releaseIfAny();
        handle_ = std::exchange(other.handle_, TextPool::none);
    }
    return *this;
}

void PooledHandle::reset() {
    releaseIfAny();
    handle_ = TextPool::none;
}

void PooledHandle::assign(std::string_view text, bool emptyIsNone) {
    if (handle_ != TextPool::none ? TextPool::text(handle_) == text : text.empty() && emptyIsNone)
        return;
    const TextPool::Handle fresh = TextPool::acquire(text, emptyIsNone);
    releaseIfAny();
    handle_ = fresh;
}

} // namespace detail

const std::string& SharedText::str() const {
    return TextPool::text(handle_.get());
}

std::string operator+(const SharedText& a, std::string_view b) {
    std::string out;
    out.reserve(a.size() + b.size());
    out += a.str();
    out += b;
    return out;
}

std::string operator+(std::string_view a, const SharedText& b) {
    std::string out;
    out.reserve(a.size() + b.size());
    out += a;
    out += b.str();
    return out;
}

std::ostream& operator<<(std::ostream& out, const SharedText& text) {
    return out << text.str();
}

OptionalText& OptionalText::operator=(const std::optional<std::string>& text) {
    if (text)
        handle_.assign(*text, false);
    else
        handle_.reset();
    return *this;
}

OptionalText OptionalText::interned(std::string_view text) {
    OptionalText out;
    out.handle_ = detail::PooledHandle(TextPool::intern(text));
    return out;
}

const std::string& OptionalText::value() const {
    if (!has_value())
        throw std::bad_optional_access();
    return **this;
}

std::ostream& operator<<(std::ostream& out, const OptionalText& text) {
    if (!text)
        return out << "(nullopt)";
    return out << '"' << *text << '"';
}

} // namespace sl
