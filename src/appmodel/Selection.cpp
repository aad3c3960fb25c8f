/*
 * Keeps the table's selection as a set of ids with an anchor and a lead, and finds rows by typed
 * text. Moves and jumps pick a target row and hand it to setLead, while clicks and select all
 * change the fields themselves. Ids become row positions only within a call, so no position goes
 * stale when the rows are sorted or filtered. In type-ahead, type() builds the buffer and returns
 * the continuing flag that the searches take.
 */
#include "appmodel/Selection.h"

#include "appmodel/HostCopy.h"
#include "hostdata/HostParser.h"
#include "hostdata/TextUtil.h"

#include <algorithm>

namespace sl {

namespace {

// An absent id and one outside the visible rows both give nothing, so callers treat a hidden
// anchor like a missing one.
std::optional<std::size_t> positionOf(const std::vector<Uuid>& order, const std::optional<Uuid>& id) {
    if (!id)
        return std::nullopt;
    const auto it = std::find(order.begin(), order.end(), *id);
    if (it == order.end())
        return std::nullopt;
    return static_cast<std::size_t>(it - order.begin());
}

// The ids from position a to position b, both included, whichever comes first.
std::unordered_set<Uuid> range(const std::vector<Uuid>& order, std::size_t a, std::size_t b) {
    if (a > b)
        std::swap(a, b);
    // The end iterator is exclusive, hence the + 1: positions 4 and 2 give rows 2, 3 and 4.
    return {order.begin() + static_cast<std::ptrdiff_t>(a),
            order.begin() + static_cast<std::ptrdiff_t>(b) + 1};
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

void RowSelection::click(const Uuid& id, bool command, bool shift, const std::vector<Uuid>& order) {
    const auto anchorAt = positionOf(order, anchor);
    const auto clickedAt = positionOf(order, id);
    const bool rangeable = anchorAt && clickedAt;

    // The anchor stays, so a further shift click turns around the same row. Unless both ends are
    // visible, this falls through to the toggle below.
    if (command && shift && rangeable) {
        ids.merge(range(order, *anchorAt, *clickedAt));
        lead = id;
        return;
    }
    if (command) {
        // erase() returns 0 when the id was not selected, which makes this a toggle; the row
        // becomes the anchor even when just deselected.
        if (!ids.erase(id))
            ids.insert(id);
        anchor = id;
        lead = id;
        return;
    }
    if (shift && rangeable) {
        ids = range(order, *anchorAt, *clickedAt);
        lead = id;
        return;
    }
    ids = {id};
    anchor = id;
    lead = id;
}

void RowSelection::setLead(const Uuid& id, bool extending, const std::vector<Uuid>& order) {
    // Extending without an anchor starts at the target itself, a range of one row. A hidden anchor
    // ends in the else branch, which restarts the selection at id.
    const Uuid start = extending && anchor ? *anchor : id;
    const auto startAt = extending ? positionOf(order, start) : std::nullopt;
    const auto targetAt = extending ? positionOf(order, id) : std::nullopt;
    if (startAt && targetAt) {
        ids = range(order, *startAt, *targetAt);
        anchor = start;
    } else {
        ids = {id};
        anchor = id;
    }
    lead = id;
}

void RowSelection::move(std::int64_t by, bool extending, const std::vector<Uuid>& order) {
    if (order.empty())
        return;
    const auto current = positionOf(order, lead ? lead : anchor);
    std::size_t target = 0;
    // With no current row in view, moving up enters at the last row and moving down at the first.
    if (!current) {
        target = by < 0 ? order.size() - 1 : 0;
    } else {
        const auto last = static_cast<std::int64_t>(order.size()) - 1;
        const auto from = static_cast<std::int64_t>(*current);
        // Clamp without overflow for any `by`.
        std::int64_t to;
        // With 10 rows and from 3, by -5 is below -3 and gives 0, by 20 is above 6 and gives 9;
        // the sum is formed only when it fits.
        if (by < 0)
            to = by < -from ? 0 : from + by;
        else
            to = by > last - from ? last : from + by;
        target = static_cast<std::size_t>(to);
    }
    setLead(order[target], extending, order);
}

void RowSelection::jump(bool toEnd, bool extending, const std::vector<Uuid>& order) {
    if (order.empty())
        return;
    setLead(toEnd ? order.back() : order.front(), extending, order);
}

void RowSelection::selectAll(const std::vector<Uuid>& order) {
    if (order.empty())
        return;
    ids = {order.begin(), order.end()};
    // An anchor or lead still in view is kept, so a later range extends from there.
    if (!positionOf(order, anchor))
        anchor = order.front();
    if (!positionOf(order, lead))
        lead = order.front();
}

namespace TypeAhead {

std::optional<std::size_t> match(std::string_view buffer, const std::vector<std::string>& names,
                                 std::optional<std::size_t> lead, bool continuing) {
    const std::string b = TextUtil::lowerCased(buffer);
    if (b.empty())
        return std::nullopt;
    return matchWhere(names.size(), lead, continuing,
                      [&](std::size_t p) { return startsWith(TextUtil::lowerCased(names[p]), b); });
}

std::optional<std::size_t> matchWhere(std::size_t n, std::optional<std::size_t> lead, bool continuing,
                                      const std::function<bool(std::size_t)>& matches) {
    if (n == 0)
        return std::nullopt;
    std::size_t start = 0;
    // A fresh search tests the lead last: with 5 rows and lead 4 it starts at 0, a continuing one
    // at 4. The remainder also brings a lead past the end into range.
    if (lead)
        start = continuing ? *lead % n : (*lead + 1) % n;
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t p = (start + k) % n;
        if (matches(p))
            return p;
    }
    return std::nullopt;
}

bool type(std::string& buffer, TimeStamp& at, std::string_view text, TimeStamp now) {
    // `now - at` would overflow for the "never" time stamp; compare the other way round.
    const bool recent = at != TimeStamp::min() && at >= now - continueWithin;
    // A key exactly 800 ms after the last still continues; a later one replaces the buffer.
    const bool continuing = recent && !buffer.empty();
    at = now;
    const std::string lowered = TextUtil::lowerCased(text);
    buffer = continuing ? buffer + lowered : lowered;
    return continuing;
}

std::string rowName(const HostRecord& record, std::string_view buffer) {
    const std::string displayed = HostCopy::displayedHostName(record);
    const std::string prefix = TextUtil::lowerCased(buffer);
    for (const std::string& candidate : {displayed, record.ipText(), record.target.host}) {
        if (!candidate.empty() && startsWith(TextUtil::lowerCased(candidate), prefix))
            return candidate;
    }
    return displayed;
}

namespace {
// startsWith(lowerCased(text), lowered), without a copy for ASCII text.
bool startsLowered(std::string_view text, std::string_view lowered) {
    if (text.empty())
        return false;
    // This scan precedes the length test because lower-casing beyond ASCII can change the number
    // of bytes.
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return startsWith(TextUtil::lowerCased(text), lowered);
    if (text.size() < lowered.size())
        return false;
    for (std::size_t i = 0; i < lowered.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != lowered[i])
            return false;
    }
    return true;
}
} // namespace

bool rowMatches(const HostRecord& record, std::string_view lowered) {
    const std::string& host = record.target.host;
    const bool literal = HostParser::isIPLiteral(host);
    // The reverse name counts only for a host written as an IP address.
    const bool reverse = literal && record.reverseName && !record.reverseName->empty();
    if (reverse && startsLowered(*record.reverseName, lowered))
        return true;
    if (record.resolvedAddress && !record.resolvedAddress->empty() &&
        startsLowered(*record.resolvedAddress, lowered))
        return true;
    return startsLowered(host, lowered);
}

} // namespace TypeAhead
} // namespace sl
