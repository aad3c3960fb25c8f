/*
 * Checks which folder SupportPaths::directory() returns and that it exists afterwards, by pointing
 * environment variables into a fresh temporary folder for each test.
 */
#include "hostdata/SupportPaths.h"

#include "hostdata/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace sl {
namespace {

TEST(SupportPathsTest, UsesXdgConfigHomeAndCreatesTheFolderOnce) {
    test::TempFolder folder;
    test::ScopedEnv config{"XDG_CONFIG_HOME", (folder / "config").c_str()};
    const auto first = SupportPaths::directory();
    EXPECT_EQ(first, folder / "config" / "SonarLattice");
    EXPECT_TRUE(std::filesystem::is_directory(first));
    std::ofstream(first / "settings.json") << "{}";
    EXPECT_EQ(SupportPaths::directory(), first);
    EXPECT_TRUE(std::filesystem::exists(first / "settings.json"));
}

TEST(SupportPathsTest, FallsBackToHomeConfig) {
    test::TempFolder folder;
    test::ScopedEnv home{"HOME", folder.path().c_str()};
    // A null config unsets the variable, an empty one leaves it set but blank, and the third is
    // not an absolute path; all three fall back to .config under HOME.
    for (const char* config : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
        test::ScopedEnv xdg{"XDG_CONFIG_HOME", config};
        EXPECT_EQ(SupportPaths::directory(), folder / ".config" / "SonarLattice");
    }
    EXPECT_TRUE(std::filesystem::is_directory(folder / ".config" / "SonarLattice"));
}

TEST(SupportPathsTest, CreationFailureIsSilent) {
    test::TempFolder folder;
    test::ScopedEnv config{"XDG_CONFIG_HOME", folder.path().c_str()};
    // A regular file takes the name, so no folder can be created there. The path still comes back,
    // on the second call too, and the file stays as it was.
    std::ofstream(folder / "SonarLattice") << "in the way";
    EXPECT_EQ(SupportPaths::directory(), folder / "SonarLattice");
    EXPECT_EQ(SupportPaths::directory(), folder / "SonarLattice");
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "SonarLattice"));
}

} // namespace
} // namespace sl
