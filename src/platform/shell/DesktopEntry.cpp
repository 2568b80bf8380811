/*
 * Reads and rewrites desktop-entry text line by line. Lines splits the text, IsGroupHeader tracks
 * the current group and KeyOfLine picks out the key; FindKey and SetKey use them to read or
 * replace one key in one group. QuoteExecArgument and SplitExec are the two halves for Exec
 * values. The first quotes an argument and then escapes it as a string value. The second undoes
 * the string escapes through UnescapeString and then splits on blanks outside double quotes.
 */
#include "platform/shell/DesktopEntry.h"

#include <cstring>

#include "common/StringFormat.h"

namespace qv::shell
{
namespace
{
// Reserved characters of the Exec key: an argument holding one of them must be quoted.
constexpr const char* kReserved = " \t\n\"'\\><~|&;$*?#()`";

std::vector<std::string> Lines(const std::string& strText)
{
    // When the text ends in a newline and Split yields an empty last piece, it is dropped; SetKey
    // adds a newline to every line, so the text does not grow by a blank line with each rewrite.
    std::vector<std::string> arr = Split(strText, "\n");
    if (!arr.empty() && arr.back().empty())
        arr.pop_back();
    return arr;
}

bool IsGroupHeader(const std::string& strLine, std::string* pName = nullptr)
{
    std::string str = Trim(strLine);
    // Blanks around the brackets are allowed, and "[]" is a header with an empty name.
    if (str.size() < 2 || str.front() != '[' || str.back() != ']')
        return false;
    if (pName)
        *pName = str.substr(1, str.size() - 2);
    return true;
}

// The key of a "Key=Value" line, blanks around it removed; empty for other lines.
std::string KeyOfLine(const std::string& strLine)
{
    // Only a '#' in the first column marks a comment; an indented one is still searched for '='.
    if (!strLine.empty() && strLine[0] == '#')
        return {};
    size_t nEq = strLine.find('=');
    // The key keeps any locale suffix, so "Name[de]" never equals "Name".
    return nEq == std::string::npos ? std::string() : Trim(strLine.substr(0, nEq));
}

std::string UnescapeString(const std::string& str)
{
    std::string strOut;
    for (size_t i = 0; i < str.size(); ++i)
    {
        // A lone backslash at the very end is copied as it is.
        if (str[i] != '\\' || i + 1 == str.size())
        {
            strOut += str[i];
            continue;
        }
        char c = str[++i];
        switch (c)
        {
        case 's':
            strOut += ' ';
            break;
        case 'n':
            strOut += '\n';
            break;
        case 't':
            strOut += '\t';
            break;
        case 'r':
            strOut += '\r';
            break;
        case '\\':
            strOut += '\\';
            break;
        // Other escapes keep their backslash, so the Exec-level escapes such as \" and \$ survive
        // for SplitExec to handle.
        default:
            strOut += '\\';
            strOut += c;
        }
    }
    return strOut;
}
} // namespace

std::string QuoteExecArgument(const std::string& strArg)
{
    std::string strQuoted;
    // An empty argument is quoted too; unquoted, it would vanish between the blanks.
    bool bQuote = strArg.empty() || strArg.find_first_of(kReserved) != std::string::npos;
    if (bQuote)
        strQuoted += '"';
    for (char c : strArg)
    {
        // These four are escaped only inside quotes; they are all in kReserved, so an unquoted
        // argument never holds one.
        if (bQuote && (c == '"' || c == '`' || c == '$' || c == '\\'))
            strQuoted += '\\';
        // '%' is doubled whether quoted or not, so it is not read as a field code such as %f.
        if (c == '%')
            strQuoted += '%';
        strQuoted += c;
    }
    if (bQuote)
        strQuoted += '"';
    // The string level: every backslash of the quoted argument is itself escaped.
    std::string strOut;
    // Example: an argument a"b becomes "a\"b" at the Exec level and "a\\"b" in the file.
    for (char c : strQuoted)
    {
        if (c == '\\')
            strOut += '\\';
        strOut += c;
    }
    return strOut;
}

std::vector<std::string> SplitExec(const std::string& strValue)
{
    std::string str = UnescapeString(strValue);
    std::vector<std::string> arr;
    std::string strArg;
    bool bInArg = false;
    bool bQuoted = false;
    for (size_t i = 0; i < str.size(); ++i)
    {
        char c = str[i];
        if (bQuoted)
        {
            // Inside quotes a backslash escapes only one of " ` $ \; any other backslash is kept
            // literally.
            if (c == '\\' && i + 1 < str.size() && std::strchr("\"`$\\", str[i + 1]))
                strArg += str[++i];
            else if (c == '"')
                bQuoted = false;
            else
                strArg += c;
            continue;
        }
        // Runs of blanks outside quotes separate arguments; bInArg keeps a quoted empty "" as one
        // argument, while bare blanks add none.
        if (c == ' ' || c == '\t')
        {
            if (bInArg)
                arr.push_back(strArg);
            strArg.clear();
            bInArg = false;
            continue;
        }
        bInArg = true;
        if (c == '"')
            bQuoted = true;
        else if (c == '%' && i + 1 < str.size() && str[i + 1] == '%')
            strArg += str[++i];
        else
            strArg += c;
    }
    if (bInArg)
        arr.push_back(strArg);
    return arr;
}

std::optional<std::string> FindKey(const std::string& strText, const std::string& strGroup,
                                   const std::string& strKey)
{
    // Empty until the first header, so keys above every group belong to no named group.
    std::string strCurrent;
    for (const std::string& strLine : Lines(strText))
    {
        if (IsGroupHeader(strLine, &strCurrent))
            continue;
        // The first matching line wins, and later duplicates of the key are not seen.
        if (strCurrent == strGroup && KeyOfLine(strLine) == strKey)
            return Trim(strLine.substr(strLine.find('=') + 1));
    }
    return std::nullopt;
}

std::string SetKey(const std::string& strText, const std::string& strGroup,
                   const std::string& strKey, const std::optional<std::string>& strValue)
{
    std::vector<std::string> arrLines = Lines(strText);
    std::vector<std::string> arrOut;
    std::string strCurrent;
    bool bInGroup = false;
    bool bDone = false;
    // Adds the key at the end of the group just left when the key was not met there. It runs at
    // each header and once after the last line.
    auto finishGroup = [&]
    {
        if (bInGroup && !bDone && strValue)
        {
            // After the group's last non-blank line.
            auto it = arrOut.end();
            // Trailing blank lines stay after the new key, keeping the gap before the next header.
            while (it != arrOut.begin() && Trim(*(it - 1)).empty())
                --it;
            arrOut.insert(it, strKey + "=" + *strValue);
            bDone = true;
        }
    };
    for (const std::string& strLine : arrLines)
    {
        if (IsGroupHeader(strLine, &strCurrent))
        {
            finishGroup();
            bInGroup = strCurrent == strGroup;
            arrOut.push_back(strLine);
            continue;
        }
        if (bInGroup && KeyOfLine(strLine) == strKey)
        {
            // The first occurrence is replaced and every further one is dropped; a null value
            // drops them all.
            if (strValue && !bDone)
                arrOut.push_back(strKey + "=" + *strValue);
            bDone = bDone || strValue.has_value();
            continue;
        }
        arrOut.push_back(strLine);
    }
    finishGroup();
    // Reached only when the group never appeared. It is appended, after a blank separator line
    // unless the text already ends in one.
    if (!bDone && strValue)
    {
        if (!arrOut.empty() && !Trim(arrOut.back()).empty())
            arrOut.push_back("");
        arrOut.push_back("[" + strGroup + "]");
        arrOut.push_back(strKey + "=" + *strValue);
    }
    std::string strOut;
    // Every line, the last one included, ends in a newline.
    for (const std::string& strLine : arrOut)
        strOut += strLine + "\n";
    return strOut;
}
} // namespace qv::shell
