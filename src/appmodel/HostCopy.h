#pragma once

// The texts that the host commands put on the clipboard, and their status lines. Pure functions
// of records and settings; any thread (DateText takes its own lock).

#include "hostdata/ColumnLayout.h"
#include "hostdata/Exporter.h"
#include "hostdata/Models.h"
#include "hostdata/Settings.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sl::HostCopy {

// The reverse name when the host is an IP literal and has a non-empty one; else the host.
std::string displayedHostName(const HostRecord& record);
// The resolved address when not empty; else the host as written.
std::string address(const HostRecord& record);
// The displayed host name with the description after " — " when there is one (the history's
// title).
std::string titledHostName(const HostRecord& record);

// Report options of copies and exports: the visible columns, the header switch, time display.
ExportOptions reportOptions(const AppSettings& settings);

// Tab-delimited rows, a header line only when the options ask for it, every line ended by LF.
std::string rowsText(const std::vector<HostRecord>& rows, const ExportOptions& options);

// Lines trimmed of white space, blank ones dropped (duplicates stay), joined by LF without a
// final one; nothing when no line is left.
std::optional<std::string> linesText(const std::vector<std::string>& lines);
// How many lines linesText() keeps.
std::size_t keptLineCount(const std::vector<std::string>& lines);

// The text of one history line in one column, as the pane shows it and the copy writes it.
std::string historyCell(const HistoryEntry& entry, HistoryColumn column, const DisplayFormat& format);
// The history as a tab-separated table headed by the column titles, no final LF; nothing when
// empty.
std::optional<std::string> historyText(const HostRecord& record, const DisplayFormat& format);

// "Copied 2 rows" / "Copied all 5 visible rows" (`all`: nothing was selected).
std::string copiedRowsStatus(std::size_t count, bool all);
// "Copied 1 address" with the noun chosen by count.
std::string copiedLinesStatus(std::size_t count, std::string_view singular, std::string_view plural);
// "Copied 3 history lines".
std::string copiedHistoryStatus(std::size_t count);

} // namespace sl::HostCopy
