// Host-list parser throughput and the memory of records: one 1,048,576-address block and a described
// list of 100,000 lines with groups, each parsed and built into records. Each case runs in its own
// child process so that its peak RSS (parse and records together) is its own. Prints the sizes of a
// record, a history line and a parsed target first.
//
// Usage: bench_parser [runs]   (default 3; the best run is reported)

#include "hostdata/HostParser.h"
#include "hostdata/Models.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double nsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

// Only host lines count towards the requested number; the heading and the Group lines come on top.
// Each group takes up to 99 hosts, so 100,000 lines make 1,011 groups, the last with 10 hosts.
std::string describedList(int lines) {
    std::string text = "# bench list\n";
    int written = 0;
    for (int site = 0; written < lines; ++site) {
        text += "Group: Site " + std::to_string(site) + "\n";
        for (int i = 0; i < 99 && written < lines; ++i, ++written) {
            if (i % 3 == 0) {
                // The site octet wraps at 256, so site 256 repeats the addresses of site 0, while
                // the names in the other two branches stay unique through the running number.
                text += "10." + std::to_string(site % 256) + "." + std::to_string(i) +
                        ".1\tGateway of floor " + std::to_string(i) + " (main)\n";
            } else if (i % 3 == 1) {
                text += "host-" + std::to_string(written) + ".site" + std::to_string(site) +
                        ".example.net:8443  Web front end, rack " + std::to_string(i) + "\n";
            } else {
                text += "https://portal-" + std::to_string(written) + ".example.org/login/  Portal #" +
                        std::to_string(i) + "\n";
            }
        }
    }
    return text;
}

// The best parse and the best build are kept separately, so the two reported times may come from
// different runs.
void runCase(const char* name, const std::string& text, const sl::ParseOptions& options, int runs) {
    double bestParse = 1e300;
    double bestBuild = 1e300;
    std::size_t count = 0;
    std::size_t warnings = 0;
    for (int run = 0; run < runs; ++run) {
        auto start = Clock::now();
        sl::ParseResult result = sl::HostParser::parse(text, options);
        const double parseNs = nsSince(start);
        count = result.targets.size();
        warnings = result.warnings.size();

        start = Clock::now();
        std::vector<sl::HostRecord> records;
        records.reserve(result.targets.size());
        for (auto& target : result.targets) {
            records.emplace_back(std::move(target));
        }
        // Taken before the records go out of scope, so freeing them is not timed. Both lists are
        // freed before the next run starts.
        const double buildNs = nsSince(start);
        if (records.size() != count) {
            std::abort();
        }
        bestParse = std::min(bestParse, parseNs);
        bestBuild = std::min(bestBuild, buildNs);
    }
    // Linux gives ru_maxrss in KiB, hence the division by 1024 for MiB. It is the process's
    // high-water mark over all its runs, not its present use.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%-28s targets %8zu  warnings %zu  parse %7.1f ms (%6.1f ns/target)  records %7.1f ms "
                "(%6.1f ns/target)  peak RSS %ld MiB\n",
                name, count, warnings, bestParse / 1e6, bestParse / static_cast<double>(count),
                bestBuild / 1e6, bestBuild / static_cast<double>(count), usage.ru_maxrss / 1024);
    std::fflush(stdout);
}

template <typename F> void inChild(F f) {
    const pid_t pid = fork();
    if (pid == 0) {
        f();
        // _exit skips the stdio cleanup, so buffered output would be lost without this flush.
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    // Waiting here keeps the cases one after another, so they don't compete for CPU or memory.
    waitpid(pid, &status, 0);
}

} // namespace

int main(int argc, char** argv) {
    // Text that is not a number gives 0, which is raised to 1, so at least one run replaces the
    // 1e300 starting values.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::printf("bench_parser: best of %d runs\n", runs);
    std::printf("sizeof(HostRecord) %zu  sizeof(HistoryEntry) %zu  sizeof(ParsedTarget) %zu\n",
                sizeof(sl::HostRecord), sizeof(sl::HistoryEntry), sizeof(sl::ParsedTarget));
    // Text still buffered at the fork would be copied into the child and printed twice.
    std::fflush(stdout);
    inChild([&] {
        sl::ParseOptions options;
        // A /12 leaves 20 host bits, and 2^20 is 1,048,576, so the block just fits the limit.
        options.expansionLimit = 1048576;
        runCase("CIDR 10.0.0.0/12", "10.0.0.0/12", options, runs);
    });
    inChild([&] {
        // Built inside the child, so the text adds to this case's peak RSS only.
        const std::string text = describedList(100000);
        runCase("described 100,000 lines", text, sl::ParseOptions{}, runs);
    });
    return 0;
}
