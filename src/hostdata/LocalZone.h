#pragma once

// One local time zone, read from the environment when the object is made and fixed from then on.
// TZ means what it means to the C library, so times agree with localtime_r and `date`: unset, the
// zone file /etc/localtime; empty, UTC; otherwise, a leading ":" dropped, a zone file (a path, or
// a name under $TZDIR, else /usr/share/zoneinfo) and failing that a POSIX rule ("XST-3",
// "EST5EDT,M3.2.0,M11.1.0", "EST5EDT,J60/2,J300/2", "<+0330>-3:30,80/0,264/0"); UTC when
// nothing of that can be read. Its quirks are kept too: a summer time without dates ("CET-1CEST")
// takes the transitions of $TZDIR/posixrules when that file is there, the US dates otherwise; a
// rule with a date it cannot read keeps the part it read; rule dates of 1970 and before are
// counted from 1970. Zone files are read only when regular (never a FIFO or device, which could
// wait), and nothing here calls the C library's zone code (no tzset, localtime_r or gmtime_r), so
// one object never changes another and nothing blocks. Const calls may run on any thread at once.

#include "hostdata/Models.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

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

    // The broken-down UTC time of `seconds` since 1970 (tm_wday and tm_yday too), by calendar
    // arithmetic alone; false when the year does not fit tm_year. Any thread.
    static bool utcFields(std::int64_t seconds, std::tm& parts);

    // A TZ value that names the same zone as `tz` (nullptr: unset) and that the C library can read
    // without opening a FIFO, socket or device, which could wait for ever; nothing when `tz` is
    // such a value already (a zone file, a zone name, a rule, empty or unset, in the usual case).
    // Reads the environment's TZDIR and looks at files.
    static std::optional<std::string> readableValue(const char* tz);

private:
    struct Data;
    std::unique_ptr<const Data> data_;
};

} // namespace sl
