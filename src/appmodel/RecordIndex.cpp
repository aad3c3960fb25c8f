#include "appmodel/RecordIndex.h"

#include <bit>
#include <cstring>

namespace sl {

RecordIndex::RecordIndex(const std::vector<HostRecord>& records) : records_(&records) {
    if (records.empty())
        return;
    const std::size_t size = std::bit_ceil(records.size() * 2);
    slots_.assign(size, 0);
    mask_ = size - 1;
    for (std::size_t i = 0; i < records.size(); ++i) {
        std::size_t at = hashOf(records[i].id) & mask_;
        for (;;) {
            const std::uint32_t slot = slots_[at];
            if (slot == 0) {
                slots_[at] = static_cast<std::uint32_t>(i + 1);
                break;
            }
            // A repeated id keeps its first position, as a search from the front would find.
            if (records[slot - 1].id == records[i].id)
                break;
            at = (at + 1) & mask_;
        }
    }
}

namespace {
bool same(const Uuid& a, const Uuid& b) {
    std::uint64_t x[2];
    std::uint64_t y[2];
    std::memcpy(x, a.bytes().data(), 16);
    std::memcpy(y, b.bytes().data(), 16);
    return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
}
} // namespace

std::optional<std::size_t> RecordIndex::find(const Uuid& id) const {
    if (slots_.empty())
        return std::nullopt;
    std::size_t at = hashOf(id) & mask_;
    for (;;) {
        const std::uint32_t slot = slots_[at];
        if (slot == 0)
            return std::nullopt;
        if (same((*records_)[slot - 1].id, id))
            return slot - 1;
        at = (at + 1) & mask_;
    }
}

// Ids are random, but not every id is (tests make them by hand): mix all sixteen bytes.
std::size_t RecordIndex::hashOf(const Uuid& id) {
    std::uint64_t lo = 0;
    std::uint64_t hi = 0;
    std::memcpy(&lo, id.bytes().data(), 8);
    std::memcpy(&hi, id.bytes().data() + 8, 8);
    std::uint64_t h = lo ^ (hi * 0x9E3779B97F4A7C15ULL);
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 29;
    return static_cast<std::size_t>(h);
}

} // namespace sl
