// Model state and applying settings: loading, saving, merging, pruning, observers.

#include "ModelFixture.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace sl::test {
namespace {

using namespace std::chrono_literals;

// Reads the whole file as raw bytes, so that comparisons also cover invalid UTF-8. A file that
// cannot be opened gives an empty string.
std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// No model is made in advance: each test calls make() itself, so it can first put a settings file
// in the temp folder. A second make() replaces the model and reads the same folder again, like a
// restart of the program.
class SettingsTest : public ModelTest {};

// Creating the model must leave the disk untouched; the first apply is what creates the settings
// file.
TEST_F(SettingsTest, StartsWithDefaultsAndWritesNothingUntilTheFirstApply) {
    make();
    EXPECT_EQ(model->settings(), AppSettings().normalized());
    EXPECT_EQ(model->status(), "Ready");
    EXPECT_EQ(model->groupFilter(), "All");
    EXPECT_EQ(model->sortColumn(), ColumnID::order);
    EXPECT_TRUE(model->sortAscending());
    EXPECT_TRUE(model->customMenu().empty());
    EXPECT_FALSE(std::filesystem::exists(temp / "settings.json"));
    EXPECT_FALSE(world.statusView->visible);
}

TEST_F(SettingsTest, SavedSettingsAreReadBackByTheNextModel) {
    make();
    AppSettings s = hosts("10.0.0.1\n10.0.0.2");
    s.intervalSeconds = 0; // normalised to 1 before it is published and saved
    s.windowTitle = "Lab";
    model->apply(s, false);
    EXPECT_EQ(model->settings().intervalSeconds, 1);
    const std::string saved = slurp(temp / "settings.json");
    // The file holds exactly the encoded form of the published settings, so what is saved is the
    // normalised value 1 and not the 0 passed in.
    EXPECT_EQ(saved, model->settings().encode());

    const AppSettings first = model->settings();
    make();
    EXPECT_EQ(model->settings(), first);
    EXPECT_TRUE(model->records().empty()) << "creation does not parse the host list";
}

TEST_F(SettingsTest, UnreadableOrInvalidSettingsFileGivesDefaults) {
    // An unknown enum name, text that is not JSON and a string where a number belongs. Each one
    // rejects the file as a whole, not just the field concerned.
    for (const std::string& content :
         {std::string("{\"displayMode\": \"sideways\"}"), std::string("not json"),
          std::string("{\"intervalSeconds\": \"soon\"}")}) {
        std::ofstream(temp / "settings.json", std::ios::trunc) << content;
        make();
        EXPECT_EQ(model->settings(), AppSettings().normalized()) << content;
    }
    // A number of the right type but out of range is different: it is raised to 1 and the other
    // fields are kept.
    std::ofstream(temp / "settings.json", std::ios::trunc)
        << "{\"intervalSeconds\": 0, \"windowTitle\": \"x\"}";
    make();
    EXPECT_EQ(model->settings().intervalSeconds, 1);
    EXPECT_EQ(model->settings().windowTitle, "x");
}

// A file that cannot be read is kept beside itself before the first save replaces it; the newest
// such file is the one kept.
TEST_F(SettingsTest, AnUnreadableSettingsFileIsKeptBeforeItIsRewritten) {
    const auto file = temp / "settings.json";
    const auto copy = temp / "settings.json.unreadable";
    // Three ways to be unreadable: a byte that is not valid UTF-8, a trailing comma and a text cut
    // off in the middle.
    for (const std::string& content :
         {std::string("{\"hostList\": \"a\xff\"}"), std::string("{\"hostList\": \"router\",}"),
          std::string("{\"hostList\": \"rou")}) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
        make();
        EXPECT_EQ(model->settings(), AppSettings().normalized());
        // The copy exists as soon as the model is made, before anything is saved, so no later
        // write can come first.
        EXPECT_EQ(slurp(copy), content);
        // rfind with position 0 matches only at the start, which makes this a test for the prefix.
        EXPECT_EQ(model->status().rfind("Could not read settings.json (", 0), 0u) << model->status();
        EXPECT_NE(model->status().find("kept it as " + copy.string()), std::string::npos) << model->status();
        model->apply(hosts("10.0.0.1"), false);
        EXPECT_EQ(slurp(file), model->settings().encode());
        // Saving replaces the original, but the copy still holds the unreadable bytes. The next
        // pass overwrites it with its own content.
        EXPECT_EQ(slurp(copy), content);
    }
    // When no copy can be made, the file is never rewritten.
    std::filesystem::remove(copy);
    // A directory under the copy's name makes the copy fail. The model must then give up saving,
    // since a save would destroy the only copy of the user's text.
    std::filesystem::create_directory(copy);
    std::ofstream(file, std::ios::trunc) << "not json";
    make();
    EXPECT_NE(model->status().find("it is left as it was"), std::string::npos) << model->status();
    model->apply(hosts("10.0.0.1"), false);
    EXPECT_EQ(slurp(file), "not json");
    std::filesystem::remove(copy);

    // A readable file makes no copy and no message.
    std::ofstream(file, std::ios::trunc) << AppSettings().normalized().encode();
    make();
    EXPECT_EQ(model->status(), "Ready");
    EXPECT_FALSE(std::filesystem::exists(copy));
}

TEST_F(SettingsTest, OnlyARegularSettingsFileIsRead) {
    const auto file = temp / "settings.json";
    // Opening a FIFO for reading blocks until someone opens it for writing, so the model has to
    // check the file type before it opens the file. Such a file counts as absent, not as
    // unreadable: defaults are used and no message appears.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    make(); // would block on opening the FIFO
    EXPECT_EQ(model->settings(), AppSettings().normalized());
    EXPECT_EQ(model->status(), "Ready");
    std::filesystem::remove(file);

    // A link to a regular file is read, and saving keeps the link.
    std::filesystem::create_directory(temp / "real");
    AppSettings stored = hosts("10.0.0.9");
    std::ofstream(temp / "real/settings.json") << stored.normalized().encode();
    // The link's target is relative, so it resolves against the temp folder that holds the link.
    std::filesystem::create_symlink("real/settings.json", file);
    make();
    EXPECT_EQ(model->settings().hostList, "10.0.0.9");
    model->apply(hosts("10.0.0.8"), false);
    // Renaming a new file over the link would turn it into a regular file and leave the target
    // stale, so the save has to reach the target itself.
    EXPECT_TRUE(std::filesystem::is_symlink(file));
    EXPECT_EQ(slurp(temp / "real/settings.json"), model->settings().encode());
}

TEST_F(SettingsTest, ApplyKeepingStatsKeepsIdsStatisticsAndSelection) {
    make();
    AppSettings s = hosts("10.0.0.1 10.0.0.2");
    model->apply(s, true);
    model->rescan();
    world.queue->runReady();
    finishRoundAllUp();
    const HostRecord before = record("10.0.0.1");
    // Selection and sorting are set before the list changes, so that both have something to lose.
    model->setSelection({before.id});
    model->sort(ColumnID::hostName);

    model->applyKeepingStats(hosts("10.0.0.1 10.0.0.2 10.0.0.3"));
    EXPECT_EQ(model->status(), "Settings updated");
    // The whole record is compared, id and history included, so any field reset by the merge shows
    // up.
    EXPECT_EQ(record("10.0.0.1"), before);
    EXPECT_EQ(record("10.0.0.3").sent, 0);
    EXPECT_EQ(model->selection(), (std::unordered_set<Uuid>{before.id}));
    EXPECT_EQ(hostsOf(model->displayedRecords()),
              (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3"}))
        << "the frozen order covers the new record";

    model->stop();
    // Now the loop is stopped and the settings are unchanged, and the status text differs from the
    // one above.
    model->applyKeepingStats(model->settings());
    EXPECT_EQ(model->status(), "Settings saved");

    // Without keeping (the launch), every record is new and the selection empties.
    model->apply(model->settings(), false);
    EXPECT_NE(record("10.0.0.1").id, before.id);
    EXPECT_EQ(record("10.0.0.1").sent, 0);
    EXPECT_TRUE(model->selection().empty());
}

TEST_F(SettingsTest, SelectionAnchorAndLeadFollowRemovedRecords) {
    make();
    model->apply(hosts("10.0.0.1 10.0.0.2 10.0.0.3"), true);
    const Uuid a = record("10.0.0.1").id, b = record("10.0.0.2").id, c = record("10.0.0.3").id;
    // The anchor is the first record and the lead the last, so removing one record at a time shows
    // what happens to each of them.
    model->setSelection({a, b, c});
    model->setSelectionAnchor(a);
    model->setSelectionLead(c);

    model->apply(hosts("10.0.0.1 10.0.0.2"), true);
    EXPECT_EQ(model->selection(), (std::unordered_set<Uuid>{a, b}));
    EXPECT_EQ(model->selectionAnchor(), a);
    EXPECT_EQ(model->selectionLead(), a) << "the lead moves to the surviving anchor";

    model->setSelectionLead(b);
    model->apply(hosts("10.0.0.2"), true);
    // A removed anchor is cleared, not moved, even though b is still selected. Only the lead has a
    // fallback, and with neither record left in the last step it is cleared as well.
    EXPECT_FALSE(model->selectionAnchor());
    EXPECT_EQ(model->selectionLead(), b);
    model->apply(hosts("10.0.0.9"), true);
    EXPECT_FALSE(model->selectionAnchor());
    EXPECT_FALSE(model->selectionLead());
}

TEST_F(SettingsTest, GroupFilterAndCollapsedGroupsArePruned) {
    make();
    AppSettings s = hosts("group: Core\n10.0.0.1 r1\ngroup: Edge\n10.0.0.2 e1\n");
    s.hostListFormat = HostListFormat::described;
    model->apply(s, true);
    ASSERT_EQ(model->groupNames(), (std::vector<std::string>{"Core", "Edge"}));
    model->setGroupFilter("Edge");
    model->toggleCollapsed("Core");
    model->toggleCollapsed("Edge");
    // No record is ungrouped yet, but the name can be collapsed all the same.
    model->toggleCollapsed("Ungrouped");

    // Edge is gone, so the filter falls back to All and its collapsed entry is dropped. The first
    // host now stands before any group line and belongs to Ungrouped, so that entry stays.
    s.hostList = "10.0.0.5\ngroup: Core\n10.0.0.1 r1\n";
    model->apply(s, true);
    EXPECT_EQ(model->groupFilter(), "All");
    EXPECT_EQ(model->collapsedGroups(), (std::set<std::string>{"Core", "Ungrouped"}));
}

TEST_F(SettingsTest, ResolverChangesClearNamesButNotLiterals) {
    make();
    model->apply(hosts("10.0.0.1 host.test"), true);
    model->rescan();
    world.queue->runReady();
    auto results = world.prober->allUp();
    for (auto& r : results)
        r.sample.address = "192.0.2.7";
    world.prober->complete(results);
    world.queue->runReady();
    ASSERT_EQ(record("host.test").resolvedAddress, "192.0.2.7");

    const int clears = world.names->clears;
    model->applyKeepingStats(model->settings()); // nothing relevant changed
    EXPECT_EQ(world.names->clears, clears);
    EXPECT_EQ(record("host.test").resolvedAddress, "192.0.2.7");

    // Allowing IPv6 can change what a name resolves to, so the names are cleared once and the
    // addresses found for them are dropped.
    model->update(&AppSettings::allowIPv6, true);
    EXPECT_EQ(world.names->clears, clears + 1);
    EXPECT_FALSE(record("host.test").resolvedAddress);
    EXPECT_EQ(record("10.0.0.1").resolvedAddress, "192.0.2.7");
}

TEST_F(SettingsTest, UpdateWithTheSameValueDoesNothing) {
    make();
    model->apply(hosts("10.0.0.1"), true);
    // With the file removed, its mere existence later tells whether a save took place.
    std::filesystem::remove(temp / "settings.json");
    std::vector<ModelField> seen;
    model->addObserver([&](ModelField f) { seen.push_back(f); });
    model->update(&AppSettings::hideDisabled, false);
    EXPECT_TRUE(seen.empty());
    EXPECT_FALSE(std::filesystem::exists(temp / "settings.json"));

    model->update(&AppSettings::displayMode, DisplayMode::down);
    EXPECT_EQ(model->settings().displayMode, DisplayMode::down);
    EXPECT_TRUE(std::filesystem::exists(temp / "settings.json"));
    // A new display mode changes which records are shown, so observers of the records hear of it
    // as well as those of the settings.
    EXPECT_NE(std::find(seen.begin(), seen.end(), ModelField::records), seen.end());
}

TEST_F(SettingsTest, ObserversHearOfChangesBeforeTheValueIsStored) {
    make();
    std::vector<std::pair<ModelField, std::string>> seen;
    const auto id = model->addObserver([&](ModelField f) {
        // The observer reads the status while it is being told of the change, so it sees the
        // previous text: "Ready" for the first call and "one" for the second. Code that needs the
        // new value must read it after the notification.
        if (f == ModelField::status)
            seen.emplace_back(f, model->status());
    });
    model->setStatus("one");
    model->setStatus("one"); // equal values announce too
    EXPECT_EQ(seen, (std::vector<std::pair<ModelField, std::string>>{{ModelField::status, "Ready"},
                                                                     {ModelField::status, "one"}}));
    model->removeObserver(id);
    model->setStatus("two");
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(rawValue(ModelField::localNetworkBlocked), "localNetworkBlocked");
    EXPECT_EQ(rawValue(ModelField::settings), "settings");
}

TEST_F(SettingsTest, ShowMainWindowRaisesOrOpensOne) {
    make();
    int opened = 0;
    // The accessory policy is the starting point, so the switch back to regular is visible.
    world.windows->policy = ActivationPolicy::accessory;
    model->showMainWindow();
    EXPECT_EQ(world.windows->policy, ActivationPolicy::regular);
    EXPECT_EQ(world.windows->activations, 1);
    EXPECT_EQ(world.windows->raised, 1);

    world.windows->hasMainWindow = false;
    // The main window is missing and no opener has been set, so the call must get by without one.
    model->showMainWindow(); // nothing to open with: only the activation
    EXPECT_EQ(world.windows->activations, 2);
    model->setOpenMainWindow([&] { ++opened; });
    // With an opener set and still no main window, the callback is used instead of raising.
    model->showMainWindow();
    EXPECT_EQ(opened, 1);
}

TEST_F(SettingsTest, CustomMenuIsReadFromTheSupportFolder) {
    make();
    model->reloadCustomMenu();
    EXPECT_TRUE(model->customMenu().empty());
    EXPECT_FALSE(std::filesystem::exists(temp / "CustomMenu.ini")) << "never created here";

    // Caption and command belong together by their number, here 1.
    std::ofstream(temp / "CustomMenu.ini") << "Caption1=Trace\nCommand1=traceroute %IPAddress%\n";
    model->reloadCustomMenu();
    ASSERT_EQ(model->customMenu().size(), 1u);
    EXPECT_EQ(model->customMenu()[0].title, "Trace");

    // 0xE9 begins a three-byte UTF-8 sequence, but the letter A (0x41) after it does not continue
    // one. The A is written as an escape because \xE9 would otherwise take it in as another hex
    // digit. The invalid file empties the menu instead of leaving the earlier entry in place.
    std::ofstream(temp / "CustomMenu.ini", std::ios::trunc) << "Caption1=Tr\xE9\x41\nCommand1=x\n";
    model->reloadCustomMenu();
    EXPECT_TRUE(model->customMenu().empty()) << "not UTF-8";
}

} // namespace
} // namespace sl::test
