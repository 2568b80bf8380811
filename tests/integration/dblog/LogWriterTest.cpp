/*
 * Integration tests that drive the activity and report log writers against each configured
 * database system and read the tables back to check every row. TestSettings hands the writer a
 * callback that copies the configuration under a mutex, so a test can switch the log off or move
 * it to another data source while the writer's thread runs. Each test queues rows with Add, polls
 * RowsWritten or QueueSize through WaitUntil, then calls Stop and Join before querying rows in ID
 * order. Failures are produced by a writer subclass that loses commit answers, by a second session
 * holding a table lock, by halting or freezing the server, or by damaging or deleting files, and
 * the tests check that no row is lost or written twice.
 */
#include "dblog/LogWriter.h"
#include "DbTestEnv.h"
#include "common/Messages.h"
#include "dblog/LogTables.h"

#include <gtest/gtest.h>

#include "../../support/TestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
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
    // A real tab becomes the two characters backslash and t, so this input is stored as
    // "tab\there" with a literal backslash.
    if (strText == "tab\there \"quoted\" 100%")
        return "tab\\there \"quoted\" 100%";
    // CR and LF each become a two-character escape, giving "line\\r\\nbreak" as stored text.
    if (strText == "line\r\nbreak")
        return "line\\r\\nbreak";
    return strText;
}

// Settings the writers read, changed by the test while they run.
struct TestSettings
{
    // Guards config, which the test thread writes in Set and the writer's thread copies through
    // Source.
    std::mutex mutex;
    LogWriterConfig config;

    // The callback captures this, so each test declares its TestSettings before the writer, which
    // destroys the writer first.
    LogWriterConfigSource Source()
    {
        // The config is returned by value under the lock, so the writer never reads it while Set
        // changes it.
        return [this]
        {
            std::lock_guard lock(mutex);
            return config;
        };
    }
    // The first value switches the log on (1) or off (0) in these tests; nDisconnect is the period
    // that the outage warning reports, as in "during the last 1 seconds".
    void Set(int nType, const std::string& strDsn, int nDisconnect = 60)
    {
        std::lock_guard lock(mutex);
        config = LogWriterConfig{nType, strDsn, nDisconnect, 0};
    }
};

// Ordering by APP_ID gives insertion order, so tests can compare row i with the i-th text they
// added.
std::vector<std::vector<std::string>> ActivityRows(const DbSystem& db)
{
    return QueryAll(db, "SELECT APP_HOSTNAME, APP_HOSTADDRESS, APP_TYPE, APP_MESSAGE, "
                        "APP_ADDTIME FROM QV_APPLOG ORDER BY APP_ID");
}

// Waits at most nSeconds for the condition.
template <typename Fn> bool WaitUntil(Fn fn, int nSeconds = 20)
{
    // Uses the steady clock so that a change of wall-clock time cannot stretch or shorten the
    // wait.
    const auto timeEnd = std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds);
    while (std::chrono::steady_clock::now() < timeEnd)
    {
        if (fn())
            return true;
        // Polls every 20 ms, so a wait of 20 seconds makes about 1000 checks.
        std::this_thread::sleep_for(20ms);
    }
    // One last check after the deadline, so a condition that became true during the final sleep
    // still counts.
    return fn();
}

class WriterTest : public ::testing::TestWithParam<size_t>
{
protected:
    // The test parameter is an index into Systems(), one instantiation for each of indices 0 to 2.
    const DbSystem& Db() const { return Systems()[GetParam()]; }
    void SetUp() override
    {
        // Each test starts from an empty database; the two Verify calls that follow must return 0,
        // and they leave the log tables ready.
        ResetDatabase(Db());
        CRecordingUserInterface ui;
        ASSERT_EQ(VerifyActivityDataSource(Db().strDsn, ui), 0);
        ASSERT_EQ(VerifyReportDataSource(Db().strDsn, ui), 0);
    }
    std::vector<std::vector<std::string>> ActivityRows() { return test::ActivityRows(Db()); }
    size_t CountRows(const char* pszTable)
    {
        const auto arrRows = QueryAll(Db(), std::string("SELECT COUNT(*) FROM ") + pszTable);
        // An empty result counts as zero rows instead of throwing from stoul.
        return arrRows.empty() ? 0 : std::stoul(arrRows[0][0]);
    }
};

// Every text is used as both host name and message, so each column must hold it unchanged apart
// from the escaping that Stored shows.
TEST_P(WriterTest, ActivityRowsArriveInOrderWithTextsUnchanged)
{
    TestSettings settings;
    settings.Set(1, Db().strDsn);
    ActivityLogWriter writer(settings.Source());
    writer.Start();
    // Counts the rows queued: 8 texts plus the 2 added after the loop, so 10 in all.
    size_t nRows = 0;
    for (const std::string& strText : g_arrNastyTexts)
    {
        writer.Add(strText, "10.1.2.3", 2, strText);
        ++nRows;
    }
    // A host name equal to the address is stored as an empty host name, as checked at
    // rowAddress[0].
    writer.Add("192.168.0.5", "192.168.0.5", 0, "by address");
    // A 300-character message comes back cut to 255 characters.
    writer.Add("host", "", 3, std::string(300, 'x'));
    nRows += 2;
    // Waits for the writer's own count before Stop, so the table read afterwards holds every row.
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
        // APP_ADDTIME must be at least 19 characters long with a dash at index 4, as in a
        // timestamp that begins with a four-digit year; a shorter value fails with ' ' and prints
        // the value.
        EXPECT_EQ(arrRows[i][4].size() >= 19 ? arrRows[i][4][4] : ' ', '-') << arrRows[i][4];
    }
    const auto& rowAddress = arrRows[g_arrNastyTexts.size()];
    EXPECT_EQ(rowAddress[0], "");
    EXPECT_EQ(rowAddress[1], "192.168.0.5");
    EXPECT_EQ(rowAddress[3], "by address");
    EXPECT_EQ(arrRows.back()[3], std::string(255, 'x'));
    EXPECT_EQ(arrRows.back()[1], "");
    // Once the SQLite writer has written, the database must be in WAL journal mode.
    if (Db().system == DatabaseSystem::Sqlite)
    {
        EXPECT_EQ(QueryAll(Db(), "PRAGMA journal_mode")[0][0], "wal");
    }
}

// The same ReportValues go with every text, so each row must give back the same numbers under
// every host name.
TEST_P(WriterTest, ReportRowsArriveWithEveryValue)
{
    TestSettings settings;
    settings.Set(1, Db().strDsn);
    ReportLogWriter writer(settings.Source());
    writer.Start();
    ReportValues values;
    // Slot i holds 1000+i: slot 0 reads back as REP_CPULOAD 1000 and slot 10 as REP_NETRECEIVE
    // 1010.
    for (int i = 0; i < 12; ++i)
        values.arrValues[i] = 1000 + i;
    values.arrValues[5] = 0;               // disk free of 0 MB is written as 0
    values.arrValues[11] = 10000000000ULL; // a 10 Gbit/s link
    for (const std::string& strText : g_arrNastyTexts)
        writer.Add(strText, "10.0.0.9", values);
    ReportValues negative;
    // All bits set, which does not fit a signed 64-bit column and is read back as -1.
    negative.arrValues[0] = static_cast<uint64_t>(-1);
    writer.Add("neg", "10.0.0.1", negative);
    const size_t nRows = g_arrNastyTexts.size() + 1;
    ASSERT_TRUE(WaitUntil([&] { return writer.RowsWritten() == nRows; }));
    writer.Stop();
    writer.Join();

    // Columns are read in this order: host name, address, CPU load from slot 0, disk free from
    // slot 5, link from slot 11 and receive from slot 10.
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

// Add drops rows while the log is off, queues them while the data source cannot be opened, and
// discards what is queued once the log is switched off.
TEST_P(WriterTest, DisabledLogDiscardsAndDataSourceChangeMovesTheRest)
{
    TestSettings settings;
    settings.Set(0, Db().strDsn);
    ActivityLogWriter writer(settings.Source());
    writer.Add("h", "", 0, "dropped while disabled");
    // With the log off the row is dropped at once; the writer has not even been started.
    EXPECT_EQ(writer.QueueSize(), 0u);

    // Queued for a data source that does not exist, then moved to the real one.
    settings.Set(1, "qv_no_such_source");
    writer.Start();
    for (int i = 0; i < 5; ++i)
        writer.Add("h", "", 2, "moved " + std::to_string(i));
    // Gives the writer time to try the missing data source; no row may be written to it.
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(writer.RowsWritten(), 0u);
    settings.Set(1, Db().strDsn);
    // After the switch the five queued rows go to the real data source in the order they were
    // added.
    ASSERT_TRUE(WaitUntil([&] { return writer.RowsWritten() == 5; }));

    // Switching the log off drops what is queued.
    settings.Set(1, "qv_no_such_source");
    for (int i = 0; i < 5; ++i)
        writer.Add("h", "", 2, "discarded");
    // Lets the five "discarded" rows queue against the missing source before the log is switched
    // off.
    std::this_thread::sleep_for(400ms);
    settings.Set(0, "qv_no_such_source");
    // Switching to type 0 empties the queue while the data source still cannot be opened.
    ASSERT_TRUE(WaitUntil([&] { return writer.QueueSize() == 0; }));
    settings.Set(1, Db().strDsn);
    // Back on the real data source, nothing dropped above may reappear; the table must still hold
    // only the five "moved" rows.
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
    // Drops the tables again after SetUp, so the writer meets a data source that opens but has no
    // QV_APPLOG.
    ResetDatabase(Db());
    TestSettings settings;
    settings.Set(1, Db().strDsn);
    ActivityLogWriter writer(settings.Source());
    writer.Start();
    writer.Add("h", "", 2, "waits for the table");
    std::this_thread::sleep_for(700ms);
    // After 700 ms the row is still queued: a missing table keeps the row and does not drop it.
    EXPECT_EQ(writer.QueueSize(), 1u);
    CRecordingUserInterface ui;
    ASSERT_EQ(VerifyActivityDataSource(Db().strDsn, ui), 0);
    ASSERT_TRUE(WaitUntil([&] { return writer.RowsWritten() == 1; }));
    writer.Stop();
    writer.Join();
    EXPECT_EQ(CountRows("QV_APPLOG"), 1u);
}

// Stop while a large backlog is being written: whatever reached the table counts as written and
// the rest stays queued, with no row lost between the two.
TEST_P(WriterTest, StopLosesNothingAlreadyInserted)
{
    TestSettings settings;
    settings.Set(1, Db().strDsn);
    ActivityLogWriter writer(settings.Source());
    // All 5000 rows are queued before Start, so the writer begins with a full backlog.
    for (int i = 0; i < 5000; ++i)
        writer.Add("h", "", 2, "row " + std::to_string(i));
    writer.Start();
    ASSERT_TRUE(WaitUntil([&] { return writer.RowsWritten() > 0; }));
    writer.Stop();
    writer.Join();
    const auto arrRows = ActivityRows();
    ASSERT_EQ(arrRows.size(), writer.RowsWritten());
    // Rows in the table plus rows still queued must add up to exactly 5000.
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
    // While positive, the batch is committed and -1 is still returned, so the rows are in the
    // table but the writer is told the commit failed.
    std::atomic<int> m_nCommitted{0}; // how many failures still to produce after committing
    // While positive, the session runs m_strKill before committing, so the commit fails on a dead
    // connection.
    std::atomic<int> m_nKilled{0};    // how many failures still to produce by killing the session
    // A statement that ends the writer's own session; it is set only for PostgreSQL and MySQL.
    std::string m_strKill;

protected:
    int CommitBatch(OdbcDatabase& db) override
    {
        if (m_nCommitted > 0)
        {
            --m_nCommitted;
            // The commit is made for real; only its answer is replaced by the failure.
            db.Commit();
            return -1;
        }
        if (m_nKilled > 0)
        {
            --m_nKilled;
            // The result is ignored; the commit that follows reports the loss of the session.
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
    // Two commits whose answer is lost; the test then expects every row exactly once, so the
    // writer must find out on the next connection that those rows were stored.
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
    // Groups of rows a cycle apart, until every injected failure has had its commit.
    int nRows = 0;
    // Runs at least 3 groups and keeps going while an injected failure has not yet been used, up
    // to 30 groups; each group adds 1000 rows, so at least 3000 rows are written.
    for (int nGroup = 0;
         nGroup < 3 || ((writer.m_nCommitted > 0 || writer.m_nKilled > 0) && nGroup < 30); ++nGroup)
    {
        for (int i = 0; i < 1000; ++i, ++nRows)
            writer.Add("h", "", 2, "row " + std::to_string(nRows));
        // The 300 ms pause lets each group be written in a cycle of its own, so each failure hits
        // a separate batch.
        std::this_thread::sleep_for(300ms);
    }
    ASSERT_TRUE(WaitUntil([&] { return writer.QueueSize() == 0; }, 30));
    writer.Stop();
    writer.Join();
    // Both counters at zero prove that every injected failure really happened.
    EXPECT_EQ(writer.m_nCommitted, 0);
    EXPECT_EQ(writer.m_nKilled, 0);
    const auto arrRows = ActivityRows();
    // Row count and order must match what was added: a lost-answer batch that was written twice
    // would make the table too long.
    ASSERT_EQ(arrRows.size(), static_cast<size_t>(nRows));
    for (int i = 0; i < nRows; ++i)
        ASSERT_EQ(arrRows[i][3], "row " + std::to_string(i));
}

TEST_P(WriterTest, ServerOutageLosesAndDoublesNothingAndWarns)
{
    // Stopping the server needs a separate server process.
    if (Db().system == DatabaseSystem::Sqlite)
        GTEST_SKIP() << "SQLite has no server to stop";
    TestSettings settings;
    // A disconnect period of 1 second makes the outage warning appear about once a second.
    settings.Set(1, Db().strDsn, 1);
    CRecordingMessageTarget target;
    ActivityLogWriter activity(settings.Source(), &target);
    ReportLogWriter report(settings.Source(), &target);
    activity.Start();
    report.Start();

    std::atomic<bool> bStop{false};
    std::atomic<int> nAdded{0};
    // One producer thread feeds both writers with the same index n, so row i of each table belongs
    // to the same Add call.
    std::thread producer(
        [&]
        {
            while (!bStop)
            {
                // Only this thread changes nAdded, so each index is used exactly once and nAdded
                // ends as the number of rows added to each writer.
                const int n = nAdded;
                activity.Add("h", "10.0.0.1", 2, "event " + std::to_string(n));
                ReportValues values;
                values.arrValues[0] = static_cast<uint64_t>(n);
                report.Add("h", "10.0.0.1", values);
                ++nAdded;
                std::this_thread::sleep_for(5ms);
            }
        });
    // More than 20 rows must be written before the halt, so the outage starts on an open
    // connection.
    ASSERT_TRUE(WaitUntil([&] { return activity.RowsWritten() > 20; }));
    ASSERT_EQ(ServerControl(Db(), "halt"), 0);
    // Both writers warn every second or so while the server is away (each warning followed by
    // the driver's text).
    EXPECT_TRUE(target.WaitFor(WM_SHOW_ERROR, 15000, 8));
    ASSERT_EQ(ServerControl(Db(), "resume"), 0);
    // The producer keeps adding for 500 ms after the server is back, so rows queued during and
    // after the outage are mixed.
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

    std::vector<CMessage> arrMessages;
    // Only the warnings are kept; the driver's own texts that follow them are left out.
    for (const CMessage& msg : target.MessagesWithId(WM_SHOW_ERROR))
        if (msg.nWParam == kNoticeWarning)
            arrMessages.push_back(msg);
    ASSERT_FALSE(arrMessages.empty());
    // The first warning names the data source and the disconnect period set above.
    EXPECT_EQ(arrMessages[0].strText,
              "Failed to open data source '" + Db().strDsn + "' during the last 1 seconds.");

    const auto arrRows = ActivityRows();
    ASSERT_EQ(arrRows.size(), nTotal);
    for (size_t i = 0; i < nTotal; ++i)
        ASSERT_EQ(arrRows[i][3], "event " + std::to_string(i));
    // Report rows carry their index in REP_CPULOAD, so the same check applies to them: no loss and
    // no duplicate.
    const auto arrReport = QueryAll(Db(), "SELECT REP_CPULOAD FROM QV_REPORTLOG ORDER BY REP_ID");
    ASSERT_EQ(arrReport.size(), nTotal);
    for (size_t i = 0; i < nTotal; ++i)
        ASSERT_EQ(arrReport[i][0], std::to_string(i));
}

// Many connections opened and closed at the same moment: the drivers change process-wide
// state (the locale) while they connect, which TSan reports unless every connect and
// disconnect of the process is serialised.
TEST_P(WriterTest, ConnectsAtTheSameMomentDoNotRace)
{
    // Six threads each connect and close three times, so 18 connections in all must succeed.
    constexpr int kThreads = 6;
    std::atomic<int> nReady{0};
    std::atomic<int> nConnected{0};
    std::vector<std::thread> arrThreads;
    for (int t = 0; t < kThreads; ++t)
        arrThreads.emplace_back(
            [&]
            {
                ++nReady;
                // Spins until every thread has started, so the connects begin at the same moment.
                while (nReady < kThreads)
                    std::this_thread::yield();
                for (int i = 0; i < 3; ++i)
                {
                    OdbcDatabase db;
                    if (db.Connect(Db().strDsn) == 0)
                        ++nConnected;
                    db.Close();
                }
            });
    for (std::thread& thread : arrThreads)
        thread.join();
    EXPECT_EQ(nConnected, kThreads * 3);
}

// What the writers say, in order; a console prints exactly these lines.
std::vector<std::string> NoticeTexts(const CRecordingMessageTarget& target)
{
    // Each WM_SHOW_ERROR message is taken in the order it was recorded, warnings and driver texts
    // alike.
    std::vector<std::string> arrTexts;
    for (const CMessage& msg : target.MessagesWithId(WM_SHOW_ERROR))
        arrTexts.push_back(msg.strText);
    return arrTexts;
}

// Returns true if any text contains strPart as a substring; an empty list gives false.
bool AnyContains(const std::vector<std::string>& arrTexts, const std::string& strPart)
{
    for (const std::string& str : arrTexts)
        if (str.find(strPart) != std::string::npos)
            return true;
    return false;
}

mode_t FileMode(const std::string& strPath)
{
    // If stat fails the test is marked failed and the zeroed struct gives mode 0.
    struct stat st = {};
    EXPECT_EQ(stat(strPath.c_str(), &st), 0) << strPath;
    // Keeps the permission bits together with the setuid, setgid and sticky bits and drops the
    // file type.
    return st.st_mode & 07777;
}

// How the other session keeps the writer's statements waiting.
enum class Blocker
{
    FrozenServer, // SIGSTOP on the server: no answer at all, not even to a cancel request
    TableLock,    // another session holds a lock on the table
};

// The parameter pairs a Systems() index with the way the writer's statement is held up.
class WriterStopTest : public ::testing::TestWithParam<std::tuple<size_t, Blocker>>
{
protected:
    const DbSystem& Db() const { return Systems()[std::get<0>(GetParam())]; }
    Blocker Kind() const { return std::get<1>(GetParam()); }
    void SetUp() override
    {
        // SQLite can only be tested with the table lock.
        if (Kind() == Blocker::FrozenServer && Db().system == DatabaseSystem::Sqlite)
            GTEST_SKIP() << "SQLite has no server to freeze";
        ResetDatabase(Db());
        CRecordingUserInterface ui;
        ASSERT_EQ(VerifyActivityDataSource(Db().strDsn, ui), 0);
        // One spool file for each system label, inside the state folder under DsnFolder().
        m_strSpool = DsnFolder() + "/state/quorvane/activity-" + Db().strLabel + ".spool";
        // A spool file left by an earlier run would add rows to RowsFromSpool and to the table, so
        // it is removed first.
        std::remove(m_strSpool.c_str());
    }
    std::string m_strSpool;
};

// Takes the lock another session holds on the log table, on a connection of its own.
class CTableLock
{
public:
    // The lock stays held from construction until Release, so the writer's INSERT into QV_APPLOG
    // waits in between.
    explicit CTableLock(const DbSystem& db) : m_system(db.system)
    {
        EXPECT_EQ(m_db.Connect(db.strDsn), 0) << m_db.GetLastError();
        if (db.system == DatabaseSystem::PostgreSql)
        {
            // With autocommit off, the table lock stays held until the transaction is rolled back
            // in Release.
            EXPECT_EQ(m_db.SetAutoCommit(false), 0);
            EXPECT_EQ(m_db.ExecuteDirect("LOCK TABLE QV_APPLOG IN ACCESS EXCLUSIVE MODE"), 0)
                << m_db.GetLastError();
        }
        else if (db.system == DatabaseSystem::MySql)
            EXPECT_EQ(m_db.ExecuteDirect("LOCK TABLES QV_APPLOG WRITE"), 0) << m_db.GetLastError();
        else
        {
            // An open write transaction holds SQLite's only write lock.
            EXPECT_EQ(m_db.SetAutoCommit(false), 0);
            // A delete that matches no row still opens a write transaction and takes the
            // database's write lock.
            EXPECT_EQ(m_db.ExecuteDirect("DELETE FROM QV_APPLOG WHERE APP_ID < 0"), 0)
                << m_db.GetLastError();
        }
    }
    // MySQL releases its table lock with UNLOCK TABLES; the other systems release the lock by
    // rolling back the open transaction.
    void Release()
    {
        if (m_system == DatabaseSystem::MySql)
            m_db.ExecuteDirect("UNLOCK TABLES");
        else
            m_db.Rollback();
        m_db.Close();
    }
    ~CTableLock() { Release(); }

private:
    DatabaseSystem m_system;
    OdbcDatabase m_db;
};

// Thaws a frozen server whatever the test's outcome.
struct CFrozenServer
{
    const DbSystem& db;
    bool bFrozen = false;
    // bFrozen is set only if the freeze succeeded, so Thaw never thaws a server it did not freeze.
    void Freeze() { bFrozen = ServerControl(db, "freeze") == 0; }
    void Thaw()
    {
        if (bFrozen)
            ServerControl(db, "thaw");
        // Clearing the flag means the destructor does nothing after an explicit Thaw.
        bFrozen = false;
    }
    ~CFrozenServer() { Thaw(); }
};

// A statement that blocks (a frozen server, a held lock) holds up neither the stop nor a row:
// the stop returns within its bound, the rows are kept in the spool file, and the next writer
// writes them first, each exactly once.
TEST_P(WriterStopTest, StopIsBoundedWhileAStatementBlocksAndTheSpoolKeepsEveryRow)
{
    // The disconnect period of 1 second is also the period of the writer's warnings here.
    TestSettings settings;
    settings.Set(1, Db().strDsn, 1);
    CRecordingMessageTarget target;
    auto pWriter = std::make_unique<ActivityLogWriter>(settings.Source(), &target);
    pWriter->SetSpoolPath(m_strSpool);
    pWriter->Start();
    pWriter->Add("h", "", 2, "row 0");
    // Row 0 is written first, so the writer has an open connection when the block starts.
    ASSERT_TRUE(WaitUntil([&] { return pWriter->RowsWritten() == 1; }));

    CFrozenServer server{Db()};
    std::unique_ptr<CTableLock> pLock;
    if (Kind() == Blocker::FrozenServer)
        server.Freeze();
    else
        pLock = std::make_unique<CTableLock>(Db());
    constexpr int kRows = 20;
    for (int i = 1; i <= kRows; ++i)
        pWriter->Add("h", "", 2, "row " + std::to_string(i));
    // On PostgreSQL the test waits until some session is waiting on a lock, so the stop happens
    // while the INSERT is blocked.
    if (Kind() == Blocker::TableLock && Db().system == DatabaseSystem::PostgreSql)
    {
        // The writer is inside its INSERT, waiting for the lock.
        ASSERT_TRUE(WaitUntil(
            [&]
            {
                return QueryAll(Db(), "SELECT COUNT(*) FROM pg_stat_activity WHERE "
                                      "wait_event_type = 'Lock'")[0][0] != "0";
            }));
    }

    const auto timeStop = std::chrono::steady_clock::now();
    pWriter->Stop();
    // Join returns false when the thread did not end in time; the test must then wait for it below
    // before destroying the writer.
    const bool bEnded = pWriter->Join();
    const auto nStopMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - timeStop)
                             .count();
    // The bound is a correctness limit (well inside systemd's 90 s), not a speed goal.
    EXPECT_LE(nStopMs, LogWriter::kStopBoundMs + 2000);
    // Each of the 21 rows is either written or spooled: neither lost nor counted twice.
    EXPECT_EQ(pWriter->RowsSpooled() + pWriter->RowsWritten(), static_cast<size_t>(kRows + 1));
    EXPECT_GT(pWriter->RowsSpooled(), 0u);
    // The notice gives the number of spooled rows, the data source and the spool path.
    EXPECT_TRUE(AnyContains(NoticeTexts(target),
                            std::to_string(pWriter->RowsSpooled()) +
                                " row(s) of the activity log could not be written to data "
                                "source '" +
                                Db().strDsn + "' and are kept in " + m_strSpool + "."));
    // The spool file is readable only by its owner and the state folder is open only to its owner.
    EXPECT_EQ(FileMode(m_strSpool), 0600u);
    EXPECT_EQ(FileMode(DsnFolder() + "/state/quorvane"), 0700u);

    // Unblocks the statement before the writer is destroyed, so its driver call can return.
    server.Thaw();
    if (pLock)
        pLock->Release();
    if (!bEnded)
    {
        // An abandoned thread ends once its driver call returns; it never commits again.
        ASSERT_TRUE(WaitUntil([&] { return pWriter->HasEnded(); }, 60));
    }
    // The old writer is destroyed before the next one reads the same spool file.
    pWriter.reset();

    CRecordingMessageTarget target2;
    ActivityLogWriter next(settings.Source(), &target2);
    next.SetSpoolPath(m_strSpool);
    next.Start();
    // The spool is read in Start, so its rows are counted before any is written.
    EXPECT_GT(next.RowsFromSpool(), 0u);
    ASSERT_TRUE(WaitUntil([&] { return next.QueueSize() == 0; }, 30));
    next.Stop();
    EXPECT_TRUE(next.Join());
    EXPECT_TRUE(AnyContains(NoticeTexts(target2),
                            "of the activity log kept in " + m_strSpool + " are written first."));
    // Once written, the spool file is gone.
    EXPECT_NE(access(m_strSpool.c_str(), F_OK), 0);

    const auto arrRows = ActivityRows(Db());
    // Rows from the first writer and from the spool together give 21 rows, in order and each once.
    ASSERT_EQ(arrRows.size(), static_cast<size_t>(kRows + 1));
    for (int i = 0; i <= kRows; ++i)
        EXPECT_EQ(arrRows[i][3], "row " + std::to_string(i));
}

// Builds names like the system label followed by "_Frozen" or "_Locked".
std::string StopName(const ::testing::TestParamInfo<std::tuple<size_t, Blocker>>& info)
{
    return Systems()[std::get<0>(info.param)].strLabel +
           (std::get<1>(info.param) == Blocker::FrozenServer ? "_Frozen" : "_Locked");
}

// Three systems times two blockers gives six cases; SetUp skips the frozen case for SQLite.
INSTANTIATE_TEST_SUITE_P(Dblog, WriterStopTest,
                         ::testing::Combine(::testing::Values(0u, 1u, 2u),
                                            ::testing::Values(Blocker::FrozenServer,
                                                              Blocker::TableLock)),
                         StopName);

// A spool file that does not parse is set aside and reported, never read as rows nor dropped.
TEST(DblogSpool, DamagedSpoolIsSetAsideAndReported)
{
    // PrepareSpoolFolder must return 0 for this folder before a spool can be written into it.
    const std::string strFolder = DsnFolder() + "/state/damaged";
    bool bChanged = false;
    std::string strError;
    ASSERT_EQ(PrepareSpoolFolder(strFolder, bChanged, strError), 0) << strError;
    const std::string strPath = strFolder + "/activity.spool";
    SpoolContent content;
    content.strTable = "activity";
    content.strDsn = "x";
    // The text holds a newline and a NUL inside its 13 bytes; the explicit length keeps the bytes
    // after the NUL.
    content.arrRows.push_back(LogRow{1, {"a", "", std::string("text\nwith\0nul", 13)}, {2}});
    ASSERT_EQ(WriteSpool(strPath, content, strError), 0) << strError;
    SpoolContent back;
    // First a round trip: a spool that is intact reads back to the same texts.
    ASSERT_EQ(ReadSpool(strPath, "activity", back, strError), 0) << strError;
    ASSERT_EQ(back.arrRows.size(), 1u);
    EXPECT_EQ(back.arrRows[0].arrText, content.arrRows[0].arrText);

    // One flipped byte inside a row.
    std::string strBytes = qv::test::ReadFile(strPath);
    // XOR with 0x20 changes one bit of the middle byte, which falls inside the row data.
    strBytes[strBytes.size() / 2] ^= 0x20;
    qv::test::WriteFile(strPath, strBytes);
    auto CountAside = [&]
    {
        size_t nAside = 0;
        for (const auto& entry : std::filesystem::directory_iterator(strFolder))
            nAside += entry.path().filename().string().rfind("activity.spool.damaged-", 0) == 0;
        return nAside;
    };
    // Files set aside by earlier runs may be present, so the test counts only the increase.
    const size_t nAsideBefore = CountAside();

    TestSettings settings;
    // An unreachable data source means the writer can only read the spool and cannot write to the
    // table.
    settings.Set(1, "qv_no_such_source");
    CRecordingMessageTarget target;
    {
        ActivityLogWriter writer(settings.Source(), &target);
        writer.SetSpoolPath(strPath);
        writer.Start();
        // Nothing from the damaged file is queued.
        EXPECT_EQ(writer.QueueSize(), 0u);
        writer.Stop();
        EXPECT_TRUE(writer.Join());
    }
    const auto arrTexts = NoticeTexts(target);
    ASSERT_FALSE(arrTexts.empty());
    // The first notice names the file and reports a checksum mismatch.
    EXPECT_NE(arrTexts[0].find(strPath + " is damaged: checksum mismatch"), std::string::npos)
        << arrTexts[0];
    // The damaged file is no longer at the spool path, and one more file has been set aside.
    EXPECT_NE(access(strPath.c_str(), F_OK), 0);
    EXPECT_EQ(CountAside(), nAsideBefore + 1);
}

// An SQLite file deleted under the writer takes no rows: the writer notices that the path no
// longer names the file it opened, keeps the rows and writes them once a table exists again.
TEST(DblogSqliteFile, DeletedDatabaseFileIsAnOutage)
{
    // Uses index 2, whose database file is log.db in DsnFolder().
    const DbSystem& db = Systems()[2];
    ResetDatabase(db);
    CRecordingUserInterface ui;
    ASSERT_EQ(VerifyActivityDataSource(db.strDsn, ui), 0);
    TestSettings settings;
    settings.Set(1, db.strDsn, 1);
    CRecordingMessageTarget target;
    ActivityLogWriter writer(settings.Source(), &target);
    writer.Start();
    writer.Add("h", "", 2, "before");
    ASSERT_TRUE(WaitUntil([&] { return writer.RowsWritten() == 1; }));

    const std::string strFile = DsnFolder() + "/log.db";
    // Removes the database file together with its WAL and shared-memory files.
    for (const char* pszSuffix : {"", "-wal", "-shm"})
        std::remove((strFile + pszSuffix).c_str());
    for (int i = 0; i < 5; ++i)
        writer.Add("h", "", 2, "after " + std::to_string(i));
    ASSERT_TRUE(target.WaitUntil(
        [&](const std::vector<CMessage>& arr)
        {
            for (const CMessage& msg : arr)
                if (msg.strText.find("was deleted or replaced") != std::string::npos)
                    return true;
            return false;
        },
        20000));
    // Exactly the one row written before the delete is counted; the five later rows stay queued.
    EXPECT_EQ(writer.RowsWritten(), 1u);
    EXPECT_EQ(writer.QueueSize(), 5u);

    // Creates the database and its table again, after which the queued rows are written.
    ASSERT_EQ(VerifyActivityDataSource(db.strDsn, ui), 0);
    ASSERT_TRUE(WaitUntil([&] { return writer.QueueSize() == 0; }));
    writer.Stop();
    EXPECT_TRUE(writer.Join());
    const auto arrRows = ActivityRows(db);
    // The new database holds only the five rows added after the delete; the earlier row went with
    // the old file.
    ASSERT_EQ(arrRows.size(), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(arrRows[i][3], "after " + std::to_string(i));
}

// Test names use each system's label instead of its index.
std::string SystemName(const ::testing::TestParamInfo<size_t>& info)
{
    return Systems()[info.param].strLabel;
}

// Runs every WriterTest once for each of the three systems.
INSTANTIATE_TEST_SUITE_P(Dblog, WriterTest, ::testing::Values(0u, 1u, 2u), SystemName);
} // namespace
} // namespace qv::dblog::test
