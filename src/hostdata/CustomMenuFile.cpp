/*
 * Turns the text of a custom menu definition into menu items. The parser collects numbered
 * captions and commands in two maps, then joins them by number, so their lines may come in any
 * order. Unusable lines are skipped without an error.
 */
#include "hostdata/CustomMenuFile.h"

#include "hostdata/TextUtil.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
#include <cstdint>
#include <map>
#include <optional>

namespace sl {
namespace {

// A whole decimal number with an optional sign; nothing else, no overflow.
std::optional<std::int64_t> wholeNumber(std::string_view text) {
    // from_chars takes a minus but no plus, so the plus is removed here; the digit check then
    // rejects "+-5".
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() < '0' || text.front() > '9')
            return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing characters such as "12a".
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Changes ASCII letters only, leaving UTF-8 sequences intact.
std::string asciiLower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// The number after `prefix` when `key` (lower-cased) is prefix + a whole number.
std::optional<std::int64_t> keyNumber(const std::string& key, std::string_view prefix) {
    // A key shorter than the prefix simply compares unequal. "caption007" and "caption7" both give
    // 7.
    if (key.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    return wholeNumber(std::string_view(key).substr(prefix.size()));
}

} // namespace

std::vector<CustomMenuItem> CustomMenuFile::parse(std::string_view text) {
    std::map<std::int64_t, std::string> captions;
    std::map<std::int64_t, std::string> commands;

    std::size_t position = 0;
    // Position size + 1 ends the loop; CR LF counts as one break.
    while (position <= text.size()) {
        const std::size_t end = text.find_first_of("\r\n", position);
        const std::size_t lineEnd = end == std::string_view::npos ? text.size() : end;
        // Blanks as in the host list: editors and pasted text bring no-break and wide spaces too.
        const std::string_view line = TextUtil::trimmedBlanks(text.substr(position, lineEnd - position));
        if (end == std::string_view::npos)
            position = text.size() + 1;
        else
            position = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);

        if (line.empty() || line.front() == '#' || line.front() == '[')
            continue;
        // Only the first equals sign splits, so "command1=run a=b" keeps "run a=b".
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::string key = asciiLower(TextUtil::trimmedBlanks(line.substr(0, equals)));
        const std::string value(TextUtil::trimmedBlanks(line.substr(equals + 1)));
        // A repeated number overwrites the earlier value, even with an empty one.
        if (const auto number = keyNumber(key, "caption"))
            captions[*number] = value;
        else if (const auto commandNumber = keyNumber(key, "command"))
            commands[*commandNumber] = value;
    }

    std::vector<CustomMenuItem> items;
    // The map iterates by ascending number, so 2 precedes 10. Commands without a caption are not
    // visited.
    for (const auto& [number, caption] : captions) {
        if (caption.empty())
            continue;
        CustomMenuItem item;
        item.id = number;
        item.title = caption;
        // A separator keeps "-" as its title and ignores any command of its number.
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
