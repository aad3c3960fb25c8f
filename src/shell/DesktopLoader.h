#pragma once

// Finds and loads the window front end, a module beside the program, for a window start; a report
// run never gets here, so it maps no desktop library. Main thread, once per process.

#include <filesystem>
#include <string>
#include <vector>

namespace sl::DesktopLoader {

// The module's file name and its one entry: `int sl_desktop_main(int argc, char** argv)` takes
// the whole command line (program path first) and returns the exit status.
inline constexpr const char* moduleName = "sonarlattice-desktop.so";
inline constexpr const char* entryName = "sl_desktop_main";
using Entry = int (*)(int argc, char** argv);

// Where the module may be for a program at `executable`, in the order tried: beside it (the build
// folder), then `installedFolder` taken relative to the program's folder (an installed tree).
std::vector<std::filesystem::path> candidates(const std::filesystem::path& executable,
                                              const std::filesystem::path& installedFolder);

// The running program's own path (/proc/self/exe); empty when it cannot be read.
std::filesystem::path ownExecutable();

// Loads the first candidate that exists and returns its entry, or nothing with `error` saying
// which file is missing, damaged (cut short: its ELF headers point past its end) or why it would
// not load.
Entry load(const std::vector<std::filesystem::path>& paths, std::string& error);

// A window start: loads the module of this program and runs it. Without one it prints one line on
// standard error and returns 1.
int run(int argc, char** argv);

} // namespace sl::DesktopLoader
