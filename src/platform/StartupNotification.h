#pragma once

// What a launcher gives a start so that the desktop can follow it and let its window take the
// focus: the X11 startup-notification id (DESKTOP_STARTUP_ID) and the Wayland activation token
// (XDG_ACTIVATION_TOKEN). A start that hands over to the running program passes both on; the
// window that is raised for it carries the id and ends the launcher's notification.
//
// The message texts are plain functions. The X11 calls act only on Qt's xcb platform and do
// nothing elsewhere (offscreen, Wayland); main thread only, with a QGuiApplication alive.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace sl {

struct LaunchActivation {
    std::string startupId;       // empty when the launcher gave none
    std::string activationToken; // empty when the launcher gave none

    bool empty() const { return startupId.empty() && activationToken.empty(); }
    friend bool operator==(const LaunchActivation&, const LaunchActivation&) = default;

    // Both variables as this process was started with them. Qt's xcb platform removes
    // DESKTOP_STARTUP_ID from the environment when it connects: read it before the application
    // object is made.
    static LaunchActivation fromEnvironment();
};

namespace StartupNotification {

// The X server time of the launch, from the "_TIME<n>" that launchers end the id with; nothing
// when the id has none or it is not a 32-bit number.
std::optional<std::uint32_t> launchTime(std::string_view startupId);

// The "remove" message that ends the notification of `startupId`, its value quoted when it holds
// a space, a quote or a backslash.
std::string removeMessage(std::string_view startupId);

// A message as the client messages that carry it: 20 bytes each, the text, its ending NUL, then
// NUL padding. The first goes as _NET_STARTUP_INFO_BEGIN, the rest as _NET_STARTUP_INFO.
std::vector<std::array<char, 20>> messageChunks(std::string_view message);

// Sets _NET_STARTUP_ID on the top-level X window of `window` (making the native window when it
// has none yet); the window manager reads it when the window is mapped.
void markWindow(QWidget& window, const std::string& startupId);

// Asks the window manager to activate `window` as of the launch time `time` (setting the
// window's user time too), so that focus-stealing prevention compares the launcher's click
// rather than the last input this program saw. A window not mapped yet is activated when it
// is first exposed.
void activateAsOf(QWidget& window, std::uint32_t time);

// Sends the "remove" message for `startupId` to every screen's root window and flushes.
void endNotification(const std::string& startupId);

} // namespace StartupNotification

} // namespace sl
