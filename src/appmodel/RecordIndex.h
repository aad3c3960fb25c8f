#pragma once

// Finds a record's position in the model's record list by its id in O(1): an open-addressing table
// of positions (4 bytes a slot, at most half full), so a million records cost 8 MiB and a lookup
// touches one or two slots. Built from the list at once; it does not follow later changes of the
// list, so whoever replaces or reorders the records builds it again.
//
// Not thread-safe; the model uses it on the main thread only.

#include "hostdata/Models.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace sl {

class RecordIndex {
public:
    RecordIndex() = default;
    explicit RecordIndex(const std::vector<HostRecord>& records);

    // The position of the first record with `id` in the list the index was built from.
    std::optional<std::size_t> find(const Uuid& id) const;

private:
    static std::size_t hashOf(const Uuid& id);

    const std::vector<HostRecord>* records_ = nullptr;
    // Position + 1 of a record, 0 for an empty slot.
    std::vector<std::uint32_t> slots_;
    std::size_t mask_ = 0;
};

} // namespace sl
