#include "shell/EntryPoint.h"

#include "appmodel/LaunchOptions.h"
#include "appmodel/ProcessZone.h"

#ifdef SL_HAVE_GUI
#include "shell/DesktopLoader.h"
#endif

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace sl::EntryPoint {

std::optional<std::uint64_t> raisedSoftLimit(std::uint64_t soft, std::uint64_t hard) {
    const std::uint64_t target = std::min<std::uint64_t>(hard, openFileCeiling);
    if (soft < target) {
        return target;
    }
    return std::nullopt;
}

void raiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return;
    }
    // RLIM_INFINITY is the largest unsigned value, so an unlimited hard limit gives the ceiling.
    if (auto soft = raisedSoftLimit(limit.rlim_cur, limit.rlim_max)) {
        limit.rlim_cur = static_cast<rlim_t>(*soft);
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

void finish(int status) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

int main(int argc, char** argv) {
    // First: before Qt or anything else asks the C library for the local zone.
    ProcessZone::settle();
    raiseOpenFileLimit();

    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        words.emplace_back(argv[i]);
    }
    LaunchOptions options = LaunchOptions::parse(words);

    if (options.help || options.version || !options.outputs.empty()) {
        return LaunchOptions::headless(options);
    }

    // The window front end reads the command line again once Qt has taken its own options out
    // of it, and hands that to the model.
#ifdef SL_HAVE_GUI
    return DesktopLoader::run(argc, argv);
#else
    std::cerr << "sonarlattice: this build has no window front end; "
                 "ask for a report (for example /stext out.txt HOST) or see --help\n";
    return 1;
#endif
}

} // namespace sl::EntryPoint
