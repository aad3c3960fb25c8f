#pragma once

// The working state of one presentation of the options dialog: the draft settings, the parser's
// warnings for the draft's host list and the number of targets it yields, the rules of the
// dialog's buttons and what they hand to the model. Plain C++; no widget.
//
// Main thread only, except PreviewWorker's own thread. Listeners run synchronously inside the
// call that changed the state.

#include "appmodel/AppModel.h"
#include "hostdata/Columns.h"
#include "hostdata/Settings.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sl {

// What the preview parses: the list as typed and the settings' parse options, clamped.
struct PreviewInput {
    std::string hostList;
    ParseOptions options;

    static PreviewInput from(const AppSettings& settings);
    friend bool operator==(const PreviewInput&, const PreviewInput&) = default;
};

struct PreviewResult {
    std::int64_t count = 0;
    std::vector<std::string> warnings;

    // Parses the input; pure, any thread.
    static PreviewResult compute(const PreviewInput& input);
};

class OptionsSession {
public:
    // Decides where a preview is computed. It gets the ticket that finishPreview() expects back;
    // without a runner the preview is computed at once, inside the change.
    using PreviewRunner = std::function<void(std::uint64_t ticket, PreviewInput input)>;

    // Defaults, no warnings, count 0.
    OptionsSession() = default;

    const AppSettings& draft() const { return draft_; }
    const std::vector<std::string>& warnings() const { return warnings_; }
    std::int64_t previewCount() const { return previewCount_; }

    // Replaces the draft. When the host list or one of the four parse options differs from the
    // last value passed to the preview, the preview runs for the new value.
    void setDraft(AppSettings value);
    template <typename T> void set(T AppSettings::*field, const std::type_identity_t<T>& value) {
        AppSettings copy = draft_;
        copy.*field = value;
        setDraft(std::move(copy));
    }

    // Once per presentation: the draft becomes a copy of the model's settings, previewed at once.
    void show(const AppSettings& modelSettings);

    // Previews the draft through the runner, or at once.
    void refreshPreview();
    // A preview's outcome; kept only when `ticket` is the newest one handed out.
    bool finishPreview(std::uint64_t ticket, PreviewResult result);
    // True while the newest preview has not come back.
    bool previewPending() const { return appliedTicket_ != latestTicket_; }
    void setPreviewRunner(PreviewRunner runner) { runner_ = std::move(runner); }

    // --- the dialog's buttons
    std::string startButtonTitle(bool running) const;
    bool applyEnabled(bool modelHasRecords) const { return previewCount_ != 0 || modelHasRecords; }
    bool primaryEnabled() const { return previewCount_ != 0; }
    // Normalises the draft (which then shows the normalised values) and hands it to the model:
    // applied and started with `start`, else applied keeping statistics.
    void apply(AppModel& model, bool start);

    // --- editing helpers of the Hosts and Display tabs
    // Appends the example list (a line feed first when the list holds anything) and switches the
    // format to "IP and description".
    void insertExample();
    // Appends loaded text (a line feed first when the trimmed list is not empty).
    void appendLoadedText(const std::string& text);
    bool column(ColumnID column) const;
    void setColumn(ColumnID column, bool visible);

    static const std::string& exampleList();

    // Run after every change of the draft, and after every change of the preview.
    std::function<void()> onDraftChanged;
    std::function<void()> onPreviewChanged;

private:
    AppSettings draft_;
    std::vector<std::string> warnings_;
    std::int64_t previewCount_ = 0;
    std::optional<PreviewInput> lastPassed_;
    std::uint64_t latestTicket_ = 0;
    std::uint64_t appliedTicket_ = 0;
    PreviewRunner runner_;
};

// One background thread that computes previews, newest first: a job submitted while another
// waits replaces it, so at most one parse runs and one waits. The thread owns its state through
// a shared pointer and is detached: dropping the worker never waits for a running parse.
// Results are delivered on the worker's thread to `deliver`, which stays callable until the
// worker is destroyed (the destructor waits for a delivery in progress, never for a parse).
class PreviewWorker {
public:
    using Deliver = std::function<void(std::uint64_t ticket, PreviewResult result)>;

    explicit PreviewWorker(Deliver deliver);
    ~PreviewWorker();
    PreviewWorker(const PreviewWorker&) = delete;
    PreviewWorker& operator=(const PreviewWorker&) = delete;

    // Queues the job; true when the thread was idle, so the result can come soon: the caller then
    // calls waitFor() for the same ticket.
    bool submit(std::uint64_t ticket, PreviewInput input);
    // Waits at most `budget` for the result of `ticket`, the job of the last submit() that found
    // the thread idle; gives it when it came in time (it is then delivered to nobody else), else
    // nothing, and the result goes to `deliver` when it comes.
    std::optional<PreviewResult> waitFor(std::uint64_t ticket, std::chrono::steady_clock::duration budget);

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace sl
