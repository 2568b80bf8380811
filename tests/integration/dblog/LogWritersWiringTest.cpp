/*
 * Checks that the log writers carry the program's logging all the way into a database, using the
 * SQLite system of the test environment. The first test sends a host's events through HostEventLog
 * into CLogWriters and reads the row back from QV_APPLOG. The second runs against a database
 * without the log table, so writes fail. There the warnings and the driver's text go to a console
 * target, the row is spooled to a file, and it is written at the next start once the table exists.
 * Both tests set the global settings before the writers start and reset them afterwards.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "../../support/TestSupport.h"
#include "DbTestEnv.h"
#include "app/LogWriters.h"
#include "common/UserInterface.h"
#include "dblog/LogTables.h"
#include "monitor/HostEventLog.h"
#include "settings/Settings.h"

using namespace qv;
using namespace qv::dblog;
namespace dbtest = qv::dblog::test;

// A host's recorded event reaches the activity table of the data source the settings name.
TEST(DblogWiring, HostEventsReachTheActivityLogOfTheConfiguredDataSource)
{
    // Picks the SQLite entry of the test systems; if no entry has that label, the assertion below
    // stops the test.
    const dbtest::DbSystem* pDb = nullptr;
    for (const dbtest::DbSystem& db : dbtest::Systems())
        if (db.strLabel == "SQLite")
            pDb = &db;
    ASSERT_NE(pDb, nullptr);
    dbtest::ResetDatabase(*pDb);
    CRecordingUserInterface ui;
    // Verification creates the activity table, so the writers have somewhere to insert; 0 means it
    // succeeded.
    ASSERT_EQ(VerifyActivityDataSource(pDb->strDsn, ui), 0);

    Settings& settings = GetSettings();
    // These global settings are set before the writers start, and ActivityType is put back to 0
    // once the writers are gone.
    settings.ActivityType = 1;
    settings.ActivityDsn.Set(pDb->strDsn);
    {
        CLogWriters writers;
        writers.Start();
        // The callback fills in the host name and address stamped on each event; the quote in the
        // name checks that it is stored as data. Events below LOG_INFO are dropped.
        HostEventLog log(
            [](std::string& strName, std::string& strAddress)
            {
                strName = "host'1";
                strAddress = "10.77.1.10";
            },
            LOG_INFO);
        // Stored with APP_TYPE 0, with the argument formatted into the message.
        log.LogError("Resource '%s' triggered", "CPU #1");
        log.LogDebug("not recorded at Info level");
        // The writer works on its own thread, so this polls at most 100 times 50 ms, 5 seconds,
        // until it reports one row.
        for (int i = 0; i < 100 && writers.Activity().RowsWritten() < 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        writers.Stop();
        // After Stop, no activity sink is left registered.
        EXPECT_EQ(GetActivitySink(), nullptr);
    }
    settings.ActivityType = 0;
    auto rows =
        dbtest::QueryAll(*pDb, "SELECT APP_HOSTNAME, APP_HOSTADDRESS, APP_TYPE, APP_MESSAGE "
                               "FROM QV_APPLOG");
    // Exactly one row, which shows the debug message was never recorded.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"host'1", "10.77.1.10", "0",
                                                 "Resource 'CPU #1' triggered"}));
}

// The console modes have no window: the writers' warnings, the driver's text and the spool
// counts arrive on the error stream, one line each, and the spooled row is written at the next
// start exactly once.
TEST(DblogWiring, ConsoleModesPrintWarningsDriverTextAndSpoolCounts)
{
    const dbtest::DbSystem* pDb = nullptr;
    for (const dbtest::DbSystem& db : dbtest::Systems())
        if (db.strLabel == "SQLite")
            pDb = &db;
    ASSERT_NE(pDb, nullptr);
    dbtest::ResetDatabase(*pDb); // no log table
    qv::test::CTempDir dir;
    const std::string strErr = (dir.Path() / "stderr.txt").string();
    const std::string strSpoolFolder = (dir.Path() / "state" / "quorvane").string();

    Settings& settings = GetSettings();
    settings.ActivityType = 1;
    settings.ActivityDsn.Set(pDb->strDsn);
    // A disconnect period of 1 makes the warning read "during the last 1 seconds", as matched
    // below.
    settings.ActivityDisconnect = 1;
    auto ErrText = [&] { return qv::test::ReadFile(strErr); };
    {
        FILE* err = std::fopen(strErr.c_str(), "w");
        ASSERT_NE(err, nullptr);
        // The target writes into the file, which ErrText rereads while the writers run.
        CConsoleLogTarget target(err);
        {
            CLogWriters writers(&target, strSpoolFolder);
            writers.Start();
            // This row cannot be written while the table is missing; it is kept, and the spool
            // count below shows it ended up in the spool file.
            writers.Add("host", "10.77.1.10", 0, "kept while the table is missing");
            const std::string strWarning = "quorvane: Failed to write the activity log to data "
                                           "source '" +
                                           pDb->strDsn + "' during the last 1 seconds.\n";
            // Waits for the warning and the whole line after it.
            auto WarningAndNextLine = [&]
            {
                const std::string str = ErrText();
                const size_t nAt = str.find(strWarning);
                return nAt != std::string::npos &&
                       str.find('\n', nAt + strWarning.size()) != std::string::npos;
            };
            // Up to 200 polls of 50 ms, 10 seconds.
            for (int i = 0; i < 200 && !WarningAndNextLine(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const std::string strText = ErrText();
            const size_t nWarning = strText.find(strWarning);
            ASSERT_NE(nWarning, std::string::npos) << strText;
            // The driver's own text follows on the next line.
            const std::string strNext = strText.substr(nWarning + strWarning.size());
            // rfind at position 0 matches only a prefix, so the line after the warning must begin
            // with the program's name.
            EXPECT_EQ(strNext.rfind("quorvane: ", 0), 0u) << strText;
            EXPECT_NE(strNext.substr(0, strNext.find('\n')).find("no such table"),
                      std::string::npos)
                << strText;
            writers.Stop();
        }
        // Closed only after the writers are destroyed, so everything they printed while stopping
        // is in the file before it is read.
        std::fclose(err);
    }
    const std::string strSpool = strSpoolFolder + "/activity.spool";
    EXPECT_NE(ErrText().find("quorvane: 1 row(s) of the activity log could not be written to "
                             "data source '" +
                             pDb->strDsn + "' and are kept in " + strSpool + ".\n"),
              std::string::npos)
        << ErrText();
    struct stat st = {};
    ASSERT_EQ(stat(strSpool.c_str(), &st), 0);
    // The spool file is readable only by its owner (0600) and the folder is 0700; masking with
    // 07777 keeps just the permission and special bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(stat(strSpoolFolder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    CRecordingUserInterface ui;
    // The table now exists, so the next writers can write the spooled row.
    ASSERT_EQ(VerifyActivityDataSource(pDb->strDsn, ui), 0);
    {
        FILE* err = std::fopen(strErr.c_str(), "w");
        ASSERT_NE(err, nullptr);
        CConsoleLogTarget target(err);
        // Uses the same spool folder, so starting finds the kept row and writes it first.
        CLogWriters writers(&target, strSpoolFolder);
        writers.Start();
        for (int i = 0; i < 200 && writers.Activity().RowsWritten() < 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        writers.Stop();
        std::fclose(err);
    }
    EXPECT_NE(ErrText().find("quorvane: 1 row(s) of the activity log kept in " + strSpool +
                             " are written first.\n"),
              std::string::npos)
        << ErrText();
    settings.ActivityType = 0;
    settings.ActivityDisconnect = 60;
    auto rows = dbtest::QueryAll(*pDb, "SELECT APP_MESSAGE FROM QV_APPLOG");
    // One row only: the spooled row was written exactly once.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "kept while the table is missing");
    // The spool file is gone once its rows are written.
    EXPECT_NE(access(strSpool.c_str(), F_OK), 0);
}
