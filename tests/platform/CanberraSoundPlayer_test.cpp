// Alert sounds: every named sound has its own sound-theme event; "System" and unknown names beep
// at once. Nothing here waits for a sound server (there is none in CI).

#include "hostdata/Settings.h"
#include "platform/CanberraSoundPlayer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace sl {
namespace {

TEST(CanberraSoundPlayer, EveryNamedSoundHasItsOwnThemeEvent) {
    std::set<std::string_view> used;
    for (const std::string& name : SoundCatalog::names()) {
        const auto event = CanberraSoundPlayer::eventFor(name);
        if (name == "System") {
            EXPECT_FALSE(event);
            continue;
        }
        ASSERT_TRUE(event) << name;
        EXPECT_TRUE(used.insert(*event).second) << name << " shares " << *event;
    }
    EXPECT_EQ(used.size(), 14u);
    EXPECT_EQ(CanberraSoundPlayer::eventFor("Ping"), "message-new-instant");
    EXPECT_EQ(CanberraSoundPlayer::eventFor("Basso"), "dialog-error");
    EXPECT_FALSE(CanberraSoundPlayer::eventFor("ping"));
}

TEST(CanberraSoundPlayer, ThemeHasEveryEventWhereInstalled) {
    const std::filesystem::path theme = "/usr/share/sounds/freedesktop/stereo";
    if (!std::filesystem::exists(theme))
        GTEST_SKIP() << "sound-theme-freedesktop is not installed";
    for (const std::string& name : SoundCatalog::names()) {
        if (auto event = CanberraSoundPlayer::eventFor(name)) {
            EXPECT_TRUE(std::filesystem::exists(theme / (std::string(*event) + ".oga"))) << name;
        }
    }
}

TEST(CanberraSoundPlayer, SystemAndUnknownNamesBeepAtOnceAndNamedOnesNeverBlock) {
    int beeps = 0;
    {
        CanberraSoundPlayer player([&] { ++beeps; });
        for (const char* name : {"System", "", "NoSuchSound"})
            player.play(name);
        EXPECT_EQ(beeps, 3);
        for (int i = 0; i < 50; ++i)
            player.play("Glass"); // queued on its thread; extra ones are dropped
    }                             // the destructor stops the thread
    SUCCEED();
}

} // namespace
} // namespace sl
