/*
 * Runs one model through a chain of changes and checks that the cached row list is never stale.
 * After each step the model's list is read at once, then settle() lets the bridge emit and the
 * table is compared with the same count. The steps build on each other, so their order matters.
 */
#include "TableFixture.h"

namespace sl::test {
namespace {

// The row views are cached in the model: every change that can move, hide or show a row must drop
// them, including the in-place changes of a round and of enabling.
TEST_F(TableTest, CachedRowsFollowEveryChange) {
    load("group: A\na1.test\na2.test\ngroup: B\nb1.test\n");
    int refreshes = 0;
    QObject::connect(bridge.get(), &ModelBridge::refreshed,
                     [&](const ModelBridge::Changes&) { ++refreshes; });
    EXPECT_EQ(bridge->visibleRows().size(), 3u);
    EXPECT_EQ(&bridge->visibleRows(), &model->visibleRows()) << "one list shared by every reader";

    struct Step {
        const char* name;
        std::function<void()> change;
        std::size_t visible;
    } steps[] = {
        {"fold A", [&] { model->toggleCollapsed("A"); }, 1},
        {"unfold A", [&] { model->toggleCollapsed("A"); }, 3},
        {"query", [&] { model->setQuery("a2"); }, 1},
        {"query cleared", [&] { model->setQuery(""); }, 3},
        {"hide disabled, disable one",
         [&] {
             // Both changes stay in force for the later steps: a1.test remains hidden, which is
             // why "all groups" expects 2 rows and not 3.
             model->update(&AppSettings::hideDisabled, true);
             model->setEnabled(false, {record("a1.test").id});
         },
         2},
        {"group filter", [&] { model->setGroupFilter("B"); }, 1},
        {"all groups", [&] { model->setGroupFilter("All"); }, 2},
        {"round: only failed shown",
         [&] {
             // Of the two enabled hosts a2.test answers and b1.test fails, so one row is left. The
             // queue runs once to start the probes and once more to deliver their results.
             model->update(&AppSettings::displayMode, DisplayMode::down);
             model->rescan();
             world.queue->runReady();
             world.prober->complete(
                 world.prober->results([](const HostRecord& r) { return r.target.host != "b1.test"; }));
             world.queue->runReady();
             model->stop();
         },
         1},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const int before = refreshes;
        step.change();
        // Read before settle() on purpose: the cache must be dropped by the change itself, not by
        // the refresh that follows.
        EXPECT_EQ(model->visibleRows().size(), step.visible);
        settle();
        EXPECT_EQ(refreshes, before + 1) << "one refresh per turn";
        EXPECT_EQ(table->shownRows().size(), step.visible);
    }
    // A new sort order is seen at once.
    model->update(&AppSettings::displayMode, DisplayMode::all);
    // The second sort on the same column reverses the order, so b1.test comes before a2.test.
    model->sort(ColumnID::hostName);
    model->sort(ColumnID::hostName);
    EXPECT_EQ(model->visibleRows().front()->target.host, "b1.test");
}

} // namespace
} // namespace sl::test
