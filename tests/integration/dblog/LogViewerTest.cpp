// The log windows' core against the real databases: a fixture inserted with each database's own
// client, read back through the query worker, exported, deleted, and cancelled.
#include "DbTestEnv.h"
#include "common/Messages.h"
#include "common/StringFormat.h"
#include "dblog/LogExport.h"
#include "dblog/LogQueryWorker.h"
#include "dblog/LogTables.h"
#include "dblog/LogWriter.h"
#include "format/DateTimeFormat.h"
#include "monitor/HostEventLog.h"

#include <gtest/gtest.h>

#include "../../support/PythonCsv.h"
#include "../../support/TestSupport.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace qv::dblog::test
{
namespace
{
// The fixture's day; every time below is local time on it.
constexpr const char* kDay = "2024-06-12 ";

// A row of QV_APPLOG as the fixture inserts it; its index in Fixture() is how the tests name it.
struct CFixtureRow
{
    const char* pszTime;
    std::optional<std::string> strName; // nullopt: NULL
    std::optional<std::string> strAddress;
    // Level 0 to 3; a filter with nLevel n keeps the rows whose level is at most n.
    int nLevel;
    std::string strMessage;
    bool bSqliteOnly = false; // longer than the VARCHAR(255) the servers enforce
};

// 400 bytes in 200 characters: fits VARCHAR(255) on every system.
const std::string kLongMessage = []
{
    // 100 three-byte UTF-8 sequences give 300 bytes, and 100 ASCII bytes follow.
    std::string str;
    for (int i = 0; i < 100; ++i)
        str += "\xE2\x82\xAC";
    return str + std::string(100, 'x');
}();

const std::vector<CFixtureRow>& Fixture()
{
    // The order is fixed, because tests refer to rows by index. Row 11 lies outside the
    // 10:00–11:00 period of Filter. Rows 6 and 7 share a time. Row 12 exists only on SQLite. Rows
    // 0 and 9 contrast a NULL name with an empty one.
    static const std::vector<CFixtureRow> s_arrRows = {
        {"10:00:00", std::nullopt, std::nullopt, 0, "workstation event without host"},
        {"10:01:00", "web01", "10.0.0.1", 2, "it's an apostrophe"},
        {"10:02:00", "web_1", "10.0.0.2", 1, "tab\there"},
        {"10:03:00", "web%1", "10.0.0.3", 3, "line one\nline two"},
        {"10:04:00", "O'Brien-PC", std::nullopt, 2, "quote \" and CR LF\r\nafter"},
        {"10:05:00", "K\xC3\xA4se-Server \xE2\x9C\x93", "10.0.0.4", 2,
         "non-ASCII: \xC3\xA4\xC3\xB6\xC3\xBC \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"10:06:00", "db01", "192.168.1.5", 0, kLongMessage},
        {"10:06:00", "db02", "192.168.1.50", 1, "same time as the row before"},
        {"10:07:00", "back\\slash", "10.0.0.6", 2, "C:\\temp\\new"},
        {"10:08:00", "", "10.0.0.5", 2, "empty name"},
        {"10:09:00", "web01", "", 3, "  leading blanks and a trailing tab\t"},
        {"11:30:00", "web01", "10.0.0.1", 0, "outside the period"},
        {"10:10:00", std::string(300, 'n'), "10.0.0.7", 2, std::string(5000, 'm'), true},
    };
    return s_arrRows;
}

bool InFixture(const DbSystem& db, const CFixtureRow& row)
{
    // Rows marked bSqliteOnly are skipped on the servers because their texts exceed VARCHAR(255).
    return !row.bSqliteOnly || db.system == DatabaseSystem::Sqlite;
}

// A text as a literal the system's own client reads back unchanged.
std::string Literal(const DbSystem& db, const std::optional<std::string>& strText)
{
    // A missing value becomes the unquoted keyword, so the column stores SQL NULL.
    if (!strText)
        return "NULL";
    // For example, "tab\there" becomes ('' || 'tab' || char(9) || 'here'). An empty text becomes
    // ('' || ''). Quotes are doubled, and a backslash stays as it is.
    if (db.system == DatabaseSystem::Sqlite)
    {
        // No escapes in SQLite literals: control characters are joined in with char().
        std::string strOut = "(''";
        std::string strPart;
        auto Flush = [&]
        {
            strOut += " || '" + strPart + "'";
            strPart.clear();
        };
        for (char c : *strText)
        {
            if (c == '\t' || c == '\n' || c == '\r')
            {
                Flush();
                strOut += " || char(" + std::to_string(static_cast<int>(c)) + ")";
            }
            else
                strPart += c == '\'' ? std::string("''") : std::string(1, c);
        }
        Flush();
        return strOut + ")";
    }
    // PostgreSQL's E'' strings and MariaDB's literals take the same backslash escapes.
    std::string strOut = db.system == DatabaseSystem::PostgreSql ? "E'" : "'";
    for (char c : *strText)
    {
        switch (c)
        {
        case '\\':
            strOut += "\\\\";
            break;
        case '\'':
            strOut += "\\'";
            break;
        case '\t':
            strOut += "\\t";
            break;
        case '\n':
            strOut += "\\n";
            break;
        case '\r':
            strOut += "\\r";
            break;
        default:
            // Every other byte, including each byte of a multi-byte UTF-8 sequence, is copied
            // unchanged.
            strOut += c;
        }
    }
    return strOut + "'";
}

// Runs a script with the system's own command-line client.
void RunClient(const DbSystem& db, const std::string& strScript)
{
    // One script file per folder, overwritten by each call.
    const std::string strFile = DsnFolder() + "/fixture.sql";
    qv::test::WriteFile(strFile, strScript);
    std::string strCommand;
    switch (db.system)
    {
    case DatabaseSystem::PostgreSql:
        // -X skips psqlrc and ON_ERROR_STOP makes a failing statement give a non-zero exit status;
        // the normal output is discarded.
        strCommand = "psql -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p 25432 -U postgres -d "
                     "quorvane -f " +
                     strFile + " >/dev/null";
        break;
    case DatabaseSystem::MySql:
        // --no-defaults ignores option files, and utf8mb4 makes the client send the UTF-8 literals
        // as they are.
        strCommand = "mariadb --no-defaults -h 127.0.0.1 -P 23306 -u root "
                     "--default-character-set=utf8mb4 quorvane < " +
                     strFile;
        break;
    default:
        // -bail stops at the first failing statement, so the status shows the error.
        strCommand = "sqlite3 -bail " + DsnFolder() + "/log.db < " + strFile;
        break;
    }
    // A failing client ends only RunClient; the caller's later assertions show the missing rows.
    ASSERT_EQ(std::system(strCommand.c_str()), 0) << strCommand;
}

// Empty tables made as the settings dialog makes them.
void CreateTables(const DbSystem& db)
{
    // Dropping first lets every test start from new tables, even when an earlier test left rows
    // behind.
    ResetDatabase(db);
    OdbcDatabase conn;
    ASSERT_EQ(conn.Connect(db.strDsn), 0) << conn.GetLastError();
    // The user interface only records what the create functions would show; it is not checked
    // here.
    CRecordingUserInterface ui;
    ASSERT_EQ(CreateActivityTable(conn, ui), 0);
    ASSERT_EQ(CreateReportTable(conn, ui), 0);
}

// The fixture in reverse order, so that identities run against the times and only the ORDER BY
// brings the rows into time order.
void LoadFixture(const DbSystem& db)
{
    CreateTables(db);
    std::string strScript;
    const std::vector<CFixtureRow>& arrRows = Fixture();
    // i-- > 0 counts from size()-1 down to 0 without wrapping the unsigned index. Row 12 is
    // inserted first and so gets the lowest identity.
    for (size_t i = arrRows.size(); i-- > 0;)
    {
        const CFixtureRow& row = arrRows[i];
        if (!InFixture(db, row))
            continue;
        // The time is joined in raw, since the fixture times hold no quote.
        strScript += "INSERT INTO QV_APPLOG(APP_ADDTIME, APP_HOSTNAME, APP_HOSTADDRESS, APP_TYPE, "
                     "APP_MESSAGE) VALUES('" +
                     std::string(kDay) + row.pszTime + "', " + Literal(db, row.strName) + ", " +
                     Literal(db, row.strAddress) + ", " + std::to_string(row.nLevel) + ", " +
                     Literal(db, row.strMessage) + ");\n";
    }
    RunClient(db, strScript);
}

// nRows activity rows made by the database itself over nSeconds from 10:00, with times that
// repeat, so that the order needs the identity too.
void LoadBulk(const DbSystem& db, int64_t nRows, int nSeconds = 3600)
{
    CreateTables(db);
    const std::string strN = std::to_string(nRows);
    const std::string strS = std::to_string(nSeconds);
    const std::string strInsert = "INSERT INTO QV_APPLOG(APP_ADDTIME, APP_HOSTNAME, "
                                  "APP_HOSTADDRESS, APP_TYPE, APP_MESSAGE) ";
    switch (db.system)
    {
    case DatabaseSystem::PostgreSql:
        RunClient(db, strInsert + "SELECT TIMESTAMP '2024-06-12 10:00:00' + (g % " + strS +
                          ") * INTERVAL '1 second', 'bulk' || (g % 100), '10.1.0.' || (g % 250), g "
                          "% 4, 'bulk "
                          "message number ' || g FROM generate_series(1, " +
                          strN + ") g;\n");
        break;
    case DatabaseSystem::MySql:
        // seq_1_to_N is a table of MariaDB's Sequence engine, yielding 1 to N without a loop.
        RunClient(db, strInsert + "SELECT TIMESTAMP'2024-06-12 10:00:00' + INTERVAL (seq % " +
                          strS +
                          ") SECOND, CONCAT('bulk', seq % 100), CONCAT('10.1.0.', seq % 250), seq "
                          "% 4, CONCAT('bulk message number ', seq) FROM seq_1_to_" +
                          strN + ";\n");
        break;
    default:
        // The recursive CTE counts x from 1 to N, and strftime adds x % nSeconds seconds to the
        // fixture time.
        RunClient(db,
                  "WITH RECURSIVE g(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM g WHERE x < " +
                      strN + ") " + strInsert +
                      "SELECT strftime('%Y-%m-%d %H:%M:%S', '2024-06-12 10:00:00', '+' || (x % " +
                      strS +
                      ") || ' seconds'), 'bulk' || (x % 100), '10.1.0.' || (x % 250), "
                      "x % 4, 'bulk message number ' || x FROM g;\n");
        break;
    }
}

// Turns a fixture time into the value the filter and the rows use; if parsing fails, the test
// fails and 0 is returned.
int64_t FixtureTime(const char* pszTime)
{
    int64_t nTime = 0;
    EXPECT_TRUE(ParseLogTime(std::string(kDay) + pszTime, nTime)) << pszTime;
    return nTime;
}

// The period is 10:00:00 to 11:00:00 on the fixture day, so row 11 is never read; level 3 keeps
// every level.
CLogFilter Filter(LogTable table, const std::string& strPattern, int nLevel = 3)
{
    CLogFilter filter;
    filter.table = table;
    filter.strPattern = strPattern;
    filter.nLevel = nLevel;
    filter.nFrom = FixtureTime("10:00:00");
    filter.nTo = FixtureTime("11:00:00");
    return filter;
}

// What one run of the worker posted and handed over.
struct CRun
{
    std::vector<CMessage> arrMessages;
    CLogRows rows;
    // The size of each block the worker handed to the callback, in order, so tests can check the
    // 1,000-row paging.
    std::vector<size_t> arrBlocks;
    int64_t nEndCode = 0;
    int64_t nEndValue = 0;
    std::string strEndText;
};

bool HasEnded(const std::vector<CMessage>& arrMessages)
{
    // The tests treat any message whose wParam is at or above kLogQueryFailed as the run's end.
    return std::any_of(arrMessages.begin(), arrMessages.end(),
                       [](const CMessage& msg) { return msg.nWParam >= kLogQueryFailed; });
}

// The last message must be the run's end: its wParam is the end code, its lParam the value and its
// text the message shown to the user.
void TakeEnd(CRun& run, const CRecordingMessageTarget& target)
{
    run.arrMessages = target.Messages();
    // If nothing was posted, this returns early and the run keeps its zeroed end fields.
    ASSERT_FALSE(run.arrMessages.empty());
    const CMessage& last = run.arrMessages.back();
    EXPECT_EQ(last.nId, WM_LOG_QUERY);
    run.nEndCode = last.nWParam;
    run.nEndValue = last.nLParam;
    run.strEndText = last.strText;
    // Exactly one end, and it is the last message.
    EXPECT_EQ(std::count_if(run.arrMessages.begin(), run.arrMessages.end(),
                            [](const CMessage& msg) { return msg.nWParam >= kLogQueryFailed; }),
              1);
}

// The callback appends under the mutex so it never overlaps the test's reads. Join makes sure it
// can no longer touch run before run is returned.
CRun RunQuery(const std::string& strDsn, const CLogFilter& filter)
{
    CRecordingMessageTarget target;
    std::mutex csRows;
    CRun run;
    // The collected rows are made for the filter's table, so Append joins blocks of one kind.
    run.rows = CLogRows(filter.table);
    CLogQueryWorker worker(&target,
                           [&](CLogRows&& rows)
                           {
                               std::lock_guard lock(csRows);
                               run.arrBlocks.push_back(rows.Size());
                               run.rows.Append(std::move(rows));
                           });
    EXPECT_EQ(worker.StartQuery(strDsn, filter), 0);
    EXPECT_TRUE(target.WaitUntil(HasEnded, 120000));
    worker.Join();
    EXPECT_FALSE(worker.IsRunning());
    TakeEnd(run, target);
    EXPECT_EQ(run.arrMessages.front().nWParam, kLogQueryStarted);
    return run;
}

CRun RunDelete(const std::string& strDsn, LogTable table, const char* pszFrom, const char* pszTo)
{
    CRecordingMessageTarget target;
    // A delete hands over no rows, so it needs no callback.
    CLogQueryWorker worker(&target, nullptr);
    CRun run;
    EXPECT_EQ(worker.StartDelete(strDsn, table, FixtureTime(pszFrom), FixtureTime(pszTo)), 0);
    EXPECT_TRUE(target.WaitUntil(HasEnded, 120000));
    worker.Join();
    TakeEnd(run, target);
    return run;
}

// The fixture rows a filter selects, in time order and then in the order of their identities
// (the reverse of the table's order, as they were inserted).
std::vector<size_t> ExpectedRows(const DbSystem& db, const std::vector<size_t>& arrIndexes)
{
    std::vector<size_t> arrRows;
    for (size_t i : arrIndexes)
    {
        if (InFixture(db, Fixture()[i]))
            arrRows.push_back(i);
    }
    std::sort(arrRows.begin(), arrRows.end(),
              [](size_t a, size_t b)
              {
                  const int nTime = std::string(Fixture()[a].pszTime).compare(Fixture()[b].pszTime);
                  return nTime != 0 ? nTime < 0 : a > b;
              });
    return arrRows;
}

// Which fixture row a read row is (the messages are unique).
std::vector<size_t> RowsRead(const CLogRows& rows)
{
    std::vector<size_t> arrRows;
    for (size_t r = 0; r < rows.Size(); ++r)
    {
        size_t nFound = SIZE_MAX;
        for (size_t i = 0; i < Fixture().size(); ++i)
        {
            if (Fixture()[i].strMessage == rows.Message(r))
                nFound = i;
        }
        arrRows.push_back(nFound);
    }
    return arrRows;
}

std::vector<size_t> AllInPeriod()
{
    // Every index but 11, which is at 11:30; row 12 is removed again for the servers by
    // ExpectedRows.
    return {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12};
}

int64_t CountRows(const DbSystem& db, const char* pszTable)
{
    const auto arrRows = QueryAll(db, std::string("SELECT COUNT(*) FROM ") + pszTable);
    // -1 when the query returns nothing, for example after a failed connect.
    return arrRows.empty() ? -1 : std::atoll(arrRows[0][0].c_str());
}

class LogViewerTest : public ::testing::TestWithParam<size_t>
{
protected:
    // The parameter indexes Systems(): 0 is PostgreSQL, 1 MariaDB and 2 SQLite, as the
    // instantiation below lists them.
    const DbSystem& Db() const { return Systems()[GetParam()]; }
};

TEST_P(LogViewerTest, PatternsAndLevelsFindTheirRowsInTimeOrder)
{
    LoadFixture(Db());
    // Counted first, so the end of the test can show that no pattern, the injection strings
    // included, changed the table.
    const int64_t nTableRows = CountRows(Db(), "QV_APPLOG");
    const struct
    {
        const char* pszPattern;
        int nLevel;
        std::vector<size_t> arrRows;
    } arrCases[] = {
        // Every row, those without name or address too.
        {"*.*.*.*", 3, AllInPeriod()},
        {"*", 3, AllInPeriod()},
        // '_' and '%' are no wildcards: web_1 is not web01.
        {"web_1", 3, {2}},
        {"web%1", 3, {3}},
        {"web*", 3, {1, 2, 3, 10}},
        {"web01", 3, {1, 10}},
        {"%", 3, {}},
        {"_*", 3, {}},
        // Address patterns test the address column.
        {"10.0.0.*", 3, {1, 2, 3, 5, 8, 9, 12}},
        {"192.168.1.5", 3, {6}},
        {"192.168.1.5*", 3, {6, 7}},
        // "10*" names a host: no host name starts with 10.
        {"10*", 3, {}},
        {"O'Brien*", 3, {4}},
        {"K\xC3\xA4se*", 3, {5}},
        {"back\\slash", 3, {8}},
        {"", 3, {9}},
        // Injection attempts are patterns like any other.
        {"x') OR ('1'='1", 3, {}},
        {"'; DROP TABLE QV_APPLOG; --", 3, {}},
        {"*' OR '1'='1", 3, {}},
        // Levels up to and including the chosen one; "Warn" shows levels 0 and 1.
        {"*.*.*.*", 0, {0, 6}},
        {"*.*.*.*", 1, {0, 2, 6, 7}},
        {"*.*.*.*", 2, {0, 1, 2, 4, 5, 6, 7, 8, 9, 12}},
    };
    // The empty pattern finds only row 9, with its empty name, and not row 0, whose name is NULL.
    // Addresses are matched only by patterns shaped like an address.
    for (const auto& c : arrCases)
    {
        SCOPED_TRACE(std::string("pattern '") + c.pszPattern + "' level " +
                     std::to_string(c.nLevel));
        const CRun run = RunQuery(Db().strDsn, Filter(LogTable::Activity, c.pszPattern, c.nLevel));
        const std::vector<size_t> arrExpected = ExpectedRows(Db(), c.arrRows);
        EXPECT_EQ(RowsRead(run.rows), arrExpected);
        // A filter without rows ends with kLogQueryNoRows and hands over no block; otherwise the
        // end value is the number of rows read.
        if (arrExpected.empty())
        {
            EXPECT_EQ(run.nEndCode, kLogQueryNoRows) << run.strEndText;
            EXPECT_TRUE(run.arrBlocks.empty());
        }
        else
        {
            EXPECT_EQ(run.nEndCode, kLogQueryDone) << run.strEndText;
            EXPECT_EQ(run.nEndValue, static_cast<int64_t>(arrExpected.size()));
        }
    }
    // The table is whole after every pattern.
    EXPECT_EQ(CountRows(Db(), "QV_APPLOG"), nTableRows);
}

TEST_P(LogViewerTest, ReadsNullsControlCharactersAndLongTextsExactly)
{
    LoadFixture(Db());
    const CRun run = RunQuery(Db().strDsn, Filter(LogTable::Activity, "*.*.*.*"));
    const std::vector<size_t> arrExpected = ExpectedRows(Db(), AllInPeriod());
    ASSERT_EQ(RowsRead(run.rows), arrExpected);
    for (size_t r = 0; r < run.rows.Size(); ++r)
    {
        const CFixtureRow& row = Fixture()[arrExpected[r]];
        SCOPED_TRACE(row.strMessage.substr(0, 40));
        // Each read row is checked field by field against the fixture row at the same position in
        // ExpectedRows.
        EXPECT_EQ(run.rows.Time(r), FixtureTime(row.pszTime));
        // NULL reads as an empty text.
        EXPECT_EQ(run.rows.HostName(r), row.strName.value_or(""));
        EXPECT_EQ(run.rows.HostAddress(r), row.strAddress.value_or(""));
        EXPECT_EQ(run.rows.Level(r), row.nLevel);
        EXPECT_EQ(run.rows.Message(r), row.strMessage);
        // Identities come from the database and start above zero.
        EXPECT_GT(run.rows.Id(r), 0);
    }
}

TEST_P(LogViewerTest, AnExportReadBackWithPythonGivesEveryCell)
{
    LoadFixture(Db());
    const CRun run = RunQuery(Db().strDsn, Filter(LogTable::Activity, "*.*.*.*"));
    const std::vector<size_t> arrExpected = ExpectedRows(Db(), AllInPeriod());
    ASSERT_EQ(run.rows.Size(), arrExpected.size());
    qv::test::CTempDir dir;
    const auto path = dir / "activity.txt";
    // An older file at the path must be replaced: any leftover text would add a line to the cells
    // read back.
    qv::test::WriteFile(path, "an older export");
    std::string strError;
    ASSERT_EQ(ExportLogRows(path.string(), run.rows, strError), 0) << strError;
    const auto arrCells = qv::test::ReadTabFileWithPython(path, strError);
    // One header line plus one line per row: the tabs, newlines and CR LF in messages must survive
    // the export for Python's reader to keep this count.
    ASSERT_EQ(arrCells.size(), arrExpected.size() + 1) << strError;
    EXPECT_EQ(arrCells[0],
              (std::vector<std::string>{"Time", "Host Name", "IP Address", "Message"}));
    for (size_t r = 0; r < arrExpected.size(); ++r)
    {
        const CFixtureRow& row = Fixture()[arrExpected[r]];
        // An empty name or address and a NULL one both export as "N/A".
        auto OrNa = [](const std::optional<std::string>& str)
        { return str && !str->empty() ? *str : std::string("N/A"); };
        EXPECT_EQ(arrCells[r + 1], (std::vector<std::string>{
                                       FormatLocalTime(FixtureTime(row.pszTime), "%c"),
                                       OrNa(row.strName), OrNa(row.strAddress), row.strMessage}));
    }
}

TEST_P(LogViewerTest, RowsOfTheProgramsOwnWritersReadBack)
{
    CreateTables(Db());
    const int64_t nTime = FixtureTime("10:30:00");
    std::mutex cs;
    LogWriterConfig config{1, Db().strDsn, 60, 0};
    // The writers read their settings through this function; it returns a copy taken under the
    // mutex.
    auto Source = [&]
    {
        std::lock_guard lock(cs);
        return config;
    };
    // The time source returns the fixed nTime, so every written row has a known time.
    ActivityLogWriter activity(Source, nullptr, [&] { return nTime; });
    ReportLogWriter report(Source, nullptr, [&] { return nTime; });
    activity.Start();
    report.Start();
    // A host entered by its address is stored without a name; the workstation has no address.
    activity.Add("web_1", "10.0.0.2", LOG_INFO, "Connected to host 'web_1'");
    activity.Add("10.0.0.9", "10.0.0.9", LOG_ERROR, "Connection to host '10.0.0.9' lost");
    activity.Add("", "", LOG_DEBUG, "quote ' backslash \\ tab\t");
    ReportValues values;
    for (size_t c = 0; c < kReportValues; ++c)
        values.arrValues[c] = c + 1;
    values.arrValues[10] = UINT64_MAX; // a negative monitor value, as the writer stores it
    report.Add("web_1", "10.0.0.2", values);
    // Polls every 50 ms for up to 60 s until three activity rows and one report row are written;
    // the asserts after Join report a shortfall.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((activity.RowsWritten() < 3 || report.RowsWritten() < 1) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    activity.Stop();
    report.Stop();
    ASSERT_TRUE(activity.Join());
    ASSERT_TRUE(report.Join());
    ASSERT_EQ(activity.RowsWritten(), 3u);
    ASSERT_EQ(report.RowsWritten(), 1u);

    const struct
    {
        const char* pszPattern;
        std::vector<std::string> arrMessages;
    } arrCases[] = {
        {"*.*.*.*",
         // The writer escapes control characters: the tab arrives as "\\t".
         {"Connected to host 'web_1'", "Connection to host '10.0.0.9' lost",
          "quote ' backslash \\ tab\\t"}},
        {"web_1", {"Connected to host 'web_1'"}},
        {"10.0.0.9", {"Connection to host '10.0.0.9' lost"}},
        {"10.0.0.*", {"Connected to host 'web_1'", "Connection to host '10.0.0.9' lost"}},
    };
    for (const auto& c : arrCases)
    {
        SCOPED_TRACE(c.pszPattern);
        const CRun run = RunQuery(Db().strDsn, Filter(LogTable::Activity, c.pszPattern));
        std::vector<std::string> arrMessages;
        for (size_t r = 0; r < run.rows.Size(); ++r)
        {
            arrMessages.emplace_back(run.rows.Message(r));
            EXPECT_EQ(run.rows.Time(r), nTime);
        }
        EXPECT_EQ(arrMessages, c.arrMessages);
    }
    const CRun run = RunQuery(Db().strDsn, Filter(LogTable::Report, "web_1"));
    ASSERT_EQ(run.rows.Size(), 1u);
    EXPECT_EQ(run.rows.Time(0), nTime);
    // Each report value, UINT64_MAX at index 10 included, must come back as written.
    for (size_t c = 0; c < kReportValues; ++c)
    {
        uint64_t nValue = 0;
        EXPECT_TRUE(run.rows.Value(0, c, nValue));
        EXPECT_EQ(nValue, values.arrValues[c]) << c;
    }
}

TEST_P(LogViewerTest, ReportValuesReadAsUnsigned64BitNumbers)
{
    CreateTables(Db());
    const std::string strInsert =
        "INSERT INTO QV_REPORTLOG(REP_ADDTIME, REP_HOSTNAME, REP_HOSTADDRESS, REP_CPULOAD, "
        "REP_CPUTHREADS, REP_CPUPROCESSES, REP_DISKREAD, REP_DISKWRITE, REP_DISKFREE, "
        "REP_MEMUSED, REP_MEMPAGES, REP_MEMPAGEFILE, REP_NETSEND, REP_NETRECEIVE, REP_NETLINK) "
        "VALUES('2024-06-12 ";
    // The 10:01 row is inserted first, but the 10:00 row reads first. Negative numbers test how
    // the signed columns map to unsigned: -9223372036854775808 reads as 9223372036854775808, and
    // -1 as UINT64_MAX.
    std::string strScript =
        strInsert +
        "10:01:00', 'db01', '192.168.1.5', 0, 1, 2, -9223372036854775808, 4, 5, 6, "
        "7, 8, 9223372036854775807, -1, 100000000);\n" +
        strInsert +
        "10:00:00', 'db01', '192.168.1.5', 37, 512, 120, 1536, 0, 2048, 1073741824, 17, 55, "
        "3072, 4096, 1000000000);\n";
    // Only SQLite accepts values of other types in these columns: a fraction, a text and a number
    // above 64 bits.
    if (Db().system == DatabaseSystem::Sqlite)
        strScript += strInsert + "10:02:00', 'db01', '192.168.1.5', 1, 1, 1, 1, 1, 1, 1, 1, 1, "
                                 "12.5, 'abc', '18446744073709551616');\n";
    RunClient(Db(), strScript);
    const CRun run = RunQuery(Db().strDsn, Filter(LogTable::Report, "db*"));
    ASSERT_EQ(run.nEndCode, kLogQueryDone) << run.strEndText;
    const size_t nExpected = Db().system == DatabaseSystem::Sqlite ? 3 : 2;
    ASSERT_EQ(run.rows.Size(), nExpected);
    const std::vector<std::optional<uint64_t>> arrRows[] = {
        {37, 512, 120, 1536, 0, 2048, 1073741824, 17, 55, 3072, 4096, 1000000000},
        {0, 1, 2, 9223372036854775808ull, 4, 5, 6, 7, 8, 9223372036854775807ull, UINT64_MAX,
         100000000},
        // Values that are no whole number within 64 bits read as none.
        {1, 1, 1, 1, 1, 1, 1, 1, 1, std::nullopt, std::nullopt, std::nullopt},
    };
    for (size_t r = 0; r < nExpected; ++r)
    {
        EXPECT_EQ(run.rows.HostName(r), "db01");
        EXPECT_EQ(run.rows.HostAddress(r), "192.168.1.5");
        for (size_t c = 0; c < kReportValues; ++c)
        {
            uint64_t nValue = 0;
            const bool bValid = run.rows.Value(r, c, nValue);
            EXPECT_EQ(bValid, arrRows[r][c].has_value()) << r << "/" << c;
            if (bValid && arrRows[r][c])
            {
                EXPECT_EQ(nValue, *arrRows[r][c]) << r << "/" << c;
            }
        }
    }
    // Cell column 3 is the first report value, the CPU load, shown with " %"; column 13 is value
    // index 10, the 'abc' of the SQLite row, which shows as empty.
    EXPECT_EQ(LogCellText(run.rows, 0, 3), "37 %");
    if (nExpected == 3)
    {
        EXPECT_EQ(LogCellText(run.rows, 2, 13), "");
    }
}

TEST_P(LogViewerTest, MissingTablesUnknownSourcesAndEmptyPeriods)
{
    ResetDatabase(Db());
    const struct
    {
        std::string strDsn;
        LogTable table;
        bool bCreate;
        int64_t nCode;
        std::string strText;
    } arrCases[] = {
        {Db().strDsn, LogTable::Activity, false, kLogQueryFailed,
         Format("Data source '%s' does not contain an activity log.", Db().strDsn.c_str())},
        {Db().strDsn, LogTable::Report, false, kLogQueryFailed,
         Format("Data source '%s' does not contain a report log.", Db().strDsn.c_str())},
        {"qv_no_such_source", LogTable::Activity, false, kLogQueryFailed,
         "Failed to connect to data source 'qv_no_such_source'. Please check your settings."},
        {Db().strDsn, LogTable::Activity, true, kLogQueryNoRows, ""},
        {Db().strDsn, LogTable::Report, true, kLogQueryNoRows, ""},
    };
    // The first three cases run with the tables dropped. The last two recreate them, so the period
    // is simply empty.
    for (const auto& c : arrCases)
    {
        SCOPED_TRACE(c.strText);
        if (c.bCreate)
            CreateTables(Db());
        const CRun run = RunQuery(c.strDsn, Filter(c.table, "*.*.*.*"));
        EXPECT_EQ(run.nEndCode, c.nCode);
        EXPECT_EQ(run.strEndText, c.strText);
        EXPECT_TRUE(run.rows.Empty());
    }
}

// The full run must arrive in blocks of 1,000, with one smaller last block: 12,000 rows make
// twelve blocks, and 2,500 rows make 1,000, 1,000 and 500. The limited run must return exactly the
// first nLimit identities of the full run.
TEST_P(LogViewerTest, LimitValueEndsTheResultAfterTheOldestRows)
{
    // Times over an hour, and 2,500 rows of one second: pages then end among rows of one time.
    const struct
    {
        int64_t nRows;
        int nSeconds;
        size_t nLimit;
    } arrCases[] = {{12000, 3600, 5000}, {2500, 1, 1500}};
    for (const auto& c : arrCases)
    {
        SCOPED_TRACE(std::to_string(c.nRows) + " rows over " + std::to_string(c.nSeconds) + " s");
        LoadBulk(Db(), c.nRows, c.nSeconds);
        CLogFilter filter = Filter(LogTable::Activity, "*.*.*.*");
        const CRun all = RunQuery(Db().strDsn, filter);
        ASSERT_EQ(all.nEndCode, kLogQueryDone) << all.strEndText;
        EXPECT_EQ(all.nEndValue, c.nRows);
        std::vector<size_t> arrBlocks(static_cast<size_t>(c.nRows) / 1000, 1000);
        if (c.nRows % 1000 != 0)
            arrBlocks.push_back(static_cast<size_t>(c.nRows) % 1000);
        EXPECT_EQ(all.arrBlocks, arrBlocks);
        // Every row once, in time order and then in the order of the identities.
        for (size_t r = 1; r < all.rows.Size(); ++r)
        {
            const bool bOrdered =
                all.rows.Time(r - 1) < all.rows.Time(r) ||
                (all.rows.Time(r - 1) == all.rows.Time(r) && all.rows.Id(r - 1) < all.rows.Id(r));
            ASSERT_TRUE(bOrdered) << "row " << r;
        }
        filter.nLimit = c.nLimit;
        const CRun limited = RunQuery(Db().strDsn, filter);
        ASSERT_EQ(limited.nEndCode, kLogQueryDone) << limited.strEndText;
        EXPECT_EQ(limited.nEndValue, static_cast<int64_t>(c.nLimit));
        ASSERT_EQ(limited.rows.Size(), c.nLimit);
        for (size_t r = 0; r < limited.rows.Size(); ++r)
            ASSERT_EQ(limited.rows.Id(r), all.rows.Id(r)) << "row " << r;
    }
}

TEST_P(LogViewerTest, DeleteRemovesExactlyThePeriodAndNeverRunsBesideAQuery)
{
    LoadFixture(Db());
    // 10:02:00 up to 10:05:00 (the to time cut to its minute).
    CRun run = RunDelete(Db().strDsn, LogTable::Activity, "10:02:00", "10:05:59");
    EXPECT_EQ(run.nEndCode, kLogQueryDeleted) << run.strEndText;
    const CRun left = RunQuery(Db().strDsn, Filter(LogTable::Activity, "*.*.*.*"));
    EXPECT_EQ(RowsRead(left.rows), ExpectedRows(Db(), {0, 1, 6, 7, 8, 9, 10, 12}));
    // A period without rows deletes nothing and succeeds.
    run = RunDelete(Db().strDsn, LogTable::Activity, "10:02:00", "10:05:59");
    EXPECT_EQ(run.nEndCode, kLogQueryDeleted) << run.strEndText;
    // Plus one for row 11 at 11:30, which is outside the period the query reads but still in the
    // table.
    EXPECT_EQ(CountRows(Db(), "QV_APPLOG"), static_cast<int64_t>(left.rows.Size()) + 1);

    // Never while a query runs.
    CRecordingMessageTarget target;
    CLogQueryWorker worker(&target, nullptr);
    ASSERT_EQ(worker.StartQuery(Db().strDsn, Filter(LogTable::Activity, "*")), 0);
    // A delete started while a query runs is refused with -1, and the count below shows nothing
    // was deleted.
    EXPECT_EQ(worker.StartDelete(Db().strDsn, LogTable::Activity, 0, INT64_MAX / 2), -1);
    EXPECT_TRUE(target.WaitUntil(HasEnded, 120000));
    worker.Join();
    EXPECT_EQ(CountRows(Db(), "QV_APPLOG"), static_cast<int64_t>(left.rows.Size()) + 1);

    // A failure reports the driver's text.
    ResetDatabase(Db());
    run = RunDelete(Db().strDsn, LogTable::Report, "10:00:00", "11:00:00");
    EXPECT_EQ(run.nEndCode, kLogQueryFailed);
    EXPECT_NE(ToLower(run.strEndText).find("qv_reportlog"), std::string::npos) << run.strEndText;
}

// The sessions of the server other than the asking one and strExclude whose statement names the
// log table: with bWaiting only those waiting for a lock, else every one (PostgreSQL shows an
// idle session's last statement too).
int64_t SessionsOnTheTable(const DbSystem& db, const std::string& strExclude, bool bWaiting)
{
    // The session's own statement is left out by excluding the catalog's name. strExclude is
    // compared as text with the session id, so one further session, such as the lock holder, can
    // be left out. -1 means the query returned nothing.
    std::string strSql;
    if (db.system == DatabaseSystem::PostgreSql)
        strSql = std::string("SELECT COUNT(*) FROM pg_stat_activity WHERE query ILIKE "
                             "'%qv_applog%' AND query NOT ILIKE '%pg_stat_activity%' AND pid <> "
                             "pg_backend_pid() AND pid::text <> '") +
                 strExclude + "'" + (bWaiting ? " AND wait_event_type = 'Lock'" : "");
    else
        strSql = std::string("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE "
                             "'%QV_APPLOG%' AND INFO NOT LIKE '%PROCESSLIST%' AND ID <> "
                             "CONNECTION_ID() AND CAST(ID AS CHAR) <> '") +
                 strExclude + "'" + (bWaiting ? " AND STATE LIKE 'Waiting for table%'" : "");
    const auto arrRows = QueryAll(db, strSql);
    return arrRows.empty() ? -1 : std::atoll(arrRows[0][0].c_str());
}

// Waits until fn holds, at most nSeconds (the server takes a moment to see a client go).
bool WaitFor(const std::function<bool()>& fn, int nSeconds)
{
    // Checks every 100 ms, nSeconds × 10 times, then once more, so a condition that turns true at
    // the deadline still counts.
    for (int i = 0; i < nSeconds * 10; ++i)
    {
        if (fn())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return fn();
}

double MillisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// The callback blocks on the first block until Release. This holds the worker with exactly 1,000
// rows handed over while the test inspects the server and cancels; the later checks of nBlocks and
// nRows show that nothing followed.
TEST_P(LogViewerTest, CancelDuringAMillionRowsStopsTheReadAndLeavesNoQuery)
{
    LoadBulk(Db(), 1000000);
    CRecordingMessageTarget target;
    std::mutex cs;
    std::condition_variable cv;
    size_t nBlocks = 0;
    size_t nRows = 0;
    bool bRelease = false;
    auto Release = [&]
    {
        std::lock_guard lock(cs);
        bRelease = true;
        cv.notify_all();
    };
    CLogQueryWorker worker(&target,
                           [&](CLogRows&& rows)
                           {
                               std::unique_lock lock(cs);
                               ++nBlocks;
                               nRows += rows.Size();
                               cv.notify_all();
                               // The first block waits, as a window's queue would, until the
                               // test has looked at the server.
                               cv.wait(lock, [&] { return bRelease; });
                           });
    // Released before the worker is destroyed, whatever fails below.
    std::unique_ptr<void, std::function<void(void*)>> release(&cs, [&](void*) { Release(); });
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(worker.StartQuery(Db().strDsn, Filter(LogTable::Activity, "*.*.*.*")), 0);
    {
        std::unique_lock lock(cs);
        // Up to 240 s for the first block, since the server has a million rows to work through.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(240), [&] { return nBlocks > 0; }));
    }
    const double dFirstMs = MillisecondsSince(started);
    if (Db().system == DatabaseSystem::PostgreSql)
    {
        // The connection reads through a server-side cursor, 1,000 rows at a time, though the
        // data source does not ask for it.
        const auto arrRows = QueryAll(
            Db(), "SELECT query FROM pg_stat_activity WHERE pid <> pg_backend_pid() AND query "
                  "ILIKE '%declare%cursor%'");
        ASSERT_EQ(arrRows.size(), 1u);
        EXPECT_NE(ToLower(arrRows[0][0]).find("fetch 1000 in"), std::string::npos) << arrRows[0][0];
    }
    const auto start = std::chrono::steady_clock::now();
    // The cancel is issued while the callback still blocks; only after Release does the worker
    // return from the callback, already cancelled.
    worker.Cancel();
    const double dCancelMs = MillisecondsSince(start);
    Release();
    ASSERT_TRUE(target.WaitUntil(HasEnded, 60000));
    const double dEndMs = MillisecondsSince(start);
    worker.Join();
    CRun run;
    TakeEnd(run, target);
    EXPECT_EQ(run.nEndCode, kLogQueryCancelled);
    // Nothing was handed over after the cancel.
    EXPECT_EQ(nBlocks, 1u);
    EXPECT_EQ(nRows, 1000u);
    std::printf("%s: first block after %.1f ms; Cancel returned after %.1f ms, the worker ended "
                "after %.1f ms\n",
                Db().strLabel.c_str(), dFirstMs, dCancelMs, dEndMs);
    if (Db().system != DatabaseSystem::Sqlite)
    {
        // SQLite has no server sessions, so the leftover-query check runs only on the servers.
        EXPECT_TRUE(WaitFor([&] { return SessionsOnTheTable(Db(), "", false) == 0; }, 10));
    }
}

TEST_P(LogViewerTest, CancelEndsAStatementThatWaitsForALock)
{
    if (Db().system == DatabaseSystem::Sqlite)
        GTEST_SKIP() << "sqliteodbc's SQLCancel frees results the executing thread still uses; a "
                        "SQLite statement waits at most for its busy time-out";
    CreateTables(Db());
    OdbcDatabase locker;
    ASSERT_EQ(locker.Connect(Db().strDsn), 0) << locker.GetLastError();
    std::vector<std::vector<std::string>> arrSession;
    // PostgreSQL keeps the lock only inside an open transaction, hence auto-commit off; MariaDB's
    // LOCK TABLES holds until UNLOCK TABLES. The session id is read first, so the lock holder can
    // be excluded from the session counts.
    if (Db().system == DatabaseSystem::PostgreSql)
    {
        ASSERT_EQ(locker.Query("SELECT pg_backend_pid()", {}, arrSession), 0);
        ASSERT_EQ(locker.SetAutoCommit(false), 0);
        ASSERT_EQ(locker.ExecuteDirect("LOCK TABLE QV_APPLOG IN ACCESS EXCLUSIVE MODE"), 0)
            << locker.GetLastError();
    }
    else
    {
        ASSERT_EQ(locker.Query("SELECT CONNECTION_ID()", {}, arrSession), 0);
        ASSERT_EQ(locker.ExecuteDirect("LOCK TABLES QV_APPLOG WRITE"), 0) << locker.GetLastError();
    }
    const std::string strLocker = arrSession.at(0).at(0);
    CRecordingMessageTarget target;
    CLogQueryWorker worker(&target, nullptr);
    ASSERT_EQ(worker.StartQuery(Db().strDsn, Filter(LogTable::Activity, "*.*.*.*")), 0);
    // The worker's statement waits for the lock.
    ASSERT_TRUE(WaitFor([&] { return SessionsOnTheTable(Db(), strLocker, true) == 1; }, 30));
    const auto start = std::chrono::steady_clock::now();
    worker.Cancel();
    const double dCancelMs = MillisecondsSince(start);
    // It ends while the lock is still held: the driver cancelled it.
    ASSERT_TRUE(target.WaitUntil(HasEnded, 30000));
    const double dEndMs = MillisecondsSince(start);
    worker.Join();
    CRun run;
    TakeEnd(run, target);
    EXPECT_EQ(run.nEndCode, kLogQueryCancelled);
    // After the cancel, no session but the lock holder may still have a statement on the table.
    EXPECT_TRUE(WaitFor([&] { return SessionsOnTheTable(Db(), strLocker, false) == 0; }, 10));
    std::printf("%s: Cancel returned after %.1f ms, the blocked worker ended after %.1f ms\n",
                Db().strLabel.c_str(), dCancelMs, dEndMs);
    // Releases the lock last, so the worker could only have ended through the cancel.
    if (Db().system == DatabaseSystem::PostgreSql)
    {
        EXPECT_EQ(locker.Rollback(), 0);
    }
    else
    {
        EXPECT_EQ(locker.ExecuteDirect("UNLOCK TABLES"), 0);
    }
}

std::string SystemName(const ::testing::TestParamInfo<size_t>& info)
{
    // The label becomes the test name suffix, for example
    // Dblog/LogViewerTest.CancelEndsAStatementThatWaitsForALock/PostgreSQL.
    return Systems()[info.param].strLabel;
}

INSTANTIATE_TEST_SUITE_P(Dblog, LogViewerTest, ::testing::Values(0u, 1u, 2u), SystemName);
} // namespace
} // namespace qv::dblog::test
