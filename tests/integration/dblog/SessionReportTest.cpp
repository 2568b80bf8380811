/*
 * Runs the headless session console with a report writer and checks that report rows reach the
 * SQLite database. The report settings are written into a private settings store and then loaded
 * into the global settings. The console runs a one-host session for four seconds and hands its
 * rows to the report writer of CLogWriters; the test then waits for the queue to drain and reads
 * QV_REPORTLOG.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "DbTestEnv.h"
#include "TestSupport.h"
#include "app/LogWriters.h"
#include "common/UserInterface.h"
#include "console/SessionConsole.h"
#include "dblog/LogTables.h"
#include "hosts/Session.h"
#include "platform/registry/RegistryKey.h"
#include "platform/registry/RegistryStore.h"
#include "settings/RegistryPaths.h"
#include "settings/Settings.h"

using namespace qv;
namespace dbtest = qv::dblog::test;

// The headless session mode queues one report row per monitored host every report interval.
TEST(DblogSessionReport, HeadlessSessionWritesReportRows)
{
    const dbtest::DbSystem* pDb = nullptr;
    for (const dbtest::DbSystem& db : dbtest::Systems())
        if (db.strLabel == "SQLite")
            pDb = &db;
    ASSERT_NE(pDb, nullptr);
    dbtest::ResetDatabase(*pDb);
    CRecordingUserInterface ui;
    ASSERT_EQ(dblog::VerifyReportDataSource(pDb->strDsn, ui), 0);

    qv::test::CTempDir dir;
    setenv("QUORVANE_CONFIG_DIR", dir.Path().c_str(), 1);
    reg::SetDefaultStore(
        std::make_shared<reg::CRegistryStore>(dir.Path() / reg::CRegistryStore::kFileName));
    {
        reg::RegistryKey key;
        // Report type 1, the SQLite data source name and an interval of 1, read by the writers
        // once GetSettings().Load() runs.
        ASSERT_EQ(key.Create(reg::RootKey::CurrentUser, kSettingsKeyFormat, kMakerName,
                             kProductName, "Report"),
                  reg::ERROR_SUCCESS);
        key.WriteDword("ReportType", 1);
        key.WriteString("ReportDsn", pDb->strDsn);
        key.WriteDword("ReportInterval", 1);
    }

    CSession session;
    auto pHost = std::make_unique<CHost>();
    pHost->Setup("localhost", "", "", false, false);
    pHost->m_bTriggersActive = 1;
    session.AddHost(std::move(pHost));
    std::string strPath = (dir.Path() / "report.qvf").string();
    ASSERT_EQ(session.SaveAs(strPath), 0);

    // Loaded after the store is written, so the writers see the report settings when they start.
    GetSettings().Load();
    CLogWriters writers;
    writers.Start();
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    EXPECT_EQ(
        RunSessionConsole({"--no-table", "--duration", "4", strPath}, out, err, &writers.Report()),
        0);
    std::fclose(out);
    std::fclose(err);
    // Up to 40 waits of 100 ms for the queued rows to be written before stopping.
    for (int i = 0; i < 40 && writers.Report().QueueSize() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    writers.Stop();
    // Removes the store and resets the global settings, so later tests start from defaults.
    reg::SetDefaultStore(nullptr);
    GetSettings() = Settings();

    auto rows = dbtest::QueryAll(*pDb, "SELECT REP_HOSTNAME, REP_CPUPROCESSES, REP_MEMUSED, "
                                       "REP_DISKFREE FROM QV_REPORTLOG");
    ASSERT_GE(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "localhost");
    // The process count and the used memory come from the machine and must be positive.
    EXPECT_GT(std::stoll(rows[0][1]), 0);
    EXPECT_GT(std::stoll(rows[0][2]), 0);
}
