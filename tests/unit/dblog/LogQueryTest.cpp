/*
 * Tests how log queries are built and how stored values are read back. ApplyPreset turns a preset
 * and the current time into a from/to period, MakeHostCondition turns a host pattern into a column
 * and LIKE text, and BuildLogQuery and BuildLogDelete produce SQL with one ? per bound value for
 * each database system, the values going into arrParams in the order of the marks.
 * ParseReportValue and ParseLogTime check and convert texts read from the tables. Times are local,
 * so the tests that use them set TZ through CTimeZone and build their instants with LocalTime.
 */
#include "dblog/LogQuery.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace qv::dblog
{
namespace
{
// Sets TZ for one test and restores the zone of the process after it.
class CTimeZone
{
public:
    // setenv overwrites any TZ, and tzset makes the C library's local-time conversions pick up the
    // new zone at once.
    explicit CTimeZone(const char* pszZone)
    {
        setenv("TZ", pszZone, 1);
        tzset();
    }
    ~CTimeZone()
    {
        // Removing TZ and calling tzset again puts the library's conversions back on the system
        // zone.
        unsetenv("TZ");
        tzset();
    }
};

// Returns seconds since the epoch for a wall-clock time in the current TZ.
int64_t LocalTime(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond)
{
    struct tm tmLocal = {};
    tmLocal.tm_year = nYear - 1900;
    tmLocal.tm_mon = nMonth - 1;
    tmLocal.tm_mday = nDay;
    tmLocal.tm_hour = nHour;
    tmLocal.tm_min = nMinute;
    tmLocal.tm_sec = nSecond;
    // -1 lets mktime find whether summer time applies, so a June time in Berlin is taken at UTC+2
    // and a January one at UTC+1.
    tmLocal.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&tmLocal));
}

TEST(DblogLogQuery, PresetsEndAMinuteAheadAndAreCutToWholeMinutes)
{
    CTimeZone zone("Europe/Berlin");
    // Now is cut down to its minute and one minute added to give the end; the start is an hour, a
    // day or seven days before it: at 10:30:40 the end is 10:31:00 and the last hour starts at
    // 09:31:00. On 2024-03-31 the end 10:31 summer time is 08:31 UTC, and 86,400 seconds earlier
    // is 08:31 UTC on the 30th, which is 09:31 winter time.
    const struct
    {
        int nPreset;
        int64_t nNow;
        bool bApplies;
        const char* pszFrom;
        const char* pszTo;
    } arrCases[] = {
        {kPresetLastHour, LocalTime(2024, 6, 12, 10, 30, 40), true, "2024-06-12 09:31:00",
         "2024-06-12 10:31:00"},
        {kPresetLastDay, LocalTime(2024, 6, 12, 10, 30, 40), true, "2024-06-11 10:31:00",
         "2024-06-12 10:31:00"},
        {kPresetLastWeek, LocalTime(2024, 6, 12, 10, 30, 40), true, "2024-06-05 10:31:00",
         "2024-06-12 10:31:00"},
        // A day is 86,400 seconds: across the switch to summer time the local hour moves.
        {kPresetLastDay, LocalTime(2024, 3, 31, 10, 30, 40), true, "2024-03-30 09:31:00",
         "2024-03-31 10:31:00"},
        // 23:59:30 plus a minute is the next day.
        {kPresetLastHour, LocalTime(2024, 12, 31, 23, 59, 30), true, "2024-12-31 23:00:00",
         "2025-01-01 00:00:00"},
        {kPresetCustom, LocalTime(2024, 6, 12, 10, 30, 40), false, "", ""},
        {-1, LocalTime(2024, 6, 12, 10, 30, 40), false, "", ""},
        {4, LocalTime(2024, 6, 12, 10, 30, 40), false, "", ""},
    };
    for (const auto& c : arrCases)
    {
        SCOPED_TRACE(c.nPreset);
        // 7 marks the outputs, so a preset that does not apply is seen to write neither.
        int64_t nFrom = 7;
        int64_t nTo = 7;
        ASSERT_EQ(ApplyPreset(c.nPreset, c.nNow, nFrom, nTo), c.bApplies);
        // A custom or unknown preset returns false and leaves both outputs alone.
        if (!c.bApplies)
        {
            EXPECT_EQ(nFrom, 7);
            EXPECT_EQ(nTo, 7);
            continue;
        }
        // FormatFilterTime prints the period ends as local "YYYY-MM-DD HH:MM:SS" texts.
        EXPECT_EQ(FormatFilterTime(nFrom), c.pszFrom);
        EXPECT_EQ(FormatFilterTime(nTo), c.pszTo);
    }
}

TEST(DblogLogQuery, OnlyAStrictDottedQuadIsAnAddress)
{
    // A quad is exactly four dot-separated parts of one to three decimal digits, each at most 255,
    // leading zeros allowed; a sign, a blank, a hex prefix, a trailing character or an empty part
    // fails.
    const struct
    {
        const char* pszText;
        bool bQuad;
    } arrCases[] = {
        {"1.2.3.4", true},
        {"0.0.0.0", true},
        // inet_addr refuses this one (its value is INADDR_NONE); it is an address all the same.
        {"255.255.255.255", true},
        {"01.02.003.4", true},
        {"192.168.1.00", true},
        // inet_addr's lax forms.
        {"10", false},
        {"100", false},
        {"10.1", false},
        {"10.1.2", false},
        {"0x0A.0.0.1", false},
        {"012.1.1.1x", false},
        // Out of range, short, long, signs, blanks.
        {"256.1.1.1", false},
        {"1.2.3.0004", false},
        {"1..3.4", false},
        {"1.2.3.4.", false},
        {".1.2.3", false},
        {"1.2.3.4.5", false},
        {"+1.2.3.4", false},
        {"1.2.3.-4", false},
        {" 1.2.3.4", false},
        {"1.2.3.4 ", false},
        {"1.2.3.4\n", false},
        {"", false},
    };
    for (const auto& c : arrCases)
        EXPECT_EQ(IsStrictDottedQuad(c.pszText), c.bQuad) << "'" << c.pszText << "'";
}

TEST(DblogLogQuery, PatternsChooseTheColumnAndOnlyStarIsAWildcard)
{
    using C = CHostCondition;
    // Stars become '%'; in the cases shown a pattern made only of stars and dots sets no
    // condition, four dot-separated parts of stars and in-range digits go to the address column,
    // and anything else goes to the name.
    const struct
    {
        const char* pszPattern;
        C::Column column;
        const char* pszLike;
    } arrCases[] = {
        // Every row, those without name or address too.
        {"*.*.*.*", C::kNone, ""},
        {"*", C::kNone, ""},
        {"***", C::kNone, ""},
        {"**.*.***.*", C::kNone, ""},
        {"192.168.*.*", C::kAddress, "192.168.%.%"},
        {"*.*.*.1", C::kAddress, "%.%.%.1"},
        {"1.2.3.4", C::kAddress, "1.2.3.4"},
        {"192.168.1.*1", C::kAddress, "192.168.1.%1"},
        {"web*", C::kName, "web%"},
        // inet_addr would take "10*" made "100" for an address.
        {"10*", C::kName, "10%"},
        {"10.1", C::kName, "10.1"},
        {"*.*", C::kName, "%.%"},
        {"256.*.*.*", C::kName, "256.%.%.%"},
        // '_' and '%' match themselves, and so does the escape character.
        {"web_1", C::kName, "web!_1"},
        {"100%", C::kName, "100!%"},
        {"a!b", C::kName, "a!!b"},
        {"%_!*", C::kName, "!%!_!!%"},
        {"O'Brien", C::kName, "O'Brien"},
        {"x') OR ('1'='1", C::kName, "x') OR ('1'='1"},
        {"'; DROP TABLE QV_APPLOG; --", C::kName, "'; DROP TABLE QV!_APPLOG; --"},
        {"back\\slash", C::kName, "back\\slash"},
        {"", C::kName, ""},
    };
    // An empty pattern is a name condition with an empty LIKE text, unlike "*", which sets no
    // condition at all.
    for (const auto& c : arrCases)
    {
        // '!' is the escape character: '_', '%' and '!' itself each get a '!' before them, so
        // "%_!*" becomes "!%!_!!%". Quotes and SQL words pass unchanged, since the later tests
        // show the text bound as a parameter, not written into the statement.
        const CHostCondition condition = MakeHostCondition(c.pszPattern);
        EXPECT_EQ(condition.column, c.column) << c.pszPattern;
        EXPECT_EQ(condition.strLike, c.pszLike) << c.pszPattern;
    }
}

// A parameter as the test expects it: text (with the timestamp declaration) or number.
struct CParam
{
    // Whether the value is text; a time is text too, with bTimestamp telling whether it is
    // declared as a timestamp.
    bool bText;
    bool bTimestamp;
    std::string strText;
    // Checked only when bText is false.
    int64_t nNumber;
};

CParam Text(const char* psz)
{
    return {true, false, psz, 0};
}
CParam Time(const char* psz, bool bTimestamp)
{
    return {true, bTimestamp, psz, 0};
}
CParam Number(int64_t n)
{
    return {false, false, "", n};
}

// Each actual parameter must hold exactly one value, in arrText or arrNumber as its bText says,
// and match the expected one at the same position.
void ExpectParams(const std::vector<BatchColumn>& arrActual, const std::vector<CParam>& arrExpected)
{
    ASSERT_EQ(arrActual.size(), arrExpected.size());
    for (size_t i = 0; i < arrActual.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(arrActual[i].bText, arrExpected[i].bText);
        EXPECT_EQ(arrActual[i].bTimestamp, arrExpected[i].bTimestamp);
        if (arrExpected[i].bText)
        {
            ASSERT_EQ(arrActual[i].arrText.size(), 1u);
            EXPECT_EQ(arrActual[i].arrText[0], arrExpected[i].strText);
        }
        else
        {
            ASSERT_EQ(arrActual[i].arrNumber.size(), 1u);
            EXPECT_EQ(arrActual[i].arrNumber[0], arrExpected[i].nNumber);
        }
    }
}

// The column lists are fixed text; their order is the order arrKinds describes.
constexpr const char* kActivityColumns =
    "SELECT APP_ID, APP_ADDTIME, APP_HOSTNAME, APP_HOSTADDRESS, "
    "APP_TYPE, APP_MESSAGE FROM QV_APPLOG WHERE ";
constexpr const char* kReportColumns =
    "SELECT REP_ID, REP_ADDTIME, REP_HOSTNAME, REP_HOSTADDRESS, REP_CPULOAD, REP_CPUTHREADS, "
    "REP_CPUPROCESSES, REP_DISKREAD, REP_DISKWRITE, REP_DISKFREE, REP_MEMUSED, REP_MEMPAGES, "
    "REP_MEMPAGEFILE, REP_NETSEND, REP_NETRECEIVE, REP_NETLINK FROM QV_REPORTLOG WHERE ";

TEST(DblogLogQuery, StatementsBindEveryValueOnEachSystem)
{
    // In UTC LocalTime is plain UTC, so the last-hour preset at 10:30:40 gives the period 09:31:00
    // to 10:31:00 written below.
    CTimeZone zone("UTC");
    const int64_t nNow = LocalTime(2024, 6, 12, 10, 30, 40);
    int64_t nFrom = 0;
    int64_t nTo = 0;
    ASSERT_TRUE(ApplyPreset(kPresetLastHour, nNow, nFrom, nTo));
    const char* pszFrom = "2024-06-12 09:31:00";
    const char* pszTo = "2024-06-12 10:31:00";
    const std::string strActivity = kActivityColumns;
    const std::string strReport = kReportColumns;
    // The host condition, when there is one, comes before the level and the period, and the
    // parameters follow the same order: LIKE text, level, from, to.
    const std::string strActivityTail =
        "(APP_TYPE <= ?) AND (APP_ADDTIME BETWEEN ? AND ?) ORDER BY APP_ADDTIME, APP_ID";
    const std::string strReportTail = "(REP_ADDTIME BETWEEN ? AND ?) ORDER BY REP_ADDTIME, REP_ID";
    // Only PostgreSQL and MySQL flag the times as timestamps; SQLite binds the same texts as plain
    // text. The report table has no level mark, so it binds one parameter fewer.
    const struct
    {
        DatabaseSystem system;
        LogTable table;
        const char* pszPattern;
        int nLevel;
        std::string strSql;
        std::vector<CParam> arrParams;
    } arrCases[] = {
        {DatabaseSystem::PostgreSql,
         LogTable::Activity,
         "*.*.*.*",
         1,
         strActivity + strActivityTail,
         {Number(1), Time(pszFrom, true), Time(pszTo, true)}},
        {DatabaseSystem::PostgreSql,
         LogTable::Activity,
         "web_1*",
         3,
         strActivity + "(APP_HOSTNAME LIKE ? ESCAPE '!') AND " + strActivityTail,
         {Text("web!_1%"), Number(3), Time(pszFrom, true), Time(pszTo, true)}},
        {DatabaseSystem::MySql,
         LogTable::Activity,
         "192.168.*.*",
         0,
         strActivity + "(APP_HOSTADDRESS LIKE ? ESCAPE '!') AND " + strActivityTail,
         {Text("192.168.%.%"), Number(0), Time(pszFrom, true), Time(pszTo, true)}},
        {DatabaseSystem::MySql,
         LogTable::Activity,
         "x') OR ('1'='1",
         2,
         strActivity + "(APP_HOSTNAME LIKE ? ESCAPE '!') AND " + strActivityTail,
         {Text("x') OR ('1'='1"), Number(2), Time(pszFrom, true), Time(pszTo, true)}},
        // SQLite keeps times as text: they are compared as text.
        {DatabaseSystem::Sqlite,
         LogTable::Activity,
         "*",
         2,
         strActivity + strActivityTail,
         {Number(2), Time(pszFrom, false), Time(pszTo, false)}},
        {DatabaseSystem::Sqlite,
         LogTable::Activity,
         "100%",
         1,
         strActivity + "(APP_HOSTNAME LIKE ? ESCAPE '!') AND " + strActivityTail,
         {Text("100!%"), Number(1), Time(pszFrom, false), Time(pszTo, false)}},
        // The report has no level.
        {DatabaseSystem::PostgreSql,
         LogTable::Report,
         "*.*.*.*",
         0,
         strReport + strReportTail,
         {Time(pszFrom, true), Time(pszTo, true)}},
        {DatabaseSystem::MySql,
         LogTable::Report,
         "db*",
         0,
         strReport + "(REP_HOSTNAME LIKE ? ESCAPE '!') AND " + strReportTail,
         {Text("db%"), Time(pszFrom, true), Time(pszTo, true)}},
        {DatabaseSystem::Sqlite,
         LogTable::Report,
         "10.0.0.*",
         0,
         strReport + "(REP_HOSTADDRESS LIKE ? ESCAPE '!') AND " + strReportTail,
         {Text("10.0.0.%"), Time(pszFrom, false), Time(pszTo, false)}},
    };
    for (const auto& c : arrCases)
    {
        SCOPED_TRACE(std::string(DatabaseSystemName(c.system)) + " " + c.pszPattern);
        CLogFilter filter;
        filter.table = c.table;
        filter.strPattern = c.pszPattern;
        filter.nLevel = c.nLevel;
        filter.nFrom = nFrom;
        filter.nTo = nTo;
        filter.nLimit = 5000;
        const CLogStatement stmt = BuildLogQuery(filter, c.system);
        EXPECT_EQ(stmt.strSql, c.strSql);
        ExpectParams(stmt.arrParams, c.arrParams);
        // The limit is no part of the text: the driver applies it (SQL_ATTR_MAX_ROWS).
        EXPECT_EQ(stmt.strSql.find("5000"), std::string::npos);
        EXPECT_EQ(stmt.strSql.find("LIMIT"), std::string::npos);
        // No value is ever part of the text.
        EXPECT_EQ(stmt.strSql.find("2024"), std::string::npos);
        // Activity rows read as six columns, report rows as sixteen; past the id, time, name and
        // address, every report column reads as text.
        const std::vector<ColumnKind> arrKinds = stmt.arrKinds;
        ASSERT_EQ(arrKinds.size(), c.table == LogTable::Activity ? 6u : 16u);
        EXPECT_EQ(arrKinds[0], ColumnKind::Integer);
        EXPECT_EQ(arrKinds[1], ColumnKind::Time);
        EXPECT_EQ(arrKinds[2], ColumnKind::Text);
        EXPECT_EQ(arrKinds[3], ColumnKind::Text);
        if (c.table == LogTable::Activity)
        {
            EXPECT_EQ(arrKinds[4], ColumnKind::Integer);
            EXPECT_EQ(arrKinds[5], ColumnKind::Text);
        }
        else
        {
            for (size_t k = 4; k < 16; ++k)
                EXPECT_EQ(arrKinds[k], ColumnKind::Text) << k;
        }
    }
}

TEST(DblogLogQuery, PagesStartAfterTheLastRowOfThePageBefore)
{
    CTimeZone zone("UTC");
    CLogFilter filter;
    filter.strPattern = "web*";
    filter.nLevel = 2;
    filter.nFrom = LocalTime(2024, 6, 12, 9, 31, 0);
    filter.nTo = LocalTime(2024, 6, 12, 10, 31, 0);
    // The key is the time text and id of the last row of the previous page.
    const CLogPageKey key = {"2024-06-12 09:45:07", 4711};
    const std::string strHead = std::string(kActivityColumns) +
                                "(APP_HOSTNAME LIKE ? ESCAPE '!') AND (APP_TYPE <= ?) AND "
                                "(APP_ADDTIME BETWEEN ? AND ?)";
    const std::string strOrder = " ORDER BY APP_ADDTIME, APP_ID";
    // With a key the period starts at its time, and an extra condition keeps rows later than that
    // time or with a higher id; both key values are bound after the period, time first. Here
    // 09:45:07 and 4711 replace the 09:31:00 start.
    const struct
    {
        DatabaseSystem system;
        size_t nPage;
        const CLogPageKey* pAfter;
        std::string strSql;
        std::vector<CParam> arrParams;
    } arrCases[] = {
        {DatabaseSystem::Sqlite,
         1000,
         nullptr,
         strHead + strOrder + " LIMIT 1000",
         {Text("web%"), Number(2), Time("2024-06-12 09:31:00", false),
          Time("2024-06-12 10:31:00", false)}},
        // The period starts at the last row's time as the database gave it.
        {DatabaseSystem::Sqlite,
         1000,
         &key,
         strHead + " AND ((APP_ADDTIME > ?) OR (APP_ID > ?))" + strOrder + " LIMIT 1000",
         {Text("web%"), Number(2), Time("2024-06-12 09:45:07", false),
          Time("2024-06-12 10:31:00", false), Time("2024-06-12 09:45:07", false), Number(4711)}},
        {DatabaseSystem::MySql,
         250,
         &key,
         strHead + " AND ((APP_ADDTIME > ?) OR (APP_ID > ?))" + strOrder + " LIMIT 250",
         {Text("web%"), Number(2), Time("2024-06-12 09:45:07", true),
          Time("2024-06-12 10:31:00", true), Time("2024-06-12 09:45:07", true), Number(4711)}},
    };
    for (const auto& c : arrCases)
    {
        SCOPED_TRACE(c.strSql);
        // SQLite and MySQL read in pages, each statement carrying its own LIMIT of the page size.
        EXPECT_TRUE(ReadsInPages(c.system));
        const CLogStatement stmt = BuildLogQuery(filter, c.system, c.nPage, c.pAfter);
        EXPECT_EQ(stmt.strSql, c.strSql);
        ExpectParams(stmt.arrParams, c.arrParams);
    }
    // psqlODBC reads through a server-side cursor instead.
    EXPECT_FALSE(ReadsInPages(DatabaseSystem::PostgreSql));
}

TEST(DblogLogQuery, DeleteBindsTheTimesOfThePeriod)
{
    CTimeZone zone("UTC");
    // Both ends are cut to the whole minute: 09:31:59 binds 09:31:00 and 10:31:01 binds 10:31:00.
    const int64_t nFrom = LocalTime(2024, 6, 12, 9, 31, 59);
    const int64_t nTo = LocalTime(2024, 6, 12, 10, 31, 1);
    const struct
    {
        DatabaseSystem system;
        LogTable table;
        const char* pszSql;
        bool bTimestamp;
    } arrCases[] = {
        {DatabaseSystem::PostgreSql, LogTable::Activity,
         "DELETE FROM QV_APPLOG WHERE APP_ADDTIME BETWEEN ? AND ?", true},
        {DatabaseSystem::MySql, LogTable::Report,
         "DELETE FROM QV_REPORTLOG WHERE REP_ADDTIME BETWEEN ? AND ?", true},
        {DatabaseSystem::Sqlite, LogTable::Activity,
         "DELETE FROM QV_APPLOG WHERE APP_ADDTIME BETWEEN ? AND ?", false},
    };
    for (const auto& c : arrCases)
    {
        SCOPED_TRACE(c.pszSql);
        const CLogStatement stmt = BuildLogDelete(c.table, nFrom, nTo, c.system);
        EXPECT_EQ(stmt.strSql, c.pszSql);
        ExpectParams(stmt.arrParams, {Time("2024-06-12 09:31:00", c.bTimestamp),
                                      Time("2024-06-12 10:31:00", c.bTimestamp)});
    }
}

TEST(DblogLogQuery, ReportValuesAreWholeNumbersWithin64Bits)
{
    // A value is decimal digits with at most one leading '-'; positives may reach 2^64 - 1,
    // negatives go down to -2^63 and read as the same 64 bits unsigned, so "-1" is
    // 18446744073709551615 and -2^63 is 2^63.
    const struct
    {
        const char* pszText;
        bool bValid;
        uint64_t nValue;
    } arrCases[] = {
        {"0", true, 0},
        {"42", true, 42},
        {"18446744073709551615", true, UINT64_MAX},
        // The writer stores 2^63 and above as the negative number of the same bits.
        {"-1", true, UINT64_MAX},
        {"-9223372036854775808", true, 9223372036854775808ull},
        {"18446744073709551616", false, 0},
        {"-9223372036854775809", false, 0},
        {"12.5", false, 0},
        {"12.0", false, 0},
        {"1e3", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"+5", false, 0},
        {" 5", false, 0},
        {"5 ", false, 0},
        {"abc", false, 0},
        {"0x10", false, 0},
    };
    for (const auto& c : arrCases)
    {
        uint64_t nValue = 0;
        EXPECT_EQ(ParseReportValue(c.pszText, nValue), c.bValid) << c.pszText;
        if (c.bValid)
        {
            EXPECT_EQ(nValue, c.nValue) << c.pszText;
        }
    }
}

TEST(DblogLogQuery, StoredTimesReadAsLocalTime)
{
    CTimeZone zone("Europe/Berlin");
    // A time is "YYYY-MM-DD HH:MM:SS" in the local zone, optionally followed by a dot and digits
    // that are dropped: ".250" yields the same second. A bare dot, a 'T', a zone suffix, month 13,
    // hour 24 or a missing seconds field fail.
    const struct
    {
        const char* pszText;
        bool bValid;
        int64_t nTime;
    } arrCases[] = {
        {"2024-06-12 10:30:40", true, LocalTime(2024, 6, 12, 10, 30, 40)},
        {"2024-01-12 10:30:40", true, LocalTime(2024, 1, 12, 10, 30, 40)},
        {"2024-06-12 10:30:40.250", true, LocalTime(2024, 6, 12, 10, 30, 40)},
        {"2024-06-12 10:30", false, 0},
        {"2024-06-12T10:30:40", false, 0},
        {"2024-13-12 10:30:40", false, 0},
        {"2024-06-12 24:00:00", false, 0},
        {"2024-06-12 10:30:40.", false, 0},
        {"2024-06-12 10:30:40+02", false, 0},
        {"2024-06-12 10:30:4x", false, 0},
        {"", false, 0},
        {"yesterday", false, 0},
    };
    for (const auto& c : arrCases)
    {
        int64_t nTime = 0;
        // June and January both read as Berlin wall time, so their offsets differ by an hour, just
        // as LocalTime's do.
        EXPECT_EQ(ParseLogTime(c.pszText, nTime), c.bValid) << c.pszText;
        if (c.bValid)
        {
            EXPECT_EQ(nTime, c.nTime) << c.pszText;
        }
    }
}
} // namespace
} // namespace qv::dblog
