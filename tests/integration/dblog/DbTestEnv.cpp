/*
 * Builds one private ODBC configuration per process and serves the integration tests from it. It
 * reads the machine's registered drivers, then writes odbcinst.ini and user.odbc.ini into a
 * temporary folder. The files define five data sources: writable and read-only ones for PostgreSQL
 * and MariaDB, and one SQLite file. It then points ODBCSYSINI, ODBCINI and XDG_STATE_HOME at that
 * folder. Env() keeps this state in a function-local static, so the first call to Systems,
 * DsnFolder or a helper builds it and every later call shares it. ResetDatabase and QueryAll open
 * a fresh connection per call, and ServerControl runs a shell script.
 */
#include "DbTestEnv.h"

#include "../../support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace qv::dblog::test
{
namespace
{
// Picks a registered driver whose name contains strWanted, preferring the Unicode variant.
std::string FindDriver(const std::vector<OdbcDriver>& arrDrivers, const std::string& strWanted,
                       std::string& strSection)
{
    // The first match is always taken; a later match replaces it only when its name contains
    // "Unicode" or equals strWanted exactly. For example, with "PostgreSQL ANSI" listed before
    // "PostgreSQL Unicode", the Unicode one wins.
    const OdbcDriver* pBest = nullptr;
    for (const OdbcDriver& driver : arrDrivers)
    {
        if (driver.strName.find(strWanted) == std::string::npos)
            continue;
        if (!pBest || driver.strName.find("Unicode") != std::string::npos ||
            driver.strName == strWanted)
            pBest = &driver;
    }
    // With no match, the name is empty and strSection keeps whatever it held before.
    if (!pBest)
        return "";
    // DontDLClose keeps the driver loaded, so what it allocates for ever stays attributable.
    strSection = "[" + pBest->strName + "]\nDontDLClose=1\n";
    // Debian registers psqlODBC with CommLog=1, which leaves a log file per process in /tmp.
    for (const std::string& strAttr : pBest->arrAttributes)
    {
        // rfind(prefix, 0) == 0 is a prefix test, so only attributes starting with CommLog=,
        // Debug=, DontDLClose= or Setup= are dropped. DontDLClose is dropped because the section
        // already sets it above.
        if (strAttr.rfind("CommLog=", 0) != 0 && strAttr.rfind("Debug=", 0) != 0 &&
            strAttr.rfind("DontDLClose=", 0) != 0 && strAttr.rfind("Setup=", 0) != 0)
            strSection += strAttr + "\n";
    }
    return pBest->strName;
}

// pDir owns the folder that holds both ini files, the SQLite database and the state folder; the
// environment variables set below point into it for the rest of the process.
struct Environment
{
    std::unique_ptr<qv::test::CTempDir> pDir;
    std::vector<DbSystem> arrSystems;

    // ListDrivers has to run before setenv, or the driver manager would already read the
    // still-empty private files.
    Environment()
    {
        // Read the machine's registered drivers before the private files take over.
        const std::vector<OdbcDriver> arrDrivers = ListDrivers();
        pDir = std::make_unique<qv::test::CTempDir>();
        std::string strInst, strIni, strSection;
        // Each successful FindDriver call overwrites strSection, so it is appended to strInst
        // before the next lookup.
        const std::string strPg = FindDriver(arrDrivers, "PostgreSQL", strSection);
        strInst += strSection;
        const std::string strMaria = FindDriver(arrDrivers, "MariaDB", strSection);
        strInst += strSection;
        const std::string strSqlite = FindDriver(arrDrivers, "SQLite3", strSection);
        strInst += strSection;
        // The PostgreSQL sources differ only in ReadOnly=1; CommLog=0 and Debug=0 keep the
        // psqlODBC connection logs off per data source as well.
        strIni += "[qv_pg]\nDriver=" + strPg +
                  "\nServername=127.0.0.1\nPort=25432\nDatabase=quorvane\nUsername="
                  "postgres\nCommLog=0\nDebug=0\n";
        strIni += "[qv_pg_ro]\nDriver=" + strPg +
                  "\nServername=127.0.0.1\nPort=25432\nDatabase=quorvane\nUsername=postgres\n"
                  "CommLog=0\nDebug=0\nReadOnly=1\n";
        strIni += "[qv_maria]\nDriver=" + strMaria +
                  "\nServer=127.0.0.1\nPort=23306\nDatabase=quorvane\nUser=root\n";
        // The MariaDB read-only source becomes read-only through a session statement the driver
        // runs on connect, not through a driver flag.
        strIni += "[qv_maria_ro]\nDriver=" + strMaria +
                  "\nServer=127.0.0.1\nPort=23306\nDatabase=quorvane\nUser=root\n"
                  "InitStmt=SET SESSION TRANSACTION READ ONLY\n";
        // The SQLite database file lives in the temporary folder, the same path RunClient hands to
        // sqlite3.
        strIni += "[qv_sqlite]\nDriver=" + strSqlite +
                  "\nDatabase=" + (pDir->Path() / "log.db").string() + "\nTimeout=5000\n";
        qv::test::WriteFile(*pDir / "odbcinst.ini", strInst);
        qv::test::WriteFile(*pDir / "user.odbc.ini", strIni);
        // The third argument 1 overwrites any value the caller's environment already had.
        setenv("ODBCSYSINI", pDir->Path().c_str(), 1);
        setenv("ODBCINI", (*pDir / "user.odbc.ini").c_str(), 1);
        // Spool files of the writers go to a private state folder, never the user's.
        setenv("XDG_STATE_HOME", (*pDir / "state").c_str(), 1);
        // SQLite gets no read-only data source, so its strReadOnlyDsn stays empty.
        arrSystems = {{"PostgreSQL", "qv_pg", "qv_pg_ro", DatabaseSystem::PostgreSql},
                      {"MariaDB", "qv_maria", "qv_maria_ro", DatabaseSystem::MySql},
                      {"SQLite", "qv_sqlite", "", DatabaseSystem::Sqlite}};
    }
};

Environment& Env()
{
    // The local static is built on the first call and then reused, so every test of the process
    // sees the same folder and data sources.
    static Environment env;
    return env;
}
} // namespace

const std::vector<DbSystem>& Systems()
{
    return Env().arrSystems;
}

std::string DsnFolder()
{
    return Env().pDir->Path().string();
}

void ResetDatabase(const DbSystem& db)
{
    // ASSERT_* inside a void helper returns from this function only; the calling test goes on
    // unless it checks for a fatal failure.
    OdbcDatabase conn;
    ASSERT_EQ(conn.Connect(db.strDsn), 0) << conn.GetLastError();
    for (const char* pszSql :
         {"DROP TABLE IF EXISTS QV_APPLOG", "DROP TABLE IF EXISTS QV_REPORTLOG"})
        ASSERT_EQ(conn.ExecuteDirect(pszSql), 0) << conn.GetLastError();
    // Only the PostgreSQL schema has the two sequences, so they are dropped there alone.
    if (db.system == DatabaseSystem::PostgreSql)
    {
        for (const char* pszSql :
             {"DROP SEQUENCE IF EXISTS APPLOGSEQ", "DROP SEQUENCE IF EXISTS REPORTLOGSEQ"})
            ASSERT_EQ(conn.ExecuteDirect(pszSql), 0) << conn.GetLastError();
    }
}

// The script path and run folder are literal macros joined at compile time. Every system other
// than PostgreSQL, SQLite included, takes the MariaDB script; the result is the raw std::system
// status.
int ServerControl(const DbSystem& db, const char* pszCommand)
{
    std::string strCmd;
    if (db.system == DatabaseSystem::PostgreSql)
        strCmd = std::string(QV_DBLOG_SCRIPTS "/pg-server ") + pszCommand + " " QV_DBLOG_PG_RUNDIR;
    else
        strCmd = std::string(QV_DBLOG_SCRIPTS "/mariadb-server ") + pszCommand +
                 " " QV_DBLOG_MARIA_RUNDIR;
    return std::system(strCmd.c_str());
}

std::vector<std::vector<std::string>> QueryAll(const DbSystem& db, const std::string& strSql)
{
    OdbcDatabase conn;
    std::vector<std::vector<std::string>> arrRows;
    // EXPECT rather than ASSERT, so a failed connect or query still returns, with an empty row
    // list that CountRows and SessionsOnTheTable turn into -1.
    EXPECT_EQ(conn.Connect(db.strDsn), 0) << conn.GetLastError();
    EXPECT_EQ(conn.Query(strSql, {}, arrRows), 0) << conn.GetLastError();
    return arrRows;
}
} // namespace qv::dblog::test
