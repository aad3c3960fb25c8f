/*
 * Speaks the X11 side of launch feedback: it reads the ids a launcher left in the environment,
 * marks a window with them, asks for activation and ends the launcher's notification. Parsing and
 * message building are plain text work, and the rest talks to the X server over Qt's own xcb
 * connection. Each public X11 call first fetches that connection and returns when there is none.
 * For a raise, the window is marked before it is shown, then activated, and the notification is
 * ended last.
 */
#include "platform/StartupNotification.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <xcb/xcb.h>

namespace sl {

LaunchActivation LaunchActivation::fromEnvironment() {
    LaunchActivation out;
    if (const char* id = std::getenv("DESKTOP_STARTUP_ID"))
        out.startupId = id;
    if (const char* token = std::getenv("XDG_ACTIVATION_TOKEN"))
        out.activationToken = token;
    return out;
}

namespace StartupNotification {

// "x_TIME123" gives 123. "x_TIME", "x_TIME12a" and "x_TIME4294967296" give nothing: no digits,
// trailing text, and a value beyond 32 bits.
std::optional<std::uint32_t> launchTime(std::string_view startupId) {
    // Searches from the end, so an earlier "_TIME" inside the id does not matter.
    const auto at = startupId.rfind("_TIME");
    if (at == std::string_view::npos)
        return std::nullopt;
    const std::string_view digits = startupId.substr(at + 5);
    std::uint32_t time = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), time);
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty())
        return std::nullopt;
    return time;
}

// The id abc gives remove: ID=abc, while a b gives remove: ID="a b". Inside quotes, a quote or
// backslash gets a backslash before it. An empty id is written as an empty pair of quotes.
std::string removeMessage(std::string_view startupId) {
    std::string out = "remove: ID=";
    if (startupId.find_first_of(" \"\\") == std::string_view::npos && !startupId.empty())
        return out.append(startupId);
    out += '"';
    for (char c : startupId) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::vector<std::array<char, 20>> messageChunks(std::string_view message) {
    std::vector<std::array<char, 20>> chunks;
    // A 40-character message has length 41 and makes three chunks, at 0, 20 and 40; the last
    // copies no text and carries just the NUL.
    const std::size_t length = message.size() + 1; // the ending NUL travels too
    for (std::size_t at = 0; at < length; at += 20) {
        // Zero-initialised, which supplies both the ending NUL and the padding.
        std::array<char, 20> chunk{};
        const std::size_t n = std::min<std::size_t>(20, message.size() > at ? message.size() - at : 0);
        std::memcpy(chunk.data(), message.data() + at, n);
        chunks.push_back(chunk);
    }
    return chunks;
}

namespace {

// xcb hands out replies allocated with malloc, so they must go back through free rather than
// delete.
struct FreeReply {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeReply>;

// Null without an application object or on a platform other than xcb, which is what turns the
// public calls into no-ops there. Qt owns the connection, so it must not be closed here.
xcb_connection_t* connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// Waits for the server's answer, and gives XCB_ATOM_NONE when no reply comes.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// Goes to the enclosing top-level widget first, because the window manager deals with that one and
// not with a child; winId() creates the native window if needed.
xcb_window_t topLevel(QWidget& window) {
    return static_cast<xcb_window_t>(window.window()->winId());
}

xcb_window_t rootOf(xcb_connection_t* c, xcb_window_t window) {
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
    return geometry ? geometry->root : xcb_window_t{XCB_WINDOW_NONE};
}

// The request is sent to the root window of the screen the window is on, with the substructure
// masks, since that is where a window manager listens for it.
void sendActivation(xcb_connection_t* c, xcb_window_t window, std::uint32_t time) {
    const xcb_window_t root = rootOf(c, window);
    if (root == XCB_WINDOW_NONE)
        return;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom(c, "_NET_ACTIVE_WINDOW");
    event.data.data32[0] = 1; // from an application
    event.data.data32[1] = time;
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(c);
}

// Sends the activation once the window is first exposed (mapped by the window manager), then
// goes away.
class ActivateWhenExposed : public QObject {
public:
    // The window is the parent, so a window destroyed before it is ever exposed takes the waiting
    // filter with it.
    ActivateWhenExposed(QWindow* window, std::uint32_t time) : QObject(window), window_(window), time_(time) {
        window->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Qt also sends Expose when a window stops being exposed, so the state is checked as well
        // as the event type.
        if (watched == window_ && event->type() == QEvent::Expose && window_->isExposed()) {
            if (xcb_connection_t* c = connection())
                sendActivation(c, static_cast<xcb_window_t>(window_->winId()), time_);
            // The object is still inside its own event handler and can't be deleted directly.
            // Removing the filter at once keeps a second expose from sending another activation.
            deleteLater();
            window_->removeEventFilter(this);
        }
        return false;
    }

private:
    QPointer<QWindow> window_;
    std::uint32_t time_;
};

} // namespace

void markWindow(QWidget& window, const std::string& startupId) {
    xcb_connection_t* c = connection();
    if (!c || startupId.empty())
        return;
    // Format 8 means the length is counted in bytes, and the text goes without an ending NUL.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, topLevel(window), atom(c, "_NET_STARTUP_ID"),
                        atom(c, "UTF8_STRING"), 8, static_cast<std::uint32_t>(startupId.size()),
                        startupId.data());
    xcb_flush(c);
}

// The user time is stored before activation is requested, so the window manager finds the launch
// time when it decides about focus.
void activateAsOf(QWidget& window, std::uint32_t time) {
    xcb_connection_t* c = connection();
    if (!c)
        return;
    const xcb_window_t id = topLevel(window);
    // Qt keeps the user time on a window of its own, named by _NET_WM_USER_TIME_WINDOW.
    xcb_window_t userTimeWindow = id;
    Reply<xcb_get_property_reply_t> property(xcb_get_property_reply(
        c, xcb_get_property(c, 0, id, atom(c, "_NET_WM_USER_TIME_WINDOW"), XCB_ATOM_WINDOW, 0, 1), nullptr));
    // Only a single 32-bit window id is accepted; otherwise the time goes on the top-level window
    // itself.
    if (property && property->format == 32 && xcb_get_property_value_length(property.get()) == 4)
        std::memcpy(&userTimeWindow, xcb_get_property_value(property.get()), 4);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, userTimeWindow, atom(c, "_NET_WM_USER_TIME"),
                        XCB_ATOM_CARDINAL, 32, 1, &time);

    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), nullptr));
    // A viewable window can be activated now. Any other waits for its first expose, provided it
    // has a QWindow to watch.
    if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
        sendActivation(c, id, time);
    else if (QWindow* handle = window.window()->windowHandle())
        new ActivateWhenExposed(handle, time);
    xcb_flush(c);
}

void endNotification(const std::string& startupId) {
    xcb_connection_t* c = connection();
    if (!c || startupId.empty())
        return;
    const xcb_atom_t begin = atom(c, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = atom(c, "_NET_STARTUP_INFO");
    const auto chunks = messageChunks(removeMessage(startupId));
    for (auto roots = xcb_setup_roots_iterator(xcb_get_setup(c)); roots.rem > 0; xcb_screen_next(&roots)) {
        const xcb_window_t root = roots.data->root;
        // Chunks go out in order and only the first has the begin type, which lets a receiver tell
        // where a message starts and join the rest to it.
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            xcb_client_message_event_t event{};
            event.response_type = XCB_CLIENT_MESSAGE;
            event.format = 8;
            event.window = root;
            event.type = i == 0 ? begin : more;
            std::memcpy(event.data.data8, chunks[i].data(), chunks[i].size());
            xcb_send_event(c, 0, root, XCB_EVENT_MASK_PROPERTY_CHANGE, reinterpret_cast<const char*>(&event));
        }
    }
    // Requests sit in xcb's buffer until flushed; one flush covers the messages to all screens.
    xcb_flush(c);
}

} // namespace StartupNotification

} // namespace sl
