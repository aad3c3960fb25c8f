#pragma once

// The argument list of one run of the system ping tool (Linux iputils ping). Pure; any thread.

#include "probing/PingRequest.h"

#include <string>
#include <vector>

namespace sl::PingArguments {

// Arguments after the program name: -4/-6, one echo (-c 1), numeric output (-n); IPv4 only: the
// reply wait -W in seconds with fractions (max(timeoutMs, 100) ms); the payload size -s clamped to
// 0...65507 (IPv4) or 0...65487 (IPv6); -t TTL when above 0; -M do for don't-fragment; -I source
// when the source is of the target's family; then "--" and the host. IPv4 addresses are written
// in plain dotted decimal, so the tool reads the address the program shows.
std::vector<std::string> make(bool ipv6, const std::string& host, const PingRequest& request);

} // namespace sl::PingArguments
