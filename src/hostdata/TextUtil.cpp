/*
 * Trims, lower-cases and quotes UTF-8 text, keeping no state between calls. Both trims share one
 * scanner and differ just in the predicate they pass it; they return a view into the caller's
 * text, which must outlive the result. Lower-casing and quoting look at the input first, so plain
 * ASCII skips ICU and a field without special characters is appended unchanged.
 */
#include "hostdata/TextUtil.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace sl::TextUtil {

namespace {

// ICU's UTF-8 macros use C casts.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
template <typename IsSpace> std::string_view trimWhere(std::string_view text, IsSpace isSpace) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t start = 0;
    while (start < length) {
        std::int32_t next = start;
        UChar32 c = 0;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !isSpace(c))
            break;
        start = next;
    }
    std::int32_t end = length;
    while (end > start) {
        std::int32_t previous = end;
        UChar32 c = 0;
        // U8_PREV steps back no further than `start`, so text of white space alone ends as an
        // empty view. For "  a b " start is 2 and end is 5, which gives "a b".
        U8_PREV(bytes, start, previous, c);
        if (c < 0 || !isSpace(c))
            break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}
#pragma GCC diagnostic pop

// One pass over the field for the usual one-character separator (find_first_of would search the
// set per character).
bool needsQuotes(std::string_view field, std::string_view separator, bool quoteCarriageReturn) {
    if (separator.size() == 1) {
        const char sep = separator.front();
        for (char c : field) {
            if (c == sep || c == '"' || c == '\n' || (c == '\r' && quoteCarriageReturn))
                return true;
        }
        return false;
    }
    // Without the emptiness test an empty separator would be found at position 0 and quote every
    // field.
    return (!separator.empty() && field.find(separator) != std::string_view::npos) ||
           field.find_first_of(quoteCarriageReturn ? "\"\n\r" : "\"\n") != std::string_view::npos;
}

} // namespace

std::string_view trimmed(std::string_view text) {
    return trimWhere(text, [](UChar32 c) { return u_isUWhiteSpace(c) != 0; });
}

std::string_view trimmedBlanks(std::string_view text) {
    return trimWhere(text, [](UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; });
}

std::string lowerCased(std::string_view text) {
    bool ascii = true;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    // On this path ill-formed bytes come back as U+FFFD, since the conversion to UTF-16 replaces
    // them.
    auto u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

void appendDelimitedField(std::string& out, std::string_view field, std::string_view separator,
                          bool quoteCarriageReturn) {
    if (!needsQuotes(field, separator, quoteCarriageReturn)) {
        out += field;
        return;
    }
    out += '"';
    // The field a"b comes out as "a""b".
    for (char c : field) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

} // namespace sl::TextUtil
