#pragma once

// The complete user configuration and its JSON form (settings.json). Plain values; every function
// here is pure and may run on any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sl {

enum class ColumnID;

enum class HostListFormat { automatic, plain, described };
enum class LowerPaneMode { all, failedOnly, statusChange, off };
enum class LogMode { off, all, failedOnly };
enum class DisplayMode { all, up, down };
enum class ExportFormat { text, tab, csv, tabular, html, verticalHTML, xml };

// Raw strings (persisted, exact and case-sensitive), display titles and every case in order.
std::string_view rawValue(HostListFormat value);
std::string_view rawValue(LowerPaneMode value);
std::string_view rawValue(LogMode value);
std::string_view rawValue(DisplayMode value);
std::string_view rawValue(ExportFormat value);
std::string_view title(HostListFormat value);
std::string_view title(LowerPaneMode value);
std::string_view title(LogMode value);
std::string_view title(DisplayMode value);
std::string_view title(ExportFormat value);
std::string_view fileExtension(ExportFormat value);

// fromRaw<E>("csv") -> ExportFormat::csv; any other string gives nothing.
template <typename E> std::optional<E> fromRaw(std::string_view raw);
template <typename E> const std::vector<E>& allCases();

template <> std::optional<HostListFormat> fromRaw<HostListFormat>(std::string_view raw);
template <> std::optional<LowerPaneMode> fromRaw<LowerPaneMode>(std::string_view raw);
template <> std::optional<LogMode> fromRaw<LogMode>(std::string_view raw);
template <> std::optional<DisplayMode> fromRaw<DisplayMode>(std::string_view raw);
template <> std::optional<ExportFormat> fromRaw<ExportFormat>(std::string_view raw);
template <> const std::vector<HostListFormat>& allCases<HostListFormat>();
template <> const std::vector<LowerPaneMode>& allCases<LowerPaneMode>();
template <> const std::vector<LogMode>& allCases<LogMode>();
template <> const std::vector<DisplayMode>& allCases<DisplayMode>();
template <> const std::vector<ExportFormat>& allCases<ExportFormat>();

namespace SoundCatalog {
// "System" first, then the named alert sounds.
const std::vector<std::string>& names();
} // namespace SoundCatalog

// The host-list parser's inputs taken from (normalised) settings.
struct ParseOptions {
    HostListFormat format = HostListFormat::automatic;
    bool skipFirstInCIDR = false;
    bool skipLastInCIDR = false;
    std::int64_t expansionLimit = 65536;

    friend bool operator==(const ParseOptions&, const ParseOptions&) = default;
};

// 51 fields in declaration order (also the encoding order); the initialisers are the defaults.
struct AppSettings {
    std::string hostList;
    HostListFormat hostListFormat = HostListFormat::automatic;
    bool pingEvery = true;
    std::int64_t intervalSeconds = 30;
    std::int64_t timeoutMs = 2000;
    std::int64_t payloadSize = 32;
    std::int64_t maxConcurrent = 200;
    bool allowIPv6 = false;
    std::int64_t attempts = 2;
    bool findLocalNames = true;
    bool resolveAddresses = true;
    bool resolveEveryPing = false;
    bool startImmediately = false;
    bool clearResultsOnStart = false;
    std::string windowTitle;
    std::int64_t ttl = 0;
    bool dontFragment = false;
    std::string sourceAddress;
    bool beepOnFailed = false;
    bool beepOnSuccessAfterFailure = false;
    std::string soundName = "Ping";
    std::int64_t alertAfterConsecutive = 1;
    std::string failureCommand;
    std::string successCommand;
    LowerPaneMode lowerPaneMode = LowerPaneMode::all;
    bool showLowerPane = true;
    std::int64_t historyLimit = 2000;
    bool autoExportEnabled = false;
    std::int64_t autoExportSeconds = 60;
    ExportFormat autoExportFormat = ExportFormat::csv;
    std::string autoExportPath;
    LogMode logMode = LogMode::off;
    std::string logPath;
    bool includeExportHeader = true;
    bool skipFirstInCIDR = false;
    bool skipLastInCIDR = false;
    std::int64_t expansionLimit = 65536;
    bool alwaysOnTop = false;
    bool menuBarIcon = false;
    bool startHidden = false;
    bool sortOnEveryUpdate = false;
    bool autoScrollLowerPane = true;
    bool blackBackground = false;
    bool alternateRows = true;
    bool hideDisabled = false;
    DisplayMode displayMode = DisplayMode::all;
    bool highResolutionTime = true;
    bool useGMT = false;
    double fontSize = 13.0;
    std::vector<std::string> visibleColumns = defaultVisibleColumns();
    bool didConfigure = false;

    static std::vector<std::string> defaultVisibleColumns();

    // A repaired copy: numbers clamped, host-list line ends to LF, empty column list to the
    // default, startHidden only with menuBarIcon, unknown sound to "Ping".
    AppSettings normalized() const;

    ParseOptions parseOptions() const;

    // The visible columns in their fixed order (defined with the columns).
    std::vector<ColumnID> columns() const;

    // Pretty-printed JSON with all 51 keys, sorted.
    std::string encode() const;
    // Strict: every key present with the right type; not normalised. On failure gives nothing
    // and, when asked, the JSON reader's or decoder's message (at most 200 characters, then "…").
    static std::optional<AppSettings> decode(std::string_view json, std::string* error = nullptr);
    // Tolerant reading of settings.json: stored keys merged over the defaults, migration,
    // then normalised. Fails only for bytes that are not JSON or a value of the wrong kind, with
    // a message as decode gives.
    static std::optional<AppSettings> decodeStored(std::string_view bytes, std::string* error = nullptr);

    friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

} // namespace sl
