// The texts of the startup-notification messages and the launch time read from an id; off X11
// the window calls do nothing.

#include "platform/StartupNotification.h"

#include <QWidget>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace sl {
namespace {

using namespace StartupNotification;

TEST(StartupNotification, LaunchTimeFromTheId) {
    struct Case {
        const char* id;
        std::optional<std::uint32_t> time;
    } cases[] = {
        {"openbox-4242-host-sonarlattice-0_TIME123456", 123456u},
        {"x_TIME0", 0u},
        {"a_TIME1_TIME4294967295", 4294967295u}, // the last one counts
        {"x_TIME4294967296", std::nullopt},      // past 32 bits
        {"x_TIME12ab", std::nullopt},
        {"x_TIME", std::nullopt},
        {"x_TIME-5", std::nullopt},
        {"no time at all", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(launchTime(c.id), c.time) << c.id;
}

TEST(StartupNotification, RemoveMessageQuotesWhatNeedsIt) {
    struct Case {
        const char* id;
        const char* message;
    } cases[] = {
        {"plain-1_TIME5", "remove: ID=plain-1_TIME5"},
        {"with space", R"(remove: ID="with space")"},
        {R"(q"uote)", R"(remove: ID="q\"uote")"},
        {R"(back\slash)", R"(remove: ID="back\\slash")"},
        {"=;,", "remove: ID==;,"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(removeMessage(c.id), c.message) << c.id;
}

TEST(StartupNotification, MessagesTravelIn20ByteChunksEndedByANul) {
    for (std::size_t length : {0u, 1u, 19u, 20u, 21u, 39u, 40u, 117u}) {
        std::string message;
        for (std::size_t i = 0; i < length; ++i)
            message += static_cast<char>('a' + i % 26);
        const auto chunks = messageChunks(message);
        ASSERT_EQ(chunks.size(), length / 20 + 1) << length; // room for the NUL included
        std::string joined;
        for (const auto& chunk : chunks)
            joined.append(chunk.data(), chunk.size());
        EXPECT_EQ(joined.substr(0, length), message);
        EXPECT_EQ(joined.find_first_not_of('\0', length), std::string::npos) << "NUL to the end";
    }
}

TEST(StartupNotification, EnvironmentAndCallsOffX11) {
    ::setenv("DESKTOP_STARTUP_ID", "id_TIME7", 1);
    ::setenv("XDG_ACTIVATION_TOKEN", "token", 1);
    EXPECT_EQ(LaunchActivation::fromEnvironment(), (LaunchActivation{"id_TIME7", "token"}));
    ::unsetenv("DESKTOP_STARTUP_ID");
    ::unsetenv("XDG_ACTIVATION_TOKEN");
    EXPECT_TRUE(LaunchActivation::fromEnvironment().empty());

    // The offscreen platform has no X server: nothing is sent, and no native window is made.
    QWidget w;
    markWindow(w, "id_TIME7");
    activateAsOf(w, 7);
    endNotification("id_TIME7");
    EXPECT_FALSE(w.testAttribute(Qt::WA_WState_Created));
}

} // namespace
} // namespace sl
