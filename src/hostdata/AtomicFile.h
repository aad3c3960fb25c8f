#pragma once

// Whole-file writes that never leave a half-written target, and the folder creation that the
// report, log and settings writers share. Blocking POSIX calls on the caller's thread; no state.

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace sl {

// A failed file-system operation. what() is a message fit for the status line: the system's own
// text (strerror), prefixed by the folder for a folder that could not be created.
class FileError : public std::runtime_error {
public:
    FileError(std::error_code code, const std::string& message) : std::runtime_error(message), code_(code) {}
    const std::error_code& code() const noexcept { return code_; }

private:
    std::error_code code_;
};

namespace AtomicFile {

// Creates `folder` and any missing parents; an existing folder is no error. A path component
// that exists but is no folder fails with ENOTDIR. Throws FileError("Could not create the folder
// FOLDER: MESSAGE").
void createFolders(const std::filesystem::path& folder);

// Throws FileError("Is a directory") when `target` names no file: empty, ending in "/", "." or "..".
// Writers call it before they create any folder.
void requireFileName(const std::filesystem::path& target);

// Writes `bytes` to `target`. A symbolic link is followed and the file it names is the target (so
// the link stays). A regular file, or a path where nothing is yet, is written atomically: a new
// temporary file with a short fixed-length name in the target's folder, flushed to disk and renamed
// over it; on any failure the temporary file is removed and the target is left as it was. A
// character device or FIFO is written directly (a FIFO without a reader fails at once); a folder or
// any other kind is refused. Throws FileError(strerror, or "Not a regular file"); when no temporary
// file can be made beside an existing target, the message is the one for writing the target. The
// parent folder must exist. A new file gets mode 0666 less the umask; a replaced file keeps its
// permission bits.
void write(const std::filesystem::path& target, std::string_view bytes);

// The same, with the bytes made in pieces: `produce` is called once and hands each piece to the
// function it is given, so a large file never has to sit in memory whole. An exception from
// `produce` removes the temporary file and goes out as it is.
using Producer = std::function<void(const std::function<void(std::string_view)>& put)>;
void write(const std::filesystem::path& target, const Producer& produce);

// Writes all of `bytes` to `fd`, going on after interruptions; false on an error (see errno).
bool writeAll(int fd, std::string_view bytes);

} // namespace AtomicFile
} // namespace sl
