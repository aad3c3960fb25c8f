/*
 * Checks the text HostCopy produces from host records: names, addresses, table rows, plain lines,
 * ping history and the status messages about a copy. Each test builds its records in memory and
 * compares whole strings, so separators, quoting and final newlines are part of what is fixed. An
 * absent optional stands for having nothing to copy.
 */
#include "appmodel/HostCopy.h"

#include <gtest/gtest.h>

#include <ctime>

namespace sl {
namespace {

using namespace std::chrono_literals;

// 2026-12-31 22:30:05 UTC.
const TimeStamp kSent = std::chrono::system_clock::from_time_t(1798756205);

// Goes through ParsedTarget, so the optional fields the tests care about are filled in afterwards.
HostRecord host(std::string name, std::string description = "") {
    ParsedTarget target;
    target.host = std::move(name);
    target.description = std::move(description);
    return HostRecord(target);
}

TEST(HostCopyNames, DisplayedNameAndAddress) {
    struct C {
        const char* host;
        std::optional<std::string> reverse;
        std::optional<std::string> resolved;
        const char* displayed;
        const char* address;
    };
    // A reverse name replaces the displayed host only when the host is a numeric address;
    // web.example keeps its own name. An empty reverse name or resolved address counts as absent,
    // so the host itself is shown.
    const C cases[] = {
        {"192.0.2.7", std::string("gw.example"), std::nullopt, "gw.example", "192.0.2.7"},
        {"192.0.2.7", std::string(""), std::nullopt, "192.0.2.7", "192.0.2.7"},
        {"2001:db8::1", std::string("six.example"), std::string(""), "six.example", "2001:db8::1"},
        {"web.example", std::string("other.example"), std::string("198.51.100.4"), "web.example",
         "198.51.100.4"},
        {"web.example", std::nullopt, std::nullopt, "web.example", "web.example"},
    };
    for (const C& c : cases) {
        HostRecord r = host(c.host);
        r.reverseName = c.reverse;
        r.resolvedAddress = c.resolved;
        EXPECT_EQ(HostCopy::displayedHostName(r), c.displayed) << c.host;
        EXPECT_EQ(HostCopy::address(r), c.address) << c.host;
    }
}

TEST(HostCopyRows, TabDelimitedWithOptionalHeader) {
    AppSettings settings;
    settings.visibleColumns = {"description", "hostName"}; // written in the fixed column order
    const std::vector<HostRecord> rows{host("a.example", "first"), host("b.example", "tab\there")};

    settings.includeExportHeader = true;
    // A cell that contains a tab is put in quotes, otherwise it would read as two columns. Every
    // row, the last one included, ends with a newline.
    EXPECT_EQ(HostCopy::rowsText(rows, HostCopy::reportOptions(settings)),
              "Host Name\tDescription\na.example\tfirst\nb.example\t\"tab\there\"\n");
    settings.includeExportHeader = false;
    EXPECT_EQ(HostCopy::rowsText(rows, HostCopy::reportOptions(settings)),
              "a.example\tfirst\nb.example\t\"tab\there\"\n");
}

TEST(HostCopyLines, TrimsDropsBlanksKeepsDuplicates) {
    EXPECT_EQ(HostCopy::linesText({"  a ", "", "\t\n", "b", "a"}), std::optional<std::string>("a\nb\na"));
    // Counts the lines that linesText keeps: "a", "b" and the second "a" make 3.
    EXPECT_EQ(HostCopy::keptLineCount({"  a ", "", "\t\n", "b", "a"}), 3u);
    EXPECT_EQ(HostCopy::linesText({" ", "\n"}), std::nullopt);
    EXPECT_EQ(HostCopy::linesText({}), std::nullopt);
}

TEST(HostCopyHistory, HeaderAndOneLinePerEntry) {
    HostRecord r = host("a.example");
    // Without entries the result is absent, not a header alone.
    EXPECT_EQ(HostCopy::historyText(r, DisplayFormat{true, true}), std::nullopt);

    HistoryEntry ok;
    ok.sentAt = kSent;
    ok.endedAt = kSent + 10s; // ignored for a count of 1
    ok.success = true;
    ok.latencyMs = 12.3456;
    ok.ttl = 64;
    ok.replyAddress = "192.0.2.7";
    HistoryEntry failed;
    // With a count of 3 the entry shows a range from sentAt to endedAt, 22:30:35 to 22:31:35.
    failed.sentAt = kSent + 30s;
    failed.endedAt = kSent + 90s;
    failed.count = 3;
    failed.error = "Timeout";
    r.history = {ok, failed};

    const std::string header = "Sent On\tStatus\tPing (ms)\tCount\tTTL\tReply\tDetail\n";
    // The latency 12.3456 is rounded to three decimals here and to 12 when the first flag is
    // false. Missing values leave empty cells, so the columns stay aligned, and the last line has
    // no newline.
    EXPECT_EQ(HostCopy::historyText(r, DisplayFormat{true, true}),
              header + "2026-12-31 22:30:05\tSucceeded\t12.346\t1\t64\t192.0.2.7\t\n" +
                  "2026-12-31 22:30:35 \u2013 2026-12-31 22:31:35\tFailed\t\t3\t\t\tTimeout");
    EXPECT_EQ(HostCopy::historyText(r, DisplayFormat{false, true}),
              header + "2026-12-31 22:30:05\tSucceeded\t12\t1\t64\t192.0.2.7\t\n" +
                  "2026-12-31 22:30:35 \u2013 2026-12-31 22:31:35\tFailed\t\t3\t\t\tTimeout");
}

TEST(HostCopyStatus, CountsAndNouns) {
    EXPECT_EQ(HostCopy::copiedRowsStatus(2, false), "Copied 2 rows");
    EXPECT_EQ(HostCopy::copiedRowsStatus(1, false), "Copied 1 row");
    EXPECT_EQ(HostCopy::copiedRowsStatus(5, true), "Copied all 5 visible rows");
    // The noun follows the count even after "all".
    EXPECT_EQ(HostCopy::copiedRowsStatus(1, true), "Copied all 1 visible row");
    EXPECT_EQ(HostCopy::copiedLinesStatus(1, "address", "addresses"), "Copied 1 address");
    EXPECT_EQ(HostCopy::copiedLinesStatus(0, "host name", "host names"), "Copied 0 host names");
    EXPECT_EQ(HostCopy::copiedHistoryStatus(1), "Copied 1 history line");
    EXPECT_EQ(HostCopy::copiedHistoryStatus(3), "Copied 3 history lines");
}

} // namespace
} // namespace sl
