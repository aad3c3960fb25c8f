#pragma once

// One local time zone, read from the environment when the object is made and fixed from then on:
// TZ as a zone name ("Europe/Berlin", ":Europe/Berlin") or a POSIX rule ("XST-3",
// "EST5EDT,M3.2.0,M11.1.0"), else the system's zone. Nothing here changes the process's own zone
// (no tzset), so one object never changes another. Const calls may run on any thread at once.

#include "hostdata/Models.h"

#include <ctime>
#include <memory>
#include <string_view>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class TimeZone;
U_NAMESPACE_END

namespace sl {

class LocalZone {
public:
    LocalZone();
    ~LocalZone();
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

    // The broken-down local time of `when`'s whole second (rounded down); false when out of range.
    bool localTime(TimeStamp when, std::tm& parts) const;

    // The zone of a TZ value, or nothing when it names no zone that is known here.
    static std::unique_ptr<icu::TimeZone> fromTZ(std::string_view value);

private:
    std::unique_ptr<icu::TimeZone> zone_;
};

} // namespace sl
