/*
 * Drives the controller over a fake view and checks what each update puts there, and that menu
 * actions come back through the callbacks. The first update creates the item, later ones reuse it,
 * and an update after remove() creates another. The steps of the first test therefore depend on
 * their order.
 */
#include "appmodel/StatusItemController.h"

#include "support/FakePorts.h"

#include <gtest/gtest.h>

namespace sl {
namespace {

// Dividers become "--", so one comparison checks the order and the grouping.
std::vector<std::string> titles(const std::vector<StatusMenuEntry>& menu) {
    std::vector<std::string> out;
    for (const auto& entry : menu)
        out.push_back(entry.divider ? "--" : entry.title);
    return out;
}

TEST(StatusItemController, TitleAndMenuFollowEachUpdate) {
    auto view = std::make_shared<test::FakeStatusView>();
    StatusItemController controller(view);
    EXPECT_FALSE(controller.hasItem());

    // Nothing down gives an empty title rather than " 0", and an empty summary adds no row.
    controller.update(0, false, "");
    EXPECT_EQ(view->title, "");
    EXPECT_EQ(view->down, 0);
    EXPECT_EQ(view->summary, "");
    EXPECT_EQ(titles(view->menu),
              (std::vector<std::string>{"SonarLattice", "--", "Show SonarLattice", "Rescan", "New Scan",
                                        "Stop", "--", "About SonarLattice", "Quit"}));
    EXPECT_TRUE(view->menu[3].enabled);  // Rescan while idle
    EXPECT_FALSE(view->menu[5].enabled); // Stop while idle
    EXPECT_FALSE(view->menu[0].enabled);

    controller.update(3, true, "4 hosts");
    EXPECT_EQ(view->title, " 3");
    EXPECT_EQ(view->down, 3) << "the count as a value, not to be read back out of the title";
    EXPECT_EQ(view->summary, "4 hosts");
    // The summary takes index 1 and moves the rows after it down by one, so Rescan goes from 3 to
    // 4 and Stop from 5 to 6. The check stops the test before a shorter menu is indexed.
    ASSERT_EQ(view->menu.size(), 10u);
    EXPECT_EQ(view->menu[1].title, "4 hosts");
    EXPECT_FALSE(view->menu[1].enabled);
    EXPECT_FALSE(view->menu[4].enabled); // Rescan while running
    EXPECT_TRUE(view->menu[5].enabled);  // New Scan always
    EXPECT_TRUE(view->menu[6].enabled);  // Stop while running
    for (std::size_t i = 0; i < view->menu.size(); ++i)
        EXPECT_EQ(view->menu[i].keyEquivalent, i == 9 ? "q" : "") << i;
    EXPECT_EQ(view->created, 1); // two updates, one item

    controller.remove();
    EXPECT_FALSE(controller.hasItem());
    EXPECT_FALSE(view->visible);
    controller.remove(); // no item: nothing
    EXPECT_EQ(view->removed, 1);
    controller.update(1, false, "x");
    EXPECT_EQ(view->created, 2); // a new item after remove()
}

TEST(StatusItemController, EachActionReachesItsCallback) {
    StatusItemController controller;
    std::string calls;
    controller.onShow = [&] { calls += "show "; };
    controller.onStart = [&] { calls += "start "; };
    controller.onNewScan = [&] { calls += "new "; };
    controller.onStop = [&] { calls += "stop "; };
    controller.onAbout = [&] { calls += "about "; };
    controller.setQuitHandler([&] { calls += "quit "; });
    controller.update(0, false, "s"); // works without a view too
    // Performs dividers and disabled rows too. Only six calls may result, and Stop is among them
    // although it is disabled while idle.
    for (const auto& entry : controller.menu())
        controller.perform(entry.action);
    EXPECT_EQ(calls, "show start new stop about quit ");
}

} // namespace
} // namespace sl
