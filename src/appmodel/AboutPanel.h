#pragma once

// What the About panel shows: name, version, build, credits and the rights line, as data that
// the desktop front end lays out. The values are pure (any thread); show() is main thread only.

#include <string>
#include <vector>

namespace sl {

class WindowSystem;

// One piece of the credits; a piece with a link is shown as a link to it.
struct AboutRun {
    std::string text;
    std::string link;

    friend bool operator==(const AboutRun&, const AboutRun&) = default;
};

struct AboutContents {
    std::string applicationName;
    std::string applicationVersion;
    std::string version; // the build
    // Centred, system font at `creditsPointSize`, label colour; runs joined as they are.
    std::vector<AboutRun> credits;
    double creditsPointSize = 11;
    std::string rights;

    friend bool operator==(const AboutContents&, const AboutContents&) = default;
};

namespace AboutPanel {

// The product's panel: built once, the same value every time.
const AboutContents& contents();

// The credits as one plain text (links as their texts).
std::string creditsText(const AboutContents& contents);
// The credits as centred rich text for a label: escaped texts, line breaks as <br>, links as <a>.
std::string creditsHTML(const AboutContents& contents);

// Brings the application to the front and opens the panel (main thread).
void show(WindowSystem& windows);

} // namespace AboutPanel
} // namespace sl
