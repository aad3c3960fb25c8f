#pragma once

// Finding a program the way a shell would, without a shell. Any thread.

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace sl::ExecutablePath {

// The first executable regular file `name` in the absolute folders of PATH (relative entries are
// skipped: they would depend on the working folder; an unset PATH reads as
// "/usr/local/bin:/usr/bin:/bin"), then in `fallbacks`. A name holding "/" finds nothing.
std::optional<std::filesystem::path> find(std::string_view name,
                                          std::initializer_list<std::string_view> fallbacks = {});

} // namespace sl::ExecutablePath
