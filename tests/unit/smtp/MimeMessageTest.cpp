/*
 * Exercises the SMTP message model: date formatting in a chosen time zone, address rendering, and
 * splitting and validating recipient lists. It also covers the header and MIME parts a message
 * produces, switching MIME on and off, attachments and header folding. CTimeZone swaps TZ for one
 * scope so that dates are deterministic, and kTime is the fixed send time passed to GetHeader.
 * Tests that compare whole parts pin the boundary, which otherwise is a fresh random string per
 * part.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "TestSupport.h"
#include "smtp/MimeMessage.h"

namespace qv::smtp
{
namespace
{
// Sets the process's time zone for one test and puts the previous one back.
class CTimeZone
{
public:
    explicit CTimeZone(const char* pszZone)
    {
        // Records whether TZ was set at all, so the destructor can unset it rather than leave an
        // empty value behind; tzset makes the time functions read the new value.
        if (const char* pszOld = std::getenv("TZ"))
            m_strOld = pszOld, m_bHadOld = true;
        setenv("TZ", pszZone, 1);
        tzset();
    }
    ~CTimeZone()
    {
        if (m_bHadOld)
            setenv("TZ", m_strOld.c_str(), 1);
        else
            unsetenv("TZ");
        // Without tzset the library would keep using the zone from the test.
        tzset();
    }

private:
    std::string m_strOld;
    bool m_bHadOld = false;
};

// 2005-06-24 18:55:24 UTC, a Friday.
constexpr time_t kTime = 1119639324;

TEST(MimeMessageTest, DateInEnglishWithZoneOffset)
{
    struct
    {
        const char* pszZone;
        const char* pszDate;
    } arrCases[] = {
        {"UTC0", "Fri, 24 Jun 2005 18:55:24 +0000"},
        {"IST-5:30", "Sat, 25 Jun 2005 00:25:24 +0530"},
        {"NST+3:30", "Fri, 24 Jun 2005 15:25:24 -0330"},
        // Half an hour west of UTC: the sign belongs to the whole offset.
        {"XYZ+0:30", "Fri, 24 Jun 2005 18:25:24 -0030"},
    };
    for (const auto& c : arrCases)
    {
        CTimeZone zone(c.pszZone);
        EXPECT_EQ(FormatMessageDate(kTime), c.pszDate) << c.pszZone;
    }
}

TEST(MimeMessageTest, AddressRendering)
{
    // A bare address has no angle brackets, a plain name precedes the bracketed address, and a
    // name with 8-bit text is converted to the charset and sent as an encoded word.
    EXPECT_EQ(CSMTPAddress("a@example.org").GetRegularFormat("iso-8859-1"), "a@example.org");
    EXPECT_EQ(CSMTPAddress("Quorvane", "q@example.org").GetRegularFormat("iso-8859-1"),
              "Quorvane <q@example.org>");
    EXPECT_EQ(CSMTPAddress("J\xC3\xBCrgen", "j@example.org").GetRegularFormat("iso-8859-1"),
              "=?iso-8859-1?q?J=FCrgen?= <j@example.org>");
    // A comma would split the name into two addresses.
    EXPECT_EQ(CSMTPAddress("Doe, \"J\"", "j@example.org").GetRegularFormat("iso-8859-1"),
              "\"Doe, \\\"J\\\"\" <j@example.org>");
}

TEST(MimeMessageTest, RecipientsSplitAtCommaAndSemicolon)
{
    CSMTPMessage message;
    // Commas and semicolons both separate entries, surrounding spaces are trimmed, and empty
    // entries from doubled or trailing separators are skipped. The return value counts the
    // addresses added, 4 here. An entry of the form Name <address> is split into name and address,
    // and without a second argument recipients go to To.
    EXPECT_EQ(message.AddRecipients("a@x.org, b@y.org;;c@z.org ; Ann Lee <ann@x.org>,"), 4u);
    EXPECT_EQ(message.AddRecipients("cc@x.org", RECIPIENT_CC), 1u);
    // A list of only separators and spaces adds nothing.
    EXPECT_EQ(message.AddRecipients(" , ;", RECIPIENT_BCC), 0u);
    ASSERT_EQ(message.m_arrTo.size(), 4u);
    EXPECT_EQ(message.m_arrTo[0].m_strEmailAddress, "a@x.org");
    EXPECT_EQ(message.m_arrTo[1].m_strEmailAddress, "b@y.org");
    EXPECT_EQ(message.m_arrTo[2].m_strEmailAddress, "c@z.org");
    EXPECT_EQ(message.m_arrTo[3].m_strFriendlyName, "Ann Lee");
    EXPECT_EQ(message.m_arrTo[3].m_strEmailAddress, "ann@x.org");
    ASSERT_EQ(message.m_arrCc.size(), 1u);
    EXPECT_TRUE(message.m_arrBcc.empty());
}

TEST(MimeMessage, RecipientListsTheMessageWouldRefuse)
{
    const struct
    {
        const char* pszList;
        bool bValid;
    } cases[] = {
        {"a@x.org", true},
        {"a@x.org, b@y.org;c@z.org ; Ann Lee <ann@x.org>", true},
        {"a@x.org\r\nRCPT TO:<b@y.org>", false},
        {"a@x.org\n", false},
        {"Ann\r <ann@x.org>", false},
        {"a<b@x.org", false},
        {"a>b@x.org", false},
        {"Ann <a<b@x.org>", false},
        {"Ann <>", false},
        {"a@x.org,,b@y.org", false},
        {"a@x.org;", false},
        {"", false},
        {" ", false},
    };
    // ValidateRecipients returns an empty string for a good list and an error text otherwise. It
    // is stricter than AddRecipients: the doubled comma and trailing semicolon that AddRecipients
    // skips are refused here. So are line breaks, stray or empty angle brackets and a blank list.
    for (const auto& c : cases)
        EXPECT_EQ(CSMTPMessage::ValidateRecipients(c.pszList).empty(), c.bValid) << c.pszList;
    // The length of 8 keeps the trailing NUL as part of the list.
    EXPECT_NE(CSMTPMessage::ValidateRecipients(std::string("a@x.org\0", 8)), "");
}

// The message the notification worker sends, rendered in full.
TEST(MimeMessageTest, MimeMessageRendering)
{
    CTimeZone zone("UTC0");
    CSMTPMessage message;
    message.SetMime(true);
    message.m_From = CSMTPAddress("Quorvane", "quorvane@localhost");
    message.AddRecipients("a@example.org,b@example.org");
    message.AddRecipients("c@example.org", RECIPIENT_CC);
    message.AddRecipients("hidden@example.org", RECIPIENT_BCC);
    message.m_strSubject = "Triggered event on host";
    message.AddTextBody("Caf\xC3\xA9 =\n.dot");
    // Pinned so that the expected text is fixed; by default each part gets a fresh boundary.
    message.m_RootPart.m_strBoundary = "root-boundary";

    // Headers come in this order, the Bcc recipient is left out, and Date is kTime in the UTC0
    // zone set above.
    EXPECT_EQ(message.GetHeader(kTime),
              "From: Quorvane <quorvane@localhost>\r\n"
              "To: a@example.org,b@example.org\r\n"
              "Cc: c@example.org\r\n"
              "Subject: Triggered event on host\r\n"
              "X-Mailer: CSMTPConnection v2.35\r\n"
              "MIME-Version: 1.0\r\n"
              "Content-Type: multipart/mixed; boundary=\"root-boundary\"\r\n"
              "Date: Fri, 24 Jun 2005 18:55:24 +0000\r\n");

    const CSMTPBodyPart& root = message.m_RootPart;
    ASSERT_EQ(root.GetNumberOfChildren(), 1u);
    const CSMTPBodyPart& text = *root.GetChild(0);
    // The root part has no header of its own, a preamble as its body and, as its footer, the
    // closing boundary with the trailing two hyphens.
    EXPECT_EQ(root.GetHeader(), "");
    EXPECT_EQ(root.GetBody(), "This is a multi-part message in MIME format");
    // Each child's header starts with a CRLF and the opening boundary line, then declares the
    // charset and quoted-printable.
    EXPECT_EQ(text.GetHeader(), "\r\n--root-boundary\r\n"
                                "Content-Type: text/plain; charset=iso-8859-1\r\n"
                                "Content-Transfer-Encoding: quoted-printable\r\n");
    // The text is converted to the part's charset; the SMTP layer doubles the full stop.
    EXPECT_EQ(text.GetBody(), "\r\nCaf=E9 =3D\r\n.dot");
    // A child has no footer; the closing boundary belongs to the root.
    EXPECT_EQ(text.GetFooter(), "");
    EXPECT_EQ(root.GetFooter(), "\r\n--root-boundary--");
}

TEST(MimeMessageTest, MimeModeKeepsTheText)
{
    CSMTPMessage message;
    message.AddTextBody("before");
    message.SetMime(true);
    // Switching to MIME makes the root multipart and moves the existing text into one child, which
    // GetTextBody still returns.
    EXPECT_EQ(message.m_RootPart.m_strContentType, "multipart/mixed");
    ASSERT_EQ(message.m_RootPart.GetNumberOfChildren(), 1u);
    EXPECT_EQ(message.GetTextBody(), "before");
    message.AddTextBody("after");
    // Adding text again replaces the child's text instead of adding a second child.
    EXPECT_EQ(message.m_RootPart.GetNumberOfChildren(), 1u);
    EXPECT_EQ(message.GetTextBody(), "after");
    message.SetMime(false);
    // Switching back removes the children and keeps the latest text in the root part.
    EXPECT_EQ(message.m_RootPart.GetNumberOfChildren(), 0u);
    EXPECT_EQ(message.m_RootPart.m_strText, "after");
}

TEST(MimeMessageTest, BoundariesAreFreshUuids)
{
    CSMTPBodyPart a;
    CSMTPBodyPart b;
    // 36 characters of lowercase hex and hyphens, the layout of a UUID; the two parts do not share
    // one.
    EXPECT_EQ(a.m_strBoundary.size(), 36u);
    EXPECT_EQ(a.m_strBoundary.find_first_not_of("0123456789abcdef-"), std::string::npos);
    EXPECT_NE(a.m_strBoundary, b.m_strBoundary);
}

TEST(MimeMessageTest, PlainMessageDeclaresItsEncoding)
{
    CSMTPMessage message;
    message.AddRecipients("a@example.org");
    message.m_strSubject = "Caf\xC3\xA9";
    // Clearing the mailer text drops the X-Mailer header entirely.
    message.m_strXMailer.clear();
    message.m_ReplyTo = CSMTPAddress("r@example.org");
    message.m_arrCustomHeaders.push_back("X-Priority: 1");
    std::string strHeader = message.GetHeader(kTime);
    EXPECT_NE(strHeader.find("Subject: =?iso-8859-1?q?Caf=E9?=\r\n"), std::string::npos);
    EXPECT_EQ(strHeader.find("X-Mailer"), std::string::npos);
    // A plain message declares its charset and encoding itself, folding Content-Type with a CRLF
    // and a tab, and follows it with MIME-Version and Reply-To in this order.
    EXPECT_NE(strHeader.find("Content-Type: text/plain;\r\n\tcharset=iso-8859-1\r\n"
                             "Content-Transfer-Encoding: quoted-printable\r\n"
                             "MIME-Version: 1.0\r\n"
                             "Reply-To: r@example.org\r\n"),
              std::string::npos);
    // 15 is the length of the X-Priority line with its CRLF, so the custom header comes last.
    EXPECT_EQ(strHeader.substr(strHeader.size() - 15), "X-Priority: 1\r\n");
}

TEST(MimeMessageTest, ValidationRefusesLineBreaksInHeaderTexts)
{
    struct
    {
        const char* pszName;
        void (*change)(CSMTPMessage&);
        const char* pszError;
    } arrCases[] = {
        {"subject", [](CSMTPMessage& m) { m.m_strSubject = "Hi\r\nBcc: x@evil.org"; },
         "Subject: The subject contains a line break or NUL character"},
        {"bare LF in subject", [](CSMTPMessage& m) { m.m_strSubject = "Hi\nX: y"; },
         "Subject: The subject contains a line break or NUL character"},
        {"sender name", [](CSMTPMessage& m) { m.m_From.m_strFriendlyName = "Q\rX"; },
         "From: The name contains a line break or NUL character ('q@example.org')"},
        {"recipient address",
         [](CSMTPMessage& m) { m.m_arrTo[0].m_strEmailAddress = "a@x.org>\r\nRCPT TO:<b@y.org"; },
         "To: The address contains a line break or NUL character ('a@x.org>\r\nRCPT TO:<b@y.org')"},
        {"angle bracket in an address",
         [](CSMTPMessage& m) { m.m_arrTo[0].m_strEmailAddress = "a@x.org> SIZE=1"; },
         "To: The address contains an angle bracket ('a@x.org> SIZE=1')"},
        {"NUL in a Bcc name",
         [](CSMTPMessage& m) { m.m_arrBcc.emplace_back(std::string("a\0b", 3), "b@x.org"); },
         "Bcc: The name contains a line break or NUL character ('b@x.org')"},
        {"custom header", [](CSMTPMessage& m) { m.m_arrCustomHeaders.push_back("X-A: 1\nX-B: 2"); },
         "Custom header: The header line contains a line break or NUL character"},
        {"no recipients", [](CSMTPMessage& m) { m.m_arrTo.clear(); },
         "The message has no recipients"},
    };
    // Each case starts from a message that Validate accepts, so the error can only come from the
    // one change. Errors name the header, and name errors quote the address rather than the
    // offending name.
    for (const auto& c : arrCases)
    {
        CSMTPMessage message;
        message.m_From = CSMTPAddress("Q", "q@example.org");
        message.AddRecipients("a@example.org");
        EXPECT_EQ(message.Validate(), "") << c.pszName;
        c.change(message);
        EXPECT_EQ(message.Validate(), c.pszError) << c.pszName;
    }
}
TEST(MimeMessageTest, Attachment)
{
    test::CTempDir folder;
    test::WriteFile(folder / "report 1.bin", std::string("\0\x01\xFFxyz", 6));
    CSMTPBodyPart part;
    std::string strError;
    // A missing file fails, and the error text mentions the path.
    EXPECT_FALSE(part.SetAttachment((folder / "missing").string(), strError));
    EXPECT_NE(strError.find("missing"), std::string::npos);
    ASSERT_TRUE(part.SetAttachment((folder / "report 1.bin").string(), strError));
    part.m_strContentType = "application/octet-stream";

    CSMTPMessage message;
    message.SetMime(true);
    message.m_RootPart.m_strBoundary = "b";
    // AddChild returns the part as stored in the root, which is the copy that gets rendered.
    const CSMTPBodyPart* pChild = message.m_RootPart.AddChild(part);
    // An attachment part's header begins with two CRLFs before the boundary, names the file in
    // both Content-Type and Content-Disposition, and uses base64.
    EXPECT_EQ(pChild->GetHeader(),
              "\r\n\r\n--b\r\nContent-Type: application/octet-stream; charset=iso-8859-1; "
              "name=\"report 1.bin\"\r\nContent-Transfer-Encoding: base64\r\n"
              "Content-Disposition: attachment; filename=\"report 1.bin\"\r\n");
    // Six bytes are two whole 3-byte groups, so base64 gives 8 characters with no padding.
    EXPECT_EQ(pChild->GetBody(), "\r\nAAH/eHl6");
}
TEST(MimeMessageTest, LongHeaderLinesAreFolded)
{
    CSMTPMessage message;
    std::string strList;
    // 8 addresses of 23 characters each, comma included, make a To line far past 78, so it has to
    // fold.
    for (int i = 0; i < 8; ++i)
        strList += "recipient" + std::to_string(i) + "@example.org,";
    message.AddRecipients(strList);
    std::string strWords;
    // Words 0 to 9 take 6 characters and words 10 to 39 take 7, so 270 characters of foldable
    // words come before a 100-character run with no space in it.
    for (int i = 0; i < 40; ++i)
        strWords += "word" + std::to_string(i) + " ";
    message.m_strSubject = strWords + std::string(100, 'z');
    std::string strHeader = message.GetHeader(kTime);

    size_t nStart = 0;
    std::string strUnfolded;
    while (nStart < strHeader.size())
    {
        size_t nEnd = strHeader.find("\r\n", nStart);
        std::string strLine = strHeader.substr(nStart, nEnd - nStart);
        // Only a line without white space to fold at may be longer.
        if (strLine.find(' ', 1) != std::string::npos)
        {
            EXPECT_LE(strLine.size(), 78u) << strLine;
        }
        // A line starting with a space continues the previous one, so it is appended directly; any
        // other line starts a new header after a newline.
        strUnfolded += (strLine[0] == ' ' ? "" : "\n") + strLine;
        nStart = nEnd + 2;
    }
    EXPECT_NE(strUnfolded.find("\nSubject: " + message.m_strSubject + "\n"), std::string::npos);
    // The list, unfolded and without the folding white space, is the list.
    size_t nTo = strUnfolded.find("\nTo: ");
    ASSERT_NE(nTo, std::string::npos);
    // Skips the 5 characters of the newline, To, colon and space, and stops at the next header.
    std::string strTo = strUnfolded.substr(nTo + 5, strUnfolded.find('\n', nTo + 1) - nTo - 5);
    EXPECT_NE(strTo.find(", "), std::string::npos);
    // Folding adds a space after commas; with spaces removed and the list's trailing comma
    // dropped, the header must equal the list as given.
    std::erase(strTo, ' ');
    strList.pop_back();
    EXPECT_EQ(strTo, strList);
}
} // namespace
} // namespace qv::smtp
