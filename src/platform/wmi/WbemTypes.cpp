/*
 * Maps host error numbers and messages to instrumentation return values, and converts moments to
 * and from the instrumentation's date-time text. ErrnoFromMessage recovers an errno from an error
 * message by its ending, and ReturnValueForErrno maps an errno to a Delete or Terminate return
 * value. CVariant holds one tagged value. CWbemObject keeps its properties in insertion order and
 * matches names with EqualsNoCase. CimDateText and ParseCimDate are inverse conversions between
 * seconds since 1970 and the "yyyymmddHHMMSS.mmmmmmsUUU" text.
 */
#include "platform/wmi/WbemTypes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/StringFormat.h"

namespace qv::wmi
{
namespace
{
// Larger than any errno Linux defines (EHWPOISON is 133).
constexpr int kMaxErrno = 256;

// Reads exactly nCount decimal digits starting at nPos. It fails if any of those positions is past
// the end or is not a digit, so "2024" at 0 with count 4 gives 2024, while "20a4" fails.
bool ReadDigits(std::string_view str, size_t nPos, size_t nCount, int& nValue)
{
    nValue = 0;
    for (size_t i = nPos; i < nPos + nCount; ++i)
    {
        if (i >= str.size() || str[i] < '0' || str[i] > '9')
            return false;
        nValue = nValue * 10 + (str[i] - '0');
    }
    return true;
}
} // namespace

// A linear scan of a small fixed table. Both EACCES and EPERM give access denied, and any errno
// not listed, including 0, gives kReturnUnknownFailure.
uint32_t ReturnValueForErrno(int nErrno)
{
    static constexpr struct
    {
        int nErrno;
        uint32_t nValue;
    } s_arrTable[] = {
        {EACCES, kReturnAccessDenied},    {EPERM, kReturnAccessDenied},
        {ENOENT, kReturnInvalidObject},   {ENOTEMPTY, kReturnDirectoryNotEmpty},
        {EBUSY, kReturnSharingViolation},
    };
    for (const auto& row : s_arrTable)
        if (row.nErrno == nErrno)
            return row.nValue;
    return kReturnUnknownFailure;
}

int ErrnoFromMessage(std::string_view strMessage)
{
    // Trailing newline, carriage return and blanks from captured command output are dropped so
    // that the errno text can be the exact end of the message.
    while (!strMessage.empty() &&
           (strMessage.back() == '\n' || strMessage.back() == '\r' || strMessage.back() == ' '))
        strMessage.remove_suffix(1);
    int nBest = 0;
    size_t nBestLength = 0;
    // strerrordesc_np gives the C library's own English words, whatever the caller's locale.
    for (int nErrno = 1; nErrno < kMaxErrno; ++nErrno)
    {
        const char* pszText = strerrordesc_np(nErrno);
        if (!pszText)
            continue;
        const std::string_view strText(pszText);
        // The longest matching text wins, so a message that ends with a longer description is not
        // taken for a shorter one that is its suffix.
        if (strText.size() > nBestLength && strMessage.ends_with(strText))
        {
            nBest = nErrno;
            nBestLength = strText.size();
        }
    }
    return nBest;
}

CVariant CVariant::FromString(std::string str)
{
    CVariant v;
    v.nType = String;
    v.strValue = std::move(str);
    return v;
}

CVariant CVariant::FromUInt(uint64_t n)
{
    CVariant v;
    v.nType = UInt;
    v.nValue = n;
    return v;
}

CVariant CVariant::FromBool(bool b)
{
    CVariant v;
    v.nType = Bool;
    v.bValue = b;
    return v;
}

// For example, UInt 42 gives "42" and Bool true gives "TRUE". A Null value, or any type value
// outside the enumeration, gives nullopt.
std::optional<std::string> CVariant::ConditionText() const
{
    switch (nType)
    {
    case String:
        return strValue;
    case UInt:
        return std::to_string(nValue);
    case Bool:
        return std::string(bValue ? "TRUE" : "FALSE");
    default:
        return std::nullopt;
    }
}

// The first property whose name matches, ignoring case, is copied out. On a miss, value is reset
// to Null so that the caller never sees a stale value.
uint32_t CWbemObject::Get(std::string_view strName, CVariant& value) const
{
    for (const auto& [strKey, v] : m_arrValues)
        if (EqualsNoCase(strKey, strName))
        {
            value = v;
            return WBEM_S_NO_ERROR;
        }
    value = CVariant();
    return WBEM_E_NOT_FOUND;
}

// An existing property, matched without regard to case, is overwritten and keeps its first
// spelling of the name. Otherwise the property is appended, so Properties() keeps first-insertion
// order.
void CWbemObject::Put(std::string_view strName, CVariant value)
{
    for (auto& [strKey, v] : m_arrValues)
        if (EqualsNoCase(strKey, strName))
        {
            v = std::move(value);
            return;
        }
    m_arrValues.emplace_back(std::string(strName), std::move(value));
}

bool CWbemObject::Has(std::string_view strName) const
{
    for (const auto& entry : m_arrValues)
        if (EqualsNoCase(entry.first, strName))
            return true;
    return false;
}

std::string CimDateText(int64_t timeValue, uint32_t nMicroseconds)
{
    const time_t t = static_cast<time_t>(timeValue);
    tm local{};
    // Years outside 0..9999 cannot fit the four-digit field and give an empty string.
    if (!localtime_r(&t, &local) || local.tm_year + 1900 < 0 || local.tm_year + 1900 > 9999)
        return {};
    // tm_gmtoff is in seconds east of UTC. A zone at UTC+2 gives 7200, which becomes 120 and is
    // written "+120". A zone at UTC−5 gives −300, written "-300".
    const long nOffsetMinutes = local.tm_gmtoff / 60;
    // The modulo keeps the microseconds at six digits. For example, 1234567 is written as 234567.
    return Format("%04d%02d%02d%02d%02d%02d.%06u%c%03ld", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, nMicroseconds % 1000000,
                  nOffsetMinutes < 0 ? '-' : '+',
                  nOffsetMinutes < 0 ? -nOffsetMinutes : nOffsetMinutes);
}

std::optional<int64_t> ParseCimDate(std::string_view strText)
{
    int nYear, nMonth, nDay, nHour, nMinute, nSecond;
    // The checks on the fields allow 60 seconds for a leap second. The day is checked only against
    // 31, not against the length of the month.
    if (!ReadDigits(strText, 0, 4, nYear) || !ReadDigits(strText, 4, 2, nMonth) ||
        !ReadDigits(strText, 6, 2, nDay) || !ReadDigits(strText, 8, 2, nHour) ||
        !ReadDigits(strText, 10, 2, nMinute) || !ReadDigits(strText, 12, 2, nSecond) ||
        nMonth < 1 || nMonth > 12 || nDay < 1 || nDay > 31 || nHour > 23 || nMinute > 59 ||
        nSecond > 60)
        return std::nullopt;
    tm fields{};
    fields.tm_year = nYear - 1900;
    fields.tm_mon = nMonth - 1;
    fields.tm_mday = nDay;
    fields.tm_hour = nHour;
    fields.tm_min = nMinute;
    fields.tm_sec = nSecond;
    // The offset, where the text has one, settles the hour a change from summer time repeats;
    // read as local time alone that hour would be taken an hour off half the time.
    int nOffset = 0;
    // The date text puts its sign at index 21, after 14 digits, a dot and 6 fraction digits, with
    // three offset digits after it. For example, a wall time of 12:00:00 with "+060" gives 12:00
    // UTC from timegm, minus 3600 seconds.
    if (strText.size() >= 25 && (strText[21] == '+' || strText[21] == '-') &&
        ReadDigits(strText, 22, 3, nOffset))
        return static_cast<int64_t>(timegm(&fields)) -
               (strText[21] == '-' ? -nOffset : nOffset) * 60;
    // Without an offset, mktime settles whether daylight saving time applies (tm_isdst −1) and
    // reads the fields as host-local time.
    fields.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&fields));
}
} // namespace qv::wmi
