/*
 * Tests the update feedback request: the form body FeedbackBody builds from a CFeedback and a
 * CSystemDescription, the blank-comment check SendFeedback runs before any network use, the
 * helpers that turn a kernel release, a locale name and os-release text into the system
 * description, and the choice texts the form shows.
 */
#include "update/Feedback.h"

#include <gtest/gtest.h>

namespace qv::update
{
namespace
{
// The fixed Action, Protocol and application fields come first, then the system and form fields in
// a set order; values are percent-encoded with uppercase hex, spaces as %20, and UTF-8 bytes one
// by one.
TEST(UpdateFeedbackBodyTest, FieldsInOrderAndEveryValueEncoded)
{
    CSystemDescription system;
    system.strVersion = "6.1";
    system.strBuild = "0";
    system.strLangId = "0x0407";
    system.strAdditional = "Debian GNU/Linux 12 (bookworm)";
    CFeedback feedback{"A bug", "Annoying", "At work", "a+b@example.test",
                       "x=1&y=2 \xC3\xA4\xE2\x82\xAC"};
    EXPECT_EQ("Action=Feedback&Protocol=1.0&app_name=Quorvane&app_version=1.4.2&ostype=Linux"
              "&version=6.1&build=0&langid=0x0407"
              "&additional=Debian%20GNU%2FLinux%2012%20%28bookworm%29"
              "&about=A%20bug&problem=Annoying&used=At%20work&email=a%2Bb%40example.test"
              "&comment=x%3D1%26y%3D2%20%C3%A4%E2%82%AC",
              FeedbackBody(feedback, system));
}

// Only blanks, tabs and line breaks count as empty; any other character, even a lone period, makes
// the comment non-empty.
TEST(UpdateFeedbackBodyTest, CommentOfBlanksAndLineBreaksIsEmpty)
{
    const struct
    {
        const char* pszComment;
        bool bEmpty;
    } cases[] = {{"", true},   {" ", true},      {" \t\r\n ", true},
                 {"x", false}, {" x \n", false}, {"\n.\n", false}};
    for (const auto& c : cases)
        EXPECT_EQ(c.bEmpty, IsCommentEmpty(c.pszComment)) << '"' << c.pszComment << '"';
}

TEST(UpdateFeedbackBodyTest, EmptyCommentIsRefusedBeforeAnyRequest)
{
    CServerConfig config;
    config.strBase = "http://127.0.0.1:1"; // never contacted
    std::string strMessage;
    for (const char* pszComment : {"", "  \n\t"})
    {
        CFeedback feedback;
        feedback.strComment = pszComment;
        // The check runs before any request, so -1 and the message come back for both blank
        // comments.
        EXPECT_EQ(-1, SendFeedback(config, feedback, {}, strMessage));
        EXPECT_EQ("The 'Comment' field cannot be empty!", strMessage);
    }
}

TEST(UpdateSystemDescriptionTest, KernelLocaleAndDistribution)
{
    std::string strVersion, strBuild;
    // The first two numbers become the version and the third the build, so "6.1.0-18-amd64" gives
    // "6.1" and "0"; an empty release gives "0.0".
    SplitKernelRelease("6.1.0-18-amd64", strVersion, strBuild);
    EXPECT_EQ("6.1", strVersion);
    EXPECT_EQ("0", strBuild);
    SplitKernelRelease("6.18.44-fc-v1607", strVersion, strBuild);
    EXPECT_EQ("6.18", strVersion);
    EXPECT_EQ("44", strBuild);
    SplitKernelRelease("", strVersion, strBuild);
    EXPECT_EQ("0.0", strVersion);

    EXPECT_EQ("0x0409", LanguageIdOf("en_US.UTF-8"));
    EXPECT_EQ("0x0407", LanguageIdOf("de_CH.UTF-8"));
    EXPECT_EQ("0x040c", LanguageIdOf("fr"));
    // A locale without a known language, such as "C" or the empty text, falls back to 0x0400.
    EXPECT_EQ("0x0400", LanguageIdOf("C.UTF-8"));
    EXPECT_EQ("0x0400", LanguageIdOf(""));

    EXPECT_EQ("Debian GNU/Linux 12 (bookworm)",
              PrettyNameOf("NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 "
                           "(bookworm)\"\nID=debian\n"));
    // The value is taken from PRETTY_NAME with double or single quotes removed, and the text is
    // empty when that key is missing.
    EXPECT_EQ("Arch Linux", PrettyNameOf("PRETTY_NAME='Arch Linux'"));
    EXPECT_EQ("", PrettyNameOf("ID=x\n"));
}

TEST(UpdateFeedbackFormTest, ChoicesAsTheFormShowsThem)
{
    EXPECT_STREQ("The program in general", kAboutChoices[0]);
    EXPECT_STREQ("Intolerable", kProblemChoices[3]);
    EXPECT_STREQ("Both at home and work", kUsedChoices[2]);
}
} // namespace
} // namespace qv::update
