#pragma once

// The host table's selection rules, as in a list of files: plain, add (command) and range (shift)
// clicks, arrow/page moves and jumps with and without extending, select all; and type-ahead.
// Pure values: every operation takes the ids of the visible rows, top to bottom, as `order`.
// Selected ids that are not in the order (filtered out, folded groups) stay selected unless an
// operation replaces the selection whole. No platform, no clock: the caller passes the time in.
// Not thread-safe as values go; the model uses them on the main thread.

#include "hostdata/Models.h"
#include "hostdata/Uuid.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace sl {

struct RowSelection {
    std::unordered_set<Uuid> ids;
    std::optional<Uuid> anchor; // the fixed end of a range
    std::optional<Uuid> lead;   // the moving end: last clicked or moved to

    // A click on `id` with the add (command) and range (shift) modifiers.
    void click(const Uuid& id, bool command, bool shift, const std::vector<Uuid>& order);
    // Moves the lead by `by` rows (negative is up), clamped to the first and last row.
    void move(std::int64_t by, bool extending, const std::vector<Uuid>& order);
    // The lead to the first (`toEnd` false) or the last row; an empty order changes nothing.
    void jump(bool toEnd, bool extending, const std::vector<Uuid>& order);
    void selectAll(const std::vector<Uuid>& order);
    // Makes `id` the lead: alone, or the range from the anchor when extending.
    void setLead(const Uuid& id, bool extending, const std::vector<Uuid>& order);

    friend bool operator==(const RowSelection&, const RowSelection&) = default;
};

namespace TypeAhead {

// Keys typed within this time of the previous one refine the text typed so far.
inline constexpr std::chrono::milliseconds continueWithin{800};

// The position of the row to select, or none. `lead` is the lead's position in `names`, if any.
// Continuing keeps the current row while it still matches; otherwise the search starts below the
// lead and wraps around.
std::optional<std::size_t> match(std::string_view buffer, const std::vector<std::string>& names,
                                 std::optional<std::size_t> lead, bool continuing);
// The same search over `count` rows, asking `matches(p)` whether row p's name starts with the
// (lower-cased, non-empty) buffer, so that a search that stops early looks at few rows.
std::optional<std::size_t> matchWhere(std::size_t count, std::optional<std::size_t> lead, bool continuing,
                                      const std::function<bool(std::size_t)>& matches);

// Whether rowName(record, buffer) lower-cased starts with `loweredBuffer` (non-empty), without
// building the name.
bool rowMatches(const HostRecord& record, std::string_view loweredBuffer);

// One key: updates the typed text (lower-cased) and the time of the last key, and says whether
// this key continues the previous ones (within `continueWithin`, and something was typed).
// `at` may be TimeStamp::min() ("never"); a clock that went back counts as continuing.
bool type(std::string& buffer, TimeStamp& at, std::string_view text, TimeStamp now);

// The text a row is matched by: the displayed host name, the address text or the host as
// written, the first that is not empty and starts with `buffer` (lower-cased compare); the
// displayed host name when none does.
std::string rowName(const HostRecord& record, std::string_view buffer);

} // namespace TypeAhead
} // namespace sl
