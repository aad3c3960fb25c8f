#include "appmodel/HeadlessRun.h"

#include "hostdata/Columns.h"
#include "hostdata/Exporter.h"
#include "hostdata/HostParser.h"
#include "hostdata/PathTokens.h"
#include "hostdata/TextFile.h"
#include "probing/ProbeBatch.h"

#include <filesystem>
#include <iostream>
#include <unordered_map>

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

    const std::vector<PingSampleResult> results =
        round ? round(records, settings) : ProbeBatch::pingBlocking(records, settings);

    // Ids are unique, so the first record with the id is the only one.
    std::unordered_map<Uuid, std::size_t> index;
    index.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        index.emplace(records[i].id, i);
    }
    for (const PingSampleResult& result : results) {
        if (auto it = index.find(result.id); it != index.end()) {
            records[it->second].ingest(result.sample, settings);
        }
    }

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
