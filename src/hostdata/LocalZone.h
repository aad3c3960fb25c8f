#pragma once

// One local time zone, read from the environment when the object is made and fixed from then on.
// TZ means what it means to the C library, so times agree with localtime_r and `date`: unset, the
// zone file /etc/localtime; empty, UTC; otherwise, a leading ":" dropped, a zone file (a path, or
// a name under $TZDIR, else /usr/share/zoneinfo) and failing that a POSIX rule ("XST-3",
// "EST5EDT,M3.2.0,M11.1.0", "EST5EDT,J60/2,J300/2", "<+0330>-3:30,80/0,264/0"); UTC when
// nothing of that can be read. Nothing here changes the process's own zone (no tzset), so one
// object never changes another. Const calls may run on any thread at once.

#include "hostdata/Models.h"

#include <cstdint>
#include <ctime>
#include <memory>

namespace sl {

class LocalZone {
public:
    // The zone TZ names now.
    LocalZone();
    // The zone of a TZ value; nullptr stands for TZ unset.
    explicit LocalZone(const char* tz);
    ~LocalZone();
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

    // The broken-down local time of `when`'s whole second (rounded down), with tm_isdst and
    // tm_gmtoff set; false when out of range.
    bool localTime(TimeStamp when, std::tm& parts) const;

private:
    struct Data;
    std::unique_ptr<const Data> data_;
};

} // namespace sl
