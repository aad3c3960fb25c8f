#pragma once

// The process starts here: raise the open-file limit, read the command line, choose the front end.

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

} // namespace sl::EntryPoint
