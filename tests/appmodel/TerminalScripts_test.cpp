/*
 * Follows a ping command from its text to a script file in a private folder and on to the terminal
 * that opens it. Most tests work on real files below a TempFolder and look at modes, links and
 * contents afterwards. The umask and the environment variables they change belong to the whole
 * process, so they are set through scoped objects and these tests must not run on parallel
 * threads. Cases that give a folder to another user need root and are skipped otherwise.
 */
#include "appmodel/TerminalScripts.h"

#include "hostdata/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace sl {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempFolder;

// Binary mode keeps the bytes as written. A file that can't be opened gives an empty string, which
// then fails the comparison.
std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Uses lstat, so a link would report its own mode and not that of its target. The mask drops the
// file type and keeps the permission, set-id and sticky bits, so the result compares directly with
// values such as 0700.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Counts direct entries, including names that start with a dot, so a forgotten temporary file
// would show up.
std::size_t entriesIn(const fs::path& folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder))
        ++n;
    return n;
}

// Restores the umask when the test ends.
struct ScopedUmask {
    // umask() can't be read without being set, so one call does both and returns the old mask for
    // the destructor.
    explicit ScopedUmask(mode_t mask) : old(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old); }
    mode_t old;
};

TEST(TerminalScriptText, ShebangCommandLineEnd) {
    // The command goes in unchanged. Quoting is done earlier, by pingCommand.
    EXPECT_EQ(TerminalScripts::scriptText("ping '127.0.0.1'"), "#!/bin/sh\nping '127.0.0.1'\n");
    const Uuid id = *Uuid::parse("0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9");
    EXPECT_EQ(TerminalScripts::scriptName(id), "ping-0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9.command");
}

TEST(TerminalPingCommand, ChoosesToolAndQuotes) {
    struct C {
        const char* address;
        std::optional<std::uint16_t> port;
        std::optional<std::string> want;
    };
    // In the quote case, 'it' closes the quoted part, \' adds a literal quote and 's' opens a new
    // part, which the shell joins into it's. No result means that no command is built for that
    // address.
    const C cases[] = {
        {"127.0.0.1", std::nullopt, std::string("ping '127.0.0.1'")},
        {"host.example", std::nullopt, std::string("ping 'host.example'")},
        {"::1", std::nullopt, std::string("ping6 '::1'")},
        {"::1", 8080, std::string("nc -vz '::1' 8080")}, // a port wins over the family
        {"db.example", 5432, std::string("nc -vz 'db.example' 5432")},
        {"it's", std::nullopt, std::string("ping 'it'\\''s'")},
        {"-f", std::nullopt, std::nullopt}, // would be read as an option
        {"", std::nullopt, std::nullopt},
    };
    for (const C& c : cases)
        EXPECT_EQ(TerminalScripts::pingCommand(c.address, c.port), c.want) << c.address;

    // A record: the resolved address is what gets pinged, with the target's port.
    ParsedTarget target;
    target.host = "six.example";
    HostRecord r(target);
    // The host name alone would give plain ping. The result is ping6 because the family is taken
    // from the resolved address.
    r.resolvedAddress = "2001:db8::5";
    EXPECT_EQ(TerminalScripts::pingCommand(r), std::optional<std::string>("ping6 '2001:db8::5'"));
    r.target.port = 22;
    EXPECT_EQ(TerminalScripts::pingCommand(r), std::optional<std::string>("nc -vz '2001:db8::5' 22"));
}

TEST(TerminalPingCommand, HostileAddressStaysOneLiteralWord) {
    TempFolder temp;
    const fs::path marker = temp / "pwned";
    // The first four would create the marker file if the shell ran any part of them. The last is
    // the quote escape itself, which must come through as four plain characters.
    const std::string hostile[] = {
        "a'; touch " + marker.string() + "; echo '",
        "$(touch " + marker.string() + ")",
        "`touch " + marker.string() + "`",
        "x\ntouch " + marker.string(),
        "'\\''",
    };
    for (const std::string& address : hostile) {
        const auto command = TerminalScripts::pingCommand(address, std::nullopt);
        ASSERT_TRUE(command);
        // Makes sure that cutting five characters below removes exactly "ping " and leaves the
        // quoted word.
        ASSERT_EQ(command->rfind("ping ", 0), 0u);
        // Same word, but printed instead of pinged.
        const std::string shell = "printf '[%s]' " + command->substr(5);
        FILE* pipe = ::popen(shell.c_str(), "r"); // through /bin/sh -c, as the script would be
        ASSERT_NE(pipe, nullptr);
        std::string out;
        char buffer[256];
        // Reads until nothing is left before closing the pipe, so the shell can finish writing.
        // Newlines in the address are kept.
        while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
            out.append(buffer, n);
        EXPECT_EQ(::pclose(pipe), 0);
        EXPECT_EQ(out, "[" + address + "]");
        EXPECT_FALSE(fs::exists(marker)) << address;
    }
}

TEST(TerminalScriptFile, WrittenWholeWithMode0700) {
    TempFolder temp;
    // Declared after the TempFolder, which would otherwise be created without any permissions.
    // Under this mask a file created with 0700 ends up with 0000, so the mode has to be set
    // explicitly afterwards.
    const ScopedUmask mask(0777); // the umask must not decide the script's mode
    const auto result = TerminalScripts::writeScript(temp.path(), "ping '127.0.0.1'");
    ASSERT_TRUE(result.file) << result.error;
    EXPECT_EQ(result.file->parent_path(), temp.path());
    // The name holds a random id in upper case: the 4 is the UUID version and 8, 9, A or B is the
    // variant.
    EXPECT_TRUE(
        std::regex_match(result.file->filename().string(),
                         std::regex("ping-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}"
                                    "\\.command")));
    EXPECT_EQ(modeOf(*result.file), 0700u);
    EXPECT_EQ(slurp(*result.file), "#!/bin/sh\nping '127.0.0.1'\n");

    const auto second = TerminalScripts::writeScript(temp.path(), "ping '::1'");
    ASSERT_TRUE(second.file);
    EXPECT_NE(*second.file, *result.file); // a new name each time, nothing overwritten
    EXPECT_EQ(entriesIn(temp.path()), 2u); // no temporary file left behind
}

TEST(TerminalScriptFile, ScriptRunsAsWritten) {
    TempFolder temp;
    const auto result = TerminalScripts::writeScript(temp.path(), "printf ok > " + (temp / "out").string());
    ASSERT_TRUE(result.file);
    // Linux refuses to execute a file that is still open for writing, so this also shows that the
    // script was closed.
    ASSERT_EQ(std::system(result.file->c_str()), 0); // executable through its #! line
    EXPECT_EQ(slurp(temp / "out"), "ok");
}

TEST(TerminalPrivateFolder, CreatesAndTightens) {
    TempFolder temp;
    // With nothing masked out, 0700 must come from the code and not from the caller's umask.
    const ScopedUmask mask(0);
    // Neither a nor b exists, so the missing parents have to be created as well.
    const fs::path fresh = temp / "a" / "b" / "SonarLattice";
    const auto made = TerminalScripts::preparePrivateFolder(fresh);
    ASSERT_TRUE(made.folder) << made.error;
    EXPECT_EQ(modeOf(fresh), 0700u);

    const fs::path loose = temp / "loose";
    // The folder exists with 0777 here, so this covers tightening rather than creating.
    ASSERT_EQ(::mkdir(loose.c_str(), 0777), 0);
    ASSERT_TRUE(TerminalScripts::preparePrivateFolder(loose).folder);
    EXPECT_EQ(modeOf(loose), 0700u);
}

TEST(TerminalPrivateFolder, RefusesLinksOtherOwnersAndFiles) {
    TempFolder temp;
    const fs::path elsewhere = temp / "elsewhere";
    // The folder gets 0755 below so that a followed link would show: tightening would turn it into
    // 0700.
    fs::create_directory(elsewhere);
    ::chmod(elsewhere.c_str(), 0755);

    const fs::path link = temp / "link";
    fs::create_directory_symlink(elsewhere, link);
    auto result = TerminalScripts::preparePrivateFolder(link);
    EXPECT_FALSE(result.folder);
    EXPECT_EQ(result.error, "The folder " + link.string() + " is a symbolic link");
    EXPECT_EQ(modeOf(elsewhere), 0755u); // the link's target was not touched
    // writeScript has to refuse the link by itself, without relying on an earlier
    // preparePrivateFolder call.
    auto script = TerminalScripts::writeScript(link, "ping '127.0.0.1'");
    EXPECT_FALSE(script.file);
    EXPECT_EQ(entriesIn(elsewhere), 0u);

    const fs::path foreign = temp / "foreign";
    fs::create_directory(foreign);
    // Without root the test ends here, so a new case that doesn't need root belongs above this
    // line.
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a folder to another user needs root";
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    result = TerminalScripts::preparePrivateFolder(foreign);
    EXPECT_FALSE(result.folder);
    EXPECT_EQ(result.error, "The folder " + foreign.string() + " belongs to another user");
    script = TerminalScripts::writeScript(foreign, "ping '127.0.0.1'");
    EXPECT_FALSE(script.file);
    EXPECT_EQ(entriesIn(foreign), 0u);

    const fs::path file = temp / "file";
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // next call.
    std::ofstream(file) << "x";
    result = TerminalScripts::preparePrivateFolder(file);
    EXPECT_FALSE(result.folder);
    EXPECT_FALSE(result.error.empty());
}

TEST(TerminalPrivateFolder, ATrailingSlashDoesNotLookThroughALink) {
    TempFolder temp;
    const fs::path elsewhere = temp / "elsewhere";
    fs::create_directory(elsewhere);
    fs::create_directory_symlink(elsewhere, temp / "link");
    // With a slash at the end, lstat would follow the link and report the folder behind it. The
    // slash has to go before the check, and the error names the path without it.
    const fs::path slashed = temp.path().string() + "/link/";
    const auto result = TerminalScripts::preparePrivateFolder(slashed);
    EXPECT_FALSE(result.folder);
    EXPECT_EQ(result.error, "The folder " + (temp / "link").string() + " is a symbolic link");
    EXPECT_FALSE(TerminalScripts::writeScript(slashed, "ping '127.0.0.1'").file);
    EXPECT_EQ(entriesIn(elsewhere), 0u);
}

TEST(TerminalPrivateFolder, TheFolderAboveMustBeStickyOrOwn) {
    TempFolder temp;
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a folder to another user needs root";
    const fs::path shared = temp / "shared";
    fs::create_directory(shared);
    ASSERT_EQ(::chown(shared.c_str(), 65534, 65534), 0);
    // Anyone who can write to a folder without the sticky bit can rename or replace what is in it,
    // whatever the mode of the inner folder.
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    auto result = TerminalScripts::preparePrivateFolder(shared / "SonarLattice-0");
    EXPECT_FALSE(result.folder);
    EXPECT_EQ(result.error, "The folder " + shared.string() + " can be changed by other users");
    // The refusal comes before anything is created.
    EXPECT_FALSE(fs::exists(shared / "SonarLattice-0"));

    // The sticky bit lets only the owner of an entry, the owner of the folder or root rename or
    // delete it. That is enough here even though another user still owns the folder.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0); // as /tmp is
    result = TerminalScripts::preparePrivateFolder(shared / "SonarLattice-0");
    EXPECT_TRUE(result.folder) << result.error;
}

TEST(TerminalPrivateFolder, LocationFromRuntimeFolderElseTemp) {
    TempFolder temp; // mkdtemp: 0700, ours
    const std::string uid = std::to_string(::geteuid());
    {
        const ScopedEnv runtime("XDG_RUNTIME_DIR", temp.path().c_str());
        EXPECT_EQ(TerminalScripts::privateFolderLocation(), temp / "SonarLattice");
    }
    const fs::path tmp = temp / "tmp";
    fs::create_directory(tmp);
    // Stays set to the end of the test, so the fallback blocks below all lead to this folder.
    // Their names end in the user id, which keeps users of one temporary folder apart.
    const ScopedEnv tmpdir("TMPDIR", tmp.c_str());
    {
        const ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
        EXPECT_EQ(TerminalScripts::privateFolderLocation(), tmp / ("SonarLattice-" + uid));
    }
    {
        // A relative path would depend on the current directory, so it is passed over like a
        // missing one.
        const ScopedEnv runtime("XDG_RUNTIME_DIR", "relative/run");
        EXPECT_EQ(TerminalScripts::privateFolderLocation(), tmp / ("SonarLattice-" + uid));
    }
    {
        const fs::path shared = temp / "shared";
        fs::create_directory(shared);
        ::chmod(shared.c_str(), 0777); // writable by others: not private
        const ScopedEnv runtime("XDG_RUNTIME_DIR", shared.c_str());
        EXPECT_EQ(TerminalScripts::privateFolderLocation(), tmp / ("SonarLattice-" + uid));
    }
    {
        const ScopedEnv runtime("XDG_RUNTIME_DIR", temp.path().c_str());
        // Joins the steps: it takes the location from the environment, prepares the folder with
        // 0700 and writes the script into it.
        const auto made = TerminalScripts::makeScript("ping '127.0.0.1'");
        ASSERT_TRUE(made.file) << made.error;
        EXPECT_EQ(made.file->parent_path(), temp / "SonarLattice");
        EXPECT_EQ(modeOf(temp / "SonarLattice"), 0700u);
    }
}

TEST(TerminalChoice, PrefersDebianAlternativeThenCommonTerminals) {
    const fs::path script = "/run/user/1000/SonarLattice/ping-X.command";
    // Builds a fake lookup that finds just the given names, so the result doesn't depend on what
    // is installed. The inner lambda copies the set because it outlives the parameter.
    auto only = [](std::set<std::string> present) {
        return [present](std::string_view name) -> std::optional<fs::path> {
            if (present.count(std::string(name)))
                return fs::path("/usr/bin") / name;
            return std::nullopt;
        };
    };
    using L = TerminalScripts::TerminalLaunch;
    // The order of preference decides, not the order of the set. The argument before the script
    // differs between terminals, and kitty takes the script alone.
    EXPECT_EQ(TerminalScripts::chooseTerminal(script, only({"xterm", "x-terminal-emulator"})),
              (L{"/usr/bin/x-terminal-emulator", {"-e", script.string()}}));
    EXPECT_EQ(TerminalScripts::chooseTerminal(script, only({"xterm", "gnome-terminal"})),
              (L{"/usr/bin/gnome-terminal", {"--", script.string()}}));
    EXPECT_EQ(TerminalScripts::chooseTerminal(script, only({"xfce4-terminal"})),
              (L{"/usr/bin/xfce4-terminal", {"-x", script.string()}}));
    EXPECT_EQ(TerminalScripts::chooseTerminal(script, only({"kitty"})),
              (L{"/usr/bin/kitty", {script.string()}}));
    EXPECT_EQ(TerminalScripts::chooseTerminal(script, only({})), std::nullopt);
}

TEST(TerminalChoice, FindsExecutablesOnPathOnly) {
    TempFolder temp;
    const fs::path a = temp / "a";
    const fs::path b = temp / "b";
    fs::create_directories(a);
    fs::create_directories(b);
    std::ofstream(a / "term") << "#!/bin/sh\n";
    ::chmod((a / "term").c_str(), 0644); // not executable: skipped
    std::ofstream(b / "term") << "#!/bin/sh\n";
    ::chmod((b / "term").c_str(), 0755);
    // Folders usually have execute bits too, so checking those alone would accept this one.
    fs::create_directory(a / "dir");

    // Holds a relative entry and an empty one, which shells read as the current directory. Folder
    // a comes before b, so its non-executable term is met first and the search has to go on.
    const std::string path = "relative:" + a.string() + "::" + b.string();
    const ScopedEnv env("PATH", path.c_str());
    EXPECT_EQ(TerminalScripts::findOnPath("term"), b / "term");
    EXPECT_EQ(TerminalScripts::findOnPath("dir"), std::nullopt);
    EXPECT_EQ(TerminalScripts::findOnPath("missing"), std::nullopt);
    EXPECT_EQ(TerminalScripts::findOnPath("a/term"), std::nullopt);
}

} // namespace
} // namespace sl
