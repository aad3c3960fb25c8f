// Runs the built program and checks what reaches each stream and the exit status.

#include "appmodel/LaunchOptions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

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

    Outcome run(const std::vector<std::string>& args) {
        const auto outPath = dir_ / "out";
        const auto errPath = dir_ / "err";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

        std::vector<std::string> argv = {binary_};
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
        std::vector<char*> rawEnv;
        for (auto& e : env) {
            rawEnv.push_back(e.data());
        }
        rawEnv.push_back(nullptr);
        const int rc = posix_spawn(&pid, binary_.c_str(), &actions, nullptr, raw.data(), rawEnv.data());
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(rc, 0);
        if (rc != 0) {
            return result;
        }
        int wstatus = 0;
        EXPECT_EQ(waitpid(pid, &wstatus, 0), pid);
        result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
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
