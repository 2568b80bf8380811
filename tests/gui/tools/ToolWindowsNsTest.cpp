// The tool windows offscreen against the namespace networks of scripts/tools: Trace Route through
// the router chain of testnet.sh (reached from the workstation's own network namespace), Find
// Computers with the application's own scan over the Samba servers of smbnet.sh and the avahi
// daemons of testnet.sh, and both windows closed while their workers run.
//
// The process starts in the workstation's namespace; the Find Computers tests move the main
// thread into qv-smb-ws (threads started from then on inherit it), so NetBIOS broadcasts stay in
// the SMB test network. Declaration order runs the trace tests first. Name lookups see hosts and
// resolv.conf files of the test's own (a private mount namespace), so the Samba servers' names
// resolve and no lookup reaches the workstation's name server.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "TestSupport.h"
#include "ToolTestSupport.h"
#include "app/BackgroundWork.h"
#include "gui/app/HostDialog.h"
#include "gui/common/HistoryComboBox.h"
#include "gui/tools/ToolWindows.h"
#include "monitor/MonitorTypes.h"
#include "settings/Settings.h"
#include "tools/TraceRoute.h"

using namespace qv;
using namespace qv::gui;
using qv::test::CellText;
using qv::test::CMainFixture;

namespace
{
const char* kSmbNamespace = "/run/netns/qv-smb-ws";
const char* kSmbClientConfig = "/run/qv-tools-smb/client/.smb/smb.conf";
const char* kAvahiBus = "/run/qv-tools-fc/bus";
const char* kTraceNamespace = "/run/netns/qv-tr-dst";

// The Samba servers by their NetBIOS names; the workstation resolves nothing else.
const char* kHostsFile = "127.0.0.1 localhost\n"
                         "10.77.8.11 QV-SMB-H1\n"
                         "10.77.8.12 QV-SMB-H2\n";
// Nothing listens there in any namespace: a DNS query fails at once, inside the machine.
const char* kResolvConf = "nameserver 127.0.0.1\n";

// Gives this process hosts and resolv.conf files of its own. Runs before any thread: threads
// share the mount namespace they were started in.
std::string IsolateNameLookups(const test::CTempDir& dir)
{
    if (unshare(CLONE_NEWNS) != 0)
        return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("private mounts: ") + std::strerror(errno);
    const std::pair<const char*, const char*> files[] = {{"hosts", kHostsFile},
                                                         {"resolv.conf", kResolvConf}};
    for (const auto& [pszName, pszContent] : files)
    {
        test::WriteFile(dir / pszName, pszContent);
        const std::string strTarget = std::string("/etc/") + pszName;
        if (mount((dir / pszName).c_str(), strTarget.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return "bind mount over " + strTarget + ": " + std::strerror(errno);
    }
    return {};
}

bool g_bInSmbNetwork = false;

// Moves the main thread into qv-smb-ws. The thread pool's threads were started in the
// workstation's namespace; they go first, so that later work runs on threads started here.
QString EnterSmbNetwork()
{
    if (g_bInSmbNetwork)
        return {};
    if (tools::CTracer::LiveCount() != 0 || !QThreadPool::globalInstance()->waitForDone(30000))
        return "workers of the workstation's namespace still run";
    const int hNamespace = open(kSmbNamespace, O_RDONLY | O_CLOEXEC);
    if (hNamespace < 0)
        return QString("cannot open %1: %2").arg(kSmbNamespace, std::strerror(errno));
    const bool bEntered = setns(hNamespace, CLONE_NEWNET) == 0;
    const int nError = errno;
    close(hNamespace);
    if (!bEntered)
        return QString("setns: %1").arg(std::strerror(nError));
    g_bInSmbNetwork = true;
    return {};
}

// Names of the chain's routers, as the engine's test of the chain has them; the workstation's
// resolver is never asked about test addresses.
std::string ChainName(const std::string& strAddress)
{
    static const std::map<std::string, std::string> names = {{"10.77.2.2", "qv-tr-r1.test"},
                                                             {"10.77.4.2", "qv-tr-r3.test"},
                                                             {"10.77.5.2", "qv-tr-dst.test"}};
    auto it = names.find(strAddress);
    return it == names.end() ? std::string() : it->second;
}

// Holds the trace's name lookups until the test opens it, so a name thread is known to be busy
// when the window closes.
struct CLookupGate
{
    std::mutex mutex;
    std::condition_variable cv;
    bool bOpen = false;
    std::atomic<int> nWaiting{0};

    void Pass()
    {
        ++nWaiting;
        std::unique_lock lock(mutex);
        // Bounded: a test that failed before opening the gate still ends.
        cv.wait_for(lock, std::chrono::seconds(60), [this] { return bOpen; });
    }
    void Open()
    {
        {
            std::lock_guard lock(mutex);
            bOpen = true;
        }
        cv.notify_all();
    }
};

std::vector<std::string> ColumnTexts(const CListView* pView, int nColumn)
{
    std::vector<std::string> arr;
    for (int i = 0; i < pView->model()->rowCount(); ++i)
        arr.push_back(CellText(pView, i, nColumn).toStdString());
    return arr;
}

int RowOf(const CListView* pView, const QString& strFirstColumn)
{
    for (int i = 0; i < pView->model()->rowCount(); ++i)
        if (CellText(pView, i, 0) == strFirstColumn)
            return i;
    return -1;
}

// "computer | domain | windows | description" of every row, sorted.
std::vector<std::string> ComputerRows(const CListView* pList)
{
    std::vector<std::string> arr;
    for (int i = 0; i < pList->model()->rowCount(); ++i)
        arr.push_back((CellText(pList, i, 0) + " | " + CellText(pList, i, 1) + " | " +
                       CellText(pList, i, 2) + " | " + CellText(pList, i, 3))
                          .toStdString());
    std::sort(arr.begin(), arr.end());
    return arr;
}

QString DescribeRows(const CListView* pList)
{
    QStringList arr;
    for (const std::string& str : ComputerRows(pList))
        arr << QString::fromStdString(str);
    return arr.join("; ");
}

bool ListsTheWorkgroup(const CListView* pList)
{
    const std::vector<std::string> arr = ColumnTexts(pList, 0);
    return std::count(arr.begin(), arr.end(), "QV-SMB-H1") == 1 &&
           std::count(arr.begin(), arr.end(), "QV-SMB-H2") == 1;
}

// Every computer of both networks is listed, no domain is still being searched.
bool ListsEveryComputer(const CListView* pList)
{
    const std::vector<std::string> arr = ColumnTexts(pList, 0);
    return arr.size() == 4 && ListsTheWorkgroup(pList) &&
           std::count(arr.begin(), arr.end(), "qv-fc-h1") == 1 &&
           std::count(arr.begin(), arr.end(), "qv-fc-h2") == 1;
}

int ImageOf(const CListView* pList, const QString& strComputer)
{
    for (const CListRow& row : pList->Model()->Rows())
        if (row.arrTexts[0] == strComputer)
            return row.nImage;
    return -1;
}
} // namespace

class CToolWindowsNsTest : public QObject
{
    Q_OBJECT

public:
    CToolWindowsNsTest(const test::CTempDir& dir, std::string strIsolation)
        : m_dir(dir), m_strIsolation(std::move(strIsolation))
    {
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_strIsolation.empty(), m_strIsolation.c_str());
        for (const char* pszPath : {kSmbNamespace, kSmbClientConfig, kAvahiBus, kTraceNamespace})
            QVERIFY2(std::filesystem::exists(pszPath),
                     qPrintable(QString("%1 is missing: the test networks of scripts/tools are "
                                        "not up")
                                    .arg(pszPath)));
        // libsmbclient reads ~/.smb/smb.conf: broadcast lookups on the test bridge only.
        std::filesystem::create_directories(m_dir / ".smb");
        test::WriteFile(m_dir / ".smb" / "smb.conf", test::ReadFile(kSmbClientConfig));
    }

    void init()
    {
        GetSettings().ScanNetworkHosts = false;
        GetSettings().ConnectAdd = true;
    }

    void cleanupTestCase()
    {
        QTRY_COMPARE_WITH_TIMEOUT(tools::CTracer::LiveCount(), 0, 30000);
        QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
    }

    // --- Trace Route through the router chain (the workstation's namespace) ------------------

    void TraceRouteListsEveryHopOfTheChain()
    {
        QVERIFY2(!g_bInSmbNetwork, "the trace tests run before the Find Computers tests");
        QWidget main;
        CToolWindowsContext context;
        context.traceLookup = ChainName;
        CToolWindows windows(&main, std::move(context));
        windows.TraceRoute("10.77.5.2");
        QPointer<CTraceRouteDlg> pDlg = windows.TraceRouteWindow();
        QVERIFY(pDlg && pDlg->isVisible());
        QCOMPARE(pDlg->windowTitle(), QString("Trace Route [10.77.5.2]"));
        QVERIFY(pDlg->IsTracing());
        QCOMPARE(pDlg->StatusLabel()->text(), QString("Tracing the route to 10.77.5.2..."));
        // The silent router costs three probe time-outs.
        QTRY_COMPARE_WITH_TIMEOUT(pDlg->StatusLabel()->text(), QString(kTraceDoneText), 60000);
        QVERIFY(!pDlg->StopButton()->isEnabled());

        const CListView* pHops = pDlg->HopList();
        QCOMPARE(pHops->model()->rowCount(), 4);
        const char* expected[][3] = {{"1", "qv-tr-r1.test", "10.77.2.2"},
                                     {"2", "N/A", "*"},
                                     {"3", "qv-tr-r3.test", "10.77.4.2"},
                                     {"4", "qv-tr-dst.test", "10.77.5.2"}};
        for (int i = 0; i < 4; ++i)
        {
            QCOMPARE(CellText(pHops, i, 0), QString(expected[i][0]));
            QCOMPARE(CellText(pHops, i, 2), QString(expected[i][2]));
            // Names arrive from their own threads, after the hop.
            QTRY_COMPARE(CellText(pHops, i, 1), QString(expected[i][1]));
            const bool bSilent = i == 1;
            for (int nColumn = 3; nColumn <= 5; ++nColumn)
            {
                const QString strTime = CellText(pHops, i, nColumn);
                QVERIFY2(bSilent ? strTime == "*" : strTime.endsWith(" ms"),
                         qPrintable(QString("hop %1: %2").arg(i + 1).arg(strTime)));
            }
        }
        pDlg->close();
        QTRY_VERIFY(!pDlg);
        QTRY_COMPARE_WITH_TIMEOUT(tools::CTracer::LiveCount(), 0, 15000);
    }

    void ClosingTraceRouteMidTraceLeavesTheTracerToEndOnItsOwn()
    {
        QVERIFY2(!g_bInSmbNetwork, "the trace tests run before the Find Computers tests");
        QTRY_COMPARE_WITH_TIMEOUT(tools::CTracer::LiveCount(), 0, 15000);
        auto pGate = std::make_shared<CLookupGate>();
        QWidget main;
        CToolWindowsContext context;
        context.traceLookup = [pGate](const std::string& strAddress)
        {
            pGate->Pass();
            return ChainName(strAddress);
        };
        CToolWindows windows(&main, std::move(context));
        // Behind the silent router: hop 1 answers, every later hop times out (30 hops).
        windows.TraceRoute("10.77.4.99");
        QPointer<CTraceRouteDlg> pDlg = windows.TraceRouteWindow();
        QTRY_VERIFY_WITH_TIMEOUT(pDlg->HopList()->model()->rowCount() >= 1, 15000);
        QCOMPARE(CellText(pDlg->HopList(), 0, 2), QString("10.77.2.2"));
        // Hop 1's name thread is inside its lookup, the trace thread in hop 2's echo waits.
        QTRY_COMPARE(pGate->nWaiting.load(), 1);
        QVERIFY(pDlg->IsTracing());
        QCOMPARE(tools::CTracer::LiveCount(), 1);

        pDlg->close();
        QTRY_VERIFY(!pDlg);
        // The window went while a thread still used its tracer: nothing waited for it.
        QCOMPARE(tools::CTracer::LiveCount(), 1);
        QCOMPARE(pGate->nWaiting.load(), 1);
        pGate->Open();
        // The trace thread ends after its echo wait, and the disposal thread frees the tracer.
        QTRY_COMPARE_WITH_TIMEOUT(tools::CTracer::LiveCount(), 0, 15000);
    }

    // --- Find Computers over the SMB test network (inside qv-smb-ws) -------------------------

    void FindComputersListsTheWorkgroupAndAddsOneOfItsServers()
    {
        const QString strEntered = EnterSmbNetwork();
        QVERIFY2(strEntered.isEmpty(), qPrintable(strEntered));
        // The application's scan: avahi and libsmbclient, as the program builds it.
        CBackgroundWork work(GetSettings());
        CMainFixture fx;
        fx.pWindow->SetBackgroundWork(&work);
        fx.pWindow->show();
        QAction* pFind = fx.MenuAction("&Tools", "&Find Computers...");
        QVERIFY(pFind && pFind->isEnabled());
        pFind->trigger();
        QPointer<CFindComputersDlg> pDlg = fx.pWindow->ToolWindows()->FindComputersWindow();
        QVERIFY(pDlg && pDlg->isVisible());
        QVERIFY(work.Scan().IsRunning());
        CListView* pList = pDlg->ComputerList();

        // The master browser's list forms a pass after the workgroup is known; mDNS answers
        // within the browse time.
        QTRY_VERIFY2_WITH_TIMEOUT(ListsEveryComputer(pList), qPrintable(DescribeRows(pList)),
                                  90000);
        QCOMPARE(pDlg->DomainCount()->text(), QString("2"));
        QCOMPARE(pDlg->ComputerCount()->text(), QString("4"));
        const std::vector<std::string> arrRows = ComputerRows(pList);
        QCOMPARE(arrRows[0], std::string("QV-SMB-H1 | QVTESTGROUP | Unknown | Quorvane test "
                                         "server one"));
        QCOMPARE(arrRows[1], std::string("QV-SMB-H2 | QVTESTGROUP | Unknown | Quorvane test "
                                         "server two"));
        QVERIFY2(arrRows[2].starts_with("qv-fc-h1 | local | UNIX Server | "), arrRows[2].c_str());
        QVERIFY2(arrRows[3].starts_with("qv-fc-h2 | local | UNIX Server | "), arrRows[3].c_str());
        QCOMPARE(ImageOf(pList, "QV-SMB-H1"), 1);

        // Added through the host dialog with the name filled in, as Add does.
        pList->selectRow(RowOf(pList, "QV-SMB-H1"));
        QString strFilled;
        test::DriveNextDialog<CHostDlg>(
            [&strFilled](CHostDlg* pHostDlg)
            {
                strFilled = pHostDlg->HostBox()->currentText();
                pHostDlg->accept();
            });
        pDlg->AddButton()->click();
        QCOMPARE(strFilled, QString("QV-SMB-H1"));
        QCOMPARE(fx.session.GetHostCount(), size_t(1));
        QVERIFY(fx.session.IsHostListed("QV-SMB-H1"));
        CHost* pHost = fx.session.GetHost(0);
        QCOMPARE(pHost->GetName(), std::string("QV-SMB-H1"));
        QCOMPARE(ImageOf(pList, "QV-SMB-H1"), 2);
        QCOMPARE(ImageOf(pList, "QV-SMB-H2"), 1);

        // In the main window's host list, connecting: the name resolves to the Samba server and
        // its SMB port answers, then the monitor's log-on over ssh is refused (the server runs
        // none), so the status leaves "Connecting..." for "Failed" with a connect failure.
        const CListView* pHosts = fx.pWindow->HostView();
        QTRY_COMPARE(pHosts->model()->rowCount(), 1);
        QCOMPARE(CellText(pHosts, 0, 0), QString("QV-SMB-H1"));
        QTRY_COMPARE_WITH_TIMEOUT(CellText(pHosts, 0, 1), QString("Failed"), 30000);
        QCOMPARE(QString::fromStdString(pHost->GetAddress()), QString("10.77.8.11"));
        QVERIFY2(pHost->m_nPort == 139 || pHost->m_nPort == 445,
                 qPrintable(QString::number(pHost->m_nPort.load())));
        QCOMPARE(pHost->m_nResult.load(), int32_t(MR_CONNECT));

        pDlg->close();
        QTRY_VERIFY(!pDlg);
        QTRY_VERIFY_WITH_TIMEOUT(!work.Scan().IsRunning(), 30000);
    }

    void ClosingFindComputersMidScanLeavesTheScanToEndOnItsOwn()
    {
        const QString strEntered = EnterSmbNetwork();
        QVERIFY2(strEntered.isEmpty(), qPrintable(strEntered));
        CBackgroundWork work(GetSettings());
        CMainFixture fx;
        fx.pWindow->SetBackgroundWork(&work);
        fx.pWindow->show();
        QAction* pFind = fx.MenuAction("&Tools", "&Find Computers...");

        // Closed in the first pass, while the scan thread asks for the domains.
        pFind->trigger();
        QPointer<CFindComputersDlg> pDlg = fx.pWindow->ToolWindows()->FindComputersWindow();
        QVERIFY(work.Scan().IsRunning());
        pDlg->close();
        QTRY_VERIFY(!pDlg);

        // Opened again at once: the scan still ending its pass is started again once it ended.
        pFind->trigger();
        pDlg = fx.pWindow->ToolWindows()->FindComputersWindow();
        QVERIFY(pDlg);
        QTRY_VERIFY_WITH_TIMEOUT(ListsTheWorkgroup(pDlg->ComputerList()), 90000);

        // Closed while the domain workers run their passes; they end on their own, and the
        // scan's owner (its destructor waits for them) is gone before the test ends.
        pDlg->close();
        QTRY_VERIFY(!pDlg);
        QTRY_VERIFY_WITH_TIMEOUT(!work.Scan().IsRunning(), 30000);
    }

private:
    const test::CTempDir& m_dir;
    std::string m_strIsolation;
};

int main(int argc, char** argv)
{
    // Before any thread starts: the mount namespace is the process's own only then, and the
    // environment is written while nobody reads it.
    test::CTempDir dir;
    const std::string strIsolation = IsolateNameLookups(dir);
    setenv("QUORVANE_CONFIG_DIR", (dir / "config").c_str(), 1);
    setenv("HOME", dir.Path().c_str(), 1);
    // The avahi daemon of the test network, on its private system bus.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", (std::string("unix:path=") + kAvahiBus).c_str(), 1);
    QApplication app(argc, argv);
    CToolWindowsNsTest test(dir, strIsolation);
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "ToolWindowsNsTest.moc"
