#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "DbTestEnv.h"
#include "app/LogWriters.h"
#include "common/UserInterface.h"
#include "dblog/LogTables.h"
#include "monitor/HostEventLog.h"
#include "settings/Settings.h"

using namespace qv;
using namespace qv::dblog;

// A host's recorded event reaches the activity table of the data source the settings name.
TEST(DblogWiring, HostEventsReachTheActivityLogOfTheConfiguredDataSource)
{
    const test::DbSystem* pDb = nullptr;
    for (const test::DbSystem& db : test::Systems())
        if (db.strLabel == "SQLite")
            pDb = &db;
    ASSERT_NE(pDb, nullptr);
    test::ResetDatabase(*pDb);
    CRecordingUserInterface ui;
    ASSERT_EQ(VerifyActivityDataSource(pDb->strDsn, ui), 0);

    Settings& settings = GetSettings();
    settings.ActivityType = 1;
    settings.ActivityDsn.Set(pDb->strDsn);
    {
        CLogWriters writers;
        writers.Start();
        HostEventLog log(
            [](std::string& strName, std::string& strAddress)
            {
                strName = "host'1";
                strAddress = "10.77.1.10";
            },
            LOG_INFO);
        log.LogError("Resource '%s' triggered", "CPU #1");
        log.LogDebug("not recorded at Info level");
        for (int i = 0; i < 100 && writers.Activity().RowsWritten() < 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        writers.Stop();
        EXPECT_EQ(GetActivitySink(), nullptr);
    }
    settings.ActivityType = 0;
    auto rows = test::QueryAll(*pDb, "SELECT APP_HOSTNAME, APP_HOSTADDRESS, APP_TYPE, APP_MESSAGE "
                                     "FROM QV_APPLOG");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"host'1", "10.77.1.10", "0",
                                                 "Resource 'CPU #1' triggered"}));
}
