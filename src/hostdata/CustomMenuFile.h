#pragma once

// CustomMenu.ini: the user-edited entries of the host table's custom menu. Pure; any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sl {

struct CustomMenuItem {
    std::int64_t id = 0; // N of its CaptionN key; unique within one parse
    std::string title;   // "-" for a separator
    std::string command; // template run per selected host; empty for a separator or without CommandN
    bool isSeparator = false;

    friend bool operator==(const CustomMenuItem&, const CustomMenuItem&) = default;
};

namespace CustomMenuFile {

// Lines of CaptionN=... and CommandN=... (keys without regard to case, N a signed decimal);
// "#" comments and "[" section lines are skipped. LF, CR LF and a lone CR all end a line.
// Entries in ascending N; an empty caption gives none, "-" gives a separator. Never fails.
std::vector<CustomMenuItem> parse(std::string_view text);

} // namespace CustomMenuFile
} // namespace sl
