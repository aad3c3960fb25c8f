// The built program's command-line front end, run inside namespaces that hold only loopback.

#include "support/Netns.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using sl::test::Netns;
using sl::test::NetnsScope;
namespace fs = std::filesystem;

namespace {

// status stays -1 until run() stores the result of Netns::exec, so a value of -1 is distinct from
// the 0 and 1 that the tests expect.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Makes one shell word of the text. A quote inside closes the quoted run, adds an escaped quote
// and reopens it, so it's becomes 'it'\''s'.
std::string quote(const std::string& word) {
    std::string q = "'";
    for (char c : word) {
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return q + "'";
}

class Headless : public ::testing::Test {
protected:
    void SetUp() override {
        SL_REQUIRE_ROOT();
        // mkdtemp writes the chosen name over the X characters, so the pattern has to be a
        // writable array.
        char pattern[] = "/tmp/sl-cli-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        // TearDown also runs when SetUp skipped or failed; dir is then still empty and there is
        // nothing to remove.
        if (!dir.empty()) {
            fs::remove_all(dir);
        }
    }

    Outcome run(const Netns& ns, const std::vector<std::string>& args) {
        // The program starts in dir, so relative report names land there. exec replaces the shell,
        // which makes the returned status the program's own.
        std::string command =
            "cd " + quote(dir) + " && exec " + quote(std::string(SL_BINARY_DIR) + "/sonarlattice");
        for (const auto& a : args) {
            command += " " + quote(a);
        }
        // Standard error goes to a file to keep it apart from o.out. The redirection truncates
        // that file, so a run in a loop sees just its own messages.
        command += " 2>" + quote(dir + "/stderr");
        Outcome o;
        o.status = ns.exec(command, o.out);
        o.err = slurp(dir + "/stderr");
        return o;
    }

    // The program as an ordinary user (nobody), for whom a closed group range really shuts
    // datagram ICMP sockets. `args` are words without quotes or blanks of their own.
    Outcome runAsNobody(const Netns& ns, const std::string& args) {
        const std::string program = std::string(SL_BINARY_DIR) + "/sonarlattice";
        Outcome o;
        o.status = ns.exec("cd " + quote(dir) +
                               " && chmod 0777 . && setpriv --reuid=65534 --regid=65534 "
                               "--clear-groups sh -c 'exec " +
                               program + " " + args + " 2>stderr'",
                           o.out);
        o.err = slurp(dir + "/stderr");
        return o;
    }

    // A file that cannot be opened reads as an empty string, so a missing report shows up as a
    // failed search for its text.
    static std::string slurp(const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string dir;
};

} // namespace

TEST_F(Headless, FailuresEndWithTheirMessageAndStatus) {
    Netns ns("sl-cli");
    std::ofstream(dir + "/comments.txt") << "# only a comment\n";
    std::ofstream(dir + "/file") << "x";
    // An empty errExact selects the prefix comparison, used where more text follows the part that
    // is checked.
    struct Case {
        std::vector<std::string> args;
        std::string errPrefix;
        std::string errExact;
    } cases[] = {
        {{"/stext", "a.txt", "-x", "127.0.0.1"}, "Unknown option -x.\n\n", ""},
        {{"/stext", "a.txt", "/loadfile", dir + "/missing.txt"},
         "",
         "Could not read " + dir + "/missing.txt\n"},
        {{"/stext", "a.txt", "/loadfile", dir + "/comments.txt"},
         "",
         "No hosts to ping. Pass host names or /loadfile.\n"},
        {{"/stext", dir + "/file/a.txt", "--timeout", "100", "127.0.0.1"},
         "Could not write " + dir + "/file/a.txt: ",
         ""},
    };
    for (const Case& c : cases) {
        const Outcome o = run(ns, c.args);
        EXPECT_EQ(o.status, 1) << c.args[2];
        EXPECT_EQ(o.out, "");
        if (!c.errExact.empty()) {
            EXPECT_EQ(o.err, c.errExact);
        } else {
            // With a start position of 0, rfind can match at the beginning and nowhere else, so 0
            // means that the text starts with the prefix.
            EXPECT_EQ(o.err.rfind(c.errPrefix, 0), 0u) << o.err;
        }
    }
    EXPECT_FALSE(fs::exists(dir + "/a.txt"));
}

TEST_F(Headless, RoundOverLoopbackWritesEveryReport) {
    Netns ns("sl-cli");
    // 127.0.0.9 never answers: its echo requests are dropped.
    ASSERT_EQ(
        ns.exec(
            "nft add table inet t && nft add chain inet t out '{ type filter hook output priority 0; }' && "
            "nft add rule inet t out ip daddr 127.0.0.9 icmp type echo-request drop"),
        0);
    // One attempt of 300 ms keeps the wait for the silent host short. Its failure must still leave
    // the status at 0.
    const Outcome o = run(ns, {"/scomma", "r.csv", "/sxml", "r.xml", "/stabular", "r.txt", "--timeout", "300",
                               "--attempts", "1", "127.0.0.1", "127.0.0.2", "::1", "127.0.0.9"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "Wrote r.csv\nWrote r.xml\nWrote r.txt\nPinged 4 hosts: 3 succeeded, 1 failed\n");
    const std::string csv = slurp(dir + "/r.csv");
    EXPECT_NE(csv.find("4,,127.0.0.9,127.0.0.9,,,ICMP,Failed,0,1,100.00,1,"), std::string::npos) << csv;
    EXPECT_LT(csv.find("127.0.0.1"), csv.find("::1"));
    EXPECT_TRUE(fs::exists(dir + "/r.xml"));
    EXPECT_TRUE(fs::exists(dir + "/r.txt"));
}

// A report run waits for its input: its host list may come from a pipe or a FIFO, as scripts give
// it, read to its end under the size cap; a device is still refused. Each case is a bash script
// of its own, so no word of it is quoted twice.
TEST_F(Headless, TheHostListMayComeFromAPipeOrAFifo) {
    Netns ns("sl-cli");
    const std::string round = "timeout 60 " + quote(std::string(SL_BINARY_DIR) + "/sonarlattice") +
                              " /scomma out.csv --timeout 500 -f ";
    const std::string past = std::to_string((std::size_t{256} << 20) + 1);
    struct Case {
        const char* what;
        std::string script;
        int status;
        std::string err;
    } const cases[] = {
        {"standard input", "printf '127.0.0.1\\n' | " + round + "/dev/stdin", 0,
         "Wrote out.csv\nPinged 1 host: 1 succeeded, 0 failed\n"},
        {"process substitution", round + "<(printf '127.0.0.1\\n')", 0,
         "Wrote out.csv\nPinged 1 host: 1 succeeded, 0 failed\n"},
        {"FIFO written later by another process",
         "mkfifo hosts.fifo || exit 9\n"
         "(sleep 0.3; printf '127.0.0.1\\n' | timeout 20 tee hosts.fifo >/dev/null) &\n" +
             round + "hosts.fifo\nstatus=$?\nwait\nexit $status",
         0, "Wrote out.csv\nPinged 1 host: 1 succeeded, 0 failed\n"},
        {"past the cap", "head -c " + past + " /dev/zero | " + round + "/dev/stdin", 1,
         "Could not read /dev/stdin: File too large\n"},
        {"a device", round + "/dev/zero", 1, "Could not read /dev/zero: Not a regular file\n"},
    };
    for (const Case& c : cases) {
        fs::remove(dir + "/out.csv");
        fs::remove(dir + "/hosts.fifo");
        std::ofstream(dir + "/case.sh") << "cd " << quote(dir) << "\n" << c.script << "\n";
        Outcome o;
        o.status = ns.exec("bash " + quote(dir + "/case.sh") + " 2>" + quote(dir + "/stderr"), o.out);
        o.err = slurp(dir + "/stderr");
        EXPECT_EQ(o.status, c.status) << c.what << ": " << o.err;
        EXPECT_EQ(o.err, c.err) << c.what;
        if (c.status == 0) {
            EXPECT_NE(slurp(dir + "/out.csv").find("\n1,,127.0.0.1,127.0.0.1,"), std::string::npos) << c.what;
        }
    }
}

// The summary is the run's result for a script: when it cannot be written the run failed.
TEST_F(Headless, ASummaryThatCannotBeWrittenGivesStatusOne) {
    Netns ns("slst");
    std::string out;
    const std::string program = quote(std::string(SL_BINARY_DIR) + "/sonarlattice");
    const std::string report = quote(dir + "/r.csv");
    // Writing to /dev/full fails with "no space left", so the report succeeds and the summary does
    // not. The same command with a writable target must give 0, which ties the 1 to the summary
    // alone.
    EXPECT_EQ(ns.exec(program + " /scomma " + report + " --timeout 300 127.0.0.1 2>/dev/full", out), 1);
    EXPECT_TRUE(fs::exists(dir + "/r.csv"));
    EXPECT_EQ(ns.exec(program + " /scomma " + report + " --timeout 300 127.0.0.1 2>/dev/null", out), 0);
}

TEST_F(Headless, TcpEntriesConnectAndClosedPortsAreRefused) {
    Netns ns("sl-cli");
    int listener = -1;
    {
        // A socket belongs to the namespace its creating thread is in at that moment; bind and
        // listen may follow outside the scope.
        NetnsScope inside(ns);
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    }
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in addr is still 0, so the kernel picks a free one, which getsockname then reads
    // back.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 16), 0);
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::string openPort = std::to_string(ntohs(addr.sin_port));
    // The neighbouring port serves as the closed one: 40000 gives 40001, and 65535 wraps to 1.
    const std::string closedPort =
        std::to_string(ntohs(addr.sin_port) == 65535 ? 1 : ntohs(addr.sin_port) + 1);
    const std::string open = "127.0.0.1:" + openPort;
    const std::string closed = "127.0.0.1:" + closedPort;

    const Outcome o = run(ns, {"/stab", "r.txt", open, closed});
    // The listener has to stay open until the program has ended. Nobody calls accept: the kernel
    // completes handshakes for the backlog by itself.
    close(listener);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "Wrote r.txt\nPinged 2 hosts: 1 succeeded, 1 failed\n");
    const std::string report = slurp(dir + "/r.txt");
    EXPECT_NE(report.find("\tTCP " + openPort + "\tSucceeded\t1\t0\t"), std::string::npos) << report;
    EXPECT_NE(report.find("\tTCP " + closedPort + "\tFailed\t0\t1\t"), std::string::npos) << report;
}

TEST_F(Headless, PingToolTakesOverWhenIcmpSocketsAreClosed) {
    Netns ns("sl-cli", /*openPingGroup=*/false);
    const Outcome o = runAsNobody(ns, "/scomma r.csv 127.0.0.1");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "Wrote r.csv\nPinged 1 host: 1 succeeded, 0 failed\n");
}

// With a payload too small for a time stamp the tool's reply carries no time: the host succeeded,
// but there is no time to average.
TEST_F(Headless, PingToolRepliesWithoutATimeGiveNoAverage) {
    Netns ns("sl-cli", /*openPingGroup=*/false);
    const Outcome o = runAsNobody(ns, "/scomma r.csv --size 4 127.0.0.1");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "Wrote r.csv\nPinged 1 host: 1 succeeded, 0 failed\n");
    const std::string csv = slurp(dir + "/r.csv");
    // Status, counts, percentage, sent, then last, average, minimum and maximum all empty.
    EXPECT_NE(csv.find(",ICMP,Succeeded,1,0,0.00,1,,,,,"), std::string::npos) << csv;
}

// Loopback answers inside the send call, so completions can start the next probe at once; a big
// round must not nest those without bound (it overflowed the stack once).
TEST_F(Headless, AWholeSlash16AnswersEveryHost) {
    Netns ns("sl-cli");
    const Outcome o = run(ns, {"/scomma", "r.csv", "--max-concurrent", "4096", "127.3.0.0/16"});
    EXPECT_EQ(o.status, 0) << o.err.substr(0, 2000);
    EXPECT_EQ(o.err, "Wrote r.csv\nPinged 65536 hosts: 65536 succeeded, 0 failed\n");
}
