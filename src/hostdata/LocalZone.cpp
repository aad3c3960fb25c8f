#include "hostdata/LocalZone.h"

#include "hostdata/AtomicFile.h"
#include "hostdata/TextFile.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace sl {
namespace {

constexpr std::int64_t secondsPerDay = 86400;

struct Offset {
    std::int64_t east = 0; // seconds east of UTC
    bool summer = false;
};

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

bool isLeap(std::int64_t year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// Days from 1970-01-01 to the date (`month` 1-12), proleptic Gregorian.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2;
    const std::int64_t era = floorDiv(year, 400);
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month; // 1-12
    unsigned day;   // 1-31
};

Civil civilFromDays(std::int64_t days) {
    days += 719468;
    const std::int64_t era = floorDiv(days, 146097);
    const std::int64_t dayOfEra = days - era * 146097;
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t shifted = (5 * dayOfYear + 2) / 153; // months from March
    const auto day = static_cast<unsigned>(dayOfYear - (153 * shifted + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(shifted < 10 ? shifted + 3 : shifted - 9);
    return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

std::int64_t utcYear(std::int64_t seconds) {
    return civilFromDays(floorDiv(seconds, secondsPerDay)).year;
}

// Where each month starts in a common and a leap year, as the C library's table has it.
constexpr int monthStarts[2][13] = {{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
                                    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366}};

// One change of a POSIX rule: the day (Jn, n or Mm.w.d) and the local time of day. A change the C
// library could not read keeps what it had read so far and a time of 0:00, which is what it then
// uses; so the fields may lie outside their ranges.
struct Change {
    enum class Kind { dayOfYear, julian, monthWeekDay };
    Kind kind = Kind::dayOfYear;
    int day = 0; // n, Jn, or the weekday d of Mm.w.d
    int month = 0;
    int week = 0;
    std::int64_t seconds = 0;

    // The change in `year` as seconds since 1970, in the local clock that it is written in. The C
    // library's own reckoning, kept so that times agree with it: for 1970 and earlier the dates are
    // counted from 1970's first day, with that year's leap day and weekdays.
    std::int64_t local(std::int64_t year) const {
        const int leap = isLeap(year) ? 1 : 0;
        std::int64_t at = year > 1970 ? daysFromCivil(year, 1, 1) * secondsPerDay : 0;
        switch (kind) {
        case Kind::julian: // February 29 is never counted
            at += (day - 1 + (day >= 60 && leap ? 1 : 0)) * secondsPerDay;
            break;
        case Kind::dayOfYear:
            at += std::int64_t{day} * secondsPerDay;
            break;
        case Kind::monthWeekDay: {
            // Months past the table (only from a rule it could not read) end at once; what the C
            // library reads there is outside its table.
            const bool known = month >= 1 && month <= 13;
            const int before = known ? monthStarts[leap][month - 1] : 0;
            const int length = month >= 1 && month <= 12 ? monthStarts[leap][month] - before : -before;
            at += std::int64_t{before} * secondsPerDay;
            // Zeller's congruence for the weekday of the month's first day.
            const int shifted = (month + 9) % 12 + 1;
            const std::int64_t y = month <= 2 ? year - 1 : year;
            const std::int64_t century = y / 100, inCentury = y % 100;
            std::int64_t weekday =
                ((26 * shifted - 2) / 10 + 1 + inCentury + inCentury / 4 + century / 4 - 2 * century) % 7;
            if (weekday < 0)
                weekday += 7;
            std::int64_t d = day - weekday;
            if (d < 0)
                d += 7;
            // Week 5 is the last such weekday of the month.
            for (int i = 1; i < week && d + 7 < length; ++i)
                d += 7;
            at += d * secondsPerDay;
            break;
        }
        }
        return at + seconds;
    }
};

// A POSIX TZ rule: standard offset, summer offset and the two changes between them. All zero is UTC.
struct Rule {
    std::int64_t standard = 0;
    std::int64_t summer = 0;
    Change start; // to summer time, given in standard time
    Change end;   // back, given in summer time

    Offset at(std::int64_t seconds) const {
        const std::int64_t year = utcYear(seconds);
        const std::int64_t begins = start.local(year) - standard;
        const std::int64_t ends = end.local(year) - summer;
        // Where summer time spans the new year, it begins after it ends in the same year.
        const bool inSummer =
            begins > ends ? (seconds < ends || seconds >= begins) : (seconds >= begins && seconds < ends);
        return {inSummer ? summer : standard, inSummer};
    }
};

// Reads rule text the way the C library does, including its defaults and its leniency: what it
// can read is used, and a rule it cannot start to read is UTC. Its numbers are read as its
// scanner reads an unsigned short: blanks and a sign allowed before the digits, wrapped to 16 bits.
class RuleReader {
public:
    explicit RuleReader(std::string_view text) : text_(text) {}

    Rule read() {
        Rule rule;
        if (!name() || !offset(true, rule.standard, 0))
            return Rule{};
        zone_ = true;
        if (atEnd()) {
            rule.summer = rule.standard;
            return rule;
        }
        if (name()) {
            offset(false, rule.summer, rule.standard + 3600);
            // A summer time without change dates takes them from the zone folder's posixrules.
            defaultDates_ = atEnd() || (peek() == ',' && at_ + 1 == text_.size());
        }
        if (change(true, rule.start))
            change(false, rule.end);
        return rule;
    }

    // After read(): whether a standard name and offset were read, and so the rule is not UTC by
    // failure.
    bool readZone() const { return zone_; }
    // After read(): a summer time was named without change dates.
    bool wantsDefaultDates() const { return defaultDates_; }

private:
    static bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    static bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

    bool atEnd() const { return at_ >= text_.size(); }
    char peek() const { return atEnd() ? '\0' : text_[at_]; }
    char at(std::size_t i) const { return i < text_.size() ? text_[i] : '\0'; }
    bool take(char c) {
        if (peek() != c)
            return false;
        ++at_;
        return true;
    }

    // Three letters or more, or "<" three or more letters, digits, "+" or "-", ">".
    bool name() {
        const std::size_t begin = at_;
        while (isAlpha(peek()))
            ++at_;
        if (at_ - begin >= 3)
            return true;
        at_ = begin;
        if (peek() != '<')
            return false;
        const std::size_t quoted = ++at_;
        while (isAlpha(peek()) || isDigit(peek()) || peek() == '+' || peek() == '-')
            ++at_;
        if (peek() != '>' || at_ - quoted < 3) {
            at_ = begin;
            return false;
        }
        ++at_;
        return true;
    }

    // One unsigned short from position `i`, moved past it; false when there are no digits.
    bool scanShort(std::size_t& i, int& out) const {
        while (isBlank(at(i)))
            ++i;
        const bool negative = at(i) == '-';
        if (at(i) == '+' || at(i) == '-')
            ++i;
        if (!isDigit(at(i)))
            return false;
        std::uint64_t value = 0;
        bool overflow = false;
        for (; isDigit(at(i)); ++i) {
            const auto digit = static_cast<std::uint64_t>(at(i) - '0');
            if (value > (~std::uint64_t{0} - digit) / 10)
                overflow = true;
            else
                value = value * 10 + digit;
        }
        if (overflow)
            value = ~std::uint64_t{0};
        else if (negative)
            value = ~value + 1;
        out = static_cast<int>(value & 0xffff);
        return true;
    }

    // Up to three numbers with `separator` between them, each stored as it is read; the count
    // read. The position moves past the last number read.
    int scanFields(char separator, int* a, int* b, int* c) {
        int* fields[] = {a, b, c};
        std::size_t i = at_;
        int read = 0;
        for (int* field : fields) {
            if (read > 0 && at(i++) != separator)
                break;
            if (!scanShort(i, *field))
                break;
            ++read;
            at_ = i;
        }
        return read;
    }

    // [+-]hh[:mm[:ss]], west of Greenwich when positive, with each part clamped. Required for
    // standard time; for summer time a missing offset is `fallback`.
    bool offset(bool required, std::int64_t& out, std::int64_t fallback) {
        if (required && !(peek() == '+' || peek() == '-' || isDigit(peek())))
            return false;
        std::int64_t sign = -1;
        if (peek() == '+' || peek() == '-')
            sign = text_[at_++] == '-' ? 1 : -1;
        int hours = 0, minutes = 0, seconds = 0;
        if (scanFields(':', &hours, &minutes, &seconds) > 0) {
            out = sign * (std::min(seconds, 59) + std::min(minutes, 59) * 60 + std::min(hours, 24) * 3600);
            return true;
        }
        if (required)
            return false;
        out = fallback;
        return true;
    }

    // [,](Jn | n | Mm.w.d | nothing)[/[-]hh[:mm[:ss]]]; nothing at the end is the US rule. On
    // failure `out` keeps the fields read so far, as the C library's does.
    bool change(bool first, Change& out) {
        take(',');
        if (peek() == 'J' || isDigit(peek())) {
            const bool julian = take('J');
            out.kind = julian ? Change::Kind::julian : Change::Kind::dayOfYear;
            if (!isDigit(peek()))
                return false;
            unsigned day = 0;
            while (isDigit(peek()))
                day = std::min(day * 10 + static_cast<unsigned>(text_[at_++] - '0'), 100000u);
            if (day > 365 || (julian && day == 0))
                return false;
            out.day = static_cast<int>(day);
        } else if (peek() == 'M') {
            out.kind = Change::Kind::monthWeekDay;
            ++at_;
            if (scanFields('.', &out.month, &out.week, &out.day) != 3 || out.month < 1 || out.month > 12 ||
                out.week < 1 || out.week > 5 || out.day > 6)
                return false;
        } else if (atEnd()) {
            out = first ? Change{Change::Kind::monthWeekDay, 0, 3, 2, 0}
                        : Change{Change::Kind::monthWeekDay, 0, 11, 1, 0};
        } else {
            return false;
        }
        if (!atEnd() && peek() != '/' && peek() != ',')
            return false;
        if (take('/')) {
            if (atEnd())
                return false;
            const bool negative = take('-');
            int hours = 2, minutes = 0, seconds = 0;
            scanFields(':', &hours, &minutes, &seconds);
            out.seconds = (negative ? -1 : 1) * (std::int64_t{hours} * 3600 + minutes * 60 + seconds);
        } else {
            out.seconds = 7200;
        }
        return true;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    bool zone_ = false;
    bool defaultDates_ = false;
};

// A compiled zone file: transitions with the offset each one starts, and the rule for the time
// after the last one.
struct ZoneFile {
    std::vector<std::int64_t> transitions;
    std::vector<std::uint8_t> typeAt;
    std::vector<Offset> types;
    std::vector<bool> standardClock;  // per type: its transitions are given in standard time
    std::vector<bool> universalClock; // per type: its transitions are given in UTC
    std::optional<Rule> later;

    Offset at(std::int64_t seconds) const {
        if (transitions.empty() || seconds < transitions.front()) {
            // Before the first transition: the first standard-time type.
            const auto standard =
                std::find_if(types.begin(), types.end(), [](const Offset& t) { return !t.summer; });
            return standard != types.end() ? *standard : types.front();
        }
        if (seconds >= transitions.back() && later)
            return later->at(seconds);
        const auto next = std::upper_bound(transitions.begin(), transitions.end(), seconds);
        return types[typeAt[static_cast<std::size_t>(next - transitions.begin()) - 1]];
    }
};

class Bytes {
public:
    explicit Bytes(std::string_view data) : data_(data) {}
    bool has(std::size_t n) const { return n <= data_.size() - at_; }
    std::string_view take(std::size_t n) {
        const std::string_view part = data_.substr(at_, n);
        at_ += n;
        return part;
    }
    std::int64_t bigEndian(std::size_t width) {
        std::uint64_t value = 0;
        for (const char c : take(width))
            value = value << 8 | static_cast<unsigned char>(c);
        if (width < 8 && (value >> (width * 8 - 1)) != 0)
            value |= ~std::uint64_t{0} << (width * 8); // sign-extended
        return static_cast<std::int64_t>(value);
    }
    std::size_t at() const { return at_; }
    std::string_view rest() const { return data_.substr(at_); }

private:
    std::string_view data_;
    std::size_t at_ = 0;
};

// The compiled zone format: a header, a data block of 32-bit times, and from version 2 on a
// second header and block of 64-bit times followed by a rule line. Leap-second records are skipped.
std::optional<ZoneFile> readZoneFile(std::string_view data) {
    Bytes in(data);
    struct Counts {
        std::size_t isUT, isStandard, leaps, transitions, types, chars;
    };
    const auto header = [&in](char& version) -> std::optional<Counts> {
        if (!in.has(44) || in.take(4) != "TZif")
            return std::nullopt;
        version = in.take(16)[0];
        std::size_t n[6];
        for (std::size_t& count : n)
            count = static_cast<std::size_t>(static_cast<std::uint32_t>(in.bigEndian(4)));
        return Counts{n[0], n[1], n[2], n[3], n[4], n[5]};
    };
    const auto blockSize = [](const Counts& c, std::size_t timeSize) {
        return c.transitions * (timeSize + 1) + c.types * 6 + c.chars + c.leaps * (timeSize + 4) +
               c.isStandard + c.isUT;
    };
    char version = 0;
    auto counts = header(version);
    if (!counts)
        return std::nullopt;
    std::size_t timeSize = 4;
    if (version != '\0') {
        const std::size_t skip = blockSize(*counts, 4);
        if (!in.has(skip))
            return std::nullopt;
        in.take(skip);
        counts = header(version);
        if (!counts)
            return std::nullopt;
        timeSize = 8;
    }
    if (counts->types == 0 || counts->types > 256 || counts->isStandard > counts->types ||
        counts->isUT > counts->types || !in.has(blockSize(*counts, timeSize)))
        return std::nullopt;

    ZoneFile zone;
    for (std::size_t i = 0; i < counts->transitions; ++i)
        zone.transitions.push_back(in.bigEndian(timeSize));
    for (std::size_t i = 0; i < counts->transitions; ++i) {
        const auto type = static_cast<std::uint8_t>(in.take(1)[0]);
        if (type >= counts->types)
            return std::nullopt;
        zone.typeAt.push_back(type);
    }
    for (std::size_t i = 0; i < counts->types; ++i) {
        const std::int64_t east = in.bigEndian(4);
        const bool summer = in.take(1)[0] != 0;
        in.take(1); // the abbreviation
        zone.types.push_back({east, summer});
    }
    in.take(counts->chars + counts->leaps * (timeSize + 4));
    zone.standardClock.assign(counts->types, false);
    zone.universalClock.assign(counts->types, false);
    for (std::size_t i = 0; i < counts->isStandard; ++i)
        zone.standardClock[i] = in.take(1)[0] != 0;
    for (std::size_t i = 0; i < counts->isUT; ++i)
        zone.universalClock[i] = in.take(1)[0] != 0;
    if (!std::is_sorted(zone.transitions.begin(), zone.transitions.end()))
        return std::nullopt;

    // From version 2 on the file ends in "\n" rule "\n", which may be empty; without it the file
    // is damaged.
    if (timeSize == 8) {
        const std::string_view rest = in.rest();
        if (rest.size() < 2 || rest.front() != '\n' || rest.back() != '\n')
            return std::nullopt;
        if (rest.size() > 2)
            zone.later = RuleReader(rest.substr(1, rest.size() - 2)).read();
    }
    return zone;
}

std::optional<ZoneFile> loadZoneFile(const std::string& path) {
    // Compiled zones are a few kilobytes; the reader refuses FIFOs and devices without waiting.
    constexpr std::size_t maxBytes = std::size_t{1} << 20;
    try {
        return readZoneFile(TextFile::readBytes(path, maxBytes));
    } catch (const FileError&) {
        return std::nullopt;
    }
}

// A summer time named without change dates, as the C library builds it: the transitions of
// `rules` (the zone folder's posixrules) moved to the given offsets, and only a standard and a
// summer type. A transition given in UTC stays; one given in standard time, or made from standard
// time, moves by the difference between the two standard offsets (the file's being the last one it
// uses); one made from summer time moves by the summer offset alone, as this C library does it
// (it finds the file's summer offset as 0). After the file's last transition its own rule line
// applies, offsets included, as it does there.
std::optional<ZoneFile> withDefaultDates(ZoneFile rules, std::int64_t standard, std::int64_t summer) {
    if (rules.types.size() < 2)
        return std::nullopt;
    std::int64_t ruleStandard = rules.types.front().east;
    for (std::size_t i = rules.transitions.size(); i-- > 0;)
        if (!rules.types[rules.typeAt[i]].summer) {
            ruleStandard = rules.types[rules.typeAt[i]].east;
            break;
        }
    bool wasSummer = false;
    for (std::size_t i = 0; i < rules.transitions.size(); ++i) {
        const std::uint8_t type = rules.typeAt[i];
        const bool summerType = rules.types[type].summer;
        if (rules.universalClock[type]) {
            // already in UTC
        } else if (wasSummer && !rules.standardClock[type]) {
            rules.transitions[i] += summer;
        } else {
            rules.transitions[i] += standard - ruleStandard;
        }
        rules.typeAt[i] = summerType ? 1 : 0;
        wasSummer = summerType;
    }
    rules.types = {{standard, false}, {summer, true}};
    rules.standardClock.assign(2, false);
    rules.universalClock.assign(2, false);
    return rules;
}

std::string zoneFolder() {
    const char* folder = std::getenv("TZDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/usr/share/zoneinfo";
}

constexpr std::string_view systemZone = "/etc/localtime";

// The name the C library looks up for a TZ value: a leading ":" dropped, UTC's file for empty.
std::string zoneName(const char* tz) {
    std::string name = tz == nullptr ? std::string(systemZone) : *tz == '\0' ? std::string("Universal") : tz;
    if (!name.empty() && name.front() == ':')
        name.erase(0, 1);
    return name;
}

std::string zonePath(const std::string& name, const std::string& folder) {
    return name.front() == '/' ? name : folder + "/" + name;
}

// Opening it could wait: a FIFO, socket or device (a folder or a missing file fails at once).
bool couldWait(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
}

} // namespace

struct LocalZone::Data {
    std::optional<ZoneFile> file;
    Rule rule; // when there is no file

    Offset at(std::int64_t seconds) const { return file ? file->at(seconds) : rule.at(seconds); }
};

LocalZone::LocalZone() : LocalZone(std::getenv("TZ")) {}

LocalZone::LocalZone(const char* tz) {
    auto data = std::make_unique<Data>();
    const std::string name = zoneName(tz);
    if (!name.empty()) {
        const std::string folder = zoneFolder();
        data->file = loadZoneFile(zonePath(name, folder));
        if (!data->file && name != systemZone) {
            RuleReader reader(name);
            data->rule = reader.read();
            if (reader.wantsDefaultDates())
                if (auto rules = loadZoneFile(folder + "/posixrules"))
                    data->file = withDefaultDates(std::move(*rules), data->rule.standard, data->rule.summer);
        }
    }
    data_ = std::move(data);
}

LocalZone::~LocalZone() = default;

bool LocalZone::utcFields(std::int64_t seconds, std::tm& parts) {
    const std::int64_t days = floorDiv(seconds, secondsPerDay);
    const std::int64_t inDay = seconds - days * secondsPerDay;
    const Civil date = civilFromDays(days);
    if (date.year - 1900 < std::numeric_limits<int>::min() ||
        date.year - 1900 > std::numeric_limits<int>::max())
        return false;
    parts = std::tm{};
    parts.tm_year = static_cast<int>(date.year - 1900);
    parts.tm_mon = static_cast<int>(date.month) - 1;
    parts.tm_mday = static_cast<int>(date.day);
    parts.tm_hour = static_cast<int>(inDay / 3600);
    parts.tm_min = static_cast<int>(inDay / 60 % 60);
    parts.tm_sec = static_cast<int>(inDay % 60);
    const std::int64_t weekday = (days + 4) % 7; // 1970-01-01 was a Thursday
    parts.tm_wday = static_cast<int>(weekday < 0 ? weekday + 7 : weekday);
    parts.tm_yday = static_cast<int>(days - daysFromCivil(date.year, 1, 1));
    return true;
}

bool LocalZone::localTime(TimeStamp when, std::tm& parts) const {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(when.time_since_epoch()).count();
    const Offset offset = data_->at(seconds);
    if (!utcFields(seconds + offset.east, parts))
        return false;
    parts.tm_isdst = offset.summer ? 1 : 0;
    parts.tm_gmtoff = static_cast<long>(offset.east);
    return true;
}

std::optional<std::string> LocalZone::readableValue(const char* tz) {
    const std::string folder = zoneFolder();
    std::string name = zoneName(tz);
    if (name.empty())
        return std::nullopt;
    std::optional<std::string> value;
    if (couldWait(zonePath(name, folder))) {
        // This reader refuses the file and reads the name as a rule, which a path never is. The
        // same rule with its names quoted looks up a file that is not there.
        RuleReader reader(name);
        reader.read();
        std::string quoted;
        if (tz != nullptr && name != systemZone && reader.readZone()) {
            std::size_t letters = 0;
            while (letters < name.size() && std::isalpha(static_cast<unsigned char>(name[letters])))
                ++letters;
            if (letters >= 3)
                quoted = "<" + name.substr(0, letters) + ">" + name.substr(letters);
        }
        value = quoted.empty() || couldWait(zonePath(quoted, folder)) ? "UTC0" : quoted;
        name = *value;
    }
    // The stat first: reading the zone file is the dearer test, and posixrules is seldom odd.
    if (couldWait(folder + "/posixrules") && !loadZoneFile(zonePath(name, folder))) {
        // Without posixrules the C library takes the US dates, which this reader takes then too.
        RuleReader reader(name);
        reader.read();
        if (reader.wantsDefaultDates()) {
            name += name.back() == ',' ? "M3.2.0,M11.1.0" : ",M3.2.0,M11.1.0";
            value = name;
        }
    }
    return value;
}

} // namespace sl
