/*
 * Runs HeadlessRun::run inside the test process with string streams and a fake ping round, then
 * checks the status, the text on both streams and the report files in a temporary directory. A
 * test builds LaunchOptions and passes them to the fixture's run, which clears the recorded state
 * and supplies a callback that notes what it was asked to ping and answers by host name. The
 * streams, rounds and seen therefore describe the latest call, while files stay until the test
 * ends. The last test calls HeadlessRun::run directly, because it needs a stream that refuses
 * text.
 */
#include "appmodel/HeadlessRun.h"

#include "hostdata/PathTokens.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace sl;
namespace fs = std::filesystem;

namespace {

// GoogleTest builds a new fixture object for each test, so neither the directory nor the recorded
// values carry over from one test to the next.
class HeadlessRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/sl-headless-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Hosts whose name starts with "up" answer; the rest fail.
    int run(const LaunchOptions& options) {
        // Several tests call run more than once and compare the whole text, so leftovers from the
        // previous call would break them. The settings member is not reset; it changes only when a
        // round takes place.
        out.str("");
        err.str("");
        rounds = 0;
        seen.clear();
        return HeadlessRun::run(
            options, out, err, [this](const std::vector<HostRecord>& records, const AppSettings& s) {
                // Tests that expect an early end rely on this count staying 0, which proves that
                // the callback was not reached.
                ++rounds;
                settings = s;
                std::vector<PingSampleResult> results;
                // For up1, down2 the results come back as down2, up1. Pairing results with records
                // by position would swap the two outcomes; pairing by id does not.
                for (auto it = records.rbegin(); it != records.rend(); ++it) { // completion order differs
                    seen.push_back(it->target);
                    PingSample sample;
                    // With a start position of 0, rfind can match only at the beginning: "up1"
                    // gives 0 and succeeds, a name with "up" further in gives npos and fails.
                    sample.success = it->target.host.rfind("up", 0) == 0;
                    // A success carries a latency and no error, a failure an error and no latency.
                    sample.latencyMs = sample.success ? std::optional<double>(1.5) : std::nullopt;
                    sample.error = sample.success ? std::nullopt : std::optional<std::string>("Timeout");
                    sample.sentAt = std::chrono::system_clock::now();
                    results.push_back({it->id, sample});
                }
                // With four hosts the callback returns five results, and the summary must still
                // add up to 4.
                results.push_back({Uuid::random(), PingSample{}}); // matches no record: ignored
                return results;
            });
    }

    // The stream is a temporary that closes at the end of its statement, so the text is on disk
    // before the path is handed to a run.
    std::string file(const std::string& name, const std::string& text) {
        std::string path = dir + "/" + name;
        std::ofstream(path) << text;
        return path;
    }

    // A file that cannot be opened gives an empty string, not an error.
    static std::string slurp(const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string dir;
    std::ostringstream out;
    std::ostringstream err;
    int rounds = 0;
    std::vector<ParsedTarget> seen;
    AppSettings settings;
};

LaunchOptions withHosts(std::vector<std::string> hosts) {
    LaunchOptions o;
    o.hostArguments = std::move(hosts);
    return o;
}

} // namespace

// Everything that could compete is set at once. Clearing only help afterwards shows that version
// in turn wins over the host, the unknown word and the output.
TEST_F(HeadlessRunTest, HelpWinsOverVersionAndEverythingElse) {
    LaunchOptions o = withHosts({"up1"});
    o.help = true;
    o.version = true;
    o.unknown = {"-x"};
    o.outputs = {{ExportFormat::csv, dir + "/a.csv"}};
    EXPECT_EQ(run(o), 0);
    // The help text has no final newline of its own; the run adds it.
    EXPECT_EQ(out.str(), LaunchOptions::helpText() + "\n");
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(rounds, 0);

    o.help = false;
    EXPECT_EQ(run(o), 0);
    EXPECT_EQ(out.str(), LaunchOptions::versionText() + "\n");
    EXPECT_EQ(rounds, 0);
}

TEST_F(HeadlessRunTest, UnknownOptionsPrintTheirListAndTheHelp) {
    LaunchOptions o = withHosts({"up1"});
    o.unknown = {"-x", "-y"};
    o.outputs = {{ExportFormat::csv, dir + "/a.csv"}};
    EXPECT_EQ(run(o), 1);
    // The unknown words are joined with a comma and a blank, and the help follows after an empty
    // line, here on standard error.
    EXPECT_EQ(err.str(), "Unknown option -x, -y.\n\n" + LaunchOptions::helpText() + "\n");
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(rounds, 0);
    // A valid host and output next to the unknown words do not lead to a partial run.
    EXPECT_FALSE(fs::exists(dir + "/a.csv"));
}

TEST_F(HeadlessRunTest, LoadFileProblemsAndEmptyListsEndBeforeTheRound) {
    LaunchOptions missing;
    missing.loadFile = dir + "/none.txt";
    missing.outputs = {{ExportFormat::csv, dir + "/a.csv"}};
    EXPECT_EQ(run(missing), 1);
    EXPECT_EQ(err.str(), "Could not read " + dir + "/none.txt\n");

    LaunchOptions folder = missing;
    folder.loadFile = dir; // exists, cannot be read as a file
    EXPECT_EQ(run(folder), 1);
    // Only the start is compared, since a reason follows the colon. The missing file above gets a
    // plain line without one.
    EXPECT_EQ(err.str().rfind("Could not read " + dir + ": ", 0), 0u) << err.str();

    LaunchOptions comments = missing;
    // This file can be read but holds no target, so it gets the message for an empty list and not
    // the one for an unreadable file.
    comments.loadFile = file("comments.txt", "# nothing\n\n   # here\n");
    EXPECT_EQ(run(comments), 1);
    EXPECT_EQ(err.str(), "No hosts to ping. Pass host names or /loadfile.\n");
    EXPECT_EQ(rounds, 0);
}

TEST_F(HeadlessRunTest, FileLinesComeBeforeHostArgumentsAndSettingsApply) {
    LaunchOptions o = withHosts({"up3", "down4"});
    o.loadFile = file("hosts.txt", "up1\ndown2\n");
    o.timeoutMs = 5;    // normalised to the minimum
    o.pingEvery = true; // still one round
    o.intervalSeconds = 1;
    o.outputs = {{ExportFormat::csv, dir + "/r.csv"}};
    EXPECT_EQ(run(o), 0);
    EXPECT_EQ(rounds, 1);
    ASSERT_EQ(seen.size(), 4u);
    std::vector<std::pair<std::string, std::int64_t>> order;
    for (const auto& t : seen) {
        order.emplace_back(t.host, t.order);
    }
    // The fake round walks the records from the back, so seen is sorted by order number before the
    // comparison. The file's lines hold 1 and 2, the arguments continue with 3 and 4.
    std::sort(order.begin(), order.end(), [](auto& a, auto& b) { return a.second < b.second; });
    EXPECT_EQ(order, (std::vector<std::pair<std::string, std::int64_t>>{
                         {"up1", 1}, {"down2", 2}, {"up3", 3}, {"down4", 4}}));
    // The callback already receives normalised settings: the 5 from the options arrives as 100.
    EXPECT_EQ(settings.timeoutMs, 100);
    EXPECT_EQ(err.str(), "Wrote " + dir + "/r.csv\nPinged 4 hosts: 2 succeeded, 2 failed\n");
    // Reports keep list order, whatever order the results came in.
    const std::string csv = slurp(dir + "/r.csv");
    // find gives the offset of the first appearance, so a smaller value means an earlier row.
    EXPECT_LT(csv.find("up1"), csv.find("down2"));
    EXPECT_LT(csv.find("down2"), csv.find("up3"));
}

TEST_F(HeadlessRunTest, SummaryCountsAndPluralOnlyForOne) {
    LaunchOptions one = withHosts({"up1"});
    one.outputs = {{ExportFormat::text, dir + "/one.txt"}};
    EXPECT_EQ(run(one), 0);
    EXPECT_EQ(err.str(), "Wrote " + dir + "/one.txt\nPinged 1 host: 1 succeeded, 0 failed\n");

    LaunchOptions two = withHosts({"a", "b"});
    two.outputs = {{ExportFormat::xml, dir + "/two.xml"}};
    // Neither name starts with "up", so both pings fail, yet the status is 0: it tells whether the
    // reports were written, not whether hosts answered.
    EXPECT_EQ(run(two), 0);
    EXPECT_EQ(err.str(), "Wrote " + dir + "/two.xml\nPinged 2 hosts: 0 succeeded, 2 failed\n");
}

TEST_F(HeadlessRunTest, WarningsArePrintedAndTheRunGoesOn) {
    LaunchOptions o = withHosts({"up1", "bad_host!"});
    o.outputs = {{ExportFormat::tab, dir + "/w.txt"}};
    EXPECT_EQ(run(o), 0);
    const std::string text = err.str();
    EXPECT_NE(text.find("bad_host!"), std::string::npos) << text;
    // The wording of the warning is left open; it must name the word and come before the report
    // line.
    EXPECT_LT(text.find("bad_host!"), text.find("Wrote "));
}

TEST_F(HeadlessRunTest, AFailedWriteStopsAtThatOutput) {
    // A regular file used as a parent directory makes the second path impossible to create,
    // whatever rights the test runs with.
    file("plainfile", "x");
    LaunchOptions o = withHosts({"up1"});
    o.outputs = {{ExportFormat::csv, dir + "/first.csv"},
                 {ExportFormat::csv, dir + "/plainfile/second.csv"},
                 {ExportFormat::csv, dir + "/third.csv"}};
    EXPECT_EQ(run(o), 1);
    EXPECT_TRUE(fs::exists(dir + "/first.csv"));
    // Outputs are written in order: the first stays on disk, the third is not tried, and the
    // summary line is left out.
    EXPECT_FALSE(fs::exists(dir + "/third.csv"));
    const std::string text = err.str();
    EXPECT_EQ(
        text.rfind("Wrote " + dir + "/first.csv\nCould not write " + dir + "/plainfile/second.csv: ", 0), 0u)
        << text;
    EXPECT_EQ(text.find("Pinged"), std::string::npos);

    LaunchOptions empty = withHosts({"up1"});
    empty.outputs = {{ExportFormat::text, ""}};
    EXPECT_EQ(run(empty), 1);
    // The empty path leaves nothing between "write " and the colon.
    EXPECT_EQ(err.str(), "Could not write : Choose a file path before exporting.\n");
}

TEST_F(HeadlessRunTest, WroteLineShowsTheExpandedPath) {
    LaunchOptions o = withHosts({"up1"});
    o.outputs = {{ExportFormat::csv, dir + "/r-{date}.csv"}};
    EXPECT_EQ(run(o), 0);
    const std::string expanded = PathTokens::expand(dir + "/r-{date}.csv");
    // Without this check, an expand that returned its input would still pass the lines below, with
    // a file literally named r-{date}.csv.
    EXPECT_NE(expanded, dir + "/r-{date}.csv");
    EXPECT_TRUE(fs::exists(expanded));
    EXPECT_EQ(err.str().rfind("Wrote " + expanded + "\n", 0), 0u) << err.str();
}

// A report never replaces the host list it was made from, under its own name or through a link;
// the other reports are still written.
TEST_F(HeadlessRunTest, NoReportOverwritesTheLoadFile) {
    const std::string hosts = file("hosts.txt", "up1\ndown1\n");
    fs::create_symlink(hosts, dir + "/link.txt");
    // A hard link is a second name for the same file with no link to resolve, so comparing
    // resolved paths would not notice it.
    fs::create_hard_link(hosts, dir + "/hard.txt");
    for (const std::string& target : {hosts, dir + "/link.txt", dir + "/hard.txt"}) {
        LaunchOptions o;
        o.loadFile = hosts;
        o.outputs = {{ExportFormat::text, target}, {ExportFormat::csv, dir + "/other.csv"}};
        // Unlike a failed write, this refusal does not stop the later outputs or the summary, but
        // the status is still 1.
        EXPECT_EQ(run(o), 1) << target;
        EXPECT_EQ(slurp(hosts), "up1\ndown1\n") << target;
        EXPECT_TRUE(fs::exists(dir + "/other.csv")) << target;
        EXPECT_EQ(err.str().rfind("Could not write " + target +
                                      ": it is the host list that was read\nWrote " + dir +
                                      "/other.csv\nPinged 2 hosts",
                                  0),
                  0u)
            << err.str();
        // Removed so that the exists check in the next pass proves a new write.
        fs::remove(dir + "/other.csv");
    }
}

namespace {

// A stream that takes nothing, as standard output on a full disk or a closed pipe.
class Refusing : public std::streambuf {
protected:
    // No buffer is ever set, so single characters end up here and strings in xsputn. Both must
    // refuse for the ostream to be marked as failed whichever way text is inserted.
    int overflow(int) override { return traits_type::eof(); }
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

} // namespace

// Help and version that cannot be written, and a summary that cannot, end with status 1; the
// reason goes to standard error when only standard output refused it.
TEST_F(HeadlessRunTest, AnOwnStreamThatRefusesTheTextGivesStatusOne) {
    // The ostream keeps a pointer to the buffer, so the buffer is declared first and destroyed
    // last.
    Refusing refusing;
    std::ostream full(&refusing);
    const auto answering = [](const std::vector<HostRecord>& records, const AppSettings&) {
        std::vector<PingSampleResult> results;
        for (const auto& record : records)
            results.push_back({record.id, PingSample{}});
        return results;
    };
    LaunchOptions help;
    help.help = true;
    LaunchOptions version;
    version.version = true;
    for (const LaunchOptions* o : {&help, &version}) {
        std::ostringstream errors;
        EXPECT_EQ(HeadlessRun::run(*o, full, errors, answering), 1);
        EXPECT_EQ(errors.str().rfind("Could not write standard output", 0), 0u) << errors.str();
        // The only newline must be the last character, which means exactly one line.
        EXPECT_EQ(errors.str().find('\n'), errors.str().size() - 1) << errors.str();
    }

    LaunchOptions report = withHosts({"up1"});
    report.outputs = {{ExportFormat::csv, dir + "/r.csv"}};
    std::ostringstream output;
    // Here standard error refuses the text, so the status is the only sign of the failure.
    EXPECT_EQ(HeadlessRun::run(report, output, full, answering), 1);
    EXPECT_TRUE(fs::exists(dir + "/r.csv")) << "the report itself was written";
    // The same run with a working stream succeeds: only the refused text made the difference.
    std::ostringstream errors;
    EXPECT_EQ(HeadlessRun::run(report, output, errors, answering), 0);
    EXPECT_EQ(output.str(), "");
}
