#pragma once

// Product constants shown by the reports, the command line, the About panel, the menus and the
// main window. Every member is a compile-time constant, readable from any thread. The product
// icon is not here: it needs the running application and comes with the desktop front end.

#include <string_view>

namespace sl::Brand {

inline constexpr std::string_view appName = "SonarLattice";
inline constexpr std::string_view version = "1.3.1";
inline constexpr std::string_view build = "4";
inline constexpr std::string_view tagline = "Ping many hosts and watch the results in one table.";

inline constexpr std::string_view author = "The SonarLattice developers";
inline constexpr std::string_view website = "sonarlattice.example"; // host name, no scheme
inline constexpr std::string_view email = "hello@sonarlattice.example";

// appName, a blank, version.
inline constexpr std::string_view productLine = "SonarLattice 1.3.1";
// author · website · email (U+00B7 between blanks).
inline constexpr std::string_view creditLine =
    "The SonarLattice developers \u00B7 sonarlattice.example \u00B7 hello@sonarlattice.example";
// The About panel's rights line.
inline constexpr std::string_view rightsLine = "\u00A9 2026 The SonarLattice developers";

// Link targets of the website text and the contact address.
inline constexpr std::string_view websiteURL = "https://sonarlattice.example";
inline constexpr std::string_view mailtoURL = "mailto:hello@sonarlattice.example";

} // namespace sl::Brand
