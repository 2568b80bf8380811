// Rows per second of the activity and report writers into PostgreSQL, MariaDB and SQLite through
// their ODBC drivers, the drain time of a backlog, the CPU a steady writer costs at 100 events a
// second, and beside them each database's own bulk rate (COPY, LOAD DATA, one SQLite
// transaction). Starts its own servers on loopback (durable settings: fsync on) and stops them.
#include "dblog/LogTables.h"
#include "dblog/LogWriter.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

using namespace qv::dblog;
using Clock = std::chrono::steady_clock;

namespace
{
// Scratch directory for the ODBC ini files, server data and bulk files. main empties it at start
// and removes it at the end.
const std::string g_strDir = "/tmp/qv-dblog-bench";
const std::string g_strPgRun = g_strDir + "/pg";
const std::string g_strMariaRun = g_strDir + "/maria";
// Backlog sets this as a second result. main copies it after the activity drain, because the
// report drain overwrites it.
double g_dDrainCpu = 0; // CPU seconds of this process during the last backlog drain

double Seconds(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// CPU of the whole process, including the writers' own threads, in seconds.
double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Returns std::system's raw status. Callers treat only 0 as success.
int Run(const std::string& strCmd)
{
    return std::system(strCmd.c_str());
}

// Picks the first driver whose name contains strWanted and is not an ANSI variant, so "PostgreSQL
// Unicode" wins over "PostgreSQL ANSI". Its section goes into strInst without CommLog= attributes.
// If nothing matches, it returns "" and leaves strInst unchanged.
std::string Driver(const std::vector<OdbcDriver>& arrDrivers, const std::string& strWanted,
                   std::string& strInst)
{
    for (const OdbcDriver& driver : arrDrivers)
    {
        if (driver.strName.find(strWanted) == std::string::npos ||
            (driver.strName.find("ANSI") != std::string::npos))
            continue;
        strInst += "[" + driver.strName + "]\n";
        for (const std::string& strAttr : driver.arrAttributes)
            if (strAttr.rfind("CommLog=", 0) != 0)
                strInst += strAttr + "\n";
        return driver.strName;
    }
    return "";
}

// Writes a private driver file and a user DSN file for pg, maria and sqlite, using the ports main
// starts the servers on. It then points ODBCSYSINI and ODBCINI at them, so it must run before any
// connection is opened.
void WriteIni()
{
    const auto arrDrivers = ListDrivers();
    std::string strInst;
    const std::string strPg = Driver(arrDrivers, "PostgreSQL", strInst);
    const std::string strMaria = Driver(arrDrivers, "MariaDB", strInst);
    const std::string strSqlite = Driver(arrDrivers, "SQLite3", strInst);
    std::ofstream(g_strDir + "/odbcinst.ini") << strInst;
    std::ofstream(g_strDir + "/user.odbc.ini")
        << "[pg]\nDriver=" << strPg
        << "\nServername=127.0.0.1\nPort=25433\nDatabase=quorvane\nUsername=postgres\n"
        << "[maria]\nDriver=" << strMaria
        << "\nServer=127.0.0.1\nPort=23307\nDatabase=quorvane\nUser=root\n"
        << "[sqlite]\nDriver=" << strSqlite << "\nDatabase=" << g_strDir
        << "/bench.db\nTimeout=5000\n";
    setenv("ODBCSYSINI", g_strDir.c_str(), 1);
    setenv("ODBCINI", (g_strDir + "/user.odbc.ini").c_str(), 1);
}

// Drops both log tables and both sequences, then the verify routines run against the empty
// database, so every measurement starts from empty tables. A failed connection ends the process
// with 1.
void Reset(const std::string& strDsn)
{
    OdbcDatabase db;
    if (db.Connect(strDsn) != 0)
    {
        std::fprintf(stderr, "%s: %s\n", strDsn.c_str(), db.GetLastError().c_str());
        std::exit(1);
    }
    db.ExecuteDirect("DROP TABLE IF EXISTS QV_APPLOG");
    db.ExecuteDirect("DROP TABLE IF EXISTS QV_REPORTLOG");
    db.ExecuteDirect("DROP SEQUENCE IF EXISTS APPLOGSEQ");
    db.ExecuteDirect("DROP SEQUENCE IF EXISTS REPORTLOGSEQ");
    db.Close();
    qv::CRecordingUserInterface ui;
    VerifyActivityDataSource(strDsn, ui);
    VerifyReportDataSource(strDsn, ui);
}

// Every row is queued before Start, so the timing covers only draining a backlog. The loop polls
// RowsWritten every 5 ms, which can make the result up to about 5 ms late. Returns wall seconds
// and stores the drain CPU in g_dDrainCpu.
template <typename Writer, typename AddFn>
double Backlog(const std::string& strDsn, int nRows, AddFn add)
{
    Writer writer([strDsn] { return LogWriterConfig{1, strDsn, 60, 0}; });
    for (int i = 0; i < nRows; ++i)
        add(writer, i);
    const auto t0 = Clock::now();
    const double dCpu0 = CpuSeconds();
    writer.Start();
    while (writer.RowsWritten() < static_cast<uint64_t>(nRows))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double dSeconds = Seconds(t0);
    g_dDrainCpu = CpuSeconds() - dCpu0;
    writer.Stop();
    writer.Join();
    return dSeconds;
}

// CPU share of one core while 100 events a second are logged for nSeconds.
double SteadyCpu(const std::string& strDsn, int nSeconds)
{
    ActivityLogWriter writer([strDsn] { return LogWriterConfig{1, strDsn, 60, 0}; });
    writer.Start();
    // The 600 ms pause after Start keeps the writer's start-up out of the measured window.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const double dCpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    for (int i = 0; i < nSeconds * 100; ++i)
    {
        writer.Add("host-17", "10.77.0.17", 2,
                   "Resource 'Receive' (index 1) triggered on host "
                   "'host-17' (rule: steady " +
                       std::to_string(i) + ")");
        // Absolute deadlines of t0 + 10 ms times (i + 1) pace the loop at 100 events a second
        // without piling up per-call overhead. Event 49 waits until 500 ms.
        std::this_thread::sleep_until(t0 + std::chrono::milliseconds(10 * (i + 1)));
    }
    const double dCpu = CpuSeconds() - dCpu0;
    const double dWall = Seconds(t0);
    writer.Stop();
    writer.Join();
    // The result is a percentage of one core: 0.2 s of CPU over 10 s of wall time gives 2.0.
    return 100.0 * dCpu / dWall;
}

// Spreads rows over 50 host names and addresses by i % 50, so i = 123 gives host-23.
void ActivityAdd(ActivityLogWriter& writer, int i)
{
    writer.Add("host-" + std::to_string(i % 50), "10.77.0." + std::to_string(i % 50), 2,
               "Resource 'Receive' (index 1) triggered on host 'x' (rule: backlog " +
                   std::to_string(i) + ")");
}

// Fills twelve values of i * 7 + k, so values differ between rows and between columns.
void ReportAdd(ReportLogWriter& writer, int i)
{
    ReportValues values;
    for (int k = 0; k < 12; ++k)
        values.arrValues[k] = static_cast<uint64_t>(i) * 7 + k;
    writer.Add("host-" + std::to_string(i % 50), "10.77.0." + std::to_string(i % 50), values);
}

// The database's own bulk path for nRows activity rows.
double Bulk(const std::string& strSystem, int nRows)
{
    // Writes the tab-separated file that pg and maria load through their own clients. sqlite
    // instead runs a generated script of single-row INSERTs inside one transaction.
    const std::string strData = g_strDir + "/bulk.tsv";
    {
        std::ofstream out(strData);
        for (int i = 0; i < nRows; ++i)
            out << "2026-01-01 10:00:00\thost-" << i % 50 << "\t10.77.0." << i % 50
                << "\t2\tResource 'Receive' triggered (rule: bulk " << i << ")\n";
    }
    std::string strCmd;
    if (strSystem == "pg")
        strCmd = "runuser -u postgres -- psql -q -h " + g_strPgRun +
                 " -p 25433 -U postgres quorvane -c \"\\copy QV_APPLOG(APP_ADDTIME, "
                 "APP_HOSTNAME, APP_HOSTADDRESS, APP_TYPE, APP_MESSAGE) FROM '" +
                 strData + "'\"";
    else if (strSystem == "maria")
        strCmd = "mariadb --no-defaults --local-infile=1 -S " + g_strMariaRun +
                 "/mysqld.sock -u root quorvane -e \"SET GLOBAL local_infile=1; LOAD DATA LOCAL "
                 "INFILE '" +
                 strData +
                 "' INTO TABLE QV_APPLOG(APP_ADDTIME, APP_HOSTNAME, "
                 "APP_HOSTADDRESS, APP_TYPE, APP_MESSAGE)\"";
    else
    {
        std::ofstream sql(g_strDir + "/bulk.sql");
        sql << "PRAGMA journal_mode=WAL;\nBEGIN;\n";
        for (int i = 0; i < nRows; ++i)
            sql << "INSERT INTO QV_APPLOG(APP_ADDTIME, APP_HOSTNAME, APP_HOSTADDRESS, APP_TYPE, "
                   "APP_MESSAGE) VALUES('2026-01-01 10:00:00', 'host', '10.77.0.1', 2, 'bulk "
                << i << "');\n";
        sql << "COMMIT;\n";
        strCmd = "sqlite3 " + g_strDir + "/bench.db < " + g_strDir + "/bulk.sql >/dev/null";
    }
    // psql runs as the postgres user, and \copy reads the file on the client side, so that user
    // must be able to read it.
    chmod(strData.c_str(), 0644);
    const auto t0 = Clock::now();
    if (Run(strCmd) != 0)
        return -1;
    // Returns -1 when the command fails, and main then prints 0 for bulk/s.
    return Seconds(t0);
}
} // namespace

int main(int argc, char** argv)
{
    // Row count from the first argument, with 100000 as the default. atoi turns a non-numeric
    // argument into 0.
    const int nRows = argc > 1 ? std::atoi(argv[1]) : 100000;
    std::filesystem::remove_all(g_strDir);
    std::filesystem::create_directories(g_strDir);
    // 0755 lets the server scripts and the postgres-user client go into the directory.
    chmod(g_strDir.c_str(), 0755);
    const std::string strScripts = QV_DBLOG_SCRIPTS;
    if (Run(strScripts + "/pg-server start " + g_strPgRun + " 25433") != 0 ||
        Run(strScripts + "/mariadb-server start " + g_strMariaRun + " 23307") != 0)
        return 1;
    WriteIni();

    std::printf("%-8s %12s %12s %10s %14s %12s %10s\n", "system", "activity/s", "report/s",
                "drain(s)", "drain cpu(s)", "bulk/s", "cpu@100/s");
    for (const char* pszDsn : {"pg", "maria", "sqlite"})
    {
        // When QV_ONLY is set, only the DSN of that name runs.
        if (getenv("QV_ONLY") && std::string(getenv("QV_ONLY")) != pszDsn)
            continue;
        Reset(pszDsn);
        // Order per system: activity backlog, report backlog, steady cost, then Reset again so the
        // bulk load goes into empty tables.
        const double dActivity = Backlog<ActivityLogWriter>(pszDsn, nRows, ActivityAdd);
        const double dActivityCpu = g_dDrainCpu;
        const double dReport = Backlog<ReportLogWriter>(pszDsn, nRows, ReportAdd);
        const double dCpu = SteadyCpu(pszDsn, 10);
        Reset(pszDsn);
        const double dBulk = Bulk(pszDsn, nRows);
        std::printf("%-8s %12.0f %12.0f %10.2f %14.2f %12.0f %9.2f%%\n", pszDsn, nRows / dActivity,
                    nRows / dReport, dActivity, dActivityCpu, dBulk > 0 ? nRows / dBulk : 0.0,
                    dCpu);
        // Flushed per system, so each line shows as soon as that database finishes.
        std::fflush(stdout);
    }
    Run(strScripts + "/pg-server stop " + g_strPgRun);
    Run(strScripts + "/mariadb-server stop " + g_strMariaRun);
    std::filesystem::remove_all(g_strDir);
    return 0;
}
