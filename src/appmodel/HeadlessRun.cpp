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
#include <deque>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unordered_map>

namespace sl {

int LaunchOptions::headless(const LaunchOptions& options) {
    return HeadlessRun::run(options, std::cout, std::cerr);
}

namespace HeadlessRun {
namespace {

// Each host's sample, kept small until the reports: a large round holds one per host. Texts are
// kept by reference: the usual address is the host itself and the usual reply address the
// address; other texts (error texts, the addresses of names) are stored once each.
class Outcomes {
public:
    explicit Outcomes(const std::vector<ParsedTarget>& targets) : targets_(targets), items_(targets.size()) {}

    // Any thread, once per index.
    void put(std::size_t i, const PingSample& s) {
        Item item;
        item.flags = present | (s.skipped ? skipped : 0) | (s.success ? success : 0) |
                     (s.blockedLocally ? blocked : 0) | (s.latencyMs ? hasLatency : 0) | (s.ttl ? hasTTL : 0);
        item.sentAt = s.sentAt.time_since_epoch().count();
        item.latencyMs = s.latencyMs.value_or(0);
        item.ttl = s.ttl.value_or(0);
        item.address = ref(s.address, &targets_[i].host);
        item.replyAddress = ref(s.replyAddress, s.address ? &*s.address : nullptr);
        item.error = ref(s.error, nullptr);
        items_[i] = item;
    }

    // After the round, from any thread: the sample of index i, false when none came.
    bool sample(std::size_t i, PingSample& out) const {
        const Item& item = items_[i];
        if ((item.flags & present) == 0) {
            return false;
        }
        out = PingSample{};
        out.skipped = (item.flags & skipped) != 0;
        out.success = (item.flags & success) != 0;
        out.blockedLocally = (item.flags & blocked) != 0;
        if (item.flags & hasLatency) {
            out.latencyMs = item.latencyMs;
        }
        if (item.flags & hasTTL) {
            out.ttl = item.ttl;
        }
        out.sentAt = TimeStamp(TimeStamp::duration(item.sentAt));
        text(item.address, &targets_[i].host, out.address);
        text(item.replyAddress, out.address ? &*out.address : nullptr, out.replyAddress);
        text(item.error, nullptr, out.error);
        return true;
    }

    // The last status that ingesting the sample gives a fresh record.
    ProbeStatus status(std::size_t i) const {
        const Item& item = items_[i];
        if ((item.flags & present) == 0 || (item.flags & skipped) != 0) {
            return ProbeStatus::unknown;
        }
        return (item.flags & success) != 0 ? ProbeStatus::up : ProbeStatus::down;
    }

private:
    enum : std::uint8_t {
        present = 1,
        skipped = 2,
        success = 4,
        blocked = 8,
        hasLatency = 16,
        hasTTL = 32,
    };
    static constexpr std::uint32_t absent = 0;
    static constexpr std::uint32_t same = 1; // equal to the text given alongside

    struct Item {
        std::int64_t sentAt = 0;
        double latencyMs = 0;
        std::int64_t ttl = 0;
        std::uint32_t address = absent;
        std::uint32_t replyAddress = absent;
        std::uint32_t error = absent;
        std::uint8_t flags = 0;
    };

    std::uint32_t ref(const OptionalText& value, const std::string* alongside) {
        if (!value) {
            return absent;
        }
        if (alongside && *alongside == *value) {
            return same;
        }
        std::lock_guard guard(lock_);
        const auto [it, added] = index_.try_emplace(*value, static_cast<std::uint32_t>(texts_.size()) + 2);
        if (added) {
            texts_.push_back(*value);
        }
        return it->second;
    }

    void text(std::uint32_t r, const std::string* alongside, OptionalText& out) const {
        if (r == absent) {
            out.reset();
        } else if (r == same) {
            out = *alongside;
        } else {
            out = texts_[r - 2];
        }
    }

    const std::vector<ParsedTarget>& targets_;
    std::vector<Item> items_;
    std::mutex lock_;
    std::unordered_map<std::string, std::uint32_t> index_;
    std::deque<std::string> texts_;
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
    Outcomes outcomes(targets);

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
        const auto wanted = static_cast<int>(std::min<std::size_t>((targets.size() + 1023) / 1024, 64));
        ICMPEngine::setSharedShards(std::clamp(wanted, 1, std::clamp(cores, 1, ICMPEngine::maxShards)));
        ProbeBatch::pingIndexedBlocking(
            targets, settings, [&outcomes](std::size_t i, PingSample sample) { outcomes.put(i, sample); });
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
        PingSample sample;
        if (outcomes.sample(i, sample)) {
            row.ingest(sample, rowSettings);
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
