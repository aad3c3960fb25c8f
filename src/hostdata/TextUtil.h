#pragma once

// Small text helpers: trimming as the user sees white space, Unicode lower-casing, and the fields
// of delimited lines. Text is
// UTF-8; an ill-formed byte is never white space. Pure; any thread.

#include <string>
#include <string_view>

namespace sl::TextUtil {

// Without leading and trailing white space and line breaks (Unicode's White_Space: ASCII space and
// controls, U+0085, the space separators, U+2028, U+2029).
std::string_view trimmed(std::string_view text);

// Without leading and trailing blanks: the tab and the space separators (category Zs), not line
// breaks.
std::string_view trimmedBlanks(std::string_view text);

// Unicode lower case (locale-independent); ASCII takes a fast path.
std::string lowerCased(std::string_view text);

// Appends `field` to a delimited line: as it is, or in double quotes with each quote doubled when
// it holds `separator`, a quote, a line feed or, when `quoteCarriageReturn`, a carriage return.
void appendDelimitedField(std::string& out, std::string_view field, std::string_view separator,
                          bool quoteCarriageReturn);

} // namespace sl::TextUtil
