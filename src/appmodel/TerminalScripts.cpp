#include "appmodel/TerminalScripts.h"

#include "appmodel/CommandRunner.h"
#include "appmodel/CommandTemplate.h"
#include "appmodel/HostCopy.h"
#include "hostdata/AtomicFile.h"
#include "hostdata/Descriptor.h"
#include "hostdata/ExecutablePath.h"
#include "hostdata/HostParser.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sl::TerminalScripts {

namespace {

std::string systemMessage(int error) {
    return std::strerror(error);
}

// The folder's path without trailing slashes: with one, lstat and O_NOFOLLOW would look through a
// symbolic link at the folder's place.
std::string plainName(const std::filesystem::path& folder) {
    std::string name = folder.string();
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    return name;
}

// True when nobody but us (or root) can rename or replace entries of `parent`: it is sticky, ours,
// or root's and writable by nobody else.
bool isSafeParent(const std::string& parent, std::string& error) {
    struct stat info {};
    if (::stat(parent.c_str(), &info) != 0) {
        const int e = errno;
        error = "Could not open the folder " + parent + ": " + systemMessage(e);
        return false;
    }
    const bool safe = (info.st_mode & S_ISVTX) != 0 || info.st_uid == ::geteuid() ||
                      (info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0);
    if (!safe)
        error = "The folder " + parent + " can be changed by other users";
    return safe;
}

// Opens the folder itself, never a link to it, and checks the open folder (not the name, which
// could be swapped between a check and the use). On success the mode is 0700. -1 and `error` else.
int openPrivateFolder(const std::filesystem::path& folder, std::string& error) {
    const std::string name = plainName(folder);
    struct stat info {};
    if (::lstat(name.c_str(), &info) != 0) {
        const int e = errno;
        error = "Could not open the folder " + name + ": " + systemMessage(e);
        return -1;
    }
    if (S_ISLNK(info.st_mode)) {
        error = "The folder " + name + " is a symbolic link";
        return -1;
    }
    Descriptor fd(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        const int e = errno;
        error = e == ELOOP ? "The folder " + name + " is a symbolic link"
                           : "Could not open the folder " + name + ": " + systemMessage(e);
        return -1;
    }
    if (::fstat(fd.get(), &info) != 0) {
        const int e = errno;
        error = "Could not open the folder " + name + ": " + systemMessage(e);
        return -1;
    }
    if (!S_ISDIR(info.st_mode)) {
        error = name + " is not a folder";
        return -1;
    }
    if (info.st_uid != ::geteuid()) {
        error = "The folder " + name + " belongs to another user";
        return -1;
    }
    if ((info.st_mode & 07777) != folderMode && ::fchmod(fd.get(), folderMode) != 0) {
        const int e = errno;
        error = "Could not set the permissions of " + name + ": " + systemMessage(e);
        return -1;
    }
    return fd.release();
}

// A folder fit to hold the scripts when it is ours alone: owned by us, writable by nobody else.
bool isOwnPrivateFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

struct KnownTerminal {
    const char* name;
    const char* runOption; // "" when the program follows the terminal's name directly
};

// After x-terminal-emulator, the common terminals in a fixed order of preference.
constexpr std::array<KnownTerminal, 14> kTerminals{{
    {"x-terminal-emulator", "-e"},
    {"gnome-terminal", "--"},
    {"konsole", "-e"},
    {"xfce4-terminal", "-x"},
    {"mate-terminal", "-x"},
    {"lxterminal", "-e"},
    {"tilix", "-e"},
    {"terminator", "-x"},
    {"qterminal", "-e"},
    {"alacritty", "-e"},
    {"kitty", ""},
    {"foot", ""},
    {"xterm", "-e"},
    {"urxvt", "-e"},
}};

} // namespace

std::string scriptText(std::string_view command) {
    std::string text = "#!/bin/sh\n";
    text += command;
    text += '\n';
    return text;
}

std::string scriptName(const Uuid& id) {
    return "ping-" + id.string() + ".command";
}

std::optional<std::string> pingCommand(std::string_view address, std::optional<std::uint16_t> port) {
    // Quoting keeps the address one word, but a word starting with "-" would still be an option.
    if (address.empty() || address.front() == '-' || address.find('\0') != std::string_view::npos)
        return std::nullopt;
    const std::string quoted = CommandTemplate::shellQuoted(address);
    if (port)
        return "nc -vz " + quoted + " " + std::to_string(*port);
    if (HostParser::isIPv6Literal(address))
        return "ping6 " + quoted;
    return "ping " + quoted;
}

std::optional<std::string> pingCommand(const HostRecord& record) {
    return pingCommand(HostCopy::address(record), record.target.port);
}

std::filesystem::path privateFolderLocation() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
        const std::string dir = runtime;
        if (!dir.empty() && dir.front() == '/' && isOwnPrivateFolder(dir))
            return std::filesystem::path(dir) / "SonarLattice";
    }
    std::string temp = "/tmp";
    if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir && tmpdir[0] == '/')
        temp = tmpdir;
    return std::filesystem::path(temp) / ("SonarLattice-" + std::to_string(::geteuid()));
}

FolderResult preparePrivateFolder(const std::filesystem::path& given) {
    const std::string name = plainName(given);
    if (name.empty())
        return {std::nullopt, "No folder for the scripts"};
    const std::filesystem::path folder(name);
    if (folder.has_parent_path() && folder.parent_path() != folder) {
        try {
            AtomicFile::createFolders(folder.parent_path());
        } catch (const FileError& e) {
            return {std::nullopt, e.what()};
        }
        // Under a shared folder such as TMPDIR, another user could swap ours for their own.
        std::string error;
        if (!isSafeParent(folder.parent_path().string(), error))
            return {std::nullopt, error};
    }
    if (::mkdir(name.c_str(), folderMode) != 0 && errno != EEXIST) {
        const int e = errno;
        return {std::nullopt, "Could not create the folder " + name + ": " + systemMessage(e)};
    }
    std::string error;
    Descriptor fd(openPrivateFolder(folder, error));
    if (fd.get() < 0)
        return {std::nullopt, error};
    return {folder, {}};
}

ScriptResult writeScript(const std::filesystem::path& folder, std::string_view command) {
    std::string error;
    Descriptor dir(openPrivateFolder(folder, error));
    if (dir.get() < 0)
        return {std::nullopt, error};

    const std::string name = scriptName(Uuid::random());
    const std::string temporary = "." + name + ".tmp";
    const std::string text = scriptText(command);

    Descriptor file(::openat(dir.get(), temporary.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, scriptMode));
    if (file.get() < 0) {
        const int e = errno;
        return {std::nullopt, systemMessage(e)};
    }
    auto failWith = [&](int e) -> ScriptResult {
        ::unlinkat(dir.get(), temporary.c_str(), 0);
        return {std::nullopt, systemMessage(e)};
    };
    // The umask may have taken bits away; the owner must be able to run it.
    if (::fchmod(file.get(), scriptMode) != 0 || !AtomicFile::writeAll(file.get(), text) ||
        ::fsync(file.get()) != 0)
        return failWith(errno);
    if (::close(file.release()) != 0)
        return failWith(errno);
    if (::renameat(dir.get(), temporary.c_str(), dir.get(), name.c_str()) != 0)
        return failWith(errno);
    return {folder / name, {}};
}

ScriptResult makeScript(std::string_view command) {
    const FolderResult folder = preparePrivateFolder(privateFolderLocation());
    if (!folder.folder)
        return {std::nullopt, folder.error};
    return writeScript(*folder.folder, command);
}

std::optional<TerminalLaunch> chooseTerminal(const std::filesystem::path& script, const ProgramFinder& find) {
    for (const KnownTerminal& terminal : kTerminals) {
        const auto program = find(terminal.name);
        if (!program)
            continue;
        TerminalLaunch launch{*program, {}};
        if (terminal.runOption[0] != '\0')
            launch.arguments.emplace_back(terminal.runOption);
        launch.arguments.push_back(script.string());
        return launch;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> findOnPath(std::string_view name) {
    return ExecutablePath::find(name);
}

bool open(const std::filesystem::path& script) {
    const auto terminal = chooseTerminal(script, findOnPath);
    if (!terminal)
        return false;
    // Every word quoted: the runner's shell only starts the terminal.
    std::string command = "exec " + CommandTemplate::shellQuoted(terminal->program.string());
    for (const std::string& argument : terminal->arguments)
        command += " " + CommandTemplate::shellQuoted(argument);
    return CommandRunner::launch(command).has_value();
}

} // namespace sl::TerminalScripts
