#include "hostdata/LocalZone.h"

#include "hostdata/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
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
// common century year, and every few weeks from 1970 to 2200 (past the last transition of any
// zone file, where its rule line takes over). Not before 1970: there the C library reckons the
// changes of a rule in 1970's dates, whatever the year.
std::vector<std::int64_t> instants() {
    std::vector<std::int64_t> out;
    for (const std::int64_t yearStart : {1704067200LL, 1767225600LL, 4102444800LL})
        for (std::int64_t hour = -24; hour < 366 * 24 + 24; ++hour)
            out.push_back(yearStart + hour * 3600 + 1800);
    for (std::int64_t t = 0; t < 7258118400LL; t += 23 * 86400 + 4321)
        out.push_back(t);
    return out;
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
    for (const char* value : values) {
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
                ADD_FAILURE() << "TZ=" << (value ? value : "(unset)") << " at " << t << ": " << describe(made)
                              << ", the C library " << describe(expected);
                if (++wrong == 3)
                    break;
            }
        }
    }
    ::tzset();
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
