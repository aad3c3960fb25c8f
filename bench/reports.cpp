// The seven report formats over 65,536 records (all 22 columns, heading on, high-resolution
// times), as a headless round leaves them: each record answered once from a loopback address.
// Times building the text alone and writing the file (Exporter::write, which also flushes the
// file to its disk), by default into /dev/shm, where the flush costs nothing: give a folder on a
// disk to see the disk's part.
//
// Usage: bench_reports [rows] [runs] [folder]   (defaults 65536, 5, /dev/shm; the best run is reported)

#include "hostdata/Columns.h"
#include "hostdata/Exporter.h"
#include "hostdata/Settings.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::vector<sl::HostRecord> roundRecords(std::size_t rows) {
    sl::AppSettings settings;
    std::vector<sl::HostRecord> records;
    records.reserve(rows);
    const auto now = std::chrono::system_clock::now();
    for (std::size_t i = 0; i < rows; ++i) {
        const std::string host = "127.3." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
        records.emplace_back(sl::ParsedTarget{host, std::nullopt, "", "", static_cast<std::int64_t>(i + 1)});
        sl::PingSample sample;
        sample.success = i % 97 != 0;
        sample.address = host;
        if (sample.success) {
            sample.latencyMs = 0.01 + static_cast<double>(i % 1000) / 7919.0;
            sample.ttl = 64;
            sample.replyAddress = host;
        } else {
            sample.error = "Timeout";
        }
        sample.sentAt = now + std::chrono::microseconds(i * 5);
        records.back().ingest(sample, settings);
    }
    return records;
}

} // namespace

int main(int argc, char** argv) {
    const auto rows = static_cast<std::size_t>(argc > 1 ? std::max(1, std::atoi(argv[1])) : 65536);
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const std::vector<sl::HostRecord> records = roundRecords(rows);
    sl::ExportOptions options;
    options.columns = sl::Columns::all();
    options.includeHeader = true;
    options.format = sl::DisplayFormat{true, false};

    const std::filesystem::path base = argc > 3 ? std::filesystem::path(argv[3])
                                       : std::filesystem::exists("/dev/shm")
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
    const std::filesystem::path folder = base / ("sl-bench-reports-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::printf("bench_reports: %zu rows x %zu columns, best of %d runs, files in %s\n", rows,
                options.columns.size(), runs, base.c_str());
    for (sl::ExportFormat format : sl::allCases<sl::ExportFormat>()) {
        double bestText = 1e300;
        double bestWrite = 1e300;
        std::size_t bytes = 0;
        for (int run = 0; run < runs; ++run) {
            auto start = Clock::now();
            const std::string text = sl::Exporter::text(records, format, options);
            bestText = std::min(bestText, msSince(start));
            bytes = text.size();
            start = Clock::now();
            sl::Exporter::write(records, format, (folder / "report").string(), options);
            bestWrite = std::min(bestWrite, msSince(start));
        }
        std::printf("%-14s %9.1f KiB  text %6.1f ms  write %6.1f ms\n",
                    std::string(sl::rawValue(format)).c_str(), static_cast<double>(bytes) / 1024, bestText,
                    bestWrite);
    }
    // The headless run's way: each row a fresh record with one sample ingested, made as it is written.
    {
        sl::AppSettings settings;
        settings.lowerPaneMode = sl::LowerPaneMode::off;
        std::vector<sl::PingSample> samples;
        for (std::size_t i = 0; i < rows; ++i) {
            sl::PingSample sample;
            sample.success = true;
            sample.address = records[i].target.host;
            sample.replyAddress = records[i].target.host;
            sample.latencyMs = 0.05;
            sample.ttl = 64;
            sample.sentAt = std::chrono::system_clock::now();
            samples.push_back(sample);
        }
        sl::ExportRows source;
        source.count = rows;
        source.at = [&](std::size_t i, sl::HostRecord& row) -> const sl::HostRecord& {
            row.clearStatistics();
            row.target = records[i].target;
            row.resolvedAddress.reset();
            row.ingest(samples[i], settings);
            return row;
        };
        double best = 1e300;
        for (int run = 0; run < runs; ++run) {
            const auto start = Clock::now();
            sl::Exporter::writeRows(source, sl::ExportFormat::csv, (folder / "report").string(), options);
            best = std::min(best, msSince(start));
        }
        std::printf("%-14s rows made as written: write %6.1f ms\n", "csv", best);
    }
    std::filesystem::remove_all(folder);
    return 0;
}
