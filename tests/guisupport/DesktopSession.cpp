/*
 * Brings up an X server, a window manager and a tray in that order, waiting for each by polling a
 * shell command until it succeeds. The first failure leaves a text in error_ and ends the setup,
 * so a session must be checked with ok() before use. Running children sit in children_ until
 * wait() reaps them or the destructor stops them; those that ended within spawn() leave their
 * status in ended_ instead. StartupMessages is separate: it opens its own connection to the
 * display and joins message pieces into whole texts that waitFor() counts.
 */
#include "guisupport/DesktopSession.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <xcb/xcb.h>

namespace sl::test {

namespace {

using namespace std::chrono_literals;

// The name goes into the shell line unquoted, so it must be a plain word.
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

// Failures return instead of throwing, so the destructor still runs and stops whatever was already
// started.
DesktopSession::DesktopSession() {
    if (!missingTools().empty()) {
        error_ = "tools missing";
        return;
    }
    // Xvfb picks a free display number itself and writes it to the pipe: tests that start their
    // sessions at the same time cannot pick the same one.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error_ = "cannot make a pipe for Xvfb";
        return;
    }
    const pid_t server = ::fork();
    // dup2() clears close-on-exec on the copy it makes, but does nothing if the write end already
    // is descriptor 3; the fcntl() call clears the flag in that case too.
    if (server == 0) {
        ::dup2(fds[1], 3);
        ::fcntl(3, F_SETFD, 0);
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
        }
        ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    if (server < 0) {
        ::close(fds[0]);
        error_ = "cannot start Xvfb";
        return;
    }
    // Recorded before the display number is read, so that the destructor also stops a server that
    // never reports one.
    children_.push_back(server);
    std::string number;
    pollfd ready{fds[0], POLLIN, 0};
    char c = 0;
    // Ends at the newline, after 10 s without a byte, or at end of file. End of file can only come
    // because the parent closed its own write end above. "99\n" gives display ":99".
    while (::poll(&ready, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(fds[0]);
    if (number.empty()) {
        error_ = "Xvfb did not say its display";
        return;
    }
    display_ = ":" + number;
    if (!waitFor("xwininfo -root >/dev/null 2>&1", 10s)) {
        error_ = "Xvfb did not come up on " + display_;
        return;
    }
    // A pipeline's status is that of its last command, so this waits until xprop really prints a
    // window id, not merely until it runs.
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

// Newest first, so the X server, started first, outlives the programs that are connected to it.
DesktopSession::~DesktopSession() {
    while (!children_.empty()) {
        stop(children_.back());
        children_.pop_back();
    }
}

// The child becomes the program; the parent pauses briefly and then sorts the outcome: failed
// start, already ended, or running.
pid_t DesktopSession::spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    // DISPLAY is set first, so an entry in `env` can replace it. putenv() keeps the pointer it is
    // given, which is fine here because the child's copy of `env` lasts until exec.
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
        // The pid is reaped now and the kernel may reuse it, so it must stay out of children_,
        // where stop() could signal a stranger.
        ended_[pid] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return pid;
    }
    children_.push_back(pid);
    return pid;
}

// `env` is given to ip, and the program inherits it from there.
pid_t DesktopSession::spawnIn(const std::string& netns, const std::vector<std::string>& argv,
                              const std::vector<std::string>& env) {
    std::vector<std::string> inside{"ip", "netns", "exec", netns};
    inside.insert(inside.end(), argv.begin(), argv.end());
    return spawn(inside, env);
}

int DesktopSession::wait(pid_t pid, std::chrono::milliseconds timeout) {
    // spawn() has already reaped these, so waitpid() would only fail. The status is handed out
    // once; a second wait() for the same pid gives -1.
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
        // A negative result means there is no such child to wait for, so more polling cannot help.
        // After a timeout the child stays in children_ for the destructor.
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
    // 100 rounds of 20 ms give the program about 2 s to end on SIGTERM. SIGKILL cannot be caught,
    // so the last waitpid() may block.
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(20ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
}

// popen() starts an outer shell that sets DISPLAY and passes the command on as one single-quoted
// word, so a whole pipeline sees the variable and the test's own environment is unchanged. Each
// quote inside is closed, escaped and reopened: it's becomes 'it'\''s'.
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
    // Reads to end of file before pclose(), so a command with much output cannot block on a full
    // pipe.
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
        text.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    if (output)
        *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the command at least once, even with a zero timeout. The deadline is checked only between
// runs, so a slow command can overrun it. `output` holds the text of the last run.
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
    // xdotool prints one id per line; the first is kept.
    return window.substr(0, window.find('\n'));
}

bool DesktopSession::screenshot(const std::filesystem::path& file, const std::string& window) const {
    return sh("import -window " + window + " '" + file.string() + "'") == 0;
}

QRect DesktopSession::geometry(const std::string& window) const {
    std::string info;
    sh("xwininfo -id " + window, &info);
    // atoi() skips the blanks after the label and stops at the first non-digit, so "Width: 640"
    // gives 640. If xwininfo fails, no label is found and all four fields are -1.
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
    // The bus address names a socket that is not created here. The runtime folder is mode 0700
    // because the XDG rules demand access for its owner alone.
    return {"XDG_CONFIG_HOME=" + config.string(), "XDG_RUNTIME_DIR=" + runtime.string(),
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (root / "no-bus").string(), "QT_QPA_PLATFORM=xcb"};
}

std::size_t DesktopSession::lineCount(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::size_t n = 0;
    // A last line without a newline counts too: "a\nb" is 2.
    for (std::string line; std::getline(in, line);)
        ++n;
    return n;
}

bool DesktopSession::waitForLines(const std::filesystem::path& file, std::size_t lines,
                                  std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (lineCount(file) < lines && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Counts once more, so lines written during the last sleep still count.
    return lineCount(file) >= lines;
}

StartupMessages::StartupMessages(const std::string& display) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    // xcb_connect() returns an object even on failure, and it must be released. connection_ stays
    // null, which makes ok() false.
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return;
    }
    connection_ = c;
    const auto intern = [c](const char* name) {
        // The 0 asks the server to create the atom if it does not exist, so the ids are usable
        // before any program has sent such a message.
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        const std::uint32_t atom = reply ? reply->atom : 0;
        std::free(reply);
        return atom;
    };
    begin_ = intern("_NET_STARTUP_INFO_BEGIN");
    more_ = intern("_NET_STARTUP_INFO");
    // The messages go to the root windows with the property-change mask.
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    for (auto roots = xcb_setup_roots_iterator(xcb_get_setup(c)); roots.rem > 0; xcb_screen_next(&roots))
        xcb_change_window_attributes(c, roots.data->root, XCB_CW_EVENT_MASK, &mask);
    // Requests are buffered and handled in order, so waiting for this reply proves that the server
    // has processed the mask changes before it.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); // the mask is in place
}

StartupMessages::~StartupMessages() {
    if (connection_)
        xcb_disconnect(connection_);
}

void StartupMessages::read(std::chrono::milliseconds timeout) {
    pollfd p{xcb_get_file_descriptor(connection_), POLLIN, 0};
    // Events may already sit in xcb's queue, read along with earlier replies. Polling the socket
    // first could then wait for nothing.
    xcb_generic_event_t* event = xcb_poll_for_event(connection_);
    if (!event && ::poll(&p, 1, static_cast<int>(timeout.count())) > 0)
        event = xcb_poll_for_event(connection_);
    for (; event; event = xcb_poll_for_event(connection_)) {
        // The top bit marks events sent by another client, as these are; it is masked off to
        // compare the type.
        if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
            const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(event);
            if (m->format == 8 && (m->type == begin_ || m->type == more_)) {
                if (m->type == begin_)
                    partial_.clear();
                const char* data = reinterpret_cast<const char*>(m->data.data8);
                // Each event carries 20 bytes, and a zero byte ends the text. A 25-character text
                // takes two: 20 bytes without a zero, then 5 and the zero. partial_ keeps the
                // beginning between calls of read().
                const char* end = std::find(data, data + 20, '\0');
                partial_.append(data, end);
                if (end != data + 20)
                    messages_.push_back(std::exchange(partial_, {}));
            }
        }
        std::free(event);
    }
}

// messages_ is never emptied, so counts run from the moment of connecting: to wait for a second
// equal message, ask for 2, not 1.
int StartupMessages::waitFor(const std::string& message, int count, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto seen = [&] {
        return static_cast<int>(std::count(messages_.begin(), messages_.end(), message));
    };
    while (ok() && seen() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= 0ms)
            break;
        // Waits at most 100 ms at a time, then counts and checks the deadline again.
        read(std::min<std::chrono::milliseconds>(left, 100ms));
    }
    return seen();
}

} // namespace sl::test
