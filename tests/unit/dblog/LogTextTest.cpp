/*
 * Tests the text helpers of the log writers and the writers' row building. QuoteLiteral quotes SQL
 * per database dialect, FitColumn cuts text to a character count and escapes what is no text, and
 * UTF-8 and UTF-16 convert both ways. FormatLogTime gives local time. ActivityLogWriter::MakeRow
 * sorts host name and address into their columns. ReportLogWriter builds rows at an interval from
 * an IReportSource, and CTestReportSource gives it hosts with or without values.
 */
#include "dblog/LogText.h"
#include "dblog/LogWriter.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qv::dblog
{
namespace
{
TEST(DblogQuoteLiteral, DoublesQuotesAndBackslashesPerDialect)
{
    // A single quote is doubled in every dialect; a backslash is doubled only for PostgreSQL,
    // MySQL and MariaDB, while Oracle and SQLite keep it single.
    EXPECT_EQ(QuoteLiteral("it's", "ACCESS"), "'it''s'");
    EXPECT_EQ(QuoteLiteral("a\\b'", "PostgreSQL"), "'a\\\\b'''");
    EXPECT_EQ(QuoteLiteral("a\\b", "MySQL"), "'a\\\\b'");
    EXPECT_EQ(QuoteLiteral("a\\b", "MariaDB"), "'a\\\\b'");
    EXPECT_EQ(QuoteLiteral("a\\b", "Oracle"), "'a\\b'");
    EXPECT_EQ(QuoteLiteral("a\\b", "SQLite"), "'a\\b'");
}

TEST(DblogFitColumn, CutsCharactersNotBytesAndEscapesWhatIsNoText)
{
    const struct
    {
        std::string strText;
        size_t nMax;
        std::string strExpected;
    } arrCases[] = {
        {"abc", 255, "abc"},
        {std::string(300, 'x'), 255, std::string(255, 'x')},
        // 'ä' is two bytes: three characters fit, six bytes.
        {"\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4", 3, "\xC3\xA4\xC3\xA4\xC3\xA4"},
        {"it's C:\\temp", 255, "it's C:\\temp"},
        {"a\xFF"
         "b",
         255,
         "a\\xFF"
         "b"},
        {"\xC3", 255, "\\xC3"}, // cut sequence
        {"ab\ncd", 255, "ab\\ncd"},
        {"ab\ncd", 3, "ab"}, // never half an escape
        {"ab\ncd", 4, "ab\\n"},
        {"db01\n2026-12-12 13:00:00 ERROR db01: forged line", 255,
         "db01\\n2026-12-12 13:00:00 ERROR db01: forged line"},
    };
    // nMax counts characters of the escaped result: "ab\ncd" with 3 gives "ab", because "\n"
    // escaped takes two, and with 4 gives "ab\n". Invalid bytes become "\xHH". A newline in a host
    // name stays escaped, so it never starts a new line in a text log.
    for (const auto& c : arrCases)
    {
        SCOPED_TRACE(c.strText);
        EXPECT_EQ(FitColumn(c.strText, c.nMax), c.strExpected);
    }
}

TEST(DblogUtf16, RoundTripIncludingSurrogates)
{
    for (const char* psz : {"", "plain",
                            "Gr\xC3\xBC\xC3\x9F"
                            "e",
                            "emoji \xF0\x9F\x98\x80 end"})
        EXPECT_EQ(Utf16BytesToUtf8(Utf8ToUtf16Bytes(psz)), psz);
    // A code point above U+FFFF becomes a surrogate pair of two units, four bytes.
    EXPECT_EQ(Utf8ToUtf16Bytes("\xF0\x9F\x98\x80").size(), 4u);
}

TEST(DblogFormatLogTime, LocalTimeText)
{
    // FormatLogTime follows TZ, so the same instant reads an hour later under Europe/Berlin than
    // under UTC.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(FormatLogTime(0), "1970-01-01 00:00:00");
    EXPECT_EQ(FormatLogTime(1700000000), "2023-11-14 22:13:20");
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    EXPECT_EQ(FormatLogTime(1700000000), "2023-11-14 23:13:20");
    unsetenv("TZ");
    tzset();
}

TEST(DblogActivityRow, HostColumnRules)
{
    struct Case
    {
        const char* pszName;
        const char* pszAddress;
        const char* pszStoredName;
        const char* pszStoredAddress;
    } arrCases[] = {
        {"server1", "192.168.0.5", "server1", "192.168.0.5"},
        {"192.168.0.5", "192.168.0.5", "", "192.168.0.5"},
        {"192.168.0.5", "", "", "192.168.0.5"},
        {"server1", "", "server1", ""},
        {"server1", "not-an-address", "server1", ""},
        {"o'brien\\pc", "10.0.0.1", "o'brien\\pc", "10.0.0.1"},
    };
    // A name that is an address moves into the address column and leaves the name empty; an
    // address column holding no address is cleared. Quotes and backslashes are stored raw.
    for (const Case& c : arrCases)
    {
        // The fields are time, name, address, level and message; they land in nTime, arrText[0..2]
        // and arrNumber[0].
        const LogRow row = ActivityLogWriter::MakeRow({5, c.pszName, c.pszAddress, 2, "m"});
        EXPECT_EQ(row.arrText[0], c.pszStoredName) << c.pszName;
        EXPECT_EQ(row.arrText[1], c.pszStoredAddress) << c.pszName;
        EXPECT_EQ(row.arrText[2], "m");
        EXPECT_EQ(row.arrNumber[0], 2);
        EXPECT_EQ(row.nTime, 5);
    }
}

// A session's hosts for the report: a test implementation of what the host record provides.
class CTestReportSource : public IReportSource
{
public:
    // bValid is what ReadReportValues returns; false stands for a host with no values yet.
    struct CHostValues : IReportHost
    {
        std::string strName;
        std::string strAddress;
        bool bValid = true;
        ReportValues values;
        std::string ReportHostName() const override { return strName; }
        std::string ReportHostAddress() const override { return strAddress; }
        bool ReadReportValues(ReportValues& out) const override
        {
            out = values;
            return bValid;
        }
    };
    void ForEachReportHost(const std::function<void(const IReportHost&)>& fn) const override
    {
        for (const CHostValues& host : m_arrHosts)
            fn(host);
    }
    std::vector<CHostValues> m_arrHosts;
};

TEST(DblogReportLogWriter, RowsWhenDueFromHostsWithValidValues)
{
    int64_t nNow = 1000;
    int nType = 1;
    // Config and clock are lambdas that read nType and nNow by reference, so the test changes them
    // between calls.
    ReportLogWriter writer(
        [&] {
            return LogWriterConfig{nType, "", 60, 0};
        },
        nullptr, [&] { return nNow; });
    CTestReportSource source;
    source.m_arrHosts.resize(3);
    source.m_arrHosts[0].strName = "a";
    source.m_arrHosts[1].strName = "b";
    source.m_arrHosts[1].bValid = false; // still connecting
    source.m_arrHosts[2].strName = "c";

    // At 1000, hosts a and c give 2 rows. At 1059, 59 seconds is short of 60, so no rows. At 1060
    // there are 2 more, 4 queued.
    EXPECT_TRUE(writer.IsDue(60));
    EXPECT_EQ(writer.ProduceRows(source, 60), 2);
    nNow += 59;
    EXPECT_EQ(writer.ProduceRows(source, 60), 0);
    nNow += 1;
    EXPECT_EQ(writer.ProduceRows(source, 60), 2);
    EXPECT_EQ(writer.QueueSize(), 4u);

    // No host with values: the time does not move and the check repeats.
    for (auto& host : source.m_arrHosts)
        host.bValid = false;
    nNow += 60;
    EXPECT_EQ(writer.ProduceRows(source, 60), 0);
    EXPECT_TRUE(writer.IsDue(60));

    // A disabled log queues nothing.
    nType = 0;
    for (auto& host : source.m_arrHosts)
        host.bValid = true;
    // ProduceRows still counts all three valid hosts while disabled, but the queue stays at 4.
    EXPECT_EQ(writer.ProduceRows(source, 60), 3);
    EXPECT_EQ(writer.QueueSize(), 4u);
}
} // namespace
} // namespace qv::dblog
