/*
 * Looks a program name up folder by folder and returns the first match as a path. The search
 * splits PATH itself, tests each candidate with isExecutableFile, and turns to the caller's
 * fallbacks only when PATH gives nothing.
 */
#include "hostdata/ExecutablePath.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace sl::ExecutablePath {

namespace {

bool isExecutableFile(const std::filesystem::path& path) {
    struct stat info {};
    // stat follows symbolic links, so a link to a program counts. S_ISREG turns away folders,
    // whose execute bit only means they can be entered.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

} // namespace

std::optional<std::filesystem::path> find(std::string_view name,
                                          std::initializer_list<std::string_view> fallbacks) {
    if (name.empty() || name.find('/') != std::string_view::npos)
        return std::nullopt;
    const char* path = std::getenv("PATH");
    const std::string_view folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        // A missing colon becomes the size, so the last folder ends there: "/a:/b" gives 0 to 2,
        // then 3 to 5, and start = 6 ends the loop.
        const std::size_t colon = std::min(folders.find(':', start), folders.size());
        const std::string_view folder = folders.substr(start, colon - start);
        start = colon + 1;
        if (folder.empty() || folder.front() != '/')
            continue;
        const std::filesystem::path candidate = std::filesystem::path(folder) / name;
        if (isExecutableFile(candidate))
            return candidate;
    }
    for (std::string_view folder : fallbacks) {
        const std::filesystem::path candidate = std::filesystem::path(folder) / name;
        if (isExecutableFile(candidate))
            return candidate;
    }
    return std::nullopt;
}

} // namespace sl::ExecutablePath
