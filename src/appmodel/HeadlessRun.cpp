#include "appmodel/HeadlessRun.h"

#include "hostdata/Columns.h"
#include "hostdata/Exporter.h"
#include "hostdata/HostParser.h"
#include "hostdata/PathTokens.h"
#include "hostdata/TextFile.h"
#include "probing/ICMPEngine.h"
#include "probing/ProbeBatch.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <new>
#include <sys/stat.h>
#include <thread>
#include <tuple>

namespace sl {

int LaunchOptions::headless(const LaunchOptions& options) {
    return HeadlessRun::run(options, std::cout, std::cerr);
}

namespace HeadlessRun {
namespace {

// Each host's sample until the reports: written by the probe threads, each index once. A sample's
// addresses are bytes and its error texts interned, so keeping one takes no lock.
class Outcomes {
public:
    // The samples' room is taken but not written: its pages are first touched by the probe threads
    // that fill them, not all at once before the round.
    explicit Outcomes(std::size_t count)
        : samples_(static_cast<PingSample*>(::operator new(count * sizeof(PingSample)))), present_(count, 0) {
    }
    ~Outcomes() {
        for (std::size_t i = 0; i < present_.size(); ++i) {
            if (present_[i]) {
                samples_[i].~PingSample();
            }
        }
        ::operator delete(samples_);
    }
    Outcomes(const Outcomes&) = delete;
    Outcomes& operator=(const Outcomes&) = delete;

    // Any thread; one thread per index (a second sample of an index replaces the first).
    void put(std::size_t i, PingSample s) {
        if (present_[i]) {
            samples_[i] = std::move(s);
            return;
        }
        new (&samples_[i]) PingSample(std::move(s));
        present_[i] = 1;
    }

    // After the round, from any thread: the sample of index i, or nothing when none came.
    const PingSample* sample(std::size_t i) const { return present_[i] ? &samples_[i] : nullptr; }

    // The last status that ingesting the sample gives a fresh record.
    ProbeStatus status(std::size_t i) const {
        const PingSample* s = sample(i);
        if (!s || s->skipped) {
            return ProbeStatus::unknown;
        }
        return s->success ? ProbeStatus::up : ProbeStatus::down;
    }

private:
    PingSample* samples_;
    std::vector<std::uint8_t> present_;
};

// A record id read as two words, with the record's position: a sorted array of these finds the
// record of a result in a fraction of a hash map's memory.
struct IdEntry {
    std::uint64_t high;
    std::uint64_t low;
    std::size_t record;
    bool operator<(const IdEntry& other) const {
        return std::tie(high, low, record) < std::tie(other.high, other.low, other.record);
    }
};

// Help and version: a text that does not reach standard output (a full disk, a closed pipe) is a
// failure of the run.
int print(std::ostream& out, std::ostream& err, const std::string& text) {
    errno = 0;
    out << text << '\n' << std::flush;
    if (out) {
        return 0;
    }
    const int error = errno;
    err << "Could not write standard output" << (error != 0 ? ": " + std::string(std::strerror(error)) : "")
        << '\n'
        << std::flush;
    return 1;
}

IdEntry idEntry(const Uuid& id, std::size_t record) {
    IdEntry entry{0, 0, record};
    std::memcpy(&entry.high, id.bytes().data(), sizeof entry.high);
    std::memcpy(&entry.low, id.bytes().data() + sizeof entry.high, sizeof entry.low);
    return entry;
}

} // namespace

int run(const LaunchOptions& options, std::ostream& out, std::ostream& err, const RoundRunner& round) {
    if (options.help) {
        return print(out, err, LaunchOptions::helpText());
    }
    if (options.version) {
        return print(out, err, LaunchOptions::versionText());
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
    struct stat loaded {}; // the host list's file, so no report replaces it
    bool haveLoaded = false;
    if (options.loadFile) {
        const std::string path = PathTokens::expand(*options.loadFile);
        std::error_code ec;
        if (path.empty() || !std::filesystem::exists(path, ec)) {
            err << "Could not read " << path << '\n' << std::flush;
            return 1;
        }
        haveLoaded = ::stat(path.c_str(), &loaded) == 0;
        try {
            // A report run waits for its input, so `-f /dev/stdin` fed by another command works;
            // a window start never reads a pipe.
            hostText = TextFile::read(path, TextFile::Accept::pipes);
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

    std::vector<ParsedTarget> targets = std::move(parsed.targets);
    std::string().swap(hostText);
    Outcomes outcomes(targets.size());

    if (round) {
        // A given runner works on records: build them, and file each result under its record.
        std::vector<HostRecord> records;
        records.reserve(targets.size());
        for (const ParsedTarget& target : targets) {
            records.emplace_back(target);
        }
        std::vector<PingSampleResult> results = round(records, settings);
        std::vector<IdEntry> index;
        index.reserve(records.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            index.push_back(idEntry(records[i].id, i));
        }
        std::sort(index.begin(), index.end());
        for (const PingSampleResult& result : results) {
            const IdEntry key = idEntry(result.id, 0);
            const auto it = std::lower_bound(index.begin(), index.end(), key);
            if (it != index.end() && it->high == key.high && it->low == key.low) {
                outcomes.put(it->record, result.sample);
            }
        }
    } else {
        // The loopback kernel work of an echo happens on the sending thread: a large round sends
        // from several probe threads (each with its own ICMP engine shard) at once.
        const int cores = static_cast<int>(std::thread::hardware_concurrency());
        // One thread per 1,024 hosts; a few hundred hosts are worth a few threads too, since a
        // thread costs less to start than its share of the echoes.
        const std::size_t perThousand = (targets.size() + 1023) / 1024;
        const std::size_t small = std::min<std::size_t>((targets.size() + 63) / 64, 4);
        const auto wanted = static_cast<int>(std::min<std::size_t>(std::max(perThousand, small), 64));
        ICMPEngine::setSharedShards(std::clamp(wanted, 1, std::clamp(cores, 1, ICMPEngine::maxShards)));
        ProbeBatch::pingIndexedBlocking(targets, settings, [&outcomes](std::size_t i, PingSample sample) {
            outcomes.put(i, std::move(sample));
        });
    }

    // Each report row is a fresh record with its one sample ingested, made when the report needs
    // it. No report shows the history, so the rows keep none.
    AppSettings rowSettings = settings;
    rowSettings.lowerPaneMode = LowerPaneMode::off;
    ExportRows rows;
    rows.count = targets.size();
    // The rows' identifiers are never shown: every row starts as a copy of one blank record.
    const HostRecord blank;
    rows.at = [&](std::size_t i, HostRecord& row) -> const HostRecord& {
        row = blank;
        row.target = targets[i];
        if (const PingSample* sample = outcomes.sample(i)) {
            row.ingest(*sample, rowSettings);
        }
        return row;
    };

    ExportOptions exportOptions;
    exportOptions.columns = Columns::all();
    exportOptions.includeHeader = settings.includeExportHeader;
    exportOptions.format = DisplayFormat{settings.highResolutionTime, settings.useGMT};
    int status = 0;
    for (const LaunchOutput& output : options.outputs) {
        // Expanded once, so the message names the file exactly as written.
        const std::string path = PathTokens::expand(output.path);
        struct stat target {};
        if (haveLoaded && ::stat(path.c_str(), &target) == 0 && target.st_dev == loaded.st_dev &&
            target.st_ino == loaded.st_ino) {
            err << "Could not write " << output.path << ": it is the host list that was read\n" << std::flush;
            status = 1;
            continue;
        }
        try {
            Exporter::writeRows(rows, output.format, path, exportOptions);
        } catch (const std::exception& e) {
            err << "Could not write " << output.path << ": " << e.what() << '\n' << std::flush;
            return 1;
        }
        err << "Wrote " << path << '\n' << std::flush;
    }

    std::size_t up = 0;
    std::size_t down = 0;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const ProbeStatus outcome = outcomes.status(i);
        up += outcome == ProbeStatus::up;
        down += outcome == ProbeStatus::down;
    }
    err << "Pinged " << targets.size() << (targets.size() == 1 ? " host" : " hosts") << ": " << up
        << " succeeded, " << down << " failed\n"
        << std::flush;
    // A summary (or a "Wrote" line) that could not be written leaves the caller without the result.
    return err ? status : 1;
}

} // namespace HeadlessRun
} // namespace sl
