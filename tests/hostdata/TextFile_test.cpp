#include "hostdata/TextFile.h"

#include "hostdata/AtomicFile.h"
#include "hostdata/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace sl {
namespace {

using namespace std::string_literals;

TEST(TextFileTest, DecodesByByteOrderMarkAndRepairsUTF8) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;
    } const cases[] = {
        {"utf16 little-endian", "\xFF\xFEh\0i\0"s, "hi"},
        {"utf16 big-endian", "\xFE\xFF\0h\0i"s, "hi"},
        {"utf16 surrogate pair", "\xFF\xFE\x3D\xD8\x00\xDE"s, "\U0001F600"},
        {"utf16 mark only", "\xFF\xFE"s, ""},
        {"utf16 keeps CR LF",
         "\xFF\xFE"
         "a\0\r\0\n\0"s,
         "a\r\n"},
        // A broken UTF-16 body falls back to repaired UTF-8 of the whole data, mark included.
        {"utf16 odd length",
         "\xFF\xFE"
         "A"s,
         "\uFFFD\uFFFDA"},
        {"utf16 lone surrogate",
         "\xFF\xFE\x00\xD8"
         "A\0"s,
         "\uFFFD\uFFFD\0\uFFFDA\0"s},
        {"utf8 mark dropped",
         "\xEF\xBB\xBF"
         "ab"s,
         "ab"},
        {"utf8 mark then bad byte",
         "\xEF\xBB\xBF"
         "a\xFF"
         "b"s,
         "a\uFFFDb"},
        {"latin-1 byte", "\xE9"s, "\uFFFD"},
        {"latin-1 word", "caf\xE9 host"s, "caf\uFFFD host"},
        {"truncated sequence", "a\xE2\x82"s, "a\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80"s, "\uFFFD\uFFFD\uFFFD"},
        {"valid utf8", "h\xC3\xA9llo\r\n\xE2\x82\xAC"s, "h\xC3\xA9llo\r\n\xE2\x82\xAC"s},
        {"nul byte kept", "a\0b"s, "a\0b"s},
        {"empty", ""s, ""s},
    };
    test::TempFolder folder;
    for (const Case& c : cases) {
        EXPECT_EQ(TextFile::decode(c.bytes), c.expected) << c.name;
        const auto file = folder / "hosts.txt";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
        EXPECT_EQ(TextFile::read(file), c.expected) << c.name << " (from file)";
    }
}

TEST(TextFileTest, UnreadableFilesThrowTheSystemMessage) {
    test::TempFolder folder;
    try {
        TextFile::read(folder / "missing.txt");
        FAIL() << "no error for a missing file";
    } catch (const FileError& error) {
        EXPECT_STREQ(error.what(), "No such file or directory");
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    }
    std::string message;
    EXPECT_EQ(TextFile::tryRead(folder / "missing.txt", &message), std::nullopt);
    EXPECT_EQ(message, "No such file or directory");
    const auto file = folder / "hosts.txt";
    std::ofstream(file, std::ios::binary) << "\xFF\xFEh\0"s;
    EXPECT_EQ(TextFile::tryRead(file), "h");
    try {
        TextFile::read(folder.path());
        FAIL() << "no error for a folder";
    } catch (const FileError& error) {
        EXPECT_STREQ(error.what(), "Is a directory");
    }
}

} // namespace
} // namespace sl
