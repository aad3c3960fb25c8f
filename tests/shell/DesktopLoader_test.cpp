#include "shell/DesktopLoader.h"

#include "hostdata/TempFolder.h"
#include "shell/ElfCheck.h"
#include "support/Netns.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace sl {
namespace {

namespace fs = std::filesystem;

TEST(DesktopLoader, TheModuleIsLookedForBesideTheProgramThenInTheInstalledFolder) {
    // The second argument is relative to the program's folder: /usr/bin joined with ../lib/...
    // gives /usr/lib/.... Paths compare by their text, so the .. must already be folded away.
    EXPECT_EQ(DesktopLoader::candidates("/usr/bin/sonarlattice", "../lib/x86_64-linux-gnu/sonarlattice"),
              (std::vector<fs::path>{"/usr/bin/sonarlattice-desktop.so",
                                     "/usr/lib/x86_64-linux-gnu/sonarlattice/sonarlattice-desktop.so"}));
    EXPECT_EQ(DesktopLoader::candidates("/opt/sl/bin/sonarlattice", "../lib/sonarlattice").back(),
              fs::path("/opt/sl/lib/sonarlattice/sonarlattice-desktop.so"));
}

TEST(DesktopLoader, AMissingOrBrokenModuleIsNamedInTheError) {
    test::TempFolder temp;
    const fs::path missing = temp / "a.so";
    const fs::path alsoMissing = temp / "b.so";
    std::string error;
    EXPECT_EQ(DesktopLoader::load({missing, alsoMissing}, error), nullptr);
    EXPECT_NE(error.find(missing.string()), std::string::npos) << error;
    EXPECT_NE(error.find(alsoMissing.string()), std::string::npos) << error;

    // The first one that exists is the one tried; a file that is no shared object fails there.
    std::ofstream(alsoMissing) << "not an ELF file";
    // Cleared so that the names left by the first call cannot satisfy the checks below.
    error.clear();
    EXPECT_EQ(DesktopLoader::load({missing, alsoMissing}, error), nullptr);
    EXPECT_NE(error.find(alsoMissing.string()), std::string::npos) << error;
    EXPECT_EQ(error.find("missing"), std::string::npos) << error;
}

// The loader would map the missing part of a cut module anyway, and the first touch there ends the
// process with a bus error: such a module is named as damaged and never handed to it.
TEST(DesktopLoader, AModuleCutShortIsDamagedAndNeverLoaded) {
    const fs::path module = fs::path(SL_BINARY_DIR) / DesktopLoader::moduleName;
    if (!fs::exists(module))
        GTEST_SKIP() << "a build without the window front end";
    std::ifstream in(module, std::ios::binary);
    const std::string image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_GT(image.size(), 2'000'000u);
    EXPECT_EQ(ElfCheck::fileProblem(module), "");

    test::TempFolder temp;
    // Inside the headers, inside the loadable segments, past them in the debug data, one byte short.
    for (const std::size_t size : {std::size_t{64}, std::size_t{100}, std::size_t{4096}, std::size_t{65536},
                                   std::size_t{1'000'000}, image.size() / 2, image.size() - 1}) {
        const fs::path cut = temp / ("cut-" + std::to_string(size) + ".so");
        std::ofstream(cut, std::ios::binary).write(image.data(), static_cast<std::streamsize>(size));
        std::string error;
        EXPECT_EQ(DesktopLoader::load({cut}, error), nullptr) << size;
        EXPECT_EQ(error.rfind("the window module " + cut.string() + " is damaged: it is cut short (" +
                                  std::to_string(size) + " bytes of at least ",
                              0),
                  0u)
            << error;
        fs::remove(cut);
    }
}

TEST(DesktopLoader, OwnExecutableIsThisTestProgram) {
    const fs::path self = DesktopLoader::ownExecutable();
    ASSERT_FALSE(self.empty());
    EXPECT_TRUE(self.is_absolute());
    // Tied to the name of the test's build target; renaming the target needs a change here.
    EXPECT_EQ(self.filename(), "test_shell_DesktopLoader");
}

// What `cmake --install` lays out is found by the installed program: its window start gets as far
// as the display (not there), past the module.
TEST(DesktopLoader, TheInstalledProgramFindsItsModule) {
    const fs::path build(SL_BINARY_DIR);
    if (!fs::exists(build / DesktopLoader::moduleName))
        GTEST_SKIP() << "a build without the window front end";
    test::TempFolder temp;
    std::string output;
    ASSERT_EQ(test::sh("cmake --install " + build.string() + " --prefix " + (temp / "usr").string() +
                           " >/dev/null 2>&1",
                       output),
              0);
    // With both variables unset and a display number no server is expected to answer, Qt has no
    // other platform to fall back on. The 2>&1 brings the error text into output.
    const int status = test::sh("env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:5699 XDG_RUNTIME_DIR=" +
                                    temp.path().string() + " XDG_CONFIG_HOME=" + temp.path().string() + " " +
                                    (temp / "usr" / "bin" / "sonarlattice").string() + " 127.0.0.1 2>&1",
                                output);
    EXPECT_EQ(status, 1);
    EXPECT_NE(output.find("no usable display"), std::string::npos) << output;
}

} // namespace
} // namespace sl
