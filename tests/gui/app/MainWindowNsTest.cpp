// The main window offscreen with the workstation and the namespace hosts of scripts/testhosts.
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include "TestHosts.h"
#include "TestSupport.h"
#include "WindowFixture.h"
#include "common/Messages.h"
#include "settings/Settings.h"

using namespace qv;
using namespace qv::gui;
using namespace qv::guitest;

class CMainWindowNsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        std::string strError;
        if (!qv::test::LoadTestHosts(m_hosts, strError))
            QSKIP(strError.c_str());
        setenv("QUORVANE_CONFIG_DIR", (m_dir / "config").c_str(), 1);
        setenv("HOME", m_dir.Path().c_str(), 1);
        Settings& settings = GetSettings();
        settings.QueryInterval = 1;
        settings.XbtnQuit = true;
        settings.DisableProcesses = false;
        settings.BalloonTips = false;
        settings.ConnectAdd = true;
    }

    // Each host's row and, once selected, the panel fill with its values, and both keep moving
    // without the list being reset.
    void WorkstationAndNamespaceHostsShowValuesThatRefresh()
    {
        CWindowFixture fx;
        fx.pWindow->show();
        fx.AddLocalHost();
        fx.AddHost(m_hosts.strHost1, m_hosts.strUser, m_hosts.strPassword);
        fx.AddHost(m_hosts.strHost2, m_hosts.strUser, m_hosts.strPassword);
        QTRY_VERIFY_WITH_TIMEOUT(
            fx.HostValuesShown(0) && fx.HostValuesShown(1) && fx.HostValuesShown(2), 60000);
        QSignalSpy spyReset(fx.pWindow->HostView()->Model(), &QAbstractItemModel::modelReset);

        for (int nRow = 0; nRow < 3; ++nRow)
        {
            fx.pWindow->HostView()->clearSelection();
            fx.pWindow->HostView()->selectRow(nRow);
            QTRY_COMPARE(fx.pWindow->SelectedHost(), nRow);
            QTRY_VERIFY_WITH_TIMEOUT(!fx.pWindow->Field(PF_OS_NAME)->text().isEmpty(), 20000);
            QTRY_VERIFY_WITH_TIMEOUT(!fx.pWindow->Field(PF_UPTIME)->text().isEmpty(), 20000);
            QTRY_VERIFY_WITH_TIMEOUT(fx.pWindow->ProcessView()->model()->rowCount() > 1, 30000);
            // The uptime, to the second, moves with every sample the host sends.
            const QString strUptime = fx.pWindow->Field(PF_UPTIME)->text();
            QTRY_VERIFY_WITH_TIMEOUT(fx.pWindow->Field(PF_UPTIME)->text() != strUptime, 10000);
            QVERIFY2(fx.HostValuesShown(nRow),
                     qPrintable(ValueOfRow(fx.pWindow->HostView(), nRow)));
        }
        QCOMPARE(spyReset.count(), 0);
    }

    // A namespace host removed while status messages naming both hosts keep arriving: those
    // for the removed host are dropped, the other host goes on (run under ASan).
    void RemovingARunningNamespaceHostDuringAStatusFlood()
    {
        CWindowFixture fx;
        fx.pWindow->show();
        CHost* pKept = fx.AddHost(m_hosts.strHost1, m_hosts.strUser, m_hosts.strPassword);
        CHost* pGone = fx.AddHost(m_hosts.strHost2, m_hosts.strUser, m_hosts.strPassword);
        QTRY_VERIFY_WITH_TIMEOUT(fx.HostValuesShown(0) && fx.HostValuesShown(1), 60000);

        // Messages carry the monitors' identities, as the monitors' own do.
        const std::vector<std::pair<const void*, uint64_t>> arrSources{{pKept, pKept->GetId()},
                                                                       {pGone, pGone->GetId()}};
        std::atomic<bool> bStop{false};
        std::atomic<int> nPosted{0};
        std::thread flood(
            [&]
            {
                for (int n = 0; !bStop; ++n)
                {
                    const auto& [pSource, nSourceId] =
                        arrSources[static_cast<size_t>(n) % arrSources.size()];
                    if (GetMainTarget() &&
                        GetMainTarget()->Post(
                            {WM_HOST_STATUS, 1 + n % 9, 0, {}, pSource, nSourceId}))
                        ++nPosted;
                    // Paced: each message naming a live host costs the window real work,
                    // and an unpaced producer would only grow the queue.
                    std::this_thread::sleep_for(std::chrono::microseconds(500));
                }
            });
        QTRY_VERIFY(nPosted > 200);
        fx.pWindow->HostView()->clearSelection();
        fx.pWindow->HostView()->selectRow(1);
        QTRY_COMPARE(fx.pWindow->SelectedHost(), 1);
        AnswerNextBox(QMessageBox::Yes);
        fx.pWindow->OnRemove();
        QTRY_COMPARE(fx.pWindow->HostView()->model()->rowCount(), 1);
        const int nAfter = nPosted + 200;
        QTRY_VERIFY(nPosted > nAfter);
        bStop = true;
        flood.join();

        QCOMPARE(fx.session.GetHostCount(), size_t(1));
        QCOMPARE(fx.session.GetHost(0), pKept);
        // The kept host's values still flow into its row.
        QSignalSpy spyChanged(fx.pWindow->HostView()->Model(), &QAbstractItemModel::dataChanged);
        QTRY_VERIFY_WITH_TIMEOUT(spyChanged.count() >= 2, 10000);
        QVERIFY(fx.HostValuesShown(0));
    }

private:
    qv::test::CTestHosts m_hosts;
    qv::test::CTempDir m_dir;
};

QTEST_MAIN(CMainWindowNsTest)
#include "MainWindowNsTest.moc"
