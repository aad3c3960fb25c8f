/*
 * Nothing here acts on its own: work given to the queue, the prober or the row worker is stored
 * until the test asks for it, and the recorders only note calls in public fields. FakeWorld builds
 * one set around a single ManualQueue and passes it to the code under test through ports(). A
 * round is stored by start(), its results are posted by complete(), and its completion runs when
 * the test next calls runReady(), runOne() or advance(). Since the prober reads the same queue's
 * clock, time and order of events repeat exactly from run to run.
 */
#pragma once

// Fakes of the application model's ports: a manual main queue with a fake clock, a prober whose
// rounds the test completes by hand, and recorders for sound, activity, commands, names, the tray
// item and the windows. Header-only because tests/support is built without the src libraries;
// single-threaded use except ManualQueue::post, which may come from any thread.

#include "appmodel/Ports.h"
#include "probing/RoundCancel.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sl::test {

// Posted jobs and timers are kept apart. The mutex covers ready_ alone; timers_ and now_ are
// unguarded, so postAfter, now and advance belong to the test's thread.
class ManualQueue : public MainQueue {
public:
    void post(Job job) override {
        std::lock_guard guard(mutex_);
        ready_.push_back(std::move(job));
    }

    DelayedJob postAfter(Clock::duration delay, Job job) override {
        // The flag is shared by the returned handle and the stored timer. advance() reads it just
        // before running the job, so cancelling works up to that moment.
        auto flag = std::make_shared<std::atomic<bool>>(false);
        // Even a zero delay goes through timers_: runReady() does not run it, but advance() with a
        // zero step does.
        timers_.push_back({now_ + delay, nextSeq_++, std::move(job), flag});
        return DelayedJob(flag);
    }

    Clock::time_point now() const override { return now_; }
    TimeStamp wallNow() const override {
        // Wall time is derived from the steady clock, so the two cannot drift: advancing 5 s moves
        // both by 5 s.
        return wallBase_ + std::chrono::duration_cast<TimeStamp::duration>(now_ - steadyBase_);
    }

    // Runs posted jobs (and the ones they post) until none is left; returns how many ran.
    std::size_t runReady() {
        std::size_t count = 0;
        for (;;) {
            Job job;
            {
                // The lock covers only taking the job out. Running it under the lock would
                // deadlock as soon as the job called post(), because std::mutex is not recursive.
                std::lock_guard guard(mutex_);
                if (ready_.empty())
                    return count;
                job = std::move(ready_.front());
                ready_.pop_front();
            }
            job();
            ++count;
        }
    }

    // Runs the oldest posted job only; false when none was waiting.
    bool runOne() {
        Job job;
        {
            std::lock_guard guard(mutex_);
            if (ready_.empty())
                return false;
            job = std::move(ready_.front());
            ready_.pop_front();
        }
        job();
        return true;
    }

    // Moves the clock forward, running every due timer at its own time (and posted jobs between).
    void advance(Clock::duration step) {
        const auto target = now_ + step;
        // Jobs already waiting run at the old time first, so timers they set are measured from
        // there and can still fall within this step.
        runReady();
        for (;;) {
            // The search starts again after each timer because a job may add timers. A job that
            // sets itself again every second therefore runs three times in a 3 s step, at +1, +2
            // and +3.
            auto next = std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
                // Timers due at the same moment run in the order they were set. Without seq, the
                // order would depend on their position in the vector.
                return a.due != b.due ? a.due < b.due : a.seq < b.seq;
            });
            // A timer due exactly at the target still runs.
            if (next == timers_.end() || next->due > target)
                break;
            // Moved out and erased before it runs: the job may call postAfter(), which can
            // reallocate timers_ and leave the iterator dangling.
            Timer timer = std::move(*next);
            timers_.erase(next);
            // A negative delay gives a due time already past; max keeps the clock from going
            // backwards.
            now_ = std::max(now_, timer.due);
            if (!timer.cancelled->load())
                timer.job();
            runReady();
        }
        now_ = target;
        runReady();
    }
    void advanceSeconds(double seconds) {
        advance(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
    }

    // Timers not yet run and not cancelled.
    std::size_t pendingTimers() const {
        // Cancelled timers stay in timers_ until advance() reaches their due time, so they have to
        // be filtered out here.
        return static_cast<std::size_t>(std::count_if(timers_.begin(), timers_.end(),
                                                      [](const Timer& t) { return !t.cancelled->load(); }));
    }
    std::size_t pendingJobs() const {
        std::lock_guard guard(mutex_);
        return ready_.size();
    }
    // Seconds since the fake clock's start.
    double elapsedSeconds() const { return std::chrono::duration<double>(now_ - steadyBase_).count(); }

private:
    struct Timer {
        Clock::time_point due;
        std::uint64_t seq;
        Job job;
        std::shared_ptr<std::atomic<bool>> cancelled;
    };

    // Mutable so that the const pendingJobs() can lock it.
    mutable std::mutex mutex_;
    std::deque<Job> ready_;
    std::vector<Timer> timers_;
    std::uint64_t nextSeq_ = 0;
    Clock::time_point steadyBase_ = Clock::time_point(std::chrono::hours(1000));
    // Initialised from steadyBase_, so it must stay declared after it.
    Clock::time_point now_ = steadyBase_;
    TimeStamp wallBase_ = TimeStamp(std::chrono::seconds(1'800'000'000));
};

// Rounds stay open until the test completes them; the completion is posted like the real one.
class FakeProber : public RoundProber {
public:
    // Holds its own copies of the records and settings, so later edits by the caller do not alter
    // a started round. The cancel object is only kept for the test to look at; complete() posts
    // results whether or not the round was cancelled.
    struct Round {
        std::vector<HostRecord> records;
        AppSettings settings;
        std::shared_ptr<RoundCancel> cancel;
        Completion done;
        bool completed = false;
        MainQueue::Clock::time_point startedAt;
    };

    explicit FakeProber(std::shared_ptr<MainQueue> queue) : queue_(std::move(queue)) {}

    void start(const std::vector<HostRecord>& records, const AppSettings& settings,
               std::shared_ptr<RoundCancel> cancel, Completion done) override {
        rounds.push_back({records, settings, std::move(cancel), std::move(done), false, queue_->now()});
    }

    // Posts the results of round `index` (default: the last one).
    void complete(std::vector<PingSampleResult> results, std::size_t index = npos) {
        // With no rounds, size() - 1 wraps to the largest value and at() throws instead of reading
        // out of bounds.
        Round& round = rounds.at(index == npos ? rounds.size() - 1 : index);
        // Set at once, so open() drops before the completion has run.
        round.completed = true;
        // The job owns copies of the callback and results. It must not refer to the round, since
        // starting another one can reallocate the rounds vector before or while the job runs.
        queue_->post([done = round.done, results = std::move(results)] { done(results); });
    }

    // One result per enabled record of round `index`; `succeeds(record)` picks the outcome.
    template <typename F> std::vector<PingSampleResult> results(F succeeds, std::size_t index = npos) const {
        const Round& round = rounds.at(index == npos ? rounds.size() - 1 : index);
        std::vector<PingSampleResult> out;
        for (const auto& record : round.records) {
            if (!record.enabled)
                continue;
            PingSample sample;
            // Stamped with the time of this call, not the round's start: if the clock moved 2 s
            // since start(), sentAt is 2 s after startedAt. Build the results before advancing
            // further if the time matters.
            sample.sentAt = queue_->wallNow();
            sample.success = succeeds(record);
            if (sample.success) {
                sample.latencyMs = 1.5;
                sample.ttl = 64;
                sample.replyAddress = record.target.host;
            } else {
                sample.error = "Timeout";
            }
            out.push_back({record.id, sample});
        }
        return out;
    }
    std::vector<PingSampleResult> allUp(std::size_t index = npos) const {
        return results([](const HostRecord&) { return true; }, index);
    }
    std::vector<PingSampleResult> allDown(std::size_t index = npos) const {
        return results([](const HostRecord&) { return false; }, index);
    }
    // Counts rounds not yet passed to complete(); a cancelled round still counts as open.
    std::size_t open() const {
        return static_cast<std::size_t>(
            std::count_if(rounds.begin(), rounds.end(), [](const Round& r) { return !r.completed; }));
    }

    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    std::vector<Round> rounds;

private:
    std::shared_ptr<MainQueue> queue_;
};

class FakeActivity : public ProcessActivity {
public:
    Token begin(std::uint64_t options, const std::string& reason) override {
        begun.push_back({options, reason});
        // Tokens count up from 1, so 0 is not handed out.
        active.push_back(++last_);
        return last_;
    }
    void end(Token token) override {
        // Counts every call, even with an unknown or already ended token, where the erase changes
        // nothing. Check active to see what is still running.
        ++ended;
        std::erase(active, token);
    }
    std::vector<std::pair<std::uint64_t, std::string>> begun;
    std::vector<Token> active;
    int ended = 0;

private:
    Token last_ = 0;
};

class FakeSound : public SoundPlayer {
public:
    void play(const std::string& name) override { played.push_back(name); }
    std::vector<std::string> played;
};

class FakeCommands : public CommandSink {
public:
    void run(const std::string& command) override { commands.push_back(command); }
    std::vector<std::string> commands;
};

// The completion is stored and not called here; a test answers a lookup by calling it from
// lookups, in whatever order it likes.
class FakeNames : public NameServices {
public:
    struct Lookup {
        std::string address;
        bool findLocalNames;
        ReverseCompletion completion;
    };
    void clearCache() override { ++clears; }
    void reverseLookup(const std::string& address, bool findLocalNames,
                       ReverseCompletion completion) override {
        lookups.push_back({address, findLocalNames, std::move(completion)});
    }
    int clears = 0;
    std::vector<Lookup> lookups;
};

class FakeStatusView : public StatusItemView {
public:
    void show(const StatusItemContent& content) override {
        // Counts changes from hidden to shown, not calls: show, show, remove, show gives created
        // == 2. The content fields keep their last values after remove().
        if (!visible)
            ++created;
        visible = true;
        title = content.title;
        down = content.down;
        summary = content.summary;
        menu = content.menu;
    }
    void remove() override {
        visible = false;
        ++removed;
    }
    bool visible = false;
    int created = 0;
    int removed = 0;
    std::string title;
    int down = 0;
    std::string summary;
    std::vector<StatusMenuEntry> menu;
};

class FakeWindows : public WindowSystem {
public:
    ActivationPolicy activationPolicy() const override { return policy; }
    void setActivationPolicy(ActivationPolicy p) override { policy = p; }
    void activate() override { ++activations; }
    bool raiseMainWindow() override {
        // The test sets hasMainWindow to choose the answer; raised counts only the calls that
        // found a window. orderOutMainWindows() leaves the flag as it is.
        if (hasMainWindow)
            ++raised;
        return hasMainWindow;
    }
    void orderOutMainWindows() override { ++orderedOut; }
    void showAboutPanel(const AboutContents& contents) override { about.push_back(contents); }
    ActivationPolicy policy = ActivationPolicy::regular;
    bool hasMainWindow = true;
    int activations = 0;
    int raised = 0;
    int orderedOut = 0;
    std::vector<AboutContents> about;
};

class FakePasteboard : public Pasteboard {
public:
    void setText(const std::string& text) override { texts.push_back(text); }
    // Everything put on it, oldest first.
    std::vector<std::string> texts;
};

// Records what would have been shown or opened; opens nothing.
class FakeWorkspace : public Workspace {
public:
    bool revealFile(const std::filesystem::path& file) override {
        revealed.push_back(file);
        return true;
    }
    bool openURL(const std::string& url) override {
        urls.push_back(url);
        return true;
    }
    bool openInTerminal(const std::filesystem::path& script) override {
        scripts.push_back(script);
        return true;
    }
    std::vector<std::filesystem::path> revealed;
    std::vector<std::string> urls;
    std::vector<std::filesystem::path> scripts;
};

// Answers each panel with the next queued choice (nothing, like Cancel, when none is queued).
class FakePanels : public FilePanels {
public:
    std::optional<std::filesystem::path> chooseFileToOpen(const OpenPanelRequest& request) override {
        // Recorded before the answer is taken, so a cancelled panel is seen too. Open and save
        // panels draw from separate queues.
        opened.push_back(request);
        return next(openAnswers);
    }
    std::optional<std::filesystem::path> chooseFileToSave(const SavePanelRequest& request) override {
        saved.push_back(request);
        return next(saveAnswers);
    }
    std::deque<std::optional<std::filesystem::path>> openAnswers;
    std::deque<std::optional<std::filesystem::path>> saveAnswers;
    std::vector<OpenPanelRequest> opened;
    std::vector<SavePanelRequest> saved;

private:
    static std::optional<std::filesystem::path>
    next(std::deque<std::optional<std::filesystem::path>>& answers) {
        if (answers.empty())
            return std::nullopt;
        // An entry may itself be nullopt, which lets a test put a Cancel between two real choices.
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

// One set of fakes wired into Ports, with the support folder given by the test.
// A row worker whose jobs wait until the test runs them (on the test's thread, standing in for
// the worker's).
class FakeRowWorker : public RowWorker {
public:
    void submit(Job job) override { jobs.push_back(std::move(job)); }
    // Runs the jobs submitted so far and those they submit; returns how many ran.
    std::size_t runAll() {
        std::size_t count = 0;
        while (!jobs.empty()) {
            Job job = std::move(jobs.front());
            // Removed before it runs, so jobs lists only waiting work while a job is looking at it
            // or submitting more.
            jobs.pop_front();
            job();
            ++count;
        }
        return count;
    }
    std::deque<Job> jobs;
};

struct FakeWorld {
    explicit FakeWorld(std::filesystem::path supportFolder)
        : queue(std::make_shared<ManualQueue>()), prober(std::make_shared<FakeProber>(queue)),
          activity(std::make_shared<FakeActivity>()), sound(std::make_shared<FakeSound>()),
          commands(std::make_shared<FakeCommands>()), names(std::make_shared<FakeNames>()),
          statusView(std::make_shared<FakeStatusView>()), windows(std::make_shared<FakeWindows>()),
          pasteboard(std::make_shared<FakePasteboard>()), workspace(std::make_shared<FakeWorkspace>()),
          panels(std::make_shared<FakePanels>()), folder(std::move(supportFolder)) {}

    // Each call hands out the same shared fakes, so what the code under test does through any copy
    // shows up in this object's members.
    Ports ports() const {
        Ports p;
        p.mainQueue = queue;
        p.prober = prober;
        p.activity = activity;
        p.sound = sound;
        p.commands = commands;
        p.names = names;
        p.statusItem = statusView;
        p.windows = windows;
        p.pasteboard = pasteboard;
        p.workspace = workspace;
        p.panels = panels;
        // Captures a copy of the folder, not this, so the function stays valid after FakeWorld is
        // gone.
        p.supportDirectory = [f = folder] { return f; };
        return p;
    }

    // Must stay declared before prober: members are initialised in declaration order, and the
    // prober's constructor is given this pointer.
    std::shared_ptr<ManualQueue> queue;
    std::shared_ptr<FakeProber> prober;
    std::shared_ptr<FakeActivity> activity;
    std::shared_ptr<FakeSound> sound;
    std::shared_ptr<FakeCommands> commands;
    std::shared_ptr<FakeNames> names;
    std::shared_ptr<FakeStatusView> statusView;
    std::shared_ptr<FakeWindows> windows;
    std::shared_ptr<FakePasteboard> pasteboard;
    std::shared_ptr<FakeWorkspace> workspace;
    std::shared_ptr<FakePanels> panels;
    std::filesystem::path folder;
};

} // namespace sl::test
