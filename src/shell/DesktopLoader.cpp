#include "shell/DesktopLoader.h"

#include "shell/ElfCheck.h"

#include <dlfcn.h>
#include <iostream>
#include <system_error>

#ifndef SL_MODULE_DIR
// Relative to the program's folder unless the build defines another value; an absolute path would
// replace that folder when the two are joined.
#define SL_MODULE_DIR "../lib/sonarlattice"
#endif

namespace sl::DesktopLoader {

std::vector<std::filesystem::path> candidates(const std::filesystem::path& executable,
                                              const std::filesystem::path& installedFolder) {
    const std::filesystem::path folder = executable.parent_path();
    // For /opt/app/bin/prog and the default folder this gives /opt/app/bin/ and then
    // /opt/app/lib/sonarlattice/, each with the module name. The ".." is resolved in the text
    // alone, without reading the disk.
    return {folder / moduleName, (folder / installedFolder / moduleName).lexically_normal()};
}

std::filesystem::path ownExecutable() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : path;
}

Entry load(const std::vector<std::filesystem::path>& paths, std::string& error) {
    for (const auto& path : paths) {
        std::error_code ec;
        if (!std::filesystem::exists(path, ec))
            continue;
        // The loader maps what the headers ask for, also past the end of a cut file, and the
        // first touch there kills the process with a bus error.
        if (const std::string why = ElfCheck::fileProblem(path); !why.empty()) {
            error = "the window module " + path.string() + " is damaged: " + why;
            return nullptr;
        }
        // Its own namespace of symbols: the module carries its own copy of the model's libraries.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = ::dlerror();
            error = why ? why : path.string() + ": cannot be loaded";
            return nullptr;
        }
        if (void* symbol = ::dlsym(handle, entryName))
            return reinterpret_cast<Entry>(symbol);
        error = path.string() + " has no entry " + entryName;
        return nullptr;
    }
    error = "the window module is missing (looked for";
    for (std::size_t i = 0; i < paths.size(); ++i)
        error += (i ? " and " : " ") + paths[i].string();
    error += ")";
    return nullptr;
}

int run(int argc, char** argv) {
    const std::filesystem::path self = ownExecutable();
    std::string error;
    Entry entry = self.empty() ? nullptr : load(candidates(self, SL_MODULE_DIR), error);
    if (self.empty())
        error = "the program's own path cannot be read from /proc/self/exe";
    if (entry == nullptr) {
        std::cerr << "sonarlattice: cannot open a window: " << error
                  << "; for a round without a window ask for a report, see --help\n";
        return 1;
    }
    return entry(argc, argv);
}

} // namespace sl::DesktopLoader
