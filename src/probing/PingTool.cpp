#include "hostdata/ExecutablePath.h"
#include "probing/PingArguments.h"
#include "probing/PingReportParser.h"
#include "probing/PingService.h"
#include "probing/ResumeOnce.h"

#include <asio/dispatch.hpp>
#include <asio/error.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace sl::PingService {
namespace {

using std::chrono::milliseconds;

// After the tool has exited, output still arriving from a descendant that kept the pipe open is
// waited for this long at most.
constexpr milliseconds drainLimit{250};
// A tool that ignores the watchdog's SIGTERM gets SIGKILL this much later.
constexpr milliseconds killGrace{1000};
// Without a pidfd (kernels before 5.3) the exit is polled.
constexpr milliseconds exitPoll{10};

std::string errorText(int error) {
    char buffer[256];
    return strerror_r(error, buffer, sizeof buffer);
}

// Ours, with messages in the untranslated form that the parser reads.
std::vector<std::string> toolEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string_view v(*e);
        if (v.starts_with("LC_") || v.starts_with("LANG=") || v.starts_with("LANGUAGE=")) {
            continue;
        }
        env.emplace_back(v);
    }
    env.emplace_back("LC_ALL=C");
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (std::string& s : strings) {
        out.push_back(s.data());
    }
    out.push_back(nullptr);
    return out;
}

// Keeps a pipe end clear of the standard descriptors, which the child's set-up replaces.
int aboveStandard(int fd) {
    if (fd > 2) {
        return fd;
    }
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

struct Spawned {
    pid_t pid = -1;
    int output = -1; // read end of the pipe that gets both output streams
    int error = 0;
};

// The child: stdin /dev/null, stdout and stderr into one pipe, no other descriptor, its own
// process group (so the watchdog reaches its descendants), default signal handling.
Spawned spawnTool(const std::string& program, const std::vector<std::string>& args) {
    Spawned result;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        result.error = errno;
        return result;
    }
    fds[0] = aboveStandard(fds[0]);
    fds[1] = aboveStandard(fds[1]);
    if (fds[0] < 0 || fds[1] < 0) {
        result.error = errno;
        if (fds[0] >= 0) {
            close(fds[0]);
        }
        if (fds[1] >= 0) {
            close(fds[1]);
        }
        return result;
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGALRM, SIGCHLD, SIGUSR1, SIGUSR2}) {
        sigaddset(&defaults, sig);
    }
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argStrings;
    argStrings.push_back(program);
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<std::string> envStrings = toolEnvironment();
    std::vector<char*> argv = pointers(argStrings);
    std::vector<char*> envp = pointers(envStrings);

    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        result.error = rc;
        return result;
    }
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    result.pid = pid;
    result.output = fds[0];
    return result;
}

// One run of the tool. Every member is touched only on `strand`, except in the destructor.
struct PingJob : std::enable_shared_from_this<PingJob> {
    PingJob(const asio::any_io_executor& executor, std::shared_ptr<ResumeOnce<PingSample>> resume)
        : strand(asio::make_strand(executor)), output(strand), exitWatch(strand), watchdog(strand),
          killTimer(strand), pollTimer(strand), drainTimer(strand), once(std::move(resume)) {}

    // Reached with the child unreaped only when the io_context is torn down mid-run.
    ~PingJob() {
        if (pid > 0 && !reaped) {
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    asio::strand<asio::any_io_executor> strand;
    asio::posix::stream_descriptor output;
    asio::posix::stream_descriptor exitWatch; // pidfd
    asio::steady_timer watchdog;
    asio::steady_timer killTimer;
    asio::steady_timer pollTimer;
    asio::steady_timer drainTimer;
    std::shared_ptr<ResumeOnce<PingSample>> once;

    pid_t pid = -1;
    TimeStamp sentAt;
    bool killed = false; // the watchdog ended the tool
    bool exited = false; // seen gone: reaped here, or by another part of the process
    bool reaped = false;
    bool readDone = false;
    bool drainExpired = false;
    bool finished = false;
    std::string text;
    std::array<char, 16384> chunk{};

    // Takes the descriptors over; before any operation is started, so off the strand is fine.
    void adopt(int outputFd, int pidfd) {
        std::error_code ec;
        output.assign(outputFd, ec);
        if (ec) {
            close(outputFd);
            readDone = true;
        }
        if (pidfd >= 0) {
            exitWatch.assign(pidfd, ec);
            if (ec) {
                close(pidfd);
            }
        }
    }

    void begin(milliseconds limit) {
        if (!readDone) {
            readMore();
        }
        if (exitWatch.is_open()) {
            waitExit();
        } else {
            pollExit();
        }
        watchdog.expires_after(limit);
        watchdog.async_wait([self = shared_from_this()](const std::error_code& error) {
            if (!error) {
                self->timeUp();
            }
        });
    }

    void readMore() {
        output.async_read_some(asio::buffer(chunk),
                               [self = shared_from_this()](const std::error_code& error, std::size_t n) {
                                   self->keep(n);
                                   if (error || self->drainExpired) {
                                       self->readDone = true;
                                       self->maybeFinish();
                                   } else {
                                       self->readMore();
                                   }
                               });
    }

    void keep(std::size_t n) {
        const std::size_t room = pingOutputLimit - std::min(text.size(), pingOutputLimit);
        text.append(chunk.data(), std::min(n, room));
    }

    void waitExit() {
        exitWatch.async_wait(asio::posix::stream_descriptor::wait_read,
                             [self = shared_from_this()](const std::error_code& error) {
                                 if (error == asio::error::operation_aborted) {
                                     return;
                                 }
                                 // A descriptor that cannot be waited on: poll from now on.
                                 self->checkExit(!error);
                             });
    }

    void pollExit() {
        pollTimer.expires_after(exitPoll);
        pollTimer.async_wait([self = shared_from_this()](const std::error_code& error) {
            if (!error) {
                self->checkExit(false);
            }
        });
    }

    void checkExit(bool watching) {
        siginfo_t info{};
        // Peek first: while the tool is an unreaped zombie its pid (and group id) cannot be reused,
        // so what is left of its process group can still be ended safely.
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid) {
            kill(-pid, SIGKILL);
        }
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == 0 || (r < 0 && errno == EINTR)) {
            if (watching) {
                waitExit();
            } else {
                pollExit();
            }
            return;
        }
        // r < 0 (ECHILD): another part of the process reaped it; it is gone either way.
        reaped = true;
        exited = true;
        watchdog.cancel();
        killTimer.cancel();
        std::error_code ignored;
        exitWatch.close(ignored);
        if (!readDone) {
            drainTimer.expires_after(drainLimit);
            drainTimer.async_wait([self = shared_from_this()](const std::error_code& error) {
                if (!error) {
                    self->drainExpired = true;
                    std::error_code ignoredToo;
                    self->output.cancel(ignoredToo);
                }
            });
        }
        maybeFinish();
    }

    void signalGroup(int sig) {
        if (kill(-pid, sig) != 0) {
            kill(pid, sig);
        }
    }

    void timeUp() {
        if (exited) {
            return;
        }
        killed = true;
        signalGroup(SIGTERM);
        killTimer.expires_after(killGrace);
        killTimer.async_wait([self = shared_from_this()](const std::error_code& error) {
            if (!error && !self->exited) {
                self->signalGroup(SIGKILL);
            }
        });
    }

    void maybeFinish() {
        if (finished || !exited || !readDone) {
            return;
        }
        finished = true;
        drainTimer.cancel();
        pollTimer.cancel();
        std::error_code ignored;
        output.close(ignored);

        ParsedPing parsed = PingReportParser::parse(text);
        if (!parsed.success && killed) {
            parsed.error = "Timeout";
        }
        PingSample s;
        s.success = parsed.success;
        s.latencyMs = parsed.latencyMs;
        s.ttl = parsed.ttl;
        s.replyAddress = parsed.replyAddress;
        s.address = parsed.address;
        if (parsed.error) {
            s.error = OptionalText::interned(*parsed.error); // the reason table's texts
        }
        s.sentAt = sentAt;
        once->resume(std::move(s));
    }
};

// A descriptor that polls readable once the child has exited (close-on-exec); -1 where the
// kernel has none. Called directly: the C library's declaration is not usable from C++ here.
int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

PingSample couldNotStart(int error, TimeStamp sentAt) {
    PingSample s;
    s.error = "Could not start ping (" + errorText(error) + ")";
    s.sentAt = sentAt;
    return s;
}

} // namespace

std::optional<std::string> findPingTool() {
    if (auto found = ExecutablePath::find("ping", {"/usr/bin", "/bin"}))
        return found->string();
    return std::nullopt;
}

asio::awaitable<PingSample> runPing(bool ipv6, std::string host, PingRequest request, TimeStamp sentAt,
                                    std::string program) {
    if (program.empty()) {
        if (auto found = findPingTool()) {
            program = *found;
        } else {
            co_return couldNotStart(ENOENT, sentAt);
        }
    }
    const std::vector<std::string> args = PingArguments::make(ipv6, host, request);
    const long long t = std::max(request.timeoutMs, 100);
    const milliseconds limit{t + 1000};
    const asio::any_io_executor executor = co_await asio::this_coro::executor;

    PingSample result = co_await awaitOnce<PingSample>([&](std::shared_ptr<ResumeOnce<PingSample>> once) {
        const Spawned child = spawnTool(program, args);
        if (child.pid < 0) {
            once->resume(couldNotStart(child.error, sentAt));
            return;
        }
        auto job = std::make_shared<PingJob>(executor, std::move(once));
        job->pid = child.pid;
        job->sentAt = sentAt;
        job->adopt(child.output, openPidfd(child.pid));
        asio::dispatch(job->strand, [job, limit] { job->begin(limit); });
    });
    co_return result;
}

} // namespace sl::PingService
