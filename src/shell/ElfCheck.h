#pragma once

// Whether an ELF object holds every byte its headers point at, read before the dynamic loader maps
// it: the loader maps segments past the end of a cut-short file and the process then dies of a bus
// error on first touch. No Qt; any thread; keeps no state.
//
// Every offset and count is checked against the file's size before it is used, so any input (a
// cut, a corrupt or a hostile file) gives an answer without reading out of bounds.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace sl::ElfCheck {

// Copies `length` bytes at `offset` of the object into `out`; false when they cannot be read.
// Only ranges inside `size` are ever asked for.
using Reader = std::function<bool(std::uint64_t offset, void* out, std::size_t length)>;

// Why an object of `size` bytes cannot be mapped whole ("it is cut short: ..." or "its ... are
// malformed"), or empty when its program headers, its loadable segments and its section header
// table lie inside it. What is no ELF object of this machine's class and byte order gives empty
// too: the dynamic loader names that itself.
std::string problem(std::uint64_t size, const Reader& read);

// The same for bytes in memory.
std::string problem(std::string_view image);

// The same for a file; empty when the file cannot be opened or read (the loader says why).
std::string fileProblem(const std::filesystem::path& file);

} // namespace sl::ElfCheck
