/*
 * Checks how a path template is expanded: outer blanks go, {date} and {time} are filled in from an
 * instant in local time, and a leading tilde becomes a home folder. The fixture sets the time zone
 * and HOME, so the fixed instant gives a predictable text. Other tests take homes from the
 * password database or use the default clock.
 */
#include "hostdata/PathTokens.h"

#include "hostdata/TempFolder.h"

#include <gtest/gtest.h>

#include <ctime>
#include <pwd.h>
#include <unistd.h>

namespace sl {
namespace {

// 2026-12-31 22:30:05 UTC, which is already 2027-01-01 01:30:05 in the zone UTC+3 set below.
TimeStamp fixedNow() {
    return std::chrono::system_clock::from_time_t(1798756205);
}

class PathTokensTest : public ::testing::Test {
protected:
    // POSIX reverses the sign, so XST-3 lies three hours ahead of UTC. The members are set up
    // before SetUp() makes the C library read TZ.
    test::ScopedEnv zone{"TZ", "XST-3"};
    test::ScopedEnv home{"HOME", "/home/tester"};
    void SetUp() override { ::tzset(); }
    void TearDown() override { ::tzset(); }
};

TEST_F(PathTokensTest, ExpandsTokensTildeAndBlanks) {
    struct Case {
        const char* path;
        const char* expected;
    } const cases[] = {
        {"  ~/reports/r-{date}-{time}.csv \n", "/home/tester/reports/r-20270101-013005.csv"},
        {"{date}/{date}.log", "20270101/20270101.log"},
        {"{time}{date}", "01300520270101"},
        {"/var/log/{time}", "/var/log/013005"},
        {"{DATE}.csv", "{DATE}.csv"},
        {"{ date }.csv", "{ date }.csv"},
        {"{Time}", "{Time}"},
        {"x/~/y", "x/~/y"},
        {" x/~ ", "x/~"},
        {"~", "/home/tester"},
        {"~/", "/home/tester/"},
        {"~{date}", "~20270101"}, // no such user: the tilde stays
        {"~sl-no-such-user-7f3/x", "~sl-no-such-user-7f3/x"},
        {"", ""},
        {" \t\r\n", ""},
        {"\u00A0\u3000\u2028 \u0085", ""},
        {"\u2003/srv/a b.csv\u2029", "/srv/a b.csv"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PathTokens::expand(c.path, fixedNow()), c.expected) << "path: " << c.path;
}

TEST_F(PathTokensTest, NamedUserUsesPasswordDatabase) {
    const passwd* root = ::getpwnam("root");
    ASSERT_NE(root, nullptr);
    // Copied at once, since getpwnam() may reuse its buffer on a later call.
    const std::string rootHome = root->pw_dir;
    // A home of "/" must give "/x.csv" and not a doubled slash.
    EXPECT_EQ(PathTokens::expand("~root/x.csv", fixedNow()), (rootHome == "/" ? "" : rootHome) + "/x.csv");
    EXPECT_EQ(PathTokens::expand("~root", fixedNow()), rootHome);
}

TEST_F(PathTokensTest, HomeFromPasswordDatabaseWithoutHOME) {
    test::ScopedEnv noHome{"HOME", nullptr};
    const passwd* me = ::getpwuid(::getuid());
    ASSERT_NE(me, nullptr);
    const std::string myHome = me->pw_dir;
    EXPECT_EQ(PathTokens::expand("~/a", fixedNow()), (myHome == "/" ? "" : myHome) + "/a");
}

TEST_F(PathTokensTest, DefaultClockGivesDigitStamps) {
    const std::string expanded = PathTokens::expand("{date}-{time}");
    ASSERT_EQ(expanded.size(), 15u);
    // Eight date digits, the dash at index 8 and six time digits make 15.
    for (std::size_t i = 0; i < expanded.size(); ++i)
        EXPECT_TRUE(i == 8 ? expanded[i] == '-' : std::isdigit(static_cast<unsigned char>(expanded[i])))
            << expanded;
}

} // namespace
} // namespace sl
