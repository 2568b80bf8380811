#include <gtest/gtest.h>

#include "common/Utf8Text.h"

using namespace qv;

namespace
{
// "é" is 2 bytes, "€" 3, "😀" 4.
TEST(Utf8Text, TruncateNeverSplitsACharacter)
{
    const struct
    {
        const char* pszText;
        size_t nMax;
        const char* pszExpected;
    } arrCases[] = {
        {"abc", 5, "abc"},
        {"abc", 3, "abc"},
        {"abc", 0, ""},
        {"ab\xC3\xA9", 3, "ab"},         // cut after the lead byte of a 2-byte character
        {"ab\xC3\xA9", 4, "ab\xC3\xA9"}, // the character ends at the limit
        {"a\xE2\x82\xAC"
         "b",
         2, "a"}, // 3-byte character, cut after 1 of 3
        {"a\xE2\x82\xAC"
         "b",
         3, "a"}, // cut after 2 of 3
        {"a\xE2\x82\xAC"
         "b",
         4, "a\xE2\x82\xAC"},
        {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 7, "\xF0\x9F\x98\x80"}, // 4-byte, cut after 3 of 4
        {"\xF0\x9F\x98\x80", 1, ""},
        // Invalid bytes belong to no character: they are cut where the limit falls.
        {"ab\xFF\xFE", 3, "ab\xFF"},
        {"a\x80\x80\x80\x80", 3, "a\x80\x80"},
        {"a\xE2\x82"
         "b",
         2, "a\xE2"}, // a 3-byte lead with one continuation only
        {"a\xC0\xAF"
         "b",
         2, "a\xC0"}, // overlong form of '/'
        {"\xED\xA0\x80"
         "b",
         2, "\xED\xA0"}, // a surrogate is no character
    };
    for (const auto& c : arrCases)
    {
        SCOPED_TRACE(testing::Message() << '"' << c.pszText << "\" to " << c.nMax);
        EXPECT_EQ(Utf8Truncate(c.pszText, c.nMax), c.pszExpected);
    }
}

TEST(Utf8Text, EscapeControlsKeepsOneLine)
{
    const struct
    {
        std::string strText;
        const char* pszExpected;
    } arrCases[] = {
        {"plain text, 'quoted' & 100%", "plain text, 'quoted' & 100%"},
        {"a\nb\r\nc\td", "a\\nb\\r\\nc\\td"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"\x1B[31mred\x7F", "\\x1B[31mred\\x7F"},
        {"\\\\host\\Processor(_Total)\\% Processor Time", // backslashes stay as typed
         "\\\\host\\Processor(_Total)\\% Processor Time"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"next\xC2\x85line \xC2\x9B", "next\\u0085line \\u009B"}, // C1 controls
        {"a\xE2\x80\xA8"
         "b\xE2\x80\xA9",
         "a\\u2028b\\u2029"},                 // line/paragraph separators
        {"Ger\xE4t \xFF", "Ger\\xE4t \\xFF"}, // not UTF-8
        {"\xE2\x82", "\\xE2\\x82"},           // cut short
    };
    for (const auto& c : arrCases)
    {
        SCOPED_TRACE(c.strText);
        const std::string strEscaped = EscapeControls(c.strText);
        EXPECT_EQ(strEscaped, c.pszExpected);
        EXPECT_EQ(EscapeControls(strEscaped), strEscaped); // escaping twice changes nothing
    }
}

TEST(Utf8Text, EscapeControlsCutsBetweenUnits)
{
    const struct
    {
        const char* pszText;
        size_t nMax;
        const char* pszExpected;
    } arrCases[] = {
        {"ab\ncd", 3, "ab"},                           // "\n" needs two bytes
        {"ab\ncd", 4, "ab\\n"}, {"a\x01", 4, "a"},     // "\x01" needs four
        {"a\x01", 5, "a\\x01"}, {"a\xC3\xA9", 2, "a"}, // never inside a character
        {"a\xC2\x85", 6, "a"},  {"a\xC2\x85", 7, "a\\u0085"},
    };
    for (const auto& c : arrCases)
    {
        SCOPED_TRACE(testing::Message() << '"' << c.pszText << "\" to " << c.nMax);
        EXPECT_EQ(EscapeControls(c.pszText, c.nMax), c.pszExpected);
    }
}
} // namespace
