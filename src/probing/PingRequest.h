#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sl {

// The input of one probe of one host. Built by the probe batch from a record and the settings.
struct PingRequest {
    std::string destination;           // name or numeric address; an IPv6 literal may be bracketed
    std::optional<std::uint16_t> port; // absent: ICMP echo; present: TCP connect
    int timeoutMs = 2000;              // one try
    int payloadSize = 32;
    int ttl = 0; // 0 or less: the system default
    bool dontFragment = false;
    bool allowIPv6 = false;
    std::string sourceAddress; // numeric; empty for none
    int attempts = 2;          // clamped to 1...10 by the probe service
    bool findLocalNames = true;

    friend bool operator==(const PingRequest&, const PingRequest&) = default;
};

} // namespace sl
