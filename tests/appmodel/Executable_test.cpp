// Runs the built program and checks what reaches each stream and the exit status.

#include "appmodel/LaunchOptions.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// How to start the program besides its words: another copy of it, standard output elsewhere,
// variables added to the environment (which has no display).
struct Spawn {
    std::string binary;
    std::string stdoutPath;
    std::vector<std::string> env;
    int limitSeconds = 0; // when above 0, a program still running then is killed and the test fails
};

struct Outcome {
    int status = -1; // exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Executable : public ::testing::Test {
protected:
    void SetUp() override {
        binary_ = std::string(SL_BINARY_DIR) + "/sonarlattice";
        ASSERT_TRUE(std::filesystem::exists(binary_)) << "build the sonarlattice target first: " << binary_;
        char pattern[] = "/tmp/sl-exe-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    Outcome run(const std::vector<std::string>& args, const Spawn& how = {}) {
        const std::string binary = how.binary.empty() ? binary_ : how.binary;
        const std::string outPath = how.stdoutPath.empty() ? (dir_ / "out").string() : how.stdoutPath;
        const auto errPath = dir_ / "err";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

        std::vector<std::string> argv = {binary};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> raw;
        for (auto& a : argv) {
            raw.push_back(a.data());
        }
        raw.push_back(nullptr);

        Outcome result;
        pid_t pid = 0;
        // No display: a window start must fail at once with its message.
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string_view entry(*e);
            if (!entry.starts_with("DISPLAY=") && !entry.starts_with("WAYLAND_DISPLAY=") &&
                !entry.starts_with("QT_QPA_PLATFORM=")) {
                env.emplace_back(entry);
            }
        }
        env.insert(env.end(), how.env.begin(), how.env.end());
        std::vector<char*> rawEnv;
        for (auto& e : env) {
            rawEnv.push_back(e.data());
        }
        rawEnv.push_back(nullptr);
        const int rc = posix_spawn(&pid, binary.c_str(), &actions, nullptr, raw.data(), rawEnv.data());
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(rc, 0);
        if (rc != 0) {
            return result;
        }
        int wstatus = 0;
        pid_t ended = 0;
        for (int i = 0; i < how.limitSeconds * 100 && (ended = waitpid(pid, &wstatus, WNOHANG)) == 0; ++i)
            usleep(10000);
        if (ended != pid) {
            if (how.limitSeconds > 0) {
                ADD_FAILURE() << "still running after " << how.limitSeconds << " s";
                kill(pid, SIGKILL);
            }
            EXPECT_EQ(waitpid(pid, &wstatus, 0), pid);
        }
        result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
        if (how.stdoutPath.empty())
            result.out = slurp(outPath);
        result.err = slurp(errPath);
        return result;
    }

    std::string binary_;
    std::filesystem::path dir_;
};

} // namespace

TEST_F(Executable, HelpAndVersionGoToStandardOutput) {
    const std::string help = sl::LaunchOptions::helpText() + "\n";
    const std::string version = "SonarLattice 1.3.1\n"
                                "Author: The SonarLattice developers\n"
                                "sonarlattice.example\n"
                                "hello@sonarlattice.example\n";
    struct Case {
        std::vector<std::string> args;
        const std::string& out;
    };
    const Case cases[] = {
        {{"--help"}, help},
        {{"-h"}, help},
        {{"/?"}, help},
        {{"--version"}, version},
        {{"/VERSION"}, version},
        {{"--version", "--help"}, help}, // help wins
        {{"--help", "--version"}, help},
        {{"/stext", "out.txt", "-x", "-h"}, help}, // help wins over outputs and unknown words
        {{"router", "--version", "-x"}, version},
    };
    for (const auto& c : cases) {
        const Outcome r = run(c.args);
        EXPECT_EQ(r.status, 0) << c.args[0];
        EXPECT_EQ(r.out, c.out) << c.args[0];
        EXPECT_EQ(r.err, "") << c.args[0];
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out.txt"));
}

// Without help, version or a report the window front end is chosen, which needs a display.
TEST_F(Executable, WindowStartsFailWithOneLineOnStandardError) {
    const std::vector<std::vector<std::string>> cases = {
        {}, {"router"}, {"-x"}, {""}, {"--timeout"}, {"/loadfile", "hosts.txt", "--timeout", "500"},
    };
    for (const auto& args : cases) {
        const Outcome r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        ASSERT_FALSE(r.err.empty());
        EXPECT_EQ(r.err.rfind("sonarlattice: ", 0), 0u) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
}

// A display that is named but not there: only the program's own line reaches standard error,
// not the platform's warnings before it.
TEST_F(Executable, AnUnreachableDisplayGivesOnlyTheProgramsLine) {
    const Outcome r = run({"127.0.0.1"}, {"", "", {"DISPLAY=:5699"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("sonarlattice: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    if (std::filesystem::exists(std::filesystem::path(SL_BINARY_DIR) / "sonarlattice-desktop.so")) {
        EXPECT_NE(r.err.find("cannot open a window: no usable display"), std::string::npos) << r.err;
    }
}

// TZ naming a FIFO (or a pipe) is no zone to wait for: a report run ends at once and writes its
// times in UTC, as the C library would read such a value.
TEST_F(Executable, AZoneThatNamesAFIFODoesNotHoldTheRunUp) {
    const auto fifo = dir_ / "zone";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const auto report = dir_ / "report.csv";
    const Outcome r = run({"/scomma", report.string(), "127.0.0.1"}, {"", "", {"TZ=:" + fifo.string()}, 20});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string text = slurp(report);
    EXPECT_NE(text.find("127.0.0.1"), std::string::npos) << text;
}

// Help, version and their text on a full device: the failure is said on standard error and the
// status is 1, not a silent success.
TEST_F(Executable, AFullStandardOutputIsAFailure) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--help"}, {"--version"}, {"/?"}}) {
        const Outcome r = run(args, {"", "/dev/full", {}});
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.err, "Could not write standard output: No space left on device\n") << args[0];
    }
}

namespace {

// Every shared object the dynamic loader maps for the run, dlopen'ed ones included (LD_DEBUG=files).
std::vector<std::string> mappedObjects(const std::string& loaderLog) {
    std::vector<std::string> objects;
    std::size_t at = 0;
    while ((at = loaderLog.find("file=", at)) != std::string::npos) {
        at += 5;
        const std::size_t end = loaderLog.find_first_of(" \t\n", at);
        objects.push_back(loaderLog.substr(at, end - at));
    }
    return objects;
}

bool isDesktopLibrary(const std::string& object) {
    for (const char* name :
         {"libQt6", "libcanberra", "libX", "libxcb", "libGL", "libEGL", "libdbus", "libglib", "libgobject",
          "libfontconfig", "libfreetype", "sonarlattice-desktop"}) {
        if (object.find(name) != std::string::npos)
            return true;
    }
    return false;
}

} // namespace

// A report run, help and version load none of the desktop; a window start does (which shows that
// the loader's log names what it loads).
TEST_F(Executable, OnlyAWindowStartLoadsTheDesktop) {
    const std::string report = (dir_ / "r.txt").string();
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"--help"}, 0},
        {{"--version"}, 0},
        {{"/stext", report, "--timeout", "100", "127.0.0.1"}, 0},
        {{"/stext", report, "-x"}, 1},
    };
    for (const Case& c : cases) {
        const Outcome r = run(c.args, {"", "", {"LD_DEBUG=files"}});
        EXPECT_EQ(r.status, c.status) << c.args[0];
        const std::vector<std::string> objects = mappedObjects(r.err);
        EXPECT_FALSE(objects.empty()) << "the loader's log is missing: " << r.err;
        for (const std::string& object : objects)
            EXPECT_FALSE(isDesktopLibrary(object)) << c.args[0] << " loaded " << object;
    }
    EXPECT_TRUE(std::filesystem::exists(report));

    if (!std::filesystem::exists(std::filesystem::path(SL_BINARY_DIR) / "sonarlattice-desktop.so"))
        return; // a build without the window front end
    const Outcome window = run({"127.0.0.1"}, {"", "", {"LD_DEBUG=files"}});
    EXPECT_EQ(window.status, 1); // no display
    bool desktop = false;
    for (const std::string& object : mappedObjects(window.err))
        desktop = desktop || object.find("libQt6Widgets") != std::string::npos;
    EXPECT_TRUE(desktop) << window.err.substr(0, 2000);
}

// A program without its module beside it (nor where an installed one would be) says so in one
// line at a window start, and report runs work as before.
TEST_F(Executable, AWindowStartWithoutTheModuleSaysSoInOneLine) {
    if (!std::filesystem::exists(std::filesystem::path(SL_BINARY_DIR) / "sonarlattice-desktop.so"))
        GTEST_SKIP() << "a build without the window front end";
    const auto alone = dir_ / "a" / "b" / "bin" / "sonarlattice";
    std::filesystem::create_directories(alone.parent_path());
    std::filesystem::copy_file(binary_, alone);
    const Outcome r = run({"127.0.0.1"}, {alone.string(), "", {"DISPLAY=:5699"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("sonarlattice: cannot open a window: the window module is missing", 0), 0u)
        << r.err;
    EXPECT_NE(r.err.find((alone.parent_path() / "sonarlattice-desktop.so").string()), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;

    const Outcome version = run({"--version"}, {alone.string(), "", {}});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("SonarLattice 1.3.1\n", 0), 0u);
}

// A module cut short (a broken copy or install) is named as damaged in one line at a window start
// instead of a bus error, and report runs work without it.
TEST_F(Executable, AWindowStartWithACutModuleSaysSoInOneLine) {
    const std::filesystem::path module = std::filesystem::path(SL_BINARY_DIR) / "sonarlattice-desktop.so";
    if (!std::filesystem::exists(module))
        GTEST_SKIP() << "a build without the window front end";
    const auto copy = dir_ / "bin" / "sonarlattice";
    std::filesystem::create_directories(copy.parent_path());
    std::filesystem::copy_file(binary_, copy);
    const std::string image = slurp(module);
    for (const std::size_t size : {std::size_t{4096}, std::size_t{65536}, std::size_t{1'000'000}}) {
        std::ofstream(copy.parent_path() / "sonarlattice-desktop.so", std::ios::binary | std::ios::trunc)
            .write(image.data(), static_cast<std::streamsize>(size));
        const Outcome r = run({"127.0.0.1"}, {copy.string(), "", {"DISPLAY=:5699"}});
        EXPECT_EQ(r.status, 1) << size;
        EXPECT_EQ(r.err.rfind("sonarlattice: cannot open a window: the window module " +
                                  (copy.parent_path() / "sonarlattice-desktop.so").string() +
                                  " is damaged: it is cut short (" + std::to_string(size) + " bytes",
                              0),
                  0u)
            << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
    const std::string report = (dir_ / "r.txt").string();
    const Outcome round = run({"/stext", report, "--timeout", "200", "127.0.0.1"}, {copy.string(), "", {}});
    EXPECT_EQ(round.status, 0) << round.err;
    EXPECT_TRUE(std::filesystem::exists(report));
}
