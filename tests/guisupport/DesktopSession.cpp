#include "guisupport/DesktopSession.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace sl::test {

namespace {

using namespace std::chrono_literals;

bool onPath(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

} // namespace

std::vector<std::string> DesktopSession::missingTools() {
    std::vector<std::string> missing;
    for (const char* tool : {"Xvfb", "openbox", "trayer", "xdotool", "xwininfo", "import"})
        if (!onPath(tool))
            missing.emplace_back(tool);
    return missing;
}

DesktopSession::DesktopSession() {
    if (!missingTools().empty()) {
        error_ = "tools missing";
        return;
    }
    // A display number nobody uses: no lock file and no socket.
    for (int n = 90 + static_cast<int>(::getpid() % 50); n < 400; ++n) {
        const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        if (!std::filesystem::exists(lock) && !std::filesystem::exists(socket)) {
            display_ = ":" + std::to_string(n);
            break;
        }
    }
    if (display_.empty()) {
        error_ = "no free display number";
        return;
    }
    if (spawn({"Xvfb", display_, "-screen", "0", "1280x800x24", "-nolisten", "tcp"}) < 0) {
        error_ = "cannot start Xvfb";
        return;
    }
    if (!waitFor("xwininfo -root >/dev/null 2>&1", 10s)) {
        error_ = "Xvfb did not come up on " + display_;
        return;
    }
    if (spawn({"openbox"}) < 0 ||
        !waitFor("xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'", 10s)) {
        error_ = "openbox did not start";
        return;
    }
    if (spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
               "--height", "28", "--transparent", "false", "--SetDockType", "true"}) < 0 ||
        !waitFor(
            "xprop -root _NET_CLIENT_LIST | grep -q 'window id' && xdotool search --class trayer >/dev/null",
            10s)) {
        error_ = "trayer did not start";
        return;
    }
}

DesktopSession::~DesktopSession() {
    while (!children_.empty()) {
        stop(children_.back());
        children_.pop_back();
    }
}

pid_t DesktopSession::spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        ::setenv("DISPLAY", display_.c_str(), 1);
        for (const std::string& e : env)
            ::putenv(const_cast<char*>(e.c_str()));
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
        }
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    // A program that cannot start ends at once with 127; one that ends quickly on its own (a second
    // start handing over) keeps its status for wait().
    std::this_thread::sleep_for(50ms);
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
        if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
            return -1;
        ended_[pid] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return pid;
    }
    children_.push_back(pid);
    return pid;
}

pid_t DesktopSession::spawnIn(const std::string& netns, const std::vector<std::string>& argv,
                              const std::vector<std::string>& env) {
    std::vector<std::string> inside{"ip", "netns", "exec", netns};
    inside.insert(inside.end(), argv.begin(), argv.end());
    return spawn(inside, env);
}

int DesktopSession::wait(pid_t pid, std::chrono::milliseconds timeout) {
    if (const auto ended = ended_.find(pid); ended != ended_.end()) {
        const int status = ended->second;
        ended_.erase(ended);
        return status;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid) {
            std::erase(children_, pid);
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (got < 0 || std::chrono::steady_clock::now() > deadline)
            return -1;
        std::this_thread::sleep_for(20ms);
    }
}

void DesktopSession::stop(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid)
        return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(20ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
}

int DesktopSession::sh(const std::string& command, std::string* output) const {
    const std::string full = "DISPLAY=" + display_ + " /bin/sh -c '" + [&] {
        std::string quoted;
        for (char c : command)
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return quoted;
    }() + "'";
    FILE* pipe = ::popen(full.c_str(), "r");
    if (!pipe)
        return -1;
    std::string text;
    std::array<char, 4096> buffer{};
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
        text.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    if (output)
        *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool DesktopSession::waitFor(const std::string& command, std::chrono::milliseconds timeout,
                             std::string* output) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        if (sh(command, output) == 0)
            return true;
        std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

std::string DesktopSession::waitForMainWindow(std::chrono::milliseconds timeout) const {
    std::string window;
    if (!waitFor("xdotool search --onlyvisible --name '^SonarLattice$'", timeout, &window))
        return {};
    return window.substr(0, window.find('\n'));
}

bool DesktopSession::screenshot(const std::filesystem::path& file, const std::string& window) const {
    return sh("import -window " + window + " '" + file.string() + "'") == 0;
}

QRect DesktopSession::geometry(const std::string& window) const {
    std::string info;
    sh("xwininfo -id " + window, &info);
    auto field = [&](const std::string& name) {
        const auto at = info.find(name);
        return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + name.size());
    };
    return {field("Absolute upper-left X:"), field("Absolute upper-left Y:"), field("Width:"),
            field("Height:")};
}

std::vector<std::string> DesktopSession::programEnvironment(const std::filesystem::path& root) {
    const auto config = root / "config";
    const auto runtime = root / "runtime";
    std::filesystem::create_directories(config / "SonarLattice");
    std::filesystem::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    return {"XDG_CONFIG_HOME=" + config.string(), "XDG_RUNTIME_DIR=" + runtime.string(),
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (root / "no-bus").string(), "QT_QPA_PLATFORM=xcb"};
}

std::size_t DesktopSession::lineCount(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);)
        ++n;
    return n;
}

bool DesktopSession::waitForLines(const std::filesystem::path& file, std::size_t lines,
                                  std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (lineCount(file) < lines && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return lineCount(file) >= lines;
}

} // namespace sl::test
