#pragma once

// The command-line front end: one round over the hosts of the command line with the default
// settings and the given overrides, the requested reports, a summary. Reads and writes no
// settings file; plays no sound, runs no command, writes no log.
//
// Threads: runs on the calling (main) thread and blocks it while the round runs on the probe
// io_context; nothing in the round may need the calling thread. Without a runner it asks, before
// the shared ICMP engine's first use, for one engine shard (each on a thread of its own) per 1,024
// hosts, at most min(cores, ICMPEngine::maxShards), so that that many threads send at once.
//
// Memory: during the round only the parsed targets and one small sample per host are kept; each
// report row is a fresh record with its sample ingested, made as the report is written.

#include "appmodel/LaunchOptions.h"
#include "hostdata/Models.h"

#include <functional>
#include <ostream>
#include <vector>

namespace sl::HeadlessRun {

// Runs one round and blocks until its results are in.
using RoundRunner =
    std::function<std::vector<PingSampleResult>(const std::vector<HostRecord>&, const AppSettings&)>;

// Returns the exit status (0 or 1). Help and version go to `out`, everything else to `err`. A
// failed write of help or version (said on `err`) or of the summary gives 1.
// Without a runner the real probe batch is used.
int run(const LaunchOptions& options, std::ostream& out, std::ostream& err, const RoundRunner& round = {});

} // namespace sl::HeadlessRun
