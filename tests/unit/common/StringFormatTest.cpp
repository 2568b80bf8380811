/*
 * Checks Format with a 5000-character argument and a literal "%". Split treats each character of
 * the separator set as a break and keeps empty fields, so empty input gives one empty field. Trim
 * strips spaces, tabs, CR and LF. EqualsNoCase ignores case but not length.
 */
#include <gtest/gtest.h>

#include "common/StringFormat.h"

using namespace qv;

TEST(StringFormat, FormatsLongTexts)
{
    std::string strLong(5000, 'x');
    EXPECT_EQ(Format("%s-%d", strLong.c_str(), 7), strLong + "-7");
    EXPECT_EQ(Format("%%"), "%");
}

TEST(StringFormat, SplitKeepsEmptyFields)
{
    EXPECT_EQ(Split("a,b;;c", ",;"), (std::vector<std::string>{"a", "b", "", "c"}));
    EXPECT_EQ(Split("", ","), (std::vector<std::string>{""}));
}

TEST(StringFormat, TrimAndCase)
{
    EXPECT_EQ(Trim(" \t a b \r\n"), "a b");
    EXPECT_EQ(Trim("   "), "");
    EXPECT_TRUE(EqualsNoCase("/I", "/i"));
    EXPECT_FALSE(EqualsNoCase("/i", "/ii"));
}
