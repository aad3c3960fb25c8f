/*
 * Turns command-line words into a LaunchOptions value, lays its overrides over the settings, and
 * supplies the help and version texts. Parsing lowercases each word, skips those the desktop
 * session adds, and looks the rest up in one table whose rows name the field to fill. Words that
 * match no row become hosts or unknown options, so parsing itself reports no error and leaves that
 * to the caller. The bridge at the end holds one process-wide copy of the options behind a mutex.
 */
#include "appmodel/LaunchOptions.h"
#include "hostdata/TextUtil.h"

#include "hostdata/Brand.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <charconv>
#include <mutex>
#include <string_view>
#include <utility>

namespace sl {

namespace {

// A whole decimal number with an optional sign, nothing else, within 64 bits.
std::optional<std::int64_t> parseInteger(std::string_view word) {
    std::string_view digits = word;
    // std::from_chars accepts a leading minus but no plus, so the plus is removed by hand. The
    // check after it stops "+-5" from being read as -5.
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        if (digits.empty() || digits.front() == '-') {
            return std::nullopt;
        }
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    const char* end = digits.data() + digits.size();
    auto [ptr, ec] = std::from_chars(digits.data(), end, value, 10);
    // Both tests are needed: the error code catches a word without digits or a number beyond 64
    // bits, and the end pointer catches trailing text such as "12ms", where 12 alone would parse.
    if (ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

// Case does not matter. Any other word gives no value, which is different from false: apply() then
// leaves the setting as it was.
std::optional<bool> parseBool(std::string_view word) {
    const std::string lower = TextUtil::lowerCased(word);
    if (lower == "1" || lower == "true" || lower == "yes" || lower == "on") {
        return true;
    }
    if (lower == "0" || lower == "false" || lower == "no" || lower == "off") {
        return false;
    }
    return std::nullopt;
}

// The kind decides whether parse() consumes a following word: help and version stand alone, the
// others take one.
enum class Kind { help, version, loadFile, output, integer, boolean, descriptions, windowTitle };

// One accepted spelling. The kind tells which of the later members parse() reads; the member
// pointer for an integer or boolean row must be set, because parse() dereferences it without a
// check.
struct OptionRow {
    std::string_view spelling;
    Kind kind;
    ExportFormat format = ExportFormat::text;
    std::optional<std::int64_t> LaunchOptions::*integer = nullptr;
    std::optional<bool> LaunchOptions::*boolean = nullptr;
};

OptionRow row(std::string_view spelling, Kind kind) {
    return {spelling, kind};
}
OptionRow output(std::string_view spelling, ExportFormat format) {
    return {spelling, Kind::output, format};
}
OptionRow integerRow(std::string_view spelling, std::optional<std::int64_t> LaunchOptions::*field) {
    return {spelling, Kind::integer, ExportFormat::text, field};
}
OptionRow booleanRow(std::string_view spelling, std::optional<bool> LaunchOptions::*field) {
    // The nullptr fills the integer slot, since the members are initialised by position.
    return {spelling, Kind::boolean, ExportFormat::text, nullptr, field};
}

// Spellings must be in lower case, because findOption() compares them with a lowercased word; a
// capital here would never match. Aliases are separate rows that share a target field. The table
// is static, so the row pointers handed out by findOption() stay valid.
const std::vector<OptionRow>& optionTable() {
    using L = LaunchOptions;
    static const std::vector<OptionRow> table = {
        row("--help", Kind::help),
        row("-h", Kind::help),
        row("/?", Kind::help),
        row("/help", Kind::help),
        row("--version", Kind::version),
        row("/version", Kind::version),
        row("/loadfile", Kind::loadFile),
        row("--loadfile", Kind::loadFile),
        row("-f", Kind::loadFile),
        output("/stext", ExportFormat::text),
        output("--stext", ExportFormat::text),
        output("/stab", ExportFormat::tab),
        output("--stab", ExportFormat::tab),
        output("/scomma", ExportFormat::csv),
        output("--scomma", ExportFormat::csv),
        output("/stabular", ExportFormat::tabular),
        output("--stabular", ExportFormat::tabular),
        output("/shtml", ExportFormat::html),
        output("--shtml", ExportFormat::html),
        output("/sverhtml", ExportFormat::verticalHTML),
        output("--sverhtml", ExportFormat::verticalHTML),
        output("/sxml", ExportFormat::xml),
        output("--sxml", ExportFormat::xml),
        integerRow("/pingtimeout", &L::timeoutMs),
        integerRow("--timeout", &L::timeoutMs),
        integerRow("--ping-timeout", &L::timeoutMs),
        booleanRow("/pingevery", &L::pingEvery),
        booleanRow("--ping-every", &L::pingEvery),
        integerRow("/pingeveryseconds", &L::intervalSeconds),
        integerRow("--interval", &L::intervalSeconds),
        row("/iphostdescformat", Kind::descriptions),
        row("--descriptions", Kind::descriptions),
        integerRow("/pingsize", &L::payloadSize),
        integerRow("--size", &L::payloadSize),
        integerRow("/maxconcurrentpings", &L::maxConcurrent),
        integerRow("--max-concurrent", &L::maxConcurrent),
        booleanRow("/ipv6", &L::allowIPv6),
        booleanRow("--ipv6", &L::allowIPv6),
        booleanRow("/resolveeveryping", &L::resolveEveryPing),
        booleanRow("--resolve-every-ping", &L::resolveEveryPing),
        booleanRow("/resolveaddresses", &L::resolveAddresses),
        booleanRow("--resolve-addresses", &L::resolveAddresses),
        row("/windowtitle", Kind::windowTitle),
        row("--window-title", Kind::windowTitle),
        booleanRow("/startpingimmediately", &L::startImmediately),
        booleanRow("--start-immediately", &L::startImmediately),
        integerRow("/attempts", &L::attempts),
        integerRow("--attempts", &L::attempts),
        booleanRow("/localnames", &L::findLocalNames),
        booleanRow("--local-names", &L::findLocalNames),
    };
    return table;
}

// Matches the whole word, so "/scomma=results.csv" is not found and parse() files it as unknown.
const OptionRow* findOption(std::string_view lower) {
    for (const auto& r : optionTable()) {
        if (r.spelling == lower) {
            return &r;
        }
    }
    return nullptr;
}

// Words the desktop session may add on its own. The locale and language words carry a value,
// which is skipped with them so that it never turns into a host argument.
enum class SystemWord { none, alone, withValue };

// Expects a lowercased word. The process-number word has its data attached, as in "-psn_0_123", so
// nothing after it is skipped. The language test is by prefix, so "-NSLanguages" matches too.
SystemWord systemWord(std::string_view lower) {
    if (lower == "-psn" || lower.starts_with("-psn_")) {
        return SystemWord::alone;
    }
    if (lower == "-applelocale" || lower.starts_with("-nslanguage")) {
        return SystemWord::withValue;
    }
    return SystemWord::none;
}

// Descriptions start at column width + 2, counting the indent. With width 13, "/stext" makes a
// line of 8 characters, which is padded to 15. An option as long as the width gets no padding and
// would touch its description.
std::string optionLine(std::string_view option, std::string_view description, std::size_t width) {
    std::string line = "  ";
    line += option;
    if (!description.empty()) {
        if (line.size() < width + 2) {
            line.append(width + 2 - line.size(), ' ');
        }
        line += description;
    }
    return line;
}

std::string buildHelpText() {
    std::string text;
    text += Brand::productLine;
    text += '\n';
    text += Brand::author;
    text += '\n';
    text += Brand::website;
    text += '\n';
    text += Brand::email;

    // Each width must exceed the longest described option in its group: 9 characters for
    // "/sverhtml", 27 for "/PingEverySeconds <seconds>".
    constexpr std::size_t saveWidth = 13;
    constexpr std::size_t otherWidth = 29;
    const std::string lines[] = {
        "",
        "Ping many host names and IP addresses, then save one round of results.",
        "",
        "Usage:",
        "  sonarlattice /loadfile hosts.txt /scomma results.csv",
        "  sonarlattice /shtml report.html 192.0.2.10 example.com",
        "  sonarlattice --help",
        "",
        "Save options (each takes a file path):",
        optionLine("/stext", "Plain text", saveWidth),
        optionLine("/stab", "Tab-delimited text", saveWidth),
        optionLine("/scomma", "CSV", saveWidth),
        optionLine("/stabular", "Aligned text table", saveWidth),
        optionLine("/shtml", "HTML table", saveWidth),
        optionLine("/sverhtml", "Vertical HTML", saveWidth),
        optionLine("/sxml", "XML", saveWidth),
        "",
        "Other options:",
        optionLine("/loadfile <path>", "Host list to read", otherWidth),
        optionLine("/PingTimeout <ms>", "Reply timeout, default 2000", otherWidth),
        optionLine("/PingEverySeconds <seconds>", "Kept for compatibility; a command-line save runs once",
                   otherWidth),
        optionLine("/IPHostDescFormat <0|1>", "1 uses \"IP description\" lines and Group: headers",
                   otherWidth),
        optionLine("/PingSize <bytes>", "ICMP payload size, default 32", otherWidth),
        optionLine("/MaxConcurrentPings <count>", "Default 200", otherWidth),
        optionLine("/Attempts <count>", "Tries per host before it counts as failed, default 2", otherWidth),
        optionLine("/LocalNames <0|1>", "Find single-label names with mDNS, LLMNR, NetBIOS; default 1",
                   otherWidth),
        optionLine("/IPv6 <0|1>", "Prefer IPv6 for names that have both (IPv6 literals always work)",
                   otherWidth),
        optionLine("/ResolveEveryPing <0|1>", "", otherWidth),
        optionLine("/ResolveAddresses <0|1>", "", otherWidth),
        optionLine("/WindowTitle <text>", "", otherWidth),
        optionLine("/StartPingImmediately <0|1>", "", otherWidth),
        "",
        "A command-line save always performs a single round. Open the app without",
        "a save option to keep pinging on a timer.",
        "",
        "In an IP-and-description list, '#' starts a comment and \"Group: Name\"",
        "starts a group. Add :port, for example 10.0.0.10:443, to use TCP.",
    };
    // A line break comes before each line, so the empty first entry makes a blank line after the
    // heading and the text ends without a break.
    for (const auto& line : lines) {
        text += '\n';
        text += line;
    }
    return text;
}

// Guards the object behind bridgeValue(). That function returns a bare reference and does not
// lock, so hold this mutex for as long as the reference is used.
std::mutex bridgeMutex;
LaunchOptions& bridgeValue() {
    static LaunchOptions value;
    return value;
}

} // namespace

// Reads from index 0, so the program's own path must not be among the words. A repeated option
// overwrites its earlier value, while saves, hosts and unknown words accumulate in the order
// given.
LaunchOptions LaunchOptions::parse(const std::vector<std::string>& words) {
    LaunchOptions o;
    const std::size_t count = words.size();
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& word = words[i];
        const std::string lower = TextUtil::lowerCased(word);

        // Comes before the table lookup because these words start with a dash and would otherwise
        // end up among the unknown options, which make HeadlessRun::run() stop with status 1.
        switch (systemWord(lower)) {
        case SystemWord::alone:
            continue;
        case SystemWord::withValue:
            // A locale or language word at the very end has no value to skip.
            if (i + 1 < count) {
                ++i;
            }
            continue;
        case SystemWord::none:
            break;
        }

        const OptionRow* option = findOption(lower);
        if (option == nullptr) {
            // The empty check protects front(); an empty word is filed as a host. A bare path such
            // as "/tmp/hosts.txt" counts as an unknown option, not as a host.
            if (!word.empty() && (word.front() == '-' || word.front() == '/')) {
                o.unknown.push_back(word);
            } else {
                o.hostArguments.push_back(word);
            }
            continue;
        }

        // An option with a value takes the next word, whatever it looks like.
        const bool hasValue = i + 1 < count;
        // Stays null when the option is the last word; each case below decides what that means.
        const std::string* value = nullptr;
        auto takeValue = [&] {
            if (hasValue) {
                // Advancing the index keeps the loop from reading the value again as an option or
                // host. In "/scomma /stab out.txt" the CSV path is "/stab" and "out.txt" becomes a
                // host.
                value = &words[++i];
            }
        };

        switch (option->kind) {
        case Kind::help:
            o.help = true;
            break;
        case Kind::version:
            o.version = true;
            break;
        case Kind::loadFile:
            takeValue();
            // A missing path is stored as an empty string, not as no value, so HeadlessRun::run()
            // still enters its file-loading step instead of going on as if the option were absent.
            o.loadFile = value != nullptr ? *value : std::string();
            break;
        case Kind::output:
            takeValue();
            if (value != nullptr) {
                // Saves are appended, so one format can be written to several files.
                o.outputs.push_back({option->format, *value});
            }
            break;
        case Kind::integer:
            takeValue();
            // An unreadable value clears an earlier one: "/attempts 3 /attempts x" leaves no
            // override.
            o.*(option->integer) = value != nullptr ? parseInteger(*value) : std::nullopt;
            break;
        case Kind::boolean:
            takeValue();
            o.*(option->boolean) = value != nullptr ? parseBool(*value) : std::nullopt;
            break;
        case Kind::descriptions:
            takeValue();
            if (value != nullptr) {
                // Unlike the integer and boolean cases, an unreadable flag here keeps the format
                // chosen by an earlier word.
                if (auto flag = parseBool(*value)) {
                    o.hostListFormat = *flag ? HostListFormat::described : HostListFormat::plain;
                }
            }
            break;
        case Kind::windowTitle:
            takeValue();
            // An explicitly empty title is still an override; a missing one is not.
            o.windowTitle = value != nullptr ? std::optional<std::string>(*value) : std::nullopt;
            break;
        }
    }
    return o;
}

// Fields without a value leave the setting untouched. Numbers are copied without a range check, so
// normalise the settings afterwards, as HeadlessRun::run() does.
void LaunchOptions::apply(AppSettings& settings) const {
    if (timeoutMs) {
        settings.timeoutMs = *timeoutMs;
    }
    if (pingEvery) {
        settings.pingEvery = *pingEvery;
    }
    if (intervalSeconds) {
        settings.intervalSeconds = *intervalSeconds;
    }
    if (hostListFormat) {
        settings.hostListFormat = *hostListFormat;
    }
    if (payloadSize) {
        settings.payloadSize = *payloadSize;
    }
    if (maxConcurrent) {
        settings.maxConcurrent = *maxConcurrent;
    }
    if (allowIPv6) {
        settings.allowIPv6 = *allowIPv6;
    }
    if (resolveEveryPing) {
        settings.resolveEveryPing = *resolveEveryPing;
    }
    if (resolveAddresses) {
        settings.resolveAddresses = *resolveAddresses;
    }
    if (windowTitle) {
        settings.windowTitle = *windowTitle;
    }
    if (startImmediately) {
        settings.startImmediately = *startImmediately;
    }
    if (attempts) {
        settings.attempts = *attempts;
    }
    if (findLocalNames) {
        settings.findLocalNames = *findLocalNames;
    }
}

// One "format:path" string per save, in command-line order with duplicates kept, so the same saves
// in another order give a different signature.
std::vector<std::string> LaunchOptions::outputSignature() const {
    std::vector<std::string> signature;
    signature.reserve(outputs.size());
    for (const auto& out : outputs) {
        signature.push_back(std::string(rawValue(out.format)) + ":" + out.path);
    }
    return signature;
}

const std::string& LaunchOptions::helpText() {
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid; C++ makes this initialisation thread-safe.
    static const std::string text = buildHelpText();
    return text;
}

const std::string& LaunchOptions::versionText() {
    // Ends without a line break, because the printing code in HeadlessRun adds one.
    static const std::string text = std::string(Brand::productLine) +
                                    "\nAuthor: " + std::string(Brand::author) + "\n" +
                                    std::string(Brand::website) + "\n" + std::string(Brand::email);
    return text;
}

// Returns a copy made while the lock is held, so a later setOptions() cannot change what the
// caller has. Before the first setOptions() it gives default options.
LaunchOptions LaunchBridge::options() {
    std::lock_guard lock(bridgeMutex);
    return bridgeValue();
}

void LaunchBridge::setOptions(LaunchOptions options) {
    std::lock_guard lock(bridgeMutex);
    // Replaces the whole value; nothing from the earlier options is merged.
    bridgeValue() = std::move(options);
}

} // namespace sl
