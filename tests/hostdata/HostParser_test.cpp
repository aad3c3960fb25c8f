/*
 * Tests HostParser on pasted host lists and on single addresses or names. A table of cases feeds
 * one parameterised test, which runs parse and count on the same input and options and compares
 * targets and warnings with the row. Separate tests cover what a table row shows badly: equal
 * results for different line ends, very large blocks, long or noisy input, and calls from several
 * threads. The last three tests check the address and name helpers directly, without a list around
 * them. Small builders at the top make the options and expected targets, and the PrintTo overloads
 * shape what GoogleTest prints on failure.
 */
#include "hostdata/HostParser.h"

#include <gtest/gtest.h>

#include <atomic>

#include <cctype>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace sl {

// Readable failures for the table below.
void PrintTo(const ParsedTarget& t, std::ostream* os) {
    *os << "{" << t.order << " '" << t.host << "'";
    // The port is optional, so it is printed only when set; a failure message then tells "no port"
    // apart from a wrong number.
    if (t.port) {
        *os << " port " << *t.port;
    }
    *os << " desc '" << t.description << "' group '" << t.group << "'}";
}

namespace {

// Changes the format alone. The other options keep the defaults of ParseOptions, so cases built
// with it also depend on those defaults.
ParseOptions withFormat(HostListFormat format) {
    ParseOptions o;
    o.format = format;
    return o;
}

// The limit counts addresses per block or range entry, not for the whole list. The format stays at
// its default, so a test that needs another one sets it afterwards.
ParseOptions withLimit(std::int64_t limit) {
    ParseOptions o;
    o.expansionLimit = limit;
    return o;
}

ParseOptions skipping(bool first, bool last) {
    ParseOptions o;
    o.skipFirstInCIDR = first;
    o.skipLastInCIDR = last;
    return o;
}

const ParseOptions kAuto;
const ParseOptions kPlain = withFormat(HostListFormat::plain);
const ParseOptions kDescribed = withFormat(HostListFormat::described);

// Targets without port, description or group, numbered from 1.
std::vector<ParsedTarget> hosts(std::vector<std::string> names) {
    // The order number is taken from the size before the element is added: the first name sees
    // size 0 and gets 1, the second sees 1 and gets 2. The names may be moved from because the
    // parameter is the function's own copy.
    std::vector<ParsedTarget> out;
    for (auto& n : names) {
        out.push_back({std::move(n), std::nullopt, "", "", static_cast<std::int64_t>(out.size()) + 1});
    }
    return out;
}

// One row of the table. Targets and warnings are both complete expectations: an extra warning
// fails the row just as a missing target does.
struct Case {
    // Becomes part of the test name once characters other than letters and digits are replaced, so
    // names must still differ after that. "a b" and "a/b" would collide.
    const char* name;
    std::string input;
    ParseOptions options;
    // Written as host, port, description, group and order. The order runs on over the whole list
    // and counts expanded addresses, so an entry that follows a /31 block in first place gets
    // order 3.
    std::vector<ParsedTarget> targets;
    // In the order of the entries that caused them.
    std::vector<std::string> warnings;
};

// Keeps test listings short: a case prints as its name.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// The table is built on the first call and then shared by reference. Some literals are split in
// two because a hex escape takes in as many hex digits as follow it: "\xBF" directly before
// "a.host" would read the "a" as part of the escape. Keep such splits when editing, and add one
// when the text after an escape starts with a digit or a letter from a to f.
const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        // Line ends, comments, empty input
        {"empty", "", kAuto, {}, {}},
        {"only comments and blanks", "# one\n   \n\t# two\n", kAuto, {}, {}},
        {"bom and crlf",
         "\xEF\xBB\xBF"
         "a.host\r\nb.host\rc.host\r\n",
         kAuto,
         hosts({"a.host", "b.host", "c.host"}),
         {}},
        {"line of only separators", " , ;\t,, ;; ", kAuto, {}, {}},
        {"duplicates kept", "a\na", kAuto, hosts({"a", "a"}), {}},

        // Web addresses and trailing characters
        {"web address with port and path",
         "HtTpS://Example.com:8080/path/to/",
         kAuto,
         {{"Example.com", 8080, "", "", 1}},
         {}},
        {"scheme and trailing slash", "http://host.example/", kAuto, hosts({"host.example"}), {}},
        {"path cut", "myhost/8", kAuto, hosts({"myhost"}), {}},
        {"trailing slashes around scheme", "https://host.example///", kAuto, hosts({"host.example"}), {}},
        {"scheme only", "http://", kAuto, {}, {"Could not understand http:."}},
        {"trailing dot of a name dropped", "host.example.", kAuto, hosts({"host.example"}), {}},
        {"trailing dot of a quad kept", "10.0.0.1.", kAuto, {}, {"Could not understand 10.0.0.1.."}},

        // Brackets, IPv6 and ports
        {"bracketed with port", "[fe80::1]:443", kAuto, {{"fe80::1", 443, "", "", 1}}, {}},
        {"bracketed without port", "[fe80::1]", kAuto, hosts({"fe80::1"}), {}},
        {"empty brackets", "[]", kAuto, {}, {"Could not understand []."}},
        {"junk after bracket", "[fe80::1]x", kAuto, {}, {"Could not understand [fe80::1]x."}},
        {"bracket with empty port", "[::1]:", kAuto, {}, {"Could not understand [::1]:."}},
        {"bracketed IPv4 with port", "[10.0.0.1]:22", kAuto, {{"10.0.0.1", 22, "", "", 1}}, {}},
        {"zone index", "fe80::1%en0", kAuto, hosts({"fe80::1%en0"}), {}},
        {"bad ports",
         "host:0 host: host:65536 :80 host:-80",
         kPlain,
         {},
         {"Could not understand host:0.", "Could not understand host:.", "Could not understand host:65536.",
          "Could not understand :80.", "Could not understand host:-80."}},
        {"port forms",
         "host:+80 host:65535 10.0.0.1:7",
         kPlain,
         {{"host", 80, "", "", 1}, {"host", 65535, "", "", 2}, {"10.0.0.1", 7, "", "", 3}},
         {}},
        {"IPv6 range", "fe80::/64", kAuto, {}, {"IPv6 ranges are not expanded: fe80::/64"}},
        {"bracketed IPv6 block", "[fe80::]/64", kAuto, {}, {"Could not understand [fe80::]/64."}},

        // CIDR blocks
        {"block /30", "10.0.0.0/30", kAuto, hosts({"10.0.0.0", "10.0.0.1", "10.0.0.2", "10.0.0.3"}), {}},
        {"block /30 skipping both", "10.0.0.0/30", skipping(true, true), hosts({"10.0.0.1", "10.0.0.2"}), {}},
        {"host bits ignored",
         "10.0.0.6/30",
         skipping(false, true),
         hosts({"10.0.0.4", "10.0.0.5", "10.0.0.6"}),
         {}},
        {"block /31 skipping first", "10.0.0.0/31", skipping(true, false), hosts({"10.0.0.1"}), {}},
        {"block /31 skipping both",
         "10.0.0.0/31",
         skipping(true, true),
         {},
         {"10.0.0.0/31 produced no addresses after skipping the network or broadcast address."}},
        {"block /32 skipping both", "10.0.0.7/32", skipping(true, true), hosts({"10.0.0.7"}), {}},
        {"signed prefixes",
         "10.0.0.0/+32 10.0.0.0/33 10.0.0.0/-1 10.0.0.0/-0",
         withLimit(1),
         hosts({"10.0.0.0"}),
         {"CIDR prefix /33 is not valid.", "CIDR prefix /-1 is not valid.",
          "Skipped 10.0.0.0/0 because it expands to more than 1 address."}},
        {"prefix that is no number", "10.0.0.5/x", kAuto, hosts({"10.0.0.5"}), {}},
        {"prefix beyond 64 bits cut", "10.0.0.5/99999999999999999999", kAuto, hosts({"10.0.0.5"}), {}},
        {"two slashes", "10.0.0.0/8/9", kAuto, hosts({"10.0.0.0"}), {}},
        {"block over limit",
         "10.0.0.0/23",
         withLimit(256),
         {},
         {"Skipped 10.0.0.0/23 because it expands to more than 256 addresses."}},
        {"block named without leading zeros",
         "010.0.0.0/8",
         withLimit(256),
         {},
         {"Skipped 10.0.0.0/8 because it expands to more than 256 addresses."}},
        {"limit zero",
         "10.0.0.1/32 10.0.0.1-10.0.0.1",
         withLimit(0),
         {},
         {"Skipped 10.0.0.1/32 because it expands to more than 0 addresses.",
          "Skipped 10.0.0.1-10.0.0.1 because it expands to more than 0 addresses."}},
        {"whole space refused",
         "0.0.0.0/0",
         kAuto,
         {},
         {"Skipped 0.0.0.0/0 because it expands to more than 65536 addresses."}},
        {"whole space refused above the settings bound",
         "0.0.0.0/0",
         withLimit(std::numeric_limits<std::int64_t>::max()),
         {},
         {"Skipped 0.0.0.0/0 because it expands to more than 1048576 addresses."}},

        // Ranges
        {"descending full range",
         "10.0.0.9-10.0.0.1",
         kAuto,
         hosts({"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5", "10.0.0.6", "10.0.0.7",
                "10.0.0.8", "10.0.0.9"}),
         {}},
        {"full range across bytes",
         "10.0.0.255-10.0.1.1",
         kAuto,
         hosts({"10.0.0.255", "10.0.1.0", "10.0.1.1"}),
         {}},
        {"short range", "10.0.0.254-255", kAuto, hosts({"10.0.0.254", "10.0.0.255"}), {}},
        {"short range descending", "10.0.0.9-1", kAuto, {}, {"10.0.0.9-1 is not an ascending range."}},
        {"short end above 255", "10.0.0.1-300", kAuto, {}, {"Could not understand 10.0.0.1-300."}},
        {"full range with bad side",
         "10.0.0.256-10.0.0.300",
         kAuto,
         {},
         {"Could not understand 10.0.0.256-10.0.0.300."}},
        {"range of other digits",
         "\xD9\xA1\xD9\xA0.0.0.1-5",
         kAuto,
         {},
         {"Could not understand \xD9\xA1\xD9\xA0.0.0.1-5."}},
        {"short end of other digits",
         "10.0.0.1-\xD9\xA5",
         kAuto,
         {},
         {"Could not understand 10.0.0.1-\xD9\xA5."}},
        {"limit of one is singular",
         "10.0.0.1-2 10.0.0.0/31 10.0.0.3-3",
         withLimit(1),
         hosts({"10.0.0.3"}),
         {"Skipped 10.0.0.1-2 because it expands to more than 1 address.",
          "Skipped 10.0.0.0/31 because it expands to more than 1 address."}},
        {"range over limit",
         "10.0.0.1-10.0.0.5 10.0.0.1-4",
         withLimit(4),
         hosts({"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}),
         {"Skipped 10.0.0.1-10.0.0.5 because it expands to more than 4 addresses."}},
        {"dashed name is no range", "10.0.0.1-a", kAuto, hosts({"10.0.0.1-a"}), {}},

        // Plain syntax
        {"plain separators", "a.host, b.host;c.host", kPlain, hosts({"a.host", "b.host", "c.host"}), {}},
        {"plain hash word skipped alone", "a.host # note", kPlain, hosts({"a.host", "note"}), {}},
        {"plain hash glued word skipped", "a.host #note b", kPlain, hosts({"a.host", "b"}), {}},
        {"plain group header is entries",
         "Group: core",
         kPlain,
         hosts({"core"}),
         {"Could not understand Group:."}},

        // Automatic choice
        {"one host per line reads plain",
         "a.host\n10.0.0.1\n[::1]:80",
         kAuto,
         {{"a.host", {}, "", "", 1}, {"10.0.0.1", {}, "", "", 2}, {"::1", 80, "", "", 3}},
         {}},
        {"words that are hosts read plain",
         "10.0.0.1 Main router",
         kAuto,
         hosts({"10.0.0.1", "Main", "router"}),
         {}},
        {"a word that is no host reads described",
         "10.0.0.1 Main router (office)",
         kAuto,
         {{"10.0.0.1", {}, "Main router (office)", "", 1}},
         {}},
        {"later line decides for the whole list",
         "a.host b.host\n10.0.0.1 Main router (office)",
         kAuto,
         {{"a.host", {}, "b.host", "", 1}, {"10.0.0.1", {}, "Main router (office)", "", 2}},
         {}},
        {"separators inside a word read described",
         "a.host, b.host;c.host",
         kAuto,
         {},
         {"Could not understand a.host,."}},
        {"words with slashes are not examined",
         "a 10.0.0.0/31",
         kAuto,
         hosts({"a", "10.0.0.0", "10.0.0.1"}),
         {}},
        {"hash words are not examined", "a # b", kAuto, hosts({"a", "b"}), {}},
        {"group header reads described",
         "a.host b.host\ngroup:x",
         kAuto,
         {{"a.host", {}, "b.host", "", 1}},
         {}},

        // Described syntax
        {"groups and descriptions",
         "Group: Core\nrouter.lan \t Main  router \n# comment\nswitch.lan\nGROUP  :  Edge  "
         "\nap.lan\tAP\ngroup:\n"
         "free.lan x",
         kDescribed,
         {{"router.lan", {}, "Main  router", "Core", 1},
          {"switch.lan", {}, "", "Core", 2},
          {"ap.lan", {}, "AP", "Edge", 3},
          {"free.lan", {}, "x", "", 4}},
         {}},
        {"described block keeps its description",
         "10.0.0.0/31 lab\nbad..name lost",
         kDescribed,
         {{"10.0.0.0", {}, "lab", "", 1}, {"10.0.0.1", {}, "lab", "", 2}},
         {"Could not understand bad..name."}},
        {"word groups is no header", "groups: x", kDescribed, {}, {"Could not understand groups:."}},
        {"header with unicode spaces",
         "group\xE2\x80\x83:\xC2\xA0Lab\xC2\xA0\nh",
         kDescribed,
         {{"h", {}, "", "Lab", 1}},
         {}},

        // Unicode and bad input
        {"international names",
         "b\xC3\xBC"
         "cher.example \xE4\xBE\x8B\xE3\x81\x88.\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88",
         kPlain,
         hosts({"b\xC3\xBC"
                "cher.example",
                "\xE4\xBE\x8B\xE3\x81\x88.\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88"}),
         {}},
        {"replacement character", "\xEF\xBF\xBD", kAuto, {}, {"Could not understand \xEF\xBF\xBD."}},
        {"ill-formed bytes become replacement characters",
         "a\xFF"
         "b",
         kAuto,
         {},
         {"Could not understand a\xEF\xBF\xBD"
          "b."}},
        {"control character",
         "a\x01"
         "b",
         kAuto,
         {},
         {"Could not understand a\x01"
          "b."}},
        {"no-break space is no separator",
         "a\xC2\xA0"
         "b",
         kPlain,
         {},
         {"Could not understand a\xC2\xA0"
          "b."}},
        {"unicode blanks trimmed", "\xE2\x80\x83host\xE3\x80\x80", kPlain, hosts({"host"}), {}},
        {"slash joined with a mark is no slash",
         "host/\xCC\x81",
         kPlain,
         {},
         {"Could not understand host/\xCC\x81."}},
        {"colon joined with a mark is no port",
         "host:\xCC\x81"
         "80",
         kPlain,
         {},
         {"Could not understand host:\xCC\x81"
          "80."}},
        {"dot joined with a mark is no separator",
         "a.\xCC\x81"
         "b",
         kPlain,
         {},
         {"Could not understand a.\xCC\x81"
          "b."}},
    };
    return all;
}

// Holds no state; it exists so that each Case runs and reports as a test of its own.
class ParseTable : public testing::TestWithParam<Case> {};

TEST_P(ParseTable, TargetsAndWarnings) {
    const Case& c = GetParam();
    const ParseResult r = HostParser::parse(c.input, c.options);
    // Vector equality also demands the same length and order, so dropped, repeated or swapped
    // targets fail here.
    EXPECT_EQ(r.targets, c.targets);
    EXPECT_EQ(r.warnings, c.warnings);
    // Counting alone (the options sheet's preview) gives the same number and warnings.
    const HostParser::Count n = HostParser::count(c.input, c.options);
    // The cast makes both sides signed 64-bit, which avoids comparing signed with unsigned values.
    EXPECT_EQ(n.targets, static_cast<std::int64_t>(c.targets.size()));
    EXPECT_EQ(n.warnings, c.warnings);
}

// GoogleTest allows only letters, digits and underscores in parameter names, and they must be
// unique. The lambda turns the rest into underscores: "block /30" becomes "block__30".
INSTANTIATE_TEST_SUITE_P(HostParser, ParseTable, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& p) {
                             std::string name;
                             for (const char ch : std::string(p.param.name)) {
                                 // isalnum is undefined for negative values other than EOF, and
                                 // char may be signed, hence the cast.
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             }
                             return name;
                         });

TEST(HostParser, LineEndsAndByteOrderMarkDoNotChangeTheResult) {
    // Gives six targets: host.a, the four addresses of the /30 block and ::1. Groups, descriptions
    // and a blank line are included so that a line end read twice or missed would shift something
    // visible.
    const std::string lf = "Group: A\nhost.a first one\n\n10.0.0.0/30 net\nGroup: B\n[::1]:22 ssh\n";
    // This variant starts with the byte order mark as well, so it tests the mark and the
    // two-character line end together.
    std::string crlf = "\xEF\xBB\xBF";
    std::string cr;
    for (const char ch : lf) {
        // Both branches must have one common type, so the single character is wrapped in a string
        // too.
        crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
        cr += ch == '\n' ? '\r' : ch;
    }
    const ParseResult expected = HostParser::parse(lf, kAuto);
    // Stops the test if the reference itself is wrong; otherwise two results that are equally
    // empty would pass the comparisons below.
    ASSERT_EQ(expected.targets.size(), 6u);
    EXPECT_EQ(HostParser::parse(crlf, kAuto), expected);
    EXPECT_EQ(HostParser::parse(cr, kAuto), expected);
}

// A line that is a bare address gives what the same line gives with blanks around it, in every
// format and between groups, descriptions and lines that only look like addresses.
TEST(HostParser, BareAddressLinesParseLikeAnyOtherLine) {
    // Mixes plain quads with near misses: a part above 255, three parts, a trailing dot, a range,
    // a port and a commented address. The group header makes the automatic format read this list
    // as described.
    const std::vector<std::string> lines = {
        "127.0.0.1", "01.002.3.4", "255.255.255.255", "0.0.0.0",  "1.2.3.256", "1.2.3",     "1.2.3.4.",
        "Group: G",  "10.0.0.1",   "10.0.0.2 router", "10.0.0.3", "# 1.2.3.4", "1.2.3.4-6", "1.2.3.4:80",
    };
    std::string bare;
    std::string padded;
    for (const std::string& line : lines) {
        bare += line + "\n";
        // The tab and spaces keep the meaning of the line but mean that it is no longer just an
        // address from end to end.
        padded += "\t" + line + "  \n";
    }
    for (const ParseOptions& options : {kAuto, kPlain, kDescribed}) {
        const ParseResult expected = HostParser::parse(padded, options);
        EXPECT_EQ(HostParser::parse(bare, options), expected) << static_cast<int>(options.format);
        EXPECT_GE(expected.targets.size(), 6u);
    }
    // Without the other lines the list reads as plain, with the same targets.
    const ParseResult only = HostParser::parse("127.0.0.1\n01.002.3.4\n", kAuto);
    // Must be an ASSERT, since the next lines index the second element.
    ASSERT_EQ(only.targets.size(), 2u);
    // The host keeps the zeros as typed. Expanded blocks differ: they write their addresses anew,
    // without leading zeros.
    EXPECT_EQ(only.targets[1].host, "01.002.3.4");
    EXPECT_EQ(only.targets[1].order, 2);
    EXPECT_EQ(HostParser::parse("127.0.0.1\n01.002.3.4\n", kDescribed), only);
}

TEST(HostParser, BlockAtTheLimitExpandsInOrder) {
    ParseOptions o = withLimit(256);
    // Needed for "lab" to be a description. In automatic format each word examined here could be a
    // host, so the list would read as plain and "lab" would become a target.
    o.format = HostListFormat::described;
    const ParseResult r = HostParser::parse("x.lan\n10.0.0.0/24 lab", o);
    // One name plus the 256 addresses of the /24. The total of 257 is above the limit of 256 and
    // still gives no warning, because the limit applies to each entry alone.
    ASSERT_EQ(r.targets.size(), 257u);
    EXPECT_TRUE(r.warnings.empty());
    for (std::size_t i = 1; i < r.targets.size(); ++i) {
        EXPECT_EQ(r.targets[i].host, "10.0.0." + std::to_string(i - 1));
        EXPECT_EQ(r.targets[i].order, static_cast<std::int64_t>(i) + 1);
        EXPECT_EQ(r.targets[i].description, "lab");
    }
}

TEST(HostParser, LargestBlockAndHighestAddresses) {
    // A /12 leaves 32 - 12 = 20 host bits, which is 1048576 addresses and so exactly the limit.
    // The limit is compared with the full block, and skipping the last address then leaves
    // 1048575.
    ParseOptions o = withLimit(1048576);
    o.skipLastInCIDR = true;
    const ParseResult r = HostParser::parse("255.240.0.0/12", o);
    ASSERT_EQ(r.targets.size(), 1048575u);
    EXPECT_EQ(r.targets.front().host, "255.240.0.0");
    EXPECT_EQ(r.targets.back().host, "255.255.255.254");
    EXPECT_EQ(r.targets.back().order, 1048575);
    // A range that ends at the last address must not wrap around.
    const ParseResult top = HostParser::parse("255.255.255.254-255.255.255.255", kAuto);
    EXPECT_EQ(top.targets, hosts({"255.255.255.254", "255.255.255.255"}));
}

// Lengths count user-perceived characters: "e" with a combining accent is one character of 3 bytes.
TEST(HostParser, EntryLengthCountsCharactersNotBytes) {
    std::string accented;
    for (int i = 0; i < 200; ++i) {
        accented += "e\xCC\x81";
    }
    // 600 bytes but 200 characters: no length warning, but too long for a host name.
    EXPECT_EQ(HostParser::parse(accented, kAuto).warnings,
              std::vector<std::string>{"Could not understand " + accented + "."});
    std::string tooLong;
    for (int i = 0; i < 513; ++i) {
        // Alternates one-byte and three-byte characters: 257 of the first and 256 of the second
        // make 513 characters, one above the limit.
        tooLong += i % 2 ? "e\xCC\x81" : "a";
    }
    // This warning leaves out the entry's text, unlike "Could not understand", so a huge paste
    // does not end up in the message.
    EXPECT_EQ(HostParser::parse(tooLong, kAuto).warnings,
              std::vector<std::string>{"Skipped an entry longer than 512 characters."});
    // Exactly 512 characters pass the length check and fail later as a host name, since a label
    // may have at most 63. With the next check this fixes the boundary on both sides.
    EXPECT_EQ(HostParser::parse(std::string(512, 'a'), kAuto).warnings,
              std::vector<std::string>{"Could not understand " + std::string(512, 'a') + "."});
    EXPECT_EQ(HostParser::parse(std::string(513, 'a'), kAuto).warnings,
              std::vector<std::string>{"Skipped an entry longer than 512 characters."});
}

// Nothing a user can paste makes the parser fail: each input gives targets or warnings.
TEST(HostParser, HostileInputGivesWarningsOrTargets) {
    std::vector<std::string> inputs = {
        std::string(100000, 'a'),
        std::string(100000, ','),
        std::string(100000, '/'),
        std::string(50000, '#') + "\n" + std::string(50000, ':'),
        "a" + std::string(30000, '\x01'),
        std::string(20000, '[') + std::string(20000, ']'),
        std::string("0.0.0.0/0 ") + std::string(5000, '.'),
        "group:" + std::string(10000, ' ') + "\nx",
    };
    // One letter with 20000 combining accents is a single user-perceived character of 40001 bytes,
    // so a limit that counts characters does not cut it off.
    std::string marks = "a";
    for (int i = 0; i < 20000; ++i) {
        marks += "\xCC\x81";
    }
    inputs.push_back(marks + " " + marks);
    inputs.push_back("http://" + marks + "/" + marks);
    std::string mixed;
    for (int i = 0; i < 5000; ++i) {
        // Puts characters of two, three and four UTF-8 bytes next to each other, with a blank
        // after each group to make many entries.
        mixed += "\xD0\x96\xCE\xB1\xE0\xA4\x95\xF0\x9F\x98\x80-\xEF\xBF\xBD\xE2\x80\xA8 ";
    }
    inputs.push_back(mixed);
    // The fixed seed gives the same noise in each run, so a failure can be repeated. Unsigned
    // arithmetic wraps by definition.
    std::uint32_t seed = 12345;
    std::string noise;
    for (int i = 0; i < 65536; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // Takes the top byte, because the low bits of a generator of this kind repeat after short
        // periods.
        noise += static_cast<char>(seed >> 24);
    }
    inputs.push_back(noise);

    for (const auto format : {HostListFormat::automatic, HostListFormat::plain, HostListFormat::described}) {
        for (const auto& input : inputs) {
            const ParseResult r = HostParser::parse(input, withFormat(format));
            // Checks what must hold for any target: a host that is not empty, and orders that run
            // from 1 without gaps. For an input without targets, it is enough that parse returns.
            for (std::size_t i = 0; i < r.targets.size(); ++i) {
                EXPECT_FALSE(r.targets[i].host.empty());
                EXPECT_EQ(r.targets[i].order, static_cast<std::int64_t>(i) + 1);
            }
        }
    }
    // A single oversized entry gives one warning, however long it is.
    EXPECT_EQ(HostParser::parse(std::string(100000, 'a'), kAuto).warnings,
              std::vector<std::string>{"Skipped an entry longer than 512 characters."});
}

// The probe and lookup threads call the address tests while the main thread parses.
TEST(HostParser, ConcurrentCallersAgree) {
    // The header makes the list read as described, so each line is one target with a two-word
    // description. Read as plain, the words would count as hosts of their own.
    std::string text = "Group: \xE6\xB5\x8B\xE8\xAF\x95\n";
    for (int i = 0; i < 2000; ++i) {
        text += "h\xC3\xB6st" + std::to_string(i) +
                ".example b\xC3\xBC"
                "ro e\xCC\x81tage\n";
    }
    // Computed before the threads start and only read by them afterwards.
    const ParseResult expected = HostParser::parse(text, kAuto);
    ASSERT_EQ(expected.targets.size(), 2000u);
    std::vector<std::thread> threads;
    // Shared by the threads, hence atomic. The threads only count; the check comes after they have
    // been joined.
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t) {
        // Captures locals by reference, which is valid because the threads are joined before the
        // test ends. An ASSERT between here and the joins could return early and destroy running
        // threads, which terminates the program.
        threads.emplace_back([&] {
            for (int round = 0; round < 5; ++round) {
                // The conditions short-circuit, so a round adds at most one mismatch. In the last
                // one a combining accent joins the first colon, which then no longer counts as a
                // colon.
                if (!(HostParser::parse(text, kAuto) == expected) ||
                    !HostParser::isHostname("e\xCC\x81"
                                            "cole.example") ||
                    HostParser::isIPv6Literal("fe80:\xCC\x81:1")) {
                    ++mismatches;
                }
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(HostParser, Ipv4Value) {
    struct {
        const char* text;
        std::optional<std::uint32_t> value;
    } const table[] = {
        {"10.0.0.1", 0x0A000001u},        {"010.000.0.01", 0x0A000001u},
        {"255.255.255.255", 0xFFFFFFFFu}, {"0.0.0.0", 0u},
        {"1.2.3", std::nullopt},          {"1.2.3.4.5", std::nullopt},
        {"1.2.3.4.", std::nullopt},       {"1..3.4", std::nullopt},
        {"256.0.0.1", std::nullopt},      {"0001.2.3.4", std::nullopt},
        {"+1.2.3.4", std::nullopt},       {" 1.2.3.4", std::nullopt},
        {"\xD9\xA1.2.3.4", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& row : table) {
        // The rows share this line, so the text is added to show which one failed.
        EXPECT_EQ(HostParser::ipv4Value(row.text), row.value) << row.text;
    }
}

TEST(HostParser, IsIPv6Literal) {
    // The test is loose: it looks for at least two colons and does not validate the address, so
    // "a:b:c" and the unclosed "[::1" pass. Colons after the closing bracket or after "%" do not
    // count, which is why "[a:b]:80" and "%::" fail.
    struct {
        const char* text;
        bool expected;
    } const table[] = {
        {"::1", true},      {"fe80::1%en0", true}, {"[fe80::1]:443", true},
        {"[::1", true},     {"a:b:c", true},       {"[a:b]:80", false},
        {"host:80", false}, {"%::", false},        {"fe80:\xCC\x81:1", false},
        {"", false},
    };
    for (const auto& row : table) {
        EXPECT_EQ(HostParser::isIPv6Literal(row.text), row.expected) << row.text;
    }
}

TEST(HostParser, IsHostname) {
    // 63 characters is the longest label accepted; one more fails.
    const std::string label63(63, 'a');
    std::string accented63;
    for (int i = 0; i < 63; ++i) {
        // 189 bytes but 63 characters, which shows that label length is counted in characters.
        accented63 += "e\xCC\x81";
    }
    // Three labels of 63, three dots and a last label of 61 make 189 + 3 + 61 = 253, the longest
    // name accepted. Adding one letter brings the last label to only 62, so that row fails on the
    // total length alone.
    std::string long253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'a');
    struct {
        std::string text;
        bool expected;
    } const table[] = {
        {"a", true},
        {"host-1.example_net", true},
        {"1.2.3.4", true},
        {"999.1.1.1", true},
        {"router.", true},
        {"\xE2\x85\xB8.", true}, // a Roman numeral is alphabetic though not a letter category
        {"1.2.3.4.", false},
        {"-a", false},
        {"a-", false},
        {"a..b", false},
        {".", false},
        {"", false},
        {"a b", false},
        {"a/b", false},
        {"a\xEF\xBF\xBD", false},
        {"a\xFF", false},
        {label63, true},
        {label63 + "a", false},
        {accented63, true},
        {accented63 + "e", false},
        {long253, true},
        {long253 + "a", false},
        {"b\xC3\xBC"
         "cher.\xE4\xBE\x8B",
         true},
    };
    for (const auto& row : table) {
        EXPECT_EQ(HostParser::isHostname(row.text), row.expected) << row.text;
    }
}

} // namespace
} // namespace sl
