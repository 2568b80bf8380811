// The WQL subset the program sends, as a typed query: SELECT properties FROM class WHERE a = "x"
// AND ..., and object paths Class.Key="value". Values are quoted with `\` and `"` escaped, so no
// value can end its string early and add a condition of its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv::wmi
{
struct CWqlCondition
{
    std::string strProperty;
    std::string strValue; // as written, escapes undone; a bare number keeps its digits
};

struct CWqlQuery
{
    std::string strClass;
    std::vector<std::string> arrProperties; // empty for "*"
    std::vector<CWqlCondition> arrWhere;    // all must hold
};

enum WqlParseResult : int
{
    WQLP_OK = 0,
    WQLP_E_SELECT = -1,     // no SELECT keyword first
    WQLP_E_PROPERTIES = -2, // the property list is empty or malformed
    WQLP_E_FROM = -3,       // no FROM and class
    WQLP_E_CONDITION = -4,  // a condition is not `property = value`
    WQLP_E_STRING = -5,     // a string that does not end, or ends on a lone backslash
    WQLP_E_TRAILING = -6,   // text after the query that is neither WHERE nor AND
};

// The inside of a quoted WQL string: `\` becomes `\\` and `"` becomes `\"`; every other byte,
// line breaks and non-UTF-8 bytes included, stays as it is.
std::string WqlEscape(std::string_view str);

// Keywords and property names without regard to case; values exactly as escaped.
int ParseWql(std::string_view strText, CWqlQuery& query);

// "Class.Key=\"value\"", the value escaped like a WQL string.
std::string BuildObjectPath(std::string_view strClass, std::string_view strKey,
                            std::string_view strValue);
// The reverse: false when the text is not one class, one key and one quoted value.
bool ParseObjectPath(std::string_view strPath, std::string& strClass, std::string& strKey,
                     std::string& strValue);
} // namespace qv::wmi
