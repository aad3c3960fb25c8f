#pragma once

// The process starts here: raise the open-file limit, read the command line, choose the front end.
// A window start loads the desktop module (shell/DesktopLoader.h); everything else runs without it.

#include <cstdint>
#include <optional>

namespace sl::EntryPoint {

inline constexpr std::uint64_t openFileCeiling = 8192;

// The soft limit to set for the current (soft, hard) pair, or nothing to leave it alone: the
// smaller of the hard limit and 8192, only when that is above the soft limit. Never lowers it.
std::optional<std::uint64_t> raisedSoftLimit(std::uint64_t soft, std::uint64_t hard);

// Applies raisedSoftLimit to RLIMIT_NOFILE; failures are ignored.
void raiseOpenFileLimit();

// Runs the program; returns the process's exit status.
int main(int argc, char** argv);

// Flushes the program's own streams (standard output and error) and ends the process with
// `status` at once: probe threads and lookups live for the process and are not joined, so static
// destructors must not run under them. Other stdio streams are left alone, since a name-service
// module may still hold one for a lookup that was abandoned, and flushing it would wait for that.
[[noreturn]] void finish(int status);

} // namespace sl::EntryPoint
