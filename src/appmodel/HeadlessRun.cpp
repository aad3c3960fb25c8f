#include "appmodel/HeadlessRun.h"

#include "hostdata/Columns.h"
#include "hostdata/Exporter.h"
#include "hostdata/HostParser.h"
#include "hostdata/PathTokens.h"
#include "hostdata/TextFile.h"
#include "probing/ICMPEngine.h"
#include "probing/ProbeBatch.h"
#include "probing/ProbeContext.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <thread>
#include <tuple>

namespace sl {

int LaunchOptions::headless(const LaunchOptions& options) {
    return HeadlessRun::run(options, std::cout, std::cerr);
}

namespace HeadlessRun {

int run(const LaunchOptions& options, std::ostream& out, std::ostream& err, const RoundRunner& round) {
    if (options.help) {
        out << LaunchOptions::helpText() << '\n' << std::flush;
        return 0;
    }
    if (options.version) {
        out << LaunchOptions::versionText() << '\n' << std::flush;
        return 0;
    }
    if (!options.unknown.empty()) {
        err << "Unknown option ";
        for (std::size_t i = 0; i < options.unknown.size(); ++i) {
            err << (i ? ", " : "") << options.unknown[i];
        }
        err << ".\n\n" << LaunchOptions::helpText() << '\n' << std::flush;
        return 1;
    }

    AppSettings settings;
    options.apply(settings);
    settings = settings.normalized();

    std::string hostText;
    if (options.loadFile) {
        const std::string path = PathTokens::expand(*options.loadFile);
        std::error_code ec;
        if (path.empty() || !std::filesystem::exists(path, ec)) {
            err << "Could not read " << path << '\n' << std::flush;
            return 1;
        }
        try {
            hostText = TextFile::read(path);
        } catch (const std::exception& e) {
            err << "Could not read " << path << ": " << e.what() << '\n' << std::flush;
            return 1;
        }
    }
    if (!options.hostArguments.empty()) {
        if (!hostText.empty()) {
            hostText += '\n';
        }
        for (std::size_t i = 0; i < options.hostArguments.size(); ++i) {
            hostText += (i ? "\n" : "") + options.hostArguments[i];
        }
    }

    ParseResult parsed = HostParser::parse(hostText, settings.parseOptions());
    if (parsed.targets.empty()) {
        err << "No hosts to ping. Pass host names or /loadfile.\n" << std::flush;
        return 1;
    }
    for (const std::string& warning : parsed.warnings) {
        err << warning << '\n';
    }
    err << std::flush;

    std::vector<HostRecord> records;
    records.reserve(parsed.targets.size());
    for (ParsedTarget& target : parsed.targets) {
        records.emplace_back(std::move(target));
    }
    // The moved-from targets and the text would otherwise stay allocated through the round.
    std::vector<ParsedTarget>().swap(parsed.targets);
    std::string().swap(hostText);

    if (!round) {
        // The loopback kernel work of an echo happens on the sending thread: a few probe threads
        // (each with its own ICMP engine shard) send at once.
        const int cores = static_cast<int>(std::thread::hardware_concurrency());
        const auto wanted = static_cast<int>(std::min<std::size_t>((records.size() + 1023) / 1024, 64));
        ProbeContext::setThreadCount(std::clamp(wanted, 1, std::clamp(cores, 1, ICMPEngine::maxShards)));
    }
    std::vector<PingSampleResult> results =
        round ? round(records, settings) : ProbeBatch::pingBlocking(records, settings);

    // Ids are unique, so the first record with the id is the only one. A sorted array of each id's
    // 16 bytes read as two words costs a fraction of a hash map's memory and allocations for a
    // large round; any fixed order of the ids serves the lookup.
    struct Entry {
        std::uint64_t high;
        std::uint64_t low;
        std::size_t record;
        bool operator<(const Entry& other) const {
            return std::tie(high, low, record) < std::tie(other.high, other.low, other.record);
        }
    };
    auto entryOf = [](const Uuid& id, std::size_t record) {
        Entry entry{0, 0, record};
        std::memcpy(&entry.high, id.bytes().data(), sizeof entry.high);
        std::memcpy(&entry.low, id.bytes().data() + sizeof entry.high, sizeof entry.low);
        return entry;
    };
    std::vector<Entry> index;
    index.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        index.push_back(entryOf(records[i].id, i));
    }
    std::sort(index.begin(), index.end());
    for (const PingSampleResult& result : results) {
        const Entry key = entryOf(result.id, 0);
        const auto it = std::lower_bound(index.begin(), index.end(), key);
        if (it != index.end() && it->high == key.high && it->low == key.low) {
            records[it->record].ingest(result.sample, settings);
        }
    }
    // Freed before the reports are built, so the two never take memory at the same time.
    std::vector<PingSampleResult>().swap(results);
    std::vector<Entry>().swap(index);

    ExportOptions exportOptions;
    exportOptions.columns = Columns::all();
    exportOptions.includeHeader = settings.includeExportHeader;
    exportOptions.format = DisplayFormat{settings.highResolutionTime, settings.useGMT};
    for (const LaunchOutput& output : options.outputs) {
        // Expanded once, so the message names the file exactly as written.
        const std::string path = PathTokens::expand(output.path);
        try {
            Exporter::write(records, output.format, path, exportOptions);
        } catch (const std::exception& e) {
            err << "Could not write " << output.path << ": " << e.what() << '\n' << std::flush;
            return 1;
        }
        err << "Wrote " << path << '\n' << std::flush;
    }

    std::size_t up = 0;
    std::size_t down = 0;
    for (const HostRecord& record : records) {
        up += record.lastStatus == ProbeStatus::up;
        down += record.lastStatus == ProbeStatus::down;
    }
    err << "Pinged " << records.size() << (records.size() == 1 ? " host" : " hosts") << ": " << up
        << " succeeded, " << down << " failed\n"
        << std::flush;
    return 0;
}

} // namespace HeadlessRun
} // namespace sl
