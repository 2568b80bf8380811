/*
 * Checks the date and time text helpers against fixed expectations by pinning the process's time
 * zone, and for one fixture its locale, around each test. The FormatDateTime fixture saves TZ,
 * switches to a fixed UTC-5 zone and restores the old value afterwards, so every expected clock
 * time is the same on any machine. The German fixture runs that setup and teardown around its own
 * locale switch, showing that long dates stay English while strftime patterns follow the locale.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "TestSupport.h"
#include "format/DateTimeFormat.h"

using namespace qv;

namespace
{
// 2005-06-25 03:00:00 UTC, which is Friday, June 24, 2005 22:00:00 in the test's zone (UTC-5).
constexpr std::int64_t kFridayEvening = 1119668400;

// Runs every case in a fixed zone without daylight saving and restores the environment after.
class FormatDateTime : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const char* pszTz = std::getenv("TZ"))
            m_strOldTz = pszTz;
        // "EST5" is a POSIX zone string with a fixed five-hour offset and no daylight-saving rule,
        // so kFridayEvening always lands at 22:00 on the Friday.
        setenv("TZ", "EST5", 1);
        // The C library reads TZ again only when tzset runs, so without this call the new zone may
        // not take effect for local-time conversions.
        tzset();
    }
    void TearDown() override
    {
        // A TZ that was absent before is removed again rather than set, so the machine's default
        // zone comes back.
        if (m_strOldTz)
            setenv("TZ", m_strOldTz->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> m_strOldTz;
};
} // namespace

TEST_F(FormatDateTime, LongDateIsUnitedStatesEnglish)
{
    struct SCase
    {
        int nYear, nMonth, nDay;
        const char* pszExpected;
    };
    // Valid dates run from year 1 to 9999 and print four-digit years; an impossible day or month,
    // or year 0, yields an empty string. 1900 is divisible by 100 but not by 400, so its February
    // 29 is refused.
    const SCase arrCases[] = {
        {2005, 6, 24, "Friday, June 24, 2005"},
        {1999, 7, 15, "Thursday, July 15, 1999"},
        {2005, 3, 2, "Wednesday, March 2, 2005"},
        {2000, 2, 29, "Tuesday, February 29, 2000"},
        {1970, 1, 1, "Thursday, January 1, 1970"},
        {1, 1, 1, "Monday, January 1, 0001"},
        {9999, 12, 31, "Friday, December 31, 9999"},
        {1900, 2, 29, ""}, // not a leap year
        {2005, 4, 31, ""},
        {2005, 13, 1, ""},
        {2005, 0, 1, ""},
        {2005, 1, 0, ""},
        {0, 1, 1, ""},
    };
    for (const SCase& c : arrCases)
        EXPECT_EQ(FormatLongDate(c.nYear, c.nMonth, c.nDay), c.pszExpected)
            << c.nYear << "-" << c.nMonth << "-" << c.nDay;
}

TEST_F(FormatDateTime, TimesAreShownInLocalTime)
{
    EXPECT_EQ(FormatLongDate(kFridayEvening), "Friday, June 24, 2005");
    EXPECT_EQ(FormatLocalTime(kFridayEvening, "%Y-%m-%d %H:%M:%S"), "2005-06-24 22:00:00");
    EXPECT_EQ(FormatLongDateTime(kFridayEvening), "Friday, June 24, 2005 (22:00:00)");
}

TEST_F(FormatDateTime, BootTimeIsNowMinusUptime)
{
    // Two days and one hour is 176,400 seconds; subtracting it from the later "now" lands back on
    // the same Friday evening.
    const std::uint64_t nUptime = 2 * 86400 + 3600;
    EXPECT_EQ(FormatBootTime(kFridayEvening + nUptime, nUptime),
              "Friday, June 24, 2005 (22:00:00)");
    EXPECT_EQ(FormatBootTime(kFridayEvening, 0), "Friday, June 24, 2005 (22:00:00)");
}

TEST(FormatUptime, WordsAreSingularOnlyForOne)
{
    struct SCase
    {
        std::uint64_t nUptime;
        const char* pszExpected;
    };
    // Each unit word is singular only at exactly one, so zero takes the plural: 86,465 seconds
    // reads 1 day, 0 hours, 1 minute, 5 seconds.
    const SCase arrCases[] = {
        {0, "0 days, 0 hours, 0 minutes, 0 seconds"},
        {3600, "0 days, 1 hour, 0 minutes, 0 seconds"},
        {86400 + 60 + 5, "1 day, 0 hours, 1 minute, 5 seconds"},
        {2 * 86400 + 2 * 3600 + 2 * 60 + 1, "2 days, 2 hours, 2 minutes, 1 second"},
        {86399, "0 days, 23 hours, 59 minutes, 59 seconds"},
        {400 * 86400ull, "400 days, 0 hours, 0 minutes, 0 seconds"},
    };
    for (const SCase& c : arrCases)
        EXPECT_EQ(FormatUptime(c.nUptime), c.pszExpected) << c.nUptime;
}

TEST(FormatAverageCaption, ShowsDaysAndClock)
{
    struct SCase
    {
        std::int64_t nElapsed;
        const char* pszExpected;
    };
    // Elapsed time is now minus the start time: 90,123 seconds is 1 day plus 01:02:03, and "day"
    // is singular only for one.
    const SCase arrCases[] = {
        {25 * 3600 + 2 * 60 + 3, "Average values (1 day 01:02:03)"},
        {10, "Average values (0 days 00:00:10)"},
        {0, "Average values (0 days 00:00:00)"},
        {2 * 86400 + 59, "Average values (2 days 00:00:59)"},
        {86400 - 1, "Average values (0 days 23:59:59)"},
        // A clock set back after the reset shows no time rather than a wrapped day count.
        {-5, "Average values (0 days 00:00:00)"},
        {-3 * 86400, "Average values (0 days 00:00:00)"},
    };
    const std::int64_t timeStart = 1700000000;
    for (const SCase& c : arrCases)
        EXPECT_EQ(FormatAverageCaption(timeStart + c.nElapsed, timeStart), c.pszExpected)
            << c.nElapsed;
}

namespace
{
// Switches the process's locale to German for one test. The locale is taken from the system
// when it is installed; otherwise it is compiled from the locales package's sources into a
// temporary folder found through LOCPATH.
class FormatDateTimeGermanLocale : public FormatDateTime
{
protected:
    void SetUp() override
    {
        FormatDateTime::SetUp();
        // An installed locale is used directly and nothing else is done, so LOCPATH stays
        // untouched.
        if (std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr)
            return;
        const std::string strTarget = (m_dirLocales.Path() / "de_DE.UTF-8").string();
        const std::string strCommand =
            "command -v localedef >/dev/null 2>&1 && test -d /usr/share/i18n/locales && "
            "localedef -c -i de_DE -f UTF-8 '" +
            strTarget + "' >/dev/null 2>&1";
        // The shell command succeeds only when localedef and the locale sources both exist; its
        // status serves only the skip message.
        const int nResult = std::system(strCommand.c_str());
        // LOCPATH points the C library at the temporary folder, so the second setlocale can find
        // the locale compiled there.
        setenv("LOCPATH", m_dirLocales.Path().c_str(), 1);
        m_bLocPathSet = true;
        if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr)
            GTEST_SKIP() << "locale de_DE.UTF-8 is neither installed nor buildable with localedef "
                            "(exit status "
                         << nResult << "); the locales package provides it";
    }
    void TearDown() override
    {
        // The locale returns to "C" before LOCPATH is removed and the zone restored, so later
        // tests start from the default locale.
        std::setlocale(LC_ALL, "C");
        if (m_bLocPathSet)
            unsetenv("LOCPATH");
        FormatDateTime::TearDown();
    }

private:
    test::CTempDir m_dirLocales;
    bool m_bLocPathSet = false;
};
} // namespace

TEST_F(FormatDateTimeGermanLocale, LongDateIgnoresLocaleButTimesFollowIt)
{
    // The locale is really in force: strftime's own names and date order are German.
    EXPECT_EQ(FormatLocalTime(kFridayEvening, "%A"), "Freitag");
    EXPECT_EQ(FormatLocalTime(kFridayEvening, "%x"), "24.06.2005");
    EXPECT_EQ(FormatLocalTime(kFridayEvening, "%X"), "22:00:00");

    // Long dates keep English names and US order whatever the locale, while the time inside
    // FormatLongDateTime still reads 22:00:00.
    EXPECT_EQ(FormatLongDate(kFridayEvening), "Friday, June 24, 2005");
    EXPECT_EQ(FormatLongDate(1999, 7, 15), "Thursday, July 15, 1999");
    EXPECT_EQ(FormatLongDateTime(kFridayEvening), "Friday, June 24, 2005 (22:00:00)");
}
