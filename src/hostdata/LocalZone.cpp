#include "hostdata/LocalZone.h"

#include "hostdata/AtomicFile.h"
#include "hostdata/TextFile.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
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

std::chrono::sys_days dayOf(std::int64_t seconds) {
    return std::chrono::sys_days(std::chrono::days(floorDiv(seconds, secondsPerDay)));
}

std::int64_t secondsOf(std::chrono::sys_days day) {
    return static_cast<std::int64_t>(day.time_since_epoch().count()) * secondsPerDay;
}

// One change of a POSIX rule: the day (Jn, n or Mm.w.d) and the local time of day.
struct Change {
    enum class Kind { dayOfYear, julian, monthWeekDay };
    Kind kind = Kind::dayOfYear;
    int day = 0; // n, Jn, or the weekday d of Mm.w.d
    int month = 0;
    int week = 0;
    std::int64_t seconds = 0;

    // The change in `year` as seconds since 1970, in the local clock that it is written in.
    std::int64_t local(int year) const {
        const std::chrono::year y{year};
        const std::chrono::sys_days newYear{y / std::chrono::January / 1};
        std::int64_t at = secondsOf(newYear);
        switch (kind) {
        case Kind::julian: // February 29 is never counted
            at += (day - 1 + (day >= 60 && y.is_leap() ? 1 : 0)) * secondsPerDay;
            break;
        case Kind::dayOfYear:
            at += day * secondsPerDay;
            break;
        case Kind::monthWeekDay: {
            const auto m = std::chrono::month(static_cast<unsigned>(month));
            const std::chrono::sys_days first{y / m / 1};
            const int length = static_cast<int>(
                static_cast<unsigned>(std::chrono::year_month_day_last(y / m / std::chrono::last).day()));
            int d = day - static_cast<int>(std::chrono::weekday(first).c_encoding());
            if (d < 0)
                d += 7;
            // Week 5 is the last such weekday of the month.
            for (int i = 1; i < week && d + 7 < length; ++i)
                d += 7;
            at = secondsOf(first) + d * secondsPerDay;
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
        const int year = static_cast<int>(std::chrono::year_month_day(dayOf(seconds)).year());
        const std::int64_t begins = start.local(year) - standard;
        const std::int64_t ends = end.local(year) - summer;
        // Where summer time spans the new year, it begins after it ends in the same year.
        const bool inSummer =
            begins > ends ? (seconds < ends || seconds >= begins) : (seconds >= begins && seconds < ends);
        return {inSummer ? summer : standard, inSummer};
    }
};

// Reads rule text the way the C library does, including its defaults and its leniency: what it
// can read is used, and a rule it cannot start to read is UTC.
class RuleReader {
public:
    explicit RuleReader(std::string_view text) : text_(text) {}

    Rule read() {
        Rule rule;
        if (!name() || !offset(true, rule.standard, 0))
            return Rule{};
        if (atEnd()) {
            rule.summer = rule.standard;
            return rule;
        }
        if (name())
            offset(false, rule.summer, rule.standard + 3600);
        if (change(true, rule.start))
            change(false, rule.end);
        return rule;
    }

private:
    static bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    bool atEnd() const { return at_ >= text_.size(); }
    char peek() const { return atEnd() ? '\0' : text_[at_]; }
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

    bool number(unsigned& out) {
        if (!isDigit(peek()))
            return false;
        out = 0;
        while (isDigit(peek()))
            out = std::min(out * 10 + static_cast<unsigned>(text_[at_++] - '0'), 100000u);
        return true;
    }

    // hh[:mm[:ss]]: each field read replaces its default; the count of fields read.
    int clock(unsigned& hours, unsigned& minutes, unsigned& seconds) {
        unsigned* fields[] = {&hours, &minutes, &seconds};
        int read = 0;
        for (unsigned* field : fields) {
            const std::size_t before = at_;
            if (read > 0 && !take(':'))
                break;
            if (!number(*field)) {
                at_ = before;
                break;
            }
            ++read;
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
        unsigned hours = 0, minutes = 0, seconds = 0;
        if (clock(hours, minutes, seconds) > 0) {
            out = sign * (std::min(seconds, 59u) + std::min(minutes, 59u) * 60 + std::min(hours, 24u) * 3600);
            return true;
        }
        if (required)
            return false;
        out = fallback;
        return true;
    }

    // [,](Jn | n | Mm.w.d | nothing)[/[-]hh[:mm[:ss]]]; nothing at the end is the US rule.
    bool change(bool first, Change& out) {
        take(',');
        if (peek() == 'J' || isDigit(peek())) {
            const bool julian = take('J');
            unsigned day = 0;
            if (!number(day) || day > 365 || (julian && day == 0))
                return false;
            out.kind = julian ? Change::Kind::julian : Change::Kind::dayOfYear;
            out.day = static_cast<int>(day);
        } else if (peek() == 'M') {
            ++at_;
            unsigned month = 0, week = 0, day = 0;
            if (!number(month) || !take('.') || !number(week) || !take('.') || !number(day) || month < 1 ||
                month > 12 || week < 1 || week > 5 || day > 6)
                return false;
            out = Change{Change::Kind::monthWeekDay, static_cast<int>(day), static_cast<int>(month),
                         static_cast<int>(week), 0};
        } else if (atEnd()) {
            out = first ? Change{Change::Kind::monthWeekDay, 0, 3, 2, 0}
                        : Change{Change::Kind::monthWeekDay, 0, 11, 1, 0};
        } else {
            return false;
        }
        if (!atEnd() && peek() != '/' && peek() != ',')
            return false;
        out.seconds = 7200;
        if (take('/')) {
            if (atEnd())
                return false;
            const bool negative = take('-');
            unsigned hours = 2, minutes = 0, seconds = 0;
            clock(hours, minutes, seconds);
            out.seconds =
                (negative ? -1 : 1) * static_cast<std::int64_t>(hours * 3600 + minutes * 60 + seconds);
        }
        return true;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

// A compiled zone file: transitions with the offset each one starts, and the rule for the time
// after the last one.
struct ZoneFile {
    std::vector<std::int64_t> transitions;
    std::vector<std::uint8_t> typeAt;
    std::vector<Offset> types;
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
    if (counts->types == 0 || counts->types > 256 || !in.has(blockSize(*counts, timeSize)))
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
    in.take(counts->chars + counts->leaps * (timeSize + 4) + counts->isStandard + counts->isUT);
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

} // namespace

struct LocalZone::Data {
    std::optional<ZoneFile> file;
    Rule rule; // when there is no file

    Offset at(std::int64_t seconds) const { return file ? file->at(seconds) : rule.at(seconds); }
};

LocalZone::LocalZone() : LocalZone(std::getenv("TZ")) {}

LocalZone::LocalZone(const char* tz) {
    auto data = std::make_unique<Data>();
    constexpr std::string_view systemZone = "/etc/localtime";
    std::string name = tz == nullptr ? std::string(systemZone) : *tz == '\0' ? std::string("Universal") : tz;
    if (!name.empty() && name.front() == ':')
        name.erase(0, 1);
    if (!name.empty()) {
        std::string path = name;
        if (path.front() != '/') {
            const char* folder = std::getenv("TZDIR");
            path = std::string(folder != nullptr && *folder != '\0' ? folder : "/usr/share/zoneinfo") + "/" +
                   name;
        }
        data->file = loadZoneFile(path);
        if (!data->file && name != systemZone)
            data->rule = RuleReader(name).read();
    }
    data_ = std::move(data);
}

LocalZone::~LocalZone() = default;

bool LocalZone::localTime(TimeStamp when, std::tm& parts) const {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(when.time_since_epoch()).count();
    const Offset offset = data_->at(seconds);
    const auto local = static_cast<std::time_t>(seconds + offset.east);
    if (::gmtime_r(&local, &parts) == nullptr)
        return false;
    parts.tm_isdst = offset.summer ? 1 : 0;
    parts.tm_gmtoff = static_cast<long>(offset.east);
    return true;
}

} // namespace sl
