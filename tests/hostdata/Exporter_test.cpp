/*
 * Checks the reports Exporter makes from host records, first as text in memory and then as files.
 * The fixture hosts and the fixed time kNow make the results repeatable, so whole reports or
 * fragments of them can be compared byte by byte. Tests of writing use temporary folders: there
 * the written bytes are compared with the report made in memory, and the folder's entries are
 * counted so that leftovers of a replaced or failed write show.
 */
#include "hostdata/Exporter.h"

#include "hostdata/AtomicFile.h"
#include "hostdata/Brand.h"
#include "hostdata/TempFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/resource.h>

namespace sl {
namespace {

// 2026-12-31 22:30:05 UTC; the tests run in the zone UTC+3, where it is already 2027-01-01.
TimeStamp at(std::time_t seconds) {
    return std::chrono::system_clock::from_time_t(seconds);
}
// UTC and local time disagree on the year at this moment, so a mix-up shows: the "Generated" line
// must give the old year, and {date} in a path the new one.
const TimeStamp kNow = at(1798756205);

// Binary mode brings CR and LF back as written. A file that cannot be opened gives an empty
// string, so a missing report shows up as a failed comparison.
std::string slurp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void spit(const std::filesystem::path& file, std::string_view bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

const std::vector<ColumnID>& allColumns() {
    return allCases<ColumnID>();
}

// The host has no port; a test that needs one sets target.port afterwards, as fixture() does for
// web.lan. The statistics keep the defaults of HostRecord.
HostRecord record(std::string host, std::string description, std::string group, std::int64_t order) {
    return HostRecord(
        ParsedTarget{std::move(host), std::nullopt, std::move(description), std::move(group), order});
}

// A few hosts covering the cell kinds: up with full statistics, down behind an IP literal with a
// reverse name, disabled, a TCP target not yet probed, and texts that need quoting or escaping.
std::vector<HostRecord> fixture() {
    // The numbers of this host agree with each other: 3 succeeded + 1 failed = 4 sent, and the
    // latencies 1.2344, 0.9 and 2.5 add up to the total of 4.6344. Changing one means changing the
    // others and renewing the golden files.
    HostRecord up = record("gateway.lan", "Main \"core\" router, rack <A> & B", "Core", 1);
    up.resolvedAddress = "192.0.2.1";
    up.replyAddress = "192.0.2.1";
    up.lastStatus = ProbeStatus::up;
    up.sent = 4;
    up.succeeded = 3;
    up.failed = 1;
    up.lastStreak = 1;
    up.maxConsecutiveFailed = 1;
    up.maxConsecutiveFailedAt = at(1798750000);
    up.lastLatencyMs = 1.2344;
    up.minLatencyMs = 0.9;
    up.maxLatencyMs = 2.5;
    up.latencyTotalMs = 4.6344;
    up.lastTTL = 64;
    up.lastSuccessAt = at(1798756200);
    up.lastFailureAt = at(1798750000);

    HostRecord down = record("192.0.2.20", "Printer's tray", "Core", 2);
    down.reverseName = "printer.lan";
    down.didReverseLookup = true;
    down.lastStatus = ProbeStatus::down;
    down.sent = 3;
    down.failed = 3;
    down.currentStreak = 3;
    down.maxConsecutiveFailed = 3;
    down.maxConsecutiveFailedAt = at(1798756190);
    down.lastFailureAt = at(1798756190);
    down.lastError = "Timeout";

    HostRecord disabled = record("nas.lan", "", "", 3);
    // Disabled with a failed last probe: the status cell reads "Disabled" yet keeps the failed
    // class, so text and class cannot be derived from each other. The empty description and group
    // also give the reports empty cells.
    disabled.enabled = false;
    disabled.lastStatus = ProbeStatus::down;
    disabled.sent = 1;
    disabled.failed = 1;
    disabled.currentStreak = 1;
    disabled.maxConsecutiveFailed = 1;
    disabled.maxConsecutiveFailedAt = at(1798700000);

    // The flag is two code points and the accented e a letter plus a combining mark, each one
    // character to a reader, so padding by bytes or code points would misalign this row.
    HostRecord tcp = record("web.lan", "Z\u00FCrich \U0001F1E8\U0001F1ED cafe\u0301", "Web", 4);
    tcp.target.port = 443;
    return {up, down, disabled, tcp};
}

ExportOptions fullOptions() {
    return ExportOptions{allColumns(), true, DisplayFormat{true, false}};
}

class ExporterTest : public ::testing::Test {
protected:
    // POSIX writes the offset with the opposite sign: XST-3 is three hours ahead of UTC. No
    // daylight saving rule is given, so the offset is the same all year.
    test::ScopedEnv zone{"TZ", "XST-3"};
    void SetUp() override { ::tzset(); }
    void TearDown() override { ::tzset(); }
};

// Byte-exact reports of the fixture, every column, heading on.
TEST_F(ExporterTest, GoldenReports) {
    const auto golden = std::filesystem::path(SL_SOURCE_DIR) / "tests/hostdata/golden";
    // Setting the variable is enough, even to an empty value. The files are then rewritten before
    // the comparison, which no longer finds a difference, so the changes have to be read through
    // by hand.
    const bool update = std::getenv("SL_UPDATE_GOLDEN") != nullptr;
    for (ExportFormat format : allCases<ExportFormat>()) {
        const std::string report = Exporter::text(fixture(), format, fullOptions(), kNow);
        const auto file =
            golden / ("report-" + std::string(rawValue(format)) + "." + std::string(fileExtension(format)));
        if (update)
            spit(file, report);
        EXPECT_EQ(report, slurp(file)) << "format " << rawValue(format) << " differs from " << file;
    }
}

TEST_F(ExporterTest, DelimitedQuoting) {
    HostRecord host = record("h", "", "", 1);
    const ExportOptions options{{ColumnID::hostName, ColumnID::description}, false, DisplayFormat{}};
    struct Case {
        const char* description;
        const char* csv;
        const char* tab;
    } const cases[] = {
        {"plain", "h,plain\n", "h\tplain\n"},
        {"a, b", "h,\"a, b\"\n", "h\ta, b\n"},
        {"say \"hi\"", "h,\"say \"\"hi\"\"\"\n", "h\t\"say \"\"hi\"\"\"\n"},
        {"tab\there", "h,tab\there\n", "h\t\"tab\there\"\n"},
        {"two\nlines", "h,\"two\nlines\"\n", "h\t\"two\nlines\"\n"},
        {"cr\rhere", "h,\"cr\rhere\"\n", "h\t\"cr\rhere\"\n"},
        {"", "h,\n", "h\t\n"},
    };
    // The separator in use decides what is quoted: "a, b" gets quotes with a comma and none with a
    // tab, and a text with a tab the other way round. Quotes, CR and LF need quoting with both,
    // and a quote inside is doubled.
    for (const Case& c : cases) {
        host.target.description = c.description;
        EXPECT_EQ(Exporter::delimited({host}, options.columns, ",", options), c.csv) << c.description;
        EXPECT_EQ(Exporter::delimited({host}, options.columns, "\t", options), c.tab) << c.description;
    }
}

TEST_F(ExporterTest, EmptyReports) {
    ExportOptions options{{ColumnID::hostName, ColumnID::status}, true, DisplayFormat{}};
    EXPECT_EQ(Exporter::text({}, ExportFormat::csv, options, kNow), "Host Name,Status\n");
    EXPECT_EQ(Exporter::text({}, ExportFormat::tab, options, kNow), "Host Name\tStatus\n");
    options.includeHeader = false;
    // The closing line end is written even when neither heading nor row comes before it, so this
    // report is one byte long and not empty.
    EXPECT_EQ(Exporter::text({}, ExportFormat::csv, options, kNow), "\n");
    // The time is given in UTC whatever the local zone. Nothing follows the empty line that ends
    // the head, not even the extra line end of the CSV form.
    EXPECT_EQ(Exporter::text({}, ExportFormat::text, options, kNow),
              std::string(Brand::productLine) + "\n" + std::string(Brand::creditLine) +
                  "\nGenerated 2026-12-31T22:30:05Z\n\n");
    const std::string xml = Exporter::text({}, ExportFormat::xml, options, kNow);
    EXPECT_TRUE(xml.ends_with("  <hosts>\n  </hosts>\n</sonarlattice>")) << xml;
}

TEST_F(ExporterTest, AlignedFormsWithoutHeading) {
    HostRecord router = record("router", "", "", 1);
    router.lastStatus = ProbeStatus::up;
    const std::string head = std::string(Brand::productLine) + "\n" + std::string(Brand::creditLine) +
                             "\nGenerated 2026-12-31T22:30:05Z\n\n";
    // Both columns are 9 wide: "Host Name" sets the first and "Succeeded" the second. The rule has
    // 9 + 2 = 11 dashes per column, as it also spans the blank on each side of a cell.
    ExportOptions options{{ColumnID::hostName, ColumnID::status}, true, DisplayFormat{}};
    EXPECT_EQ(Exporter::aligned({router}, options, true, kNow),
              head + "| Host Name | Status    |\n|-----------+-----------|\n| router    | Succeeded |\n");
    EXPECT_EQ(Exporter::aligned({router}, options, false, kNow),
              head + "Host Name  Status   \nrouter     Succeeded\n");
    // Without a heading the titles still set the widths, and the tabular form has no rule.
    options.includeHeader = false;
    // Swapping the columns puts "router" last, where it still gets three blanks: 6 characters
    // padded to the 9 of the title "Host Name", which is not printed.
    options.columns = {ColumnID::status, ColumnID::hostName};
    EXPECT_EQ(Exporter::aligned({router}, options, true, kNow), head + "| Succeeded | router    |\n");
    EXPECT_EQ(Exporter::aligned({router}, options, false, kNow), head + "Succeeded  router   \n");
}

TEST_F(ExporterTest, AlignedWidthsCountUserPerceivedCharacters) {
    const std::string head = std::string(Brand::productLine) + "\n" + std::string(Brand::creditLine) +
                             "\nGenerated 2026-12-31T22:30:05Z\n\n";
    const ExportOptions options{{ColumnID::description, ColumnID::order}, false, DisplayFormat{}};
    struct Case {
        const char* description;
        std::size_t blanks; // after it, up to "Order": "Description" is 11 wide, then two blanks
    } const cases[] = {
        {"cafe\u0301", 9},   {"\U0001F1E8\U0001F1ED flag", 7}, {"\u65E5\u672C", 11}, {"a\r\nb", 10},
        {"twelve chars", 2},
    };
    // The blanks are the column width less the character count, plus 2: the accented word has 4
    // characters, so 11 - 4 + 2 = 9. A flag, a CR LF pair and a wide East Asian character each
    // count as one. Twelve characters exceed the title, so the column grows to 12 and just the 2
    // blanks remain.
    for (const Case& c : cases) {
        HostRecord host = record("h", c.description, "", 1);
        EXPECT_EQ(Exporter::aligned({host}, options, false, kNow),
                  head + c.description + std::string(c.blanks, ' ') + "1    \n")
            << c.description;
    }
}

TEST_F(ExporterTest, HtmlTableHeadingOffAndFailedClass) {
    ExportOptions options{{ColumnID::hostName, ColumnID::status, ColumnID::failed}, false, DisplayFormat{}};
    const std::string page = Exporter::html(fixture(), options, false);
    EXPECT_NE(page.find("<table><thead><tr></tr></thead><tbody><tr><td>gateway.lan</td>"), std::string::npos)
        << page;
    EXPECT_NE(page.find("<tr><td>printer.lan</td><td class=\"failed\">Failed</td><td>3</td></tr>"),
              std::string::npos);
    // A disabled host whose last probe failed keeps the class, with its "Disabled" text.
    EXPECT_NE(page.find("<tr><td>nas.lan</td><td class=\"failed\">Disabled</td><td>1</td></tr>"),
              std::string::npos);
    // Two of the four hosts failed last, printer.lan and nas.lan. gateway.lan has a failure in its
    // counts but is up, and web.lan has no result yet, so neither may carry the class.
    std::size_t count = 0;
    for (std::size_t at = page.find("class=\"failed\""); at != std::string::npos;
         at = page.find("class=\"failed\"", at + 1))
        ++count;
    EXPECT_EQ(count, 2u);
    EXPECT_FALSE(page.ends_with("\n"));
    // The vertical form ignores the heading flag and never marks cells.
    const std::string vertical = Exporter::html(fixture(), options, true);
    EXPECT_NE(vertical.find("<h2>printer.lan</h2><table><tr><th>Host Name</th><td>printer.lan</td></tr>"),
              std::string::npos)
        << vertical;
    EXPECT_EQ(vertical.find("failed\""), std::string::npos);
}

// Host texts can never add markup: every special character is escaped in both HTML forms and XML.
TEST_F(ExporterTest, MarkupInHostTextsIsEscaped) {
    // The host name tries to open an element, the description to close an attribute and its tag
    // first. Were & escaped after the other characters, the & of their escapes would be escaped
    // again and the searches below would miss.
    HostRecord evil = record("<script>alert('x')</script>&", "\"/><img src=x onerror=alert(1)>", "", 1);
    const ExportOptions options{{ColumnID::hostName, ColumnID::description}, true, DisplayFormat{}};
    for (bool vertical : {false, true}) {
        const std::string page = Exporter::html({evil}, options, vertical);
        EXPECT_EQ(page.find("<script"), std::string::npos);
        EXPECT_EQ(page.find("<img"), std::string::npos);
        EXPECT_NE(page.find("&lt;script&gt;alert('x')&lt;/script&gt;&amp;"), std::string::npos) << page;
        EXPECT_NE(page.find("&quot;/&gt;&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
    }
    evil.target.description = "bell\x07 and \x1b[0m";
    const std::string xml = Exporter::xml({evil}, options, kNow);
    EXPECT_NE(xml.find("<hostname>&lt;script&gt;alert(&apos;x&apos;)&lt;/script&gt;&amp;</hostname>"),
              std::string::npos)
        << xml;
    // Control characters are not allowed in XML 1.0, not even escaped.
    EXPECT_NE(xml.find("<description>bell\uFFFD and \uFFFD[0m</description>"), std::string::npos) << xml;
}

// Every character outside XML 1.0's Char production becomes U+FFFD; everything else passes as it is.
TEST_F(ExporterTest, XMLTextKeepsOnlyCharactersXMLAllows) {
    // Ill-formed UTF-8 is replaced byte by byte: a sequence cut after E2 82 gives two U+FFFD, an
    // encoded surrogate three. A byte that is well-formed on its own, like the "(" after a stray
    // C3, is kept.
    struct Case {
        std::string description;
        std::string expected;
    } const cases[] = {
        {"tab\tLF\nCR\r", "tab\tLF\nCR\r"},
        {std::string("nul\0!", 5), "nul\uFFFD!"},
        {"\uFFFE and \uFFFF", "\uFFFD and \uFFFD"},
        {"\uFFFD\uE000\uD7FF", "\uFFFD\uE000\uD7FF"},
        {"\U0001F600 \U0010FFFF", "\U0001F600 \U0010FFFF"},
        {"\xC2\x85 del\x7F", "\xC2\x85 del\x7F"}, // allowed in XML 1.0
        {"bad \xFF\xC3(", "bad \uFFFD\uFFFD("},   // ill-formed bytes
        {"cut \xE2\x82", "cut \uFFFD\uFFFD"},
        {"surrogate \xED\xA0\x80", "surrogate \uFFFD\uFFFD\uFFFD"},
        {"overlong \xC0\xAF", "overlong \uFFFD\uFFFD"},
    };
    const ExportOptions options{{ColumnID::description}, true, DisplayFormat{}};
    for (const Case& c : cases) {
        HostRecord host = record("h", c.description, "", 1);
        const std::string xml = Exporter::xml({host}, options, kNow);
        EXPECT_NE(xml.find("<description>" + c.expected + "</description>"), std::string::npos)
            << c.description << "\n"
            << xml;
    }
}

TEST_F(ExporterTest, ElementNamesAreDistinct) {
    // Two columns with the same name would collapse in the set and lower its size. The number
    // below is that of the columns, so adding a column means raising it.
    std::set<std::string_view> names;
    for (ColumnID column : allColumns())
        names.insert(Exporter::elementName(column));
    EXPECT_EQ(names.size(), 22u);
}

// ---- writing files ----

TEST_F(ExporterTest, WritesIntoNewFoldersAndReplacesWhole) {
    test::TempFolder folder;
    const auto options = fullOptions();
    // Neither deep nor er exists yet, so write has to make both. The call below also wraps the
    // path in blanks and a line end, which must be dropped.
    const auto path = folder / "deep/er/r-{date}.csv";
    Exporter::write(fixture(), ExportFormat::csv, "  " + path.string() + "\n", options, kNow);
    const auto written = folder / "deep/er/r-20270101.csv";
    EXPECT_EQ(slurp(written), Exporter::text(fixture(), ExportFormat::csv, options, kNow));

    // Far longer than the report that replaces it, so writing over the old file without cutting it
    // would leave a tail of x. The format comes from the argument, not the extension: XML goes
    // into a .csv file here.
    spit(written, std::string(100000, 'x'));
    Exporter::write({}, ExportFormat::xml, path.string(), options, kNow);
    EXPECT_EQ(slurp(written), Exporter::xml({}, options, kNow));
    // Only the report itself is left: no temporary files.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder / "deep/er"),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(ExporterTest, RelativePathsAndTilde) {
    test::TempFolder folder;
    // The tilde is expanded from HOME, which points into the temporary folder so that the test
    // stays out of the real home. Declared after the folder, it is destroyed before it.
    test::ScopedEnv home{"HOME", folder.path().c_str()};
    Exporter::write(fixture(), ExportFormat::tab, "~/out/report.txt", fullOptions(), kNow);
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "out/report.txt"));
}

TEST_F(ExporterTest, BadPathsGiveTheirErrorsAndTouchNothing) {
    test::TempFolder folder;
    spit(folder / "file", "keep");
    std::filesystem::create_directory(folder / "dir");

    struct Case {
        std::string path;
        bool exportError; // else FileError from creating the folder
        std::string message;
    } const cases[] = {
        {"", true, "Choose a file path before exporting."},
        {" \t\n ", true, "Choose a file path before exporting."},
        {(folder / "file/report.csv").string(), false,
         "Could not create the folder " + (folder / "file").string() + ": Not a directory"},
        {(folder / "file/sub/report.csv").string(), false,
         "Could not create the folder " + (folder / "file/sub").string() + ": Not a directory"},
        {(folder / "dir").string(), true, "Is a directory"},
        {(folder / "newdir/").string(), true, "Is a directory"}, // and no folder is made
        {(folder / "newdir/sub/").string(), true, "Is a directory"},
        {"/proc/sl-report.csv", true, ""}, // the system's message, whatever it is
        // No temporary file can be made there: the target's own message, not the folder's.
        {"/proc/version", true, "Permission denied"},
    };
    // Error type, kind and text depend on the row, so the calls are caught by hand. A call that
    // throws nothing needs ADD_FAILURE, as it would otherwise pass unseen.
    for (const Case& c : cases) {
        try {
            Exporter::write(fixture(), ExportFormat::csv, c.path, fullOptions(), kNow);
            ADD_FAILURE() << "no error for " << c.path;
        } catch (const ExportError& error) {
            EXPECT_TRUE(c.exportError) << c.path << ": " << error.what();
            if (!c.message.empty()) {
                EXPECT_EQ(error.errorDescription(), c.message) << c.path;
            }
            EXPECT_EQ(error.kind(), c.path.find_first_not_of(" \t\n") == std::string::npos
                                        ? ExportError::Kind::emptyPath
                                        : ExportError::Kind::unwritable);
            EXPECT_FALSE(std::string(error.what()).empty());
        } catch (const FileError& error) {
            EXPECT_FALSE(c.exportError) << c.path << ": " << error.what();
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
    // Checked after all the calls: the file has its content, the folder is empty and the two are
    // still the sole entries, so neither newdir nor a temporary file was left.
    EXPECT_EQ(slurp(folder / "file"), "keep");
    EXPECT_TRUE(std::filesystem::is_empty(folder / "dir"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                            std::filesystem::directory_iterator()),
              2);
}

// A write that fails half-way (here: the file-size limit) keeps the old report and leaves no
// temporary file behind. Works as root, unlike permission bits.
TEST_F(ExporterTest, FailedWriteLeavesTheOldFile) {
    test::TempFolder folder;
    const auto target = folder / "report.html";
    spit(target, "old report");
    // By default this signal ends the process when a write passes the size limit. Ignored, it lets
    // the write fail with EFBIG, whose text is "File too large".
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit tight = saved;
    // Lowers the soft limit and leaves the hard one, so the old value can be set again without
    // privileges. The HTML report needs far more than 64 bytes.
    tight.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    std::string message;
    try {
        Exporter::write(fixture(), ExportFormat::html, target.string(), fullOptions(), kNow);
    } catch (const ExportError& error) {
        message = error.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Limit and handler are put back before the checks, because the limit holds for the whole
    // process and would also stop a test log that goes to a file.
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_EQ(message, "File too large");
    EXPECT_EQ(slurp(target), "old report");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                            std::filesystem::directory_iterator()),
              1);
}

// Reports large enough to be made on several threads and streamed: the rows come out complete and
// in order, the same as reports made of small pieces (which take the one-thread path), the same in
// memory and on file, and a row source that fails ends the write with its error and no file.
TEST_F(ExporterTest, LargeReportsKeepEveryRowInOrder) {
    const std::vector<HostRecord> kinds = fixture();
    std::vector<HostRecord> many;
    for (int i = 0; i < 9001; ++i) {
        HostRecord r = kinds[static_cast<std::size_t>(i) % kinds.size()];
        r.target.order = i + 1; // never wider than the title "Order", so every piece has the same widths
        many.push_back(std::move(r));
    }
    // Gives what lies after the first from and before the last to. Both have to occur in the text.
    auto between = [](const std::string& text, std::string_view from, std::string_view to) {
        const auto start = text.find(from) + from.size();
        return text.substr(start, text.rfind(to) - start);
    };
    std::string csvRows, textRows, xmlRows;
    const std::size_t headLines = 5; // product, credit, generated, empty line, heading
    // A full piece holds each host of fixture() once. The last piece is a single row of the first
    // host (9001 = 2250 * 4 + 1), so in each column that host or the title must be as wide as the
    // widest cell, or its padding would differ from that of the whole report.
    for (std::size_t at = 0; at < many.size(); at += 4) {
        const std::vector<HostRecord> piece(many.begin() + static_cast<std::ptrdiff_t>(at),
                                            many.begin() +
                                                static_cast<std::ptrdiff_t>(std::min(at + 4, many.size())));
        ExportOptions bare = fullOptions();
        bare.includeHeader = false;
        csvRows += Exporter::delimited(piece, allColumns(), ",", bare);
        std::string text = Exporter::text(piece, ExportFormat::text, fullOptions(), kNow);
        for (std::size_t line = 0; line < headLines; ++line)
            text.erase(0, text.find('\n') + 1);
        textRows += text;
        xmlRows += between(Exporter::text(piece, ExportFormat::xml, fullOptions(), kNow), "  <hosts>\n",
                           "  </hosts>");
    }
    const std::string csv = Exporter::text(many, ExportFormat::csv, fullOptions(), kNow);
    EXPECT_EQ(csv.substr(csv.find('\n') + 1), csvRows);
    std::string text = Exporter::text(many, ExportFormat::text, fullOptions(), kNow);
    for (std::size_t line = 0; line < headLines; ++line)
        text.erase(0, text.find('\n') + 1);
    EXPECT_EQ(text, textRows);
    EXPECT_EQ(
        between(Exporter::text(many, ExportFormat::xml, fullOptions(), kNow), "  <hosts>\n", "  </hosts>"),
        xmlRows);

    test::TempFolder folder;
    ExportRows rows;
    rows.count = many.size();
    // The row is copied into the caller's scratch and returned by reference, so it lasts until
    // that scratch is used again. Apart from scratch the function only reads, so calls on several
    // threads do not disturb each other while each has its own scratch.
    rows.at = [&](std::size_t i, HostRecord& scratch) -> const HostRecord& {
        scratch = many[i];
        return scratch;
    };
    for (ExportFormat format : allCases<ExportFormat>()) {
        const auto file = folder / ("report-" + std::string(rawValue(format)));
        Exporter::writeRows(rows, format, file.string(), fullOptions(), kNow);
        EXPECT_EQ(slurp(file), Exporter::text(many, format, fullOptions(), kNow)) << rawValue(format);
    }

    ExportRows failing = rows;
    failing.at = [&](std::size_t i, HostRecord& scratch) -> const HostRecord& {
        if (i == 7000)
            throw std::runtime_error("row 7000");
        scratch = many[i];
        return scratch;
    };
    const auto target = folder / "failed.csv";
    EXPECT_THROW(Exporter::writeRows(failing, ExportFormat::csv, target.string(), fullOptions(), kNow),
                 std::runtime_error);
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                            std::filesystem::directory_iterator()),
              7); // the seven reports above, no temporary file
}

} // namespace
} // namespace sl
