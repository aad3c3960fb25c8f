#pragma once

// The CSV log: one line per logged probe, appended to a file of the user's choosing.
// Runs on the caller's thread; keeps no state between calls.

#include "hostdata/Columns.h"
#include "hostdata/Models.h"

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sl {

// The record as it stands after the sample was applied, and the sample.
using LogEntry = std::pair<HostRecord, PingSample>;

namespace LogWriter {

// "Time,Host Name,IP Address,Description,Status,Ping (ms),TTL,Reply,Error"
std::string_view headingLine();

// One entry's nine fields joined by commas, without the line feed. A field holding a comma, a
// double quote or a line feed is wrapped in double quotes with its quotes doubled.
std::string line(const HostRecord& record, const PingSample& sample, const DisplayFormat& format);

// Appends one line per entry to the file at `path` (expanded with PathTokens, so "{date}" starts
// a new file per day). No entries or an empty path: nothing happens. A new file is created
// atomically and gets the heading line first when `includeHeader` is set; an existing file (even
// an empty one) only gets the lines added at its end and is never rewritten; a failed append
// leaves it at its old length. Missing parent folders are created.
// `now` only expands the path's tokens; each line carries its sample's send time.
// Throws FileError with the system's message.
void append(const std::vector<LogEntry>& entries, std::string_view path, bool includeHeader,
            const DisplayFormat& format, TimeStamp now = std::chrono::system_clock::now());

} // namespace LogWriter
} // namespace sl
