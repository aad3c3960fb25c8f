// Row views: filter, search, display mode, groups, sort with the frozen order, counts, summary,
// title and the tray item.

#include "ModelFixture.h"

namespace sl::test {
namespace {

class RowsTest : public ModelTest {
protected:
    void SetUp() override {
        make();
        AppSettings s = hosts("group: Core\n"
                              "10.0.0.10 Router B\n"
                              "10.0.0.2 router a\n"
                              "group: Edge\n"
                              "edge.test Edge Proxy\n"
                              "10.0.0.3 Printer\n");
        // The text after each address is read as its description, which the search cases for
        // "router", "printer" and "proxy" depend on.
        s.hostListFormat = HostListFormat::described;
        model->apply(s, true);
        // One round: 10.0.0.3 down, the rest up.
        model->rescan();
        // The queue is driven by hand, so the work started by the rescan has to run before the
        // round can be finished with chosen results.
        world.queue->runReady();
        finishRound([](const HostRecord& r) { return r.target.host != "10.0.0.3"; });
        // Leaves the model idle with its results kept; the tray test relies on starting from a
        // model that is not running.
        model->stop();
    }
    // Rows after filter and sort, with those of collapsed groups still included; visible() leaves
    // the latter out while grouping is in effect.
    std::vector<std::string> displayed() const { return hostsOf(model->displayedRecords()); }
    std::vector<std::string> visible() const { return hostsOf(model->visibleRows()); }
};

TEST_F(RowsTest, FiltersAsATable) {
    struct Case {
        const char* name;
        std::string query;
        std::string group;
        DisplayMode mode;
        std::vector<std::string> rows;
    };
    // The rows are compared in order, not as a set. In the case across two fields, "b" comes from
    // the description "Router B" and the rest from the address, so neither field alone would
    // match. The "timeout" case finds the one host that failed its round.
    const std::vector<Case> cases = {
        {"everything", "", "All", DisplayMode::all, {"10.0.0.10", "10.0.0.2", "edge.test", "10.0.0.3"}},
        {"blank query", "  \n", "All", DisplayMode::all, {"10.0.0.10", "10.0.0.2", "edge.test", "10.0.0.3"}},
        {"capitals match small letters", "ROUTER", "All", DisplayMode::all, {"10.0.0.10", "10.0.0.2"}},
        {"description", "printer", "All", DisplayMode::all, {"10.0.0.3"}},
        {"across two fields", "b 10.0.0.10", "All", DisplayMode::all, {"10.0.0.10"}},
        {"error text", "timeout", "All", DisplayMode::all, {"10.0.0.3"}},
        {"group filter", "", "Edge", DisplayMode::all, {"edge.test", "10.0.0.3"}},
        {"group filter is exact", "", "edge", DisplayMode::all, {}},
        {"up only", "", "All", DisplayMode::up, {"10.0.0.10", "10.0.0.2", "edge.test"}},
        {"down only", "", "All", DisplayMode::down, {"10.0.0.3"}},
        {"group and query", "proxy", "Edge", DisplayMode::all, {"edge.test"}},
    };
    for (const auto& c : cases) {
        // Query, group and mode are all set for every case, so nothing is left over from the case
        // before.
        model->setQuery(c.query);
        model->setGroupFilter(c.group);
        model->update(&AppSettings::displayMode, c.mode);
        EXPECT_EQ(displayed(), c.rows) << c.name;
    }
}

TEST_F(RowsTest, CountsAndSummary) {
    EXPECT_EQ(model->upCount(), 3);
    EXPECT_EQ(model->downCount(), 1);
    EXPECT_EQ(model->disabledCount(), 0);
    // Only the start is compared, because the text after "round " depends on the time; rfind with
    // position 0 is a prefix test.
    EXPECT_EQ(model->summary().rfind("4 hosts \u00B7 3 up \u00B7 1 down \u00B7 round ", 0), 0u)
        << model->summary();
    // The random id belongs to no record but still counts, so the summary reports the number of
    // selected ids, not of matching rows.
    model->setSelection({record("10.0.0.2").id, Uuid::random()});
    EXPECT_NE(model->summary().find(" \u00B7 2 selected \u00B7 round "), std::string::npos)
        << model->summary();

    model->apply(hosts("10.0.0.1"), false);
    model->setSelection({});
    // The length is in bytes: each middle dot takes two in UTF-8, giving 8 + 2 + 6 + 2 + 7 = 25.
    // The new host has no result yet, so it is neither up nor down.
    EXPECT_EQ(model->summary().substr(0, 25), "1 hosts \u00B7 0 up \u00B7 0 down");
    model->apply(hosts(""), false);
    make(); // no round time yet
    EXPECT_EQ(model->summary(), "0 hosts \u00B7 0 up \u00B7 0 down");
}

// A record is found by its id, also after the list is replaced; an unknown id finds none.
TEST_F(RowsTest, RecordById) {
    // Addresses are compared, so the lookup must return the model's own record and not an equal
    // copy.
    for (const HostRecord& r : model->records())
        EXPECT_EQ(model->record(r.id), &r) << r.target.host;
    EXPECT_EQ(model->record(Uuid::random()), nullptr);
    model->apply(hosts("10.0.0.3\n10.0.0.7\n"), true);
    // Stops the test on a wrong size, since back() on an empty list is undefined.
    ASSERT_EQ(model->records().size(), 2u);
    const HostRecord& added = model->records().back();
    EXPECT_EQ(model->record(added.id), &added);
    EXPECT_EQ(model->record(added.id)->target.host, "10.0.0.7");
}

TEST_F(RowsTest, WindowTitle) {
    EXPECT_EQ(model->effectiveTitle(), "SonarLattice");
    // The title is trimmed before use, so one made only of blanks counts as not set and adds no
    // dash.
    model->update(&AppSettings::windowTitle, std::string(" \t "));
    EXPECT_EQ(model->effectiveTitle(), "SonarLattice");
    model->update(&AppSettings::windowTitle, std::string("  Lab 3\n"));
    EXPECT_EQ(model->effectiveTitle(), "SonarLattice \u2014 Lab 3");
}

TEST_F(RowsTest, SortFreezesUntilTheNextClickOrApply) {
    model->sort(ColumnID::hostName); // ascending by text
    EXPECT_EQ(displayed(), (std::vector<std::string>{"10.0.0.10", "10.0.0.2", "10.0.0.3", "edge.test"}));
    model->sort(ColumnID::hostName); // same column: descending
    EXPECT_FALSE(model->sortAscending());
    EXPECT_EQ(displayed(), (std::vector<std::string>{"edge.test", "10.0.0.3", "10.0.0.2", "10.0.0.10"}));
    model->sort(ColumnID::ipAddress); // another column: ascending again, by address value
    EXPECT_TRUE(model->sortAscending());
    EXPECT_EQ(displayed(), (std::vector<std::string>{"10.0.0.2", "10.0.0.3", "10.0.0.10", "edge.test"}));

    // Sorted by status: down first. A round that flips statuses leaves the rows in place.
    model->sort(ColumnID::status);
    const auto frozen = displayed();
    EXPECT_EQ(frozen.front(), "10.0.0.3");
    model->rescan();
    world.queue->runReady();
    finishRound([](const HostRecord& r) { return r.target.host == "10.0.0.3"; });
    EXPECT_EQ(displayed(), frozen);
    model->update(&AppSettings::sortOnEveryUpdate, true);
    EXPECT_EQ(displayed().back(), "10.0.0.3") << "live order: up sorts last";
}

TEST_F(RowsTest, TiesKeepListOrderInBothDirections) {
    model->sort(ColumnID::failed); // three hosts with 0 failures
    EXPECT_EQ(displayed(), (std::vector<std::string>{"10.0.0.10", "10.0.0.2", "edge.test", "10.0.0.3"}));
    model->sort(ColumnID::failed);
    EXPECT_EQ(displayed(), (std::vector<std::string>{"10.0.0.3", "10.0.0.10", "10.0.0.2", "edge.test"}));
}

TEST_F(RowsTest, NewRecordsComeAfterTheFrozenOnes) {
    model->sort(ColumnID::hostName);
    model->sort(ColumnID::hostName); // descending, frozen
    AppSettings s = model->settings();
    // The existing list ends with a newline, so this becomes a line of its own; it falls under the
    // last group, Edge.
    s.hostList += "10.0.0.1 New\n";
    s.sortOnEveryUpdate = false;
    model->apply(s, true); // refreezes with the new record included
    EXPECT_EQ(displayed(),
              (std::vector<std::string>{"edge.test", "10.0.0.3", "10.0.0.2", "10.0.0.10", "10.0.0.1"}));
}

TEST_F(RowsTest, CollapsedGroupsHideRowsOnlyWhileGrouping) {
    model->toggleCollapsed("Core");
    EXPECT_EQ(visible(), (std::vector<std::string>{"edge.test", "10.0.0.3"}));
    EXPECT_EQ(displayed().size(), 4u) << "collapsed rows are still displayed";
    // The collapsed set survives a sort that does not group: Core's rows show here and are hidden
    // again by the group sort, with no new toggle.
    model->sort(ColumnID::hostName);
    EXPECT_EQ(visible().size(), 4u) << "no grouping by another column";
    model->sort(ColumnID::group);
    EXPECT_EQ(visible(), (std::vector<std::string>{"edge.test", "10.0.0.3"}));
    model->toggleCollapsed("Core");
    EXPECT_EQ(visible().size(), 4u);

    AppSettings s = model->settings();
    // Placed before the first group line, the host belongs to no group; appended, it would have
    // joined Edge.
    s.hostList = "10.9.9.9\n" + s.hostList;
    model->apply(s, true);
    model->sort(ColumnID::order);
    model->toggleCollapsed("Ungrouped");
    const auto rows = visible();
    // The size alone would also fit if some other row were hidden, so the missing host is checked
    // by name.
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "10.9.9.9"), 0);
    EXPECT_EQ(rows.size(), 4u);
}

TEST_F(RowsTest, LeadGroupCollapse) {
    EXPECT_FALSE(model->setLeadGroupCollapsed(true)) << "nothing selected";
    model->setSelection({record("edge.test").id});
    // The result tells whether there was a group to act on, not whether its state changed.
    EXPECT_TRUE(model->setLeadGroupCollapsed(true));
    EXPECT_EQ(model->collapsedGroups(), (std::set<std::string>{"Edge"}));
    EXPECT_TRUE(model->setLeadGroupCollapsed(true)) << "already collapsed still answers true";
    // The lead row picks the group, so moving it to a Core host collapses Core and leaves Edge as
    // it was.
    model->setSelectionLead(record("10.0.0.2").id);
    EXPECT_TRUE(model->setLeadGroupCollapsed(true));
    EXPECT_EQ(model->collapsedGroups(), (std::set<std::string>{"Core", "Edge"}));
    EXPECT_TRUE(model->setLeadGroupCollapsed(false));
    EXPECT_EQ(model->collapsedGroups(), (std::set<std::string>{"Edge"}));
    model->sort(ColumnID::status);
    EXPECT_FALSE(model->setLeadGroupCollapsed(true)) << "sorted by another column";
    // Back to a grouping order, so that the refusal below comes from the list having no groups and
    // not from the sort column.
    model->sort(ColumnID::order);
    model->apply(hosts("10.0.0.2"), true);
    EXPECT_FALSE(model->setLeadGroupCollapsed(true)) << "no record has a group";
}

TEST_F(RowsTest, TrayItemFollowsTheModel) {
    EXPECT_FALSE(world.statusView->visible);
    model->update(&AppSettings::menuBarIcon, true);
    ASSERT_TRUE(world.statusView->visible);
    // The number matches the one host that is down.
    EXPECT_EQ(world.statusView->title, " 1");
    EXPECT_FALSE(model->statusItem().running());
    EXPECT_EQ(model->statusItem().summary(), model->summary());
    const auto& menu = world.statusView->menu;
    // The entries below are read by position, so a wrong size must end the test before any index
    // is used.
    ASSERT_EQ(menu.size(), 10u);
    EXPECT_EQ(menu[1].title, model->summary());
    EXPECT_EQ(menu[4].title, "Rescan");
    EXPECT_TRUE(menu[4].enabled);
    EXPECT_FALSE(menu[6].enabled) << "Stop while idle";
    EXPECT_EQ(menu[9].keyEquivalent, "q");

    model->rescan();
    EXPECT_TRUE(model->statusItem().running());
    EXPECT_FALSE(world.statusView->menu[4].enabled);
    // The action goes through the tray item and must reach the model, which then stops running.
    model->statusItem().perform(StatusAction::stopPinging);
    EXPECT_FALSE(model->running());

    // An accessory app has no Dock icon, so removing the tray icon as well would leave no icon to
    // reach it by; hiding it must restore the regular policy.
    world.windows->policy = ActivationPolicy::accessory;
    model->update(&AppSettings::menuBarIcon, false);
    EXPECT_FALSE(world.statusView->visible);
    EXPECT_EQ(world.windows->policy, ActivationPolicy::regular);
}

} // namespace
} // namespace sl::test
