#pragma once

// Reading a user's text file (host lists) whatever its Unicode encoding form. Any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sl::TextFile {

// The file's text as UTF-8. UTF-16 when it starts with a byte-order mark (FF FE little-endian,
// FE FF big-endian; the mark dropped), else UTF-8 (a leading EF BB BF dropped) with every
// ill-formed sequence replaced by U+FFFD. Line ends are left as they are.
// Throws FileError (hostdata/AtomicFile.h) with the system's message when the file cannot be read;
// decoding never fails.
std::string read(const std::filesystem::path& file);

// The same without an exception: nothing when the file cannot be read, and then, when asked,
// the system's message in `error`.
std::optional<std::string> tryRead(const std::filesystem::path& file, std::string* error = nullptr);

// The decoding step alone, for bytes already in memory.
std::string decode(std::string_view bytes);

} // namespace sl::TextFile
