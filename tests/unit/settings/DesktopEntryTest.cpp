/*
 * Tests the helpers for desktop-entry style text. It covers quoting one argument for an Exec line
 * and splitting such a line back into arguments. It also covers finding or setting one key inside
 * a named group while leaving every other line as it was.
 */
#include <gtest/gtest.h>

#include "platform/shell/DesktopEntry.h"

using namespace qv::shell;

TEST(DesktopEntry, ExecArgumentsRoundTrip)
{
    struct
    {
        std::string strArg;
        std::string strQuoted;
    } const kCases[] = {
        {"/usr/bin/quorvane", "/usr/bin/quorvane"},
        {"/opt/my apps/quorvane", "\"/opt/my apps/quorvane\""},
        {"/opt/a\"b$c`d\\e", "\"/opt/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e\""},
        {"/opt/100%/q", "/opt/100%%/q"},
        {"", "\"\""},
    };
    for (const auto& c : kCases)
    {
        EXPECT_EQ(QuoteExecArgument(c.strArg), c.strQuoted) << c.strArg;
        // Splitting the quoted form followed by " /i" must give back the original argument, even
        // an empty one, plus "/i".
        auto arr = SplitExec(QuoteExecArgument(c.strArg) + " /i");
        ASSERT_EQ(arr.size(), 2u) << c.strArg;
        EXPECT_EQ(arr[0], c.strArg);
        EXPECT_EQ(arr[1], "/i");
    }
}

TEST(DesktopEntry, FindKeyReadsOnlyTheGroupsOwnKey)
{
    // The comment line and the Exec of [Other] must not match in [Desktop Entry]. "Name[de]" is a
    // different key from "Name". Spaces around "=" and around the value are trimmed.
    const std::string strText = "# comment Exec=x\n[Other]\nExec=other\n[Desktop Entry]\n"
                                "Name[de]=Q\nName = Quorvane \nExec=/bin/q /i\n";
    EXPECT_EQ(FindKey(strText, "Desktop Entry", "Name").value_or("?"), "Quorvane");
    EXPECT_EQ(FindKey(strText, "Desktop Entry", "Exec").value_or("?"), "/bin/q /i");
    EXPECT_EQ(FindKey(strText, "Other", "Exec").value_or("?"), "other");
    EXPECT_FALSE(FindKey(strText, "Desktop Entry", "Hidden"));
}

TEST(DesktopEntry, SetKeyChangesOneLineAndKeepsTheRest)
{
    const std::string strText = "[Default Applications]\ntext/plain=gedit.desktop\n\n"
                                "[Added Associations]\nimage/png=eog.desktop;\n";
    // A new key goes after the group's last entry, before the blank line that precedes the next
    // group.
    std::string str = SetKey(strText, "Default Applications", "application/x-q", "q.desktop;");
    EXPECT_EQ(str, "[Default Applications]\ntext/plain=gedit.desktop\napplication/x-q=q.desktop;\n"
                   "\n[Added Associations]\nimage/png=eog.desktop;\n");
    str = SetKey(str, "Default Applications", "application/x-q", "r.desktop;");
    EXPECT_EQ(FindKey(str, "Default Applications", "application/x-q").value_or(""), "r.desktop;");
    // std::nullopt removes the line, and the text returns byte for byte to the original.
    str = SetKey(str, "Default Applications", "application/x-q", std::nullopt);
    EXPECT_EQ(str, strText);
    // On empty text, the group header is created along with the key.
    EXPECT_EQ(SetKey("", "G", "k", "v"), "[G]\nk=v\n");
}
