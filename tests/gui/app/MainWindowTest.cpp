/*
 * GUI tests of the main window running against the local workstation only. Every test builds its
 * own CWindowFixture, drives the window through its accessors and waits with QTRY_* on values that
 * the hosts' sampling fills in asynchronously. All tests share one temporary directory, which
 * holds the configuration, the home directory, session files and the private ODBC files. They also
 * share the global Settings: init() restores the common flags before each test, and a test that
 * changes any other setting resets it itself.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

#include "HttpClient.h"
#include "TestSupport.h"
#include "WindowFixture.h"
#include "app/HostAccess.h"
#include "app/LogWriters.h"
#include "common/Messages.h"
#include "common/UserInterface.h"
#include "dblog/LogTables.h"
#include "dblog/OdbcDatabase.h"
#include "gui/app/GuiBridge.h"
#include "gui/app/MainWindow.h"
#include "gui/common/HistoryComboBox.h"
#include "gui/common/ListModel.h"
#include "gui/dblog/ActivityLogDlg.h"
#include "gui/dblog/LastEventsDlg.h"
#include "gui/dblog/LogQueryLink.h"
#include "gui/dblog/ReportLogDlg.h"
#include "hosts/Session.h"
#include "monitor/HostEventLog.h"
#include "platform/registry/RegistryStore.h"
#include "settings/Settings.h"

using namespace qv;
using namespace qv::gui;
using namespace qv::guitest;

class CMainWindowTest : public QObject
{
    Q_OBJECT

private slots:
    // Set once for the whole test case, before any test reads the settings, so that configuration
    // and home-directory files stay inside the temporary directory.
    void initTestCase()
    {
        setenv("QUORVANE_CONFIG_DIR", (m_dir / "config").c_str(), 1);
        setenv("HOME", m_dir.Path().c_str(), 1);
    }

    // Runs before every test. CloseBoxWithoutQuitHidesAndRestoreResumesProcesses turns XbtnQuit
    // off, so each test starts again with quit on close, process sampling allowed, no balloon tips
    // and connecting on add.
    void init()
    {
        Settings& settings = GetSettings();
        settings.XbtnQuit = true;
        settings.DisableProcesses = false;
        settings.BalloonTips = false;
        settings.ConnectAdd = true;
    }

    // One local host: its row fills with values, display changes update cells without a model
    // reset, selecting it fills the panel, and deselecting it empties the panel and stops process
    // sampling.
    void WorkstationValuesAppearAndRefresh()
    {
        CWindowFixture fx;
        fx.pWindow->show();
        fx.AddLocalHost();
        QTRY_VERIFY_WITH_TIMEOUT(fx.HostValuesShown(), 30000);

        // A new display choice changes the cells in place: no reset of the list.
        QSignalSpy spyReset(fx.pWindow->HostView()->Model(), &QAbstractItemModel::modelReset);
        QSignalSpy spyChanged(fx.pWindow->HostView()->Model(), &QAbstractItemModel::dataChanged);
        fx.pWindow->DisplayChoice()->setCurrentIndex(2); // CPU - Threads
        // Either form of the row text is accepted: the threads wording, or any text without a
        // percent sign.
        QTRY_VERIFY(ValueOfRow(fx.pWindow->HostView(), 0).contains("threads") ||
                    !ValueOfRow(fx.pWindow->HostView(), 0).contains('%'));
        QTRY_VERIFY_WITH_TIMEOUT(spyChanged.count() >= 1, 10000);
        QCOMPARE(spyReset.count(), 0);

        // A selection fills the panel and the process list.
        fx.pWindow->HostView()->selectRow(0);
        QTRY_COMPARE(fx.pWindow->SelectedHost(), 0);
        QTRY_VERIFY(!fx.pWindow->Field(PF_CPU_LOAD)->text().isEmpty());
        QVERIFY(!fx.pWindow->Field(PF_MEM_USED)->text().isEmpty());
        QVERIFY(!fx.pWindow->Field(PF_OS_NAME)->text().isEmpty());
        QVERIFY(fx.pWindow->EditButton()->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(fx.pWindow->ProcessView()->model()->rowCount() > 3, 30000);
        QVERIFY(fx.pWindow->AverageBox()->isEnabled());
        QVERIFY(fx.pWindow->AverageBox()->text().startsWith("Average values ("));
        // Refreshes go on: the uptime, to the second, moves with every sample (a count such as
        // the threads may stay the same for a long while on a quiet machine).
        const QString strUptime = fx.pWindow->Field(PF_UPTIME)->text();
        QVERIFY(!strUptime.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(fx.pWindow->Field(PF_UPTIME)->text() != strUptime, 10000);
        QCOMPARE(spyReset.count(), 0);

        // Nothing selected: the panel is empty and its host stops sampling processes.
        CHost* pHost = fx.session.GetHost(0);
        // Process sampling is on only while the host's row is selected; clearing the selection
        // must switch m_bProcessList back to 0.
        QVERIFY(pHost->m_bProcessList != 0);
        fx.pWindow->HostView()->clearSelection();
        QTRY_COMPARE(fx.pWindow->SelectedHost(), -1);
        QVERIFY(fx.pWindow->Field(PF_CPU_LOAD)->text().isEmpty());
        QVERIFY(!fx.pWindow->EditButton()->isEnabled());
        QCOMPARE(pHost->m_bProcessList.load(), 0);
    }

    // The host is added with a stored disk position of 99, past the end of the disk list. The
    // panel must fall back to index 0 ("All"), while the host keeps 99 instead of having it
    // overwritten by the fallback.
    void StoredPositionOutsideListShowsAllAndStays()
    {
        CWindowFixture fx;
        fx.pWindow->show();
        CHost* pHost = fx.AddLocalHost(99);
        QTRY_VERIFY_WITH_TIMEOUT(fx.HostValuesShown(), 30000);
        fx.pWindow->HostView()->selectRow(0);
        QTRY_VERIFY(!fx.pWindow->Field(PF_DISK_FREE)->text().isEmpty());
        QCOMPARE(fx.pWindow->DiskChoice()->currentIndex(), 0);
        QVERIFY(fx.pWindow->DiskChoice()->currentText().startsWith("All"));
        QCOMPARE(pHost->m_nComboDisk.load(), 99);
    }

    // With XbtnQuit off, the close box must not close the window. It ends minimised or hidden,
    // process sampling stops while it is away, and RestoreFromTray starts sampling again.
    void CloseBoxWithoutQuitHidesAndRestoreResumesProcesses()
    {
        GetSettings().XbtnQuit = false;
        CWindowFixture fx;
        fx.pWindow->show();
        QVERIFY(QTest::qWaitForWindowExposed(fx.pWindow.get()));
        CHost* pHost = fx.AddLocalHost();
        QTRY_VERIFY_WITH_TIMEOUT(fx.HostValuesShown(), 30000);
        fx.pWindow->HostView()->selectRow(0);
        QTRY_VERIFY(pHost->m_bProcessList != 0);

        // The close box, as the window system sends it. Without a tray the window minimises.
        fx.pWindow->windowHandle()->close();
        QTRY_VERIFY(fx.pWindow->isMinimized() || fx.pWindow->isHidden());
        QVERIFY(!fx.pWindow->IsClosed());
        QCOMPARE(pHost->m_bProcessList.load(), 0);

        fx.pWindow->RestoreFromTray();
        QTRY_VERIFY(pHost->m_bProcessList != 0);
        QTRY_VERIFY_WITH_TIMEOUT(fx.pWindow->ProcessView()->model()->rowCount() > 3, 30000);
    }

    // With Advanced/MetricsListen set, the window serves its hosts at /metrics.
    void MetricsEndpointFromTheSetting()
    {
        // Port 0 lets the system pick a free port, and MetricsPort() reports the one chosen. The
        // setting is cleared straight after the fixture is built, yet the port is still open, so
        // the listener comes from the value at construction; later tests sharing the settings
        // start none.
        GetSettings().MetricsListen.Set("127.0.0.1:0");
        CWindowFixture fx;
        GetSettings().MetricsListen.Set("");
        QVERIFY(fx.pWindow->MetricsPort() > 0);
        fx.pWindow->show();
        fx.AddLocalHost();
        QTRY_VERIFY_WITH_TIMEOUT(fx.HostValuesShown(), 30000);
        std::string strPage;
        // Polls until the page lists the local host's up series. The last body fetched stays in
        // strPage for the checks below and for the failure message.
        QTRY_VERIFY_WITH_TIMEOUT(
            (strPage =
                 qv::test::HttpRequest("127.0.0.1", fx.pWindow->MetricsPort(), "GET", "/metrics")
                     .strBody)
                    .find("quorvane_host_up{host=\"localhost\"") != std::string::npos,
            10000);
        QVERIFY2(strPage.find("quorvane_cpu_usage_ratio{host=\"localhost\"") != std::string::npos,
                 strPage.c_str());
        // The value follows the "} " that closes the label set. For example, in
        // quorvane_host_up{host="localhost"} 1, the single character after "} " must be "1".
        const size_t nUp = strPage.find("quorvane_host_up{host=\"localhost\"");
        QCOMPARE(strPage.substr(strPage.find("} ", nUp) + 2, 1), std::string("1"));
    }

    // Adding a host marks the session changed, so closing asks the save question. Cancel must
    // leave the window open and still running, proven by a new activity-log row. Answering No then
    // closes it without saving.
    void CancelAtSaveQuestionKeepsWindow()
    {
        QVERIFY(UsePrivateSqliteSource());
        Settings& settings = GetSettings();
        settings.ActivityType = 1;
        settings.ActivityDsn.Set("qv_gui_sqlite");
        CLogWriters writers;
        writers.Start();
        {
            CWindowFixture fx(&writers);
            fx.pWindow->show();
            fx.AddLocalHost();
            QVERIFY(fx.session.IsChanged());
            QString strText;
            AnswerNextBox(QMessageBox::Cancel, &strText);
            QVERIFY(!fx.pWindow->close());
            QCOMPARE(strText, QString(kMsgSaveSession));
            QVERIFY(fx.pWindow->isVisible());
            QVERIFY(!fx.pWindow->IsClosed());
            // Still running: the list keeps refreshing, and an event reaches the activity log.
            QTRY_VERIFY_WITH_TIMEOUT(fx.HostValuesShown(), 30000);
            // Baseline for the wait below, so that only a row written after the cancelled close
            // counts.
            const uint64_t nWritten = writers.Activity().RowsWritten();
            // The callback supplies the host name and address recorded with the event. The unique
            // name lets the final query find exactly this row in a database file shared by the
            // whole test case.
            HostEventLog log(
                [](std::string& strName, std::string& strAddress)
                {
                    strName = "after-cancel";
                    strAddress = "127.0.0.1";
                },
                LOG_INFO);
            log.LogError("Resource '%s' triggered", "CPU");
            QTRY_VERIFY_WITH_TIMEOUT(writers.Activity().RowsWritten() > nWritten, 10000);

            AnswerNextBox(QMessageBox::No);
            QVERIFY(fx.pWindow->close());
            QVERIFY(fx.pWindow->IsClosed());
        }
        // The writers are stopped before the database is read directly. ActivityType goes back to
        // 0 because the settings outlive this test.
        writers.Stop();
        settings.ActivityType = 0;
        dblog::OdbcDatabase conn;
        QCOMPARE(conn.Connect("qv_gui_sqlite"), 0);
        std::vector<std::vector<std::string>> arrRows;
        QCOMPARE(conn.Query("SELECT APP_MESSAGE FROM QV_APPLOG WHERE APP_HOSTNAME = 'after-cancel'",
                            {}, arrRows),
                 0);
        QCOMPARE(arrRows.size(), size_t(1));
        // The stored message is the formatted one, with the argument substituted into the pattern.
        QCOMPARE(arrRows[0][0], std::string("Resource 'CPU' triggered"));
    }

    // The host log menus need a selected host, open one activity window that is reused with each
    // new period, open the report window on the given resource and host, and keep the last-events
    // window usable after its host leaves the session.
    void LogMenusOpenTheLogWindowsForTheHost()
    {
        QVERIFY(UsePrivateSqliteSource());
        Settings& settings = GetSettings();
        settings.ActivityDsn.Set("qv_gui_sqlite");
        settings.ReportDsn.Set("qv_gui_sqlite");
        settings.NoDisabledWarning = true;
        {
            CWindowFixture fx;
            fx.pWindow->show();
            CHost* pHost = fx.AddLocalHost();
            const QString strDisplay = QString::fromStdString(pHost->GetDisplayText());
            // Nothing selected: the host's log entries do nothing.
            QVERIFY(!fx.pWindow->OpenHostActivityLog(dblog::kPresetLastHour));
            fx.pWindow->HostView()->selectRow(0);
            QTRY_COMPARE(fx.pWindow->SelectedHost(), 0);

            // The menu is found by object name and its entry by visible text, as a user would
            // reach them.
            auto* pActivityMenu = fx.pWindow->findChild<QMenu*>("HostActivityLogMenu");
            QVERIFY(pActivityMenu);
            QAction* pLastDay = nullptr;
            for (QAction* pAction : pActivityMenu->actions())
                if (pAction->text() == "Last Day...")
                    pLastDay = pAction;
            QVERIFY(pLastDay);
            pLastDay->trigger();
            CActivityLogDlg* pActivity = fx.pWindow->OpenActivityLog();
            QVERIFY(pActivity);
            QCOMPARE(pActivity->HostBox()->currentText(), strDisplay);
            QCOMPARE(pActivity->PresetBox()->currentIndex(), int(dblog::kPresetLastDay));
            QVERIFY(!pActivity->FromDate()->isEnabled());
            QTRY_VERIFY_WITH_TIMEOUT(!pActivity->IsBusy(), 30000);
            QVERIFY(pActivity->Group()->title().startsWith("Events"));
            // One window: the next entry reuses it with its own period.
            QCOMPARE(fx.pWindow->OpenHostActivityLog(dblog::kPresetLastWeek), pActivity);
            QCOMPARE(pActivity->PresetBox()->currentIndex(), int(dblog::kPresetLastWeek));
            QTRY_VERIFY_WITH_TIMEOUT(!pActivity->IsBusy(), 30000);

            CReportLogDlg* pReport = fx.pWindow->OpenHostReportLog(9, dblog::kPresetLastHour);
            QVERIFY(pReport);
            QCOMPARE(pReport->ResourceBox()->currentText(), QString("Network - Receive"));
            QCOMPARE(pReport->HostBox()->currentText(), strDisplay);
            QTRY_VERIFY_WITH_TIMEOUT(!pReport->IsBusy(), 30000);

            pHost->m_log.LogError("logged on the window's thread");
            CLastEventsDlg* pEvents = fx.pWindow->OpenLastEvents();
            QVERIFY(pEvents);
            QCOMPARE(pEvents->windowTitle(), "Last Events [" + strDisplay + "]");
            // Level index 0 is chosen so the list includes the entry just logged, which the row
            // count check below relies on.
            pEvents->LevelBox()->setCurrentIndex(0);
            const int nRows = pEvents->List()->model()->rowCount();
            QVERIFY(nRows >= 1);
            // The host leaves the session: the window keeps its list, marked as removed.
            fx.session.RemoveHost(0);
            fx.pWindow->Rebuild();
            pEvents->Refresh();
            QVERIFY(pEvents->IsHostRemoved());
            QCOMPARE(pEvents->List()->model()->rowCount(), nRows);
            QCOMPARE(pEvents->windowTitle(), "Last Events [" + strDisplay + "] (removed)");
        }
        // Reset here, after the fixture's scope, so later tests see the default again.
        settings.NoDisabledWarning = false;
        // Log queries started by the dialogs may still be running after the windows close. All of
        // them must finish, with none left pending, before the next test begins.
        CLogQueryReaper::Instance().WaitAll();
        QCOMPARE(CLogQueryReaper::Instance().Pending(), size_t{0});
    }

    // Three local hosts are all removed while a second thread floods the window with status
    // messages naming them. Messages that name hosts already gone must be handled without touching
    // them, which is why posting continues well after the list is empty.
    void RemovingRunningHostsDuringStatusFlood()
    {
        CWindowFixture fx;
        fx.pWindow->show();
        for (int i = 0; i < 3; ++i)
            fx.AddLocalHost();
        QTRY_VERIFY_WITH_TIMEOUT(fx.HostValuesShown(0) && fx.HostValuesShown(2), 30000);

        // Status messages naming the hosts keep coming while they go, and after.
        std::vector<const void*> arrSources;
        for (size_t i = 0; i < fx.session.GetHostCount(); ++i)
            arrSources.push_back(fx.session.GetHost(i));
        std::atomic<bool> bStop{false};
        std::atomic<int> nPosted{0};
        std::thread flood(
            [&]
            {
                for (int n = 0; !bStop; ++n)
                {
                    const void* pSource = arrSources[static_cast<size_t>(n) % arrSources.size()];
                    // Codes cycle through 1 to 9: n = 0 gives 1, n = 8 gives 9, and n = 9 gives 1
                    // again.
                    int32_t nCode = 1 + n % 9;
                    if (GetMainTarget() &&
                        GetMainTarget()->Post({WM_HOST_STATUS, nCode, 0, {}, pSource}))
                        ++nPosted;
                    // This producer is unpaced apart from a yield every 64 posts, so the queue
                    // fills far faster than in the namespace test.
                    if (n % 64 == 0)
                        std::this_thread::yield();
                }
            });
        QTRY_VERIFY(nPosted > 1000);
        fx.pWindow->HostView()->selectAll();
        QTRY_VERIFY(fx.pWindow->RemoveButton()->isEnabled());
        AnswerNextBox(QMessageBox::Yes);
        fx.pWindow->OnRemove();
        QTRY_COMPARE(fx.pWindow->HostView()->model()->rowCount(), 0);
        // Requires 1000 more successful posts after the list became empty. If 5000 had been posted
        // by then, the wait lasts until the count passes 6000, so many messages for removed hosts
        // are delivered.
        const int nAfter = nPosted + 1000;
        QTRY_VERIFY(nPosted > nAfter);
        bStop = true;
        flood.join();
        QCOMPARE(fx.session.GetHostCount(), size_t(0));
        QTRY_COMPARE(fx.pWindow->SelectedHost(), -1);
    }

    // A session hand-over arrives from another thread while the remove question is open. It must
    // be held back until the modal box closes, then load the handed file in place of the current
    // session.
    void HandOverWaitsForModalDialog()
    {
        CWindowFixture fx;
        fx.pWindow->show();
        const std::string strPath = (m_dir / "handed.qvf").string();
        test::WriteFile(strPath, "<?xml version=\"1.0\"?>\n<SESSION version=\"001\">\n<HOST>\n"
                                 "<HOSTNAME>handed-over-host</HOSTNAME>\n</HOST>\n</SESSION>\n");

        // The hand-over arrives while the remove question is open.
        fx.AddLocalHost();
        fx.session.TakeSnapshot();
        fx.pWindow->HostView()->selectRow(0);
        QTRY_VERIFY(fx.pWindow->RemoveButton()->isEnabled());
        std::atomic<int64_t> nAnswer{0};
        std::thread second(
            [&] {
                // Send blocks this thread until the window answers. join() below therefore also
                // waits for the hand-over to be acknowledged.
                nAnswer = GetMainTarget()->Send({WM_COPYDATA, 1, 1, strPath, nullptr});
            });
        auto* pTimer = new QTimer;
        pTimer->setInterval(10);
        // Every 10 ms: once a message box is modal and the window has deferred the hand-over, the
        // timer stops and deletes itself, then answers No so the removal is declined.
        QObject::connect(pTimer, &QTimer::timeout,
                         [&, pTimer]
                         {
                             auto* pBox =
                                 qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                             if (!pBox || fx.pWindow->DeferredCount() == 0)
                                 return;
                             pTimer->stop();
                             pTimer->deleteLater();
                             pBox->button(QMessageBox::No)->click();
                         });
        pTimer->start();
        // Blocks in the modal question until the timer clicks No.
        fx.pWindow->OnRemove();
        second.join();
        // The hand-over was answered with 1 and counted as deferred once. The session then takes
        // the file's path, and its only row is the host named in the file, replacing the local
        // host.
        QCOMPARE(nAnswer.load(), int64_t(1));
        QCOMPARE(fx.pWindow->DeferredCount(), size_t(1));
        QTRY_COMPARE(QString::fromStdString(fx.session.GetPath()), QString::fromStdString(strPath));
        QTRY_COMPARE(fx.pWindow->HostView()->model()->index(0, 0).data().toString(),
                     QString("handed-over-host"));
        QCOMPARE(fx.pWindow->HostView()->model()->rowCount(), 1);
    }

private:
    // The logs in an SQLite file of the test's own, named in private ODBC files, with both
    // tables. The driver stays loaded (DontDLClose), so what it keeps for ever is still its own
    // at the leak check (see LSAN_OPTIONS in CMakeLists.txt).
    bool UsePrivateSqliteSource()
    {
        std::string strInst;
        // From the registered SQLite3 driver, only the Driver= attribute lines are copied into the
        // private driver list.
        for (const dblog::OdbcDriver& driver : dblog::ListDrivers())
        {
            if (driver.strName != "SQLite3")
                continue;
            strInst = "[SQLite3]\nDontDLClose=1\n";
            for (const std::string& strAttr : driver.arrAttributes)
                if (strAttr.rfind("Driver=", 0) == 0)
                    strInst += strAttr + "\n";
        }
        if (strInst.empty())
            return false; // the SQLite3 ODBC driver is not registered
        qv::test::WriteFile(m_dir / "odbcinst.ini", strInst);
        qv::test::WriteFile(m_dir / "odbc.ini", "[qv_gui_sqlite]\nDriver=SQLite3\nDatabase=" +
                                                    (m_dir / "activity.db").string() +
                                                    "\nTimeout=5000\n");
        // ODBCSYSINI and ODBCINI point the ODBC driver manager at the two files just written,
        // instead of the system's.
        setenv("ODBCSYSINI", m_dir.Path().c_str(), 1);
        setenv("ODBCINI", (m_dir / "odbc.ini").c_str(), 1);
        CRecordingUserInterface recording;
        return dblog::VerifyActivityDataSource("qv_gui_sqlite", recording) == 0 &&
               dblog::VerifyReportDataSource("qv_gui_sqlite", recording) == 0;
    }

    // Shared by every test in the case, so files written by one test, such as activity.db, are
    // still there for the next.
    test::CTempDir m_dir;
};

QTEST_MAIN(CMainWindowTest)
#include "MainWindowTest.moc"
