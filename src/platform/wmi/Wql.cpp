/*
 * Parses a small WQL subset into a CWqlQuery, and builds and reads object paths of the form
 * Class.Key="value". A lexer hands out one token per Next call. ParseWql pulls tokens in a fixed
 * order: SELECT, then a star or a comma list, then FROM and a class, then optional conditions
 * joined by AND. It returns the code of the first step that fails. ParseObjectPath splits the text
 * at its first dot and first equals sign, and each piece must lex as exactly one token. ReadString
 * undoes the escapes that WqlEscape writes.
 */
#include "platform/wmi/Wql.h"

#include "common/StringFormat.h"

namespace qv::wmi
{
namespace
{
// Bad covers any unknown character and any string that is unterminated or has a refused escape;
// End comes back again on every call once the input is used up.
enum class ETok
{
    End,
    Ident,
    Comma,
    Star,
    Equals,
    String,
    Number,
    Bad,
};

// strText holds the identifier, the digits or the unescaped string contents; punctuation tokens
// leave it empty.
struct CToken
{
    ETok nKind = ETok::End;
    std::string strText;
};

// Only ASCII letters and underscore can start an identifier; any other byte, non-ASCII ones
// included, falls to the punctuation branch and becomes Bad.
bool IsIdentStart(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

class CLexer
{
public:
    // The lexer keeps only a view, so the text must outlive it.
    explicit CLexer(std::string_view str) : m_str(str) {}

    // A string that does not end is a Bad token: nothing after it can be read as a condition.
    CToken Next()
    {
        while (m_nPos < m_str.size() && (m_str[m_nPos] == ' ' || m_str[m_nPos] == '\t' ||
                                         m_str[m_nPos] == '\r' || m_str[m_nPos] == '\n'))
            ++m_nPos;
        CToken tok;
        if (m_nPos >= m_str.size())
            return tok;
        const char c = m_str[m_nPos];
        if (IsIdentStart(c))
        {
            const size_t nStart = m_nPos;
            while (m_nPos < m_str.size() && (IsIdentStart(m_str[m_nPos]) || IsDigit(m_str[m_nPos])))
                ++m_nPos;
            tok.nKind = ETok::Ident;
            tok.strText = std::string(m_str.substr(nStart, m_nPos - nStart));
        }
        else if (IsDigit(c) ||
                 (c == '-' && m_nPos + 1 < m_str.size() && IsDigit(m_str[m_nPos + 1])))
        {
            // A minus is part of a number only when a digit follows, so "-5" is one Number token;
            // only integers are read, so "1.5" lexes as Number "1", Bad, Number "5".
            const size_t nStart = m_nPos++;
            while (m_nPos < m_str.size() && IsDigit(m_str[m_nPos]))
                ++m_nPos;
            tok.nKind = ETok::Number;
            tok.strText = std::string(m_str.substr(nStart, m_nPos - nStart));
        }
        else if (c == '"' || c == '\'')
            return ReadString(c);
        else
        {
            // The character is consumed even when it is Bad, so every call advances.
            ++m_nPos;
            tok.nKind = c == ','   ? ETok::Comma
                        : c == '*' ? ETok::Star
                        : c == '=' ? ETok::Equals
                                   : ETok::Bad;
        }
        return tok;
    }

private:
    // The token starts as Bad and becomes String only at a closing quote equal to the opening one,
    // so 'a"b' reads as a"b; end of input first leaves Bad with partial text.
    CToken ReadString(char cQuote)
    {
        CToken tok;
        tok.nKind = ETok::Bad;
        ++m_nPos;
        while (m_nPos < m_str.size())
        {
            const char c = m_str[m_nPos++];
            if (c == cQuote)
            {
                tok.nKind = ETok::String;
                return tok;
            }
            if (c == '\\')
            {
                // Only an escaped quote or backslash is read back; any other escape is refused
                // rather than guessed at.
                if (m_nPos >= m_str.size() ||
                    (m_str[m_nPos] != '\\' && m_str[m_nPos] != '"' && m_str[m_nPos] != '\''))
                    return tok;
                // The escaped character is kept without its backslash, so "a\"b" yields a"b.
                tok.strText += m_str[m_nPos++];
                continue;
            }
            tok.strText += c;
        }
        return tok;
    }

    std::string_view m_str;
    size_t m_nPos = 0;
};

// Only identifiers can match, so a quoted "FROM" is never a keyword; the comparison ignores case.
bool IsKeyword(const CToken& tok, const char* pszKeyword)
{
    return tok.nKind == ETok::Ident && EqualsNoCase(tok.strText, pszKeyword);
}
} // namespace

// Example: a"b\c becomes a\"b\\c; the reserve only covers the quotes, and longer results grow as
// needed.
std::string WqlEscape(std::string_view str)
{
    std::string strOut;
    strOut.reserve(str.size() + 2);
    for (char c : str)
    {
        if (c == '\\' || c == '"')
            strOut += '\\';
        strOut += c;
    }
    return strOut;
}

int ParseWql(std::string_view strText, CWqlQuery& query)
{
    // The query is reset first; on an error it keeps whatever was filled in before the failing
    // step.
    query = CWqlQuery();
    CLexer lexer(strText);
    if (!IsKeyword(lexer.Next(), "SELECT"))
        return WQLP_E_SELECT;
    CToken tok = lexer.Next();
    // A star leaves arrProperties empty.
    if (tok.nKind == ETok::Star)
        tok = lexer.Next();
    else
    {
        for (;;)
        {
            // A FROM right after SELECT, or after a trailing comma, lands here: "SELECT a, FROM X"
            // gives WQLP_E_PROPERTIES.
            if (tok.nKind != ETok::Ident || IsKeyword(tok, "FROM"))
                return WQLP_E_PROPERTIES;
            query.arrProperties.push_back(tok.strText);
            tok = lexer.Next();
            if (tok.nKind != ETok::Comma)
                break;
            tok = lexer.Next();
        }
    }
    // "SELECT a b FROM X" stops here, since b ends the list and is not FROM.
    if (!IsKeyword(tok, "FROM"))
        return WQLP_E_FROM;
    tok = lexer.Next();
    if (tok.nKind != ETok::Ident)
        return WQLP_E_FROM;
    query.strClass = tok.strText;
    tok = lexer.Next();
    if (tok.nKind == ETok::End)
        return WQLP_OK;
    if (!IsKeyword(tok, "WHERE"))
        return WQLP_E_TRAILING;
    for (;;)
    {
        CToken property = lexer.Next();
        // The short-circuit reads the equals sign only after a valid property name.
        if (property.nKind != ETok::Ident || lexer.Next().nKind != ETok::Equals)
            return WQLP_E_CONDITION;
        CToken value = lexer.Next();
        // Any Bad token reports WQLP_E_STRING, a stray character such as '.' included.
        if (value.nKind == ETok::Bad)
            return WQLP_E_STRING;
        // An identifier as a value, as in a = b, is refused.
        if (value.nKind != ETok::String && value.nKind != ETok::Number)
            return WQLP_E_CONDITION;
        // Numbers are kept as their text, minus sign included.
        query.arrWhere.push_back({property.strText, value.strText});
        tok = lexer.Next();
        if (tok.nKind == ETok::End)
            return WQLP_OK;
        // Only AND joins conditions: "WHERE a = 1 OR b = 2" gives WQLP_E_TRAILING.
        if (!IsKeyword(tok, "AND"))
            return WQLP_E_TRAILING;
    }
}

// Only the value is escaped; class and key go in as given. Example: "C", "K", a"b gives
// C.K="a\"b".
std::string BuildObjectPath(std::string_view strClass, std::string_view strKey,
                            std::string_view strValue)
{
    return std::string(strClass) + "." + std::string(strKey) + "=\"" + WqlEscape(strValue) + "\"";
}

bool ParseObjectPath(std::string_view strPath, std::string& strClass, std::string& strKey,
                     std::string& strValue)
{
    // The first dot and the first equals sign are used, so the value may hold either: C.K="x=y.z"
    // gives value x=y.z.
    const size_t nDot = strPath.find('.');
    const size_t nEquals = strPath.find('=');
    // An equals sign before the dot, as in "a=b.c", is refused.
    if (nDot == std::string_view::npos || nEquals == std::string_view::npos || nEquals < nDot)
        return false;
    CLexer lexClass(strPath.substr(0, nDot));
    CToken tokClass = lexClass.Next();
    CLexer lexKey(strPath.substr(nDot + 1, nEquals - nDot - 1));
    CToken tokKey = lexKey.Next();
    CLexer lexValue(strPath.substr(nEquals + 1));
    CToken tokValue = lexValue.Next();
    // Each piece must be exactly one token with nothing after it; whitespace around the pieces is
    // skipped. An unquoted value such as C.K=5 fails because a Number is not a String.
    if (tokClass.nKind != ETok::Ident || lexClass.Next().nKind != ETok::End ||
        tokKey.nKind != ETok::Ident || lexKey.Next().nKind != ETok::End ||
        tokValue.nKind != ETok::String || lexValue.Next().nKind != ETok::End)
        return false;
    strClass = tokClass.strText;
    strKey = tokKey.strText;
    strValue = tokValue.strText;
    return true;
}
} // namespace qv::wmi
