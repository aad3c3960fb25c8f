#include "appmodel/ProcessZone.h"

#include "hostdata/LocalZone.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

extern char** environ;

namespace sl::ProcessZone {
namespace {

// The user's TZ is kept in the environment itself, not in a variable of this library: the desktop
// module carries its own copy of it. Its value is the user's whole entry "TZ=...", or empty when
// TZ was unset.
constexpr std::string_view keeper = "SONARLATTICE_USER_TZ";

} // namespace

void settle() {
    ::unsetenv(std::string(keeper).c_str()); // from an earlier call: TZ as it is now is the user's
    const char* tz = std::getenv("TZ");
    const std::optional<std::string> value = LocalZone::readableValue(tz);
    if (!value)
        return;
    ::setenv(std::string(keeper).c_str(), tz != nullptr ? ("TZ=" + std::string(tz)).c_str() : "", 1);
    ::setenv("TZ", value->c_str(), 1);
}

std::vector<char*> commandEnvironment() {
    std::vector<char*> entries;
    char* kept = nullptr;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (text.size() > keeper.size() && text.starts_with(keeper) && text[keeper.size()] == '=')
            kept = *entry;
        else
            entries.push_back(*entry);
    }
    if (kept != nullptr) {
        std::erase_if(entries, [](const char* entry) { return std::strncmp(entry, "TZ=", 3) == 0; });
        char* user = kept + keeper.size() + 1;
        if (std::strncmp(user, "TZ=", 3) == 0)
            entries.push_back(user);
    }
    entries.push_back(nullptr);
    return entries;
}

} // namespace sl::ProcessZone
