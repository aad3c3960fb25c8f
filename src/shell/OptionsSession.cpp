#include "shell/OptionsSession.h"

#include "hostdata/HostParser.h"
#include "hostdata/TextUtil.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace sl {

PreviewInput PreviewInput::from(const AppSettings& settings) {
    // parseOptions() clamps a limit typed out of range before it is used, as normalising would;
    // the text goes as typed (the parser handles CR itself).
    return {settings.hostList, settings.parseOptions()};
}

PreviewResult PreviewResult::compute(const PreviewInput& input) {
    HostParser::Count counted = HostParser::count(input.hostList, input.options);
    return {counted.targets, std::move(counted.warnings)};
}

namespace {

// The filter looks at the raw fields: a changed limit re-parses even when it clamps to the same
// value.
ParseOptions rawParseOptions(const AppSettings& s) {
    return {s.hostListFormat, s.skipFirstInCIDR, s.skipLastInCIDR, s.expansionLimit};
}

} // namespace

void OptionsSession::setDraft(AppSettings value) {
    // Decided before the move below empties `value`. The comparison is with the input last
    // previewed, so ticking an unrelated box notifies the listener but parses nothing.
    const bool reparse = !lastPassed_ || lastPassed_->hostList != value.hostList ||
                         !(lastPassed_->options == rawParseOptions(value));
    draft_ = std::move(value);
    if (onDraftChanged)
        onDraftChanged();
    if (reparse)
        refreshPreview();
}

void OptionsSession::show(const AppSettings& modelSettings) {
    draft_ = modelSettings;
    if (onDraftChanged)
        onDraftChanged();
    refreshPreview();
}

void OptionsSession::refreshPreview() {
    // Keeps the raw options, since setDraft() compares raw with raw; the parser gets the clamped
    // ones.
    lastPassed_ = PreviewInput{draft_.hostList, rawParseOptions(draft_)};
    const std::uint64_t ticket = ++latestTicket_;
    PreviewInput input = PreviewInput::from(draft_);
    if (runner_)
        runner_(ticket, std::move(input));
    else
        finishPreview(ticket, PreviewResult::compute(input));
}

bool OptionsSession::finishPreview(std::uint64_t ticket, PreviewResult result) {
    // After tickets 7 and 8 went out, 7 is refused however late it comes, and 8 is taken once.
    if (ticket != latestTicket_ || ticket == appliedTicket_)
        return false;
    appliedTicket_ = ticket;
    previewCount_ = result.count;
    warnings_ = std::move(result.warnings);
    if (onPreviewChanged)
        onPreviewChanged();
    return true;
}

std::string OptionsSession::startButtonTitle(bool running) const {
    if (running)
        return draft_.clearResultsOnStart ? "Clear and Restart" : "Save and Restart";
    return draft_.clearResultsOnStart ? "New Scan" : "Start Pinging";
}

void OptionsSession::apply(AppModel& model, bool start) {
    const AppSettings n = draft_.normalized();
    // The listener runs in here. The model then gets the local copy, so nothing the listener does
    // alters what is handed over.
    setDraft(n);
    if (start)
        model.applyAndStart(n);
    else
        model.applyKeepingStats(n);
}

const std::string& OptionsSession::exampleList() {
    static const std::string text = "Group: DNS\n"
                                    "1.1.1.1 Cloudflare DNS\n"
                                    "8.8.8.8 Google DNS\n"
                                    "\n"
                                    "Group: Local\n"
                                    "127.0.0.1 This computer\n"
                                    "\n"
                                    "Group: Web\n"
                                    "example.com:443 Example website";
    return text;
}

void OptionsSession::insertExample() {
    AppSettings copy = draft_;
    // Blanks count as content here, unlike in appendLoadedText(): a list of two spaces still gets
    // the line feed.
    if (!copy.hostList.empty())
        copy.hostList += '\n';
    copy.hostList += exampleList();
    copy.hostListFormat = HostListFormat::described;
    // Text and format change in one draft, so the list is not parsed in the old format in between.
    setDraft(std::move(copy));
}

void OptionsSession::appendLoadedText(const std::string& text) {
    AppSettings copy = draft_;
    if (!TextUtil::trimmed(copy.hostList).empty())
        copy.hostList += '\n';
    copy.hostList += text;
    setDraft(std::move(copy));
}

bool OptionsSession::column(ColumnID c) const {
    const std::string_view key = rawValue(c);
    return std::find(draft_.visibleColumns.begin(), draft_.visibleColumns.end(), key) !=
           draft_.visibleColumns.end();
}

void OptionsSession::setColumn(ColumnID c, bool visible) {
    const std::string key(rawValue(c));
    AppSettings copy = draft_;
    auto& list = copy.visibleColumns;
    if (visible) {
        // Already as wanted: no new draft, hence no notification.
        if (std::find(list.begin(), list.end(), key) != list.end())
            return;
        list.push_back(key);
    } else {
        if (std::find(list.begin(), list.end(), key) == list.end())
            return;
        // Removes every equal entry, so a key stored twice goes completely.
        std::erase(list, key);
    }
    setDraft(std::move(copy));
}

// --- PreviewWorker

struct PreviewWorker::State {
    // Guards all the fields below.
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    std::optional<std::pair<std::uint64_t, PreviewInput>> pending;
    bool stop = false;
    // True while a parse runs outside the lock.
    bool busy = false;
    Deliver deliver;
    // A waiter in waitFor(): the ticket it waits for, and its result once in.
    std::optional<std::uint64_t> awaited;
    std::optional<PreviewResult> handed;
};

PreviewWorker::PreviewWorker(Deliver deliver) : state_(std::make_shared<State>()) {
    state_->deliver = std::move(deliver);
    // Captures the state and not `this`, so a parse may outlast the worker; the last owner frees
    // the state.
    std::thread([state = state_] {
        std::unique_lock lock(state->mutex);
        for (;;) {
            state->wake.wait(lock, [&] { return state->stop || state->pending; });
            if (state->stop)
                return;
            // The slot is emptied before unlocking, so a submit() during the parse can fill it for
            // the next round.
            auto [ticket, input] = std::move(*state->pending);
            state->pending.reset();
            state->busy = true;
            lock.unlock();
            PreviewResult result = PreviewResult::compute(input);
            lock.lock();
            state->busy = false;
            if (state->stop)
                return;
            if (state->awaited == ticket) {
                state->handed = std::move(result);
                state->done.notify_all();
            } else if (state->deliver) {
                // Called with the mutex held, which is what makes the destructor wait for it. The
                // callback must not call back into the worker: the mutex is not recursive.
                state->deliver(ticket, std::move(result));
            }
        }
    }).detach();
}

PreviewWorker::~PreviewWorker() {
    std::lock_guard guard(state_->mutex);
    state_->stop = true;
    state_->deliver = nullptr;
    state_->pending.reset();
    state_->wake.notify_all();
}

bool PreviewWorker::submit(std::uint64_t ticket, PreviewInput input) {
    std::lock_guard guard(state_->mutex);
    const bool idle = !state_->busy;
    // Marked as awaited before the thread can pick it up, so a parse that ends before the caller
    // starts waiting is still handed to it and not queued for later.
    state_->handed.reset();
    // With a parse running nobody will wait for this ticket, so its result goes to `deliver`.
    if (idle)
        state_->awaited = ticket;
    else
        state_->awaited.reset();
    state_->pending.emplace(ticket, std::move(input));
    state_->wake.notify_all();
    return idle;
}

std::optional<PreviewResult> PreviewWorker::waitFor(std::uint64_t ticket,
                                                    std::chrono::steady_clock::duration budget) {
    std::unique_lock lock(state_->mutex);
    if (state_->awaited != ticket)
        return std::nullopt;
    state_->done.wait_for(lock, budget, [&] { return state_->handed.has_value(); });
    // The lock is held again after the wait, so a result is either taken here or delivered later,
    // not lost and not given twice.
    state_->awaited.reset();
    std::optional<PreviewResult> out = std::move(state_->handed);
    state_->handed.reset();
    return out;
}

} // namespace sl
