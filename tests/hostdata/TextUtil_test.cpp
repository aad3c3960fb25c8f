// Trimming and lower-casing as the search field and the path settings use them.

#include "hostdata/TextUtil.h"

#include <gtest/gtest.h>

namespace sl {
namespace {

TEST(TextUtil, TrimmedAsTable) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"   ", ""},
        {" \t\r\n a b \n", "a b"},
        {"\u3000\u00A0wide\u2028", "wide"},
        {"\u2003x\u2009y\u205F", "x\u2009y"},
        {"caf\u00E9", "caf\u00E9"},
        {"\u00E9 ", "\u00E9"},
        {"\xE2\x80", "\xE2\x80"}, // a cut-off sequence is kept, not read past
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(TextUtil::trimmed(in), out) << in;
}

TEST(TextUtil, LowerCasedAsTable) {
    const std::pair<std::string, std::string> cases[] = {
        {"ROUTER-1.Example", "router-1.example"},
        {"\u00C4RGER \u0130STANBUL", "\u00E4rger i\u0307stanbul"},
        {"\u0394\u0395\u039B\u03A4\u0391", "\u03B4\u03B5\u03BB\u03C4\u03B1"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(TextUtil::lowerCased(in), out) << in;
}

} // namespace
} // namespace sl
