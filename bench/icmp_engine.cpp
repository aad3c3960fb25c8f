// N ICMP echoes to N loopback addresses (127.1.0.1 upwards) with a fixed number in flight, through
// one engine on one io_context thread. Run it inside a namespace (bench/icmp_engine.sh does).
// Prints one line: N, in flight, successes, failures, wall s, CPU s, peak RSS MiB, echoes/s.

#include "probing/ICMPEngine.h"

#include <asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

std::string address(int i) {
    const unsigned v = (127u << 24) | (1u << 16) | static_cast<unsigned>(i + 1);
    return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 255) + "." +
           std::to_string((v >> 8) & 255) + "." + std::to_string(v & 255);
}

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 4096;
    const int inFlight = argc > 2 ? std::atoi(argv[2]) : 4096;
    const int timeoutMs = argc > 3 ? std::atoi(argv[3]) : 2000;
    if (n <= 0 || n > 16'000'000 || inFlight <= 0) {
        std::fprintf(stderr, "usage: %s N [in-flight] [timeout-ms]\n", argv[0]);
        return 2;
    }
    std::vector<std::string> targets;
    targets.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        targets.push_back(address(i));
    }

    asio::io_context io(1);
    sl::ICMPEngine engine(io);
    int next = 0;
    int successes = 0;
    std::map<std::string, int> failures;
    int completed = 0;
    sl::ICMPOptions options;

    // Each completion starts the next echo, so that inFlight stay outstanding.
    std::function<void()> launch = [&] {
        const int i = next++;
        engine.ping(targets[static_cast<std::size_t>(i)], options, timeoutMs, [&](sl::ICMPReply r) {
            if (r.success) {
                ++successes;
            } else {
                ++failures[r.error.value_or("?")];
            }
            if (++completed == n) {
                io.stop(); // the sockets' waits would keep run() going
            } else if (next < n) {
                launch();
            }
        });
    };

    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < std::min(inFlight, n); ++i) {
        launch();
    }
    io.run();
    const auto wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    const double cpu = seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) -
                       seconds(before.ru_stime);

    int failed = 0;
    std::string detail;
    for (const auto& [text, count] : failures) {
        failed += count;
        detail += " " + text + "=" + std::to_string(count);
    }
    std::printf("engine N=%d inflight=%d ok=%d failed=%d wall_s=%.3f cpu_s=%.3f peak_rss_mib=%.1f "
                "echoes_per_s=%.0f%s\n",
                n, inFlight, successes, failed, wall, cpu, static_cast<double>(after.ru_maxrss) / 1024.0,
                static_cast<double>(n) / wall, detail.c_str());
    return successes == n ? 0 : 1;
}
