/*
 * Feeds whole menu texts to CustomMenuFile::parse and compares the returned list, order included,
 * with the items each case expects. Two helpers build those expected items, one for an entry and
 * one for a separator. One table holds the cases, so a further rule of the format needs just a
 * further row.
 */
#include "hostdata/CustomMenuFile.h"

#include <gtest/gtest.h>

namespace sl {
namespace {

CustomMenuItem entry(std::int64_t id, std::string title, std::string command = {}) {
    return CustomMenuItem{id, std::move(title), std::move(command), false};
}
// A caption of a single "-" gives this item. Its command is empty even when the text has one:
// "Caption1=-" with "Command1=ls" still equals separator(1).
CustomMenuItem separator(std::int64_t id) {
    return CustomMenuItem{id, "-", "", true};
}

// Captions decide which items exist and their numbers decide the order, whatever the order of the
// lines: Caption5 before Caption-1 comes back as -1, 5. A command joins the caption of the same
// number; without one, like Command4 in its case, it gives nothing.
TEST(CustomMenuFileTest, ParsesEntriesInNumberOrder) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<CustomMenuItem> expected;
    } const cases[] = {
        {"numbered out of order",
         "Caption2=Ping\nCommand2=ping %IPAddress%\nCaption1=-\nCaption3=Trace",
         {separator(1), entry(2, "Ping", "ping %IPAddress%"), entry(3, "Trace")}},
        {"keys without case, blanks around =",
         "caption0 = Look up\nCOMMAND0=host %HostName%",
         {entry(0, "Look up", "host %HostName%")}},
        {"unusable captions", "Caption=X\nCaptionA=X\nCaption4=\nCaption5 = \t\nCaption 6=X\nCaption7", {}},
        {"comments and sections", "# Caption1=No\n[CustomMenu]\n  #Caption2=No\n\n[Caption3=No]", {}},
        {"negative numbers first", "Caption5=Last\nCaption-1=First", {entry(-1, "First"), entry(5, "Last")}},
        {"signs", "Caption+7=Plus\nCaption+-8=No\nCaption--9=No\nCaption+=No", {entry(7, "Plus")}},
        {"overflowing number", "Caption99999999999999999999=No", {}},
        {"last line wins", "Caption1=Old\nCaption1=New\nCommand1=a\nCommand1=b", {entry(1, "New", "b")}},
        {"value keeps =", "Caption1=a=b\nCommand1=x == y", {entry(1, "a=b", "x == y")}},
        {"command without caption dropped", "Command4=orphan\nCaption2=Two", {entry(2, "Two")}},
        {"separator ignores its command", "Caption1=-\nCommand1=ls", {separator(1)}},
        {"other keys", "Title1=X\nCaptions1=X\ncommand=X\n=X", {}},
        {"tabs trimmed", "\tCaption1\t=\tTab title\t", {entry(1, "Tab title")}},
        {"unicode blanks trimmed",
         "\u00A0Caption1\u3000=\u2003Wide title\u00A0\nCommand1=\u00A0ping\u202F",
         {entry(1, "Wide title", "ping")}},
        {"inner unicode blanks kept", "Caption1=a\u00A0b", {entry(1, "a\u00A0b")}},
        {"empty text", "", {}},
        // Files saved by editors on other systems: CR LF and lone CR end lines too.
        {"CR LF",
         "[CustomMenu]\r\nCaption1=Ping\r\nCommand1=ping %IPAddress%\r\n",
         {entry(1, "Ping", "ping %IPAddress%")}},
        {"lone CR",
         "[CustomMenu]\rCaption1=Ping\rCommand1=ping\r\rCaption2=-",
         {entry(1, "Ping", "ping"), separator(2)}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CustomMenuFile::parse(c.text), c.expected) << c.name;
}

} // namespace
} // namespace sl
