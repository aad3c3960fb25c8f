#include "hostdata/Brand.h"

#include <string>

namespace sl::Brand {
namespace {

// The composed constants are spelled out in the header so that they stay constants; these
// checks keep them in step with their parts.
constexpr bool composedFromParts() {
    const std::string dot = " \u00B7 ";
    return std::string(productLine) == std::string(appName) + " " + std::string(version) &&
           std::string(creditLine) ==
               std::string(author) + dot + std::string(website) + dot + std::string(email) &&
           std::string(rightsLine) == "\u00A9 2026 " + std::string(author) &&
           std::string(websiteURL) == "https://" + std::string(website) &&
           std::string(mailtoURL) == "mailto:" + std::string(email);
}
static_assert(composedFromParts());

} // namespace
} // namespace sl::Brand
