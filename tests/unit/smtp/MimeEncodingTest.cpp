/*
 * Pins the byte-exact output of the SMTP text helpers: quoted-printable body encoding, line-end
 * normalisation, header encoded words, charset conversion, dot stuffing, the header text check and
 * the HMAC-MD5 and CRAM-MD5 answers. Each case is an input and the exact string expected, so a
 * change to line lengths or escaping shows up here first.
 */
#include <gtest/gtest.h>

#include "smtp/MimeEncoding.h"
#include "smtp/SMTPAuth.h"

namespace qv::smtp
{
namespace
{
struct CCase
{
    const char* pszName;
    std::string strIn;
    std::string strOut;
};

TEST(MimeEncodingTest, QuotedPrintable)
{
    // 80 characters: the first line holds 75 plus the soft-break equals sign to make 76, and the
    // last 5 go to the next line.
    const std::string strLong(80, 'a');
    // An equals sign and any 8-bit or control byte become an equals sign and two uppercase hex
    // digits. A space or tab just before a line end or at the very end is escaped so that it is
    // kept.
    const CCase arrCases[] = {
        {"plain text stays", "Hello, World!", "Hello, World!"},
        {"equals sign and 8-bit bytes", "a=b \xE9t\xE9", "a=3Db =E9t=E9"},
        {"line ends are kept", "one\r\ntwo\r\n", "one\r\ntwo\r\n"},
        {"space before a line end is encoded", "end \r\nnext\t", "end=20\r\nnext=09"},
        {"control bytes", std::string("a\x01\x7F", 3), "a=01=7F"},
        {"long line gets soft breaks", strLong,
         std::string(75, 'a') + "=\r\n" + std::string(5, 'a')},
        {"a 76 character line fits", std::string(76, 'b'), std::string(76, 'b')},
        {"an escape is never split", std::string(74, 'c') + "\xFF",
         std::string(74, 'c') + "=\r\n=FF"},
    };
    // A 76-character line fits unbroken, but 74 characters plus a 3-character escape would make
    // 77, so the break goes before the escape, never inside it.
    for (const CCase& c : arrCases)
        EXPECT_EQ(QuotedPrintableEncode(c.strIn), c.strOut) << c.pszName;
}

TEST(MimeEncodingTest, NormalizeLineEnds)
{
    // Each LF, CR and CRLF becomes one CRLF; an LF followed by a CR is two line ends, hence the
    // empty line before e.
    EXPECT_EQ(NormalizeLineEnds("a\nb\rc\r\nd\n\re"), "a\r\nb\r\nc\r\nd\r\n\r\ne");
}

TEST(MimeEncodingTest, HeaderEncoding)
{
    // An encoded word escapes underscore, equals and question mark because those have a meaning
    // inside it. In the long case the encoded text stops at 70 characters: 60 plus three
    // 3-character escapes is 69, and a fourth would make 72, so it starts a second word on a
    // folded line.
    const CCase arrCases[] = {
        {"7-bit text unchanged", "Triggered event on host (10.0.0.1)",
         "Triggered event on host (10.0.0.1)"},
        {"8-bit text as one encoded word", "Caf\xE9 _=?", "=?iso-8859-1?q?Caf=E9_=5F=3D=3F?="},
        {"long text splits at 70 characters", std::string(60, 'x') + "\xE9\xE9\xE9\xE9",
         "=?iso-8859-1?q?" + std::string(60, 'x') + "=E9=E9=E9?=\r\n =?iso-8859-1?q?=E9?="},
    };
    for (const CCase& c : arrCases)
        EXPECT_EQ(HeaderEncode(c.strIn, "iso-8859-1"), c.strOut) << c.pszName;

    // A UTF-8 character is never split between two words.
    std::string strEncoded = HeaderEncode(std::string(68, 'y') + "\xC3\xA9", "utf-8");
    EXPECT_EQ(strEncoded, "=?utf-8?q?" + std::string(68, 'y') + "?=\r\n =?utf-8?q?=C3=A9?=");
}

TEST(MimeEncodingTest, ConvertForCharset)
{
    std::string strUsed;
    // strUsed is an output: the charset the returned bytes are actually in. UTF-8 that the target
    // charset can hold is converted, text it cannot hold stays UTF-8, and bytes that are not valid
    // UTF-8 are taken as already in the target.
    EXPECT_EQ(ConvertForCharset("K\xC3\xBC"
                                "che",
                                "iso-8859-1", strUsed),
              "K\xFC"
              "che");
    EXPECT_EQ(strUsed, "iso-8859-1");
    // Not representable: kept as UTF-8 and declared so, nothing is lost.
    EXPECT_EQ(ConvertForCharset("\xE2\x82\xAC 5", "iso-8859-1", strUsed), "\xE2\x82\xAC 5");
    EXPECT_EQ(strUsed, "utf-8");
    // Not UTF-8: taken as already in the charset.
    EXPECT_EQ(ConvertForCharset("K\xFC"
                                "che",
                                "iso-8859-1", strUsed),
              "K\xFC"
              "che");
    EXPECT_EQ(strUsed, "iso-8859-1");
}

TEST(MimeEncodingTest, DotStuffingAndLineEnds)
{
    // A full stop at the start of any line, including the first, is doubled, and every bare LF or
    // CR is turned into CRLF on the way.
    const CCase arrCases[] = {
        {"line beginning with a full stop", "a\r\n.b", "a\r\n..b"},
        {"line of only a full stop", "a\r\n.\r\nb", "a\r\n..\r\nb"},
        {"bare LF before a full stop", "a\n.\nb", "a\r\n..\r\nb"},
        {"bare CR before a full stop", "a\r.\rb", "a\r\n..\r\nb"},
        {"first line", ".start", "..start"},
        {"full stop inside a line", "a.b", "a.b"},
    };
    for (const CCase& c : arrCases)
    {
        CDotStuffer stuffer;
        EXPECT_EQ(stuffer.Feed(c.strIn) + stuffer.Finish(), c.strOut) << c.pszName;
    }

    // The line position and a CR at the end of a piece carry over to the next piece.
    CDotStuffer stuffer;
    // A trailing CR is held until the next piece shows whether an LF follows, so a CR and LF split
    // across two pieces yield one CRLF; Finish turns a CR still held at the end into CRLF.
    std::string strOut = stuffer.Feed("a\r");
    strOut += stuffer.Feed("\n.b\n");
    strOut += stuffer.Feed(".c\r");
    strOut += stuffer.Finish();
    EXPECT_EQ(strOut, "a\r\n..b\r\n..c\r\n");
}

TEST(MimeEncodingTest, HeaderTextCheck)
{
    EXPECT_FALSE(HasLineBreakOrNul("plain subject"));
    EXPECT_TRUE(HasLineBreakOrNul("a\rb"));
    EXPECT_TRUE(HasLineBreakOrNul("a\nb"));
    // The length argument keeps the NUL inside the string instead of ending it there.
    EXPECT_TRUE(HasLineBreakOrNul(std::string("a\0b", 3)));
}

TEST(SMTPAuthTest, HmacMd5)
{
    // RFC 2104 appendix and RFC 2202 test case 6 (a key longer than the block).
    EXPECT_EQ(HmacMd5Hex(std::string(16, '\x0b'), "Hi There"), "9294727a3638bb1c13f48ef8158bfc9d");
    EXPECT_EQ(HmacMd5Hex("Jefe", "what do ya want for nothing?"),
              "750c783e6ab0b503eaa86e310a5db738");
    // An 80-byte key is longer than MD5's 64-byte block, so this vector covers the key being
    // hashed first.
    EXPECT_EQ(HmacMd5Hex(std::string(80, '\xaa'),
                         "Test Using Larger Than Block-Size Key - Hash Key First"),
              "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd");
    // RFC 2195 section 2.
    EXPECT_EQ(
        CramMd5Answer("tim", "tanstaaftanstaaf", "<1896.697170952@postoffice.reston.mci.net>"),
        "tim b913a602c7eda7a495b4e6e7334d3890");
}
} // namespace
} // namespace qv::smtp
