/*
 * Turns a path as typed into a usable one: the text is trimmed, the date and time tokens are
 * filled in, and only then is a leading tilde resolved. The home folder comes from the environment
 * or, failing that, from the password database. A tilde that cannot be resolved leaves the path
 * otherwise expanded.
 */
#include "hostdata/PathTokens.h"

#include "hostdata/LocalZone.h"
#include "hostdata/TextUtil.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace sl {
namespace {

// Formats in the local time zone as the environment names it now, whatever the display settings
// say; read for this expansion only, so no other formatter's zone changes.
std::string stamp(const char* pattern, TimeStamp when) {
    std::tm local{};
    if (!LocalZone().localTime(when, local))
        return {};
    char buffer[32];
    const std::size_t n = std::strftime(buffer, sizeof buffer, pattern, &local);
    return std::string(buffer, n);
}

// The search resumes after the inserted value, so inserted text is not expanded again. The token
// must not be empty, or the loop would not end.
void replaceAll(std::string& text, std::string_view token, const std::string& value) {
    for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
        text.replace(at, token.size(), value);
}

std::vector<char> passwdBuffer() {
    // sysconf gives -1 when the system states no limit, hence the fallback size.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    return std::vector<char>(size > 0 ? static_cast<std::size_t>(size) : 16384);
}

// Home folder of a named user, or of the current user when `user` is empty.
std::optional<std::string> homeFolder(const std::string& user) {
    if (user.empty()) {
        if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
            return std::string(home);
    }
    std::vector<char> buffer = passwdBuffer();
    // Each ERANGE doubles the buffer: from 16384 bytes, the sixth and last attempt has 524288.
    for (int attempt = 0; attempt < 6; ++attempt) {
        passwd entry{};
        passwd* found = nullptr;
        const int error = user.empty()
                              ? ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)
                              : ::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // An unknown user is reported as error 0 with `found` null, so both are tested.
        if (error != 0 || found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0')
            return std::nullopt;
        // pw_dir points into `buffer`, so the text is copied before the buffer goes away.
        return std::string(found->pw_dir);
    }
    return std::nullopt;
}

std::string expandTilde(const std::string& path) {
    const std::size_t slash = path.find('/');
    // "~bob/logs" has its slash at 4, so 3 characters from index 1 give "bob"; "~/logs" gives "".
    const std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    const std::optional<std::string> home = homeFolder(user);
    if (!home)
        return path;
    std::string rest = slash == std::string::npos ? std::string() : path.substr(slash);
    std::string result = *home;
    // "/" as home folder: avoid a doubled slash.
    while (!rest.empty() && result.size() > 1 && result.back() == '/')
        result.pop_back();
    if (!rest.empty() && result == "/")
        result.clear();
    return result + rest;
}

} // namespace

std::string PathTokens::expand(std::string_view path) {
    return expand(path, std::chrono::system_clock::now());
}

std::string PathTokens::expand(std::string_view path, TimeStamp now) {
    std::string result(TextUtil::trimmed(path));
    if (result.empty())
        return result;
    replaceAll(result, "{date}", stamp("%Y%m%d", now));
    replaceAll(result, "{time}", stamp("%H%M%S", now));
    if (result.front() == '~')
        return expandTilde(result);
    return result;
}

} // namespace sl
