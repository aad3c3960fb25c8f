#pragma once

// Reading a user's text file (host lists) whatever its Unicode encoding form. Any thread.
// Every file a user names is read through here: only regular files (or links to them) are read,
// opened without blocking, so a FIFO, a device or a directory fails at once instead of freezing
// the caller or filling memory without end; and a file past a size cap fails too. A caller that
// exists to wait for its input (a report run) may ask for pipes and FIFOs as well: those are read
// to their end, under the same cap.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sl::TextFile {

// The cap for host lists, in bytes: far beyond any real list, well below what would exhaust memory.
inline constexpr std::size_t maxBytes = std::size_t{256} << 20;

// What is read besides regular files. `pipes`: a pipe (/dev/stdin fed by another command,
// /dev/fd/N of a process substitution) or a FIFO, read until its writers are done; opening a FIFO
// waits for a writer, so only a caller that may wait for ever asks for this.
enum class Accept { regularFiles, pipes };

// The file's bytes as they are, at most `limit` of them. Throws FileError (hostdata/AtomicFile.h)
// with the system's message when the file cannot be opened or read, "Is a directory" for a
// folder, "Not a regular file" for a socket, a device or (unless accepted) a FIFO or pipe, and
// "File too large" for one past `limit` (also when it grows past it while it is read). A read of
// a regular file that would wait fails too.
std::string readBytes(const std::filesystem::path& file, std::size_t limit = maxBytes,
                      Accept accept = Accept::regularFiles);

// The file's text as UTF-8. UTF-16 when it starts with a byte-order mark (FF FE little-endian,
// FE FF big-endian; the mark dropped), else UTF-8 (a leading EF BB BF dropped) with every
// ill-formed sequence replaced by U+FFFD. Line ends are left as they are.
// Throws FileError as readBytes does (with `maxBytes`); decoding never fails.
std::string read(const std::filesystem::path& file, Accept accept = Accept::regularFiles);

// The same without an exception: nothing when the file cannot be read, and then, when asked,
// the system's message in `error`.
std::optional<std::string> tryRead(const std::filesystem::path& file, std::string* error = nullptr);

// The decoding step alone, for bytes already in memory.
std::string decode(std::string_view bytes);

} // namespace sl::TextFile
