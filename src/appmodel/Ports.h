#pragma once

// The small interfaces through which the application model reaches the desktop and the probing
// subsystem. The Qt layer (src/platform/) implements them for the program; tests use the fakes in
// tests/support/FakePorts.h. The model calls every port on the main thread; each port states
// where its callbacks arrive.

#include "appmodel/AboutPanel.h"
#include "hostdata/Models.h"
#include "hostdata/Settings.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sl {

class RoundCancel;

// Cancels one delayed job of a MainQueue. Copies share the job; cancel() from the main thread
// guarantees the job will not run. An empty handle cancels nothing.
class DelayedJob {
public:
    DelayedJob() = default;
    explicit DelayedJob(std::shared_ptr<std::atomic<bool>> flag) : cancelled_(std::move(flag)) {}

    void cancel() const {
        if (cancelled_)
            cancelled_->store(true, std::memory_order_release);
    }
    bool cancelled() const { return cancelled_ && cancelled_->load(std::memory_order_acquire); }
    bool empty() const { return !cancelled_; }

private:
    std::shared_ptr<std::atomic<bool>> cancelled_;
};

// The main thread's job queue and its clocks.
class MainQueue {
public:
    using Clock = std::chrono::steady_clock;
    using Job = std::function<void()>;

    virtual ~MainQueue() = default;

    // Runs `job` later on the main thread, in posting order. Callable from any thread.
    virtual void post(Job job) = 0;
    // Runs `job` on the main thread once `delay` has passed on the monotonic clock, unless the
    // returned handle was cancelled first. Main thread only.
    virtual DelayedJob postAfter(Clock::duration delay, Job job) = 0;
    // The monotonic clock (round durations, intervals).
    virtual Clock::time_point now() const = 0;
    // The wall clock (alert gate, auto-export times, time stamps).
    virtual TimeStamp wallNow() const = 0;
};

// Runs jobs on one thread of its own, one after another in submission order. A job must not touch
// the model; it hands its outcome back through MainQueue::post. Callable from the main thread;
// jobs still queued when the worker goes are dropped, a running one is waited for.
class RowWorker {
public:
    using Job = std::function<void()>;
    virtual ~RowWorker() = default;
    virtual void submit(Job job) = 0;
};

// Probes one round. start() returns at once; `done` runs exactly once, on the main thread
// (posted through the MainQueue), with one result per enabled record, in completion order.
// Cancelling `cancel` makes the probes that have not started return skipped samples.
// `records` and `settings` are read only during the call.
class RoundProber {
public:
    using Completion = std::function<void(std::vector<PingSampleResult>)>;
    virtual ~RoundProber() = default;
    virtual void start(const std::vector<HostRecord>& records, const AppSettings& settings,
                       std::shared_ptr<RoundCancel> cancel, Completion done) = 0;
};

// Keeps the system from treating the process as idle while monitoring runs. Linux has no such
// facility, so the platform's version does nothing; the model's bookkeeping stays the same.
class ProcessActivity {
public:
    using Token = std::uint64_t;
    virtual ~ProcessActivity() = default;
    virtual Token begin(std::uint64_t options, const std::string& reason) = 0;
    virtual void end(Token token) = 0;
};

// Alert sounds. "System", an empty name or a name without a sound play the plain beep. Returns at
// once; never waits for the sound.
class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    virtual void play(const std::string& name) = 0;
};

// Starts user commands in the background (CommandRunner::run in the program).
class CommandSink {
public:
    virtual ~CommandSink() = default;
    virtual void run(const std::string& command) = 0;
};

// The name services the model touches: the shared name cache and reverse lookups. The reverse
// completion may run on any thread, exactly once, with the name or nothing.
class NameServices {
public:
    using ReverseCompletion = std::function<void(std::optional<std::string>)>;
    virtual ~NameServices() = default;
    virtual void clearCache() = 0;
    virtual void reverseLookup(const std::string& address, bool findLocalNames,
                               ReverseCompletion completion) = 0;
};

// The tray icon itself: shows a title (blank + down count, or empty), the down count and summary
// as values of their own (for views that draw a badge or a tooltip rather than the title), and a
// menu. The model-side state lives in StatusItemController, which drives this view.
enum class StatusAction { none, showWindow, startPinging, startNewScan, stopPinging, showAbout, quit };

// One entry of the tray menu; a divider has no title and no action.
struct StatusMenuEntry {
    std::string title;
    StatusAction action = StatusAction::none;
    bool enabled = false;
    bool divider = false;
    std::string keyEquivalent;

    friend bool operator==(const StatusMenuEntry&, const StatusMenuEntry&) = default;
};

// What the item shows at one update.
struct StatusItemContent {
    std::string title;   // " 3" while hosts are down, else empty
    int down = 0;        // hosts down now
    std::string summary; // the window's summary line; may be empty
    std::vector<StatusMenuEntry> menu;
};

class StatusItemView {
public:
    virtual ~StatusItemView() = default;
    // Creates the icon on the first call after construction or after remove(); a chosen entry goes
    // back through StatusItemController::perform on the main thread.
    virtual void show(const StatusItemContent& content) = 0;
    virtual void remove() = 0;
};

enum class ActivationPolicy { regular, accessory };

// Windows and activation.
class WindowSystem {
public:
    virtual ~WindowSystem() = default;
    virtual ActivationPolicy activationPolicy() const = 0;
    virtual void setActivationPolicy(ActivationPolicy policy) = 0;
    // Brings the application to the front, ignoring other applications.
    virtual void activate() = 0;
    // Makes the first window that is the main window (or can become it) key and front; false when
    // there is none.
    virtual bool raiseMainWindow() = 0;
    // Hides (does not close) every window that can be the main window. Without windows: nothing.
    virtual void orderOutMainWindows() {}
    // Opens the About panel with these contents, or brings the open one to the front.
    virtual void showAboutPanel(const AboutContents& contents) { (void)contents; }
};

// The clipboard (host commands): replaces its whole content with one plain text.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    virtual void setText(const std::string& text) = 0;
};

// Desktop services (host commands, custom menu). None of them waits for the program it starts.
class Workspace {
public:
    virtual ~Workspace() = default;
    // Shows the file selected in the file manager.
    virtual bool revealFile(const std::filesystem::path& file) = 0;
    virtual bool openURL(const std::string& url) = 0;
    // Runs an executable script in a new terminal window (TerminalScripts::open in the program);
    // the outcome is not awaited.
    virtual bool openInTerminal(const std::filesystem::path& script) = 0;
};

// What an open panel shows: one file (no folders) may be chosen.
struct OpenPanelRequest {
    std::string prompt;  // the OK button
    std::string message; // the explanation above the files
};

// What a save panel shows; new folders may be made, no file type is imposed.
struct SavePanelRequest {
    std::string title;
    std::string prompt;
    std::string proposedName;
};

// Open and save panels, modal on the main thread: the chosen path, or nothing when cancelled.
class FilePanels {
public:
    virtual ~FilePanels() = default;
    virtual std::optional<std::filesystem::path> chooseFileToOpen(const OpenPanelRequest& request) = 0;
    virtual std::optional<std::filesystem::path> chooseFileToSave(const SavePanelRequest& request) = 0;
};

// Everything AppModel is built on. `mainQueue` and `prober` are required; any other port left
// empty is replaced by one that does nothing (for names and commands: by the real services,
// see AppModel.h). Without `rowWorker` the rows are filtered and ordered on the main thread when
// read; with it, off the main thread (see AppModel.h). `supportDirectory` gives the folder of settings.json
// and CustomMenu.ini.
struct Ports {
    std::shared_ptr<MainQueue> mainQueue;
    std::shared_ptr<RoundProber> prober;
    std::shared_ptr<ProcessActivity> activity;
    std::shared_ptr<SoundPlayer> sound;
    std::shared_ptr<CommandSink> commands;
    std::shared_ptr<NameServices> names;
    std::shared_ptr<StatusItemView> statusItem;
    std::shared_ptr<WindowSystem> windows;
    std::shared_ptr<Pasteboard> pasteboard;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<FilePanels> panels;
    std::shared_ptr<RowWorker> rowWorker;
    std::function<std::filesystem::path()> supportDirectory;
};

} // namespace sl
