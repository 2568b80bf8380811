/*
 * Tests CLogRows, which stores activity and report log rows by column. Rows go in through
 * AddActivity or AddReport, blocks are merged with Append, and each field is read back by row
 * index. The tests check that long, empty and control-character texts come back unchanged across
 * merged blocks, and that rows already held keep their text addresses after later appends. They
 * also check the byte accounting and the cell texts and titles that LogCellText and
 * LogColumnTitles give the window. The last test covers ParseColumnWidths and FormatColumnWidths,
 * where a bad stored string falls back to the defaults.
 */
#include "dblog/LogRows.h"
#include "dblog/OdbcDatabase.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>

namespace qv::dblog
{
namespace
{
// Sets TZ to UTC and the C locale while in scope, so times format the same on every machine; the
// destructor removes TZ and leaves the locale at "C".
class CUtcCLocale
{
public:
    CUtcCLocale()
    {
        setenv("TZ", "UTC", 1);
        // tzset makes the C library read the changed TZ; without it, local time could still use
        // the old zone.
        tzset();
        std::setlocale(LC_ALL, "C");
    }
    ~CUtcCLocale()
    {
        unsetenv("TZ");
        tzset();
    }
};

TEST(DblogLogRows, KeepsTextsWholeAcrossBlocks)
{
    // Row 2 has a 400-character message and empty host texts, and row 3 comes from a second
    // CLogRows through Append; all three must read back exactly.
    CLogRows rows(LogTable::Activity);
    const std::string strLong(400, 'm');
    rows.AddActivity(1, 100, "web01", "10.0.0.1", 2, "first");
    rows.AddActivity(2, 200, "", "", 0, strLong);
    CLogRows more(LogTable::Activity);
    // kNoTime, a '%' in the name and tab and CRLF in the message are stored as given, with no
    // escaping.
    more.AddActivity(3, COdbcCursor::kNoTime, "db_%", "", 3, "tab\there\r\nline");
    rows.Append(std::move(more));
    // Append takes the rows out of more, so reading the moved-from object here is intended and
    // must find it empty.
    EXPECT_TRUE(more.Empty());
    ASSERT_EQ(rows.Size(), 3u);
    const struct
    {
        int64_t nId;
        int64_t nTime;
        const char* pszName;
        const char* pszAddress;
        int32_t nLevel;
        std::string strMessage;
    } arrExpected[] = {
        {1, 100, "web01", "10.0.0.1", 2, "first"},
        {2, 200, "", "", 0, strLong},
        {3, COdbcCursor::kNoTime, "db_%", "", 3, "tab\there\r\nline"},
    };
    for (size_t r = 0; r < rows.Size(); ++r)
    {
        SCOPED_TRACE(r);
        EXPECT_EQ(rows.Id(r), arrExpected[r].nId);
        EXPECT_EQ(rows.Time(r), arrExpected[r].nTime);
        EXPECT_EQ(rows.HostName(r), arrExpected[r].pszName);
        EXPECT_EQ(rows.HostAddress(r), arrExpected[r].pszAddress);
        EXPECT_EQ(rows.Level(r), arrExpected[r].nLevel);
        EXPECT_EQ(rows.Message(r), arrExpected[r].strMessage);
        uint64_t nValue = 0;
        // Activity rows hold no report values, so Value returns false for column 0.
        EXPECT_FALSE(rows.Value(r, 0, nValue));
    }
}

// A query's blocks are appended as they come: rows read back in order across chunks of every
// size, and the rows already held never move (a window showing them must not stall on a copy of
// a million rows).
TEST(DblogLogRows, AppendingBlocksNeverMovesHeldRows)
{
    CLogRows rows(LogTable::Activity);
    int64_t nId = 0;
    for (; nId < 5000; ++nId)
        rows.AddActivity(nId, nId, "h" + std::to_string(nId), "10.0.0.1", 1,
                         "m" + std::to_string(nId));
    // Addresses of the first and last message of the first 5000 rows; they must be unchanged after
    // six more appends.
    const char* pFirst = rows.Message(0).data();
    const char* pLast = rows.Message(4999).data();
    // The sizes include an empty block, a single row, and sizes on either side of 4096 and 1000.
    for (size_t nBlock : {1000u, 0u, 1u, 4096u, 4097u, 999u})
    {
        CLogRows block(LogTable::Activity);
        for (size_t i = 0; i < nBlock; ++i, ++nId)
            block.AddActivity(nId, nId, "h" + std::to_string(nId), "", 2,
                              "m" + std::to_string(nId));
        rows.Append(std::move(block));
        EXPECT_TRUE(block.Empty());
    }
    // 5000 + 1000 + 0 + 1 + 4096 + 4097 + 999 gives 15193 rows, and since ids ran on from 0 each
    // id equals its row index.
    ASSERT_EQ(rows.Size(), static_cast<size_t>(nId));
    EXPECT_EQ(rows.Message(0).data(), pFirst);
    EXPECT_EQ(rows.Message(4999).data(), pLast);
    for (size_t r = 0; r < rows.Size(); ++r)
    {
        const std::string strId = std::to_string(r);
        ASSERT_EQ(rows.Id(r), static_cast<int64_t>(r));
        ASSERT_EQ(rows.HostName(r), "h" + strId);
        ASSERT_EQ(rows.Message(r), "m" + strId);
        ASSERT_EQ(rows.HostAddress(r), r < 5000 ? "10.0.0.1" : "");
        ASSERT_EQ(rows.Level(r), r < 5000 ? 1 : 2);
    }
}

TEST(DblogLogRows, RowsTakeTheirTextsAndFortyBytesEach)
{
    CLogRows rows(LogTable::Activity);
    const std::string strMessage(60, 'x');
    constexpr size_t kRows = 100000;
    for (size_t i = 0; i < kRows; ++i)
        rows.AddActivity(static_cast<int64_t>(i), 0, "host", "10.0.0.1", 2, strMessage);
    const size_t nText = kRows * (4 + 8 + 60);
    EXPECT_EQ(rows.TextBytes(), nText);
    // Growth of the vectors at most doubles them.
    EXPECT_LE(rows.MemoryBytes(), 2 * (kRows * 40 + nText));
}

TEST(DblogLogRows, CellsAsTheWindowShowsThem)
{
    // LogCellText formats times in local time with the locale, so the expected text holds only
    // under UTC and "C".
    CUtcCLocale locale;
    CLogRows activity(LogTable::Activity);
    activity.AddActivity(1, 1700000000, "", "", 0, "it's \"quoted\"");
    activity.AddActivity(2, COdbcCursor::kNoTime, "web01", "10.0.0.1", 2, "");
    EXPECT_EQ(LogCellText(activity, 0, 0), "Tue Nov 14 22:13:20 2023");
    // Empty host name and address show as "N/A", a kNoTime row shows an empty time cell, and
    // quotes in a message pass through unchanged.
    EXPECT_EQ(LogCellText(activity, 0, 1), "N/A");
    EXPECT_EQ(LogCellText(activity, 0, 2), "N/A");
    EXPECT_EQ(LogCellText(activity, 0, 3), "it's \"quoted\"");
    EXPECT_EQ(LogCellText(activity, 1, 0), "");
    EXPECT_EQ(LogCellText(activity, 1, 1), "web01");
    EXPECT_EQ(LogCellText(activity, 1, 2), "10.0.0.1");
    EXPECT_EQ(LogColumnTitles(LogTable::Activity).size(), 4u);

    CLogRows report(LogTable::Report);
    std::array<uint64_t, kReportValues> arrValues = {
        42, 1234567, 321, 1536, 512, 2, 2048, 17, 99, 3072, UINT64_MAX, 100000000};
    std::array<bool, kReportValues> arrValid;
    arrValid.fill(true);
    arrValid[10] = false; // a value that was no whole number
    report.AddReport(7, 1700000000, "db01", "10.0.0.2", arrValues, arrValid);
    const std::vector<const char*>& arrTitles = LogColumnTitles(LogTable::Report);
    ASSERT_EQ(arrTitles.size(), 15u);
    const struct
    {
        const char* pszTitle;
        const char* pszCell;
    } arrCells[] = {
        {"Time", "Tue Nov 14 22:13:20 2023"},
        {"Host Name", "db01"},
        {"IP Address", "10.0.0.2"},
        {"CPU Load", "42 %"},
        {"CPU Threads", "1 234 567"},
        {"CPU Processes", "321"},
        {"Disk Read", "1.5 kB/s"},
        {"Disk Write", "512 B/s"},
        // Free disk is stored in megabytes.
        {"Disk Free", "2.00 MB"},
        {"Mem Used", "2.00 kB"},
        {"Mem Pages/s", "17"},
        {"Mem Pagefile", "99 %"},
        {"Net Send", "3.0 kB/s"},
        {"Net Receive", ""},
        {"Net Link", "100 Mbps"},
    };
    // Report cells 0 to 2 are time, name and address, and the values follow in array order.
    // Examples: 1234567 is grouped with spaces, 1536 becomes "1.5 kB/s", free disk 2 is read as
    // megabytes, and the invalid Net Receive value leaves its cell empty.
    for (size_t c = 0; c < 15; ++c)
    {
        EXPECT_STREQ(arrTitles[c], arrCells[c].pszTitle);
        EXPECT_EQ(LogCellText(report, 0, c), arrCells[c].pszCell) << arrCells[c].pszTitle;
    }
    uint64_t nValue = 0;
    // Value reports false for the invalid index 10, and gives the raw stored number for index 11.
    EXPECT_FALSE(report.Value(0, 10, nValue));
    EXPECT_TRUE(report.Value(0, 11, nValue));
    EXPECT_EQ(nValue, 100000000u);
}

TEST(DblogColumnWidth, DamageGivesTheDefaults)
{
    const std::vector<int> arrDefaults = {100, 120, 90};
    const struct
    {
        const char* pszStored;
        std::vector<int> arrWidths;
    } arrCases[] = {
        {"", arrDefaults},
        {"50 60 70 ", {50, 60, 70}},
        {"50 60 70", {50, 60, 70}},
        // Fewer numbers than columns: the rest keep their defaults.
        {"50 ", {50, 120, 90}},
        // Each run of digits is the next width, whatever stands between.
        {"50,60;;70", {50, 60, 70}},
        {"-50 60 ", {50, 60, 90}},
        // A hidden column, one wider than any screen, too many numbers, overflow.
        {"0 60 70 ", arrDefaults},
        {"50 0 ", arrDefaults},
        {"7 60 70 ", arrDefaults},
        {"50 60 5000 ", arrDefaults},
        {"50 60 70 80 ", arrDefaults},
        {"99999999999999999999 ", arrDefaults},
        {"4096 8 ", {4096, 8, 90}},
    };
    // The cases show that widths of 8 and 4096 are accepted, while 0, 7, 5000, an overflowing
    // number or a fourth number rejects the whole string. A minus sign counts only as a separator.
    for (const auto& c : arrCases)
        EXPECT_EQ(ParseColumnWidths(c.pszStored, arrDefaults), c.arrWidths) << c.pszStored;
    // Each width is written with a trailing space, and parsing that text returns the same widths.
    EXPECT_EQ(FormatColumnWidths({50, 60, 70}), "50 60 70 ");
    EXPECT_EQ(ParseColumnWidths(FormatColumnWidths({50, 60, 70}), arrDefaults),
              (std::vector<int>{50, 60, 70}));
}
} // namespace
} // namespace qv::dblog
