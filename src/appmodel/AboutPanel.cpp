/*
 * Builds the About panel's contents once from the Brand constants and turns the credits into plain
 * text or HTML. Both renderers walk the same runs in order and add no separator, so line breaks
 * have to be inside the run texts. show() activates the application first and then hands the
 * shared contents to the window system.
 */
#include "appmodel/AboutPanel.h"

#include "appmodel/Ports.h"
#include "hostdata/Brand.h"
#include "hostdata/Exporter.h"

namespace sl::AboutPanel {

namespace {

// The credits as HTML: markup-safe, line ends as breaks.
std::string escaped(const std::string& text) {
    // Escaping runs first and the breaks are added afterwards, since a break tag put in earlier
    // would have its own brackets escaped.
    std::string out;
    for (char c : Exporter::escapeHTML(text)) {
        if (c == '\n')
            out += "<br>";
        else
            out += c;
    }
    return out;
}

AboutContents build() {
    AboutContents about;
    about.applicationName = std::string(Brand::appName);
    about.applicationVersion = std::string(Brand::version);
    about.version = std::string(Brand::build);
    about.credits = {
        {std::string(Brand::tagline) + "\n\nAuthor: " + std::string(Brand::author) + "\n", ""},
        {std::string(Brand::website), std::string(Brand::websiteURL)},
        {"\n", ""},
        {std::string(Brand::email), std::string(Brand::mailtoURL)},
    };
    about.rights = std::string(Brand::rightsLine);
    return about;
}

} // namespace

const AboutContents& contents() {
    static const AboutContents about = build();
    return about;
}

std::string creditsText(const AboutContents& about) {
    std::string out;
    for (const AboutRun& run : about.credits)
        out += run.text;
    return out;
}

std::string creditsHTML(const AboutContents& about) {
    // The cast drops the fraction, so the default 11 gives 11pt and 11.5 would too.
    std::string out = "<div align=\"center\" style=\"font-size:" +
                      std::to_string(static_cast<int>(about.creditsPointSize)) + "pt\">";
    for (const AboutRun& run : about.credits) {
        if (run.link.empty())
            out += escaped(run.text);
        else
            out += "<a href=\"" + escaped(run.link) + "\">" + escaped(run.text) + "</a>";
    }
    out += "</div>";
    return out;
}

void show(WindowSystem& windows) {
    windows.activate();
    windows.showAboutPanel(contents());
}

} // namespace sl::AboutPanel
