// The Restart and Shutdown dialog offscreen, against loopback only: a closed port makes the
// worker fail at once; a box nobody answers yet holds it while the window is used or closed.
#include <QAction>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "LoopbackPorts.h"
#include "TestSupport.h"
#include "ToolTestSupport.h"
#include "app/HostAccess.h"
#include "common/UserInterface.h"
#include "gui/app/MainWindow.h"
#include "gui/app/ShutdownMonitors.h"
#include "gui/common/WaitDlg.h"
#include "gui/tools/ShutdownDlg.h"
#include "hosts/Session.h"
#include "settings/Settings.h"
#include "tools/ShutdownWorker.h"

using namespace qv;
using namespace qv::gui;
using qv::test::CMainFixture;

namespace
{
// Upper bound, in milliseconds, on waiting for shutdown workers to end. It is used in cleanup, in
// the explicit waits after a run and as the timeout of the polling checks, so a stuck worker fails
// the test instead of hanging it.
constexpr int kWorkerEndMs = 20000;

// The service the worker boxes through: records every box and, while holding, keeps the caller
// waiting as a box nobody has answered yet would.
class CTestUserInterface : public CRecordingUserInterface
{
public:
    // Counts the call before blocking, so Asked turns nonzero as soon as a worker enters a box,
    // even while Hold keeps it parked. The base class records the request only after the wait
    // returns, so a held box is not yet in Requests.
    int MessageBox(const std::string& strText, unsigned nType) override
    {
        {
            std::unique_lock lock(m_mutexHold);
            ++m_nAsked;
            // The predicate covers spurious wakeups. It also covers a Hold(false) that came before
            // this call: the predicate is then already true and the call does not block.
            m_cvHold.wait(lock, [this] { return !m_bHold; });
        }
        return CRecordingUserInterface::MessageBox(strText, nType);
    }
    // Hold(true) makes every later MessageBox call block. Hold(false) releases all waiting callers
    // at once through notify_all; cleanup always calls it, so a worker cannot stay parked past its
    // test.
    void Hold(bool bHold)
    {
        std::lock_guard lock(m_mutexHold);
        m_bHold = bHold;
        m_cvHold.notify_all();
    }
    // Read from the GUI thread's timer while a worker thread increments the count, hence the lock.
    // The mutex is mutable so this const method can take it.
    int Asked() const
    {
        std::lock_guard lock(m_mutexHold);
        return m_nAsked;
    }

private:
    // Guards both m_bHold and m_nAsked; m_cvHold is always waited on with this mutex held.
    mutable std::mutex m_mutexHold;
    std::condition_variable m_cvHold;
    bool m_bHold = false;
    int m_nAsked = 0;
};

// Runs fn from the wait dialog's loop once the worker is inside its first box.
void OnceBoxed(QDialog* pWait, const CTestUserInterface& ui, std::function<void()> fn)
{
    // Parented to the wait dialog, so the timer is deleted with it. It only fires while an event
    // loop runs, here the wait dialog's modal loop.
    auto* pTimer = new QTimer(pWait);
    pTimer->setInterval(20);
    // ui is captured by reference, so the interface must outlive the wait dialog; m_pUi lives
    // until cleanup. fn is copied into the lambda.
    QObject::connect(pTimer, &QTimer::timeout, pWait,
                     [&ui, pTimer, fn]
                     {
                         // Polls every 20 ms. Until the worker has entered its first box, Asked is
                         // 0 and the tick does nothing.
                         if (ui.Asked() == 0)
                             return;
                         // Stopped before fn runs, so fn runs only once even if it enters a nested
                         // event loop that lets the timer fire again.
                         pTimer->stop();
                         fn();
                     });
    pTimer->start();
}

// A shutdown target aimed at the loopback address; hosts built here differ only in display text,
// and the remaining fields keep their defaults.
tools::CShutdownHost LoopbackHost(const std::string& strDisplay)
{
    tools::CShutdownHost host;
    host.strName = "127.0.0.1";
    host.strAddress = "127.0.0.1";
    host.strDisplay = strDisplay;
    return host;
}

// A host in the session without a running monitor, listed in the window.
CHost* AddIdleHost(CMainFixture& fx, const std::string& strName, const std::string& strUser = {},
                   const std::string& strPassword = {})
{
    CHost host;
    // The login flag follows whether a user name was given, so a host added without a user carries
    // no login.
    host.Setup(strName, strUser, strPassword, !strUser.empty(), false);
    CHost* pHost = fx.session.AddHost(host);
    // Rebuild lists the new host in the host view, so the selection calls in the tests can reach
    // it.
    fx.pWindow->Rebuild();
    return pHost;
}

// Keeps only real message boxes. Balloon and tray-animation requests are dropped, so counts
// compare the worker's boxes alone.
std::vector<std::string> BoxTexts(const CRecordingUserInterface& ui)
{
    std::vector<std::string> arr;
    for (const CRecordingUserInterface::CRequest& request : ui.Requests())
        if (!request.bBalloon && !request.bTrayAnimation)
            arr.push_back(request.strText);
    return arr;
}

bool StartsWith(const std::string& str, const char* pszPrefix)
{
    // rfind starting at position 0 can only match at index 0, so this is a prefix test. For
    // example, "abc" with prefix "ab" gives 0, while "xab" gives npos.
    return str.rfind(pszPrefix, 0) == 0;
}
} // namespace

class CShutdownDlgTest : public QObject
{
    Q_OBJECT

    test::CTempDir m_dir;
    // Created fresh in init and reset in cleanup, after SetUserInterface(nullptr), so nothing
    // keeps pointing at a freed interface.
    std::unique_ptr<CTestUserInterface> m_pUi;

private slots:
    void initTestCase()
    {
        // Puts the configuration directory inside the temporary directory, so settings written by
        // the tests stay there; this runs once before all tests.
        setenv("QUORVANE_CONFIG_DIR", (m_dir / "config").c_str(), 1);
        // No ~/.ssh/config: the port is the one the test gives, or 22.
        setenv("HOME", m_dir.Path().c_str(), 1);
    }

    void init()
    {
        // Reset before every test because the settings object outlives a single test.
        GetSettings().XbtnQuit = true;
        GetSettings().ConnectAdd = false;
        // A new interface per test starts with no recorded requests and Hold off, so box counts
        // never carry over between tests.
        m_pUi = std::make_unique<CTestUserInterface>();
        SetUserInterface(m_pUi.get());
    }

    void cleanup()
    {
        // Every worker ends on its own, also those whose window went first.
        m_pUi->Hold(false);
        // The hold must be released first: a worker parked in a held box would otherwise never
        // end, and this wait would fail after kWorkerEndMs.
        QVERIFY(WaitForShutdownWorkers(kWorkerEndMs));
        SetUserInterface(nullptr);
        m_pUi.reset();
    }

    void SecondsAndMessageFollowTheCheckBox_data()
    {
        QTest::addColumn<bool>("bRestart");
        QTest::addColumn<QString>("strTitle");
        QTest::addColumn<QString>("strQuestion");
        QTest::newRow("restart") << true << "Restart"
                                 << "Are you sure you want to restart the selected hosts?";
        QTest::newRow("shutdown") << false << "Shutdown"
                                  << "Are you sure you want to shutdown the selected hosts?";
    }
    // Toggling the check box on, off, on shows that the seconds field, its label and the message
    // editor follow every change, not just the first.
    void SecondsAndMessageFollowTheCheckBox()
    {
        QFETCH(bool, bRestart);
        QFETCH(QString, strTitle);
        QFETCH(QString, strQuestion);
        CShutdownDlg dlg(bRestart, {LoopbackHost("a")}, nullptr);
        dlg.show();
        QCOMPARE(dlg.windowTitle(), strTitle);
        QCOMPARE(dlg.QuestionLabel()->text(), strQuestion);
        QCOMPARE(dlg.MessageCheck()->text(), QString("Display message on remote hosts for"));
        QCOMPARE(dlg.SecondsLabel()->text(), QString("seconds."));
        QCOMPARE(dlg.YesButton()->text().remove('&'), QString("Yes"));
        QCOMPARE(dlg.NoButton()->text().remove('&'), QString("No"));
        QVERIFY(!dlg.MessageCheck()->isChecked());
        // Before any edit, the seconds field defaults to 300 and the message editor is empty.
        QCOMPARE(dlg.SecondsEdit()->text(), QString("300"));
        QVERIFY(dlg.MessageEdit()->toPlainText().isEmpty());
        for (bool bOn : {true, false, true})
        {
            dlg.MessageCheck()->setChecked(bOn);
            QCOMPARE(dlg.SecondsEdit()->isEnabled(), bOn);
            QCOMPARE(dlg.SecondsLabel()->isEnabled(), bOn);
            QCOMPARE(dlg.MessageEdit()->isEnabled(), bOn);
        }
        // No closes without a worker.
        dlg.NoButton()->click();
        // result() returns int, so the enum is cast for QCOMPARE to compare like types.
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
        QVERIFY(!dlg.HasStarted());
    }

    void InvalidSecondsWarnAndStartNothing_data()
    {
        QTest::addColumn<QString>("strSeconds");
        QTest::newRow("empty") << "";
        QTest::newRow("letters") << "5 min";
        QTest::newRow("negative") << "-1";
        // 86401 is one past the upper limit named in the warning; "-1" breaks the lower bound and
        // "1.5" the whole-number rule.
        QTest::newRow("over a day") << "86401";
        QTest::newRow("fraction") << "1.5";
    }
    void InvalidSecondsWarnAndStartNothing()
    {
        QFETCH(QString, strSeconds);
        CShutdownDlg dlg(true, {LoopbackHost("a")}, nullptr);
        bool bStarted = false;
        dlg.m_fnStarted = [&] { bStarted = true; };
        dlg.show();
        dlg.MessageCheck()->setChecked(true);
        dlg.SecondsEdit()->setText(strSeconds);
        QString strBox;
        // Armed before the click, because the click raises the warning box synchronously and would
        // otherwise block the test.
        guitest::AnswerNextBox(QMessageBox::Ok, &strBox);
        dlg.YesButton()->click();
        QCOMPARE(strBox, QString("The number of seconds must be a whole number from 0 to 86400."));
        // After the warning, the dialog stays open, nothing starts and the service shows no box.
        QVERIFY(dlg.isVisible());
        QVERIFY(!dlg.HasStarted());
        QVERIFY(!bStarted);
        QCOMPARE(RunningShutdownWorkers(), 0);
        QVERIFY(BoxTexts(*m_pUi).empty());
    }

    // Runs the dialog's own modal loop through exec. The Yes click is queued with singleShot so it
    // fires once that loop is running.
    void YesRunsTheWorkerUnderTheWaitDialog()
    {
        test::CClosedPort closed;
        CShutdownDlg dlg(false, {LoopbackHost("first"), LoopbackHost("second")}, nullptr);
        // Points the worker at a port with nothing listening, so each host fails at once instead
        // of waiting out the timeout.
        dlg.SetConnection(static_cast<int>(closed.Port()), 5000);
        std::atomic<int> nEnded{0};
        std::atomic<bool> bEndedOnGuiThread{false};
        int nStarted = 0;
        const std::thread::id idGui = std::this_thread::get_id();
        dlg.m_fnStarted = [&] { ++nStarted; };
        // Called on the worker thread, hence the atomics; the test later checks that this was not
        // the GUI thread.
        dlg.m_fnEnded = [&]
        {
            bEndedOnGuiThread = std::this_thread::get_id() == idGui;
            ++nEnded;
        };
        bool bWaitShown = false;
        dlg.m_fnBeforeWait = [&](QDialog* pWait)
        {
            QVERIFY(qobject_cast<CWaitDlg*>(pWait));
            // Deferred to the next turn of the wait dialog's loop, so visibility is read after the
            // dialog has been shown rather than when the hook fires.
            QTimer::singleShot(0, pWait, [&, pWait] { bWaitShown = pWait->isVisible(); });
        };
        // The seconds are read only with the box checked.
        dlg.SecondsEdit()->setText("not a number");
        QTimer::singleShot(0, dlg.YesButton(), &QPushButton::click);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(dlg.exec(), int(QDialog::Accepted));
        // With a closed port both hosts fail fast, so exec returning within 10 seconds shows the
        // run did not hang.
        QVERIFY(timer.elapsed() < 10000);
        QVERIFY(bWaitShown);
        QCOMPARE(nStarted, 1);
        QVERIFY(dlg.HasStarted());
        QVERIFY(WaitForShutdownWorkers(kWorkerEndMs));
        // One end callback for the whole two-host run, not one per host.
        QCOMPARE(nEnded.load(), 1);
        QVERIFY(!bEndedOnGuiThread);
        const std::vector<std::string> arrBoxes = BoxTexts(*m_pUi);
        // One box per host, both with the failure text; the first is checked for an OK button with
        // a warning icon.
        QCOMPARE(arrBoxes.size(), size_t(2));
        for (const std::string& str : arrBoxes)
            QVERIFY2(StartsWith(str, "Failed to open LSA object (error: 53).\n\n"), str.c_str());
        QCOMPARE(m_pUi->Requests()[0].nType, MB_OK | MB_ICONWARNING);
    }

    void HostMenuHandsTheSelectedHostsToTheDialog()
    {
        CMainFixture fx;
        fx.pWindow->show();
        CHost* pFirst = AddIdleHost(fx, "127.0.0.1", "admin", "secret-1");
        CHost* pSecond = AddIdleHost(fx, "localhost");
        // Names settle once resolved (a dotted one takes its reverse name).
        for (CHost* p : {pFirst, pSecond})
            QTRY_VERIFY(!p->GetAddress().empty() && !p->MonitorRunning());
        QAction* pRestart = fx.MenuAction("&Host", "Restart...");
        QAction* pShutdown = fx.MenuAction("&Host", "Shutdown...");
        QVERIFY(pRestart && pShutdown);
        // The menu actions change only when UpdateHostMenu runs, so each selection change is
        // followed by an explicit call before the check.
        fx.pWindow->HostView()->clearSelection();
        fx.pWindow->UpdateHostMenu();
        QVERIFY(!pRestart->isEnabled());
        QVERIFY(!pShutdown->isEnabled());
        fx.pWindow->HostView()->selectAll();
        fx.pWindow->UpdateHostMenu();
        QVERIFY(pRestart->isEnabled());
        QVERIFY(pShutdown->isEnabled());

        std::vector<tools::CShutdownHost> arrSeen;
        QString strTitle;
        // Called with the dialog before it runs. It records what the dialog received and queues
        // No, so the dialog closes without starting a worker.
        fx.pWindow->m_fnBeforeHostDialog = [&](QDialog* p)
        {
            auto* pDlg = qobject_cast<CShutdownDlg*>(p);
            QVERIFY(pDlg);
            arrSeen = pDlg->Hosts();
            strTitle = pDlg->windowTitle();
            QTimer::singleShot(0, pDlg->NoButton(), &QPushButton::click);
        };
        pShutdown->trigger();
        QCOMPARE(strTitle, QString("Shutdown"));
        QCOMPARE(arrSeen.size(), size_t(2));
        // Hosts arrive in selection order: the first with its login details and monitor id, the
        // second with no login.
        QCOMPARE(arrSeen[0].strName, pFirst->GetName());
        QCOMPARE(arrSeen[0].strAddress, std::string("127.0.0.1"));
        QCOMPARE(arrSeen[0].nMonitorId, HostIdOf(*pFirst));
        QVERIFY(arrSeen[0].bLogin);
        QCOMPARE(arrSeen[0].strUser, std::string("admin"));
        QCOMPARE(arrSeen[0].strPassword, std::string("secret-1"));
        QCOMPARE(arrSeen[1].strName, std::string("localhost"));
        QCOMPARE(arrSeen[1].nMonitorId, HostIdOf(*pSecond));
        QVERIFY(!arrSeen[1].bLogin);
        QVERIFY(arrSeen[1].strUser.empty());
        QVERIFY(arrSeen[1].strPassword.empty());
        // After No, the window is not busy and no worker is running.
        QVERIFY(!fx.pWindow->IsModalBusy());
        QCOMPARE(RunningShutdownWorkers(), 0);

        // The same hook sees the Restart dialog and again clicks No.
        pRestart->trigger();
        QCOMPARE(strTitle, QString("Restart"));
    }

    void RestartStopsTheMonitorAndBoxesThroughTheService()
    {
        test::CClosedPort closed;
        CMainFixture fx;
        fx.pWindow->show();
        // Unlike AddIdleHost, this host has a running monitor, which the restart must stop.
        CHost* pHost = fx.AddLocalHost();
        QVERIFY(pHost->MonitorRunning());
        fx.pWindow->HostView()->selectRow(0);
        bool bWaitSeen = false;
        // The hook fires twice: for the shutdown dialog, where it sets the closed port and queues
        // Yes, and then for the wait dialog, which it only records.
        fx.pWindow->m_fnBeforeHostDialog = [&](QDialog* p)
        {
            if (auto* pDlg = qobject_cast<CShutdownDlg*>(p))
            {
                pDlg->SetConnection(static_cast<int>(closed.Port()), 5000);
                QTimer::singleShot(0, pDlg->YesButton(), &QPushButton::click);
            }
            else
                bWaitSeen = qobject_cast<CWaitDlg*>(p) != nullptr;
        };
        fx.MenuAction("&Host", "Restart...")->trigger();
        QVERIFY(bWaitSeen);
        // By the time trigger returns, the selected host's monitor has been stopped.
        QVERIFY(!pHost->MonitorRunning());
        // Polls until the window leaves its busy state, which follows the worker's end.
        QTRY_VERIFY_WITH_TIMEOUT(!fx.pWindow->IsModalBusy(), kWorkerEndMs);
        const std::vector<std::string> arrBoxes = BoxTexts(*m_pUi);
        QCOMPARE(arrBoxes.size(), size_t(1));
        QVERIFY2(StartsWith(arrBoxes[0], "Failed to open LSA object (error: 53).\n\n"),
                 arrBoxes[0].c_str());
    }

    void RemovingHostsWaitsForTheWorker()
    {
        test::CClosedPort closed;
        CMainFixture fx;
        fx.pWindow->show();
        AddIdleHost(fx, "127.0.0.1");
        fx.pWindow->HostView()->selectRow(0);
        // The selection must settle on row 0 before the menu action reads it.
        QTRY_COMPARE(fx.pWindow->SelectedHost(), 0);
        // Holds the first box so the worker is still running when the removal is attempted.
        m_pUi->Hold(true);
        size_t nHostsWhileRunning = 0;
        bool bBusyWhileRunning = false;
        bool bAskedWhileRunning = false;
        fx.pWindow->m_fnBeforeHostDialog = [&](QDialog* p)
        {
            if (auto* pDlg = qobject_cast<CShutdownDlg*>(p))
            {
                pDlg->SetConnection(static_cast<int>(closed.Port()), 5000);
                QTimer::singleShot(0, pDlg->YesButton(), &QPushButton::click);
                return;
            }
            // Remove as a hand-over or a key would bring it while the worker waits in its box.
            OnceBoxed(p, *m_pUi,
                      [&]
                      {
                          // Answers No to any box raised during OnRemove; the test then checks
                          // that none was raised.
                          test::CBoxAnswerer answerer(QMessageBox::No);
                          fx.pWindow->OnRemove();
                          bAskedWhileRunning = !answerer.Texts().empty();
                          nHostsWhileRunning = fx.session.GetHostCount();
                          bBusyWhileRunning = fx.pWindow->IsModalBusy();
                          // Releases the worker only after the state during the run has been
                          // captured.
                          m_pUi->Hold(false);
                      });
        };
        // Baseline, so the check below shows that exactly one action was deferred during the run.
        const size_t nDeferred = fx.pWindow->DeferredCount();
        fx.MenuAction("&Host", "Restart...")->trigger();
        QVERIFY(!bAskedWhileRunning);
        QCOMPARE(nHostsWhileRunning, size_t(1));
        QVERIFY(bBusyWhileRunning);
        // The removal was neither asked nor performed during the run, only deferred.
        QCOMPARE(fx.pWindow->DeferredCount(), nDeferred + 1);
        // Once the worker has ended, the removal asks its question.
        QString strQuestion;
        // Armed before polling, since the deferred removal asks its question from the event loop
        // that the polling check runs.
        guitest::AnswerNextBox(QMessageBox::Yes, &strQuestion);
        QTRY_COMPARE_WITH_TIMEOUT(fx.session.GetHostCount(), size_t(0), kWorkerEndMs);
        QCOMPARE(strQuestion, QString(kMsgRemoveHosts));
        QCOMPARE(RunningShutdownWorkers(), 0);
        const std::vector<std::string> arrBoxes = BoxTexts(*m_pUi);
        QCOMPARE(arrBoxes.size(), size_t(1));
        QVERIFY2(StartsWith(arrBoxes[0], "Failed to open LSA object (error: 53).\n\n"),
                 arrBoxes[0].c_str());
    }

    void SessionMonitorsFromAWorkerThread()
    {
        CMainFixture fx;
        CHost* pHost = fx.AddLocalHost();
        const uint64_t nId = HostIdOf(*pHost);
        QObject window;
        auto pMonitors = std::make_shared<CSessionShutdownMonitors>(fx.session, &window);
        // Each call runs fn on a new thread and joins it, so calls happen off the GUI thread but
        // strictly in sequence.
        auto onWorker = [&](auto fn)
        {
            std::thread thread(fn);
            thread.join();
        };
        bool bStopped = true;
        onWorker([&] { bStopped = pMonitors->MonitorStopped(nId); });
        QVERIFY(!bStopped);
        // The stop waits for the window's thread.
        onWorker([&] { pMonitors->StopMonitor(nId); });
        // When StopMonitor returns on the worker, the monitor still runs; the stop only takes
        // effect once the GUI thread processes events, which the polling check provides.
        QVERIFY(pHost->MonitorRunning());
        QTRY_VERIFY_WITH_TIMEOUT(!pHost->MonitorRunning(), 10000);
        onWorker([&] { bStopped = pMonitors->MonitorStopped(nId); });
        QVERIFY(bStopped);
        // An id that matches no host in the session is reported as stopped.
        onWorker([&] { bStopped = pMonitors->MonitorStopped(nId + 1000); });
        QVERIFY(bStopped);

        // Once detached, nothing reaches the window or the session any more.
        pHost->StartMonitoring();
        pMonitors->Detach();
        bool bPosted = false;
        onWorker(
            [&]
            {
                pMonitors->Post([&] { bPosted = true; });
                pMonitors->StopMonitor(nId);
                bStopped = pMonitors->MonitorStopped(nId);
            });
        // Gives any posted work 200 ms of event processing; nothing posted after Detach runs.
        QTest::qWait(200);
        QVERIFY(!bPosted);
        // After Detach, MonitorStopped reports true although the monitor is still running.
        QVERIFY(bStopped);
        QVERIFY(pHost->MonitorRunning());
    }

    void ClosingTheWindowLeavesTheWorkerToEnd()
    {
        test::CClosedPort closed;
        // Held in a unique_ptr so the window and session can be destroyed mid-test while the
        // worker still runs.
        auto pFx = std::make_unique<CMainFixture>();
        pFx->pWindow->show();
        AddIdleHost(*pFx, "127.0.0.1");
        AddIdleHost(*pFx, "localhost");
        pFx->pWindow->HostView()->selectAll();
        // Holds the first host's box so the worker is still running when the window goes away.
        m_pUi->Hold(true);
        pFx->pWindow->m_fnBeforeHostDialog = [&](QDialog* p)
        {
            if (auto* pDlg = qobject_cast<CShutdownDlg*>(p))
            {
                pDlg->SetConnection(static_cast<int>(closed.Port()), 5000);
                QTimer::singleShot(0, pDlg->YesButton(), &QPushButton::click);
                return;
            }
            OnceBoxed(p, *m_pUi,
                      [&, p]
                      {
                          // The end of the desktop session; the program's quit then ends every
                          // event loop, the wait's among them.
                          pFx->pWindow->CloseWithoutQuestion();
                          // Ends the wait dialog's loop directly, so trigger can return.
                          p->done(QDialog::Rejected);
                      });
        };
        QElapsedTimer timer;
        timer.start();
        pFx->MenuAction("&Host", "Restart...")->trigger();
        QVERIFY(pFx->pWindow->IsClosed());
        pFx.reset();
        // Destroying the fixture must not block on the worker, which is still held at this point.
        QVERIFY2(timer.elapsed() < 5000, "the window waited for the worker");
        // Still in its first host's box, with window and session gone.
        QCOMPARE(RunningShutdownWorkers(), 1);
        // Only now is the held worker let go, so it must finish with no window or session left.
        m_pUi->Hold(false);
        QVERIFY(WaitForShutdownWorkers(kWorkerEndMs));
        // The close cancelled the run: the second host was not tried.
        const std::vector<std::string> arrBoxes = BoxTexts(*m_pUi);
        QCOMPARE(arrBoxes.size(), size_t(1));
        QVERIFY2(StartsWith(arrBoxes[0], "Failed to open LSA object (error: 53).\n\n"),
                 arrBoxes[0].c_str());
    }
};

// QTEST_MAIN creates the application and runs each private slot. The moc include is needed because
// the Q_OBJECT class is declared in this source file.
QTEST_MAIN(CShutdownDlgTest)
#include "ShutdownDlgTest.moc"
