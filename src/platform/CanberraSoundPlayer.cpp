/*
 * play() translates a name into an event and queues it; the worker thread in run() takes events
 * one at a time and plays them. The mutex guards the queue and the stop flag, while the
 * libcanberra context belongs to the worker alone. Failures come back to the main thread as a
 * queued beep.
 */
#include "platform/CanberraSoundPlayer.h"

#include <QApplication>
#include <QMetaObject>
#include <array>
#include <canberra.h>
#include <utility>

namespace sl {

namespace {

// Counts waiting events only; the one being played has already left the queue.
constexpr std::size_t maxPending = 4;

constexpr std::array<std::pair<std::string_view, std::string_view>, 14> events = {{
    {"Basso", "dialog-error"},
    {"Blow", "window-attention"},
    {"Bottle", "message"},
    {"Frog", "window-question"},
    {"Funk", "network-connectivity-lost"},
    {"Glass", "complete"},
    {"Hero", "service-login"},
    {"Morse", "phone-outgoing-busy"},
    {"Ping", "message-new-instant"},
    {"Pop", "device-added"},
    {"Purr", "device-removed"},
    {"Sosumi", "dialog-warning"},
    {"Submarine", "network-connectivity-established"},
    {"Tink", "audio-volume-change"},
}};

// Called from the worker. The function is copied into the queued call, which may run after the
// player is gone. Without an application object there is no beep.
void beepOnMainThread(const std::function<void()>& beep) {
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [beep] { beep(); }, Qt::QueuedConnection);
}

} // namespace

CanberraSoundPlayer::CanberraSoundPlayer(std::function<void()> beep) : beep_(std::move(beep)) {
    if (!beep_)
        beep_ = [] { QApplication::beep(); };
    // Started last, since run() uses the other members at once.
    worker_ = std::thread([this] { run(); });
}

CanberraSoundPlayer::~CanberraSoundPlayer() {
    {
        // Set under the lock so that the worker cannot miss it between testing its condition and
        // going to sleep, which would leave join() waiting forever.
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    worker_.join();
}

// The returned view points into the constant table and stays valid for the whole run.
std::optional<std::string_view> CanberraSoundPlayer::eventFor(std::string_view name) {
    for (const auto& [sound, event] : events)
        if (sound == name)
            return event;
    return std::nullopt;
}

void CanberraSoundPlayer::play(const std::string& name) {
    const auto event = eventFor(name);
    if (!event) {
        beep_();
        return;
    }
    {
        std::lock_guard guard(mutex_);
        if (pending_.size() >= maxPending)
            return;
        pending_.emplace_back(*event);
    }
    wake_.notify_one();
}

void CanberraSoundPlayer::run() {
    ca_context* context = nullptr;
    bool broken = false;
    for (;;) {
        std::string event;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
            // Tested before the queue is read, so sounds still waiting at shutdown are dropped.
            if (stopping_)
                break;
            event = std::move(pending_.front());
            pending_.pop_front();
        }
        // The context is created on the first sound. One failure is remembered in broken, so later
        // events go straight to the beep without another attempt.
        if (!context && !broken) {
            if (ca_context_create(&context) != CA_SUCCESS) {
                context = nullptr;
                broken = true;
            } else {
                ca_context_change_props(context, CA_PROP_APPLICATION_NAME, "SonarLattice",
                                        CA_PROP_APPLICATION_ID, "sonarlattice", nullptr);
            }
        }
        const int result = context ? ca_context_play(context, 0, CA_PROP_EVENT_ID, event.c_str(),
                                                     CA_PROP_EVENT_DESCRIPTION, "Alert", nullptr)
                                   : CA_ERROR_NOTAVAILABLE;
        // No sound server or no such sound: the alert still makes itself heard.
        if (result != CA_SUCCESS)
            beepOnMainThread(beep_);
    }
    if (context)
        ca_context_destroy(context);
}

} // namespace sl
