/*
 * Converts text for log rows: between UTF-8 and UTF-16 byte strings, into a column with a
 * character limit, into SQL literals, and from a row time to local-time text. It also tests for a
 * dotted IPv4 address. Each function stands alone, and the UTF-16 pair share the host-order layout
 * of 16-bit units.
 */
#include "dblog/LogText.h"

#include "common/Utf8Text.h"
#include "dblog/LogSchema.h"

#include <arpa/inet.h>
#include <cstring>
#include <ctime>

namespace qv::dblog
{
namespace
{
void AppendUnit(std::string& str, uint16_t nUnit)
{
    // Appends the unit's two bytes in host order, the layout Utf16BytesToUtf8 reads back with
    // memcpy.
    str.append(reinterpret_cast<const char*>(&nUnit), sizeof(nUnit));
}
} // namespace

std::string Utf8ToUtf16Bytes(std::string_view strUtf8)
{
    std::string strOut;
    strOut.reserve(strUtf8.size() * 2);
    for (size_t i = 0; i < strUtf8.size();)
    {
        uint32_t nCode = 0;
        size_t nLen = DecodeUtf8(strUtf8, i, nCode);
        // A length of 0 means the bytes do not decode. One byte is consumed so the loop advances,
        // and it becomes U+FFFD.
        if (nLen == 0)
        {
            nCode = 0xFFFD;
            nLen = 1;
        }
        i += nLen;
        if (nCode >= 0x10000)
        {
            // Surrogate pair, for example U+1F600: 0x1F600 - 0x10000 = 0xF600, high 0xD800 | 0x3D
            // = 0xD83D, low 0xDC00 | 0x200 = 0xDE00.
            nCode -= 0x10000;
            AppendUnit(strOut, static_cast<uint16_t>(0xD800 | (nCode >> 10)));
            AppendUnit(strOut, static_cast<uint16_t>(0xDC00 | (nCode & 0x3FF)));
        }
        else
            AppendUnit(strOut, static_cast<uint16_t>(nCode));
    }
    return strOut;
}

std::string Utf16BytesToUtf8(std::string_view strUtf16)
{
    std::string strOut;
    // An odd trailing byte makes no whole unit and is ignored.
    const size_t nUnits = strUtf16.size() / 2;
    auto unit = [&](size_t k)
    {
        uint16_t n;
        std::memcpy(&n, strUtf16.data() + 2 * k, 2);
        return n;
    };
    for (size_t k = 0; k < nUnits; ++k)
    {
        uint32_t nCode = unit(k);
        if (nCode >= 0xD800 && nCode <= 0xDBFF && k + 1 < nUnits && unit(k + 1) >= 0xDC00 &&
            unit(k + 1) <= 0xDFFF)
        {
            nCode = 0x10000 + ((nCode - 0xD800) << 10) + (unit(k + 1) - 0xDC00);
            ++k;
        }
        else if (nCode >= 0xD800 && nCode <= 0xDFFF)
            nCode = 0xFFFD;
        AppendUtf8(strOut, nCode);
    }
    return strOut;
}

std::string FitColumn(std::string_view strText, size_t nMaxChars)
{
    const std::string strEscaped = EscapeControls(strText);
    size_t nBytes = 0;
    // Walks nMaxChars characters of the escaped text to find their byte length. For example, a
    // limit of 3 on "abcd" gives 3 of 4 bytes.
    for (size_t nChars = 0; nBytes < strEscaped.size() && nChars < nMaxChars; ++nChars)
    {
        uint32_t nCode = 0;
        nBytes += DecodeUtf8(strEscaped, nBytes, nCode); // escaped text is valid UTF-8
    }
    // Escaping again with the byte limit cuts between characters and escapes alike.
    return nBytes == strEscaped.size() ? strEscaped : EscapeControls(strText, nBytes);
}

std::string QuoteLiteral(std::string_view strText, std::string_view strDbmsName)
{
    const bool bBackslash = DoublesBackslashes(strDbmsName);
    std::string strOut = "'";
    for (char c : strText)
    {
        // Each quote, and a backslash when the system needs it, is written twice: it's becomes
        // 'it''s'.
        if (c == '\'' || (bBackslash && c == '\\'))
            strOut += c;
        strOut += c;
    }
    strOut += '\'';
    return strOut;
}

std::string FormatLogTime(int64_t nTime)
{
    const time_t t = static_cast<time_t>(nTime);
    struct tm tmLocal = {};
    // The text depends on the process's time zone.
    localtime_r(&t, &tmLocal);
    char szBuffer[32] = {};
    strftime(szBuffer, sizeof(szBuffer), "%Y-%m-%d %H:%M:%S", &tmLocal);
    return szBuffer;
}

bool IsDottedAddress(const std::string& strText)
{
    return inet_addr(strText.c_str()) != INADDR_NONE;
}
} // namespace qv::dblog
