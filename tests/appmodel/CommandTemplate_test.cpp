// Placeholder values, quoting and the replacement order; hostile values stay one shell word.

#include "appmodel/CommandTemplate.h"

#include "hostdata/Settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace sl {
namespace {

// Local dates are checked two hours east of GMT, set before the shared formatter exists.
const bool kZoneSet = [] {
    ::setenv("TZ", "UTC-2", 1);
    // The value only gives the constant an initializer: that runs before main, so the zone is in
    // place before a test can format a date. POSIX offsets count westwards, which is why "UTC-2"
    // means two hours ahead of UTC.
    return true;
}();

// Enabled, without a port and with no probe result yet; a test changes its own copy, so cases do
// not affect each other.
HostRecord sampleRecord() {
    ParsedTarget t;
    t.host = "router";
    t.description = "Core";
    t.group = "Lab";
    t.order = 7;
    return HostRecord(t);
}

// Leaves every format option but the resolution at its default. The flag decides how times print:
// 12.3456 gives 12.346 when true and 12 when false.
std::string render(const std::string& text, const HostRecord& r, bool highResolution = true) {
    DisplayFormat format;
    format.highResolution = highResolution;
    return CommandTemplate::render(text, r, format);
}

// What /bin/sh makes of a rendered command that prints its arguments one per line.
std::string shellOutput(const std::string& command) {
    // popen hands the text to /bin/sh -c and captures standard output alone, so a quoting mistake
    // shows up as changed output.
    FILE* p = ::popen(command.c_str(), "r");
    if (!p)
        return "<popen failed>";
    std::string out;
    char buffer[256];
    std::size_t n;
    // Appends exactly the n bytes read, since the buffer has no terminator; line breaks inside a
    // value survive for the comparison.
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    ::pclose(p);
    return out;
}

TEST(CommandTemplate, ValuesAsTable) {
    HostRecord fresh = sampleRecord();
    HostRecord busy = sampleRecord();
    // These fields are set by hand, not through ingest(), so they must agree with each other: 3 +
    // 5 = 8 sent, 3 / 8 gives 37.50, and a total of 50 ms over 5 successes gives 10.000.
    busy.sent = 8;
    busy.failed = 3;
    busy.succeeded = 5;
    // The current streak is 0 while the table expects '2' for %ConsecutiveFailedCount%, so that
    // placeholder must not print currentStreak.
    busy.currentStreak = 0;
    busy.lastStreak = 2;
    busy.maxConsecutiveFailed = 2;
    busy.lastStatus = ProbeStatus::up;
    busy.lastLatencyMs = 12.3456;
    busy.latencyTotalMs = 50;
    busy.minLatencyMs = 1;
    busy.maxLatencyMs = 20.5;
    busy.lastTTL = 57;
    busy.replyAddress = "192.0.2.1";
    busy.resolvedAddress = "192.0.2.1";
    HostRecord disabled = sampleRecord();
    disabled.enabled = false;
    HostRecord tcp = sampleRecord();
    tcp.target.port = 443;
    HostRecord literal = sampleRecord();
    // The host is itself an address: %IPAddress% prints it without a resolved address, and
    // %HostName% prefers the reverse name.
    literal.target.host = "2001:db8::1";
    literal.reverseName = "gw.example.test";

    struct Case {
        const char* name;
        const HostRecord* record;
        std::string text;
        std::string expected;
    };
    // In "longest first" both placeholders claim the middle percent sign. %Disabled% is longer
    // than %Order% and is filled first, which leaves "%Order" without its closing sign, as plain
    // text.
    const std::vector<Case> cases = {
        {"host name", &fresh, "say Host %HostName% is down", "say Host 'router' is down"},
        {"no reply yet", &fresh, "%LastPingTime% %ReplyIPAddress% %LastPingTTL% %LastPingStatus%",
         "'' '' '' 'Waiting'"},
        {"nothing sent", &fresh, "%PercentFailed% %TotalSentPings% %AveragePingTime%", "'' '0' ''"},
        {"name without address", &fresh, "%IPAddress%", "''"},
        {"counts", &busy, "%SucceedCount% %FailedCount% %TotalSentPings% %PercentFailed%",
         "'5' '3' '8' '37.50'"},
        {"streaks", &busy, "%ConsecutiveFailedCount% %MaxConsecutiveFailedCount%", "'2' '2'"},
        {"times", &busy, "%LastPingTime% %AveragePingTime% %MinimumPingTime% %MaximumPingTime%",
         "'12.346' '10.000' '1.000' '20.500'"},
        {"reply", &busy, "%ReplyIPAddress% %IPAddress% %LastPingTTL% %LastPingStatus%",
         "'192.0.2.1' '192.0.2.1' '57' 'Succeeded'"},
        {"disabled", &disabled, "%LastPingStatus% %Disabled%", "'Disabled' '1'"},
        {"enabled", &fresh, "%Disabled% %Order% %Group% %Description%", "'0' '7' 'Lab' 'Core'"},
        {"ports", &tcp, "%PingType%", "'TCP 443'"},
        {"icmp", &fresh, "%PingType%", "'ICMP'"},
        {"reverse name of a literal", &literal, "%HostName% %IPAddress%", "'gw.example.test' '2001:db8::1'"},
        {"other case stays", &fresh, "%hostname% %HOSTNAME%", "%hostname% %HOSTNAME%"},
        {"unknown stays", &fresh, "100% %Nope% %", "100% %Nope% %"},
        {"longest first", &fresh, "%Order%Disabled%", "%Order'0'"},
        {"line breaks kept", &fresh, "a %Order%\nb %Order%\n", "a '7'\nb '7'\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(render(c.text, *c.record), c.expected) << c.name;

    EXPECT_EQ(render("%LastPingTime%", busy, false), "'12'");
    // Inside single quotes the shell has no escape, so the value's quote becomes four characters:
    // close, backslash, quote, reopen.
    EXPECT_EQ(render("%Description%",
                     [] {
                         HostRecord r = sampleRecord();
                         r.target.description = "O'Brien";
                         return r;
                     }()),
              "'O'\\''Brien'");
}

// Successes without a reply time are left out of the average, as in the Average column.
TEST(CommandTemplate, AverageOverTimedRepliesOnly) {
    struct Case {
        const char* name;
        std::vector<std::optional<double>> replies; // nullopt: a success without a time
        // "10 ms then none" tells the two ways of averaging apart: 10 / 1 gives 10.000, while
        // dividing by both successes would give 5.000. The last row is 32.5 / 3.
        const char* expected;
    } const cases[] = {
        {"no timed reply", {std::nullopt, std::nullopt}, "''"},
        {"10 ms then none", {10.0, std::nullopt}, "'10.000'"},
        {"all timed", {10.0, 20.0, 2.5}, "'10.833'"},
    };
    AppSettings settings;
    for (const Case& c : cases) {
        HostRecord r = sampleRecord();
        for (const auto& ms : c.replies) {
            PingSample s;
            s.success = true;
            s.latencyMs = ms;
            // Going through ingest() makes the record do its own counting of timed and untimed
            // replies.
            r.ingest(s, settings);
        }
        EXPECT_EQ(render("%AveragePingTime%", r), c.expected) << c.name;
    }
}

TEST(CommandTemplate, DatesInTheSharedFormatLocalOrGMT) {
    HostRecord r = sampleRecord();
    // 2027-01-15 08:00:00.999 UTC (the fraction is cut, not rounded) and 09:00:01.
    r.lastSuccessAt = TimeStamp(std::chrono::seconds(1800000000)) + std::chrono::milliseconds(999);
    // 3601 seconds after the success, hence 09:00:01.
    r.lastFailureAt = TimeStamp(std::chrono::seconds(1800003601));
    r.maxConsecutiveFailedAt = r.lastFailureAt;
    DisplayFormat gmt;
    gmt.useGMT = true;
    EXPECT_EQ(CommandTemplate::render("%LastSucceedOn% %LastFailedOn% %MaxConsecutiveFailedTime%", r, gmt),
              "'2027-01-15 08:00:00' '2027-01-15 09:00:01' '2027-01-15 09:00:01'");
    // A record that never succeeded gives an empty quoted word, not the date of the epoch.
    EXPECT_EQ(CommandTemplate::render("%LastSucceedOn%", sampleRecord(), gmt), "''");
    // Local time is the zone the shared formatter was made with (set before first use, below).
    DisplayFormat local;
    // 09:00:01 UTC plus the two hours of the zone set at the top.
    EXPECT_EQ(CommandTemplate::render("%LastFailedOn%", r, local), "'2027-01-15 11:00:01'");
}

TEST(CommandTemplate, HostileValuesStayOneWord) {
    const std::vector<std::string> hostile = {
        "O'Brien",
        "it's '' here'",
        "$(touch /tmp/sl-pwned)",
        "`id`",
        "a; rm -rf x",
        "line1\nline2",
        "%HostName%",
        "%Description%'%Order%",
        "\\' \\\\ \"quoted\"",
        "",
        "   ",
        "$HOME ${PATH} *",
    };
    for (const auto& value : hostile) {
        HostRecord r = sampleRecord();
        r.target.description = value;
        r.replyAddress = value;
        // printf repeats its format for each argument, so a value split in two would print an
        // extra pair of brackets. The renderer must leave %s alone, and must not scan inserted
        // text again, or the value "%HostName%" would turn into the router's name. The trailing
        // %HostName% shows that the words after a hostile value are still intact.
        const std::string command = render("printf '[%s]' %Description% %ReplyIPAddress% %HostName%", r);
        EXPECT_EQ(shellOutput(command), "[" + value + "][" + value + "][router]") << command;
    }
}

// A NUL would end the command inside the open quote; it becomes U+FFFD and the rest still runs.
TEST(CommandTemplate, ANulInAValueDoesNotCutTheCommand) {
    HostRecord r = sampleRecord();
    // The length is explicit (6 + 1 + 5) because construction from a plain literal would stop at
    // the NUL.
    r.target.description = std::string("before\0after", 12);
    const std::string command = render("printf '[%s]' %Description%; printf done", r);
    EXPECT_EQ(command.find('\0'), std::string::npos);
    // "done" comes from a second command, so it appears only if the quote around the value was
    // closed.
    EXPECT_EQ(shellOutput(command), "[before\uFFFDafter]done");
}

// The offered list is a subset: the renderer also fills names that are not in it. The closing loop
// relies on unknown names coming back unchanged, so a different result proves that a name is
// filled, even when its value is empty.
TEST(CommandTemplate, TokensOfferTwelvePlaceholders) {
    const auto& tokens = CommandTemplate::tokens();
    ASSERT_EQ(tokens.size(), 12u);
    EXPECT_EQ(tokens.front(), (std::pair<std::string, std::string>{"%HostName%", "Host name"}));
    EXPECT_EQ(tokens[5].second, "Succeeded or Failed");
    EXPECT_EQ(tokens.back(), (std::pair<std::string, std::string>{"%Order%", "Original order"}));
    // Every offered placeholder is one the renderer fills.
    for (const auto& [name, description] : tokens)
        EXPECT_NE(render(name, sampleRecord()), name) << name;
}

} // namespace
} // namespace sl
