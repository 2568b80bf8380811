// The log viewer windows offscreen against real databases through their ODBC drivers: SQLite
// always, PostgreSQL and MariaDB when QV_DBLOG_SYSTEMS names them (the servers' fixture), in the
// private odbc.ini of the database tests. Rows are written through the program's own ODBC layer
// or made by the database itself; the windows read them through the query thread.
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimeEdit>
#include <QTimer>
#include <QtTest>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "DbTestEnv.h"
#include "MessageBoxAnswer.h"
#include "TestSupport.h"
#include "common/StringFormat.h"
#include "common/UserInterface.h"
#include "dblog/LastEvents.h"
#include "dblog/LogQuery.h"
#include "dblog/LogTables.h"
#include "dblog/OdbcDatabase.h"
#include "gui/common/HistoryComboBox.h"
#include "gui/common/ListModel.h"
#include "gui/dblog/ActivityLogDlg.h"
#include "gui/dblog/Graph.h"
#include "gui/dblog/LastEventsDlg.h"
#include "gui/dblog/LogQueryLink.h"
#include "gui/dblog/LogRowsModel.h"
#include "gui/dblog/ReportLogDlg.h"
#include "monitor/HostEventLog.h"
#include "platform/registry/RegistryKey.h"
#include "settings/RegistryPaths.h"
#include "settings/Settings.h"

using namespace qv;
using namespace qv::gui;
using qv::dblog::test::DbSystem;
using qv::guitest::AnswerNextBox;

// Lets a const DbSystem pointer be held in a QVariant.
Q_DECLARE_METATYPE(const DbSystem*)

namespace
{
// The date of every inserted row; the trailing space lets an "HH:MM:SS" time be appended directly.
constexpr const char* kDay = "2024-06-12 ";
// Timeout in milliseconds for the QTRY waits on query threads against real servers.
constexpr int kWait = 120000;

// Linear search of the configured systems by label; nullptr when none matches, which Db() turns
// into a fatal error.
const DbSystem* FindSystem(const QString& strLabel)
{
    for (const DbSystem& db : dblog::test::Systems())
        if (QString::fromStdString(db.strLabel) == strLabel)
            return &db;
    return nullptr;
}

// A data row per system the run covers.
void AddSystems()
{
    // QV_DBLOG_SYSTEMS is a comma-separated list of labels, so two labels give two data rows; when
    // it is unset, only SQLite runs. Each label is both the row name and its value.
    QTest::addColumn<QString>("system");
    const char* pszSystems = std::getenv("QV_DBLOG_SYSTEMS");
    const QStringList arrSystems = QString(pszSystems ? pszSystems : "SQLite").split(',');
    for (const QString& str : arrSystems)
        QTest::newRow(str.toUtf8().constData()) << str;
}

// Returns an empty string on success and the driver's or a fixed error text otherwise, so callers
// compare with an empty QString and see the reason when it fails.
std::string DropAndCreate(const DbSystem& db, bool bCreate)
{
    dblog::OdbcDatabase conn;
    if (conn.Connect(db.strDsn) != 0)
        return conn.GetLastError();
    std::vector<std::string> arrSql = {"DROP TABLE IF EXISTS QV_APPLOG",
                                       "DROP TABLE IF EXISTS QV_REPORTLOG"};
    // On PostgreSQL the sequences are dropped as well, so the recreated tables start from new
    // sequences.
    if (db.system == dblog::DatabaseSystem::PostgreSql)
        arrSql.insert(arrSql.end(), {"DROP SEQUENCE IF EXISTS APPLOGSEQ",
                                     "DROP SEQUENCE IF EXISTS REPORTLOGSEQ"});
    for (const std::string& strSql : arrSql)
        if (conn.ExecuteDirect(strSql) != 0)
            return conn.GetLastError();
    CRecordingUserInterface ui;
    // With bCreate false the tables stay absent, which the missing-table test needs; ui only
    // collects what the create calls report.
    if (bCreate &&
        (dblog::CreateActivityTable(conn, ui) != 0 || dblog::CreateReportTable(conn, ui) != 0))
        return "creating the tables failed";
    return {};
}

struct CActivityRow
{
    const char* pszTime;
    const char* pszName;
    const char* pszAddress;
    int nLevel;
    const char* pszMessage;
};

std::string InsertActivity(const DbSystem& db, const std::vector<CActivityRow>& arrRows)
{
    dblog::OdbcDatabase conn;
    if (conn.Connect(db.strDsn) != 0)
        return conn.GetLastError();
    // One BatchColumn per placeholder, in the INSERT's order; each row adds one value to every
    // column.
    std::vector<dblog::BatchColumn> arrColumns(5);
    // The time is bound as a timestamp unless the system keeps times as text, in which case the
    // "2024-06-12 HH:MM:SS" string itself is bound.
    arrColumns[0].bTimestamp = !dblog::StoresTimeAsText(db.system);
    // APP_TYPE, the level, is bound as a number from arrNumber instead of arrText.
    arrColumns[3].bText = false;
    for (const CActivityRow& row : arrRows)
    {
        arrColumns[0].arrText.push_back(std::string(kDay) + row.pszTime);
        arrColumns[1].arrText.push_back(row.pszName);
        arrColumns[2].arrText.push_back(row.pszAddress);
        arrColumns[3].arrNumber.push_back(row.nLevel);
        arrColumns[4].arrText.push_back(row.pszMessage);
    }
    if (conn.ExecuteBatch("INSERT INTO QV_APPLOG(APP_ADDTIME, APP_HOSTNAME, APP_HOSTADDRESS, "
                          "APP_TYPE, APP_MESSAGE) VALUES(?, ?, ?, ?, ?)",
                          arrColumns) != 0)
        return conn.GetLastError();
    return {};
}

// nRows activity rows made by the database itself between 10:00 and 10:59:59.
std::string InsertBulk(const DbSystem& db, int nRows)
{
    dblog::OdbcDatabase conn;
    if (conn.Connect(db.strDsn) != 0)
        return conn.GetLastError();
    const std::string strN = std::to_string(nRows);
    const std::string strInsert = "INSERT INTO QV_APPLOG(APP_ADDTIME, APP_HOSTNAME, "
                                  "APP_HOSTADDRESS, APP_TYPE, APP_MESSAGE) ";
    std::string strSql;
    switch (db.system)
    {
    case dblog::DatabaseSystem::PostgreSql:
        strSql = strInsert +
                 "SELECT TIMESTAMP '2024-06-12 10:00:00' + (g % 3600) * INTERVAL '1 "
                 "second', 'bulk' || (g % 100), '10.1.0.' || (g % 250), g % 4, 'bulk "
                 "message number ' || g FROM generate_series(1, " +
                 strN + ") g";
        break;
    case dblog::DatabaseSystem::MySql:
        // seq_1_to_N is a table of MariaDB's sequence engine, so the statement needs no generator
        // of its own.
        strSql = strInsert +
                 "SELECT TIMESTAMP'2024-06-12 10:00:00' + INTERVAL (seq % 3600) "
                 "SECOND, CONCAT('bulk', seq % 100), CONCAT('10.1.0.', seq % 250), "
                 "seq % 4, CONCAT('bulk message number ', seq) FROM seq_1_to_" +
                 strN;
        break;
    default:
        // SQLite counts with a recursive CTE and builds the time as text with strftime.
        strSql = "WITH RECURSIVE g(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM g WHERE x < " +
                 strN + ") " + strInsert +
                 "SELECT strftime('%Y-%m-%d %H:%M:%S', '2024-06-12 10:00:00', '+' || (x % 3600) "
                 "|| ' seconds'), 'bulk' || (x % 100), '10.1.0.' || (x % 250), x % 4, 'bulk "
                 "message number ' || x FROM g";
        break;
    }
    if (conn.ExecuteDirect(strSql) != 0)
        return conn.GetLastError();
    return {};
}

// Report rows one minute apart from 10:00 with a received rate of nBase + i * nStep bytes/s.
std::string InsertReport(const DbSystem& db, int nRows, int64_t nBase, int64_t nStep)
{
    dblog::OdbcDatabase conn;
    if (conn.Connect(db.strDsn) != 0)
        return conn.GetLastError();
    // Three leading columns, then one numeric column per report value; the INSERT lists them in
    // the same order, so value index 10 lands in REP_NETRECEIVE.
    std::vector<dblog::BatchColumn> arrColumns(3 + dblog::kReportValues);
    arrColumns[0].bTimestamp = !dblog::StoresTimeAsText(db.system);
    for (size_t c = 3; c < arrColumns.size(); ++c)
        arrColumns[c].bText = false;
    for (int i = 0; i < nRows; ++i)
    {
        char szTime[32];
        // i / 60 moves the hour and i % 60 the minute: i = 75 gives 11:15:00, so 90 rows span
        // 10:00 to 11:29, all inside the filter's 9:00 to 12:00.
        std::snprintf(szTime, sizeof(szTime), "%s%02d:%02d:00", kDay, 10 + i / 60, i % 60);
        arrColumns[0].arrText.push_back(szTime);
        arrColumns[1].arrText.push_back("web01");
        arrColumns[2].arrText.push_back("10.77.1.5");
        // Only the received rate varies, as nBase + i * nStep; the other values cycle as c + i %
        // 7.
        for (size_t c = 0; c < dblog::kReportValues; ++c)
            arrColumns[3 + c].arrNumber.push_back(c == 10 ? nBase + i * nStep
                                                          : static_cast<int64_t>(c + i % 7));
    }
    if (conn.ExecuteBatch("INSERT INTO QV_REPORTLOG(REP_ADDTIME, REP_HOSTNAME, REP_HOSTADDRESS, "
                          "REP_CPULOAD, REP_CPUTHREADS, REP_CPUPROCESSES, REP_DISKREAD, "
                          "REP_DISKWRITE, REP_DISKFREE, REP_MEMUSED, REP_MEMPAGES, "
                          "REP_MEMPAGEFILE, REP_NETSEND, REP_NETRECEIVE, REP_NETLINK) VALUES(?, ?, "
                          "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                          arrColumns) != 0)
        return conn.GetLastError();
    return {};
}

// Returns -1 when the connection or query fails or the result is empty, otherwise the first cell
// parsed as a number.
int64_t CountRows(const DbSystem& db, const char* pszTable)
{
    dblog::OdbcDatabase conn;
    std::vector<std::vector<std::string>> arrRows;
    if (conn.Connect(db.strDsn) != 0 ||
        conn.Query(std::string("SELECT COUNT(*) FROM ") + pszTable, {}, arrRows) != 0 ||
        arrRows.empty() || arrRows[0].empty())
        return -1;
    return std::stoll(arrRows[0][0]);
}

// The window set to the system's data source, a custom period around the rows' hour and pattern.
void SetFilter(CLogViewDlg& dlg, const DbSystem& db, const QString& strPattern = "*.*.*.*")
{
    // The source box entry is found by its item data, the DSN.
    dlg.SourceBox()->setCurrentIndex(dlg.SourceBox()->findData(QString::fromStdString(db.strDsn)));
    // A custom preset, so the date and time fields below set the period; the 13:00 rows fall
    // outside it.
    dlg.SetPreset(dblog::kPresetCustom);
    dlg.FromDate()->setDate(QDate(2024, 6, 12));
    dlg.FromTime()->setTime(QTime(9, 0));
    dlg.ToDate()->setDate(QDate(2024, 6, 12));
    dlg.ToTime()->setTime(QTime(12, 0));
    dlg.SetHostPattern(strPattern);
}

QString Cell(const CLogViewDlg& dlg, int nRow, int nColumn)
{
    return dlg.Model()->index(nRow, nColumn).data().toString();
}
} // namespace

class CLogWindowsTest : public QObject
{
    Q_OBJECT
private:
    // Temporary directory for the configuration and the exported files.
    qv::test::CTempDir m_dir;

    // Reads the current data row's system label; qFatal ends the whole run when the label names no
    // configured system.
    const DbSystem& Db()
    {
        QFETCH(QString, system);
        const DbSystem* pDb = FindSystem(system);
        if (!pDb)
            qFatal("unknown system %s", qPrintable(system));
        return *pDb;
    }

private slots:
    void initTestCase()
    {
        // Points the configuration directory variable into the temporary directory before any
        // window reads settings.
        setenv("QUORVANE_CONFIG_DIR", (m_dir / "config").c_str(), 1);
        QVERIFY(!dblog::test::Systems().empty());
    }

    void cleanup()
    {
        // Restores the limit settings that LimitValueShowsThatManyRows changes, so the next test
        // starts from them.
        GetSettings().LimitEntries = false;
        GetSettings().LimitValue = 5000;
        // Every window of a test has let its worker end before the next test.
        CLogQueryReaper::Instance().WaitAll();
        QCOMPARE(CLogQueryReaper::Instance().Pending(), size_t{0});
    }

    void QueryListsRowsUpToTheLevel_data() { AddSystems(); }
    void QueryListsRowsUpToTheLevel()
    {
        const DbSystem& db = Db();
        QCOMPARE(QString::fromStdString(DropAndCreate(db, true)), QString());
        QCOMPARE(QString::fromStdString(InsertActivity(
                     db, {{"10:05:00", "web01", "10.77.1.5", 3, "debug"},
                          {"10:01:00", "web01", "10.77.1.5", 0, "error"},
                          {"10:03:00", "db_1", "10.77.1.6", 2, "info"},
                          {"10:02:00", "web01", "", 1, "warn with no address"},
                          {"13:00:00", "web01", "10.77.1.5", 0, "outside the period"}})),
                 QString());
        // Each case gives a level, a host pattern and the messages expected in order. The 13:00
        // row never shows because of the period; level n lists levels 0..n; "10.77.1.*" drops the
        // row with an empty address; "db_1" matches the host name.
        struct
        {
            int nLevel;
            QString strPattern;
            QStringList arrMessages;
        } arrCases[] = {
            {3, "*.*.*.*", {"error", "warn with no address", "info", "debug"}},
            {1, "*.*.*.*", {"error", "warn with no address"}},
            {0, "*", {"error"}},
            {3, "10.77.1.*", {"error", "info", "debug"}},
            {3, "db_1", {"info"}},
            // '_' is no wildcard, and the quote stays inside the bound pattern.
            {3, "web_1", {}},
            {3, "x') OR ('1'='1", {}},
            {3, "'; DROP TABLE QV_APPLOG; --", {}},
        };
        CActivityLogDlg dlg;
        for (const auto& c : arrCases)
        {
            SetFilter(dlg, db, c.strPattern);
            dlg.LevelBox()->setCurrentIndex(c.nLevel);
            // RunQuery returns true when it starts a query on the worker thread.
            QVERIFY(dlg.RunQuery());
            // A second query is refused while one runs.
            QVERIFY(!dlg.RunQuery());
            // Rows arrive from the worker asynchronously, so the test waits for the window to go
            // idle before reading the model.
            QTRY_VERIFY_WITH_TIMEOUT(!dlg.IsBusy(), kWait);
            QStringList arrMessages;
            // Column 3 holds the message.
            for (int r = 0; r < dlg.Model()->rowCount(); ++r)
                arrMessages << Cell(dlg, r, 3);
            QCOMPARE(arrMessages, c.arrMessages);
            // An empty result shows kMsgNoEntries in the table and a title without a count;
            // otherwise the title carries the row count and the empty text is cleared.
            if (c.arrMessages.isEmpty())
            {
                QCOMPARE(dlg.Table()->EmptyText(), QString(dblog::kMsgNoEntries));
                QCOMPARE(dlg.Group()->title(), QString("Events"));
            }
            else
            {
                QCOMPARE(dlg.Group()->title(),
                         QString("Events (%1 entries)").arg(c.arrMessages.size()));
                QVERIFY(dlg.Table()->EmptyText().isEmpty());
            }
        }
        SetFilter(dlg, db);
        dlg.LevelBox()->setCurrentIndex(3);
        QVERIFY(dlg.RunQuery());
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.IsBusy(), kWait);
        // At level 3 the first row is the 10:01 error and the second the 10:02 warning, whose
        // empty address is shown as N/A.
        QCOMPARE(Cell(dlg, 0, 1), QString("web01"));
        QCOMPARE(Cell(dlg, 0, 2), QString("10.77.1.5"));
        QCOMPARE(Cell(dlg, 1, 2), QString("N/A"));
        // Each row carries its level's icon.
        QVERIFY(!dlg.Model()->index(0, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
        // All five rows remain after the patterns with quotes and a DROP TABLE, so they were
        // matched only as text.
        QCOMPARE(CountRows(db, "QV_APPLOG"), int64_t{5});
        // The typed patterns joined the history, after the pattern of every host.
        QCOMPARE(dlg.HostBox()->itemText(0), QString("*.*.*.*"));
        // "db_1" is in the history but not at index 0.
        QVERIFY(dlg.HostBox()->findText("db_1") > 0);
    }

    void LimitValueShowsThatManyRows_data() { AddSystems(); }
    void LimitValueShowsThatManyRows()
    {
        const DbSystem& db = Db();
        QCOMPARE(QString::fromStdString(DropAndCreate(db, true)), QString());
        // 6500 bulk rows, all between 10:00 and 10:59:59 and at levels 0..3, so level 3 matches
        // every one.
        QCOMPARE(QString::fromStdString(InsertBulk(db, 6500)), QString());
        struct
        {
            bool bLimit;
            int nExpected;
        } arrCases[] = {{true, 5000}, {false, 6500}};
        CActivityLogDlg dlg;
        for (const auto& c : arrCases)
        {
            GetSettings().LimitEntries = c.bLimit;
            GetSettings().LimitValue = 5000;
            SetFilter(dlg, db);
            dlg.LevelBox()->setCurrentIndex(3);
            QVERIFY(dlg.RunQuery());
            QTRY_VERIFY_WITH_TIMEOUT(!dlg.IsBusy(), kWait);
            QCOMPARE(dlg.Model()->rowCount(), c.nExpected);
            QCOMPARE(dlg.Group()->title(), QString("Events (%1 entries)").arg(c.nExpected));
        }
    }

    void AutomaticRefreshRunsOncePerMinute()
    {
        // SQLite only: the test drives OnClockTick directly with made-up times.
        const DbSystem& db = *FindSystem("SQLite");
        QCOMPARE(QString::fromStdString(DropAndCreate(db, true)), QString());
        CActivityLogDlg dlg;
        SetFilter(dlg, db);
        // Minutes an hour ahead: never the one the window opened in.
        const int64_t nBase = QDateTime::currentSecsSinceEpoch() / 60 * 60 + 3600;
        struct
        {
            bool bSetting;
            int64_t nTime;
            bool bQuery;
        } arrCases[] = {
            {false, nBase + 5, false}, // RefreshMinute off
            {true, nBase + 6, true},   // on, in a minute without a refresh yet
            {true, nBase + 59, false}, // the same minute again
            {true, nBase + 60, true},  // the next one
        };
        for (const auto& c : arrCases)
        {
            GetSettings().RefreshMinute = c.bSetting;
            // From the cases, OnClockTick starts a query only when RefreshMinute is on and nTime's
            // minute has not been refreshed yet, so IsBusy right after the call tells whether it
            // queried.
            dlg.OnClockTick(c.nTime);
            QCOMPARE(dlg.IsBusy(), c.bQuery);
            // Waits for any started query to end before the next tick.
            QTRY_VERIFY_WITH_TIMEOUT(!dlg.IsBusy(), kWait);
        }
        GetSettings().RefreshMinute = false;
        // Custom stays custom: the automatic refresh keeps the user's period.
        QCOMPARE(dlg.FromTime()->time(), QTime(9, 0));
    }

    void MissingTableAndUnknownSourceShowTheirBoxes_data() { AddSystems(); }
    void MissingTableAndUnknownSourceShowTheirBoxes()
    {
        const DbSystem& db = Db();
        // The tables are dropped and not recreated, so both windows meet a missing table.
        QCOMPARE(QString::fromStdString(DropAndCreate(db, false)), QString());
        for (bool bReport : {false, true})
        {
            std::unique_ptr<CLogViewDlg> pDlg;
            if (bReport)
                pDlg = std::make_unique<CReportLogDlg>();
            else
                pDlg = std::make_unique<CActivityLogDlg>();
            // Turns off WA_DeleteOnClose so that only the unique_ptr deletes the window.
            pDlg->setAttribute(Qt::WA_DeleteOnClose, false);
            SetFilter(*pDlg, db);
            QString strText;
            // AnswerNextBox answers the next message box with Ok and stores its text in strText,
            // which the checks below wait for.
            AnswerNextBox(QMessageBox::Ok, &strText);
            QVERIFY(pDlg->RunQuery());
            QTRY_VERIFY_WITH_TIMEOUT(!pDlg->IsBusy(), kWait);
            QTRY_VERIFY_WITH_TIMEOUT(!strText.isEmpty(), kWait);
            const char* pszExpected = bReport ? dblog::kMsgNoReportLog : dblog::kMsgNoActivityLog;
            // The text is kMsgNoReportLog or kMsgNoActivityLog formatted with the DSN.
            QCOMPARE(strText, QString::fromStdString(Format(pszExpected, db.strDsn.c_str())));
            QCOMPARE(pDlg->Model()->rowCount(), 0);
            // After the failure the window is usable again: Refresh stays enabled, and the report
            // graph shows kMsgGraphNoData.
            QVERIFY(pDlg->RefreshButton()->isEnabled());
            if (bReport)
            {
                auto* pReport = static_cast<CReportLogDlg*>(pDlg.get());
                QCOMPARE(pReport->Graph()->Message(), std::string(dblog::kMsgGraphNoData));
            }
        }
    }

    void DeleteAsksThenRemovesThePeriod_data() { AddSystems(); }
    void DeleteAsksThenRemovesThePeriod()
    {
        const DbSystem& db = Db();
        QCOMPARE(QString::fromStdString(DropAndCreate(db, true)), QString());
        QCOMPARE(QString::fromStdString(
                     InsertActivity(db, {{"10:01:00", "web01", "10.77.1.5", 0, "in"},
                                         {"10:02:00", "web01", "10.77.1.5", 0, "in"},
                                         {"13:00:00", "web01", "10.77.1.5", 0, "after"}})),
                 QString());
        CActivityLogDlg dlg;
        SetFilter(dlg, db);
        QString strText;
        // Refusing the confirmation makes DeletePeriod return false and leaves all three rows.
        AnswerNextBox(QMessageBox::No, &strText);
        QVERIFY(!dlg.DeletePeriod());
        QVERIFY(strText.contains("from the activity log in data source '" +
                                 QString::fromStdString(db.strDsn) + "'"));
        QCOMPARE(CountRows(db, "QV_APPLOG"), int64_t{3});
        AnswerNextBox(QMessageBox::Yes);
        // Confirmed, the delete runs on the worker: the title shows kMsgDeleting until it ends,
        // then kMsgDeleted, and only the 13:00 row outside the period is left.
        QVERIFY(dlg.DeletePeriod());
        QCOMPARE(dlg.Group()->title(), QString(dblog::kMsgDeleting));
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.IsBusy(), kWait);
        QCOMPARE(dlg.Group()->title(), QString(dblog::kMsgDeleted));
        QCOMPARE(CountRows(db, "QV_APPLOG"), int64_t{1});
    }

    void ClosingDuringALargeQueryLetsTheWorkerEndOnItsOwn_data() { AddSystems(); }
    void ClosingDuringALargeQueryLetsTheWorkerEndOnItsOwn()
    {
        const DbSystem& db = Db();
        QCOMPARE(QString::fromStdString(DropAndCreate(db, true)), QString());
        // 300000 rows keep the query running long enough to close the window while rows are still
        // arriving.
        QCOMPARE(QString::fromStdString(InsertBulk(db, 300000)), QString());
        // The QPointer turns null when closing deletes the window.
        QPointer<CActivityLogDlg> pDlg = new CActivityLogDlg;
        SetFilter(*pDlg, db);
        pDlg->LevelBox()->setCurrentIndex(3);
        pDlg->show();
        QVERIFY(pDlg->RunQuery());
        // Waits for the first rows, then checks the query is still running before closing.
        QTRY_VERIFY_WITH_TIMEOUT(pDlg->Model()->rowCount() > 0, kWait);
        QVERIFY(pDlg->IsBusy());
        QVERIFY(pDlg->close());
        // The window is gone while its worker may still be ending; nothing of the window is
        // touched after this (ASan would tell).
        QTRY_VERIFY(pDlg.isNull());
        // After WaitAll no worker is pending, and the table still holds every row.
        CLogQueryReaper::Instance().WaitAll();
        QCOMPARE(CLogQueryReaper::Instance().Pending(), size_t{0});
        QCOMPARE(CountRows(db, "QV_APPLOG"), int64_t{300000});
    }

    void ReportShowsTableAndGraph_data() { AddSystems(); }
    void ReportShowsTableAndGraph()
    {
        const DbSystem& db = Db();
        QCOMPARE(QString::fromStdString(DropAndCreate(db, true)), QString());
        QCOMPARE(QString::fromStdString(InsertReport(db, 90, 1000, 10)), QString());
        // The window's settings key, written directly so a new dialog reads the stored widths,
        // presentation and resource.
        const std::string strKey =
            Format(kSettingsKeyFormat, kMakerName, kProductName, "Report Log");
        reg::RegistryKey key;
        QCOMPARE(key.Create(reg::RootKey::CurrentUser, "%s", strKey.c_str()), reg::ERROR_SUCCESS);
        // A damaged ColumnWidth gives every default width, never a hidden or huge column.
        struct
        {
            // The zero, the 99999 and the sixteen-entry list are the damaged forms; only "150 111
            // 100 " is used as stored.
            const char* pszStored;
            std::vector<int> arrFirst; // empty: the defaults
        } arrWidthCases[] = {
            {"150 111 100 ", {150, 111, 100}},
            {"", {}},
            {"150 0 100 ", {}},
            {"150 99999 100 ", {}},
            {"90 90 90 90 90 90 90 90 90 90 90 90 90 90 90 90 ", {}},
        };
        for (const auto& c : arrWidthCases)
        {
            QCOMPARE(key.WriteString("ColumnWidth", c.pszStored), reg::ERROR_SUCCESS);
            CReportLogDlg dlg;
            dlg.setAttribute(Qt::WA_DeleteOnClose, false);
            std::vector<int> arrExpected = dlg.DefaultColumnWidths();
            // Copies the case's widths over the start of the defaults; an empty list leaves them
            // all.
            std::copy(c.arrFirst.begin(), c.arrFirst.end(), arrExpected.begin());
            std::vector<int> arrShown;
            for (int i = 0; i < dlg.Model()->columnCount(); ++i)
                arrShown.push_back(dlg.Table()->columnWidth(i));
            // pszStored names the failing case.
            QVERIFY2(arrShown == arrExpected, c.pszStored);
        }
        QCOMPARE(key.WriteString("ColumnWidth", "150 111 100 "), reg::ERROR_SUCCESS);
        // Presentation 1 and Resource 9 must open the window on the graph of "Network - Receive".
        QCOMPARE(key.WriteDword("Presentation", 1), reg::ERROR_SUCCESS);
        QCOMPARE(key.WriteDword("Resource", 9), reg::ERROR_SUCCESS);
        auto* pDlg = new CReportLogDlg;
        QPointer<CReportLogDlg> pGuard(pDlg);
        const std::vector<int> arrDefaults = pDlg->DefaultColumnWidths();
        QCOMPARE(pDlg->PresentationBox()->currentIndex(), int(CReportLogDlg::kGraph));
        QCOMPARE(pDlg->ResourceBox()->currentText(), QString("Network - Receive"));
        SetFilter(*pDlg, db);
        pDlg->resize(800, 500);
        pDlg->show();
        QVERIFY(pDlg->RunQuery());
        QTRY_VERIFY_WITH_TIMEOUT(!pDlg->IsBusy(), kWait);
        // 90 report rows from InsertReport(90, 1000, 10): one table row and one graph point each.
        QCOMPARE(pDlg->Model()->rowCount(), 90);
        QCOMPARE(pDlg->Group()->title(), QString("Data (90 entries)"));
        QCOMPARE(pDlg->Graph()->PointCount(), size_t{90});
        // 1000 ... 1890 B/s on a 1024 base: 1.85 kB/s rounds to 2.
        QCOMPARE(pDlg->Graph()->GraphScale().strUnit, std::string("kB/s"));
        QCOMPARE(pDlg->Graph()->GraphScale().nNice, uint64_t{2});
        QVERIFY(pDlg->Graph()->isVisible());
        QVERIFY(!pDlg->Table()->isVisible());
        // Switching to text shows the table; the resource switch below re-plots without a new
        // query.
        pDlg->SetPresentation(CReportLogDlg::kText);
        QVERIFY(pDlg->Table()->isVisible());
        // Another resource redraws from the rows already read.
        pDlg->SetResource(0);
        QCOMPARE(pDlg->Graph()->GraphScale().strUnit, std::string("%"));
        QCOMPARE(pDlg->Graph()->PointCount(), size_t{90});
        // Column 4 widened to 123 must be saved; closing deletes the window, as the QPointer
        // shows, and the stored values are then read back.
        pDlg->Table()->setColumnWidth(4, 123);
        pDlg->close();
        QTRY_VERIFY(pGuard.isNull());
        std::string strWidths;
        int32_t nResource = -1;
        int32_t nPresentation = -1;
        // Reopens the key to read what the closed window saved.
        QCOMPARE(key.Open(reg::RootKey::CurrentUser, "%s", strKey.c_str()), reg::ERROR_SUCCESS);
        key.ReadString("ColumnWidth", strWidths, "");
        key.ReadDword("Resource", nResource, -1);
        key.ReadDword("Presentation", nPresentation, -1);
        QVERIFY(QString::fromStdString(strWidths).startsWith(
            QString("150 111 100 %1 123 ").arg(arrDefaults[3])));
        QCOMPARE(nResource, 0);
        QCOMPARE(nPresentation, int32_t{CReportLogDlg::kText});
    }

    void SaveAsWritesTheListAndAsksBeforeReplacing_data() { AddSystems(); }
    void SaveAsWritesTheListAndAsksBeforeReplacing()
    {
        const DbSystem& db = Db();
        QCOMPARE(QString::fromStdString(DropAndCreate(db, true)), QString());
        // A message holding a tab checks that exported fields containing the separator are quoted.
        QCOMPARE(QString::fromStdString(
                     InsertActivity(db, {{"10:01:00", "web01", "10.77.1.5", 0, "tab\there"}})),
                 QString());
        CActivityLogDlg dlg;
        SetFilter(dlg, db);
        QVERIFY(dlg.RunQuery());
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.IsBusy(), kWait);
        const std::string strPath = (m_dir / "list.txt").string();
        qv::test::WriteFile(strPath, "old");
        // The file already exists: No keeps "old" and SaveAs returns false; Yes replaces it.
        AnswerNextBox(QMessageBox::No);
        QVERIFY(!dlg.SaveAs(strPath));
        QCOMPARE(qv::test::ReadFile(strPath), std::string("old"));
        AnswerNextBox(QMessageBox::Yes);
        QVERIFY(dlg.SaveAs(strPath));
        const std::string strFile = qv::test::ReadFile(strPath);
        // The export is tab-separated with CRLF line ends and a header line; the time column comes
        // before the tab ahead of web01.
        QVERIFY(strFile.rfind("Time\tHost Name\tIP Address\tMessage\r\n", 0) == 0);
        QVERIFY(strFile.find("\tweb01\t10.77.1.5\t\"tab\there\"\r\n") != std::string::npos);
    }

    void LastEventsMarksTheWindowThreadAndKeepsARemovedHost()
    {
        // The callback supplies the host name and address for the log.
        HostEventLog log([](std::string& strName, std::string& strAddress)
                         { strName = "web01", strAddress = "10.77.1.5"; },
                         LOG_DEBUG);
        // One event on this thread, which is the window's, and one from a worker thread that is
        // joined, so both exist before the dialog reads them.
        log.LogError("failed on the window's thread");
        std::thread([&log] { log.LogInfo("from a worker"); }).join();
        bool bPresent = true;
        // The lookup returns the log only for id 7 while bPresent is true; clearing bPresent makes
        // the host look removed.
        CLastEventsDlg dlg(7,
                           [&](uint64_t nId, std::string& strDisplay) -> const HostEventLog*
                           {
                               if (nId != 7 || !bPresent)
                                   return nullptr;
                               strDisplay = "web01";
                               return &log;
                           });
        dlg.setAttribute(Qt::WA_DeleteOnClose, false);
        QCOMPARE(dlg.windowTitle(), QString("Last Events [web01]"));
        const CListModel* pModel = dlg.List()->Model();
        // Level index 3 shows both events; index 0 shows only the error.
        dlg.LevelBox()->setCurrentIndex(3);
        QCOMPARE(pModel->rowCount(), 2);
        QCOMPARE(dlg.Group()->title(), QString("Events (2 entries)"));
        // Newest first: the worker's event has no mark, the window thread's has.
        const QString strWorker = pModel->Rows()[0].arrTexts[1];
        const QString strWindow = pModel->Rows()[1].arrTexts[1];
        QCOMPARE(pModel->Rows()[0].arrTexts[0], QString("Info"));
        QVERIFY(!strWorker.endsWith(" [M]"));
        // The thread column holds the thread id, with " [M]" added for the window's thread.
        QCOMPARE(strWindow, QString("%1 [M]").arg(CurrentThreadId()));
        dlg.LevelBox()->setCurrentIndex(0);
        QCOMPARE(pModel->rowCount(), 1);
        QCOMPARE(pModel->Rows()[0].arrTexts[3], QString("failed on the window's thread"));

        // With the host gone, Refresh keeps the rows already shown and switches the caption to its
        // removed form.
        bPresent = false;
        dlg.Refresh();
        QVERIFY(dlg.IsHostRemoved());
        QCOMPARE(dlg.windowTitle(),
                 QString::fromStdString(dblog::LastEventsCaption("web01", true)));
        QCOMPARE(pModel->rowCount(), 1);
        const std::string strPath = (m_dir / "events.txt").string();
        QVERIFY(dlg.SaveAs(strPath));
        // Saved as tab-separated lines with a header, with the error row first.
        QVERIFY(qv::test::ReadFile(strPath).rfind("Level\tThread\tTime\tMessage\r\nError\t", 0) ==
                0);
    }
};

QTEST_MAIN(CLogWindowsTest)
#include "LogWindowsTest.moc"
