/*
 * Converts the application's settings to and from JSON and brings them into their permitted
 * ranges. A table per enumeration links each value to its stored text and its title, and the
 * lookups in both directions go through these tables. Decoding has two entrances: the strict one
 * needs every key, while the one for stored files first lays the file's values over the defaults
 * and then runs the same strict reader. Only the stored route ends in normalisation; after the
 * strict one the caller still holds the values as written. Errors come back as an empty optional
 * plus an optional message.
 */
#include "hostdata/Settings.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <utility>

namespace sl {

namespace {

using Json = nlohmann::json;

// `raw` is the text written to and read from JSON, so changing one makes files that hold the old
// text fail to decode. `title` takes no part in decoding. Both views point at string literals and
// stay valid for the whole run.
template <typename E> struct CaseInfo {
    E value;
    std::string_view raw;
    std::string_view title;
};

// The order of the rows in this and the following tables is the order in which allCases() lists
// the values.
constexpr CaseInfo<HostListFormat> hostListFormatCases[] = {
    {HostListFormat::automatic, "automatic", "Automatic"},
    {HostListFormat::plain, "plain", "Hosts only"},
    {HostListFormat::described, "described", "IP and description"},
};

// The same raw text may occur in several tables ("all", "off"), since a lookup searches just the
// table of its own enumeration.
constexpr CaseInfo<LowerPaneMode> lowerPaneModeCases[] = {
    {LowerPaneMode::all, "all", "Every ping"},
    {LowerPaneMode::failedOnly, "failedOnly", "Failed pings only"},
    {LowerPaneMode::statusChange, "statusChange", "Status changes"},
    {LowerPaneMode::off, "off", "Don't keep history"},
};

constexpr CaseInfo<LogMode> logModeCases[] = {
    {LogMode::off, "off", "Off"},
    {LogMode::all, "all", "All pings"},
    {LogMode::failedOnly, "failedOnly", "Failed pings only"},
};

constexpr CaseInfo<DisplayMode> displayModeCases[] = {
    {DisplayMode::all, "all", "All hosts"},
    {DisplayMode::up, "up", "Succeeded only"},
    {DisplayMode::down, "down", "Failed only"},
};

constexpr CaseInfo<ExportFormat> exportFormatCases[] = {
    {ExportFormat::text, "text", "Text"}, {ExportFormat::tab, "tab", "Tab-delimited"},
    {ExportFormat::csv, "csv", "CSV"},    {ExportFormat::tabular, "tabular", "Tabular text"},
    {ExportFormat::html, "html", "HTML"}, {ExportFormat::verticalHTML, "verticalHTML", "HTML (vertical)"},
    {ExportFormat::xml, "xml", "XML"},
};

// Taking the table by reference to an array lets the compiler deduce N, so the loop covers the
// whole table without a separate count. The result refers into the table and is not a copy.
template <typename E, std::size_t N> const CaseInfo<E>& infoOf(const CaseInfo<E> (&table)[N], E value) {
    for (const auto& info : table) {
        if (info.value == value) {
            return info;
        }
    }
    return table[0]; // unreachable for values made from the enumeration's cases
}

// The match is exact and case-sensitive: "csv" gives ExportFormat::csv, "CSV" gives nullopt.
template <typename E, std::size_t N>
std::optional<E> lookupRaw(const CaseInfo<E> (&table)[N], std::string_view raw) {
    for (const auto& info : table) {
        if (info.raw == raw) {
            return info.value;
        }
    }
    return std::nullopt;
}

template <typename E, std::size_t N> std::vector<E> casesOf(const CaseInfo<E> (&table)[N]) {
    std::vector<E> cases;
    for (const auto& info : table) {
        cases.push_back(info.value);
    }
    return cases;
}

// --- strict decoding -------------------------------------------------------------------------

// Collects the first error; each reader returns whether its key was read.
class Reader {
public:
    // Keeps a reference, not a copy: the JSON object must outlive the reader.
    explicit Reader(const Json& object) : object_(object) {}

    const std::string& error() const { return error_; }
    // An empty message stands for success, which works because fail() always builds a non-empty
    // text.
    bool failed() const { return !error_.empty(); }

    // As in the other readers, `out` is written only after the type check, so a missing or
    // mistyped key leaves it as it was.
    void text(const char* key, std::string& out) {
        if (const Json* v = find(key)) {
            if (!v->is_string()) {
                return fail(key, "expected a string");
            }
            out = v->get<std::string>();
        }
    }

    // Only the JSON literals true and false pass; 0, 1 and "true" are refused.
    void flag(const char* key, bool& out) {
        if (const Json* v = find(key)) {
            if (!v->is_boolean()) {
                return fail(key, "expected true or false");
            }
            out = v->get<bool>();
        }
    }

    void integer(const char* key, std::int64_t& out) {
        const Json* v = find(key);
        if (v == nullptr) {
            return;
        }
        // This test has to come first: is_number_integer() is also true for unsigned values, and
        // reading 2^63 as signed there would skip the range check. 9223372036854775807 passes,
        // 9223372036854775808 is refused.
        if (v->is_number_unsigned()) {
            // nlohmann keeps non-negative literals as unsigned: anything past INT64_MAX is out of range.
            const auto u = v->get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return fail(key, "integer out of the signed 64-bit range");
            }
            out = static_cast<std::int64_t>(u);
        } else if (v->is_number_integer()) {
            // Reached by negative literals, which the JSON parser has already fitted into 64 bits;
            // one below the signed range arrives as a floating-point number instead.
            out = v->get<std::int64_t>();
        } else if (v->is_number_float()) {
            // A whole number written with a decimal point or an exponent (60.0, 1e3) is still an
            // integer; a true fraction is not. Past 2^53 the double may already be rounded (a text
            // just below -2^63 reads as exactly -2^63), so such values count as out of range.
            const double d = v->get<double>();
            constexpr double exactLimit = 9007199254740992.0; // 2^53
            // 1e3 is read as 1000.0 and passes, 2.5 truncates to 2 and is refused. The finiteness
            // test matters because infinity equals its own truncation.
            if (!std::isfinite(d) || std::trunc(d) != d) {
                return fail(key, "expected an integer, found a fraction");
            }
            if (d < -exactLimit || d > exactLimit) {
                return fail(key, "integer too large to be read exactly");
            }
            // The limit above keeps this cast defined; converting a double outside the 64-bit
            // range would be undefined behaviour.
            out = static_cast<std::int64_t>(d);
        } else {
            return fail(key, "expected an integer");
        }
    }

    // Integer literals count as numbers too, so 13 is read as 13.0. No range is checked here;
    // normalized() does that for the font size.
    void number(const char* key, double& out) {
        if (const Json* v = find(key)) {
            if (!v->is_number()) {
                return fail(key, "expected a number");
            }
            out = v->get<double>();
        }
    }

    // The type E picks the fromRaw() specialisation and so the table to search. An unknown text is
    // an error and does not fall back to a default; the message quotes it, which is one reason
    // messages are shortened later.
    template <typename E> void enumeration(const char* key, E& out) {
        if (const Json* v = find(key)) {
            if (!v->is_string()) {
                return fail(key, "expected a string");
            }
            const auto& raw = v->get_ref<const std::string&>();
            auto value = fromRaw<E>(raw);
            if (!value) {
                return fail(key, "unknown value \"" + raw + "\"");
            }
            out = *value;
        }
    }

    void textList(const char* key, std::vector<std::string>& out) {
        const Json* v = find(key);
        if (v == nullptr) {
            return;
        }
        if (!v->is_array()) {
            return fail(key, "expected an array of strings");
        }
        // Collected in a separate list, so that a bad item halfway through leaves `out` whole. An
        // empty array is accepted here and gives an empty list.
        std::vector<std::string> items;
        items.reserve(v->size());
        for (const auto& item : *v) {
            if (!item.is_string()) {
                return fail(key, "expected an array of strings");
            }
            items.push_back(item.get<std::string>());
        }
        out = std::move(items);
    }

private:
    // Every reader passes through here. Once an error is recorded it returns null for each further
    // key, so the remaining calls do nothing and the first problem in reading order is the one
    // reported. A missing key and a null are both errors, which is what makes the decoding strict.
    const Json* find(const char* key) {
        if (failed()) {
            return nullptr;
        }
        auto it = object_.find(key);
        if (it == object_.end()) {
            fail(key, "missing");
            return nullptr;
        }
        if (it->is_null()) {
            fail(key, "null where a value is required");
            return nullptr;
        }
        return &*it;
    }

    // Returns nothing, so that the readers can write "return fail(...)" and leave at once.
    void fail(const char* key, const std::string& what) {
        if (error_.empty()) {
            error_ = std::string("key \"") + key + "\": " + what;
        }
    }

    const Json& object_;
    std::string error_;
};

// A message short enough for a status line: the JSON reader's quotes what it read last, which
// may be a whole long string. Cut on a character boundary.
std::string readable(std::string message) {
    // The limit counts UTF-8 characters, not bytes: "é" takes two bytes but counts once.
    constexpr std::size_t maxCharacters = 200;
    std::size_t characters = 0;
    for (std::size_t i = 0; i < message.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character; any other byte starts one.
        const bool continuation = (static_cast<unsigned char>(message[i]) & 0xC0) == 0x80;
        // The 201st character's first byte triggers the cut, so a message of exactly 200
        // characters stays whole and a longer one keeps 200 plus the ellipsis.
        if (!continuation && characters++ == maxCharacters) {
            message.resize(i);
            message += "\u2026";
            break;
        }
    }
    return message;
}

// Shared by both decoders. Keys that are not asked for are ignored, and values are checked for
// type but not for range. `error` may be null and is written only on failure.
std::optional<AppSettings> decodeObject(const Json& root, std::string* error) {
    if (!root.is_object()) {
        if (error != nullptr) {
            *error = "expected a JSON object at the top";
        }
        return std::nullopt;
    }
    // Starts from the defaults, but none of them survives a successful decode, since each field
    // read below must be present in the JSON.
    AppSettings s;
    Reader r(root);
    r.text("hostList", s.hostList);
    r.enumeration("hostListFormat", s.hostListFormat);
    r.flag("pingEvery", s.pingEvery);
    r.integer("intervalSeconds", s.intervalSeconds);
    r.integer("timeoutMs", s.timeoutMs);
    r.integer("payloadSize", s.payloadSize);
    r.integer("maxConcurrent", s.maxConcurrent);
    r.flag("allowIPv6", s.allowIPv6);
    r.integer("attempts", s.attempts);
    r.flag("findLocalNames", s.findLocalNames);
    r.flag("resolveAddresses", s.resolveAddresses);
    r.flag("resolveEveryPing", s.resolveEveryPing);
    r.flag("startImmediately", s.startImmediately);
    r.flag("clearResultsOnStart", s.clearResultsOnStart);
    r.text("windowTitle", s.windowTitle);
    r.integer("ttl", s.ttl);
    r.flag("dontFragment", s.dontFragment);
    r.text("sourceAddress", s.sourceAddress);
    r.flag("beepOnFailed", s.beepOnFailed);
    r.flag("beepOnSuccessAfterFailure", s.beepOnSuccessAfterFailure);
    r.text("soundName", s.soundName);
    r.integer("alertAfterConsecutive", s.alertAfterConsecutive);
    r.text("failureCommand", s.failureCommand);
    r.text("successCommand", s.successCommand);
    r.enumeration("lowerPaneMode", s.lowerPaneMode);
    r.flag("showLowerPane", s.showLowerPane);
    r.integer("historyLimit", s.historyLimit);
    r.flag("autoExportEnabled", s.autoExportEnabled);
    r.integer("autoExportSeconds", s.autoExportSeconds);
    r.enumeration("autoExportFormat", s.autoExportFormat);
    r.text("autoExportPath", s.autoExportPath);
    r.enumeration("logMode", s.logMode);
    r.text("logPath", s.logPath);
    r.flag("includeExportHeader", s.includeExportHeader);
    r.flag("skipFirstInCIDR", s.skipFirstInCIDR);
    r.flag("skipLastInCIDR", s.skipLastInCIDR);
    r.integer("expansionLimit", s.expansionLimit);
    r.flag("alwaysOnTop", s.alwaysOnTop);
    r.flag("menuBarIcon", s.menuBarIcon);
    r.flag("startHidden", s.startHidden);
    r.flag("sortOnEveryUpdate", s.sortOnEveryUpdate);
    r.flag("autoScrollLowerPane", s.autoScrollLowerPane);
    r.flag("blackBackground", s.blackBackground);
    r.flag("alternateRows", s.alternateRows);
    r.flag("hideDisabled", s.hideDisabled);
    r.enumeration("displayMode", s.displayMode);
    r.flag("highResolutionTime", s.highResolutionTime);
    r.flag("useGMT", s.useGMT);
    r.number("fontSize", s.fontSize);
    r.textList("visibleColumns", s.visibleColumns);
    r.flag("didConfigure", s.didConfigure);
    // Checked once after all the readers; a partly filled `s` is dropped and never reaches the
    // caller.
    if (r.failed()) {
        if (error != nullptr) {
            *error = readable(r.error());
        }
        return std::nullopt;
    }
    return s;
}

// The keys must match those in decodeObject() one for one. decodeStored() uses this output as its
// base, so a key read there but not written here would make every stored file that lacks it fail
// as "missing".
Json toJson(const AppSettings& s) {
    Json j = Json::object();
    j["hostList"] = s.hostList;
    // Enumerations are stored by their raw text, so reordering the cases in code does not change
    // what a file means.
    j["hostListFormat"] = rawValue(s.hostListFormat);
    j["pingEvery"] = s.pingEvery;
    j["intervalSeconds"] = s.intervalSeconds;
    j["timeoutMs"] = s.timeoutMs;
    j["payloadSize"] = s.payloadSize;
    j["maxConcurrent"] = s.maxConcurrent;
    j["allowIPv6"] = s.allowIPv6;
    j["attempts"] = s.attempts;
    j["findLocalNames"] = s.findLocalNames;
    j["resolveAddresses"] = s.resolveAddresses;
    j["resolveEveryPing"] = s.resolveEveryPing;
    j["startImmediately"] = s.startImmediately;
    j["clearResultsOnStart"] = s.clearResultsOnStart;
    j["windowTitle"] = s.windowTitle;
    j["ttl"] = s.ttl;
    j["dontFragment"] = s.dontFragment;
    j["sourceAddress"] = s.sourceAddress;
    j["beepOnFailed"] = s.beepOnFailed;
    j["beepOnSuccessAfterFailure"] = s.beepOnSuccessAfterFailure;
    j["soundName"] = s.soundName;
    j["alertAfterConsecutive"] = s.alertAfterConsecutive;
    j["failureCommand"] = s.failureCommand;
    j["successCommand"] = s.successCommand;
    j["lowerPaneMode"] = rawValue(s.lowerPaneMode);
    j["showLowerPane"] = s.showLowerPane;
    j["historyLimit"] = s.historyLimit;
    j["autoExportEnabled"] = s.autoExportEnabled;
    j["autoExportSeconds"] = s.autoExportSeconds;
    j["autoExportFormat"] = rawValue(s.autoExportFormat);
    j["autoExportPath"] = s.autoExportPath;
    j["logMode"] = rawValue(s.logMode);
    j["logPath"] = s.logPath;
    j["includeExportHeader"] = s.includeExportHeader;
    j["skipFirstInCIDR"] = s.skipFirstInCIDR;
    j["skipLastInCIDR"] = s.skipLastInCIDR;
    j["expansionLimit"] = s.expansionLimit;
    j["alwaysOnTop"] = s.alwaysOnTop;
    j["menuBarIcon"] = s.menuBarIcon;
    j["startHidden"] = s.startHidden;
    j["sortOnEveryUpdate"] = s.sortOnEveryUpdate;
    j["autoScrollLowerPane"] = s.autoScrollLowerPane;
    j["blackBackground"] = s.blackBackground;
    j["alternateRows"] = s.alternateRows;
    j["hideDisabled"] = s.hideDisabled;
    j["displayMode"] = rawValue(s.displayMode);
    j["highResolutionTime"] = s.highResolutionTime;
    j["useGMT"] = s.useGMT;
    j["fontSize"] = s.fontSize;
    j["visibleColumns"] = s.visibleColumns;
    j["didConfigure"] = s.didConfigure;
    return j;
}

// True when `v` reads as the integer `expected`, in any spelling the reader accepts (50 or 50.0).
bool isInteger(const Json& v, std::int64_t expected) {
    // Both 50 and 50.0 match an expected 50, while 50.5 does not.
    if (v.is_number_float()) {
        return v.get<double>() == static_cast<double>(expected);
    }
    if (v.is_number_unsigned()) {
        // The sign test comes first because a negative `expected` would turn into a huge unsigned
        // number and could match by accident.
        return expected >= 0 && v.get<std::uint64_t>() == static_cast<std::uint64_t>(expected);
    }
    return v.is_number_integer() && v.get<std::int64_t>() == expected;
}

// Both ends are included, and `low` must not exceed `high`, as std::clamp requires.
void clampInto(std::int64_t& value, std::int64_t low, std::int64_t high) {
    value = std::clamp(value, low, high);
}

} // namespace

// --- enumerations -----------------------------------------------------------------------------

std::string_view rawValue(HostListFormat value) {
    // The view returned points into the static table, so the caller may keep it. The other
    // overloads and title() work the same way.
    return infoOf(hostListFormatCases, value).raw;
}
std::string_view rawValue(LowerPaneMode value) {
    return infoOf(lowerPaneModeCases, value).raw;
}
std::string_view rawValue(LogMode value) {
    return infoOf(logModeCases, value).raw;
}
std::string_view rawValue(DisplayMode value) {
    return infoOf(displayModeCases, value).raw;
}
std::string_view rawValue(ExportFormat value) {
    return infoOf(exportFormatCases, value).raw;
}

std::string_view title(HostListFormat value) {
    return infoOf(hostListFormatCases, value).title;
}
std::string_view title(LowerPaneMode value) {
    return infoOf(lowerPaneModeCases, value).title;
}
std::string_view title(LogMode value) {
    return infoOf(logModeCases, value).title;
}
std::string_view title(DisplayMode value) {
    return infoOf(displayModeCases, value).title;
}
std::string_view title(ExportFormat value) {
    return infoOf(exportFormatCases, value).title;
}

std::string_view fileExtension(ExportFormat value) {
    // There is no default label, so a compiler that checks switches can point out a newly added
    // format that has no extension chosen.
    switch (value) {
    case ExportFormat::csv:
        return "csv";
    case ExportFormat::html:
    case ExportFormat::verticalHTML:
        return "html";
    case ExportFormat::xml:
        return "xml";
    case ExportFormat::text:
    case ExportFormat::tab:
    case ExportFormat::tabular:
        // The three plain-text formats leave the switch and share the "txt" below.
        break;
    }
    return "txt";
}

// Each enumeration has its own specialisation bound to its table. A new enumeration needs a table,
// rawValue(), title(), fromRaw() and allCases() to take part in reading and writing.
template <> std::optional<HostListFormat> fromRaw<HostListFormat>(std::string_view raw) {
    return lookupRaw(hostListFormatCases, raw);
}
template <> std::optional<LowerPaneMode> fromRaw<LowerPaneMode>(std::string_view raw) {
    return lookupRaw(lowerPaneModeCases, raw);
}
template <> std::optional<LogMode> fromRaw<LogMode>(std::string_view raw) {
    return lookupRaw(logModeCases, raw);
}
template <> std::optional<DisplayMode> fromRaw<DisplayMode>(std::string_view raw) {
    return lookupRaw(displayModeCases, raw);
}
template <> std::optional<ExportFormat> fromRaw<ExportFormat>(std::string_view raw) {
    return lookupRaw(exportFormatCases, raw);
}

template <> const std::vector<HostListFormat>& allCases<HostListFormat>() {
    // Built on the first call and kept from then on; C++ makes this initialisation safe when
    // several threads arrive at once. The reference returned stays valid for later calls.
    static const auto cases = casesOf(hostListFormatCases);
    return cases;
}
template <> const std::vector<LowerPaneMode>& allCases<LowerPaneMode>() {
    static const auto cases = casesOf(lowerPaneModeCases);
    return cases;
}
template <> const std::vector<LogMode>& allCases<LogMode>() {
    static const auto cases = casesOf(logModeCases);
    return cases;
}
template <> const std::vector<DisplayMode>& allCases<DisplayMode>() {
    static const auto cases = casesOf(displayModeCases);
    return cases;
}
template <> const std::vector<ExportFormat>& allCases<ExportFormat>() {
    static const auto cases = casesOf(exportFormatCases);
    return cases;
}

const std::vector<std::string>& SoundCatalog::names() {
    // normalized() compares sound names with this list exactly, so removing or respelling one
    // turns settings that use it into "Ping".
    static const std::vector<std::string> list = {"System", "Basso", "Blow",   "Bottle",    "Frog",
                                                  "Funk",   "Glass", "Hero",   "Morse",     "Ping",
                                                  "Pop",    "Purr",  "Sosumi", "Submarine", "Tink"};
    return list;
}

// --- AppSettings ------------------------------------------------------------------------------

std::vector<std::string> AppSettings::defaultVisibleColumns() {
    // These names go to JSON as they stand, in this order. They also replace an empty column list
    // in normalized().
    return {"hostName",      "ipAddress",  "description", "status",  "succeeded", "failed",
            "percentFailed", "lastPingMs", "average",     "minimum", "maximum"};
}

// Works on a copy and leaves the object itself unchanged. Nothing is refused: a value out of range
// moves to the nearest limit, so an interval of 0 becomes 1 and a ttl of 300 becomes 255. Applying
// it a second time changes nothing.
AppSettings AppSettings::normalized() const {
    AppSettings s = *this;
    clampInto(s.intervalSeconds, 1, 86400);
    clampInto(s.timeoutMs, 100, 120000);
    clampInto(s.payloadSize, 0, 65507);
    clampInto(s.maxConcurrent, 1, 4096);
    clampInto(s.attempts, 1, 10);
    clampInto(s.ttl, 0, 255);
    clampInto(s.alertAfterConsecutive, 1, 100000);
    clampInto(s.historyLimit, 10, 200000);
    clampInto(s.autoExportSeconds, 1, 86400);
    clampInto(s.expansionLimit, 1, 1048576);
    // NaN has no place in the range; it can only come from code, never from JSON.
    s.fontSize = std::isnan(s.fontSize) ? 13.0 : std::clamp(s.fontSize, 10.0, 22.0);

    // Line ends become "\n" only. Text without a carriage return skips the copying altogether.
    if (s.hostList.find('\r') != std::string::npos) {
        std::string text;
        // The result is never longer than the source, so one reservation is enough.
        text.reserve(s.hostList.size());
        for (std::size_t i = 0; i < s.hostList.size(); ++i) {
            const char c = s.hostList[i];
            if (c == '\r') {
                text.push_back('\n');
                // The "\n" of a "\r\n" pair is skipped, so the pair gives one line break:
                // "a\r\nb\rc" becomes "a\nb\nc".
                if (i + 1 < s.hostList.size() && s.hostList[i + 1] == '\n') {
                    ++i;
                }
            } else {
                text.push_back(c);
            }
        }
        s.hostList = std::move(text);
    }

    // Only an empty list is replaced; the names in a filled one are not checked here.
    if (s.visibleColumns.empty()) {
        s.visibleColumns = defaultVisibleColumns();
    }
    // Starting hidden is allowed only together with the menu bar icon; without the icon the flag
    // is switched off.
    if (s.startHidden && !s.menuBarIcon) {
        s.startHidden = false;
    }
    const auto& sounds = SoundCatalog::names();
    if (std::find(sounds.begin(), sounds.end(), s.soundName) == sounds.end()) {
        s.soundName = "Ping";
    }
    return s;
}

// Can be called on settings that were never normalised. Its limits repeat those in normalized(),
// so the two places must be changed together; an expansionLimit of 0 reaches the parser as 1.
ParseOptions AppSettings::parseOptions() const {
    ParseOptions options;
    options.format = hostListFormat;
    options.skipFirstInCIDR = skipFirstInCIDR;
    options.skipLastInCIDR = skipLastInCIDR;
    // Same range as normalisation, so a stray unnormalised value cannot reach the parser.
    options.expansionLimit = std::clamp<std::int64_t>(expansionLimit, 1, 1048576);
    return options;
}

std::string AppSettings::encode() const {
    // Invalid UTF-8 in a text field is written as U+FFFD rather than failing the whole file.
    return toJson(*this).dump(2, ' ', false, Json::error_handler_t::replace);
}

// The strict route: a single missing, null or mistyped key fails the whole text. Ranges are not
// enforced, so a ttl of 300 comes back as 300 until the caller applies normalized().
std::optional<AppSettings> AppSettings::decode(std::string_view json, std::string* error) {
    Json root;
    try {
        // Malformed JSON makes parse() throw; the handler turns that into nullopt, so syntax
        // errors do not leave this function as exceptions.
        root = Json::parse(json.begin(), json.end());
    } catch (const std::exception& e) {
        if (error != nullptr) {
            *error = readable(e.what());
        }
        return std::nullopt;
    }
    return decodeObject(root, error);
}

// The tolerant route for saved files. Keys that are absent or null take their defaults, so a file
// written before a setting existed still loads. A value of the wrong type or an unknown
// enumeration text still fails the whole file.
std::optional<AppSettings> AppSettings::decodeStored(std::string_view bytes, std::string* error) {
    Json stored;
    try {
        stored = Json::parse(bytes.begin(), bytes.end());
    } catch (const std::exception& e) {
        if (error != nullptr) {
            *error = readable(e.what());
        }
        return std::nullopt;
    }
    // An array passes this test, but nothing is read from it: the result is then the normalised
    // defaults.
    if (!stored.is_object() && !stored.is_array()) {
        if (error != nullptr) {
            *error = "expected a JSON object or array at the top";
        }
        return std::nullopt;
    }

    // A full set of defaults as the base is what satisfies the strict reader when the file lacks
    // keys.
    Json merged = toJson(AppSettings());
    if (stored.is_object()) {
        // Tests for the key, not its value: a file with "attempts": null also counts as having it,
        // and its other values are then taken as written.
        const bool hasAttempts = stored.contains("attempts");
        for (auto it = stored.begin(); it != stored.end(); ++it) {
            const std::string& key = it.key();
            Json& value = it.value();
            // Skipped so that the default stays; copied over, the null would make decodeObject()
            // fail.
            if (value.is_null()) {
                continue;
            }
            // Files written before "attempts" existed carried the old defaults of these two.
            if (!hasAttempts && key == "maxConcurrent" && isInteger(value, 50)) {
                // {"maxConcurrent": 50} alone loads as 200. With "attempts" in the file 50 stays
                // 50, and 60 stays 60 in either case.
                merged[key] = 200;
            } else if (!hasAttempts && key == "expansionLimit" && isInteger(value, 4096)) {
                // Follows the same rule, so 4096 or 4096.0 becomes 65536 only in a file without
                // "attempts".
                merged[key] = 65536;
            } else {
                // Moved, not copied: a deeply nested stored value costs no recursion.
                merged[key] = std::move(value);
            }
        }
    }

    // Keys unknown to the reader may have been merged in as well; they are ignored here and so are
    // absent from the next encode().
    auto decoded = decodeObject(merged, error);
    if (!decoded) {
        return std::nullopt;
    }
    // Runs last, on the merged values, so that the ranges and the rules between fields hold
    // whatever the file contained.
    return decoded->normalized();
}

} // namespace sl
