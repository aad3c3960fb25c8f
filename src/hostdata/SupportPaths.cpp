#include "hostdata/SupportPaths.h"

#include "hostdata/AtomicFile.h"
#include "hostdata/PathTokens.h"

#include <cstdlib>

namespace sl {

std::filesystem::path SupportPaths::directory() {
    std::filesystem::path base;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') {
        base = config;
    } else {
        // "~" alone expands to the home folder ($HOME, else the password database).
        const std::string home = PathTokens::expand("~");
        base = std::filesystem::path(home == "~" ? "/" : home) / ".config";
    }
    std::filesystem::path folder = base / "SonarLattice";
    try {
        AtomicFile::createFolders(folder);
    } catch (const FileError&) {
        // Callers see the failure in their own reads and writes inside the folder.
    }
    return folder;
}

} // namespace sl
