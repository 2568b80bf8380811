/*
 * Formats Unix seconds for the user. Each time is converted to local time by localtime_r.
 * FormatLocalTime hands the result to strftime, while FormatLongDate builds its text from its own
 * weekday and month tables and a weekday computed from the civil date. FormatLongDateTime joins
 * the two, and the uptime, boot-time and average texts split plain second counts.
 */
#include "format/DateTimeFormat.h"

#include <ctime>

#include "common/StringFormat.h"

namespace qv
{
namespace
{
// Fixed English names: the long date must read the same under every locale, so it is built
// from these tables rather than from strftime's locale-dependent %A and %B.
const char* const kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};
const char* const kMonths[] = {"January",   "February", "March",    "April",
                               "May",       "June",     "July",     "August",
                               "September", "October",  "November", "December"};

bool IsLeapYear(int nYear)
{
    return (nYear % 4 == 0 && nYear % 100 != 0) || nYear % 400 == 0;
}

int DaysInMonth(int nYear, int nMonth)
{
    static const int arrDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return nMonth == 2 && IsLeapYear(nYear) ? 29 : arrDays[nMonth - 1];
}

// Day of the week (0 = Sunday) of a proleptic Gregorian date, by counting days from
// 1970-01-01 (a Thursday).
int Weekday(int nYear, int nMonth, int nDay)
{
    // Counts from March so that the leap day ends the year. Example: June 24, 2005 is day 115 from
    // March 1 of era year 5, and 12958 days after 1970-01-01.
    const int y = nMonth <= 2 ? nYear - 1 : nYear;
    const int nEra = (y >= 0 ? y : y - 399) / 400;
    const int nYearOfEra = y - nEra * 400;
    const int nMonthIndex = nMonth > 2 ? nMonth - 3 : nMonth + 9;
    const int nDayOfYear = (153 * nMonthIndex + 2) / 5 + nDay - 1;
    const int nDayOfEra = nYearOfEra * 365 + nYearOfEra / 4 - nYearOfEra / 100 + nDayOfYear;
    const long long nDays = static_cast<long long>(nEra) * 146097 + nDayOfEra - 719468;
    // The + 4 makes day 0 a Thursday: 12962 % 7 = 5, a Friday. The next line lifts the negative
    // remainder of a date before 1970.
    const long long nWeekday = (nDays + 4) % 7;
    return static_cast<int>(nWeekday < 0 ? nWeekday + 7 : nWeekday);
}

bool ToLocalTime(std::int64_t timeValue, std::tm& tmLocal)
{
    const std::time_t t = static_cast<std::time_t>(timeValue);
    return localtime_r(&t, &tmLocal) != nullptr;
}

// Only exactly 1 is singular, so 0 reads "0 hours".
const char* Plural(unsigned long long n, const char* pszOne, const char* pszMany)
{
    return n == 1 ? pszOne : pszMany;
}
} // namespace

std::string FormatLongDate(int nYear, int nMonth, int nDay)
{
    // The month is checked before DaysInMonth runs, because that function indexes its table by
    // nMonth - 1. February 29 passes only in leap years.
    if (nYear < 1 || nYear > 9999 || nMonth < 1 || nMonth > 12 || nDay < 1 ||
        nDay > DaysInMonth(nYear, nMonth))
        return {};
    return Format("%s, %s %d, %04d", kWeekdays[Weekday(nYear, nMonth, nDay)], kMonths[nMonth - 1],
                  nDay, nYear);
}

std::string FormatLongDate(std::int64_t timeValue)
{
    std::tm tmLocal{};
    // tm_year counts from 1900. Years past 9999 fail here, and years below 1 fail in the other
    // overload.
    if (!ToLocalTime(timeValue, tmLocal) || tmLocal.tm_year > 9999 - 1900)
        return {};
    return FormatLongDate(tmLocal.tm_year + 1900, tmLocal.tm_mon + 1, tmLocal.tm_mday);
}

std::string FormatLocalTime(std::int64_t timeValue, const char* pszFormat)
{
    std::tm tmLocal{};
    if (!ToLocalTime(timeValue, tmLocal))
        return {};
    char szBuffer[256];
    // strftime gives 0 when the text does not fit in 256 bytes or is empty, so either case returns
    // an empty string.
    const size_t nLen = std::strftime(szBuffer, sizeof(szBuffer), pszFormat, &tmLocal);
    return std::string(szBuffer, nLen);
}

std::string FormatLongDateTime(std::int64_t timeValue)
{
    // A date that cannot be shown leaves only " (time)", with nothing before the space.
    return Format("%s (%s)", FormatLongDate(timeValue).c_str(),
                  FormatLocalTime(timeValue, "%X").c_str());
}

std::string FormatUptime(std::uint64_t nUptimeSeconds)
{
    // Example: 90065 gives "1 day, 1 hour, 1 minute, 5 seconds".
    const unsigned long long nDays = nUptimeSeconds / 86400;
    const unsigned long long nHours = nUptimeSeconds % 86400 / 3600;
    const unsigned long long nMinutes = nUptimeSeconds % 3600 / 60;
    const unsigned long long nSeconds = nUptimeSeconds % 60;
    return Format("%llu %s, %llu %s, %llu %s, %llu %s", nDays, Plural(nDays, "day", "days"), nHours,
                  Plural(nHours, "hour", "hours"), nMinutes, Plural(nMinutes, "minute", "minutes"),
                  nSeconds, Plural(nSeconds, "second", "seconds"));
}

std::string FormatBootTime(std::int64_t timeNow, std::uint64_t nUptimeSeconds)
{
    // Subtracting in unsigned arithmetic wraps where a signed subtraction could overflow; the
    // result is read back as signed seconds.
    const auto timeBoot =
        static_cast<std::int64_t>(static_cast<std::uint64_t>(timeNow) - nUptimeSeconds);
    return FormatLongDateTime(timeBoot);
}

std::string FormatAverageCaption(std::int64_t timeNow, std::int64_t timeAverageStart)
{
    // A clock set back after the reset would give a negative span; it reads as no time at all
    // instead of a huge unsigned day count.
    const std::int64_t e = timeNow > timeAverageStart ? timeNow - timeAverageStart : 0;
    // Example: 90123 seconds give 1 day, 25 - 24 = 1 hour, 1502 - 1500 = 2 minutes and 3 seconds,
    // which reads "1 day 01:02:03".
    const std::int64_t nDays = e / 86400;
    const int nHours = static_cast<int>(e / 3600 - nDays * 24);
    const int nMinutes = static_cast<int>(e / 60 - (e / 3600) * 60);
    const int nSeconds = static_cast<int>(e - (e / 60) * 60);
    return Format(nDays == 1 ? "Average values (%llu day %02d:%02d:%02d)"
                             : "Average values (%llu days %02d:%02d:%02d)",
                  static_cast<unsigned long long>(nDays), nHours, nMinutes, nSeconds);
}
} // namespace qv
