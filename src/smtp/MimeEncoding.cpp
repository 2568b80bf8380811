/*
 * Prepares text for an SMTP message: CRLF line ends, quoted-printable bodies, Q-encoded header
 * words, conversion from UTF-8 to a target charset through iconv, and dot-stuffing of the data
 * stream. The encoders take and return whole strings. CDotStuffer keeps a pending CR and a
 * line-start flag between Feed calls, so text may arrive in chunks, and Finish must close the
 * stream. Conversion falls back to the input, labelled utf-8, whenever iconv cannot be used.
 */
#include "smtp/MimeEncoding.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>

#include "common/StringFormat.h"

namespace qv::smtp
{
namespace
{
constexpr char kHex[] = "0123456789ABCDEF";
// The quoted-printable line limit; the soft-break "=" counts toward it.
constexpr size_t kMaxQuotedLine = 76;
// Upper bound on one encoded word's text. A character's encoding is never split across two words.
constexpr size_t kMaxEncodedWordText = 70;

// Upper-case hex, as in 0xE9 giving "=E9".
void AppendHex(std::string& out, unsigned char c)
{
    out += '=';
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

bool Is7Bit(std::string_view text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) > 127)
            return false;
    return true;
}

// Length of the UTF-8 sequence that starts with c, 0 when c cannot start one.
size_t Utf8SequenceLength(unsigned char c)
{
    if (c < 0x80)
        return 1;
    // 0xC0, 0xC1, continuation bytes 0x80 to 0xBF, and bytes above 0xF4 cannot lead a valid
    // sequence, so they fall through to 0.
    if (c >= 0xC2 && c <= 0xDF)
        return 2;
    if (c >= 0xE0 && c <= 0xEF)
        return 3;
    if (c >= 0xF0 && c <= 0xF4)
        return 4;
    return 0;
}

// Checks the lead bytes and the continuation bit patterns. For example, "\xC3\xA9" passes, while a
// lone "\xC3" at the end fails the length check.
bool IsValidUtf8(std::string_view text)
{
    for (size_t i = 0; i < text.size();)
    {
        size_t nLen = Utf8SequenceLength(static_cast<unsigned char>(text[i]));
        if (nLen == 0 || i + nLen > text.size())
            return false;
        for (size_t k = 1; k < nLen; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += nLen;
    }
    return true;
}

bool IsUtf8Charset(std::string_view strCharset)
{
    return EqualsNoCase(strCharset, "utf-8") || EqualsNoCase(strCharset, "utf8");
}

// Characters that may stand for themselves in an encoded word anywhere, in a subject as well as
// in a display name (RFC 2047 section 5 (3)); everything else is written as =XX.
bool IsEncodedWordSafe(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '!' ||
           c == '*' || c == '+' || c == '-' || c == '/';
}
} // namespace

bool HasLineBreakOrNul(std::string_view text)
{
    // The explicit length 3 keeps the NUL in the set; a plain literal would end at it.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// CRLF is kept, and a lone CR or LF each becomes CRLF. For example, "a\rb\n" gives "a\r\nb\r\n".
std::string NormalizeLineEnds(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (size_t i = 0; i < text.size(); ++i)
    {
        char c = text[i];
        if (c == '\r')
        {
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            out += "\r\n";
        }
        else if (c == '\n')
            out += "\r\n";
        else
            out += c;
    }
    return out;
}

std::string QuotedPrintableEncode(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    size_t nLineStart = 0;
    // The "<=" makes empty text one empty line, with empty output. Text that ends in CRLF ends
    // with an empty last line, so its CRLF is kept.
    while (nLineStart <= text.size())
    {
        size_t nLineEnd = text.find("\r\n", nLineStart);
        bool bLastLine = nLineEnd == std::string_view::npos;
        std::string_view line =
            text.substr(nLineStart, bLastLine ? std::string_view::npos : nLineEnd - nLineStart);

        size_t nColumn = 0;
        for (size_t i = 0; i < line.size(); ++i)
        {
            auto c = static_cast<unsigned char>(line[i]);
            bool bLast = i + 1 == line.size();
            // A bare CR or LF cannot be left in a line; white space at a line end is encoded.
            bool bLiteral = ((c >= 33 && c <= 126 && c != '=') || c == ' ' || c == '\t') &&
                            !(bLast && (c == ' ' || c == '\t'));
            size_t nWidth = bLiteral ? 1 : 3;
            // Room for the soft break "=" unless this is the line's last character.
            size_t nLimit = bLast ? kMaxQuotedLine : kMaxQuotedLine - 1;
            if (nColumn + nWidth > nLimit)
            {
                out += "=\r\n";
                nColumn = 0;
            }
            if (bLiteral)
                out += static_cast<char>(c);
            else
                AppendHex(out, c);
            nColumn += nWidth;
        }
        if (bLastLine)
            break;
        out += "\r\n";
        nLineStart = nLineEnd + 2;
    }
    return out;
}

// Text that is all 7-bit is returned unchanged. Otherwise the whole text becomes encoded words,
// spaces become '_', and the words are joined by CRLF and a space. For example, "é" in utf-8 gives
// "=?utf-8?q?=C3=A9?=".
std::string HeaderEncode(std::string_view text, std::string_view strCharset)
{
    if (Is7Bit(text))
        return std::string(text);

    std::string strPrefix = "=?" + std::string(strCharset) + "?q?";
    bool bUtf8 = IsUtf8Charset(strCharset);
    std::string out;
    std::string strWord;
    auto flush = [&]
    {
        if (strWord.empty())
            return;
        if (!out.empty())
            out += "\r\n ";
        out += strPrefix + strWord + "?=";
        strWord.clear();
    };
    for (size_t i = 0; i < text.size();)
    {
        // One character: a whole UTF-8 sequence in a UTF-8 word, else one byte.
        size_t nLen = 1;
        if (bUtf8)
        {
            size_t nSeq = Utf8SequenceLength(static_cast<unsigned char>(text[i]));
            // A truncated or invalid lead byte is taken as a single byte and hex-encoded.
            if (nSeq > 1 && i + nSeq <= text.size())
                nLen = nSeq;
        }
        std::string strChar;
        for (size_t k = 0; k < nLen; ++k)
        {
            auto c = static_cast<unsigned char>(text[i + k]);
            if (c == ' ')
                strChar += '_';
            else if (IsEncodedWordSafe(c))
                strChar += static_cast<char>(c);
            else
                AppendHex(strChar, c);
        }
        // The word is flushed before a character that would push it past the cap, so a multi-byte
        // sequence stays in one word.
        if (strWord.size() + strChar.size() > kMaxEncodedWordText)
            flush();
        strWord += strChar;
        i += nLen;
    }
    flush();
    return out;
}

std::string ConvertForCharset(std::string_view text, const std::string& strCharset,
                              std::string& strCharsetUsed)
{
    strCharsetUsed = strCharset;
    // In these cases the text is returned as is and labelled with the requested charset, even when
    // it is not valid UTF-8.
    if (Is7Bit(text) || IsUtf8Charset(strCharset) || !IsValidUtf8(text))
        return std::string(text);

    iconv_t hConv = iconv_open(strCharset.c_str(), "UTF-8");
    if (hConv == reinterpret_cast<iconv_t>(-1))
    {
        strCharsetUsed = "utf-8";
        return std::string(text);
    }
    // The output starts at the input size. On E2BIG, the bytes already written are kept by their
    // offset, because resize may move the buffer.
    std::string out(text.size(), '\0');
    // The input is copied because iconv takes a non-const char pointer to advance.
    std::string in(text);
    char* pIn = in.data();
    size_t nInLeft = in.size();
    char* pOut = out.data();
    size_t nOutLeft = out.size();
    // UTF-8 never grows when converted to a single-byte charset; a multi-byte charset may need
    // more room, which E2BIG asks for.
    bool bOk = true;
    while (nInLeft > 0)
    {
        if (iconv(hConv, &pIn, &nInLeft, &pOut, &nOutLeft) != static_cast<size_t>(-1))
            continue;
        // Any other error, such as a character the target charset lacks, abandons the conversion
        // and falls back to UTF-8.
        if (errno != E2BIG)
        {
            bOk = false;
            break;
        }
        size_t nUsed = static_cast<size_t>(pOut - out.data());
        out.resize(out.size() * 2 + 16);
        pOut = out.data() + nUsed;
        nOutLeft = out.size() - nUsed;
    }
    if (bOk)
    {
        // Flush any shift state of a stateful charset.
        size_t nUsed = static_cast<size_t>(pOut - out.data());
        out.resize(nUsed + 16);
        pOut = out.data() + nUsed;
        nOutLeft = 16;
        // A call with null input writes the charset's reset sequence into the 16 spare bytes.
        if (iconv(hConv, nullptr, nullptr, &pOut, &nOutLeft) == static_cast<size_t>(-1))
            bOk = false;
    }
    iconv_close(hConv);
    if (!bOk)
    {
        strCharsetUsed = "utf-8";
        return std::string(text);
    }
    // Trims the spare room down to the bytes actually produced.
    out.resize(static_cast<size_t>(pOut - out.data()));
    return out;
}

// A CR is held back because its LF may arrive in the next chunk, and CR, LF and CRLF each become
// CRLF. A '.' at a line start is doubled, so the data can never hold a line with a lone "." that
// would end it. For example, Feed("a\r") then Feed("\n.b") give "a" and "\r\n..b".
std::string CDotStuffer::Feed(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 16);
    for (char c : text)
    {
        if (m_bPendingCR)
        {
            m_bPendingCR = false;
            out += "\r\n";
            m_bAtLineStart = true;
            if (c == '\n')
                continue;
        }
        if (c == '\r')
        {
            m_bPendingCR = true;
            continue;
        }
        if (c == '\n')
        {
            out += "\r\n";
            m_bAtLineStart = true;
            continue;
        }
        if (m_bAtLineStart && c == '.')
            out += '.';
        m_bAtLineStart = false;
        out += c;
    }
    return out;
}

std::string CDotStuffer::Finish()
{
    // Only a trailing lone CR still needs output; it becomes CRLF.
    if (!m_bPendingCR)
        return {};
    m_bPendingCR = false;
    m_bAtLineStart = true;
    return "\r\n";
}
} // namespace qv::smtp
