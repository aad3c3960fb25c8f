#include "probing/PingArguments.h"

#include "hostdata/HostParser.h"

#include <algorithm>
#include <cstdint>

namespace sl::PingArguments {
namespace {

std::string dotted(std::uint32_t v) {
    return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 0xff) + "." +
           std::to_string((v >> 8) & 0xff) + "." + std::to_string(v & 0xff);
}

// The host-list reading of IPv4 text (leading zeros are decimal) in the form every tool reads
// alike; the tool itself would take a leading zero for octal.
std::string plainIPv4(const std::string& text) {
    if (auto v = HostParser::ipv4Value(text)) {
        return dotted(*v);
    }
    return text;
}

// Milliseconds as decimal seconds: 2500 -> "2.5", 100 -> "0.1", 2000 -> "2".
std::string seconds(int ms) {
    std::string text = std::to_string(ms / 1000);
    int fraction = ms % 1000;
    if (fraction != 0) {
        std::string digits = std::to_string(1000 + fraction).substr(1);
        while (digits.back() == '0') {
            digits.pop_back();
        }
        text += "." + digits;
    }
    return text;
}

} // namespace

std::vector<std::string> make(bool ipv6, const std::string& host, const PingRequest& request) {
    std::vector<std::string> args{ipv6 ? "-6" : "-4", "-c", "1", "-n"};
    // The reply wait for both families. No overall deadline (-w): with one, iputils sends an echo
    // every second until it ends. The watchdog, one second after the wait, is the overall limit, so
    // the tool's own report of a local error (printed about a second later) still arrives.
    const int t = std::max(request.timeoutMs, 100);
    args.insert(args.end(), {"-W", seconds(t)});
    args.insert(args.end(), {"-s", std::to_string(std::clamp(request.payloadSize, 0, ipv6 ? 65487 : 65507))});
    if (request.ttl > 0) {
        args.insert(args.end(), {"-t", std::to_string(request.ttl)});
    }
    if (request.dontFragment) {
        args.insert(args.end(), {"-M", "do"});
    }
    const std::string& source = request.sourceAddress;
    if (!source.empty()) {
        if (!ipv6 && HostParser::ipv4Value(source)) {
            args.insert(args.end(), {"-I", plainIPv4(source)});
        } else if (ipv6 && HostParser::isIPv6Literal(source)) {
            args.insert(args.end(), {"-I", source});
        }
    }
    args.push_back("--");
    args.push_back(ipv6 ? host : plainIPv4(host));
    return args;
}

} // namespace sl::PingArguments
