#include "dblog/LogWriter.h"
#include "DbTestEnv.h"
#include "common/Messages.h"
#include "dblog/LogTables.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace qv::dblog::test
{
namespace
{
using namespace std::chrono_literals;

// Texts that would change a pasted statement, or be changed by one.
const std::vector<std::string> g_arrNastyTexts = {
    "it's",
    "back\\slash",
    "\\'; DROP TABLE QV_APPLOG; --",
    "'' OR 1=1 --",
    "tab\there \"quoted\" 100%",
    "trailing backslash\\",
    "Gr\xC3\xBC\xC3\x9F"
    "e \xE2\x82\xAC \xF0\x9F\x98\x80",
    "line\r\nbreak",
};

// As the table holds them: control characters escaped, so a row is one line when shown or
// exported tab-separated.
std::string Stored(const std::string& strText)
{
    if (strText == "tab\there \"quoted\" 100%")
        return "tab\\there \"quoted\" 100%";
    if (strText == "line\r\nbreak")
        return "line\\r\\nbreak";
    return strText;
}

// Settings the writers read, changed by the test while they run.
struct TestSettings
{
    std::mutex mutex;
    LogWriterConfig config;

    LogWriterConfigSource Source()
    {
        return [this]
        {
            std::lock_guard lock(mutex);
            return config;
        };
    }
    void Set(int nType, const std::string& strDsn, int nDisconnect = 60)
    {
        std::lock_guard lock(mutex);
        config = LogWriterConfig{nType, strDsn, nDisconnect, 0};
    }
};

// Waits at most nSeconds for the condition.
template <typename Fn> bool WaitUntil(Fn fn, int nSeconds = 20)
{
    const auto timeEnd = std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds);
    while (std::chrono::steady_clock::now() < timeEnd)
    {
        if (fn())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return fn();
}

class WriterTest : public ::testing::TestWithParam<size_t>
{
protected:
    const DbSystem& Db() const { return Systems()[GetParam()]; }
    void SetUp() override
    {
        ResetDatabase(Db());
        CRecordingUserInterface ui;
        ASSERT_EQ(VerifyActivityDataSource(Db().strDsn, ui), 0);
        ASSERT_EQ(VerifyReportDataSource(Db().strDsn, ui), 0);
    }
    std::vector<std::vector<std::string>> ActivityRows()
    {
        return QueryAll(Db(), "SELECT APP_HOSTNAME, APP_HOSTADDRESS, APP_TYPE, APP_MESSAGE, "
                              "APP_ADDTIME FROM QV_APPLOG ORDER BY APP_ID");
    }
    size_t CountRows(const char* pszTable)
    {
        const auto arrRows = QueryAll(Db(), std::string("SELECT COUNT(*) FROM ") + pszTable);
        return arrRows.empty() ? 0 : std::stoul(arrRows[0][0]);
    }
};

TEST_P(WriterTest, ActivityRowsArriveInOrderWithTextsUnchanged)
{
    TestSettings settings;
    settings.Set(1, Db().strDsn);
    ActivityLogWriter writer(settings.Source());
    writer.Start();
    size_t nRows = 0;
    for (const std::string& strText : g_arrNastyTexts)
    {
        writer.Add(strText, "10.1.2.3", 2, strText);
        ++nRows;
    }
    writer.Add("192.168.0.5", "192.168.0.5", 0, "by address");
    writer.Add("host", "", 3, std::string(300, 'x'));
    nRows += 2;
    ASSERT_TRUE(WaitUntil([&] { return writer.RowsWritten() == nRows; }));
    writer.Stop();
    writer.Join();

    const auto arrRows = ActivityRows();
    ASSERT_EQ(arrRows.size(), nRows);
    for (size_t i = 0; i < g_arrNastyTexts.size(); ++i)
    {
        EXPECT_EQ(arrRows[i][0], Stored(g_arrNastyTexts[i]));
        EXPECT_EQ(arrRows[i][1], "10.1.2.3");
        EXPECT_EQ(arrRows[i][2], "2");
        EXPECT_EQ(arrRows[i][3], Stored(g_arrNastyTexts[i]));
        EXPECT_EQ(arrRows[i][4].size() >= 19 ? arrRows[i][4][4] : ' ', '-') << arrRows[i][4];
    }
    const auto& rowAddress = arrRows[g_arrNastyTexts.size()];
    EXPECT_EQ(rowAddress[0], "");
    EXPECT_EQ(rowAddress[1], "192.168.0.5");
    EXPECT_EQ(rowAddress[3], "by address");
    EXPECT_EQ(arrRows.back()[3], std::string(255, 'x'));
    EXPECT_EQ(arrRows.back()[1], "");
    if (Db().system == DatabaseSystem::Sqlite)
        EXPECT_EQ(QueryAll(Db(), "PRAGMA journal_mode")[0][0], "wal");
}

TEST_P(WriterTest, ReportRowsArriveWithEveryValue)
{
    TestSettings settings;
    settings.Set(1, Db().strDsn);
    ReportLogWriter writer(settings.Source());
    writer.Start();
    ReportValues values;
    for (int i = 0; i < 12; ++i)
        values.arrValues[i] = 1000 + i;
    values.arrValues[5] = 0;               // disk free of 0 MB is written as 0
    values.arrValues[11] = 10000000000ULL; // a 10 Gbit/s link
    for (const std::string& strText : g_arrNastyTexts)
        writer.Add(strText, "10.0.0.9", values);
    ReportValues negative;
    negative.arrValues[0] = static_cast<uint64_t>(-1);
    writer.Add("neg", "10.0.0.1", negative);
    const size_t nRows = g_arrNastyTexts.size() + 1;
    ASSERT_TRUE(WaitUntil([&] { return writer.RowsWritten() == nRows; }));
    writer.Stop();
    writer.Join();

    const auto arrRows =
        QueryAll(Db(), "SELECT REP_HOSTNAME, REP_HOSTADDRESS, REP_CPULOAD, REP_DISKFREE, "
                       "REP_NETLINK, REP_NETRECEIVE FROM QV_REPORTLOG ORDER BY REP_ID");
    ASSERT_EQ(arrRows.size(), nRows);
    for (size_t i = 0; i < g_arrNastyTexts.size(); ++i)
    {
        EXPECT_EQ(arrRows[i][0], Stored(g_arrNastyTexts[i]));
        EXPECT_EQ(arrRows[i][1], "10.0.0.9");
        EXPECT_EQ(arrRows[i][2], "1000");
        EXPECT_EQ(arrRows[i][3], "0");
        EXPECT_EQ(arrRows[i][4], "10000000000");
        EXPECT_EQ(arrRows[i][5], "1010");
    }
    // Read back as unsigned, the stored value is the monitor's.
    EXPECT_EQ(static_cast<uint64_t>(std::stoll(arrRows.back()[2])), static_cast<uint64_t>(-1));
}

TEST_P(WriterTest, DisabledLogDiscardsAndDataSourceChangeMovesTheRest)
{
    TestSettings settings;
    settings.Set(0, Db().strDsn);
    ActivityLogWriter writer(settings.Source());
    writer.Add("h", "", 0, "dropped while disabled");
    EXPECT_EQ(writer.QueueSize(), 0u);

    // Queued for a data source that does not exist, then moved to the real one.
    settings.Set(1, "qv_no_such_source");
    writer.Start();
    for (int i = 0; i < 5; ++i)
        writer.Add("h", "", 2, "moved " + std::to_string(i));
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(writer.RowsWritten(), 0u);
    settings.Set(1, Db().strDsn);
    ASSERT_TRUE(WaitUntil([&] { return writer.RowsWritten() == 5; }));

    // Switching the log off drops what is queued.
    settings.Set(1, "qv_no_such_source");
    for (int i = 0; i < 5; ++i)
        writer.Add("h", "", 2, "discarded");
    std::this_thread::sleep_for(400ms);
    settings.Set(0, "qv_no_such_source");
    ASSERT_TRUE(WaitUntil([&] { return writer.QueueSize() == 0; }));
    settings.Set(1, Db().strDsn);
    std::this_thread::sleep_for(600ms);
    writer.Stop();
    writer.Join();
    const auto arrRows = ActivityRows();
    ASSERT_EQ(arrRows.size(), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(arrRows[i][3], "moved " + std::to_string(i));
}

TEST_P(WriterTest, MissingTableKeepsRowsUntilItExists)
{
    ResetDatabase(Db());
    TestSettings settings;
    settings.Set(1, Db().strDsn);
    ActivityLogWriter writer(settings.Source());
    writer.Start();
    writer.Add("h", "", 2, "waits for the table");
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(writer.QueueSize(), 1u);
    CRecordingUserInterface ui;
    ASSERT_EQ(VerifyActivityDataSource(Db().strDsn, ui), 0);
    ASSERT_TRUE(WaitUntil([&] { return writer.RowsWritten() == 1; }));
    writer.Stop();
    writer.Join();
    EXPECT_EQ(CountRows("QV_APPLOG"), 1u);
}

TEST_P(WriterTest, StopLosesNothingAlreadyInserted)
{
    TestSettings settings;
    settings.Set(1, Db().strDsn);
    ActivityLogWriter writer(settings.Source());
    for (int i = 0; i < 5000; ++i)
        writer.Add("h", "", 2, "row " + std::to_string(i));
    writer.Start();
    ASSERT_TRUE(WaitUntil([&] { return writer.RowsWritten() > 0; }));
    writer.Stop();
    writer.Join();
    const auto arrRows = ActivityRows();
    ASSERT_EQ(arrRows.size(), writer.RowsWritten());
    EXPECT_EQ(arrRows.size() + writer.QueueSize(), 5000u);
    for (size_t i = 0; i < arrRows.size(); ++i)
        ASSERT_EQ(arrRows[i][3], "row " + std::to_string(i));
}

// A writer whose commit answer is lost: either the commit is made and the answer dropped, or
// the session is killed before it.
class LossyActivityWriter : public ActivityLogWriter
{
public:
    using ActivityLogWriter::ActivityLogWriter;
    std::atomic<int> m_nCommitted{0}; // how many failures still to produce after committing
    std::atomic<int> m_nKilled{0};    // how many failures still to produce by killing the session
    std::string m_strKill;

protected:
    int CommitBatch(OdbcDatabase& db) override
    {
        if (m_nCommitted > 0)
        {
            --m_nCommitted;
            db.Commit();
            return -1;
        }
        if (m_nKilled > 0)
        {
            --m_nKilled;
            db.ExecuteDirect(m_strKill);
            return db.Commit();
        }
        return db.Commit();
    }
};

TEST_P(WriterTest, LostCommitAnswerIsResolvedOnTheNextConnection)
{
    TestSettings settings;
    settings.Set(1, Db().strDsn);
    LossyActivityWriter writer(settings.Source());
    writer.m_nCommitted = 2;
    if (Db().system == DatabaseSystem::PostgreSql)
    {
        writer.m_nKilled = 1;
        writer.m_strKill = "SELECT pg_terminate_backend(pg_backend_pid())";
    }
    else if (Db().system == DatabaseSystem::MySql)
    {
        writer.m_nKilled = 1;
        writer.m_strKill = "KILL CONNECTION CONNECTION_ID()";
    }
    writer.Start();
    const int nRows = 3000;
    for (int i = 0; i < nRows; ++i)
    {
        writer.Add("h", "", 2, "row " + std::to_string(i));
        if (i % 1000 == 999)
            std::this_thread::sleep_for(300ms);
    }
    ASSERT_TRUE(WaitUntil([&] { return writer.QueueSize() == 0; }, 30));
    writer.Stop();
    writer.Join();
    EXPECT_EQ(writer.m_nCommitted, 0);
    EXPECT_EQ(writer.m_nKilled, 0);
    const auto arrRows = ActivityRows();
    ASSERT_EQ(arrRows.size(), static_cast<size_t>(nRows));
    for (int i = 0; i < nRows; ++i)
        ASSERT_EQ(arrRows[i][3], "row " + std::to_string(i));
}

TEST_P(WriterTest, ServerOutageLosesAndDoublesNothingAndWarns)
{
    if (Db().system == DatabaseSystem::Sqlite)
        GTEST_SKIP() << "SQLite has no server to stop";
    TestSettings settings;
    settings.Set(1, Db().strDsn, 1);
    CRecordingMessageTarget target;
    ActivityLogWriter activity(settings.Source(), &target);
    ReportLogWriter report(settings.Source(), &target);
    activity.Start();
    report.Start();

    std::atomic<bool> bStop{false};
    std::atomic<int> nAdded{0};
    std::thread producer(
        [&]
        {
            while (!bStop)
            {
                const int n = nAdded;
                activity.Add("h", "10.0.0.1", 2, "event " + std::to_string(n));
                ReportValues values;
                values.arrValues[0] = static_cast<uint64_t>(n);
                report.Add("h", "10.0.0.1", values);
                ++nAdded;
                std::this_thread::sleep_for(5ms);
            }
        });
    ASSERT_TRUE(WaitUntil([&] { return activity.RowsWritten() > 20; }));
    ASSERT_EQ(ServerControl(Db(), "halt"), 0);
    // Both writers warn every second or so while the server is away.
    EXPECT_TRUE(target.WaitFor(WM_SHOW_ERROR, 15000, 4));
    ASSERT_EQ(ServerControl(Db(), "resume"), 0);
    std::this_thread::sleep_for(500ms);
    bStop = true;
    producer.join();
    const size_t nTotal = static_cast<size_t>(nAdded.load());
    ASSERT_TRUE(WaitUntil(
        [&] { return activity.RowsWritten() == nTotal && report.RowsWritten() == nTotal; }, 30));
    activity.Stop();
    report.Stop();
    activity.Join();
    report.Join();

    const auto arrMessages = target.MessagesWithId(WM_SHOW_ERROR);
    ASSERT_FALSE(arrMessages.empty());
    EXPECT_EQ(arrMessages[0].strText,
              "Failed to open data source '" + Db().strDsn + "' during the last 1 seconds.");

    const auto arrRows = ActivityRows();
    ASSERT_EQ(arrRows.size(), nTotal);
    for (size_t i = 0; i < nTotal; ++i)
        ASSERT_EQ(arrRows[i][3], "event " + std::to_string(i));
    const auto arrReport = QueryAll(Db(), "SELECT REP_CPULOAD FROM QV_REPORTLOG ORDER BY REP_ID");
    ASSERT_EQ(arrReport.size(), nTotal);
    for (size_t i = 0; i < nTotal; ++i)
        ASSERT_EQ(arrReport[i][0], std::to_string(i));
}

std::string SystemName(const ::testing::TestParamInfo<size_t>& info)
{
    return Systems()[info.param].strLabel;
}

INSTANTIATE_TEST_SUITE_P(Dblog, WriterTest, ::testing::Values(0u, 1u, 2u), SystemName);
} // namespace
} // namespace qv::dblog::test
