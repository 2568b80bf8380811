#include "dblog/LogText.h"

#include "dblog/LogSchema.h"

#include <arpa/inet.h>
#include <cstring>
#include <ctime>

namespace qv::dblog
{
namespace
{
// Decodes one UTF-8 character at str[i]; returns its length, or 0 for an invalid sequence.
size_t DecodeUtf8(std::string_view str, size_t i, uint32_t& nCode)
{
    const auto b0 = static_cast<unsigned char>(str[i]);
    size_t nLen;
    uint32_t nMin;
    if (b0 < 0x80)
    {
        nCode = b0;
        return 1;
    }
    if ((b0 & 0xE0) == 0xC0)
    {
        nLen = 2;
        nCode = b0 & 0x1F;
        nMin = 0x80;
    }
    else if ((b0 & 0xF0) == 0xE0)
    {
        nLen = 3;
        nCode = b0 & 0x0F;
        nMin = 0x800;
    }
    else if ((b0 & 0xF8) == 0xF0)
    {
        nLen = 4;
        nCode = b0 & 0x07;
        nMin = 0x10000;
    }
    else
        return 0;
    if (i + nLen > str.size())
        return 0;
    for (size_t k = 1; k < nLen; ++k)
    {
        const auto b = static_cast<unsigned char>(str[i + k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        nCode = (nCode << 6) | (b & 0x3F);
    }
    if (nCode < nMin || nCode > 0x10FFFF || (nCode >= 0xD800 && nCode <= 0xDFFF))
        return 0;
    return nLen;
}

void AppendUtf8(std::string& str, uint32_t nCode)
{
    if (nCode < 0x80)
        str += static_cast<char>(nCode);
    else if (nCode < 0x800)
    {
        str += static_cast<char>(0xC0 | (nCode >> 6));
        str += static_cast<char>(0x80 | (nCode & 0x3F));
    }
    else if (nCode < 0x10000)
    {
        str += static_cast<char>(0xE0 | (nCode >> 12));
        str += static_cast<char>(0x80 | ((nCode >> 6) & 0x3F));
        str += static_cast<char>(0x80 | (nCode & 0x3F));
    }
    else
    {
        str += static_cast<char>(0xF0 | (nCode >> 18));
        str += static_cast<char>(0x80 | ((nCode >> 12) & 0x3F));
        str += static_cast<char>(0x80 | ((nCode >> 6) & 0x3F));
        str += static_cast<char>(0x80 | (nCode & 0x3F));
    }
}

void AppendUnit(std::string& str, uint16_t nUnit)
{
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
        if (nLen == 0)
        {
            nCode = 0xFFFD;
            nLen = 1;
        }
        i += nLen;
        if (nCode >= 0x10000)
        {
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
    std::string strOut;
    size_t nChars = 0;
    for (size_t i = 0; i < strText.size() && nChars < nMaxChars; ++nChars)
    {
        uint32_t nCode = 0;
        size_t nLen = DecodeUtf8(strText, i, nCode);
        if (nLen == 0)
        {
            AppendUtf8(strOut, 0xFFFD);
            ++i;
            continue;
        }
        strOut.append(strText.substr(i, nLen));
        i += nLen;
    }
    return strOut;
}

std::string QuoteLiteral(std::string_view strText, std::string_view strDbmsName)
{
    const bool bBackslash = DoublesBackslashes(strDbmsName);
    std::string strOut = "'";
    for (char c : strText)
    {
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
