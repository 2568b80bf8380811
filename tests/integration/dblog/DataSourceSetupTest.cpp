#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "TestCertificates.h" // RunToEnd
#include "TestSupport.h"
#include "app/DefaultLogSource.h"
#include "common/UserInterface.h"
#include "dblog/DataSourceSetup.h"
#include "dblog/LogTables.h"
#include "dblog/LogWriter.h"
#include "dblog/OdbcDatabase.h"
#include "platform/registry/RegistryKey.h"

namespace qv::dblog
{
namespace
{
namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;

// A fresh user: private home and data folder, the machine's drivers (SQLite 2 and 3) copied into
// a private odbcinst.ini, no data source anywhere.
class DataSourceSetupTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        const std::vector<OdbcDriver> arrDrivers = ListDrivers();
        s_pDir = new test::CTempDir();
        std::string strInst;
        for (const OdbcDriver& driver : arrDrivers)
        {
            if (driver.strName.find("SQLite") == std::string::npos)
                continue;
            strInst += "[" + driver.strName + "]\n";
            for (const std::string& strAttribute : driver.arrAttributes)
                strInst += strAttribute + "\n";
        }
        test::WriteFile(*s_pDir / "odbcinst.ini", strInst);
        test::WriteFile(*s_pDir / "odbc.ini", "");
        setenv("ODBCSYSINI", s_pDir->Path().c_str(), 1);
        setenv("ODBCINI", (*s_pDir / "user.odbc.ini").c_str(), 1);
        setenv("HOME", (*s_pDir / "home").c_str(), 1);
        setenv("XDG_DATA_HOME", (*s_pDir / "data").c_str(), 1);
        fs::create_directories(*s_pDir / "home");
    }

    // Every test starts as a fresh user: no user data source, no data folder, no settings.
    void SetUp() override
    {
        for (const char* pszName : {"user.odbc.ini", "data", "registry.sqlite",
                                    "registry.sqlite-wal", "registry.sqlite-shm"})
            fs::remove_all(*s_pDir / pszName);
    }

    static void TearDownTestSuite()
    {
        delete s_pDir;
        s_pDir = nullptr;
    }

    static std::vector<std::string> Names(int* pResult = nullptr)
    {
        std::vector<std::string> arrNames;
        std::vector<std::string> arrDescriptions;
        int nResult = ListDataSources(SQL_FETCH_FIRST, arrNames, arrDescriptions);
        if (pResult)
            *pResult = nResult;
        return arrNames;
    }

    static test::CTempDir* s_pDir;
};

test::CTempDir* DataSourceSetupTest::s_pDir = nullptr;

TEST_F(DataSourceSetupTest, FindsTheSqlite3DriverNotSqlite2)
{
    EXPECT_EQ(FindSqlite3Driver(), "SQLite3");
}

TEST_F(DataSourceSetupTest, DefaultSourceIsCreatedOnceAndLogsToSqlite)
{
    int nList = 0;
    EXPECT_THAT(Names(&nList), ::testing::Not(Contains(kDefaultDataSourceName)));
    std::string strError;
    ASSERT_EQ(EnsureDefaultDataSource(strError), 0) << strError;
    EXPECT_EQ(EnsureDefaultDataSource(strError), 1); // already there, left alone
    EXPECT_THAT(Names(), Contains(kDefaultDataSourceName));

    // The driver manager's own tool sees it in the file ODBCINI names.
    std::string strOutput;
    ASSERT_TRUE(test::RunToEnd({"/usr/bin/odbcinst", "-q", "-s"}, strOutput)) << strOutput;
    EXPECT_THAT(strOutput, HasSubstr("[Quorvane]"));
    const fs::path database = *s_pDir / "data" / "quorvane" / "logs.sqlite";
    std::string strIni = test::ReadFile(*s_pDir / "user.odbc.ini");
    EXPECT_THAT(strIni, HasSubstr("Driver=SQLite3"));
    EXPECT_THAT(strIni, HasSubstr("Database=" + database.string()));
    EXPECT_THAT(strIni, HasSubstr("JournalMode=WAL"));
    struct stat st = {};
    ASSERT_EQ(stat(database.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Choosing it in the settings creates the activity table; a row lands in the file.
    CRecordingUserInterface ui;
    ASSERT_EQ(VerifyActivityDataSource(kDefaultDataSourceName, ui), 0);
    EXPECT_TRUE(ui.Requests().empty());
    // Host events through the activity writer, as with the log switched on.
    ActivityLogWriter writer(
        []
        {
            LogWriterConfig config;
            config.nType = 1;
            config.strDsn = kDefaultDataSourceName;
            return config;
        });
    writer.Start();
    writer.Add("web-1", "10.77.0.5", 2, "Connected");
    writer.Add("web-1", "10.77.0.5", 0, "Connection lost");
    for (int i = 0; i < 3000 && writer.RowsWritten() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(writer.RowsWritten(), 2u);
    writer.Stop();
    writer.Join();
    strOutput.clear();
    ASSERT_TRUE(test::RunToEnd({"/usr/bin/sqlite3", database.string(),
                                "PRAGMA journal_mode; SELECT APP_HOSTNAME, APP_TYPE, APP_MESSAGE "
                                "FROM QV_APPLOG ORDER BY APP_ID;"},
                               strOutput))
        << strOutput;
    EXPECT_EQ(strOutput, "wal\nweb-1|2|Connected\nweb-1|0|Connection lost\n");
}

// odbcinst writes names up to 32 bytes, but a hand-written odbc.ini holds longer ones; the list
// must give them whole, or the page would select or connect to another source.
TEST_F(DataSourceSetupTest, LongNamesAreListedWhole)
{
    const std::string strLong = "Quorvane report log on the archive disk 2026";
    ASSERT_GT(strLong.size(), 32u);
    const fs::path ini = *s_pDir / "user.odbc.ini";
    const std::string strBefore = fs::exists(ini) ? test::ReadFile(ini) : "";
    test::WriteFile(ini, strBefore + "\n[" + strLong + "]\nDriver=SQLite3\nDatabase=" +
                             (*s_pDir / "r.sqlite").string() + "\n");
    EXPECT_THAT(Names(), Contains(strLong));
    EXPECT_THAT(ReadUserDataSource(strLong),
                Contains(std::pair<std::string, std::string>("Driver", "SQLite3")));
    test::WriteFile(ini, strBefore);
}

TEST_F(DataSourceSetupTest, WrittenSourcesAreRemoved)
{
    std::string strError;
    ASSERT_EQ(
        WriteSqliteDataSource("qv_archive", (*s_pDir / "archive" / "a.sqlite").string(), strError),
        0)
        << strError;
    EXPECT_THAT(Names(), Contains("qv_archive"));
    ASSERT_EQ(RemoveUserDataSource("qv_archive", strError), 0) << strError;
    EXPECT_THAT(Names(), ::testing::Not(Contains("qv_archive")));
}

// First run names the source for both logs (logging stays off) once; a later run, after the
// user removed the source or chose another, changes nothing.
TEST_F(DataSourceSetupTest, FirstRunNamesTheSourceOnce)
{
    reg::CRegistryStore store(*s_pDir / "registry.sqlite");
    Settings settings;
    settings.m_pStore = &store;
    settings.ReportDsn = "Reports on PostgreSQL";
    std::string strError;
    int nFirst = PrepareDefaultLogSource(settings, &store, strError);
    EXPECT_EQ(nFirst, 0) << strError;
    EXPECT_THAT(Names(), Contains(kDefaultDataSourceName));
    EXPECT_EQ(settings.ActivityDsn.Get(), kDefaultDataSourceName);
    EXPECT_EQ(settings.ReportDsn.Get(), "Reports on PostgreSQL"); // a choice is kept
    EXPECT_EQ(settings.ActivityType, 0);
    Settings loaded;
    loaded.m_pStore = &store;
    loaded.Load();
    EXPECT_EQ(loaded.ActivityDsn.Get(), kDefaultDataSourceName);
    EXPECT_EQ(loaded.ReportDsn.Get(), ""); // only the names it set were written
    EXPECT_EQ(loaded.ActivityType, 0);

    ASSERT_EQ(RemoveUserDataSource(kDefaultDataSourceName, strError), 0) << strError;
    EXPECT_EQ(PrepareDefaultLogSource(settings, &store, strError), 2);
    EXPECT_THAT(Names(), ::testing::Not(Contains(kDefaultDataSourceName)));
}

TEST_F(DataSourceSetupTest, UserDataSourcesFollowHome)
{
    const std::string strPrivate = std::getenv("ODBCINI");
    FollowHomeForUserDataSources(); // set already: left alone
    EXPECT_EQ(std::string(std::getenv("ODBCINI")), strPrivate);
    unsetenv("ODBCINI");
    FollowHomeForUserDataSources();
    const char* pszFollowed = std::getenv("ODBCINI");
    EXPECT_EQ(std::string(pszFollowed ? pszFollowed : ""),
              (*s_pDir / "home" / ".odbc.ini").string());
    setenv("ODBCINI", strPrivate.c_str(), 1);
}

TEST_F(DataSourceSetupTest, AnOpenFolderIsMadePrivate)
{
    const fs::path folder = *s_pDir / "shared";
    fs::create_directories(folder);
    chmod(folder.c_str(), 0755);
    std::string strError;
    ASSERT_EQ(WriteSqliteDataSource("qv_private", (folder / "l.sqlite").string(), strError), 0)
        << strError;
    struct stat st = {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(RemoveUserDataSource("qv_private", strError), 0) << strError;
}
} // namespace
} // namespace qv::dblog
