#include "appmodel/CommandRunner.h"

#include "appmodel/ProcessZone.h"

#include "hostdata/AtomicFile.h"
#include "hostdata/TextUtil.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace sl {

namespace {

int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    // Called through syscall() so that no libc wrapper is needed. A kernel without the call
    // returns -1, which sends add() to its thread fallback.
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

// Commands from this length on go to the shell as a script, not as an argument.
constexpr std::size_t longCommand = 100000;

// An in-memory file holding "close fd 3, then the command", positioned at its start; -1 on
// failure.
int scriptOf(const std::string& command) {
    const int fd = ::memfd_create("sonarlattice-command", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    // Writing leaves the offset at the end, and a shell reading from there would see an empty
    // script, hence the seek back to 0.
    if (!AtomicFile::writeAll(fd, "exec 3<&-\n" + command + "\n") || ::lseek(fd, 0, SEEK_SET) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void reap(pid_t pid) {
    // A signal can interrupt the wait before the child has ended, so only EINTR repeats it.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

namespace CommandRunner {

std::optional<pid_t> launch(std::string_view command) {
    const std::string text(TextUtil::trimmed(command));
    if (text.empty())
        return std::nullopt;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return std::nullopt;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return std::nullopt;
    }
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    // Signal dispositions and mask as a fresh process has them, whatever this process ignores.
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM})
        sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attributes, &empty);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    char shell[] = "/bin/sh";
    char dashC[] = "-c";
    char script[] = "/proc/self/fd/3";
    std::string body = text;
    char* argv[] = {shell, dashC, body.data(), nullptr};
    // One argument may hold at most MAX_ARG_STRLEN bytes; a longer command goes to the shell as a
    // script in memory on descriptor 3, which the script closes first.
    int scriptFd = -1;
    if (text.size() >= longCommand) {
        scriptFd = scriptOf(text);
        if (scriptFd < 0) {
            posix_spawnattr_destroy(&attributes);
            posix_spawn_file_actions_destroy(&actions);
            return std::nullopt;
        }
        posix_spawn_file_actions_adddup2(&actions, scriptFd, 3);
        posix_spawn_file_actions_addclosefrom_np(&actions, 4);
        argv[1] = script;
        argv[2] = nullptr;
    } else {
        // The command must not hold our sockets or files open.
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    }
    pid_t pid = -1;
    // The user's own TZ, not the one this process reads its zone with.
    std::vector<char*> environment = ProcessZone::commandEnvironment();
    const int rc = posix_spawn(&pid, shell, &actions, &attributes, argv, environment.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (scriptFd >= 0)
        ::close(scriptFd);
    if (rc != 0)
        return std::nullopt;
    ProcessKeeper::shared().add(pid);
    return pid;
}

void run(std::string_view command) {
    (void)launch(command);
}

} // namespace CommandRunner

ProcessKeeper& ProcessKeeper::shared() {
    // Never destroyed: its thread runs until the process ends.
    static ProcessKeeper* keeper = new ProcessKeeper();
    return *keeper;
}

ProcessKeeper::ProcessKeeper() {
    // Non-blocking, so neither add() nor the reaper can hang on it. If it cannot be created, no
    // reaper thread starts and add() gives each child its own thread.
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ >= 0)
        std::thread([this] { reaperLoop(); }).detach();
}

void ProcessKeeper::add(pid_t pid) {
    const int fd = wakeFd_ >= 0 ? openPidfd(pid) : -1;
    if (fd < 0) {
        {
            // Entered before the waiting thread starts, as that thread erases the entry and could
            // otherwise do so too early.
            std::lock_guard guard(lock_);
            running_[pid] = -1;
        }
        watchWithThread(pid);
        return;
    }
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    {
        std::lock_guard guard(lock_);
        running_[pid] = fd;
    }
    // The reaper may be sleeping in poll() on a list without this child. The write makes it return
    // and rebuild the list.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(wakeFd_, &one, sizeof one);
}

std::vector<pid_t> ProcessKeeper::running() const {
    std::lock_guard guard(lock_);
    std::vector<pid_t> pids;
    pids.reserve(running_.size());
    for (const auto& [pid, fd] : running_)
        pids.push_back(pid);
    return pids;
}

// Fallback without pidfds: one waiting thread per child.
void ProcessKeeper::watchWithThread(pid_t pid) {
    std::thread([this, pid] {
        reap(pid);
        std::lock_guard guard(lock_);
        running_.erase(pid);
    }).detach();
}

void ProcessKeeper::reaperLoop() {
    std::vector<pollfd> fds;
    std::vector<pid_t> pids;
    for (;;) {
        // Slot 0 is the wake descriptor in both vectors, so fds[i] and pids[i] belong to the same
        // child from index 1 on.
        fds.assign(1, pollfd{wakeFd_, POLLIN, 0});
        pids.assign(1, 0);
        {
            std::lock_guard guard(lock_);
            // Entries with -1 have their own waiting thread and must not be reaped here as well.
            for (const auto& [pid, fd] : running_)
                if (fd >= 0) {
                    fds.push_back(pollfd{fd, POLLIN, 0});
                    pids.push_back(pid);
                }
        }
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno != EINTR)
                return;
            continue;
        }
        // Reading sets the counter back to zero; otherwise poll() would return at once on every
        // pass.
        if (fds[0].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto got = read(wakeFd_, &count, sizeof count);
        }
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents == 0)
                continue;
            // A pidfd becomes readable when its process ends, so this wait does not hold up the
            // other children.
            reap(pids[i]);
            close(fds[i].fd);
            std::lock_guard guard(lock_);
            running_.erase(pids[i]);
        }
    }
}

void ShellCommandSink::run(const std::string& command) {
    CommandRunner::run(command);
}

} // namespace sl
