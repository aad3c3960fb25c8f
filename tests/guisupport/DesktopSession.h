#pragma once

// A private X desktop for end-to-end tests: Xvfb on a free display number, the openbox window
// manager and the trayer tray host, each started and stopped by its pid (also when the test
// fails). Programs started through spawn() are stopped the same way. X is reached only through
// its local socket (-nolisten tcp).

#include <QRect>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

struct xcb_connection_t;

namespace sl::test {

// The startup-notification messages sent to the root windows of an X display, from the moment
// this client connects. Single thread.
class StartupMessages {
public:
    explicit StartupMessages(const std::string& display);
    ~StartupMessages();
    StartupMessages(const StartupMessages&) = delete;
    StartupMessages& operator=(const StartupMessages&) = delete;

    bool ok() const { return connection_ != nullptr; }
    // Reads messages until `count` of them equal `message` or `timeout` has passed; gives how
    // many equal it by then.
    int waitFor(const std::string& message, int count, std::chrono::milliseconds timeout);

private:
    void read(std::chrono::milliseconds timeout);

    xcb_connection_t* connection_ = nullptr;
    std::uint32_t begin_ = 0, more_ = 0;
    std::string partial_;
    std::vector<std::string> messages_;
};

class DesktopSession {
public:
    DesktopSession();
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    // The programs the session needs; the missing ones, by name.
    static std::vector<std::string> missingTools();

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // ":N"
    const std::string& display() const { return display_; }

    // Starts `argv` with DISPLAY set and `env` ("NAME=value") added; stopped by the destructor
    // unless it ended before. Returns its pid, or -1.
    pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
    // spawn() of `argv` inside network namespace `netns` (ip netns exec).
    pid_t spawnIn(const std::string& netns, const std::vector<std::string>& argv,
                  const std::vector<std::string>& env = {});
    // Waits for a spawned child to end; its exit status, or -1 on timeout or death by signal.
    int wait(pid_t pid, std::chrono::milliseconds timeout);

    // "/bin/sh -c COMMAND" with DISPLAY set; its exit status and standard output.
    int sh(const std::string& command, std::string* output = nullptr) const;
    // Polls `command` until it succeeds; true when it did within `timeout`.
    bool waitFor(const std::string& command, std::chrono::milliseconds timeout,
                 std::string* output = nullptr) const;

    // The X id of the first visible window titled exactly "SonarLattice"; "" when none mapped
    // within `timeout`.
    std::string waitForMainWindow(std::chrono::milliseconds timeout) const;

    // A PNG of the whole screen, or of one window (an X window id).
    bool screenshot(const std::filesystem::path& file, const std::string& window = "root") const;
    // Where one window is on the screen (xwininfo); -1 for what could not be read.
    QRect geometry(const std::string& window) const;

    // The environment of the program under test, kept under `root`: config/SonarLattice (for
    // settings.json) and a private runtime folder are made, the XEmbed tray is used (a session bus
    // with nobody behind it) and the X platform is asked for.
    static std::vector<std::string> programEnvironment(const std::filesystem::path& root);
    // Lines of a text file (a probe log), 0 when it is missing.
    static std::size_t lineCount(const std::filesystem::path& file);
    static bool waitForLines(const std::filesystem::path& file, std::size_t lines,
                             std::chrono::milliseconds timeout);

private:
    void stop(pid_t pid);

    std::string display_;
    std::string error_;
    std::vector<pid_t> children_; // started by this session, newest last
    std::map<pid_t, int> ended_;  // reaped by spawn() before anyone waited: exit status
};

} // namespace sl::test
