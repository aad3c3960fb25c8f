#pragma once

// Ping scripts opened in a terminal window. A script is a small file "#!/bin/sh\n" COMMAND "\n",
// mode 0700, named "ping-" UUID ".command", in a private folder of the user: only the user can
// create or swap files there, so what a terminal runs is what was written. Scripts stay after use.
//
// Blocking file-system calls on the caller's thread (the model calls them on the main thread);
// the environment is read at each call. Failures are values with a message for the status line.

#include "hostdata/Models.h"
#include "hostdata/Uuid.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace sl::TerminalScripts {

inline constexpr mode_t scriptMode = 0700;
inline constexpr mode_t folderMode = 0700;

std::string scriptText(std::string_view command);
std::string scriptName(const Uuid& id);

// "ping 'ADDRESS'", "ping6 'ADDRESS'" for an IPv6 literal, or "nc -vz 'ADDRESS' PORT" with a
// port; the address (resolved, else the host) is always one single-quoted shell word. Nothing for
// an address a tool would read as an option (leading "-") or one holding a NUL byte.
std::optional<std::string> pingCommand(const HostRecord& record);
std::optional<std::string> pingCommand(std::string_view address, std::optional<std::uint16_t> port);

// $XDG_RUNTIME_DIR/SonarLattice when that variable names an absolute folder of this user that
// nobody else can write to; otherwise ${TMPDIR:-/tmp}/SonarLattice-UID.
std::filesystem::path privateFolderLocation();

struct FolderResult {
    std::optional<std::filesystem::path> folder;
    std::string error; // when no folder
};

// Creates `folder` with mode 0700 (parents as needed), or accepts an existing one after checking
// it: a real folder (not a symbolic link) owned by this user; its mode is then set to 0700.
FolderResult preparePrivateFolder(const std::filesystem::path& folder);

struct ScriptResult {
    std::optional<std::filesystem::path> file;
    std::string error; // when no file
};

// Writes a new script for `command` into `folder` (checked again as above) atomically: the file
// appears whole with mode 0700 or not at all.
ScriptResult writeScript(const std::filesystem::path& folder, std::string_view command);
// The private folder, prepared, and a new script in it.
ScriptResult makeScript(std::string_view command);

// A terminal program and its arguments (the program's own name not included).
struct TerminalLaunch {
    std::filesystem::path program;
    std::vector<std::string> arguments;

    friend bool operator==(const TerminalLaunch&, const TerminalLaunch&) = default;
};

// Looks a program name up; the real one is findOnPath.
using ProgramFinder = std::function<std::optional<std::filesystem::path>(std::string_view name)>;

// "x-terminal-emulator -e SCRIPT" when that exists, else the first common terminal found, each
// with its own way of running one program; nothing when none is installed.
std::optional<TerminalLaunch> chooseTerminal(const std::filesystem::path& script, const ProgramFinder& find);

// The first executable regular file of that name in the folders of $PATH.
std::optional<std::filesystem::path> findOnPath(std::string_view name);

// Starts a terminal for the script in the background (never waited for); false when no
// terminal was found or it could not be started.
bool open(const std::filesystem::path& script);

} // namespace sl::TerminalScripts
