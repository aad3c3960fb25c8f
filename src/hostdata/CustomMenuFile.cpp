#include "hostdata/CustomMenuFile.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
#include <cstdint>
#include <map>
#include <optional>

namespace sl {
namespace {

// Blanks are the tab and the Unicode space separators (general category Zs), as in the host list:
// editors and pasted text bring no-break and wide spaces too.
bool isBlank(UChar32 c) {
    return c == '\t' || (c >= 0 && u_charType(c) == U_SPACE_SEPARATOR);
}

// ICU's UTF-8 macros use C casts.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
std::string_view trimBlanksAndTabs(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t start = 0;
    while (start < length) {
        std::int32_t next = start;
        UChar32 c = 0;
        U8_NEXT(bytes, next, length, c);
        if (!isBlank(c))
            break;
        start = next;
    }
    std::int32_t end = length;
    while (end > start) {
        std::int32_t previous = end;
        UChar32 c = 0;
        U8_PREV(bytes, start, previous, c);
        if (!isBlank(c))
            break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}
#pragma GCC diagnostic pop

// A whole decimal number with an optional sign; nothing else, no overflow.
std::optional<std::int64_t> wholeNumber(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() < '0' || text.front() > '9')
            return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::string asciiLower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// The number after `prefix` when `key` (lower-cased) is prefix + a whole number.
std::optional<std::int64_t> keyNumber(const std::string& key, std::string_view prefix) {
    if (key.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    return wholeNumber(std::string_view(key).substr(prefix.size()));
}

} // namespace

std::vector<CustomMenuItem> CustomMenuFile::parse(std::string_view text) {
    std::map<std::int64_t, std::string> captions;
    std::map<std::int64_t, std::string> commands;

    std::size_t position = 0;
    while (position <= text.size()) {
        const std::size_t end = text.find_first_of("\r\n", position);
        const std::size_t lineEnd = end == std::string_view::npos ? text.size() : end;
        const std::string_view line = trimBlanksAndTabs(text.substr(position, lineEnd - position));
        if (end == std::string_view::npos)
            position = text.size() + 1;
        else
            position = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);

        if (line.empty() || line.front() == '#' || line.front() == '[')
            continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::string key = asciiLower(trimBlanksAndTabs(line.substr(0, equals)));
        const std::string value(trimBlanksAndTabs(line.substr(equals + 1)));
        if (const auto number = keyNumber(key, "caption"))
            captions[*number] = value;
        else if (const auto commandNumber = keyNumber(key, "command"))
            commands[*commandNumber] = value;
    }

    std::vector<CustomMenuItem> items;
    for (const auto& [number, caption] : captions) {
        if (caption.empty())
            continue;
        CustomMenuItem item;
        item.id = number;
        item.title = caption;
        if (caption == "-") {
            item.isSeparator = true;
        } else if (const auto command = commands.find(number); command != commands.end()) {
            item.command = command->second;
        }
        items.push_back(std::move(item));
    }
    return items;
}

} // namespace sl
