/*
 * Checks the about panel in three stages: the fixed product contents, their rendering as plain and
 * rich text, and the call that hands them to the windows port. The first two work on plain values
 * and need no window; the last one reads what the fake recorded.
 */
#include "appmodel/AboutPanel.h"

#include "support/FakePorts.h"

#include <gtest/gtest.h>

namespace sl {
namespace {

TEST(AboutPanel, ContentsOfTheProduct) {
    const AboutContents& about = AboutPanel::contents();
    EXPECT_EQ(about.applicationName, "SonarLattice");
    EXPECT_EQ(about.applicationVersion, "1.3.1");
    EXPECT_EQ(about.version, "4");
    EXPECT_EQ(about.rights, "\u00A9 2026 The SonarLattice developers");
    EXPECT_EQ(about.creditsPointSize, 11);
    EXPECT_EQ(AboutPanel::creditsText(about), "Ping many hosts and watch the results in one table.\n\n"
                                              "Author: The SonarLattice developers\n"
                                              "sonarlattice.example\n"
                                              "hello@sonarlattice.example");
    // An assertion that ends the test, because the lines below index up to 3.
    ASSERT_EQ(about.credits.size(), 4u);
    EXPECT_EQ(about.credits[1].link, "https://sonarlattice.example");
    EXPECT_EQ(about.credits[3].link, "mailto:hello@sonarlattice.example");
}

TEST(AboutPanel, RichTextEscapesAndLinks) {
    AboutContents about;
    // The newline must become a line break, and the ampersand must be escaped inside the link
    // target as well as in the text.
    about.credits = {{"a <b> & \"c\"\n", ""}, {"site", "https://x.example/?a=1&b=2"}};
    EXPECT_EQ(AboutPanel::creditsHTML(about),
              "<div align=\"center\" style=\"font-size:11pt\">a &lt;b&gt; &amp; &quot;c&quot;<br>"
              "<a href=\"https://x.example/?a=1&amp;b=2\">site</a></div>");
}

TEST(AboutPanel, ShowBringsTheApplicationForward) {
    test::FakeWindows windows;
    AboutPanel::show(windows);
    EXPECT_EQ(windows.activations, 1);
    ASSERT_EQ(windows.about.size(), 1u);
    EXPECT_EQ(windows.about[0], AboutPanel::contents());
}

} // namespace
} // namespace sl
