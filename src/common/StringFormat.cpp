/*
 * Supplies the program's small string helpers. These are printf formatting into a std::string,
 * whitespace trimming, byte-wise lower-casing and case-insensitive comparison, and splitting at
 * delimiter characters. Character tests cast to unsigned char first, so bytes above 0x7F are
 * passed to the <cctype> functions as valid values.
 */
#include "common/StringFormat.h"

#include <cctype>
#include <cstdio>

namespace qv
{
std::string FormatV(const char* pszFormat, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    // The first pass only measures and consumes a copy, because a va_list can be walked once; the
    // second pass writes nLen characters plus the terminator into the string's buffer. A format
    // error or empty output gives an empty string.
    int nLen = std::vsnprintf(nullptr, 0, pszFormat, copy);
    va_end(copy);
    if (nLen <= 0)
        return {};
    std::string str(static_cast<size_t>(nLen), '\0');
    std::vsnprintf(str.data(), str.size() + 1, pszFormat, args);
    return str;
}

std::string Format(const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    std::string str = FormatV(pszFormat, args);
    va_end(args);
    return str;
}

std::string Trim(std::string_view str)
{
    size_t nBegin = 0;
    size_t nEnd = str.size();
    while (nBegin < nEnd && std::isspace(static_cast<unsigned char>(str[nBegin])))
        ++nBegin;
    while (nEnd > nBegin && std::isspace(static_cast<unsigned char>(str[nEnd - 1])))
        --nEnd;
    return std::string(str.substr(nBegin, nEnd - nBegin));
}

std::string ToLower(std::string_view str)
{
    std::string out(str);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::vector<std::string> Split(std::string_view str, std::string_view delimiters)
{
    std::vector<std::string> arr;
    size_t nStart = 0;
    // The loop runs one step past the end so the final field is emitted: "a,,b" with "," gives
    // "a", "", "b", and an empty input gives one empty field.
    for (size_t i = 0; i <= str.size(); ++i)
    {
        if (i == str.size() || delimiters.find(str[i]) != std::string_view::npos)
        {
            arr.emplace_back(str.substr(nStart, i - nStart));
            nStart = i + 1;
        }
    }
    return arr;
}
} // namespace qv
