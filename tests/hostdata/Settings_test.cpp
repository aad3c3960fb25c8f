/*
 * Checks how the application settings are written as JSON, read back and repaired. Two readers are
 * compared: decodeStored fills gaps from the defaults, migrates older files and normalises, while
 * decode wants every key and changes nothing. Most tests write a small document, decode it and
 * look at the result through the encoder's own output, so a table row can name a field by its key.
 * The rest cover error texts, enumeration words, sound names and the options passed to the host
 * list parser.
 */
#include "hostdata/Settings.h"
#include "hostdata/TextFile.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using sl::AppSettings;
using Json = nlohmann::json;

namespace {

// Field values as the encoder writes them, so a case can name any field by its key.
Json fieldsOf(const AppSettings& s) {
    return Json::parse(s.encode());
}

// Reports a failed decode without ending the test and returns the defaults, so a loop over many
// cases carries on with the next one.
AppSettings storedOrFail(const std::string& bytes) {
    std::string error;
    auto decoded = AppSettings::decodeStored(bytes, &error);
    EXPECT_TRUE(decoded.has_value()) << bytes << " -> " << error;
    return decoded.value_or(AppSettings());
}

} // namespace

// The defaults must already be in normal form, or a fresh settings object would change as soon as
// it was saved and read again.
TEST(Settings, DefaultsAreAlreadyNormalAndEncodeAll51KeysSorted) {
    const AppSettings defaults;
    EXPECT_EQ(defaults.normalized(), defaults);

    const Json j = fieldsOf(defaults);
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j.size(), 51u);
    const std::string text = defaults.encode();
    std::string previous;
    for (const auto& [key, value] : j.items()) {
        EXPECT_LT(previous, key);
        previous = key;
    }
    // Sorted on disk too, not only after parsing.
    EXPECT_LT(text.find("\"allowIPv6\""), text.find("\"alternateRows\""));
    EXPECT_LT(text.find("\"visibleColumns\""), text.find("\"windowTitle\""));
    EXPECT_NE(text.find('\n'), std::string::npos);

    EXPECT_EQ(j["intervalSeconds"], 30);
    // Whole-number settings are written as integers, while the font size stays a floating-point
    // number even when it is whole.
    EXPECT_TRUE(j["intervalSeconds"].is_number_integer());
    EXPECT_TRUE(j["fontSize"].is_number_float());
    EXPECT_EQ(j["soundName"], "Ping");
    EXPECT_EQ(j["autoExportFormat"], "csv");
    EXPECT_EQ(j["lowerPaneMode"], "all");
    EXPECT_EQ(j["logMode"], "off");
    EXPECT_EQ(j["hostListFormat"], "automatic");
    // Arrays compare element by element, so this fixes the order of the default columns as well as
    // their names.
    EXPECT_EQ(j["visibleColumns"],
              Json({"hostName", "ipAddress", "description", "status", "succeeded", "failed", "percentFailed",
                    "lastPingMs", "average", "minimum", "maximum"}));
}

TEST(Settings, NormalisationClampsEveryNumberToItsRange) {
    struct Case {
        const char* key;
        std::int64_t low, high;
    };
    // Lowest and highest value allowed for each key, both included.
    const Case cases[] = {
        {"intervalSeconds", 1, 86400},        {"timeoutMs", 100, 120000},   {"payloadSize", 0, 65507},
        {"maxConcurrent", 1, 4096},           {"attempts", 1, 10},          {"ttl", 0, 255},
        {"alertAfterConsecutive", 1, 100000}, {"historyLimit", 10, 200000}, {"autoExportSeconds", 1, 86400},
        {"expansionLimit", 1, 1048576},
    };
    constexpr auto minI = std::numeric_limits<std::int64_t>::min();
    constexpr auto maxI = std::numeric_limits<std::int64_t>::max();
    for (const auto& c : cases) {
        // Each range is probed at and just beyond its ends and at the 64-bit extremes. For ttl, 0
        // to 255, the stored values min, -1, 0, 1, 255, 256 and max come back as 0, 0, 0, 1, 255,
        // 255 and 255.
        const std::pair<std::int64_t, std::int64_t> probes[] = {
            {minI, c.low},    {c.low - 1, c.low},   {c.low, c.low}, {c.low + 1, c.low + 1},
            {c.high, c.high}, {c.high + 1, c.high}, {maxI, c.high},
        };
        for (auto [stored, expected] : probes) {
            Json doc = {{"attempts", 2}}; // "attempts" present: no migration
            // When the key under test is "attempts" itself, this replaces the 2 set above, so that
            // range is probed too.
            doc[c.key] = stored;
            const Json out = fieldsOf(storedOrFail(doc.dump()));
            EXPECT_EQ(out[c.key].get<std::int64_t>(), expected) << c.key << " = " << stored;
        }
    }

    // The sizes are kept as text and pasted into the document, so the reader also meets whole
    // numbers and exponents where it wants a double.
    const std::pair<const char*, double> fonts[] = {{"5", 10.0},    {"10", 10.0}, {"13.5", 13.5},
                                                    {"22", 22.0},   {"40", 22.0}, {"-1e308", 10.0},
                                                    {"1e308", 22.0}};
    for (auto [stored, expected] : fonts) {
        const auto s = storedOrFail(std::string("{\"fontSize\": ") + stored + "}");
        EXPECT_EQ(s.fontSize, expected) << stored;
    }
}

TEST(Settings, NormalisationRepairsTextsListsAndFlags) {
    AppSettings s;
    // CR LF counts as one line break and a lone CR as one too. In "d\r\r\ne" the first CR stands
    // alone and the other belongs to CR LF, which leaves two breaks.
    s.hostList = "a\r\nb\rc\n\r\nd\r\r\ne\r";
    s.visibleColumns = {};
    // Starting hidden is allowed only with the menu bar icon on; without it normalisation turns
    // the flag off.
    s.startHidden = true;
    s.menuBarIcon = false;
    s.soundName = "ping";
    s.windowTitle = "  spaced  ";
    const AppSettings before = s;

    const AppSettings n = s.normalized();
    // normalized() returns a repaired copy, so a caller has to use the result.
    EXPECT_EQ(s, before); // the original is untouched
    EXPECT_EQ(n.hostList, "a\nb\nc\n\nd\n\ne\n");
    EXPECT_EQ(n.visibleColumns, AppSettings::defaultVisibleColumns());
    EXPECT_FALSE(n.startHidden);
    EXPECT_EQ(n.soundName, "Ping");
    EXPECT_EQ(n.windowTitle, "  spaced  ");

    s.menuBarIcon = true;
    // An unknown column name is kept. Just an empty list is replaced by the default columns.
    s.visibleColumns = {"noSuchColumn"};
    EXPECT_TRUE(s.normalized().startHidden);
    EXPECT_EQ(s.normalized().visibleColumns, std::vector<std::string>{"noSuchColumn"});

    for (const auto& name : sl::SoundCatalog::names()) {
        s.soundName = name;
        EXPECT_EQ(s.normalized().soundName, name);
    }
    // Sound names must match exactly, including letter case and trailing blanks; anything else
    // becomes "Ping".
    for (const char* bad : {"", "ping", "PING", "Ping ", "Beep"}) {
        s.soundName = bad;
        EXPECT_EQ(s.normalized().soundName, "Ping") << bad;
    }

    // Every ordered comparison with NaN is false, so clamping alone would not catch it. It becomes
    // the default 13.0 and not an end of the range.
    AppSettings nanFont;
    nanFont.fontSize = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(nanFont.normalized().fontSize, 13.0);
}

TEST(Settings, DecodeStoredMergesOverDefaults) {
    struct Case {
        const char* stored;
        const char* key;
        Json expected;
    };
    // Besides clamping, the rows cover null read as the default, whole numbers written as 60.0 or
    // 1e3, unknown keys that are skipped, and a byte order mark in front of the document.
    const Case cases[] = {
        {R"({"intervalSeconds": 0})", "intervalSeconds", 1},
        {R"({"timeoutMs": 5})", "timeoutMs", 100},
        {R"({"ttl": -3})", "ttl", 0},
        {R"({"fontSize": 40})", "fontSize", 22.0},
        {R"({"timeoutMs": null})", "timeoutMs", 2000},
        {R"({"soundName": "ping"})", "soundName", "Ping"},
        {R"({"soundName": "Glass"})", "soundName", "Glass"},
        {R"({"visibleColumns": []})", "visibleColumns", Json(AppSettings::defaultVisibleColumns())},
        {R"({"visibleColumns": ["bogus"]})", "visibleColumns", Json({"bogus"})},
        {R"({"startHidden": true, "menuBarIcon": false})", "startHidden", false},
        {R"({"startHidden": true, "menuBarIcon": true})", "startHidden", true},
        {R"({"hostList": "a\r\nb\rc"})", "hostList", "a\nb\nc"},
        {R"({"displayMode": "down"})", "displayMode", "down"},
        {R"({"autoExportFormat": "verticalHTML"})", "autoExportFormat", "verticalHTML"},
        {R"({"noSuchKey": {"deep": [1, 2]}, "ttl": 64})", "ttl", 64},
        {R"({"intervalSeconds": 60.0})", "intervalSeconds", 60},
        {R"({"intervalSeconds": 1e3})", "intervalSeconds", 1000},
        {R"({"fontSize": 15})", "fontSize", 15.0},
        {"\xEF\xBB\xBF{\"ttl\": 7}", "ttl", 7},
        {"  {\n\t\"ttl\" :\r\n 8 }  ", "ttl", 8},
    };
    const Json defaults = fieldsOf(AppSettings());
    for (const auto& c : cases) {
        const Json out = fieldsOf(storedOrFail(c.stored));
        EXPECT_EQ(out[c.key], c.expected) << c.stored;
        // Every field the case does not touch keeps its default.
        for (const auto& [key, value] : defaults.items()) {
            // A field counts as touched when its key occurs in the stored text, so the rows that
            // set two flags are not blamed for the second one.
            if (key != c.key && key != "menuBarIcon" &&
                std::string(c.stored).find(key) == std::string::npos) {
                EXPECT_EQ(out[key], value) << c.stored << " changed " << key;
            }
        }
    }

    // A top-level array is accepted but its content is not used: the ttl of 5 inside one has no
    // effect. The strict reader refuses an array.
    for (const char* top : {"[]", "[1, 2, {\"ttl\": 5}]", "{}"}) {
        EXPECT_EQ(storedOrFail(top), AppSettings()) << top;
    }
}

// A file without the "attempts" key is taken as older. In it a maxConcurrent of exactly 50 becomes
// 200 and an expansionLimit of exactly 4096 becomes 65536, while the neighbours 51 and 4097 stay.
TEST(Settings, MigrationOnlyForFilesWithoutAttempts) {
    struct Case {
        const char* stored;
        // 0 marks a row whose decoding must fail. No valid result can be 0, since the range starts
        // at 1.
        std::int64_t maxConcurrent;
        std::int64_t expansionLimit;
    };
    // What counts is whether the key is there, not its value: "attempts": null still prevents the
    // migration. The two numbers are migrated independently of each other.
    const Case cases[] = {
        {R"({"maxConcurrent": 50})", 200, 65536},
        {R"({"maxConcurrent": 50, "attempts": 3})", 50, 65536},
        {R"({"maxConcurrent": 51})", 51, 65536},
        {R"({"maxConcurrent": 50.5})", 0, 0},       // a fraction: decoding fails (checked below)
        {R"({"maxConcurrent": 50.0})", 200, 65536}, // the reader takes 50.0 as 50
        {R"({"maxConcurrent": 5e1, "expansionLimit": 4096.0})", 200, 65536},
        {R"({"expansionLimit": 4.096e3})", 200, 65536},
        {R"({"maxConcurrent": 50.0, "expansionLimit": 4096.0, "attempts": 3})", 50, 4096},
        {R"({"expansionLimit": 4096})", 200, 65536},
        {R"({"expansionLimit": 4096, "attempts": 2})", 200, 4096},
        {R"({"expansionLimit": 4097})", 200, 4097},
        {R"({"maxConcurrent": 50, "expansionLimit": 4096})", 200, 65536},
        {R"({"maxConcurrent": 50, "expansionLimit": 4096, "attempts": null})", 50, 4096},
        {R"({"maxConcurrent": "50"})", 0, 0},
    };
    for (const auto& c : cases) {
        auto s = AppSettings::decodeStored(c.stored);
        if (c.maxConcurrent == 0) {
            EXPECT_FALSE(s.has_value()) << c.stored;
            continue;
        }
        // Has to stop on failure, because the lines below dereference the result.
        ASSERT_TRUE(s.has_value()) << c.stored;
        EXPECT_EQ(s->maxConcurrent, c.maxConcurrent) << c.stored;
        EXPECT_EQ(s->expansionLimit, c.expansionLimit) << c.stored;
    }
}

TEST(Settings, DecodeStoredRejectsWrongTypesAndNonJson) {
    // One field of the wrong type fails the whole document; it does not fall back to that field's
    // default as a missing key does. Enumeration words must match exactly, so "All" and "CSV" are
    // refused.
    const char* cases[] = {
        "",
        "not json",
        "{\"ttl\": 1",
        "{\"ttl\": 1} trailing",
        "42",
        "\"text\"",
        "null",
        "true",
        "{\"hostList\": \"\xFF\"}", // invalid UTF-8 inside a string
        R"({"intervalSeconds": "30"})",
        R"({"intervalSeconds": 30.5})",
        R"({"intervalSeconds": true})",
        R"({"intervalSeconds": [30]})",
        R"({"intervalSeconds": 9223372036854775808})",
        R"({"intervalSeconds": 18446744073709551615})",
        R"({"intervalSeconds": -9223372036854775809})",
        R"({"intervalSeconds": 1e30})",
        R"({"intervalSeconds": -9.3e18})",
        R"({"intervalSeconds": 1e17})", // beyond what a double holds exactly
        R"({"pingEvery": 1})",
        R"({"pingEvery": "true"})",
        R"({"hostList": 5})",
        R"({"soundName": false})",
        R"({"fontSize": "13"})",
        R"({"fontSize": true})",
        R"({"displayMode": "sideways"})",
        R"({"displayMode": "All"})",
        R"({"hostListFormat": 1})",
        R"({"logMode": ""})",
        R"({"lowerPaneMode": "failed"})",
        R"({"autoExportFormat": "CSV"})",
        R"({"visibleColumns": "hostName"})",
        R"({"visibleColumns": [1]})",
        R"({"visibleColumns": ["hostName", null]})",
        R"({"visibleColumns": {"a": "b"}})",
    };
    for (const char* bytes : cases) {
        std::string error;
        EXPECT_FALSE(AppSettings::decodeStored(bytes, &error).has_value()) << bytes;
        // A refusal must also explain itself, so callers can show the message without checking
        // whether it is empty.
        EXPECT_FALSE(error.empty()) << bytes;
    }

    // The signed 64-bit extremes themselves are integers and get clamped.
    EXPECT_EQ(storedOrFail(R"({"intervalSeconds": 9223372036854775807})").intervalSeconds, 86400);
    // The other extreme must not wrap round on its way to the clamp; it ends at the lower limit.
    EXPECT_EQ(storedOrFail(R"({"intervalSeconds": -9223372036854775808})").intervalSeconds, 1);
}

// The reader's message quotes what it read; from a file broken inside a long string, that would
// be the whole string in the status line.
TEST(Settings, ErrorMessagesStayReadableForLongInput) {
    const std::string longWord(60000, 'x');
    std::string twoByte;
    for (int i = 0; i < 30000; ++i)
        twoByte += "\xC3\xA9"; // é
    // The two rows of two-byte characters differ by one leading byte. A cut at a fixed byte
    // position would therefore split a character in one of them.
    struct Case {
        const char* name;
        std::string bytes;
        bool strict;
    } const cases[] = {
        {"line break inside a long string", R"({"hostList": ")" + longWord + "\n\"}", false},
        {"long string never closed", R"({"hostList": ")" + longWord, false},
        {"two-byte characters", R"({"hostList": ")" + twoByte + "\x01\"}", false},
        {"two-byte characters, one byte further", R"({"hostList": "x)" + twoByte + "\x01\"}", false},
        {"long unknown enumeration word", R"({"displayMode": ")" + longWord + R"("})", false},
        {"strict decoding", R"({"hostList": ")" + twoByte, true},
    };
    // Counts characters, not bytes: UTF-8 continuation bytes have the form 10xxxxxx and are left
    // out, so the two bytes of é count once.
    const auto characters = [](const std::string& text) {
        std::size_t n = 0;
        for (const char c : text)
            n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        return n;
    };
    for (const Case& c : cases) {
        std::string error;
        const auto decoded =
            c.strict ? AppSettings::decode(c.bytes, &error) : AppSettings::decodeStored(c.bytes, &error);
        EXPECT_FALSE(decoded.has_value()) << c.name;
        // At most 201 characters with the ellipsis included. The lower bound on the next line
        // makes sure that a useful part of the message is left.
        EXPECT_LE(characters(error), 201u) << c.name;
        EXPECT_GE(characters(error), 150u) << c.name << ": " << error;
        // The ellipsis takes three bytes in UTF-8, hence the last three bytes.
        EXPECT_EQ(error.substr(error.size() - 3), "\u2026") << c.name;
        // Valid UTF-8 comes back from this decoder unchanged, whereas half a character at the cut
        // would not.
        EXPECT_EQ(sl::TextFile::decode(error), error) << c.name << ": cut inside a character";
    }

    // A short message is given whole.
    std::string error;
    EXPECT_FALSE(AppSettings::decodeStored(R"({"displayMode": "sideways"})", &error).has_value());
    EXPECT_NE(error.find("sideways"), std::string::npos) << error;
    EXPECT_EQ(error.find("\u2026"), std::string::npos) << error;
}

// Starts from a complete document, then shows that out-of-range numbers and unknown sounds pass
// through as stored and that an extra key is ignored.
TEST(Settings, StrictDecodeNeedsEveryKeyAndDoesNotNormalise) {
    Json full = fieldsOf(AppSettings());
    full["intervalSeconds"] = 0;
    full["soundName"] = "nope";
    full["extra"] = "ignored";
    auto strict = AppSettings::decode(full.dump());
    ASSERT_TRUE(strict.has_value());
    EXPECT_EQ(strict->intervalSeconds, 0);
    EXPECT_EQ(strict->soundName, "nope");

    const Json defaults = fieldsOf(AppSettings());
    // Goes through the keys the encoder writes, so a newly added setting is covered without a
    // change here.
    for (const auto& [key, value] : defaults.items()) {
        Json missing = fieldsOf(AppSettings());
        missing.erase(key);
        std::string error;
        EXPECT_FALSE(AppSettings::decode(missing.dump(), &error).has_value()) << key;
        // The message has to name the missing key.
        EXPECT_NE(error.find(key), std::string::npos) << error;

        Json nulled = fieldsOf(AppSettings());
        // Null is refused here, although decodeStored reads it as the default.
        nulled[key] = nullptr;
        EXPECT_FALSE(AppSettings::decode(nulled.dump()).has_value()) << key;
    }
    EXPECT_FALSE(AppSettings::decode("[]").has_value());
}

TEST(Settings, RoundTripsNormalisedValues) {
    AppSettings a;
    // Quotes, a backslash, a tab, line feeds and multi-byte characters test the escaping both
    // ways. There is no CR, since normalising would turn it into a line feed.
    a.hostList = "Group: Core\n10.0.0.1 router \"main\"\n\xE2\x9C\x93 h\xC3\xA9te\\/x\n\t# c";
    a.hostListFormat = sl::HostListFormat::described;
    a.pingEvery = false;
    a.intervalSeconds = 86400;
    a.timeoutMs = 100;
    a.payloadSize = 0;
    a.maxConcurrent = 4096;
    a.allowIPv6 = true;
    a.attempts = 10;
    a.windowTitle = "Title \"quoted\" </end>";
    a.ttl = 255;
    a.soundName = "System";
    a.failureCommand = "say '%HostName%' && echo \"$x\"";
    a.lowerPaneMode = sl::LowerPaneMode::statusChange;
    a.historyLimit = 10;
    a.autoExportFormat = sl::ExportFormat::xml;
    a.logMode = sl::LogMode::failedOnly;
    a.expansionLimit = 1;
    // Needed for the next line: without the icon, normalisation would switch startHidden off
    // again.
    a.menuBarIcon = true;
    a.startHidden = true;
    a.displayMode = sl::DisplayMode::up;
    a.fontSize = 17.3;
    a.visibleColumns = {"maximum", "hostName", "unknownKey"};
    a.didConfigure = true;

    // For values already in normal form the strict and the lenient reader must agree, so both are
    // run on the same text.
    for (const AppSettings& value : {AppSettings().normalized(), a.normalized()}) {
        // Normalising a second time must change nothing; the equalities below depend on it.
        ASSERT_EQ(value, value.normalized());
        auto strict = AppSettings::decode(value.encode());
        ASSERT_TRUE(strict.has_value());
        EXPECT_EQ(*strict, value);
        auto stored = AppSettings::decodeStored(value.encode());
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(*stored, value);
    }

    // "attempts" is always written, so a saved 50 is never migrated on the next read.
    AppSettings fifty;
    // Both numbers are ones that an older file would have migrated, 50 to 200 and 4096 to 65536.
    fifty.maxConcurrent = 50;
    fifty.expansionLimit = 4096;
    EXPECT_EQ(AppSettings::decodeStored(fifty.encode()), fifty);
}

TEST(Settings, HostileInputNeverCrashes) {
    // Invalid UTF-8 from elsewhere (a command-line title, say) still gives a readable file.
    AppSettings bad;
    bad.windowTitle = "a\xFF\xFE";
    const std::string text = bad.encode();
    auto back = AppSettings::decodeStored(text);
    ASSERT_TRUE(back.has_value());
    // The two invalid bytes each become one replacement character, U+FFFD, which is EF BF BD in
    // UTF-8.
    EXPECT_EQ(back->windowTitle, "a\xEF\xBF\xBD\xEF\xBF\xBD");

    // Nesting this deep must not exhaust the stack. Under an unknown key it is skipped and the
    // defaults result, under hostList it is the wrong type, and the unclosed brackets are
    // malformed.
    const int depth = 200000;
    const std::string deep = std::string(depth, '[') + std::string(depth, ']');
    EXPECT_EQ(storedOrFail("{\"junk\": " + deep + "}"), AppSettings());
    EXPECT_FALSE(AppSettings::decodeStored("{\"hostList\": " + deep + "}").has_value());
    EXPECT_FALSE(AppSettings::decodeStored(std::string(depth, '[')).has_value());
    // The explicit length of 11 keeps the NUL byte inside the text; without it the string would
    // end right after the colon.
    EXPECT_FALSE(AppSettings::decodeStored(std::string("{\"ttl\":\0 1}", 11)).has_value());
}

TEST(Settings, EnumerationTables) {
    using sl::allCases;
    using sl::fromRaw;
    struct Row {
        std::string raw, title;
    };
    // The tag serves only to pass the enumeration type; its value is not used. Rows must follow
    // the order of allCases, because both are read with the same index.
    auto check = [](auto tag, const std::vector<Row>& rows) {
        using E = decltype(tag);
        const auto& cases = allCases<E>();
        ASSERT_EQ(cases.size(), rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(sl::rawValue(cases[i]), rows[i].raw);
            EXPECT_EQ(sl::title(cases[i]), rows[i].title);
            EXPECT_EQ(fromRaw<E>(rows[i].raw), cases[i]);
            // Works because the raw words start with a lower-case letter. "automatic" becomes
            // "Automatic", which is also its title, so the check shows that titles are not
            // accepted as raw words.
            std::string upper = rows[i].raw;
            upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
            EXPECT_FALSE(fromRaw<E>(upper).has_value()) << upper;
            EXPECT_FALSE(fromRaw<E>(rows[i].raw + " ").has_value());
        }
        EXPECT_FALSE(fromRaw<E>("").has_value());
    };
    check(sl::HostListFormat{},
          {{"automatic", "Automatic"}, {"plain", "Hosts only"}, {"described", "IP and description"}});
    check(sl::LowerPaneMode{}, {{"all", "Every ping"},
                                {"failedOnly", "Failed pings only"},
                                {"statusChange", "Status changes"},
                                {"off", "Don't keep history"}});
    check(sl::LogMode{}, {{"off", "Off"}, {"all", "All pings"}, {"failedOnly", "Failed pings only"}});
    check(sl::DisplayMode{}, {{"all", "All hosts"}, {"up", "Succeeded only"}, {"down", "Failed only"}});
    check(sl::ExportFormat{}, {{"text", "Text"},
                               {"tab", "Tab-delimited"},
                               {"csv", "CSV"},
                               {"tabular", "Tabular text"},
                               {"html", "HTML"},
                               {"verticalHTML", "HTML (vertical)"},
                               {"xml", "XML"}});

    // In the order of allCases: text, tab-delimited and tabular output share txt, and both HTML
    // forms share html.
    const std::vector<std::string> extensions = {"txt", "txt", "csv", "txt", "html", "html", "xml"};
    for (std::size_t i = 0; i < extensions.size(); ++i) {
        EXPECT_EQ(sl::fileExtension(allCases<sl::ExportFormat>()[i]), extensions[i]);
    }

    const std::vector<std::string> sounds = {"System", "Basso", "Blow",   "Bottle",    "Frog",
                                             "Funk",   "Glass", "Hero",   "Morse",     "Ping",
                                             "Pop",    "Purr",  "Sosumi", "Submarine", "Tink"};
    EXPECT_EQ(sl::SoundCatalog::names(), sounds);
}

// Default settings must give default parse options, and each later change has to show up in its
// own member.
TEST(Settings, ParseOptionsFollowTheSettings) {
    AppSettings s;
    EXPECT_EQ(s.parseOptions(), sl::ParseOptions{});
    s.hostListFormat = sl::HostListFormat::plain;
    s.skipFirstInCIDR = true;
    s.skipLastInCIDR = true;
    s.expansionLimit = 300;
    // Filled by position: format, skip first, skip last, limit.
    const sl::ParseOptions expected{sl::HostListFormat::plain, true, true, 300};
    EXPECT_EQ(s.parseOptions(), expected);
    s.expansionLimit = 0;
    // The limit is raised to 1 here too, so options taken from settings that were not normalised
    // equal those taken after normalising.
    EXPECT_EQ(s.parseOptions().expansionLimit, 1);
    EXPECT_EQ(s.parseOptions(), s.normalized().parseOptions());
}
