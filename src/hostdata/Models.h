#pragma once

// The records every subsystem passes around: host-list entries, monitored hosts with their
// statistics and history, and probe outcomes. Plain values; no threads, no I/O.

#include "hostdata/Uuid.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sl {

struct AppSettings;
enum class LowerPaneMode;
enum class ColumnID;
struct DisplayFormat;
class SortValue;

// Wall-clock time stamps (send times, history lines).
using TimeStamp = std::chrono::system_clock::time_point;

// One entry of the host list, as produced by the host-list parser.
struct ParsedTarget {
    std::string host;                  // host name, IPv4 address or IPv6 literal; never empty
    std::optional<std::uint16_t> port; // present: probed by a TCP connection
    std::string description;
    std::string group;
    std::int64_t order = 0; // 1-based position after range expansion

    friend bool operator==(const ParsedTarget&, const ParsedTarget&) = default;
};

enum class ProbeStatus { unknown, up, down };
std::string_view rawValue(ProbeStatus status);

// One line of a host's history.
struct HistoryEntry {
    Uuid id;
    TimeStamp sentAt{};
    std::optional<TimeStamp> endedAt;
    bool success = false;
    std::optional<double> latencyMs;
    std::optional<std::int64_t> ttl;
    std::optional<std::string> replyAddress;
    std::optional<std::string> error;
    std::int64_t count = 1;

    friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

// The outcome of one probe of one host.
struct PingSample {
    bool skipped = false;
    bool success = false;
    std::optional<double> latencyMs;
    std::optional<std::int64_t> ttl;
    std::optional<std::string> replyAddress;
    std::optional<std::string> address; // numeric address that was probed
    std::optional<std::string> error;
    TimeStamp sentAt{};
    bool blockedLocally = false;

    friend bool operator==(const PingSample&, const PingSample&) = default;
};

struct PingSampleResult {
    Uuid id; // of the HostRecord probed
    PingSample sample;

    friend bool operator==(const PingSampleResult&, const PingSampleResult&) = default;
};

// What ingesting one sample asks the caller to do.
struct IngestEffect {
    bool beepOnFailure = false;
    bool beepOnRecovery = false;
    bool runFailureCommand = false;
    bool runSuccessCommand = false;

    friend bool operator==(const IngestEffect&, const IngestEffect&) = default;
};

// One monitored host. Fields in declaration order; the initialisers are a new record's values.
struct HostRecord {
    Uuid id = Uuid::random();
    ParsedTarget target;
    bool enabled = true;
    std::int64_t sent = 0;
    std::int64_t succeeded = 0;
    std::int64_t failed = 0;
    std::int64_t currentStreak = 0;
    std::int64_t lastStreak = 0;
    std::int64_t maxConsecutiveFailed = 0;
    std::optional<TimeStamp> maxConsecutiveFailedAt;
    ProbeStatus lastStatus = ProbeStatus::unknown;
    std::optional<double> lastLatencyMs;
    std::optional<double> minLatencyMs;
    std::optional<double> maxLatencyMs;
    double latencyTotalMs = 0;
    std::optional<std::int64_t> lastTTL;
    std::optional<std::string> replyAddress;
    std::optional<std::string> resolvedAddress;
    std::optional<std::string> reverseName;
    bool didReverseLookup = false;
    std::optional<TimeStamp> lastSuccessAt;
    std::optional<TimeStamp> lastFailureAt;
    std::optional<std::string> lastError;
    std::vector<HistoryEntry> history;

    HostRecord() = default;
    explicit HostRecord(ParsedTarget t) : target(std::move(t)) {}

    // Folds one sample into the statistics and history; says which alerts and commands are due.
    IngestEffect ingest(const PingSample& sample, const AppSettings& settings);

    // Resets the statistics to a new record's values; keeps id, target, enabled, the resolved
    // address and the reverse name with its flag.
    void clearStatistics();

    // Cell text of one column (Columns.h).
    std::string text(ColumnID column, const DisplayFormat& format) const;
    // The resolved address when not empty; else the host when it is an IP literal; else "".
    std::string ipText() const;
    // The value the column sorts by (Columns.h).
    SortValue sortValue(ColumnID column) const;

    friend bool operator==(const HostRecord&, const HostRecord&) = default;

private:
    void appendHistory(const PingSample& sample, LowerPaneMode mode);
};

namespace HostMerge {
// Carries records (and their statistics) over to a re-parsed host list; one record per target,
// in parsed order. Matching: host lower-cased, port, group as written.
std::vector<HostRecord> merge(const std::vector<HostRecord>& existing,
                              const std::vector<ParsedTarget>& parsed);
} // namespace HostMerge

} // namespace sl
