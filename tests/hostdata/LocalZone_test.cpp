#include "hostdata/LocalZone.h"

#include "hostdata/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace sl {
namespace {

TimeStamp at(std::int64_t seconds) {
    return TimeStamp(std::chrono::seconds(seconds));
}

std::string describe(const std::tm& t) {
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &t);
    return std::string(text) + " offset " + std::to_string(t.tm_gmtoff) + (t.tm_isdst > 0 ? " summer" : "");
}

bool same(const std::tm& a, const std::tm& b) {
    return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday &&
           a.tm_hour == b.tm_hour && a.tm_min == b.tm_min && a.tm_sec == b.tm_sec &&
           a.tm_gmtoff == b.tm_gmtoff && (a.tm_isdst > 0) == (b.tm_isdst > 0);
}

// Instants that cross every kind of change: each hour of a leap year, of a common year and of a
// common century year, of a year before 1970 (where the C library reckons a rule's changes from
// 1970's first day) and of 1970 itself, and every few weeks from 1900 to 2200 (past the last
// transition of any zone file, where its rule line takes over).
std::vector<std::int64_t> instants() {
    std::vector<std::int64_t> out;
    for (const std::int64_t yearStart : {1704067200LL, 1767225600LL, 4102444800LL, -94694400LL, 0LL})
        for (std::int64_t hour = -24; hour < 366 * 24 + 24; ++hour)
            out.push_back(yearStart + hour * 3600 + 1800);
    for (std::int64_t t = -2208988800LL; t < 7258118400LL; t += 23 * 86400 + 4321)
        out.push_back(t);
    return out;
}

// Each value's local times, from LocalZone(value) and from LocalZone() with TZ set, match the C
// library's at every instant; the first few that differ are reported.
void expectAgreement(const char* value, const std::vector<std::int64_t>& times,
                     const std::string& where = {}) {
    test::ScopedEnv zone{"TZ", value};
    ::tzset();
    const LocalZone local(value);
    const LocalZone fromEnvironment;
    int wrong = 0;
    for (const std::int64_t t : times) {
        const std::time_t seconds = static_cast<std::time_t>(t);
        std::tm expected{};
        ASSERT_NE(::localtime_r(&seconds, &expected), nullptr);
        std::tm made{};
        ASSERT_TRUE(local.localTime(at(t), made));
        std::tm madeFromEnvironment{};
        ASSERT_TRUE(fromEnvironment.localTime(at(t), madeFromEnvironment));
        if (!same(made, expected) || !same(madeFromEnvironment, expected)) {
            ADD_FAILURE() << where << "TZ=" << (value ? value : "(unset)") << " at " << t << ": "
                          << describe(made) << ", the C library " << describe(expected);
            if (++wrong == 3)
                break;
        }
    }
    ::tzset();
}

// Whatever TZ says, the local time is the one the C library gives (and so `date`).
TEST(LocalZone, AgreesWithTheCLibraryForEveryFormOfTZ) {
    const char* const values[] = {
        nullptr, // unset: the system's zone file
        "",
        ":",
        // POSIX rules
        "XST-3",
        "UTC0",
        "<+0330>-3:30",
        "<-0230>+2:30",
        "EST5EDT,M3.2.0,M11.1.0",
        "EST5EDT,J60/2,J300/2",
        "EST5EDT,60/2,300/2",
        "EST5EDT4,J1/0,J365/25",
        "CET-1CEST,M3.5.0,M10.5.0/3",
        "AEST-10AEDT,M10.1.0,M4.1.0/3",
        "NZST-12NZDT,M9.5.0,M4.1.0/3",
        "<-03>3<-02>,M3.5.0/-2,M10.5.0/-1",
        "IST-2IDT,M3.4.4/26,M10.5.0",
        "ABC-1DEF-3,M1.1.0/0,M12.5.6/23",
        "ABC+5:30DEF+4:15:10,J59/1:30,J61/-1:15",
        "XST5XDT6,0/0,365/0",
        "EST5EDT4,M3.2.0", // the second change is the assumed one
        // names of zone files, with and without the colon
        "UTC",
        "EST5EDT",
        "Europe/Berlin",
        ":America/New_York",
        "Australia/Lord_Howe",
        "America/Sao_Paulo",
        "Asia/Kolkata",
        "Pacific/Apia",
        "Africa/Casablanca",
        "Etc/GMT+5",
        // paths
        "/usr/share/zoneinfo/Asia/Tokyo",
        ":/usr/share/zoneinfo/Europe/London",
        // what names no file and is no rule
        "Nowhere/Invented",
        "EST",
        "X",
    };
    const std::vector<std::int64_t> times = instants();
    for (const char* value : values)
        expectAgreement(value, times);
}

// The local times `date` shows for `value`, one new process for all instants: the C library's zone
// state carries over from one TZ value to the next within a process (a summer time without dates
// moves its transitions by offsets left from the value before), so only a new one shows what a
// user sees. Offsets to the second; `date` does not say whether it is summer time.
std::vector<std::tm> dateTimes(const char* value, const std::vector<std::int64_t>& times,
                               const std::filesystem::path& scratch) {
    const auto input = scratch / "instants";
    const auto output = scratch / "shown";
    {
        std::ofstream out(input);
        for (const std::int64_t t : times)
            out << '@' << t << '\n';
    }
    const std::string command =
        "date -f '" + input.string() + "' '+%Y %m %d %H %M %S %::z' > '" + output.string() + "'";
    test::ScopedEnv zone{"TZ", value};
    if (std::system(command.c_str()) != 0)
        return {};
    std::vector<std::tm> shown;
    std::ifstream in(output);
    int year, month, day, hour, minute, second;
    std::string offset;
    while (in >> year >> month >> day >> hour >> minute >> second >> offset) {
        std::tm parts{};
        parts.tm_year = year - 1900;
        parts.tm_mon = month - 1;
        parts.tm_mday = day;
        parts.tm_hour = hour;
        parts.tm_min = minute;
        parts.tm_sec = second;
        const long magnitude = std::stol(offset.substr(1, 2)) * 3600 + std::stol(offset.substr(4, 2)) * 60 +
                               std::stol(offset.substr(7, 2));
        parts.tm_gmtoff = offset[0] == '-' ? -magnitude : magnitude;
        shown.push_back(parts);
    }
    return shown;
}

void expectDateAgreement(const char* value, const std::vector<std::int64_t>& times,
                         const std::filesystem::path& scratch, const std::string& where) {
    const std::vector<std::tm> expected = dateTimes(value, times, scratch);
    ASSERT_EQ(expected.size(), times.size()) << where << value;
    test::ScopedEnv zone{"TZ", value};
    const LocalZone local(value);
    int wrong = 0;
    for (std::size_t i = 0; i < times.size(); ++i) {
        std::tm made{};
        ASSERT_TRUE(local.localTime(at(times[i]), made));
        made.tm_isdst = expected[i].tm_isdst;
        if (!same(made, expected[i])) {
            ADD_FAILURE() << where << "TZ=" << value << " at " << times[i] << ": " << describe(made)
                          << ", date " << describe(expected[i]);
            if (++wrong == 3)
                break;
        }
    }
}

// Rules the C library completes or repairs in its own way, against `date`: a summer time without
// dates takes the transitions of the zone folder's posixrules (moved to the given offsets) when it
// has one and the US dates otherwise; a date it cannot read keeps what it read of it, and 0:00.
TEST(LocalZone, AgreesWithTheCLibraryOnIncompleteRules) {
    const char* const values[] = {
        "CET-1CEST",
        "AEST-10AEDT",
        "EET-2EEST",
        "EST5EDT4",
        "XST5XDT3",
        "ABC+3DEF+1",
        "<+01>-1<+02>",
        "CET-1CEST,", // a comma alone is no dates either
        "CET-1CEST,M13.1.0",
        "CET-1CEST,M3.6.0,M10.5.0",
        "CET-1CEST,M3.2.7,M10.5.0",
        "CET-1CEST,M3.5.0,M13.1.0",
        "CET-1CEST,M3.5.0,M10.5.9/3",
        "CET-1CEST,M3.0.0,M10.5.0",
        "CET-1CEST,M3.5,M10.5.0",
        "CET-1CEST,J0,M10.5.0",
        "CET-1CEST,366,M10.5.0",
        "CET-1CEST,M3.5.0/,M10.5.0",
        "CET-1CEST,M3.5.0x,M10.5.0",
        "CET-1CEST;M3.5.0",
        "CET-1CEST,M3.5.0,junk",
        "CET-1CEST,M 3.5.0,M10.5.0/ 3",
        "CET-1CEST,M3.5.0/65538,M10.5.0/-1:70",
        "XST-65561",
    };
    const std::vector<std::int64_t> times = instants();
    std::string systemRules;
    {
        std::ifstream in("/usr/share/zoneinfo/posixrules", std::ios::binary);
        systemRules.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    test::TempFolder folder;
    struct Folder {
        std::string name;
        const char* posixrules; // a zone file copied in, or none
    };
    const Folder folders[] = {
        {"no-rules", nullptr},
        {"new-york", "/usr/share/zoneinfo/America/New_York"},
        {"berlin", "/usr/share/zoneinfo/Europe/Berlin"},    // transitions in UTC
        {"sydney", "/usr/share/zoneinfo/Australia/Sydney"}, // summer over the new year
    };
    for (const Folder& f : folders) {
        const auto path = folder / f.name;
        std::filesystem::create_directories(path);
        if (f.posixrules != nullptr)
            std::filesystem::copy_file(f.posixrules, path / "posixrules");
        test::ScopedEnv zoneFolder{"TZDIR", path.c_str()};
        for (const char* value : values)
            expectDateAgreement(value, times, folder.path(), "TZDIR " + f.name + ": ");
    }
    // And the system's own folder, with or without its posixrules.
    for (const char* value : values)
        expectDateAgreement(value, times, folder.path(),
                            systemRules.empty() ? "no posixrules: " : "system posixrules: ");
}

// The calendar arithmetic for UTC fields matches gmtime_r from far before 1970 to far after it,
// and fails where it does: when the year does not fit tm_year.
TEST(LocalZone, UTCFieldsMatchTheCLibrary) {
    std::vector<std::int64_t> times;
    for (std::int64_t t = -62167219200LL; t < 253402300800LL; t += 7 * 86400 + 3 * 3600 + 17) // 0000 to 9999
        times.push_back(t);
    for (const std::int64_t leapDay : {-2203891200LL, 951782400LL, 4107542400LL, -62162035200LL})
        for (std::int64_t s = -86400; s < 2 * 86400; s += 599)
            times.push_back(leapDay + s);
    for (std::int64_t magnitude = 1; magnitude < (std::int64_t{1} << 62); magnitude = magnitude * 3 + 1) {
        times.push_back(magnitude);
        times.push_back(-magnitude);
    }
    // Around the last second whose year still fits, both ways.
    for (const std::int64_t edge : {67768036191676799LL, -67768040609740801LL})
        for (std::int64_t s = -2; s <= 2; ++s)
            times.push_back(edge + s);
    int wrong = 0;
    for (const std::int64_t t : times) {
        const std::time_t seconds = static_cast<std::time_t>(t);
        std::tm expected{};
        const bool fits = ::gmtime_r(&seconds, &expected) != nullptr;
        std::tm made{};
        const bool madeFits = LocalZone::utcFields(t, made);
        const bool agree =
            fits == madeFits && (!fits || (same(made, expected) && made.tm_wday == expected.tm_wday &&
                                           made.tm_yday == expected.tm_yday));
        if (!agree) {
            ADD_FAILURE() << t << ": " << (madeFits ? describe(made) : "none") << " wday " << made.tm_wday
                          << " yday " << made.tm_yday << ", the C library "
                          << (fits ? describe(expected) : "none") << " wday " << expected.tm_wday << " yday "
                          << expected.tm_yday;
            if (++wrong == 5)
                break;
        }
    }
}

// A damaged or foreign zone file is no zone: the C library then reads the value as a rule, which
// a path never is, and so uses UTC. Cut at every point that matters, and corrupted inside.
TEST(LocalZone, DamagedZoneFilesAgreeWithTheCLibrary) {
    test::TempFolder folder;
    std::string berlin;
    {
        std::ifstream in("/usr/share/zoneinfo/Europe/Berlin", std::ios::binary);
        berlin.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_GT(berlin.size(), 100u);
    const auto footer = berlin.rfind('\n', berlin.size() - 2);
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::size_t length :
         {std::size_t{0}, std::size_t{4}, std::size_t{43}, std::size_t{44}, std::size_t{45}, std::size_t{200},
          berlin.size() / 2, footer, footer + 1, berlin.size() - 1})
        files.emplace_back("cut at " + std::to_string(length), berlin.substr(0, length));
    std::string badType = berlin;
    badType[4] = '2'; // version kept, counts made to lie
    badType[32] = '\x7f';
    files.emplace_back("huge transition count", badType);
    files.emplace_back("not a zone file", "10.0.0.1\n10.0.0.2\n");
    const auto file = folder / "zone";
    for (const auto& [name, bytes] : files) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        test::ScopedEnv zone{"TZ", file.c_str()};
        ::tzset();
        const LocalZone local;
        for (const std::int64_t t : {0LL, 1782865805LL, 1798756205LL, 4102444800LL}) {
            const std::time_t seconds = static_cast<std::time_t>(t);
            std::tm expected{};
            ASSERT_NE(::localtime_r(&seconds, &expected), nullptr);
            std::tm made{};
            ASSERT_TRUE(local.localTime(at(t), made));
            EXPECT_TRUE(same(made, expected))
                << name << " at " << t << ": " << describe(made) << ", the C library " << describe(expected);
        }
    }
    ::tzset();
}

// A value that names a FIFO (itself, or as the posixrules a rule falls back on) gets one the C
// library reads without waiting and that shows the times this reader shows for the original;
// every other value is kept as it is.
TEST(LocalZone, ReadableValueOnlyReplacesWhatCouldWait) {
    test::TempFolder folder;
    const auto zones = folder / "zones";
    std::filesystem::create_directories(zones);
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((zones / "CET-1CEST").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((zones / "posixrules").c_str(), 0600), 0);
    std::filesystem::copy_file("/usr/share/zoneinfo/Europe/Berlin", zones / "Berlin");
    test::ScopedEnv zoneFolder{"TZDIR", zones.c_str()};
    const std::string fifo = (folder / "fifo").string();
    const std::string colonFifo = ":" + fifo;
    struct Case {
        const char* tz;
        const char* replacement; // nullptr: kept
    };
    const Case cases[] = {
        {fifo.c_str(), "UTC0"},
        {colonFifo.c_str(), "UTC0"},
        {":/dev/tty", "UTC0"},
        {"CET-1CEST", "<CET>-1CEST,M3.2.0,M11.1.0"}, // the folder's file and its posixrules are FIFOs
        {":CET-1CEST", "<CET>-1CEST,M3.2.0,M11.1.0"},
        {"EST5EDT4", "EST5EDT4,M3.2.0,M11.1.0"},
        {"EST5EDT4,", "EST5EDT4,M3.2.0,M11.1.0"},
        {"EST5EDT4,M3.2.0,M11.1.0", nullptr},
        {"Berlin", nullptr},
        {"/usr/share/zoneinfo/Asia/Tokyo", nullptr},
        {"XST-3", nullptr},
        {"Nowhere/Invented", nullptr},
        {"", nullptr},
        {nullptr, nullptr},
    };
    const std::vector<std::int64_t> times = instants();
    for (const Case& c : cases) {
        const std::string label = c.tz ? c.tz : "(unset)";
        const auto value = LocalZone::readableValue(c.tz);
        ASSERT_EQ(value.has_value(), c.replacement != nullptr) << label << ": " << value.value_or("kept");
        if (!value)
            continue;
        EXPECT_EQ(*value, c.replacement) << label;
        EXPECT_FALSE(LocalZone::readableValue(value->c_str())) << label;
        // The C library reads the replacement at once (a FIFO would hold it up until the limit),
        // with the times this reader gives the original.
        const std::string command = "timeout 10 env TZ='" + *value +
                                    "' date -d @1782865805 '+%F %T %::z' > '" + (folder / "shown").string() +
                                    "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << label;
        std::ifstream in(folder / "shown");
        std::string shown;
        std::getline(in, shown);
        std::tm made{};
        ASSERT_TRUE(LocalZone(c.tz).localTime(at(1782865805), made));
        char expected[64];
        std::strftime(expected, sizeof expected, "%F %T", &made);
        const long offset = made.tm_gmtoff < 0 ? -made.tm_gmtoff : made.tm_gmtoff;
        char zone[64];
        std::snprintf(zone, sizeof zone, " %c%02ld:%02ld:%02ld", made.tm_gmtoff < 0 ? '-' : '+',
                      offset / 3600, offset / 60 % 60, offset % 60);
        EXPECT_EQ(shown, std::string(expected) + zone) << label;
        const LocalZone original(c.tz);
        const LocalZone replaced(value->c_str());
        for (const std::int64_t t : times) {
            std::tm a{}, b{};
            ASSERT_TRUE(original.localTime(at(t), a));
            ASSERT_TRUE(replaced.localTime(at(t), b));
            ASSERT_TRUE(same(a, b)) << label << " at " << t << ": " << describe(a) << " against "
                                    << describe(b);
        }
    }
}

// The zone is read once: neither TZ nor the zone folder changing later moves it.
TEST(LocalZone, FixedWhenMade) {
    test::ScopedEnv zone{"TZ", "Berlin"};
    test::TempFolder folder;
    test::ScopedEnv zoneFolder{"TZDIR", folder.path().c_str()};
    const LocalZone utc; // no such file in the folder, and "Berlin" is no rule
    std::filesystem::copy_file("/usr/share/zoneinfo/Europe/Berlin", folder / "Berlin");
    const LocalZone berlin;
    ::setenv("TZ", "XST-3", 1);
    std::tm parts{};
    ASSERT_TRUE(utc.localTime(at(1782865805), parts));
    EXPECT_EQ(describe(parts), "2026-07-01 00:30:05 offset 0");
    ASSERT_TRUE(berlin.localTime(at(1782865805), parts));
    EXPECT_EQ(describe(parts), "2026-07-01 02:30:05 offset 7200 summer");
}

} // namespace
} // namespace sl
