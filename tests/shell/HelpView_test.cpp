// The help dialog: its frame and title, Escape and Close, the guide's sections in order with the
// Linux texts, the footer and its links.

#include "shell/HelpView.h"

#include "hostdata/Brand.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstdlib>

namespace sl::test {
namespace {

// Stands in for the desktop's link opener and records the addresses in the order they arrive. The
// open slot is found by its name, so renaming it must be matched in the setUrlHandler calls.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

// Cuts text at each occurrence of by and keeps empty parts: "a\n\nb" cut at "\n" gives "a", "" and
// "b". Text without the separator comes back as one part, and by must not be empty or the search
// would never advance.
std::vector<std::string> split(const std::string& text, const std::string& by) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(by, start);
        // For the last part at is npos, so the length is larger than what remains and substr stops
        // at the end of the text.
        out.push_back(text.substr(start, at - start));
        if (at == std::string::npos)
            return out;
        start = at + by.size();
    }
}

TEST(HelpViewTest, FrameTitleAndEscape) {
    HelpView view;
    view.show();
    EXPECT_EQ(view.windowTitle(), "SonarLattice Help");
    EXPECT_EQ(view.findChild<QLabel*>("title")->text(), "SonarLattice Help");
    EXPECT_EQ(view.minimumSize(), QSize(460, 380));
    EXPECT_EQ(view.maximumSize(), QSize(900, 900));
    // The opening size lies between the two limits above, so the dialog can be resized both ways.
    EXPECT_EQ(view.size(), QSize(620, 560));
    QTest::keyClick(&view, Qt::Key_Escape);
    EXPECT_FALSE(view.isVisible());
    EXPECT_EQ(view.result(), QDialog::Rejected);

    // A second dialog, because Escape has already closed the first and the button must be seen to
    // close a visible one.
    HelpView other;
    other.show();
    auto* close = other.findChild<QPushButton*>("close");
    ASSERT_TRUE(close);
    EXPECT_EQ(close->text(), "Close");
    close->click();
    EXPECT_FALSE(other.isVisible());
}

TEST(HelpViewTest, GuideHasEverySectionInOrder) {
    const std::string& guide = HelpView::guide();
    EXPECT_NE(guide.back(), '\n');
    EXPECT_TRUE(guide.starts_with("SonarLattice watches many hosts in one table."));

    // Section title -> bullet items it holds (0: paragraphs only).
    const std::vector<std::pair<std::string, int>> expected = {
        {"Hosts", 8},
        {"Table", 0},
        {"Selecting hosts", 7},
        {"Scan", 0},
        {"How hosts are checked", 0},
        {"Results", 0},
        {"History", 0},
        {"Export", 0},
        {"Command line", 0},
    };
    // Filled in the order of the guide, so the single comparison at the end catches a section that
    // is missing, repeated or moved as well as a wrong bullet count.
    std::vector<std::pair<std::string, int>> found;
    for (const std::string& paragraph : split(guide, "\n\n")) {
        const auto lines = split(paragraph, "\n");
        const std::string& first = lines.front();
        // A title counts only when it is the whole first line of a paragraph, so the same word
        // inside running text is not taken for a section.
        const bool isTitle = std::find(HelpView::sectionTitles().begin(), HelpView::sectionTitles().end(),
                                       first) != HelpView::sectionTitles().end();
        if (!isTitle)
            continue;
        // Bullets are counted only in the title's own paragraph; a blank line between a title and
        // its list would bring the count to 0.
        int bullets = 0;
        for (const auto& line : lines)
            bullets += line.starts_with("\u2022 ") ? 1 : 0;
        found.emplace_back(first, bullets);
    }
    EXPECT_EQ(found, expected);
}

TEST(HelpViewTest, GuideSpeaksOfThisComputer) {
    const std::string& guide = HelpView::guide();
    // Key symbols and names that belong to another platform must not appear anywhere in the text.
    for (const char* gone :
         {"\u2318", "\u2325", "\u21E7", "Mac", "macOS", "System Settings", "SonarLattice.app"})
        EXPECT_EQ(guide.find(gone), std::string::npos) << gone;
    for (const char* present : {
             "sonarlattice /loadfile hosts.txt /scomma results.csv\nsonarlattice /shtml report.html ",
             "Commands you enter, including custom menu commands, run on this computer. Host values are "
             "inserted as quoted arguments.",
             "a firewall or policy on this computer",
             "can be checked with a port instead: 192.168.1.1:53",
             "New Scan (Ctrl+Alt+R)",
             "Rescan (Ctrl+R)",
             "Ctrl+A selects every visible host.",
             "Ctrl+Shift+C copies host names, one per line. Ctrl+Alt+C copies IP addresses.",
             "Ranges stop at the expansion limit.",
             "Drop text files on the window, or choose File \u2192 Load Addresses.",
         })
        EXPECT_NE(guide.find(present), std::string::npos) << present;
}

TEST(HelpViewTest, GuideIsSelectableAndTheFooterLinksOpen) {
    HelpView view;
    view.show();
    // Lets the pending layout events run first, as the height check below needs the final sizes.
    QApplication::processEvents();
    auto* guide = view.findChild<QTextBrowser*>("guide");
    ASSERT_TRUE(guide);
    EXPECT_TRUE(guide->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_NE(guide->toPlainText().indexOf("Click a column title to sort."), -1);
    EXPECT_TRUE(guide->toPlainText().endsWith("Host values are inserted as quoted arguments."));
    // A text area at least as tall as its document needs no scrolling of its own, which leaves all
    // scrolling to the surrounding page.
    EXPECT_GE(guide->height(), static_cast<int>(guide->document()->size().height()))
        << "the whole guide shows";

    EXPECT_EQ(view.findChild<QLabel*>("product")->text(), "SonarLattice 1.3.1");
    EXPECT_EQ(view.findChild<QLabel*>("author")->text(), "Author: The SonarLattice developers");

    UrlCatcher catcher;
    // Handlers are registered for the whole process. They keep the test from opening a real
    // browser or mail program, and they must be removed before catcher goes out of scope.
    QDesktopServices::setUrlHandler("https", &catcher, "open");
    QDesktopServices::setUrlHandler("mailto", &catcher, "open");
    for (const char* name : {"website", "email"}) {
        auto* link = view.findChild<QLabel*>(name);
        ASSERT_TRUE(link);
        QTextDocument doc;
        doc.setHtml(link->text());
        const QString shownText = doc.toPlainText();
        // Takes the text between the first and second double quotes, so <a href="X"> gives X. This
        // works only while href is the first quoted attribute in the label.
        const QString href = link->text().section('"', 1, 1);
        // Sends the signal a click would send, without having to hit the link's position on
        // screen.
        emit link->linkActivated(href);
        EXPECT_EQ(shownText,
                  name == std::string("website") ? "sonarlattice.example" : "hello@sonarlattice.example");
    }
    QDesktopServices::unsetUrlHandler("https");
    QDesktopServices::unsetUrlHandler("mailto");
    EXPECT_EQ(catcher.urls,
              QList<QUrl>({QUrl("https://sonarlattice.example"), QUrl("mailto:hello@sonarlattice.example")}));

    // The footer scrolls with the guide rather than being pinned below it.
    auto* scroll = view.findChild<QScrollArea*>("page");
    ASSERT_TRUE(scroll);
    // The product label must sit inside the scrolled widget, not beside the scroll area.
    EXPECT_TRUE(scroll->widget()->isAncestorOf(view.findChild<QLabel*>("product")));

    // Pictures are saved only when the variable names a folder; otherwise nothing is written.
    if (const char* dir = std::getenv("SL_RENDER_DIR")) {
        view.grab().save(QString(dir) + "/help.png");
        // Scrolled to the end so that the second picture shows the footer.
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        view.grab().save(QString(dir) + "/help-end.png");
    }
}

} // namespace
} // namespace sl::test

#include "HelpView_test.moc"
