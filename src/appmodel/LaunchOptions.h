#pragma once

// The command line of both front ends: the words after the program path sorted into one value.
// Parsing and applying are pure functions of their inputs (any thread); parsing never fails,
// prints nothing and touches no file.

#include "hostdata/Settings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sl {

// One report file asked for on the command line: format and path as typed.
struct LaunchOutput {
    ExportFormat format = ExportFormat::text;
    std::string path;

    friend bool operator==(const LaunchOutput&, const LaunchOutput&) = default;
};

struct LaunchOptions {
    bool help = false;
    bool version = false;
    std::optional<std::string> loadFile;    // as typed; "" when the option was the last word
    std::vector<std::string> hostArguments; // command-line order, as typed
    std::vector<LaunchOutput> outputs;      // command-line order; a format may repeat

    // Overrides of the settings of the same name; absent leaves the setting alone.
    std::optional<std::int64_t> timeoutMs;
    std::optional<bool> pingEvery;
    std::optional<std::int64_t> intervalSeconds;
    std::optional<HostListFormat> hostListFormat; // only plain or described
    std::optional<std::int64_t> payloadSize;
    std::optional<std::int64_t> maxConcurrent;
    std::optional<bool> allowIPv6;
    std::optional<bool> resolveEveryPing;
    std::optional<bool> resolveAddresses;
    std::optional<std::string> windowTitle;
    std::optional<bool> startImmediately;
    std::optional<std::int64_t> attempts;
    std::optional<bool> findLocalNames;

    std::vector<std::string> unknown; // option-looking words that are no option, as typed

    // `words` excludes the program path.
    static LaunchOptions parse(const std::vector<std::string>& words);

    // Copies the present overrides into `settings`; nothing is clamped (callers normalise).
    void apply(AppSettings& settings) const;

    // "csv:results.csv" per output, in order.
    std::vector<std::string> outputSignature() const;

    // The command-line front end (appmodel/HeadlessRun.h); returns the exit status.
    static int headless(const LaunchOptions& options);

    // Both without a final line feed; the printer adds it. Built once, thread-safe.
    static const std::string& helpText();
    static const std::string& versionText();

    friend bool operator==(const LaunchOptions&, const LaunchOptions&) = default;
};

// Hands the parsed command line from the entry point to the model's start-up. Written once
// before the application starts; guarded by a lock, so any thread may read it.
namespace LaunchBridge {
LaunchOptions options(); // the empty value until set
void setOptions(LaunchOptions options);
} // namespace LaunchBridge

} // namespace sl
