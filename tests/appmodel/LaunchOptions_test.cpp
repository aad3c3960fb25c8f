/*
 * Checks how command-line words become a LaunchOptions value, how that value changes AppSettings,
 * and the exact help and version texts. Most tests write a command line as one string, split it at
 * blanks and test single fields of the parsed result. Words that such a string cannot express,
 * such as empty ones or ones containing blanks, go to LaunchOptions::parse directly. The last test
 * stores options in LaunchBridge, which is shared by the whole process, and puts the default back
 * at the end.
 */
#include "appmodel/LaunchOptions.h"
#include "hostdata/Brand.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using sl::ExportFormat;
using sl::HostListFormat;
using sl::LaunchOptions;

namespace {

// Extraction skips every run of whitespace, so an empty line gives no words at all, and an empty
// word or one with a blank inside cannot come out of it.
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string w; in >> w;) {
        out.push_back(w);
    }
    return out;
}

LaunchOptions parse(const std::string& line) {
    return LaunchOptions::parse(words(line));
}

} // namespace

// Options are matched without regard to case, with a slash or with dashes, while values keep
// theirs: "/LoadFile Hosts.TXT" must give "Hosts.TXT". The rows also cover the accepted switch
// words, which are 0, 1, on, off, yes, no, true and false in any case.
TEST(LaunchOptions, EverySpellingReachesItsField) {
    struct Case {
        const char* line;
        // std::function gives the differently typed lambdas one common type, so that they fit in
        // one table.
        std::function<bool(const LaunchOptions&)> check;
    };
    // An option that takes a value takes the next word whatever it looks like. In "--window-title
    // --help" the title becomes "--help" and help stays off.
    const Case cases[] = {
        {"--help", [](auto& o) { return o.help; }},
        {"-H", [](auto& o) { return o.help; }},
        {"/?", [](auto& o) { return o.help; }},
        {"/HELP", [](auto& o) { return o.help; }},
        {"--Version", [](auto& o) { return o.version; }},
        {"/version", [](auto& o) { return o.version; }},
        {"/LoadFile Hosts.TXT", [](auto& o) { return o.loadFile == "Hosts.TXT"; }},
        {"--loadfile a", [](auto& o) { return o.loadFile == "a"; }},
        {"-F a", [](auto& o) { return o.loadFile == "a"; }},
        {"/PingTimeout 500", [](auto& o) { return o.timeoutMs == 500; }},
        {"--timeout 500", [](auto& o) { return o.timeoutMs == 500; }},
        {"--PING-TIMEOUT 500", [](auto& o) { return o.timeoutMs == 500; }},
        {"/pingevery 0", [](auto& o) { return o.pingEvery == false; }},
        {"--ping-every on", [](auto& o) { return o.pingEvery == true; }},
        {"/PingEverySeconds 5", [](auto& o) { return o.intervalSeconds == 5; }},
        {"--interval 5", [](auto& o) { return o.intervalSeconds == 5; }},
        {"/IPHostDescFormat 1", [](auto& o) { return o.hostListFormat == HostListFormat::described; }},
        {"--descriptions off", [](auto& o) { return o.hostListFormat == HostListFormat::plain; }},
        {"/PingSize 64", [](auto& o) { return o.payloadSize == 64; }},
        {"--size 64", [](auto& o) { return o.payloadSize == 64; }},
        {"/MaxConcurrentPings 9", [](auto& o) { return o.maxConcurrent == 9; }},
        {"--max-concurrent 9", [](auto& o) { return o.maxConcurrent == 9; }},
        {"/IPv6 YES", [](auto& o) { return o.allowIPv6 == true; }},
        {"--ipv6 no", [](auto& o) { return o.allowIPv6 == false; }},
        {"/ResolveEveryPing true", [](auto& o) { return o.resolveEveryPing == true; }},
        {"--resolve-every-ping FALSE", [](auto& o) { return o.resolveEveryPing == false; }},
        {"/ResolveAddresses 0", [](auto& o) { return o.resolveAddresses == false; }},
        {"--resolve-addresses 1", [](auto& o) { return o.resolveAddresses == true; }},
        {"/WindowTitle Lab", [](auto& o) { return o.windowTitle == "Lab"; }},
        {"--window-title --help", [](auto& o) { return o.windowTitle == "--help" && !o.help; }},
        {"/StartPingImmediately Off", [](auto& o) { return o.startImmediately == false; }},
        {"--start-immediately yes", [](auto& o) { return o.startImmediately == true; }},
        {"/Attempts 3", [](auto& o) { return o.attempts == 3; }},
        {"--attempts +3", [](auto& o) { return o.attempts == 3; }},
        {"/LocalNames 0", [](auto& o) { return o.findLocalNames == false; }},
        {"--local-names On", [](auto& o) { return o.findLocalNames == true; }},
    };
    for (const auto& c : cases) {
        const LaunchOptions o = parse(c.line);
        EXPECT_TRUE(c.check(o)) << c.line;
        // A value that was not taken would turn up as a host, and an unmatched spelling as an
        // unknown word, so all three lists must be empty.
        EXPECT_TRUE(o.unknown.empty() && o.hostArguments.empty() && o.outputs.empty()) << c.line;
    }

    // The save options are kept apart because they fill a list of format and path instead of a
    // single field.
    const std::pair<const char*, ExportFormat> saves[] = {
        {"stext", ExportFormat::text}, {"stab", ExportFormat::tab},
        {"scomma", ExportFormat::csv}, {"stabular", ExportFormat::tabular},
        {"shtml", ExportFormat::html}, {"sverhtml", ExportFormat::verticalHTML},
        {"sxml", ExportFormat::xml},
    };
    for (auto [name, format] : saves) {
        // Two prefixes times two cases give four spellings for each name, 28 in all.
        for (std::string prefix : {"/", "--"}) {
            std::string upper = prefix + name;
            for (auto& ch : upper) {
                // toupper is undefined for negative values, and char may be signed, hence the
                // cast. The slash and the dashes pass through unchanged.
                ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            }
            for (const std::string& spelling : {prefix + name, upper}) {
                const auto o = LaunchOptions::parse({spelling, "Out.File"});
                // This has to be an ASSERT, because the next lines index outputs[0], which is not
                // valid on an empty list.
                ASSERT_EQ(o.outputs.size(), 1u) << spelling;
                EXPECT_EQ(o.outputs[0].format, format) << spelling;
                EXPECT_EQ(o.outputs[0].path, "Out.File");
            }
        }
    }
}

// Covers what happens to a value that is missing, does not parse, is repeated or lies at the edge
// of the 64-bit range. A number is an optional sign followed by decimal digits: 007 gives 7 and
// 9223372036854775807 still fits, while one more leaves the field absent instead of clamping it.
// The word after -AppleLocale or -NSLanguages is dropped along with the option, so en_US does not
// become a host.
TEST(LaunchOptions, ValueRules) {
    struct Case {
        const char* line;
        std::function<bool(const LaunchOptions&)> check;
    };
    // A later option with a bad or missing value clears the earlier one: "--timeout 500 --timeout"
    // leaves no timeout. The host list format differs and keeps its last good value, so 1 followed
    // by nothing stays described. A missing path after /loadfile gives an empty string, not an
    // absent one, whereas /stext without a path adds no output. A value that does not parse is
    // still used up: in "--timeout abc router" only router becomes a host.
    const Case cases[] = {
        // Missing values.
        {"/stext", [](auto& o) { return o.outputs.empty() && o.unknown.empty(); }},
        {"/loadfile", [](auto& o) { return o.loadFile == std::string(); }},
        {"/loadfile a /loadfile", [](auto& o) { return o.loadFile == std::string(); }},
        {"--timeout 500 --timeout", [](auto& o) { return !o.timeoutMs; }},
        {"/ipv6 1 /ipv6", [](auto& o) { return !o.allowIPv6; }},
        {"--window-title x --window-title", [](auto& o) { return !o.windowTitle; }},
        {"/iphostdescformat 1 /iphostdescformat",
         [](auto& o) { return o.hostListFormat == HostListFormat::described; }},
        // Values that do not parse are still taken.
        {"--timeout abc router",
         [](auto& o) { return !o.timeoutMs && o.hostArguments == std::vector<std::string>{"router"}; }},
        {"--timeout 500 --timeout abc", [](auto& o) { return !o.timeoutMs; }},
        {"/ipv6 y", [](auto& o) { return !o.allowIPv6 && o.hostArguments.empty(); }},
        {"/ipv6 1 /ipv6 maybe", [](auto& o) { return !o.allowIPv6; }},
        {"/iphostdescformat maybe", [](auto& o) { return !o.hostListFormat && o.hostArguments.empty(); }},
        {"/iphostdescformat 0 /iphostdescformat maybe",
         [](auto& o) { return o.hostListFormat == HostListFormat::plain; }},
        {"/stext --help",
         [](auto& o) { return !o.help && o.outputs.size() == 1 && o.outputs[0].path == "--help"; }},
        {"--timeout -x", [](auto& o) { return !o.timeoutMs && o.unknown.empty(); }},
        // Later wins; help and version stick.
        {"--timeout 1 --timeout 2", [](auto& o) { return o.timeoutMs == 2; }},
        {"--help --version --help", [](auto& o) { return o.help && o.version; }},
        // Integer words.
        {"--timeout -5", [](auto& o) { return o.timeoutMs == -5; }},
        {"--timeout 007", [](auto& o) { return o.timeoutMs == 7; }},
        {"--timeout -0", [](auto& o) { return o.timeoutMs == 0; }},
        {"--timeout 9223372036854775807",
         [](auto& o) { return o.timeoutMs == std::numeric_limits<std::int64_t>::max(); }},
        {"--timeout -9223372036854775808",
         [](auto& o) { return o.timeoutMs == std::numeric_limits<std::int64_t>::min(); }},
        {"--timeout 9223372036854775808", [](auto& o) { return !o.timeoutMs; }},
        {"--timeout 99999999999999999999999999", [](auto& o) { return !o.timeoutMs; }},
        {"--timeout +", [](auto& o) { return !o.timeoutMs; }},
        {"--timeout -", [](auto& o) { return !o.timeoutMs; }},
        {"--timeout +-5", [](auto& o) { return !o.timeoutMs; }},
        {"--timeout ++5", [](auto& o) { return !o.timeoutMs; }},
        {"--timeout 5.0", [](auto& o) { return !o.timeoutMs; }},
        {"--timeout 1e3", [](auto& o) { return !o.timeoutMs; }},
        {"--timeout 0x10", [](auto& o) { return !o.timeoutMs; }},
        // Host words and unknown words.
        {"-psn_0_12345 -PSN -x /etc/hosts router 10.0.0.1",
         [](auto& o) {
             // The words starting with -psn, in either case, vanish from both lists. A leading
             // slash marks an option, so /etc/hosts is reported as unknown and not pinged as a
             // host.
             return o.unknown == std::vector<std::string>{"-x", "/etc/hosts"} &&
                    o.hostArguments == std::vector<std::string>{"router", "10.0.0.1"};
         }},
        {"-AppleLocale en_US -NSLanguages (en) host",
         [](auto& o) { return o.hostArguments == std::vector<std::string>{"host"} && o.unknown.empty(); }},
        {"-AppleLocale", [](auto& o) { return o == LaunchOptions(); }},
        {"/scomma a.csv /SComma b.csv",
         [](auto& o) {
             // Save options add up where other options replace: both csv outputs stay, in the
             // order given.
             return o.outputSignature() == std::vector<std::string>{"csv:a.csv", "csv:b.csv"};
         }},
        {"/scomma a.csv /sverhtml b.html",
         [](auto& o) {
             // The signature uses the name of the format, not the option word sverhtml.
             return o.outputSignature() == std::vector<std::string>{"csv:a.csv", "verticalHTML:b.html"};
         }},
        {"", [](auto& o) { return o == LaunchOptions(); }},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(c.check(parse(c.line))) << c.line;
    }

    // Words the blank-separated form cannot show.
    EXPECT_EQ(LaunchOptions::parse({""}).hostArguments, std::vector<std::string>{""});
    // Values are not trimmed, so a blank before or after the digit is enough to make the number
    // invalid. The same holds for the switch word " yes" below.
    EXPECT_EQ(LaunchOptions::parse({"--timeout", " 5"}).timeoutMs, std::nullopt);
    EXPECT_EQ(LaunchOptions::parse({"--timeout", "5 "}).timeoutMs, std::nullopt);
    EXPECT_EQ(LaunchOptions::parse({"--timeout", ""}).timeoutMs, std::nullopt);
    EXPECT_EQ(LaunchOptions::parse({"--ipv6", " yes"}).allowIPv6, std::nullopt);
    // An empty word is a value: the title is present and empty, whereas a missing word leaves it
    // absent.
    EXPECT_EQ(LaunchOptions::parse({"--window-title", ""}).windowTitle, std::string());
    // An empty path still adds an output, unlike /stext as the last word.
    EXPECT_EQ(LaunchOptions::parse({"/stext", ""}).outputs.size(), 1u);
    // Full lower-casing: a capital with a diacritic is no option letter, and invalid UTF-8 is kept.
    EXPECT_EQ(LaunchOptions::parse({"/\xC3\x89TEXT"}).unknown, std::vector<std::string>{"/\xC3\x89TEXT"});
    // Hosts are passed on byte for byte; whether the name is usable is not decided here.
    EXPECT_EQ(LaunchOptions::parse({"h\xFFst"}).hostArguments, std::vector<std::string>{"h\xFFst"});
    // The explicit length of 7 keeps the zero byte and the two letters after it. Built from the
    // literal alone, the string would end at "--he". The word must not match --help.
    EXPECT_EQ(LaunchOptions::parse({std::string("--he\0lp", 7)}).unknown.size(), 1u);
    // Only ASCII digits count as numbers, although this character is a digit in Unicode.
    EXPECT_EQ(LaunchOptions::parse({"--TIMEOUT", "\xD9\xA5"}).timeoutMs, std::nullopt); // Arabic-Indic 5
}

TEST(LaunchOptions, EqualityComparesEveryField) {
    // Two command lines are equal when they parse to the same result, so the spelling of an option
    // makes no difference. The path in the third check is a value, and there the case counts.
    EXPECT_EQ(parse("/scomma a.csv router"), parse("--SCOMMA a.csv router"));
    EXPECT_NE(parse("/scomma a.csv"), parse("/stab a.csv"));
    EXPECT_NE(parse("/scomma a.csv"), parse("/scomma A.csv"));
    // Unknown words take part in the comparison too.
    EXPECT_NE(parse("-x"), parse("-y"));
    EXPECT_NE(parse("/ipv6 1"), parse("/ipv6 0"));
}

TEST(LaunchOptions, ApplyCopiesOnlyPresentOverrides) {
    const sl::AppSettings before;
    sl::AppSettings s = before;
    // Options without any override must leave the settings exactly as they were.
    LaunchOptions().apply(s);
    EXPECT_EQ(s, before);

    // Sets all thirteen overrides, with values meant to differ from the defaults or to lie outside
    // the allowed range. The load file, the output, the host and the unknown word are added
    // because apply must not let them reach the settings.
    const auto o = parse("--timeout 5 /pingevery 0 --interval 7 /iphostdescformat 1 --size 9 "
                         "--max-concurrent 0 --ipv6 1 --resolve-every-ping 1 --resolve-addresses 0 "
                         "--window-title T --start-immediately 1 --attempts 99 --local-names 0 "
                         "/loadfile f.txt /scomma r.csv router -x");
    o.apply(s);
    EXPECT_EQ(s.timeoutMs, 5);
    EXPECT_FALSE(s.pingEvery);
    EXPECT_EQ(s.intervalSeconds, 7);
    EXPECT_EQ(s.hostListFormat, HostListFormat::described);
    EXPECT_EQ(s.payloadSize, 9);
    EXPECT_EQ(s.maxConcurrent, 0); // unclamped here
    EXPECT_TRUE(s.allowIPv6);
    EXPECT_TRUE(s.resolveEveryPing);
    EXPECT_FALSE(s.resolveAddresses);
    EXPECT_EQ(s.windowTitle, "T");
    EXPECT_TRUE(s.startImmediately);
    EXPECT_EQ(s.attempts, 99);
    EXPECT_FALSE(s.findLocalNames);
    // Limits are applied by normalized, not by apply: 0 becomes 1, 99 becomes 10 and 5 becomes
    // 100. It leaves s itself alone, as the comparison at the end still expects the raw values.
    EXPECT_EQ(s.normalized().maxConcurrent, 1);
    EXPECT_EQ(s.normalized().attempts, 10);
    EXPECT_EQ(s.normalized().timeoutMs, 100);

    // Nothing else moved: the host list and the other 38 fields stay.
    sl::AppSettings expected = before;
    // Starting from the untouched copy means that a change to a setting not listed here shows up
    // as a difference. A new override needs a line here as well as in the command line above.
    expected.timeoutMs = 5;
    expected.pingEvery = false;
    expected.intervalSeconds = 7;
    expected.hostListFormat = HostListFormat::described;
    expected.payloadSize = 9;
    expected.maxConcurrent = 0;
    expected.allowIPv6 = true;
    expected.resolveEveryPing = true;
    expected.resolveAddresses = false;
    expected.windowTitle = "T";
    expected.startImmediately = true;
    expected.attempts = 99;
    expected.findLocalNames = false;
    EXPECT_EQ(s, expected);
}

// The text is fixed to the byte, so a change to the help must be made here too, together with the
// size and the line count below.
TEST(LaunchOptions, HelpTextByteForByte) {
    const std::string expected = "SonarLattice 1.3.1\n"
                                 "The SonarLattice developers\n"
                                 "sonarlattice.example\n"
                                 "hello@sonarlattice.example";
    // The first newline ends the line with the mail address, the second makes the empty line after
    // it.
    const std::string usage =
        "\n"
        "\n"
        "Ping many host names and IP addresses, then save one round of results.\n"
        "\n"
        "Usage:\n"
        "  sonarlattice /loadfile hosts.txt /scomma results.csv\n"
        "  sonarlattice /shtml report.html 192.0.2.10 example.com\n"
        "  sonarlattice --help\n"
        "\n"
        "Save options (each takes a file path):\n"
        "  /stext       Plain text\n"
        "  /stab        Tab-delimited text\n"
        "  /scomma      CSV\n"
        "  /stabular    Aligned text table\n"
        "  /shtml       HTML table\n"
        "  /sverhtml    Vertical HTML\n"
        "  /sxml        XML\n"
        "\n"
        "Other options:\n"
        "  /loadfile <path>             Host list to read\n"
        "  /PingTimeout <ms>            Reply timeout, default 2000\n"
        "  /PingEverySeconds <seconds>  Kept for compatibility; a command-line save runs once\n"
        "  /IPHostDescFormat <0|1>      1 uses \"IP description\" lines and Group: headers\n"
        "  /PingSize <bytes>            ICMP payload size, default 32\n"
        "  /MaxConcurrentPings <count>  Default 200\n"
        "  /Attempts <count>            Tries per host before it counts as failed, default 2\n"
        "  /LocalNames <0|1>            Find single-label names with mDNS, LLMNR, NetBIOS; default 1\n"
        "  /IPv6 <0|1>                  Prefer IPv6 for names that have both (IPv6 literals always work)\n"
        "  /ResolveEveryPing <0|1>\n"
        "  /ResolveAddresses <0|1>\n"
        "  /WindowTitle <text>\n"
        "  /StartPingImmediately <0|1>\n"
        "\n"
        "A command-line save always performs a single round. Open the app without\n"
        "a save option to keep pinging on a timer.\n"
        "\n"
        "In an IP-and-description list, '#' starts a comment and \"Group: Name\"\n"
        "starts a group. Add :port, for example 10.0.0.10:443, to use TCP.";
    // Checks the literal in this test, so that a slip while editing it is told apart from a change
    // in the program's text.
    EXPECT_EQ(usage.size(), 1463u);

    const std::string& help = LaunchOptions::helpText();
    EXPECT_EQ(help, expected + usage);
    // Measuring from the end of the mail address leaves the brand lines out, so their length does
    // not affect the number.
    const auto afterEmail = help.find(sl::Brand::email) + sl::Brand::email.size();
    EXPECT_EQ(help.size() - afterEmail, 1463u);

    std::vector<std::string> lines;
    std::istringstream in(help);
    // getline also returns a last line that has no newline. The 4 brand lines and 37 further ones
    // make 41.
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    EXPECT_EQ(lines.size(), 41u);
    // Whoever prints the text adds the final newline, so one here would give an empty line at the
    // end.
    EXPECT_NE(help.back(), '\n');
    for (const auto& line : lines) {
        // back() on an empty string is undefined, so the empty check has to come first.
        EXPECT_TRUE(line.empty() || line.back() != ' ') << "trailing blank: " << line;
    }
    // Ties the literal name and version above to the Brand constants: when these change, the
    // expected text must follow.
    EXPECT_EQ(lines[0], std::string(sl::Brand::appName) + " " + std::string(sl::Brand::version));
}

TEST(LaunchOptions, VersionTextAndBridge) {
    // Differs from the first lines of the help by the "Author: " label, and likewise has no final
    // newline.
    EXPECT_EQ(LaunchOptions::versionText(), "SonarLattice 1.3.1\n"
                                            "Author: The SonarLattice developers\n"
                                            "sonarlattice.example\n"
                                            "hello@sonarlattice.example");

    // Holds only while nothing else in this process has stored options, which is why the test
    // restores the default at the end.
    EXPECT_EQ(sl::LaunchBridge::options(), LaunchOptions());
    const auto stored = parse("/loadfile hosts.txt router --timeout 900");
    // Stores from a second thread and reads from this one, so a value kept per thread would fail.
    // The join comes before the read, so the new value must be visible by then.
    std::thread writer([&] { sl::LaunchBridge::setOptions(stored); });
    writer.join();
    EXPECT_EQ(sl::LaunchBridge::options(), stored);
    // Without this, a repeated run in the same process would fail at the first bridge check.
    sl::LaunchBridge::setOptions(LaunchOptions());
}
