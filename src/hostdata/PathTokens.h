#pragma once

// Expansion of the paths that users type (report, auto-export, log and load-file paths).
// Pure apart from the clock, the time zone and the password database; any thread.

#include "hostdata/Models.h"

#include <string>
#include <string_view>

namespace sl::PathTokens {

// Trims Unicode white space and line breaks; gives "" when nothing is left. Otherwise replaces
// every "{date}" with the local date "yyyyMMdd" and then every "{time}" with the local time
// "HHmmss" (one instant for both), and expands a leading "~" or "~user" component to that home
// folder ("~" alone: $HOME, else the password database). An unknown user keeps the tilde.
std::string expand(std::string_view path);
std::string expand(std::string_view path, TimeStamp now);

} // namespace sl::PathTokens
