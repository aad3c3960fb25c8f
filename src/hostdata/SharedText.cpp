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
constexpr unsigned chunkBits = 12;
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

std::uint32_t hashOf(std::string_view text) {
    const std::size_t h = std::hash<std::string_view>{}(text);
    return static_cast<std::uint32_t>(h ^ (h >> 32));
}

// The index from text to handle: open addressing with linear probing over handles (0 = free slot),
// at most half full; removal shifts the following run back, so there are no tombstones.
class Pool {
public:
    TextPool::Handle acquire(std::string_view text) {
        const std::uint32_t hash = hashOf(text);
        const std::lock_guard lock(mutex_);
        if (slots_.empty())
            slots_.assign(64, TextPool::none);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const TextPool::Handle h = slots_[i];
            if (h == TextPool::none)
                break;
            Entry& e = entry(h);
            if (e.hash == hash && e.text == text) {
                e.refs.fetch_add(1, std::memory_order_relaxed);
                return h;
            }
        }
        const TextPool::Handle h = newHandle();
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
        if (next_ == 0)
            next_ = 1; // handle 0 is never a value
        if (next_ == UINT32_MAX)
            throw std::length_error("text pool is full");
        const TextPool::Handle h = next_++;
        std::atomic<Entry*>& chunk = chunks[h >> chunkBits];
        if (chunk.load(std::memory_order_relaxed) == nullptr)
            chunk.store(new Entry[chunkSize], std::memory_order_release);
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
    TextPool::Handle next_ = 1;
    std::size_t live_ = 0;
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

void retain(Handle handle) {
    entry(handle).refs.fetch_add(1, std::memory_order_relaxed);
}

void release(Handle handle) {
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
