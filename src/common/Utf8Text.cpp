/*
 * Decodes and encodes UTF-8, and cuts or escapes text without splitting a character. DecodeUtf8 is
 * the validity test the others rely on. Utf8Truncate uses it to see whether a character straddles
 * the cut, and EscapeControls uses it to tell characters from stray bytes. EscapeControls also
 * builds each output unit whole before the size limit is applied.
 */
#include "common/Utf8Text.h"

#include <cstdio>

namespace qv
{
size_t DecodeUtf8(std::string_view str, size_t i, uint32_t& nCode)
{
    // The caller must pass i below str.size(); the first byte alone fixes the length and the
    // smallest code point that length may carry.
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
    // The checks run after assembly: C0 80 decodes to 0, below the two-byte minimum 0x80, and is
    // rejected as overlong, while C3 A9 gives 0xE9 and length 2.
    if (nCode < nMin || nCode > 0x10FFFF || (nCode >= 0xD800 && nCode <= 0xDFFF))
        return 0;
    return nLen;
}

// The byte count follows the code point's range: 0xE9 becomes C3 A9, 0x20AC becomes E2 82 AC.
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

std::string Utf8Truncate(std::string_view str, size_t nMaxBytes)
{
    if (str.size() <= nMaxBytes)
        return std::string(str);
    // Walking back over continuation bytes finds the lead byte; if its character is longer than
    // the distance back, it crosses the cut. For "a" C3 A9 cut at 2, k is 1, the lead C3 decodes
    // to length 2, and the result is "a". An invalid lead decodes to 0 and the cut stays.
    size_t nCut = nMaxBytes;
    // A character is at most 4 bytes: one that the cut splits starts at most 3 bytes before it.
    for (size_t k = 1; k <= 3 && k <= nCut; ++k)
    {
        const auto b = static_cast<unsigned char>(str[nCut - k]);
        if ((b & 0xC0) == 0x80)
            continue;
        uint32_t nCode = 0;
        if (DecodeUtf8(str, nCut - k, nCode) > k)
            nCut -= k;
        break;
    }
    return std::string(str.substr(0, nCut));
}

namespace
{
void AppendEscape(std::string& str, const char* pszFormat, uint32_t nValue)
{
    char szEscape[8];
    std::snprintf(szEscape, sizeof(szEscape), pszFormat, nValue);
    str += szEscape;
}
} // namespace

std::string EscapeControls(std::string_view str, size_t nMaxBytes)
{
    std::string strOut;
    std::string strUnit;
    for (size_t i = 0; i < str.size();)
    {
        uint32_t nCode = 0;
        size_t nLen = DecodeUtf8(str, i, nCode);
        strUnit.clear();
        if (nLen == 0)
        {
            AppendEscape(strUnit, "\\x%02X", static_cast<unsigned char>(str[i]));
            nLen = 1;
        }
        else if (nCode == '\n')
            strUnit = "\\n";
        else if (nCode == '\r')
            strUnit = "\\r";
        else if (nCode == '\t')
            strUnit = "\\t";
        else if (nCode < 0x20 || nCode == 0x7F)
            AppendEscape(strUnit, "\\x%02X", nCode);
        else if ((nCode >= 0x80 && nCode <= 0x9F) || nCode == 0x2028 || nCode == 0x2029)
            AppendEscape(strUnit, "\\u%04X", nCode);
        else
            strUnit.assign(str.substr(i, nLen));
        // The whole unit is checked against the limit, so output stops before the first unit that
        // would not fit rather than ending in half an escape; a stray byte 0xFF costs four bytes
        // as "\xFF".
        if (strOut.size() + strUnit.size() > nMaxBytes)
            break;
        strOut += strUnit;
        i += nLen;
    }
    return strOut;
}
} // namespace qv
