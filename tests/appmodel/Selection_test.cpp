/*
 * Runs selection rules as a table, where each case gives a start state, one action and the
 * expected state, and checks the type-ahead functions with smaller tables and fixed times. Rows
 * stands in for the list on screen: it turns letters into ids before the action and the resulting
 * ids back into letters afterwards, so a case can be read as text. The parameterised test builds a
 * new Rows and RowSelection for each case, so cases share no state. The type-ahead tests pass the
 * buffer and the times in by hand, and the steps of the timing test build on each other.
 */
#include "appmodel/Selection.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sl {
namespace {

// Rows are letters: "ABCDE" are visible top to bottom, "H" is selected-able but hidden (a
// filtered row or one in a folded group). '-' means no anchor or lead.
class Rows {
public:
    // The ids are random, so they carry no hint of row order. The order on screen exists only in
    // the vector that order() returns.
    Rows() {
        for (char c : std::string("ABCDEH"))
            ids_[c] = Uuid::random();
    }
    // at() throws for a letter outside ABCDEH, so a mistyped letter in a case ends its test
    // instead of passing as an unknown row.
    Uuid id(char c) const { return ids_.at(c); }
    std::optional<Uuid> opt(char c) const { return c == '-' ? std::nullopt : std::optional<Uuid>(id(c)); }
    // H is left out of the default, so it has an id but no position. An empty string gives an
    // empty order, which is how a case describes a list without rows.
    std::vector<Uuid> order(const std::string& letters = "ABCDE") const {
        std::vector<Uuid> out;
        for (char c : letters)
            out.push_back(id(c));
        return out;
    }
    // Sets the fields directly instead of replaying clicks, so a case can start from a mixed
    // state, such as E and H selected with the anchor on B, which is not selected itself.
    RowSelection state(const std::string& selected, char anchor, char lead) const {
        RowSelection s;
        for (char c : selected)
            s.ids.insert(id(c));
        s.anchor = opt(anchor);
        s.lead = opt(lead);
        return s;
    }
    // Walks the map rather than the selection, so the letters come out sorted whatever order the
    // ids are held in. Expected strings must be sorted too: "BCEH", not "EHBC". An id that belongs
    // to no row adds nothing to the text.
    std::string letters(const RowSelection& s) const {
        std::string out;
        for (const auto& [c, u] : ids_)
            if (s.ids.count(u))
                out += c;
        return out;
    }
    // '?' means an id that no row has. It differs from '-', so a stray anchor or lead is not
    // mistaken for none.
    char letter(const std::optional<Uuid>& u) const {
        if (!u)
            return '-';
        for (const auto& [c, v] : ids_)
            if (v == *u)
                return c;
        return '?';
    }

private:
    std::map<char, Uuid> ids_;
};

enum class Op { click, move, jump, selectAll, setLead };

// The table fills this by position, so inserting or moving a field shifts the values in its rows.
// Fields that an action does not use still need a filler value to reach the expected ones at the
// end.
struct Case {
    const char* name;
    // start
    const char* selected;
    char anchor;
    char lead;
    // action
    Op op;
    char target = '-'; // click / setLead
    bool command = false;
    bool shift = false;
    // Negative goes up and positive goes down, counted in rows of the order.
    std::int64_t by = 0; // move
    bool extending = false;
    bool toEnd = false; // jump
    // The rows visible at the time of the action, top to bottom. A shorter string hides the rest:
    // with "BCD", select all must leave A and E out.
    const char* order = "ABCDE";
    // expected
    const char* wantSelected = "";
    char wantAnchor = '-';
    char wantLead = '-';
};

// A plain click or move puts anchor and lead on the same row. Extending keeps a visible anchor and
// moves the lead, and the selection becomes the rows between them. In "extend past anchor flips"
// the anchor is C and the lead is B at position 1; moving by 2 gives position 3, which is D, so C
// and D are selected and B drops out. A hidden anchor has no position to start a range from, so
// the action then acts as if it were not extending.
const Case kCases[] = {
    // Clicks.
    {"plain click replaces", "AB", 'A', 'B', Op::click, 'D', false, false, 0, false, false, "ABCDE", "D", 'D',
     'D'},
    {"plain click drops hidden", "H", 'H', 'H', Op::click, 'A', false, false, 0, false, false, "ABCDE", "A",
     'A', 'A'},
    {"command adds", "B", 'B', 'B', Op::click, 'D', true, false, 0, false, false, "ABCDE", "BD", 'D', 'D'},
    {"command removes only row", "B", 'B', 'B', Op::click, 'B', true, false, 0, false, false, "ABCDE", "",
     'B', 'B'},
    {"shift without anchor is a plain click", "", '-', '-', Op::click, 'C', false, true, 0, false, false,
     "ABCDE", "C", 'C', 'C'},
    {"shift range downwards", "B", 'B', 'B', Op::click, 'D', false, true, 0, false, false, "ABCDE", "BCD",
     'B', 'D'},
    {"shift range upwards", "D", 'D', 'D', Op::click, 'B', false, true, 0, false, false, "ABCDE", "BCD", 'D',
     'B'},
    {"shift replaces hidden rows", "BH", 'B', 'B', Op::click, 'C', false, true, 0, false, false, "ABCDE",
     "BC", 'B', 'C'},
    {"shift with hidden anchor is a plain click", "H", 'H', 'H', Op::click, 'C', false, true, 0, false, false,
     "ABCDE", "C", 'C', 'C'},
    {"command-shift adds range, keeps hidden", "EH", 'B', 'E', Op::click, 'C', true, true, 0, false, false,
     "ABCDE", "BCEH", 'B', 'C'},
    {"command-shift without anchor toggles", "C", '-', '-', Op::click, 'C', true, true, 0, false, false,
     "ABCDE", "", 'C', 'C'},
    {"command-shift on hidden row toggles", "A", 'A', 'A', Op::click, 'H', true, true, 0, false, false,
     "ABCDE", "AH", 'H', 'H'},
    // Moves.
    {"move up with nothing selects last", "", '-', '-', Op::move, '-', false, false, -1, false, false,
     "ABCDE", "E", 'E', 'E'},
    {"move down with nothing selects first", "", '-', '-', Op::move, '-', false, false, 1, false, false,
     "ABCDE", "A", 'A', 'A'},
    {"move from hidden lead selects first", "H", 'H', 'H', Op::move, '-', false, false, 1, false, false,
     "ABCDE", "A", 'A', 'A'},
    {"move uses anchor without lead", "B", 'B', '-', Op::move, '-', false, false, 1, false, false, "ABCDE",
     "C", 'C', 'C'},
    {"page down clamps at last", "B", 'B', 'B', Op::move, '-', false, false, 10, false, false, "ABCDE", "E",
     'E', 'E'},
    {"page up clamps at first", "D", 'D', 'D', Op::move, '-', false, false, -10, false, false, "ABCDE", "A",
     'A', 'A'},
    {"huge move does not overflow", "C", 'C', 'C', Op::move, '-', false, false, INT64_MIN, false, false,
     "ABCDE", "A", 'A', 'A'},
    {"extend down from one row", "B", 'B', 'B', Op::move, '-', false, false, 2, true, false, "ABCDE", "BCD",
     'B', 'D'},
    {"extend back shrinks", "BCD", 'B', 'D', Op::move, '-', false, false, -1, true, false, "ABCDE", "BC", 'B',
     'C'},
    {"extend past anchor flips", "BC", 'C', 'B', Op::move, '-', false, false, 2, true, false, "ABCDE", "CD",
     'C', 'D'},
    {"extend with hidden anchor restarts", "H", 'H', 'B', Op::move, '-', false, false, 1, true, false,
     "ABCDE", "C", 'C', 'C'},
    {"move in empty order changes nothing", "H", 'H', 'H', Op::move, '-', false, false, 1, false, false, "",
     "H", 'H', 'H'},
    // Jumps.
    {"jump to end", "B", 'B', 'B', Op::jump, '-', false, false, 0, false, true, "ABCDE", "E", 'E', 'E'},
    {"jump to start extending", "C", 'C', 'C', Op::jump, '-', false, false, 0, true, false, "ABCDE", "ABC",
     'C', 'A'},
    {"jump in empty order changes nothing", "", '-', '-', Op::jump, '-', false, false, 0, false, true, "", "",
     '-', '-'},
    // Select all.
    {"select all keeps visible anchor and lead", "C", 'B', 'C', Op::selectAll, '-', false, false, 0, false,
     false, "ABCDE", "ABCDE", 'B', 'C'},
    {"select all replaces hidden rows, lead to first", "H", 'H', 'H', Op::selectAll, '-', false, false, 0,
     false, false, "BCD", "BCD", 'B', 'B'},
    {"select all with no rows changes nothing", "H", '-', 'H', Op::selectAll, '-', false, false, 0, false,
     false, "", "H", '-', 'H'},
    // setLead directly.
    {"setLead extending without anchor", "", '-', '-', Op::setLead, 'C', false, false, 0, true, false,
     "ABCDE", "C", 'C', 'C'},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failure would show the bytes of the struct instead of the case name.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class SelectionTable : public ::testing::TestWithParam<Case> {};

TEST_P(SelectionTable, GivesExpectedSelection) {
    const Case& c = GetParam();
    // Each Rows has its own random ids, so the start state, the order and the target must all come
    // from this one object.
    Rows rows;
    RowSelection s = rows.state(c.selected, c.anchor, c.lead);
    const auto order = rows.order(c.order);
    // Each action reads only the fields it takes; the others in the row are fillers.
    switch (c.op) {
    case Op::click:
        s.click(rows.id(c.target), c.command, c.shift, order);
        break;
    case Op::move:
        s.move(c.by, c.extending, order);
        break;
    case Op::jump:
        s.jump(c.toEnd, c.extending, order);
        break;
    case Op::selectAll:
        s.selectAll(order);
        break;
    case Op::setLead:
        s.setLead(rows.id(c.target), c.extending, order);
        break;
    }
    // These go on after a failure, so one run shows selection, anchor and lead together.
    EXPECT_EQ(rows.letters(s), c.wantSelected);
    EXPECT_EQ(rows.letter(s.anchor), c.wantAnchor);
    EXPECT_EQ(rows.letter(s.lead), c.wantLead);
}

// Test names may hold only letters, digits and underscores, so "shift range upwards" becomes
// "shift_range_upwards". They must also be unique, so two case names must not differ in
// punctuation alone.
INSTANTIATE_TEST_SUITE_P(Cases, SelectionTable, ::testing::ValuesIn(kCases), [](const auto& param) {
    std::string name = param.param.name;
    // The cast below matters because isalnum is undefined for negative values, which a plain char
    // may hold.
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
});

// --- type-ahead

TEST(TypeAheadMatch, StartsBelowLeadAndWraps) {
    // Rows 1, 2 and 4 start with a B in either case, so "b" has several matches to step through.
    // From lead 4 the search wraps to 0, passes "alpha" and stops at 1.
    const std::vector<std::string> names{"alpha", "Beta", "bravo", "charlie", "BOX"};
    struct M {
        const char* buffer;
        std::optional<std::size_t> lead;
        bool continuing;
        std::optional<std::size_t> want;
    };
    // lead and want are positions in names. With continuing set, the search starts on the lead row
    // itself instead of the row below it.
    const M cases[] = {
        {"b", std::nullopt, false, 1}, // no lead: from the top
        {"b", 1, false, 2},            // next row below the lead
        {"b", 2, false, 4},
        {"b", 4, false, 1},  // wraps past the last row
        {"b", 1, true, 1},   // continuing keeps the current row while it matches
        {"br", 1, true, 2},  // ... and moves on when it no longer does
        {"BO", 0, false, 4}, // case-insensitive both ways
        {"z", 0, false, std::nullopt},
        {"", 0, false, std::nullopt},
    };
    for (const M& m : cases)
        EXPECT_EQ(TypeAhead::match(m.buffer, names, m.lead, m.continuing), m.want)
            << m.buffer << " lead " << (m.lead ? static_cast<int>(*m.lead) : -1) << " cont " << m.continuing;
    // With no rows there is nowhere to start or wrap to.
    EXPECT_EQ(TypeAhead::match("a", {}, std::nullopt, false), std::nullopt);
}

TEST(TypeAheadType, BufferAndTiming) {
    using namespace std::chrono_literals;
    std::string buffer;
    // Stands for no key typed yet, together with the empty buffer.
    TimeStamp at = TimeStamp::min();
    const TimeStamp t0 = TimeStamp(std::chrono::seconds(1'800'000'000));

    // type() changes both the buffer and the time, so the order of these calls matters: each gap
    // is measured from the key before it. The text is also stored in lower case.
    EXPECT_FALSE(TypeAhead::type(buffer, at, "A", t0)); // first key ever: never continuing
    EXPECT_EQ(buffer, "a");
    EXPECT_EQ(at, t0);
    EXPECT_TRUE(TypeAhead::type(buffer, at, "B", t0 + 800ms)); // exactly 0.8 s still continues
    EXPECT_EQ(buffer, "ab");
    EXPECT_FALSE(TypeAhead::type(buffer, at, "c", t0 + 1601ms)); // 0.801 s later: starts over
    EXPECT_EQ(buffer, "c");
    // The last key was at 1.601 s, so this gap is -0.601 s, which is below the limit.
    EXPECT_TRUE(TypeAhead::type(buffer, at, "D", t0 + 1s)); // a clock that went back continues
    EXPECT_EQ(buffer, "cd");

    std::string empty;
    // A recent time alone must not count as continuing when the buffer is empty.
    TimeStamp recent = t0;
    EXPECT_FALSE(TypeAhead::type(empty, recent, "x", t0 + 100ms)); // nothing typed before
    EXPECT_EQ(empty, "x");
}

HostRecord host(const std::string& name, std::optional<std::string> reverse = std::nullopt,
                std::optional<std::string> resolved = std::nullopt) {
    ParsedTarget target;
    target.host = name;
    HostRecord r(target);
    r.reverseName = std::move(reverse);
    r.resolvedAddress = std::move(resolved);
    return r;
}

TEST(TypeAheadRowName, PicksTheTextThatMatches) {
    // A literal address with a reverse name can be matched by either text, so the result depends
    // on what was typed.
    const HostRecord literal = host("10.1.2.3", "router.lan");
    EXPECT_EQ(TypeAhead::rowName(literal, "rou"), "router.lan");
    EXPECT_EQ(TypeAhead::rowName(literal, "10."), "10.1.2.3");  // the address digits
    EXPECT_EQ(TypeAhead::rowName(literal, "zz"), "router.lan"); // no match: the displayed name

    const HostRecord named = host("Printer.local", std::nullopt, "192.168.7.9");
    EXPECT_EQ(TypeAhead::rowName(named, "pri"), "Printer.local");
    EXPECT_EQ(TypeAhead::rowName(named, "192"), "192.168.7.9");

    // A reverse name is only shown for literal hosts; a named host keeps its own name.
    const HostRecord namedWithReverse = host("web", "other.example", "10.0.0.1");
    // "oth" fits only the reverse name, so nothing matches and the host's own name comes back.
    EXPECT_EQ(TypeAhead::rowName(namedWithReverse, "oth"), "web");
}

} // namespace
} // namespace sl
