// The log windows over 1,000,000 rows, as the user opens them: the Activity Log and the Report
// Log (table) on PostgreSQL and SQLite, offscreen. For each: time to the first rows shown and to
// the last, the longest time the GUI thread's event loop did not turn (a heartbeat timer), the
// resident size per row, "Save As..." of all rows, and beside it the database's own client
// reading the same rows. Then the report graph's Scale and Draw of 1,000,000 points at 1,000
// pixels. Starts its own PostgreSQL on loopback (port 25434) and stops it.
//
//   qv_log_window_bench [ROWS]      (default 1000000)
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QTimeEdit>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "BenchSupport.h"
#include "common/UserInterface.h"
#include "dblog/LogTables.h"
#include "dblog/OdbcDatabase.h"
#include "gui/dblog/ActivityLogDlg.h"
#include "gui/dblog/Graph.h"
#include "gui/dblog/LogQueryLink.h"
#include "gui/dblog/LogRowsModel.h"
#include "gui/dblog/ReportLogDlg.h"
#include "settings/Settings.h"

using namespace qv;
using namespace qv::gui;
using qv::bench::CHeartbeat;
using qv::bench::RssKb;
namespace fs = std::filesystem;

namespace
{
// Scratch directory for the server, ini files, config and exports. main removes it before and
// after.
const std::string g_strDir = "/tmp/qv-log-window-bench";
const std::string g_strPgRun = g_strDir + "/pg";

int Run(const std::string& strCmd)
{
    return std::system(strCmd.c_str());
}

// Picks the first non-ANSI driver whose name contains strWanted and appends its section, without
// CommLog= lines, to strInst. Returns "" when none matches.
std::string Driver(const std::vector<dblog::OdbcDriver>& arrDrivers, const std::string& strWanted,
                   std::string& strInst)
{
    for (const dblog::OdbcDriver& driver : arrDrivers)
    {
        if (driver.strName.find(strWanted) == std::string::npos ||
            driver.strName.find("ANSI") != std::string::npos)
            continue;
        strInst += "[" + driver.strName + "]\n";
        for (const std::string& strAttr : driver.arrAttributes)
            if (strAttr.rfind("CommLog=", 0) != 0)
                strInst += strAttr + "\n";
        return driver.strName;
    }
    return "";
}

// Sets up only the pg and sqlite DSNs, plus an empty odbc.ini in the system directory. It must run
// before any connection, because the environment variables are set here.
void WriteIni()
{
    const auto arrDrivers = dblog::ListDrivers();
    std::string strInst;
    const std::string strPg = Driver(arrDrivers, "PostgreSQL", strInst);
    const std::string strSqlite = Driver(arrDrivers, "SQLite3", strInst);
    std::ofstream(g_strDir + "/odbcinst.ini") << strInst;
    std::ofstream(g_strDir + "/odbc.ini") << "";
    std::ofstream(g_strDir + "/user.odbc.ini")
        << "[pg]\nDescription=bench\nDriver=" << strPg
        << "\nServername=127.0.0.1\nPort=25434\nDatabase=quorvane\nUsername=postgres\n"
        << "[sqlite]\nDescription=bench\nDriver=" << strSqlite << "\nDatabase=" << g_strDir
        << "/bench.db\nTimeout=5000\n";
    setenv("ODBCSYSINI", g_strDir.c_str(), 1);
    setenv("ODBCINI", (g_strDir + "/user.odbc.ini").c_str(), 1);
}

// Both tables with nRows rows each on 2024-06-12, 80 ms apart, in one statement per table.
bool Fill(const std::string& strDsn, int nRows)
{
    // The verify routines run before the insert so both tables exist.
    CRecordingUserInterface ui;
    dblog::VerifyActivityDataSource(strDsn, ui);
    dblog::VerifyReportDataSource(strDsn, ui);
    dblog::OdbcDatabase db;
    if (db.Connect(strDsn) != 0)
        return false;
    const std::string n = std::to_string(nRows);
    std::string strActivity, strReport;
    // pg makes its rows on the server with generate_series, and sqlite counts 1..n with a
    // recursive CTE. Row g is placed g times 80 ms after midnight, so g = 1,000,000 lands 80,000 s
    // (about 22.2 h) in, still inside the one-day window.
    if (strDsn == "pg")
    {
        const std::string strFrom = " FROM generate_series(1, " + n + ") AS g";
        const std::string strTime = "timestamp '2024-06-12 00:00:00' + g * interval '80 ms'";
        strActivity = "INSERT INTO QV_APPLOG(APP_ADDTIME, APP_HOSTNAME, APP_HOSTADDRESS, "
                      "APP_TYPE, APP_MESSAGE) SELECT " +
                      strTime +
                      ", 'host-' || (g % 50), '10.77.0.' || (g % 50), g % 4, "
                      "'Resource ''Receive'' (index 1) triggered on host (rule ' || g || ')'" +
                      strFrom;
        strReport = "INSERT INTO QV_REPORTLOG(REP_ADDTIME, REP_HOSTNAME, REP_HOSTADDRESS, "
                    "REP_CPULOAD, REP_CPUTHREADS, REP_CPUPROCESSES, REP_DISKREAD, REP_DISKWRITE, "
                    "REP_DISKFREE, REP_MEMUSED, REP_MEMPAGES, REP_MEMPAGEFILE, REP_NETSEND, "
                    "REP_NETRECEIVE, REP_NETLINK) SELECT " +
                    strTime +
                    ", 'host-' || (g % 50), '10.77.0.' || (g % 50), g % 100, 300 + g % 50, "
                    "100 + g % 20, g * 1000, g * 500, 50000000000 - g, 2000000000 + g, g % 300, "
                    "g % 100, g * 3, g * 7 % 100000000, 1000000000" +
                    strFrom;
    }
    else
    {
        const std::string strWith = "WITH RECURSIVE c(g) AS (SELECT 1 UNION ALL SELECT g + 1 FROM "
                                    "c WHERE g < " +
                                    n + ") ";
        // Integer division truncates the offset to whole seconds, so 12 or 13 consecutive rows
        // share a timestamp. g = 12 gives 960/1000 = 0, and g = 13 gives 1 s.
        const std::string strTime =
            "strftime('%Y-%m-%d %H:%M:%S', '2024-06-12 00:00:00', '+' || (g * 80 / 1000) || "
            "' seconds')";
        strActivity = strWith +
                      "INSERT INTO QV_APPLOG(APP_ADDTIME, APP_HOSTNAME, APP_HOSTADDRESS, "
                      "APP_TYPE, APP_MESSAGE) SELECT " +
                      strTime +
                      ", 'host-' || (g % 50), '10.77.0.' || (g % 50), g % 4, "
                      "'Resource ''Receive'' (index 1) triggered on host (rule ' || g || ')' "
                      "FROM c";
        strReport = strWith +
                    "INSERT INTO QV_REPORTLOG(REP_ADDTIME, REP_HOSTNAME, REP_HOSTADDRESS, "
                    "REP_CPULOAD, REP_CPUTHREADS, REP_CPUPROCESSES, REP_DISKREAD, REP_DISKWRITE, "
                    "REP_DISKFREE, REP_MEMUSED, REP_MEMPAGES, REP_MEMPAGEFILE, REP_NETSEND, "
                    "REP_NETRECEIVE, REP_NETLINK) SELECT " +
                    strTime +
                    ", 'host-' || (g % 50), '10.77.0.' || (g % 50), g % 100, 300 + g % 50, "
                    "100 + g % 20, g * 1000, g * 500, 50000000000 - g, 2000000000 + g, g % 300, "
                    "g % 100, g * 3, g * 7 % 100000000, 1000000000 FROM c";
    }
    // On failure the driver's error is printed, and main marks the run failed and skips this
    // source.
    if (db.ExecuteDirect(strActivity) != 0 || db.ExecuteDirect(strReport) != 0)
    {
        std::fprintf(stderr, "%s: %s\n", strDsn.c_str(), db.GetLastError().c_str());
        return false;
    }
    return true;
}

// The same rows read by the database's own command-line client, to /dev/null.
double ClientSeconds(const std::string& strDsn, bool bActivity)
{
    // Uses the same day window and ordering as the dialogs. APP_TYPE <= 3 covers Fill's g % 4
    // values 0 to 3, so every row is read.
    const std::string strSql =
        bActivity ? "SELECT APP_ID, APP_ADDTIME, APP_HOSTNAME, APP_HOSTADDRESS, APP_TYPE, "
                    "APP_MESSAGE FROM QV_APPLOG WHERE APP_TYPE <= 3 AND APP_ADDTIME BETWEEN "
                    "'2024-06-12 00:00:00' AND '2024-06-13 00:00:00' ORDER BY APP_ADDTIME, APP_ID"
                  : "SELECT * FROM QV_REPORTLOG WHERE REP_ADDTIME BETWEEN '2024-06-12 00:00:00' "
                    "AND '2024-06-13 00:00:00' ORDER BY REP_ADDTIME, REP_ID";
    // Output goes to /dev/null and the timing includes starting the client. A non-zero exit
    // returns -1.
    const std::string strCmd =
        strDsn == "pg" ? "runuser -u postgres -- psql -q -A -t -h " + g_strPgRun +
                             " -p 25434 -U postgres quorvane -c \"" + strSql + "\" >/dev/null"
                       : "sqlite3 " + g_strDir + "/bench.db \"" + strSql + "\" >/dev/null";
    QElapsedTimer timer;
    timer.start();
    if (Run(strCmd) != 0)
        return -1;
    return timer.nsecsElapsed() / 1e9;
}

// Opens the dialog, selects the DSN, sets a custom one-day range and an all-hosts pattern, then
// times the query by pumping events until IsBusy clears.
void Measure(CLogViewDlg& dlg, const std::string& strDsn, const char* pszWhat, CHeartbeat& beat,
             bool bActivity)
{
    dlg.show();
    QApplication::processEvents();
    dlg.SourceBox()->setCurrentIndex(dlg.SourceBox()->findData(QString::fromStdString(strDsn)));
    dlg.SetPreset(dblog::kPresetCustom);
    dlg.FromDate()->setDate(QDate(2024, 6, 12));
    dlg.FromTime()->setTime(QTime(0, 0));
    dlg.ToDate()->setDate(QDate(2024, 6, 13));
    dlg.ToTime()->setTime(QTime(0, 0));
    dlg.SetHostPattern("*.*.*.*");
    QApplication::processEvents();
    // The RSS and heartbeat baselines are taken right before the query, so dialog setup stays out
    // of both.
    const long nRss0 = RssKb();
    beat.TakeMaxMs();
    QElapsedTimer timer;
    timer.start();
    if (!dlg.RunQuery())
    {
        std::fprintf(stderr, "%s %s: the query did not start\n", strDsn.c_str(), pszWhat);
        return;
    }
    double dFirst = -1;
    // Pumps events for up to 5 ms at a time with 200 us sleeps between rounds. "First shown" is
    // the first poll that finds any row in the model, so it can be late by one poll.
    while (dlg.IsBusy())
    {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        if (dFirst < 0 && dlg.Model()->rowCount() > 0)
            dFirst = timer.nsecsElapsed() / 1e9;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const double dAll = timer.nsecsElapsed() / 1e9;
    // MaxAt is read before TakeMaxMs, because Take moves the point it counts from.
    const double dGapAt = beat.MaxAt();
    const double dGap = beat.TakeMaxMs();
    const int nRows = dlg.Model()->rowCount();
    const long nRss1 = RssKb();
    const double dClient = ClientSeconds(strDsn, bActivity);
    // Bytes per row: RSS growth of 200,000 kB over 1,000,000 rows prints 204.8.
    std::printf("%-6s %-8s rows %d: first shown %.2f s, all %.2f s (client %.2f s, ratio %.2f), "
                "longest GUI stall %.0f ms (ending at %.2f s), %.0f bytes resident per row\n",
                strDsn.c_str(), pszWhat, nRows, dFirst, dAll, dClient,
                dClient > 0 ? dAll / dClient : 0.0, dGap, dGapAt,
                nRows > 0 ? (nRss1 - nRss0) * 1024.0 / nRows : 0.0);

    const std::string strPath = g_strDir + "/export-" + strDsn + "-" + pszWhat + ".txt";
    // The heartbeat is restarted so the Save As stall is measured on its own. file_size takes an
    // error_code, so a missing file does not throw.
    beat.TakeMaxMs();
    timer.restart();
    const bool bSaved = dlg.SaveAs(strPath);
    const double dSave = timer.nsecsElapsed() / 1e9;
    QApplication::processEvents();
    std::error_code ec;
    std::printf("%-6s %-8s Save As: %s in %.2f s, %.0f MB, longest GUI stall %.0f ms\n",
                strDsn.c_str(), pszWhat, bSaved ? "written" : "FAILED", dSave,
                fs::file_size(strPath, ec) / 1e6, beat.TakeMaxMs());
    fs::remove(strPath, ec);
}

// Adds one point per second from a fixed start, with values i * 7919 mod 100000000. Scale and
// Render are timed five times and the minimum of each is kept, starting from 1e9.
void MeasureGraph(int nPoints)
{
    CGraph graph;
    graph.resize(1000 + 110, 400);
    graph.Reset("B/s");
    for (int i = 0; i < nPoints; ++i)
        graph.AddPoint(1718150400 + i, static_cast<uint64_t>(i) * 7919 % 100000000);
    double dScaleMs = 1e9, dDrawMs = 1e9;
    for (int nRound = 0; nRound < 5; ++nRound)
    {
        QElapsedTimer timer;
        timer.start();
        graph.Scale(true);
        dScaleMs = std::min(dScaleMs, timer.nsecsElapsed() / 1e6);
        timer.restart();
        const QImage image = graph.Render(QSize(1000 + 110, 400));
        dDrawMs = std::min(dDrawMs, timer.nsecsElapsed() / 1e6);
    }
    std::printf("graph: %d points, plot 1,000 px wide: Scale %.2f ms, Draw %.2f ms (best of 5)\n",
                nPoints, dScaleMs, dDrawMs);
}
} // namespace

int main(int argc, char** argv)
{
    // Line buffering makes each result line appear as soon as it is printed, even when piped.
    // setenv with 0 keeps a QT_QPA_PLATFORM that is already set.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // max(1, ...) means an argument of zero or a non-number still fills one row.
    const int nRows = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000000;
    fs::remove_all(g_strDir);
    fs::create_directories(g_strDir + "/config");
    chmod(g_strDir.c_str(), 0755);
    // Points the settings at a config directory inside the scratch directory, away from the user's
    // own files.
    setenv("QUORVANE_CONFIG_DIR", (g_strDir + "/config").c_str(), 1);
    const std::string strScripts = QV_DBLOG_SCRIPTS;
    if (Run(strScripts + "/pg-server start " + g_strPgRun + " 25434 fast") != 0)
        return 1;
    WriteIni();
    int nResult = 0;
    {
        // QApplication and everything built on it live in this block, so they are destroyed before
        // the server is stopped.
        QApplication app(argc, argv);
        GetSettings().LimitEntries = false;
        GetSettings().RefreshDisplayed = false;
        // One heartbeat is shared by every dialog. Each Measure resets it before timing.
        CHeartbeat beat;
        for (const char* pszDsn : {"pg", "sqlite"})
        {
            QElapsedTimer timer;
            timer.start();
            if (!Fill(pszDsn, nRows))
            {
                nResult = 1;
                continue;
            }
            std::printf("%-6s filled %d activity and %d report rows in %.1f s\n", pszDsn, nRows,
                        nRows, timer.nsecsElapsed() / 1e9);
            {
                // Each dialog has its own block, so it is destroyed before the next one is built.
                CActivityLogDlg dlg;
                dlg.LevelBox()->setCurrentIndex(3); // every level, as the client reads
                Measure(dlg, pszDsn, "activity", beat, true);
            }
            {
                CReportLogDlg dlg;
                Measure(dlg, pszDsn, "report", beat, false);
            }
            // Called after both dialogs are gone and before the next source is filled.
            CLogQueryReaper::Instance().WaitAll();
        }
        // Always uses 1,000,000 points, whatever row count was given.
        MeasureGraph(1000000);
    }
    Run(strScripts + "/pg-server stop " + g_strPgRun);
    fs::remove_all(g_strDir);
    return nResult;
}
