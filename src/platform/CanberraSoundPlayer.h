#pragma once

// The SoundPlayer port: the named alert sounds as freedesktop sound-theme events played through
// libcanberra on a thread of its own (opening the sound server can take a while, and the main
// thread must never wait for it); "System" and unknown names give the plain beep.
//
// play() is called on the main thread and returns at once. Requests pile up at most a few deep;
// more are dropped, since an alert that comes late is no use.

#include "appmodel/Ports.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace sl {

class CanberraSoundPlayer : public SoundPlayer {
public:
    // `beep` plays the plain beep on the main thread; the default is QApplication::beep.
    explicit CanberraSoundPlayer(std::function<void()> beep = {});
    ~CanberraSoundPlayer() override;

    void play(const std::string& name) override;

    // The sound-theme event of an alert sound name; nothing for "System" and unknown names.
    static std::optional<std::string_view> eventFor(std::string_view name);

private:
    void run();

    std::function<void()> beep_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::string> pending_;
    bool stopping_ = false;
    std::thread worker_;
};

} // namespace sl
