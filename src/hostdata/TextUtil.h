#pragma once

// Small text helpers: trimming as the user sees white space and Unicode
// lower-casing. Pure; any thread.

#include <string>
#include <string_view>

namespace sl::TextUtil {

// Without leading and trailing white space and line breaks (ASCII and the Unicode space separators,
// U+0085, U+2028, U+2029).
std::string_view trimmed(std::string_view text);

// Unicode lower case (locale-independent); ASCII takes a fast path.
std::string lowerCased(std::string_view text);

} // namespace sl::TextUtil
