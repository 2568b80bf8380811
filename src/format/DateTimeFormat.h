#pragma once

#include <cstdint>
#include <string>

// Dates and durations as the user sees them. Times are seconds since 1970-01-01 00:00:00 UTC,
// shown in the local time zone. The long date is always United States English, whatever the
// user's locale; times and short dates follow the locale the process took from its environment
// (setlocale(LC_ALL, "") at start-up).
namespace qv
{
// "Friday, June 24, 2005"; empty when the date cannot be represented (month or day out of
// range, year outside 1..9999).
std::string FormatLongDate(int nYear, int nMonth, int nDay);
std::string FormatLongDate(std::int64_t timeValue);
// strftime of the local time with the user's locale ("%X", "%x", "%c", ...); empty when the time
// cannot be converted.
std::string FormatLocalTime(std::int64_t timeValue, const char* pszFormat);
// "Friday, June 24, 2005 (14:05:09)": the long date and the locale's time ("%X").
std::string FormatLongDateTime(std::int64_t timeValue);

// "1 day, 0 hours, 1 minute, 5 seconds"
std::string FormatUptime(std::uint64_t nUptimeSeconds);
// The moment the host started: the long date and time of timeNow minus the uptime.
std::string FormatBootTime(std::int64_t timeNow, std::uint64_t nUptimeSeconds);
// "Average values (1 day 01:02:03)": how long the averages have been gathered.
std::string FormatAverageCaption(std::int64_t timeNow, std::int64_t timeAverageStart);
} // namespace qv
