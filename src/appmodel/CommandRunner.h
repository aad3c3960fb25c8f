#pragma once

// Starts user commands ("/bin/sh -c TEXT") in the background and forgets them. Standard input,
// output and error are /dev/null and the child gets no other descriptor of ours. ProcessKeeper
// reaps every child it started, on its own thread, so no zombie stays behind and the caller never
// waits; it never reaps children it did not start.

#include "appmodel/Ports.h"

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

namespace sl {

namespace CommandRunner {

// Trims the command; blank: nothing. Launch failures are dropped silently. Returns at once. A
// command of any length runs: past the system's limit for one argument it is handed to the shell
// as a script in memory.
// Any thread (the model calls it on the main thread).
void run(std::string_view command);

// run() for callers that want the child: its pid, or nothing when blank or not started.
std::optional<pid_t> launch(std::string_view command);

} // namespace CommandRunner

// Holds every command process started and not yet ended; its reaper thread (started on first use,
// alive for the rest of the process) removes each when it ends. Thread-safe.
class ProcessKeeper {
public:
    static ProcessKeeper& shared();

    // Starts watching `pid`, a child of this process.
    void add(pid_t pid);
    // The children not yet ended.
    std::vector<pid_t> running() const;

private:
    ProcessKeeper();
    void reaperLoop();
    void watchWithThread(pid_t pid);

    mutable std::mutex lock_;
    std::unordered_map<pid_t, int> running_; // pid -> pidfd (-1 when watched by its own thread)
    int wakeFd_ = -1;
};

// The CommandSink port on the real runner.
class ShellCommandSink : public CommandSink {
public:
    void run(const std::string& command) override;
};

} // namespace sl
