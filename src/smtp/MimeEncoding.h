#pragma once

#include <string>
#include <string_view>

namespace qv::smtp
{
// True when the text holds a CR, LF or NUL: such a text must never reach a header line or an
// SMTP command, where a line break would let it add headers or commands of its own.
bool HasLineBreakOrNul(std::string_view text);

// Rewrites every line end (CRLF, a bare CR or a bare LF) as CRLF, the canonical form of text in
// a message (RFC 2045 section 2.10, RFC 5321 section 2.3.8).
std::string NormalizeLineEnds(std::string_view text);

// RFC 2045 section 6.7 quoted-printable of a text whose line ends are CRLF: lines are kept,
// longer lines are broken with soft line breaks so that no line exceeds 76 characters, and a
// space or tab before a line end is encoded so that transports that strip it lose nothing.
std::string QuotedPrintableEncode(std::string_view text);

// RFC 2047 header encoding: a text of 7-bit characters is returned as it is, any other text as
// encoded words "=?charset?q?...?=" of at most 70 characters of encoded text each, separated by
// a folding line break. UTF-8 sequences are never split between two words.
std::string HeaderEncode(std::string_view text, std::string_view strCharset);

// Converts a UTF-8 text to the named charset for a part or header that declares it. When the
// text is 7-bit, or is not valid UTF-8 (taken as already in the charset), or the charset is
// UTF-8, the text is kept. When a character has no place in the charset the text is kept as
// UTF-8 and strCharsetUsed says so, so that nothing is lost.
std::string ConvertForCharset(std::string_view text, const std::string& strCharset,
                              std::string& strCharsetUsed);

// SMTP transparency (RFC 5321 section 4.5.2) of the DATA stream, fed piece by piece: line ends
// become CRLF and a full stop at the start of a line is doubled, so that no text can end the
// data early, whatever its line ends were.
class CDotStuffer
{
public:
    std::string Feed(std::string_view text);
    // What a CR at the very end of the last piece still owes: its LF.
    std::string Finish();

private:
    bool m_bAtLineStart = true;
    bool m_bPendingCR = false;
};
} // namespace qv::smtp
