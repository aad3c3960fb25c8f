/*
 * Checks the CSV log at two levels: LogWriter::line turns one host record and one ping sample into
 * a row, and LogWriter::append resolves the path, makes the file if needed and adds one such row
 * per entry. The small builders supply records and samples, and the file tests compare the log
 * byte for byte with the expected text. The fixture fixes the time zone first, because both the
 * times in the rows and the date in a file name can depend on it.
 */
#include "hostdata/LogWriter.h"

#include "hostdata/AtomicFile.h"
#include "hostdata/TempFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <fstream>
#include <sstream>
#include <sys/resource.h>

namespace sl {
namespace {

TimeStamp at(std::time_t seconds) {
    return std::chrono::system_clock::from_time_t(seconds);
}
// 2026-12-31 22:30:05 UTC = 2027-01-01 01:30:05 in the zone UTC+3 used here.
const TimeStamp kSent = at(1798756205);
// Nine columns, so each expected row must hold eight separating commas, even where its last fields
// are empty.
const std::string kHeading = "Time,Host Name,IP Address,Description,Status,Ping (ms),TTL,Reply,Error\n";

// Binary mode keeps line ends as they are on disk. A file that can't be opened gives an empty
// string, so an expectation of "" would not tell a missing file from an empty one.
std::string slurp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// No address is set here, so a row for a plain name such as a.lan has an empty IP Address field
// unless the test fills in resolvedAddress.
HostRecord host(std::string name, std::string description = {}) {
    return HostRecord(ParsedTarget{std::move(name), std::nullopt, std::move(description), "", 1});
}

PingSample success(TimeStamp sent, double ms, std::int64_t ttl, std::string reply) {
    PingSample sample;
    sample.success = true;
    sample.latencyMs = ms;
    sample.ttl = ttl;
    sample.replyAddress = std::move(reply);
    sample.sentAt = sent;
    return sample;
}

// Success, latency, TTL and reply stay at their defaults; the row is then expected to say Failed
// with those last three fields blank.
PingSample failure(TimeStamp sent, std::string error) {
    PingSample sample;
    sample.error = std::move(error);
    sample.sentAt = sent;
    return sample;
}

class LogWriterTest : public ::testing::Test {
protected:
    // POSIX offsets count westwards, so XST-3 is three hours ahead of UTC. Being a member, it is
    // constructed before SetUp runs, so tzset there already sees it.
    test::ScopedEnv zone{"TZ", "XST-3"};
    void SetUp() override { ::tzset(); }
    void TearDown() override { ::tzset(); }
};

// A field is quoted when it holds a comma, a quote or a newline, and inner quotes are doubled; a
// lone carriage return does not cause quoting. A literal address goes in the IP Address column,
// with its reverse name as the host name. The row has no line end: append adds that.
TEST_F(LogWriterTest, LineFields) {
    HostRecord named = host("gateway.lan", "Core, \"main\"");
    named.resolvedAddress = "192.0.2.1";
    HostRecord literal = host("192.0.2.20", "cr\rstays bare");
    literal.reverseName = "printer.lan";
    HostRecord unresolved = host("nowhere.lan", "two\nlines");
    struct Case {
        const char* name;
        // A reference is enough, as the three records are locals that outlive the table.
        const HostRecord& record;
        PingSample sample;
        DisplayFormat format;
        std::string expected;
    } const cases[] = {
        {"success, local time, high resolution", named, success(kSent, 1.23456, 64, "192.0.2.1"),
         DisplayFormat{true, false},
         "2027-01-01 01:30:05,gateway.lan,192.0.2.1,\"Core, \"\"main\"\"\",Succeeded,"
         "1.235,64,192.0.2.1,"},
        {"success, GMT, whole milliseconds", named, success(kSent, 1.6, 1, "192.0.2.1"),
         DisplayFormat{false, true},
         "2026-12-31 22:30:05,gateway.lan,192.0.2.1,\"Core, \"\"main\"\"\",Succeeded,2,1,192.0.2.1,"},
        {"failure without reply", literal, failure(kSent, "Timeout"), DisplayFormat{true, false},
         "2027-01-01 01:30:05,printer.lan,192.0.2.20,cr\rstays bare,Failed,,,,Timeout"},
        {"error text with a comma", unresolved, failure(kSent, "Unknown host, try again"), DisplayFormat{},
         "2027-01-01 01:30:05,nowhere.lan,,\"two\nlines\",Failed,,,,\"Unknown host, try again\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LogWriter::line(c.record, c.sample, c.format), c.expected) << c.name;
}

// The folder logs does not exist yet, so the first append must create it. The second finds the
// file there and adds its row without a heading.
TEST_F(LogWriterTest, TwoRoundsGetOneHeading) {
    test::TempFolder folder;
    const auto path = folder / "logs/ping.csv";
    const std::vector<LogEntry> round1 = {{host("a.lan"), failure(kSent, "Timeout")},
                                          {host("b.lan"), success(kSent, 2, 64, "192.0.2.2")}};
    const std::vector<LogEntry> round2 = {
        {host("a.lan"), success(kSent + std::chrono::seconds(30), 3, 64, "x")}};
    LogWriter::append(round1, path.string(), true, DisplayFormat{false, false});
    LogWriter::append(round2, path.string(), true, DisplayFormat{false, false});
    EXPECT_EQ(slurp(path), kHeading + "2027-01-01 01:30:05,a.lan,,,Failed,,,,Timeout\n"
                                      "2027-01-01 01:30:05,b.lan,,,Succeeded,2,64,192.0.2.2,\n"
                                      "2027-01-01 01:30:35,a.lan,,,Succeeded,3,64,x,\n");
}

// The path is trimmed, ~ becomes HOME and {date} the local day of the last argument, not of the
// samples: all are sent at kSent, yet the first row lands in 20261231.csv. The GMT format changes
// only the time in the row, so 20270101.csv holds rows dated 2026-12-31.
TEST_F(LogWriterTest, DatedPathStartsANewFileEachDay) {
    test::TempFolder folder;
    test::ScopedEnv home{"HOME", folder.path().c_str()};
    const std::vector<LogEntry> entries = {{host("a.lan"), failure(kSent, "Timeout")}};
    const DisplayFormat format{false, true};
    LogWriter::append(entries, " ~/logs/{date}.csv ", true, format, at(1798700000)); // 2026-12-31 local
    LogWriter::append(entries, " ~/logs/{date}.csv ", true, format, at(1798756205)); // 2027-01-01 local
    LogWriter::append(entries, " ~/logs/{date}.csv ", true, format, at(1798756300));
    const std::string line = "2026-12-31 22:30:05,a.lan,,,Failed,,,,Timeout\n";
    EXPECT_EQ(slurp(folder / "logs/20261231.csv"), kHeading + line);
    EXPECT_EQ(slurp(folder / "logs/20270101.csv"), kHeading + line + line);
}

TEST_F(LogWriterTest, HeadingOnlyForNewFilesWhenAsked) {
    test::TempFolder folder;
    const std::vector<LogEntry> entries = {{host("a.lan"), failure(kSent, "Timeout")}};
    const std::string line = "2027-01-01 01:30:05,a.lan,,,Failed,,,,Timeout\n";

    LogWriter::append(entries, (folder / "plain.csv").string(), false, DisplayFormat{});
    EXPECT_EQ(slurp(folder / "plain.csv"), line);

    // Creates a file of zero bytes. Existence, not size, decides about the heading, so none is
    // written here even though it is asked for.
    std::ofstream(folder / "empty.csv").flush();
    LogWriter::append(entries, (folder / "empty.csv").string(), true, DisplayFormat{});
    EXPECT_EQ(slurp(folder / "empty.csv"), line);

    // An existing file is only appended to, whatever it holds.
    std::ofstream(folder / "old.csv", std::ios::binary) << "old line without end";
    // No line break is put in first, so the new row continues the unfinished line.
    LogWriter::append(entries, (folder / "old.csv").string(), true, DisplayFormat{});
    EXPECT_EQ(slurp(folder / "old.csv"), "old line without end" + line);
}

TEST_F(LogWriterTest, NothingToDoTouchesNothing) {
    test::TempFolder folder;
    // With no entries, even the parent folder sub must not be made.
    LogWriter::append({}, (folder / "sub/none.csv").string(), true, DisplayFormat{});
    // A path of nothing but white space counts as empty once trimmed, which means no logging and
    // no error.
    LogWriter::append({{host("a.lan"), failure(kSent, "x")}}, " \n\t", true, DisplayFormat{});
    LogWriter::append({{host("a.lan"), failure(kSent, "x")}}, "", true, DisplayFormat{});
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST_F(LogWriterTest, FileErrorsAreThrown) {
    test::TempFolder folder;
    std::ofstream(folder / "file") << "keep";
    std::filesystem::create_directory(folder / "dir");
    const std::vector<LogEntry> entries = {{host("a.lan"), failure(kSent, "Timeout")}};
    struct Case {
        std::string path;
        // An empty message accepts any text that isn't empty, for the case whose wording isn't
        // pinned down.
        std::string message;
    } const cases[] = {
        {(folder / "file/log.csv").string(),
         "Could not create the folder " + (folder / "file").string() + ": Not a directory"},
        {(folder / "dir").string(), "Is a directory"},
        {(folder / "newdir/").string(), "Is a directory"}, // and no folder is made
        {"/proc/sl-log.csv", ""},
    };
    for (const Case& c : cases) {
        try {
            LogWriter::append(entries, c.path, true, DisplayFormat{});
            // This records the failure without throwing, so the remaining cases still run.
            ADD_FAILURE() << "no error for " << c.path;
        } catch (const FileError& error) {
            if (!c.message.empty()) {
                EXPECT_EQ(std::string(error.what()), c.message);
            }
            EXPECT_FALSE(std::string(error.what()).empty());
        }
    }
    // The failed calls must also leave what was there before untouched.
    EXPECT_EQ(slurp(folder / "file"), "keep");
    EXPECT_TRUE(std::filesystem::is_empty(folder / "dir"));
    EXPECT_FALSE(std::filesystem::exists(folder / "newdir"));
}

// An append that fails half-way is cut back, so the log keeps only whole lines.
TEST_F(LogWriterTest, FailedAppendKeepsTheOldLength) {
    test::TempFolder folder;
    const auto path = folder / "log.csv";
    std::ofstream(path, std::ios::binary) << "first line\n";
    std::vector<LogEntry> entries;
    // Each row takes 50 or 51 bytes, about 1010 in all. After the 11 bytes already in the file,
    // the first row ends at byte 61 and the second would pass the limit of 100 set below.
    for (int i = 0; i < 20; ++i)
        entries.push_back({host("host" + std::to_string(i) + ".lan"), failure(kSent, "Timeout")});

    // By default this signal ends the process when a write passes the size limit. Ignored, it lets
    // the write fail with an error that append can report.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit tight = saved;
    // Only the soft limit is lowered; the hard one stays, so the old value can be put back without
    // special rights.
    tight.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    std::string message;
    try {
        LogWriter::append(entries, path.string(), true, DisplayFormat{});
    } catch (const FileError& error) {
        // The text is kept and checked later, because the limit applies to the whole process and
        // must be lifted before anything else writes to a file.
        message = error.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_EQ(message, "File too large");
    EXPECT_EQ(slurp(path), "first line\n");
}

} // namespace
} // namespace sl
