// Feeds the zone reader what a TZ value or a zone file may hold. The first byte picks what the
// rest is: even, a compiled zone file (read as TZ's file and as the posixrules a summer time
// without dates takes its transitions from); odd, TZ text. Every local time must be a valid
// broken-down time that is its UTC fields moved by its own offset.

#include "hostdata/LocalZone.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

const std::string& folder() {
    static const std::string path = [] {
        char pattern[] = "/tmp/sl-fuzz-zone-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            std::abort();
        ::setenv("TZDIR", pattern, 1);
        return std::string(pattern);
    }();
    return path;
}

void check(const sl::LocalZone& zone) {
    // From 1678 to 2262: what a time stamp holds.
    static constexpr std::int64_t instants[] = {
        -9'200'000'000LL, -2'208'988'800LL, -86'401LL,       0LL,
        1'782'865'805LL,  2'147'483'648LL,  4'102'444'800LL, 9'200'000'000LL};
    for (const std::int64_t seconds : instants) {
        std::tm local{};
        if (!zone.localTime(sl::TimeStamp(std::chrono::seconds(seconds)), local))
            continue;
        std::tm utc{};
        if (!sl::LocalZone::utcFields(seconds + local.tm_gmtoff, utc))
            std::abort();
        if (local.tm_mon < 0 || local.tm_mon > 11 || local.tm_mday < 1 || local.tm_mday > 31 ||
            local.tm_hour < 0 || local.tm_hour > 23 || local.tm_min < 0 || local.tm_min > 59 ||
            local.tm_sec < 0 || local.tm_sec > 59 || local.tm_year != utc.tm_year ||
            local.tm_yday != utc.tm_yday || local.tm_hour != utc.tm_hour || local.tm_sec != utc.tm_sec)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string& zones = folder();
    if (data[0] % 2 == 0) {
        std::ofstream(zones + "/posixrules", std::ios::binary | std::ios::trunc) << rest;
        const std::string path = ":" + zones + "/posixrules";
        check(sl::LocalZone(path.c_str()));
        check(sl::LocalZone("CET-1CEST"));
        check(sl::LocalZone("<-03>3<-02>,"));
    } else {
        const std::string text = rest.substr(0, rest.find('\0'));
        check(sl::LocalZone(text.c_str()));
        (void)sl::LocalZone::readableValue(text.c_str());
    }
    return 0;
}
