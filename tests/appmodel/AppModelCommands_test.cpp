// The model's selection wrappers, host commands and launch sequence, on fakes.

#include "ModelFixture.h"

#include "appmodel/LaunchOptions.h"
#include "hostdata/AtomicFile.h"

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace sl::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Drives the model against fake panels, pasteboard, workspace and windows plus a queue stepped by
// hand, then checks the settings, status text and output that result. CommandsTest makes the model
// before each test and records focus calls and announced fields; LaunchTest makes it only once the
// stored settings are on disk. Work posted to the queue waits until a test calls runReady() or
// advances the clock, so a probing round has a fixed order: rescan, run the queue, complete the
// prober's results, run the queue, stop. Fakes list the requests they got (`saved`, `texts`,
// `scripts`) and hand out prepared answers (`openAnswers`, `saveAnswers`).
std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Holds the helpers that turn ids into host names, so expectations can be written as readable
// text. The observer stays attached for the whole test, so a test that counts announcements clears
// `fields` after loading its list.
class CommandsTest : public ModelTest {
protected:
    // make() must come first: the focus callback and the observer are attached to the model it
    // creates.
    void SetUp() override {
        make();
        focusCalls = 0;
        model->setFocusTable([this] { ++focusCalls; });
        model->addObserver([this](ModelField f) { fields.push_back(f); });
    }

    // In the described format a line may carry text after the host ("a.test first") and "group:
    // G1" opens a group, which the folding tests depend on.
    void loadDescribed(const std::string& list) {
        AppSettings s = hosts(list);
        s.hostListFormat = HostListFormat::described;
        model->apply(s, true);
    }
    Uuid id(const std::string& host) const { return record(host).id; }
    // Goes through every record rather than the displayed rows, so a selected host hidden by a
    // search or a folded group still shows up here. The set makes the comparison independent of
    // row order.
    std::set<std::string> selectedHosts() const {
        std::set<std::string> out;
        for (const auto& r : model->records())
            if (model->selection().count(r.id))
                out.insert(r.target.host);
        return out;
    }
    // Gives "-" both when there is no lead and when the lead matches no record, so a failed
    // expectation still prints something readable.
    std::string lead() const {
        for (const auto& r : model->records())
            if (model->selectionLead() == r.id)
                return r.target.host;
        return "-";
    }
    // Counts since the last fields.clear(); one command that writes a field twice would give 2.
    std::size_t announced(ModelField f) const {
        return static_cast<std::size_t>(std::count(fields.begin(), fields.end(), f));
    }

    // One round, all up, with `addresses` as the probed address of named hosts; then answers
    // the reverse lookups of literal hosts from `names`.
    void roundWithNames(const std::map<std::string, std::string>& names,
                        const std::map<std::string, std::string>& addresses) {
        // rescan() only posts the round; running the queue gets it to the prober, whose results
        // can then be filled in.
        model->rescan();
        world.queue->runReady();
        auto results = world.prober->allUp();
        for (auto& result : results)
            for (const auto& r : model->records())
                if (r.id == result.id && addresses.count(r.target.host))
                    result.sample.address = addresses.at(r.target.host);
        // The addresses have to be in the results before this call, since completing the round
        // hands them to the model. Stopping afterwards keeps further rounds out of the way when a
        // test moves the clock on.
        world.prober->complete(results);
        world.queue->runReady();
        model->stop();
        for (auto& lookup : world.names->lookups)
            lookup.completion(names.count(lookup.address)
                                  ? std::optional<std::string>(names.at(lookup.address))
                                  : std::nullopt);
        // Answered lookups are dropped so that a second call of this helper cannot answer them
        // again. An address without an entry in `names` has been answered with nullopt, which
        // leaves the host known by its address.
        world.names->lookups.clear();
        world.queue->runReady();
    }

    int focusCalls = 0;
    std::vector<ModelField> fields;
};

// ---- selection

TEST_F(CommandsTest, WrappersWriteAllThreeFieldsAndFocusTheTable) {
    // Loading announces fields of its own, hence the clear before the first counted command.
    load("a.test\nb.test\nc.test");
    fields.clear();
    model->select(id("b.test"), false, false);
    EXPECT_EQ(selectedHosts(), (std::set<std::string>{"b.test"}));
    EXPECT_EQ(focusCalls, 1);
    EXPECT_EQ(announced(ModelField::selection), 1u);
    EXPECT_EQ(announced(ModelField::selectionAnchor), 1u);
    EXPECT_EQ(announced(ModelField::selectionLead), 1u);

    // Five rows down from b.test runs past the end and stops at c.test, the last row; extending
    // keeps b.test, giving two hosts.
    model->moveSelection(5, true);
    EXPECT_EQ(selectedHosts(), (std::set<std::string>{"b.test", "c.test"}));
    EXPECT_EQ(lead(), "c.test");
    // The first false jumps to the top instead of the bottom, the second replaces the selection
    // instead of extending it.
    model->jumpSelection(false, false);
    EXPECT_EQ(selectedHosts(), (std::set<std::string>{"a.test"}));
    model->selectAll();
    EXPECT_EQ(selectedHosts().size(), 3u);
    // One focus call for each of select, moveSelection, jumpSelection and selectAll.
    EXPECT_EQ(focusCalls, 4);

    fields.clear();
    model->clearSelection();
    EXPECT_TRUE(model->selection().empty());
    EXPECT_FALSE(model->selectionAnchor());
    EXPECT_FALSE(model->selectionLead());
    EXPECT_EQ(announced(ModelField::selectionLead), 1u);
    EXPECT_EQ(focusCalls, 4); // clearing does not take the keyboard

    // No visible rows: nothing changes, but the fields are written and the table is focused.
    model->setQuery("nothing matches this");
    fields.clear();
    model->selectAll();
    EXPECT_TRUE(model->selection().empty());
    EXPECT_EQ(announced(ModelField::selection), 1u);
    EXPECT_EQ(focusCalls, 5);
}

// In select() the second argument is the command key and the third the shift key. With G2 folded,
// the range from a.test to e.test passes over c.test and d.test and takes three hosts, not five.
TEST_F(CommandsTest, RangesSpanOnlyVisibleRows) {
    loadDescribed("group: G1\na.test\nb.test\ngroup: G2\nc.test\nd.test\ngroup: G3\ne.test\n");
    model->select(id("a.test"), false, false);
    model->toggleCollapsed("G2");
    model->select(id("e.test"), false, true);
    EXPECT_EQ(selectedHosts(), (std::set<std::string>{"a.test", "b.test", "e.test"}));

    // A command-click keeps selected rows of a folded group; a shift-click drops them.
    model->toggleCollapsed("G2");
    model->select(id("c.test"), true, false);
    model->toggleCollapsed("G2");
    model->select(id("a.test"), true, true);
    EXPECT_TRUE(selectedHosts().count("c.test"));
    model->select(id("b.test"), false, true);
    EXPECT_FALSE(selectedHosts().count("c.test"));
}

TEST_F(CommandsTest, TypeAheadRefinesWithinPauseAndStepsAfterIt) {
    loadDescribed("alpha.test\nbeta.test\nbravo.test\ncharlie.test\n10.9.8.7\n");
    // Moves the clock before the key arrives, so `seconds` is the pause since the previous key.
    // That pause alone decides whether the text extends the buffer or starts a new one.
    auto typeAfter = [&](double seconds, const std::string& text) {
        world.queue->advanceSeconds(seconds);
        model->typeSelect(text);
        return lead();
    };
    EXPECT_EQ(typeAfter(0, "b"), "beta.test");
    EXPECT_EQ(typeAfter(0.5, "R"), "bravo.test"); // "br" within 0.8 s
    EXPECT_EQ(typeAfter(1.0, "b"), "beta.test");  // after a pause: next "b" below bravo wraps to beta
    EXPECT_EQ(typeAfter(1.0, "b"), "bravo.test");
    const int focusBefore = focusCalls;
    EXPECT_EQ(typeAfter(0.3, "x"), "bravo.test"); // "bx" matches nothing: selection unchanged
    EXPECT_EQ(focusCalls, focusBefore);
    EXPECT_EQ(typeAfter(0.3, "r"), "bravo.test"); // buffer is "bxr" now, still nothing
    EXPECT_EQ(typeAfter(1.0, "10.9"), "10.9.8.7");
    EXPECT_EQ(typeAfter(1.0, "b"), "beta.test");
    // Pins the limit as inclusive: a pause of exactly 0.8 s still extends "b" to "br", while 1.0 s
    // starts over.
    EXPECT_EQ(typeAfter(0.8, "r"), "bravo.test"); // exactly 0.8 s after the last key: "br"

    // An address with a reverse name is found by that name too.
    roundWithNames({{"10.9.8.7", "gateway.example"}}, {});
    EXPECT_EQ(typeAfter(1.0, "a"), "alpha.test");
    // Matching ignores case, and the row is found by its reverse name although its host in the
    // list is a literal address.
    EXPECT_EQ(typeAfter(1.0, "GATE"), "10.9.8.7");
}

// ---- enabling

TEST_F(CommandsTest, SetEnabledCountsOnlyChanges) {
    load("a.test\nb.test\nc.test");
    model->setStatus("before");
    model->setEnabled(true, {id("a.test"), id("b.test")});
    EXPECT_EQ(model->status(), "before");
    model->setEnabled(false, {id("a.test"), id("b.test")});
    EXPECT_EQ(model->status(), "Disabled 2 hosts");
    // Only a.test changes here, as c.test was never disabled, so the status says 1 although two
    // ids were passed. b.test is not named and stays disabled.
    model->setEnabled(true, {id("a.test"), id("c.test")});
    EXPECT_EQ(model->status(), "Enabled 1 host");
    EXPECT_FALSE(record("b.test").enabled);
    EXPECT_EQ(model->settings().hostList, "a.test\nb.test\nc.test"); // only the records change
}

// ---- import and load

TEST_F(CommandsTest, ImportReplacesOrAppends) {
    const fs::path file = temp / "more.txt";
    std::ofstream(file) << "x.test\ny.test";
    struct C {
        const char* name;
        std::string oldList;
        bool replace;
        std::string want;
    };
    // Appending puts a line break between the old and new text without trimming the old: "a.test
    // " keeps its two trailing spaces. A list of blanks alone counts as empty, so nothing of it is
    // kept.
    const C cases[] = {
        {"replace", "a.test", true, "x.test\ny.test"},
        {"append to blank list replaces", " \n", false, "x.test\ny.test"},
        {"append keeps old text as it was", "a.test  ", false, "a.test  \nx.test\ny.test"},
    };
    for (const C& c : cases) {
        load(c.oldList);
        model->importHostFile(file, c.replace);
        EXPECT_EQ(model->settings().hostList, c.want) << c.name;
        EXPECT_TRUE(model->settings().didConfigure) << c.name;
        // The number is that of the whole list after the import, not of the hosts in the file: the
        // third case reports 3 hosts although more.txt holds two.
        EXPECT_EQ(model->status(),
                  "Loaded more.txt \u00B7 " + std::to_string(model->records().size()) + " hosts");
    }
    load("");
    std::ofstream(temp / "one.txt") << "solo.test";
    model->importHostFile(temp / "one.txt", true);
    EXPECT_EQ(model->status(), "Loaded one.txt \u00B7 1 hosts"); // the plural also for one

    // A failed import touches only the status; the list from the previous import remains even
    // though replacing was asked for.
    model->importHostFile(temp / "missing.txt", true);
    EXPECT_EQ(model->status(), "Could not read missing.txt");
    EXPECT_EQ(model->settings().hostList, "solo.test");
}

TEST_F(CommandsTest, LoadAsksForOneFileAndReplaces) {
    load("a.test");
    // With no answer queued the fake panel behaves as if cancelled, yet it still records the
    // request, so prompt and message can be checked.
    model->loadHostFile(); // cancelled
    ASSERT_EQ(world.panels->opened.size(), 1u);
    EXPECT_EQ(world.panels->opened[0].prompt, "Load");
    EXPECT_EQ(world.panels->opened[0].message, "Choose a text file of host names or IP addresses");
    EXPECT_EQ(model->settings().hostList, "a.test");

    std::ofstream(temp / "list.txt") << "b.test";
    world.panels->openAnswers.push_back(temp / "list.txt");
    model->loadHostFile();
    EXPECT_EQ(model->settings().hostList, "b.test");
    EXPECT_GE(world.windows->activations, 1); // the main window is shown
}

// ---- export

TEST_F(CommandsTest, ExportWritesDisplayedOrSelectedRows) {
    loadDescribed("group: G1\na.test\nb.test\ngroup: G2\nc.test\n");
    // One column and no header reduce each exported file to bare host names, which keeps the
    // comparisons below exact.
    AppSettings s = model->settings();
    s.visibleColumns = {"hostName"};
    s.includeExportHeader = false;
    model->apply(s, true);

    model->exportReport(ExportFormat::csv); // cancelled: nothing
    ASSERT_EQ(world.panels->saved.size(), 1u);
    EXPECT_EQ(world.panels->saved[0].title, "Export CSV");
    EXPECT_EQ(world.panels->saved[0].prompt, "Export");
    EXPECT_EQ(world.panels->saved[0].proposedName, "SonarLattice.csv");
    model->exportReport(ExportFormat::verticalHTML);
    EXPECT_EQ(world.panels->saved[1].proposedName, "SonarLattice.html");
    EXPECT_EQ(world.panels->saved[1].title, "Export HTML (vertical)");

    // Nothing selected: every displayed row, folded groups included, not the filtered ones.
    model->toggleCollapsed("G1");
    model->setQuery("a.test");
    model->setSelection({id("c.test")}); // selected but hidden by the search
    // The selected c.test is filtered out, so the selection counts as empty and the displayed rows
    // are exported. That is a.test alone: b.test fails the search, while the folded G1 does not
    // keep a.test out.
    world.panels->saveAnswers.push_back(temp / "out.csv");
    model->exportReport(ExportFormat::csv);
    EXPECT_EQ(slurp(temp / "out.csv"), "a.test\n");
    EXPECT_EQ(model->status(), "Exported 1 row to out.csv");

    model->setQuery("");
    model->setSelection({id("b.test"), id("c.test")});
    world.panels->saveAnswers.push_back(temp / "sel.csv");
    model->exportReport(ExportFormat::csv);
    EXPECT_EQ(slurp(temp / "sel.csv"), "b.test\nc.test\n");
    EXPECT_EQ(model->status(), "Exported 2 rows to sel.csv");

    // The status names the file as chosen, before its tokens are expanded.
    world.panels->saveAnswers.push_back(temp / "r-{date}.csv");
    // `{date}` is replaced in the name on disk, so no file with the literal braces may exist,
    // while the status repeats the chosen name.
    model->exportReport(ExportFormat::csv);
    EXPECT_EQ(model->status(), "Exported 2 rows to r-{date}.csv");
    EXPECT_FALSE(fs::exists(temp / "r-{date}.csv"));

    // A regular file standing where the parent folder should be makes the write fail even for
    // root, and the system's error text has to reach the status.
    std::ofstream(temp / "plainfile") << "x";
    world.panels->saveAnswers.push_back(temp / "plainfile" / "r.csv");
    model->exportReport(ExportFormat::csv);
    EXPECT_NE(model->status().find("Not a directory"), std::string::npos) << model->status();
}

// ---- pasteboard

TEST_F(CommandsTest, CopyRowsSelectedOrAllVisible) {
    load("a.test\nb.test\nc.test\nd.test\ne.test");
    AppSettings s = model->settings();
    s.visibleColumns = {"hostName", "description"};
    s.includeExportHeader = true;
    model->apply(s, true);

    // Nothing is selected, so all visible rows are copied and the status says so. An empty
    // description still gets its column, hence the tab at the end of each row.
    model->copySelectionOrVisible();
    EXPECT_EQ(model->status(), "Copied all 5 visible rows");
    EXPECT_EQ(world.pasteboard->texts.back(),
              "Host Name\tDescription\na.test\t\nb.test\t\nc.test\t\nd.test\t\ne.test\t\n");

    model->setSelection({id("b.test"), id("d.test"), id("e.test")});
    // The search leaves d.test as the only visible row, so one of three selected rows is copied.
    // Filtering does not change the selection itself: once the query is cleared, all three count
    // again.
    model->setQuery("d");
    model->copySelectionOrVisible(); // e.test is selected but hidden
    EXPECT_EQ(model->status(), "Copied 1 row");
    model->setQuery("");
    model->copySelectionOrVisible();
    EXPECT_EQ(model->status(), "Copied 3 rows");

    // copyRows() takes the rows it is given and pays no heed to the selection, which is still b, d
    // and e.
    model->copyRows(model->records({id("a.test")}));
    EXPECT_EQ(world.pasteboard->texts.back(), "Host Name\tDescription\na.test\t\n");
    EXPECT_EQ(model->status(), "Copied 1 row");

    // No displayed row: nothing at all.
    const std::size_t pasted = world.pasteboard->texts.size();
    model->setSelection({});
    model->setQuery("zzz");
    model->setStatus("kept");
    model->copySelectionOrVisible();
    model->copyHostNames();
    model->copyAddresses();
    model->copyRows({});
    EXPECT_EQ(model->status(), "kept");
    EXPECT_EQ(world.pasteboard->texts.size(), pasted);
}

TEST_F(CommandsTest, CopyNamesAndAddresses) {
    load("192.0.2.5\nweb.test\n192.0.2.6");
    // Covers the three kinds of name: a literal address with a reverse name is copied as that
    // name, one without stays an address, and web.test keeps its own name while its probed address
    // is what copyAddresses() gives.
    roundWithNames({{"192.0.2.5", "five.example"}}, {{"web.test", "198.51.100.9"}});
    model->copyHostNames();
    EXPECT_EQ(world.pasteboard->texts.back(), "five.example\nweb.test\n192.0.2.6");
    EXPECT_EQ(model->status(), "Copied 3 host names");
    model->setSelection({id("web.test")});
    model->copyAddresses();
    EXPECT_EQ(world.pasteboard->texts.back(), "198.51.100.9");
    EXPECT_EQ(model->status(), "Copied 1 address");
}

TEST_F(CommandsTest, CopyHistoryStatus) {
    load("a.test");
    model->copyHistory(record("a.test"));
    EXPECT_TRUE(world.pasteboard->texts.empty()); // no history: nothing

    model->rescan();
    world.queue->runReady();
    finishRoundAllUp();
    model->stop();
    ASSERT_EQ(record("a.test").history.size(), 1u);
    model->copyHistory(record("a.test"));
    ASSERT_EQ(world.pasteboard->texts.size(), 1u);
    // rfind with position 0 is a starts-with test. Only the header is compared, because the line
    // after it contains the time of sending.
    EXPECT_EQ(world.pasteboard->texts[0].rfind("Sent On\tStatus\tPing (ms)\tCount\tTTL\tReply\tDetail\n", 0),
              0u);
    EXPECT_EQ(model->status(), "Copied 1 history line");
}

// ---- terminal

TEST_F(CommandsTest, PingInTerminalOpensAtMostEight) {
    // The scripts go into a SonarLattice folder below XDG_RUNTIME_DIR, so pointing it at the
    // temporary folder keeps the test out of the user's real one.
    const ScopedEnv runtime("XDG_RUNTIME_DIR", temp.path().c_str());
    std::string list;
    for (int i = 1; i <= 10; ++i)
        list += "127.0.0." + std::to_string(i) + "\n";
    list += "::1\nweb.test:8080\n";
    load(list);

    model->setStatus("before");
    // One host for each form of command: IPv4 uses ping, IPv6 ping6, and a host with a port is
    // tried with nc on that port.
    model->pingInTerminal(model->records({id("127.0.0.1"), id("::1"), id("web.test")}));
    ASSERT_EQ(world.workspace->scripts.size(), 3u);
    EXPECT_EQ(model->status(), "before");
    EXPECT_EQ(slurp(world.workspace->scripts[0]), "#!/bin/sh\nping '127.0.0.1'\n");
    EXPECT_EQ(slurp(world.workspace->scripts[1]), "#!/bin/sh\nping6 '::1'\n");
    EXPECT_EQ(slurp(world.workspace->scripts[2]), "#!/bin/sh\nnc -vz 'web.test' 8080\n");
    for (const auto& script : world.workspace->scripts) {
        EXPECT_EQ(script.parent_path(), temp / "SonarLattice");
        struct stat info {};
        ASSERT_EQ(::stat(script.c_str(), &info), 0);
        // The mask includes the set-id and sticky bits, so the mode must be exactly 0700: the
        // owner can run the script and nobody else has access.
        EXPECT_EQ(info.st_mode & 07777, 0700u);
    }

    world.workspace->scripts.clear();
    // Twelve rows are displayed (ten IPv4 addresses, ::1 and web.test), so the limit of eight
    // applies. Only when rows are left out does the status change.
    model->pingInTerminal(model->displayedRecords());
    EXPECT_EQ(world.workspace->scripts.size(), 8u);
    EXPECT_EQ(model->status(), "Opened Terminal for the first 8 hosts");
}

TEST_F(CommandsTest, PingInTerminalStopsAtAFolderOfAnotherUser) {
    const ScopedEnv runtime("XDG_RUNTIME_DIR", temp.path().c_str());
    const fs::path folder = temp / "SonarLattice";
    fs::create_directory(folder);
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a folder to another user needs root";
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    // The folder's owner is checked before anything is opened: no script reaches the workspace for
    // either host, and the status gives the folder and the reason.
    load("127.0.0.1\n127.0.0.2");
    model->pingInTerminal(model->displayedRecords());
    EXPECT_TRUE(world.workspace->scripts.empty());
    EXPECT_EQ(model->status(),
              "Could not open Terminal: The folder " + folder.string() + " belongs to another user");
}

// ---- custom menu

TEST_F(CommandsTest, RevealCustomMenuWritesDefaultOnce) {
    const fs::path file = temp / "CustomMenu.ini";
    model->revealCustomMenu();
    EXPECT_EQ(slurp(file), AppModel::defaultCustomMenu());
    ASSERT_EQ(world.workspace->revealed.size(), 1u);
    EXPECT_EQ(world.workspace->revealed[0], file);
    ASSERT_EQ(model->customMenu().size(), 4u);
    EXPECT_EQ(model->customMenu()[0].title, "Open in Browser");
    EXPECT_EQ(model->customMenu()[1].title, "Copy IP Address");
    EXPECT_TRUE(model->customMenu()[2].isSeparator);
    EXPECT_EQ(model->customMenu()[3].title, "Say Host Name");

    // Existence decides, not content: an empty file is a menu without entries, so revealing it
    // must not bring the default back. Removing the file does.
    std::ofstream(file, std::ios::trunc) << ""; // an empty file is never overwritten
    model->revealCustomMenu();
    EXPECT_EQ(slurp(file), "");
    EXPECT_TRUE(model->customMenu().empty());

    fs::remove(file);
    model->revealCustomMenu();
    EXPECT_EQ(slurp(file), AppModel::defaultCustomMenu());

    // A dangling link is no menu: the default goes into the file it names, and the link stays.
    fs::remove(file);
    // The relative target is resolved from the link's own folder. Only its parent folder is
    // created next, so the link still dangles when revealCustomMenu() runs.
    fs::create_symlink("menus/mine.ini", file);
    fs::create_directory(temp / "menus");
    model->revealCustomMenu();
    // Shows that the write went through the link; replacing the file by renaming a new one over it
    // would have removed the link.
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(slurp(temp / "menus/mine.ini"), AppModel::defaultCustomMenu());
    EXPECT_EQ(model->customMenu().size(), 4u);
    // A link to a file that exists is left as it is.
    std::ofstream(temp / "menus/mine.ini", std::ios::trunc) << "";
    model->revealCustomMenu();
    EXPECT_EQ(slurp(temp / "menus/mine.ini"), "");
}

TEST_F(CommandsTest, RunCustomRendersPerRow) {
    loadDescribed("a.test first\nb.test it's; rm -rf x\n");
    const auto rows = model->displayedRecords();
    // A separator runs nothing even with rows, and a real item runs nothing without them.
    model->runCustom(CustomMenuItem{1, "-", "", true}, rows);
    model->runCustom(CustomMenuItem{2, "Echo", "echo %HostName%", false}, {});
    EXPECT_TRUE(world.commands->commands.empty());
    // Each row gives its own command, with every value in single quotes. The quote in "it's"
    // becomes '\'' (close, escaped quote, reopen), so the shell takes the semicolon and what
    // follows as part of one argument.
    model->runCustom(CustomMenuItem{3, "Echo", "echo %HostName% %Description%", false}, rows);
    EXPECT_EQ(world.commands->commands,
              (std::vector<std::string>{"echo 'a.test' 'first'", "echo 'b.test' 'it'\\''s; rm -rf x'"}));
}

TEST_F(CommandsTest, AboutOpensTheSamePanel) {
    // The tray action has to work before launch() is called. The later two calls, through the
    // action again and directly, must pass equal contents to the panel.
    model->statusItem().perform(StatusAction::showAbout); // wired when the model is made
    ASSERT_EQ(world.windows->about.size(), 1u);
    model->launch(LaunchOptions{});
    model->statusItem().perform(StatusAction::showAbout);
    model->showAbout();
    ASSERT_EQ(world.windows->about.size(), 3u);
    EXPECT_EQ(world.windows->about[0], world.windows->about[1]);
    EXPECT_EQ(world.windows->about[1], world.windows->about[2]);
    EXPECT_EQ(world.windows->about[0].version, "4");
    EXPECT_EQ(world.windows->about[0].applicationVersion, "1.3.1");
    EXPECT_GE(world.windows->activations, 2);
}

// ---- launch

struct LaunchCase {
    // The rows of kLaunchCases fill these fields by position. A new field belongs at the end or
    // needs a value in every row, or later values move to the wrong field.
    const char* name;
    // stored settings
    std::string storedList;
    bool storedStart = false;
    bool menuBar = false;
    bool hidden = false;
    // command line
    std::vector<std::string> words;
    // nullopt leaves hosts.txt absent, so "-f FILE" fails to read; an empty string creates a
    // readable file without hosts. The two lead to different lists.
    std::optional<std::string> fileText; // written to "hosts.txt" in the support folder
    // expected
    std::string wantList;
    bool wantRunning = false;
    // The opposite of wantRunning in every row: the sheet opens when the launch has not started
    // pinging.
    bool wantOptionsSheet = false;
    ActivationPolicy wantPolicy = ActivationPolicy::regular;
    int wantOrderedOut = 0;
    std::string wantStatusPrefix;
};

// Derives from ModelTest, not CommandsTest, whose SetUp() would make the model before
// settings.json is written.
class LaunchTest : public ModelTest, public ::testing::WithParamInterface<LaunchCase> {};

TEST_P(LaunchTest, Decides) {
    const LaunchCase& c = GetParam();
    const std::string file = (temp / "hosts.txt").string();
    if (c.fileText)
        std::ofstream(temp / "hosts.txt") << *c.fileText;
    AppSettings stored;
    stored.hostList = c.storedList;
    stored.startImmediately = c.storedStart;
    stored.menuBarIcon = c.menuBar;
    stored.startHidden = c.hidden;
    // A row with no stored values writes no file at all, which is what makes "first start" a first
    // start.
    if (!c.storedList.empty() || c.storedStart || c.menuBar)
        AtomicFile::write(temp / "settings.json", stored.encode());

    // The table is built before the temporary folder exists, so it says "FILE" and the real path
    // is put in here.
    std::vector<std::string> words;
    for (const std::string& w : c.words)
        words.push_back(w == "FILE" ? file : w);
    make();
    EXPECT_FALSE(world.statusView->visible); // creation shows no tray item
    model->launch(LaunchOptions::parse(words));

    EXPECT_EQ(model->settings().hostList, c.wantList);
    EXPECT_EQ(model->running(), c.wantRunning);
    EXPECT_EQ(model->status().rfind(c.wantStatusPrefix, 0), 0u) << model->status();
    // A running model holds a second activity besides the lifetime one. The size is asserted
    // because begun[0] is read next.
    ASSERT_EQ(world.activity->begun.size(), c.wantRunning ? 2u : 1u);
    EXPECT_EQ(world.activity->begun[0],
              (std::pair<std::uint64_t, std::string>{0xC000, "SonarLattice keeps monitoring available"}));
    EXPECT_EQ(world.statusView->visible, c.menuBar);
    EXPECT_TRUE(fs::exists(temp / "settings.json")); // the launch saves what it applied

    EXPECT_EQ(world.windows->orderedOut, 0); // hiding waits for the next turn
    world.queue->runReady();
    EXPECT_EQ(world.windows->orderedOut, c.wantOrderedOut);
    // Brackets the delay of the options sheet: still closed at 290 ms, open at 300 ms where the
    // row expects it.
    world.queue->advance(290ms);
    EXPECT_FALSE(model->showOptions());
    world.queue->advance(10ms);
    EXPECT_EQ(model->showOptions(), c.wantOptionsSheet);
    EXPECT_EQ(world.windows->policy, c.wantPolicy);

    model->launch(LaunchOptions{}); // the lifetime activity is begun once
    EXPECT_EQ(world.activity->begun[0].second, "SonarLattice keeps monitoring available");
    // Counts by the lifetime activity's options instead of the total, since pinging begins
    // activities of its own.
    EXPECT_EQ(std::count_if(world.activity->begun.begin(), world.activity->begun.end(),
                            [](const auto& b) { return b.first == 0xC000; }),
              1);
}

// Hosts on the command line replace the stored list and start pinging, unless --start-immediately
// false is given; those from the file come before the words. An unreadable file without words
// leaves both the stored list and the stored start setting in force. Hiding also needs something
// to ping: with an empty list the window stays and the policy is regular. An empty word adds an
// empty line ("\nb.test"), an empty file adds none.
const LaunchCase kLaunchCases[] = {
    {"first start",
     "",
     false,
     false,
     false,
     {},
     std::nullopt,
     "",
     false,
     true,
     ActivationPolicy::regular,
     0,
     "Ready"},
    {"stored list, start off",
     "a.test",
     false,
     false,
     false,
     {},
     std::nullopt,
     "a.test",
     false,
     true,
     ActivationPolicy::regular,
     0,
     "Ready"},
    {"stored list, start on",
     "a.test",
     true,
     false,
     false,
     {},
     std::nullopt,
     "a.test",
     true,
     false,
     ActivationPolicy::regular,
     0,
     "Pinging"},
    {"arguments replace and start",
     "a.test",
     false,
     false,
     false,
     {"b.test", "c.test"},
     std::nullopt,
     "b.test\nc.test",
     true,
     false,
     ActivationPolicy::regular,
     0,
     "Pinging"},
    {"arguments with start off",
     "a.test",
     true,
     false,
     false,
     {"--start-immediately", "false", "b.test", "c.test"},
     std::nullopt,
     "b.test\nc.test",
     false,
     true,
     ActivationPolicy::regular,
     0,
     "Ready"},
    {"empty argument keeps its line",
     "a.test",
     false,
     false,
     false,
     {"", "b.test"},
     std::nullopt,
     "\nb.test",
     true,
     false,
     ActivationPolicy::regular,
     0,
     "Pinging"},
    {"file then arguments",
     "a.test",
     false,
     false,
     false,
     {"-f", "FILE", "c.test"},
     std::string("f1.test\nf2.test"),
     "f1.test\nf2.test\nc.test",
     true,
     false,
     ActivationPolicy::regular,
     0,
     "Pinging"},
    {"empty file then arguments",
     "a.test",
     false,
     false,
     false,
     {"-f", "FILE", "c.test"},
     std::string(""),
     "c.test",
     true,
     false,
     ActivationPolicy::regular,
     0,
     "Pinging"},
    {"unreadable file keeps stored list",
     "a.test",
     false,
     false,
     false,
     {"-f", "FILE"},
     std::nullopt,
     "a.test",
     false,
     true,
     ActivationPolicy::regular,
     0,
     "Could not read "},
    {"unreadable file, stored list, start on",
     "a.test",
     true,
     false,
     false,
     {"-f", "FILE"},
     std::nullopt,
     "a.test",
     true,
     false,
     ActivationPolicy::regular,
     0,
     "Could not read "},
    {"unreadable file with arguments",
     "a.test",
     false,
     false,
     false,
     {"-f", "FILE", "d.test"},
     std::nullopt,
     "d.test",
     true,
     false,
     ActivationPolicy::regular,
     0,
     "Could not read "}, // kept through the first round
    {"hidden in the menu bar",
     "a.test",
     true,
     true,
     true,
     {},
     std::nullopt,
     "a.test",
     true,
     false,
     ActivationPolicy::accessory,
     1,
     "Pinging"},
    {"hidden but nothing to ping",
     "",
     true,
     true,
     true,
     {},
     std::nullopt,
     "",
     false,
     true,
     ActivationPolicy::regular,
     0,
     "Ready"},
    {"menu bar without hiding",
     "a.test",
     true,
     true,
     false,
     {},
     std::nullopt,
     "a.test",
     true,
     false,
     ActivationPolicy::regular,
     0,
     "Pinging"},
};

// GoogleTest accepts only letters, digits and underscores here, and names must be unique. "stored
// list, start off" becomes "stored_list__start_off", so two row names must differ in more than
// punctuation.
INSTANTIATE_TEST_SUITE_P(Table, LaunchTest, ::testing::ValuesIn(kLaunchCases), [](const auto& param) {
    std::string name = param.param.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
});

// GoogleTest finds this through the argument's namespace, so it has to stay beside LaunchCase;
// failures then show the row's name rather than its bytes.
void PrintTo(const LaunchCase& c, std::ostream* os) {
    *os << c.name;
}

TEST_F(CommandsTest, AnUnreadableLoadFileStaysInTheStatusUntilTheFirstRoundEnds) {
    AppSettings stored = hosts("10.0.0.1");
    stored.startImmediately = true;
    // SetUp() has already made a model without this file, so make() is called again after the
    // write.
    AtomicFile::write(temp / "settings.json", stored.encode());
    make();
    const std::string message = "Could not read " + (temp / "nope.txt").string();
    model->launch(LaunchOptions::parse({"-f", (temp / "nope.txt").string()}));
    EXPECT_EQ(model->status(), message);
    // Starting a round would normally put "Pinging" in the status; here the message must outlast
    // that and give way only to the summary of the finished round.
    world.queue->runReady(); // the first round starts
    EXPECT_EQ(model->status(), message);
    finishRoundAllUp();
    EXPECT_EQ(model->status(), "Round 1 \u00B7 1 up \u00B7 0 down");
}

TEST_F(CommandsTest, UnreadableLoadFileNamesTheExpandedPath) {
    const ScopedEnv home("HOME", temp.path().c_str());
    load("a.test");
    // The status shows the path after `~` was replaced by HOME, here the temporary folder.
    model->launch(LaunchOptions::parse({"-f", "~/nope.txt"}));
    EXPECT_EQ(model->status(), "Could not read " + (temp / "nope.txt").string());
    EXPECT_EQ(model->settings().hostList, "a.test");

    model->launch(LaunchOptions::parse({"-f"})); // the option as the last word: an empty path
    EXPECT_EQ(model->status(), "Could not read ");
}

// A window start never waits on a pipe: a FIFO whose writer is there but never writes (this test
// holds both ends) or the standard input of a pipeline is refused at once, the stored list kept.
TEST_F(CommandsTest, AWindowStartNeverReadsAPipe) {
    load("a.test");
    const fs::path fifo = temp / "hosts.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // On Linux, opening a FIFO for reading and writing does not wait for a peer. The descriptor
    // then counts as a writer that never writes, so a reader would neither get data nor see the
    // end.
    const int held = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(held, 0);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    // /dev/fd/N names the read end of the pipe, as a shell's process substitution does. The write
    // end stays open until the test is over, so reading would block here too.
    for (const std::string& path : {fifo.string(), "/dev/fd/" + std::to_string(ends[0])}) {
        model->launch(LaunchOptions::parse({"-f", path}));
        EXPECT_EQ(model->status(), "Could not read " + path);
        EXPECT_EQ(model->settings().hostList, "a.test");
    }
    // Importing from the window refuses the FIFO as well, but its message has only the file name
    // where the launch gives the whole path.
    model->importHostFile(fifo, true);
    EXPECT_EQ(model->status(), "Could not read hosts.fifo");
    ::close(ends[0]);
    ::close(ends[1]);
    ::close(held);
}

} // namespace
} // namespace sl::test
