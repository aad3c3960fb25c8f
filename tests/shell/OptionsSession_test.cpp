// The options dialog's working state: the button rules and what they hand to the model, the
// preview filter, the editing helpers and the background preview worker.

#include "shell/OptionsSession.h"

#include "appmodel/ModelFixture.h"
#include "hostdata/HostParser.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace sl::test {
namespace {

using namespace std::chrono_literals;

// Drives an OptionsSession without any widgets: settings go in through show(), edits go to a
// draft, and apply() hands the draft to the model and takes the normalised values back. The tests
// on the model fixture check that hand-over, with rounds that advance when the test runs the queue
// and finishes them. The preview tests set a runner of their own, so that parsing happens at once
// or is collected and answered out of order. The last test runs a real PreviewWorker, whose
// results arrive on another thread and need a lock.
class OptionsSessionTest : public ModelTest {
protected:
    // A model of its own for each case of a table: nothing saved by the case before.
    AppModel& fresh() {
        // The old model goes first, so nothing it might still write can land after its settings
        // file has been removed.
        model.reset();
        std::filesystem::remove(temp / "settings.json");
        return make();
    }
};

// The draft's hosts alone decide whether the primary button works, while Apply needs hosts in the
// draft or in the model. The title depends on running and on clear-on-start, not on hosts.
TEST_F(OptionsSessionTest, ButtonsFollowRunningDraftRecordsAndClearOnStart) {
    struct Case {
        bool running;
        bool draftHosts;
        bool modelHosts;
        bool clearOnStart;
        const char* title;
        bool primaryEnabled;
        bool applyEnabled;
    };
    const Case cases[] = {
        {false, true, false, false, "Start Pinging", true, true},
        {false, true, true, true, "New Scan", true, true},
        {false, false, true, false, "Start Pinging", false, true},
        {false, false, false, true, "New Scan", false, false},
        {true, true, true, false, "Save and Restart", true, true},
        {true, true, true, true, "Clear and Restart", true, true},
        {true, false, true, false, "Save and Restart", false, true},
        {true, false, true, true, "Clear and Restart", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title + std::string(c.running ? " running" : " idle") +
                     (c.draftHosts ? " draft" : "") + (c.modelHosts ? " model" : ""));
        fresh();
        if (c.modelHosts)
            load("127.0.0.1\n127.0.0.2");
        if (c.running)
            model->rescan();
        // Guards the setup: a row tested in the wrong running state would be held against titles
        // meant for the other half of the table.
        ASSERT_EQ(model->running(), c.running);

        OptionsSession session;
        session.show(model->settings());
        AppSettings draft = session.draft();
        draft.hostList = c.draftHosts ? "127.0.0.9" : "";
        draft.clearResultsOnStart = c.clearOnStart;
        session.setDraft(draft);

        EXPECT_EQ(session.startButtonTitle(model->running()), c.title);
        EXPECT_EQ(session.primaryEnabled(), c.primaryEnabled);
        EXPECT_EQ(session.applyEnabled(!model->records().empty()), c.applyEnabled);
        model.reset();
    }
}

TEST_F(OptionsSessionTest, ApplyKeepsStatisticsAndSaysSavedOrUpdated) {
    make();
    load("127.0.0.1\n127.0.0.2");
    model->rescan();
    world.queue->runReady();
    finishRoundAllUp();
    ASSERT_EQ(record("127.0.0.1").succeeded, 1);

    OptionsSession session;
    session.show(model->settings());
    AppSettings draft = session.draft();
    // The CRLF is stored as a plain newline and the interval below comes down to 86400, so draft
    // and model agree afterwards only because apply() writes the normalised values back into the
    // draft.
    draft.hostList = "127.0.0.1\r\n127.0.0.3";
    draft.intervalSeconds = 999999;
    session.setDraft(draft);
    const std::size_t roundsBefore = world.prober->rounds.size();
    session.apply(*model, false);

    EXPECT_EQ(model->settings().hostList, "127.0.0.1\n127.0.0.3");
    EXPECT_EQ(model->settings().intervalSeconds, 86400);
    EXPECT_EQ(session.draft(), model->settings()) << "the draft shows the normalised values";
    EXPECT_EQ(record("127.0.0.1").succeeded, 1) << "statistics kept";
    EXPECT_EQ(model->status(), "Settings updated");
    EXPECT_TRUE(model->running());
    EXPECT_EQ(world.prober->rounds.size(), roundsBefore) << "Apply starts nothing";

    // The same draft applied to a stopped model gives the other status text, so the wording
    // depends on running and not on what was changed.
    model->stop();
    session.apply(*model, false);
    EXPECT_EQ(model->status(), "Settings saved");
}

// The second round is started but not finished, so the success count shows what clearing did and
// nothing else: 1 stays 1 without it and becomes 0 with it. A finished round would add one more.
TEST_F(OptionsSessionTest, PrimaryStartsAndClearsFirstOnlyWithClearOnStart) {
    for (const bool clear : {false, true}) {
        SCOPED_TRACE(clear ? "clear on start" : "keep counts");
        fresh();
        load("127.0.0.1");
        model->rescan();
        world.queue->runReady();
        finishRoundAllUp();
        ASSERT_EQ(record("127.0.0.1").succeeded, 1);

        OptionsSession session;
        session.show(model->settings());
        session.set(&AppSettings::clearResultsOnStart, clear);
        const std::size_t roundsBefore = world.prober->rounds.size();
        session.apply(*model, true);
        world.queue->runReady();

        EXPECT_TRUE(model->running());
        EXPECT_GT(world.prober->rounds.size(), roundsBefore) << "a new round started";
        EXPECT_EQ(record("127.0.0.1").succeeded, clear ? 0 : 1);
        EXPECT_TRUE(model->settings().clearResultsOnStart == clear);
        model.reset();
    }
}

TEST_F(OptionsSessionTest, EmptyDraftAppliedRemovesTheModelsHosts) {
    make();
    load("127.0.0.1");
    OptionsSession session;
    session.show(model->settings());
    session.set(&AppSettings::hostList, std::string());
    EXPECT_EQ(session.previewCount(), 0);
    // Enabled because of the model's record, as the draft has no hosts. Without that rule the list
    // could not be emptied with Apply.
    ASSERT_TRUE(session.applyEnabled(!model->records().empty()));
    session.apply(*model, false);
    EXPECT_TRUE(model->records().empty());
}

TEST_F(OptionsSessionTest, ApplyNormalisesLimitsColumnsAndStartHidden) {
    make();
    OptionsSession session;
    session.show(model->settings());
    AppSettings draft = session.draft();
    // A /30 has four addresses. With the limit raised from 0 to 1 it still does not fit and is
    // refused as a whole, which gives no hosts and one warning rather than one host.
    draft.hostList = "127.0.0.0/30";
    draft.expansionLimit = 0;
    draft.visibleColumns.clear();
    // Starting hidden depends on the icon, so apply() turns it off here although the draft asks
    // for it.
    draft.menuBarIcon = false;
    draft.startHidden = true;
    draft.attempts = 0;
    // Kept as it is by the model, although the dialog's stepper for this value stops at 10000:
    // that range belongs to the control, not to the stored setting.
    draft.alertAfterConsecutive = 50000;
    session.setDraft(draft);
    EXPECT_EQ(session.previewCount(), 0) << "the preview clamps the limit to 1";
    EXPECT_EQ(session.warnings().size(), 1u);
    EXPECT_EQ(session.draft().expansionLimit, 0) << "typed values stay until applied";

    session.apply(*model, false);
    EXPECT_EQ(model->settings().expansionLimit, 1);
    EXPECT_EQ(model->settings().visibleColumns, AppSettings::defaultVisibleColumns());
    EXPECT_FALSE(model->settings().startHidden);
    EXPECT_EQ(model->settings().attempts, 1);
    EXPECT_EQ(model->settings().alertAfterConsecutive, 50000);
    EXPECT_TRUE(model->records().empty());
}

TEST(OptionsSessionPreview, ReparsesOnlyForTheListAndTheFourParseOptions) {
    OptionsSession session;
    int parses = 0;
    // Answers inside the call, so each parse is counted and its result is in place before the
    // change that caused it returns.
    session.setPreviewRunner([&](std::uint64_t ticket, PreviewInput input) {
        ++parses;
        session.finishPreview(ticket, PreviewResult::compute(input));
    });
    session.show(AppSettings());
    ASSERT_EQ(parses, 1);

    struct Step {
        const char* what;
        std::function<void(AppSettings&)> edit;
        bool reparses;
    };
    // The steps build on each other, since each starts from the draft the one before left. So the
    // last step sets a list that is already there, and the two skip options still hold when the
    // count is read at the end.
    const Step steps[] = {
        {"host list", [](AppSettings& s) { s.hostList = "10.0.0.0/30"; }, true},
        {"timeout", [](AppSettings& s) { s.timeoutMs = 5000; }, false},
        {"columns", [](AppSettings& s) { s.visibleColumns.push_back("ttl"); }, false},
        {"sound", [](AppSettings& s) { s.soundName = "Glass"; }, false},
        {"format", [](AppSettings& s) { s.hostListFormat = HostListFormat::plain; }, true},
        {"skip first", [](AppSettings& s) { s.skipFirstInCIDR = true; }, true},
        {"skip last", [](AppSettings& s) { s.skipLastInCIDR = true; }, true},
        {"limit", [](AppSettings& s) { s.expansionLimit = 2000000; }, true},
        {"limit clamping to the same value", [](AppSettings& s) { s.expansionLimit = 3000000; }, true},
        {"same list again", [](AppSettings& s) { s.hostList = "10.0.0.0/30"; }, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const int before = parses;
        AppSettings copy = session.draft();
        step.edit(copy);
        session.setDraft(copy);
        EXPECT_EQ(parses - before, step.reparses ? 1 : 0);
    }
    EXPECT_EQ(session.previewCount(), 2) << "a /30 without its first and last address";
}

TEST(OptionsSessionPreview, CountAndWarningsFollowTheDraft) {
    // No runner is set here, and the count can be read straight after each change.
    OptionsSession session;
    session.show(AppSettings());
    EXPECT_EQ(session.previewCount(), 0);
    EXPECT_TRUE(session.warnings().empty());

    session.set(&AppSettings::hostList, std::string("127.0.0.1"));
    EXPECT_EQ(session.previewCount(), 1);
    // Comma and space both separate entries. The /8 holds 16777216 addresses, more than the limit
    // of 65536, so it adds a warning and no hosts.
    session.set(&AppSettings::hostList, std::string("127.0.0.1, 127.0.0.2 10.0.0.0/8"));
    EXPECT_EQ(session.previewCount(), 2);
    ASSERT_EQ(session.warnings().size(), 1u);
    EXPECT_NE(session.warnings()[0].find("65536"), std::string::npos) << session.warnings()[0];
    session.set(&AppSettings::hostList, std::string("127.0.0.1"));
    EXPECT_TRUE(session.warnings().empty()) << "an empty list replaces the old warnings";
}

TEST(OptionsSessionPreview, OnlyTheNewestTicketIsKept) {
    OptionsSession session;
    std::vector<std::pair<std::uint64_t, PreviewInput>> jobs;
    // Keeps the jobs instead of running them, which lets the test answer them in any order.
    session.setPreviewRunner(
        [&](std::uint64_t ticket, PreviewInput input) { jobs.emplace_back(ticket, input); });
    session.show(AppSettings());
    session.set(&AppSettings::hostList, std::string("127.0.0.1"));
    session.set(&AppSettings::hostList, std::string("127.0.0.1 127.0.0.2"));
    // One job from show() and one for each of the two edits, oldest first.
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_TRUE(session.previewPending());
    // The newest result ends the wait. The older one would have given a count of 1, so the 2 read
    // below shows that it was not taken over.
    EXPECT_TRUE(session.finishPreview(jobs[2].first, PreviewResult::compute(jobs[2].second)));
    EXPECT_FALSE(session.finishPreview(jobs[1].first, PreviewResult::compute(jobs[1].second)))
        << "an older result arriving late is dropped";
    EXPECT_FALSE(session.previewPending());
    EXPECT_EQ(session.previewCount(), 2);
}

TEST(OptionsSessionEditing, InsertExampleAndLoadedTextJoinTheListAsWritten) {
    const std::string& example = OptionsSession::exampleList();
    const ParseResult parsed = HostParser::parse(example, {HostListFormat::described, false, false, 65536});
    EXPECT_EQ(parsed.targets.size(), 4u);
    EXPECT_TRUE(parsed.warnings.empty());
    EXPECT_NE(example.find("127.0.0.1 This computer"), std::string::npos);
    EXPECT_NE(example.find(":443 "), std::string::npos);
    // As the example has no line end of its own, inserting it twice needs a newline in between,
    // which the last check of this test relies on.
    EXPECT_NE(example.back(), '\n');

    struct Case {
        const char* what;
        std::string list;
        bool example; // else load "a.example"
        std::string expected;
    };
    // The two ways of adding join differently. The example gets a newline in front whenever the
    // list is not empty, even after a line end, so a blank line appears; loaded text gets one only
    // when the last line is not ended. Text already there, blank lines included, is not trimmed.
    const Case cases[] = {
        {"example on empty", "", true, example},
        {"example after a line end", "h1\n", true, "h1\n\n" + example},
        {"example on blank lines", "  \n", true, "  \n\n" + example},
        {"load on blank lines", "  \n\n", false, "  \n\na.example"},
        {"load on a list", "h1", false, "h1\na.example"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OptionsSession session;
        session.set(&AppSettings::hostList, c.list);
        if (c.example)
            session.insertExample();
        else
            session.appendLoadedText("a.example");
        EXPECT_EQ(session.draft().hostList, c.expected);
        // Inserting the example also sets the format its lines are written in; loaded text leaves
        // the format alone.
        EXPECT_EQ(session.draft().hostListFormat,
                  c.example ? HostListFormat::described : HostListFormat::automatic);
    }

    OptionsSession twice;
    twice.insertExample();
    twice.insertExample();
    EXPECT_EQ(twice.draft().hostList, example + "\n" + example);
}

TEST(OptionsSessionEditing, ColumnTogglesAppendAndRemoveEveryCopy) {
    OptionsSession session;
    AppSettings s;
    // An unknown key and a doubled one: the first has to survive the toggles of other columns, the
    // second has to vanish completely with one.
    s.visibleColumns = {"hostName", "nonsense", "ttl", "status", "ttl"};
    session.setDraft(s);
    EXPECT_TRUE(session.column(ColumnID::ttl));
    EXPECT_FALSE(session.column(ColumnID::group));

    session.setColumn(ColumnID::hostName, true);
    EXPECT_EQ(session.draft().visibleColumns, s.visibleColumns) << "already there: nothing changes";
    session.setColumn(ColumnID::ttl, false);
    EXPECT_EQ(session.draft().visibleColumns, (std::vector<std::string>{"hostName", "nonsense", "status"}));
    // Goes to the end of the stored list, although columns() then puts it first.
    session.setColumn(ColumnID::order, true);
    EXPECT_EQ(session.draft().visibleColumns,
              (std::vector<std::string>{"hostName", "nonsense", "status", "order"}));
    EXPECT_EQ(session.draft().columns().front(), ColumnID::order) << "the fixed order decides the screen";
}

TEST(PreviewWorkerTest, WaitsWithinTheBudgetOrDeliversLaterNewestFirst) {
    // Mutex and vector are declared before the worker and so destroyed after it, as its callback
    // uses both from the worker's thread.
    std::mutex mutex;
    std::vector<std::pair<std::uint64_t, std::int64_t>> delivered;
    PreviewWorker worker([&](std::uint64_t ticket, PreviewResult result) {
        std::lock_guard guard(mutex);
        delivered.emplace_back(ticket, result.count);
    });

    worker.submit(1, {"127.0.0.1 127.0.0.2", {}});
    const auto quick = worker.waitFor(1, 5s);
    ASSERT_TRUE(quick.has_value());
    EXPECT_EQ(quick->count, 2);

    // A long list keeps the thread busy (a block alone is counted at once); of the jobs queued
    // behind it only the newest runs.
    std::string longList;
    // Two million lines of ten bytes, about 20 MB of text to parse.
    for (int i = 0; i < 2000000; ++i)
        longList += "127.0.0.1\n";
    worker.submit(2, {longList, {}});
    // Gives the worker time to take up job 2, so that job 3 has to wait behind it and is still
    // waiting when job 4 replaces it.
    std::this_thread::sleep_for(5ms);
    worker.submit(3, {"127.0.0.1", {}});
    worker.submit(4, {"127.0.0.1 127.0.0.2 127.0.0.3", {}});
    // With no time to wait, this only asks whether the result is there already. Giving up does not
    // cancel the job; its result comes through the callback.
    EXPECT_FALSE(worker.waitFor(4, 0ms).has_value());
    // Waits at most 1000 turns of 10 ms. The inner scope releases the lock before the sleep, or
    // the worker could not deliver.
    for (int i = 0; i < 1000; ++i) {
        {
            std::lock_guard guard(mutex);
            if (!delivered.empty() && delivered.back().first == 4)
                break;
        }
        std::this_thread::sleep_for(10ms);
    }
    // Declared after the worker and so released before the worker is destroyed, which lets a
    // callback still under way get the lock.
    std::lock_guard guard(mutex);
    ASSERT_FALSE(delivered.empty());
    EXPECT_EQ(delivered.back(), (std::pair<std::uint64_t, std::int64_t>{4, 3}));
    for (const auto& d : delivered)
        EXPECT_NE(d.first, 3u) << "a job replaced while waiting never runs";
}

} // namespace
} // namespace sl::test
