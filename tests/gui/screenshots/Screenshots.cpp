// Runs the main window on the workstation and the namespace hosts and writes PNG files of it, of
// the host dialogs, of Restart, of the log windows and of the tool windows:
// qv_screenshots OUTDIR. Needs scripts/testhosts up (hosts that are not there show as failed) and
// the trace chain of scripts/tools/testnet.sh (up-route).
// qv_screenshots --find-computers OUTDIR: only Find Computers, run inside qv-smb-ws with the
// Samba servers of scripts/tools/smbnet.sh up.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <arpa/inet.h>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "LoopbackPorts.h"
#include "TestHosts.h"
#include "TestHttpServer.h"
#include "TestSupport.h"
#include "app/BackgroundWork.h"
#include "app/LogWriters.h"
#include "common/Messages.h"
#include "dblog/DataSourceSetup.h"
#include "dblog/LogTables.h"
#include "dblog/OdbcDatabase.h"
#include "gui/app/GuiBridge.h"
#include "gui/app/MainWindow.h"
#include "gui/app/Tray.h"
#include "gui/common/HistoryComboBox.h"
#include "gui/common/Icons.h"
#include "gui/common/ListModel.h"
#include "gui/common/WaitDlg.h"
#include "gui/dblog/ActivityLogDlg.h"
#include "gui/dblog/Graph.h"
#include "gui/dblog/LastEventsDlg.h"
#include "gui/dblog/LogQueryLink.h"
#include "gui/dblog/ReportLogDlg.h"
#include "gui/hosts/HostSettingsDlg.h"
#include "gui/hosts/RuleDlg.h"
#include "gui/hosts/TriggersDlg.h"
#include "gui/settings/SettingsDlg.h"
#include "gui/tools/DetailsDlg.h"
#include "gui/tools/FeedbackDlg.h"
#include "gui/tools/FindComputersDlg.h"
#include "gui/tools/ScanPortsDlg.h"
#include "gui/tools/SearchDlg.h"
#include "gui/tools/ShutdownDlg.h"
#include "gui/tools/TraceRouteDlg.h"
#include "gui/tools/UpdateDlg.h"
#include "hosts/Session.h"
#include "monitor/HostEventLog.h"
#include "monitor/StatusText.h"
#include "settings/Settings.h"
#include "tools/ComputerScan.h"
#include "tools/ShutdownWorker.h"
#include "tools/TraceRoute.h"
#include "tools/WmiOperation.h"

extern char** environ;

using namespace qv;
using namespace qv::gui;

namespace
{
bool WaitFor(const std::function<bool()>& fn, int nTimeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!fn() && timer.elapsed() < nTimeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return fn();
}

void Save(QWidget* pWidget, const QString& strDir, const char* pszName)
{
    const QString strPath = strDir + "/" + pszName + ".png";
    if (!pWidget->grab().save(strPath))
        std::fprintf(stderr, "qv_screenshots: cannot write %s\n", qPrintable(strPath));
    else
        std::printf("%s\n", qPrintable(strPath));
}

// Names of the trace chain's routers (the hosts file of qv-tr-src has them); the workstation's
// resolver is not asked about test addresses.
std::string ChainName(const std::string& strAddress)
{
    static const std::map<std::string, std::string> names = {{"10.77.2.2", "qv-tr-r1.test"},
                                                             {"10.77.4.2", "qv-tr-r3.test"},
                                                             {"10.77.5.2", "qv-tr-dst.test"}};
    auto it = names.find(strAddress);
    return it == names.end() ? std::string() : it->second;
}

// Keeps the worker at its first host's monitor until the run is cancelled: the wait shows that
// host, and nothing reaches any host.
class CHeldMonitors : public tools::IShutdownMonitors
{
public:
    void StopMonitor(uint64_t) override {}
    bool MonitorStopped(uint64_t) override { return false; }
};

tools::CShutdownHost ShutdownHost(const std::string& strName, const std::string& strAddress,
                                  uint64_t nMonitorId)
{
    tools::CShutdownHost host;
    host.nMonitorId = nMonitorId;
    host.strName = strName;
    host.strAddress = strAddress;
    host.strDisplay = strName;
    return host;
}

// Restart with a message, its wait over three hosts, and the box of a host nobody answers (the
// namespace hosts' unused address; a closed loopback port without them). Boxes go through the
// user-interface service, as in the program.
void SaveShutdownDialogs(const test::CTestHosts& hosts, const QString& strOut)
{
    {
        CShutdownDlg restart(true,
                             {ShutdownHost("qv-host1", hosts.strHost1, 1),
                              ShutdownHost("qv-host2", hosts.strHost2, 2),
                              ShutdownHost("qv-unused", hosts.strUnused, 3)},
                             std::make_shared<CHeldMonitors>());
        restart.MessageCheck()->setChecked(true);
        restart.SecondsEdit()->setText("90");
        restart.MessageEdit()->setPlainText("This computer restarts for the kernel update.\n"
                                            "Please save your work and log off.");
        restart.show();
        WaitFor([] { return false; }, 300);
        Save(&restart, strOut, "restart-dialog");
        restart.m_fnBeforeWait = [&strOut](QDialog* p)
        {
            auto* pWait = static_cast<CWaitDlg*>(p);
            QTimer::singleShot(
                0, pWait,
                [pWait, &strOut]
                {
                    WaitFor([pWait]
                            { return pWait->MessageLabel()->text() == "Restarting qv-host1..."; },
                            10000);
                    WaitFor([] { return false; }, 1300); // the title's clock runs
                    Save(pWait, strOut, "restart-wait-dialog");
                    pWait->CancelButton()->click();
                });
        };
        QTimer::singleShot(0, restart.YesButton(), &QPushButton::click);
        restart.exec();
    }

    test::CClosedPort closed;
    const bool bNamespace = !hosts.strUnused.empty();
    CShutdownDlg shutdown(false,
                          {ShutdownHost(bNamespace ? "qv-unused" : "127.0.0.1",
                                        bNamespace ? hosts.strUnused : "127.0.0.1", 0)},
                          nullptr);
    if (!bNamespace)
        shutdown.SetConnection(static_cast<int>(closed.Port()), 10000);
    QTimer boxWatch;
    boxWatch.setInterval(50);
    QObject::connect(&boxWatch, &QTimer::timeout,
                     [&]
                     {
                         auto* pBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                         if (!pBox)
                             return;
                         boxWatch.stop();
                         WaitFor([] { return false; }, 200);
                         Save(pBox, strOut, "shutdown-error-box");
                         pBox->button(QMessageBox::Ok)->click();
                     });
    boxWatch.start();
    QTimer::singleShot(0, shutdown.YesButton(), &QPushButton::click);
    shutdown.exec();
    WaitForShutdownWorkers(15000);
}

// The tool windows that need no network but loopback and the trace chain.
void SaveToolWindows(QWidget* pParent, const QString& strOut)
{
    // Scan Ports over listeners of its own, two closed ports between them.
    {
        test::CListener open1, open2, open3;
        test::CClosedPort closed1, closed2;
        CScanPortsDlg scan("127.0.0.1", pParent);
        scan.show();
        WaitFor([&] { return scan.Address() == "127.0.0.1"; }, 10000);
        const QString strPorts = QString("%1,%2,%3-%4,%5")
                                     .arg(open1.Port())
                                     .arg(closed1.Port())
                                     .arg(open2.Port())
                                     .arg(open2.Port())
                                     .arg(closed2.Port());
        scan.PortsBox()->setEditText(strPorts + QString(",%1").arg(open3.Port()));
        scan.StartButton()->click();
        WaitFor([&] { return !scan.IsScanning() && scan.OpenPorts()->model()->rowCount() == 3; },
                30000);
        Save(&scan, strOut, "scan-ports");
    }

    // Trace Route through the chain: a silent router at hop 2.
    {
        CTraceRouteDlg trace("10.77.5.2", ChainName, pParent);
        trace.show();
        WaitFor(
            [&]
            {
                const QAbstractItemModel* pModel = trace.HopList()->model();
                return trace.StatusLabel()->text() == kTraceDoneText && pModel->rowCount() == 4 &&
                       pModel->index(3, 1).data().toString() == "qv-tr-dst.test";
            },
            60000);
        Save(&trace, strOut, "trace-route");
    }

    // Check for Updates and Feedback against a loopback HTTP server.
    test::CTestHttpServer server;
    update::CServerConfig config;
    config.strBase = server.Base("page");
    {
        CUpdateDlg updates(
            config, [](const std::string&) { return true; }, pParent);
        updates.show();
        WaitFor([&] { return updates.IsLoaded(); }, 20000);
        WaitFor([] { return false; }, 200);
        Save(&updates, strOut, "check-for-updates");
    }
    {
        CFeedbackDlg feedback(config, pParent);
        feedback.AboutChoice()->setCurrentIndex(2);
        feedback.ProblemChoice()->setCurrentIndex(1);
        feedback.UsedChoice()->setCurrentIndex(1);
        feedback.EmailEdit()->setText("admin@10.77.0.1");
        feedback.CommentEdit()->setPlainText(
            "The process list could keep its sort column when the host changes.\n\n"
            "Thanks for the trace window!");
        feedback.show();
        WaitFor([] { return false; }, 200);
        Save(&feedback, strOut, "feedback");
    }
}

// Find Computers with the program's own scan, inside qv-smb-ws: the workgroup of the Samba
// servers and its two computers.
int SaveFindComputers(const test::CTempDir& dir, const QString& strOut)
{
    // libsmbclient reads ~/.smb/smb.conf: broadcast lookups on the test bridge only.
    std::filesystem::create_directories(dir / ".smb");
    test::WriteFile(dir / ".smb" / "smb.conf",
                    test::ReadFile("/run/qv-tools-smb/client/.smb/smb.conf"));
    CBackgroundWork work(GetSettings());
    CFindComputersDlg find(
        work.Scan(), [](const std::string& strName) { return strName == "QV-SMB-H2"; },
        [](const std::string&) {});
    // Wide enough for the Description column beside the others' widths.
    find.resize(880, find.height());
    find.show();
    const bool bListed = WaitFor(
        [&]
        {
            const QAbstractItemModel* pModel = find.ComputerList()->model();
            int nServers = 0;
            for (int i = 0; i < pModel->rowCount(); ++i)
                nServers += pModel->index(i, 0).data().toString().startsWith("QV-SMB-") ? 1 : 0;
            return nServers == 2;
        },
        90000);
    if (!bListed)
        std::fprintf(stderr, "qv_screenshots: the workgroup's computers were not listed\n");
    find.ComputerList()->selectRow(0);
    WaitFor([] { return false; }, 200);
    Save(&find, strOut, "find-computers");
    return bListed ? 0 : 1;
}
} // namespace

// A sleeping process of the given name (a copy of sleep in dir), for the process windows.
pid_t StartNamed(const std::filesystem::path& dir, const std::string& strName)
{
    const std::filesystem::path path = dir / strName;
    std::error_code ec;
    std::filesystem::copy_file("/bin/sleep", path, std::filesystem::copy_options::skip_existing,
                               ec);
    chmod(path.c_str(), 0755);
    const std::string strPath = path.string();
    char* argv[] = {const_cast<char*>(strPath.c_str()), const_cast<char*>("120"), nullptr};
    pid_t pid = 0;
    return posix_spawn(&pid, strPath.c_str(), nullptr, nullptr, argv, environ) == 0 ? pid : -1;
}

// The same as the hosts' test user, whose login can read its executable's path.
pid_t StartNamedAs(const std::filesystem::path& dir, const std::string& strName,
                   const std::string& strUser)
{
    const passwd* pUser = getpwnam(strUser.c_str());
    if (!pUser)
        return StartNamed(dir, strName);
    const uid_t nUid = pUser->pw_uid;
    const gid_t nGid = pUser->pw_gid;
    const std::filesystem::path path = dir / strName;
    std::error_code ec;
    std::filesystem::copy_file("/bin/sleep", path, std::filesystem::copy_options::skip_existing,
                               ec);
    chmod(path.c_str(), 0755);
    const pid_t pid = fork();
    if (pid == 0)
    {
        if (setgid(nGid) != 0 || setuid(nUid) != 0)
            _exit(127);
        char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("120"), nullptr};
        execv(path.c_str(), argv);
        _exit(127);
    }
    return pid;
}

void EndChild(pid_t pid)
{
    if (pid > 0 && kill(pid, SIGKILL) == 0)
        waitpid(pid, nullptr, 0);
}

// The search window over three hosts (one that nobody answers for) with a tree of its own under
// /tmp, which the namespace hosts share; the file and process details of qv-host1.
void SaveSearchWindows(const test::CTestHosts& hosts, const QString& strOut)
{
    if (hosts.strHost1.empty())
        return;
    CRecordingUserInterface boxes;
    SetUserInterface(&boxes);
    char szTemplate[] = "/tmp/qv-shots-XXXXXX";
    if (!mkdtemp(szTemplate))
        return;
    const std::filesystem::path root = szTemplate;
    for (const char* psz : {"projects/q3", "projects/q4", "archive/2025"})
        std::filesystem::create_directories(root / psz);
    test::WriteFile(root / "projects/q3/qvshot-report.txt", std::string(18342, 'x'));
    test::WriteFile(root / "projects/q4/qvshot-report.txt", std::string(1203, 'x'));
    test::WriteFile(root / "archive/2025/qvshot-report.txt", std::string(734211, 'x'));
    chmod(root.c_str(), 0755);
    auto host = [&](const std::string& strAddress)
    {
        tools::CWmiHost item;
        item.strAddress = strAddress;
        item.strUser = hosts.strUser;
        item.strPassword = hosts.strPassword;
        item.nTimeoutMs = 4000;
        return item;
    };
    {
        CSearchDlg search({{"qv-host1", host(hosts.strHost1)},
                           {"qv-host2", host(hosts.strHost2)},
                           {"qv-unused", host(hosts.strUnused)}});
        search.setAttribute(Qt::WA_DeleteOnClose, false);
        search.show();
        search.TypeBox()->setCurrentIndex(ST_FILES);
        search.DriveBox()->setCurrentIndex(0);
        search.CriteriaBox()->setEditText("qvshot-report.txt");
        search.Search();
        WaitFor([&] { return search.SearchButton()->isEnabled(); }, 120000);
        search.HostList()->selectRow(0);
        WaitFor([] { return false; }, 300);
        Save(&search, strOut, "search-window");
        if (CDetailsDlg* pDetails = search.ShowDetails(0))
        {
            pDetails->setAttribute(Qt::WA_DeleteOnClose, false);
            pDetails->List()->selectRow(0);
            WaitFor([] { return false; }, 300);
            Save(pDetails, strOut, "search-file-details");
            delete pDetails;
        }

        std::vector<pid_t> arrPids = {StartNamedAs(root, "qvshot-worker", hosts.strUser),
                                      StartNamedAs(root, "qvshot-worker", hosts.strUser)};
        search.TypeBox()->setCurrentIndex(ST_PROCESSES);
        search.CriteriaBox()->setEditText("qvshot-worker");
        search.Search();
        WaitFor([&] { return search.SearchButton()->isEnabled(); }, 60000);
        if (CDetailsDlg* pDetails = search.ShowDetails(0))
        {
            pDetails->setAttribute(Qt::WA_DeleteOnClose, false);
            pDetails->List()->selectRow(0);
            WaitFor([] { return false; }, 300);
            Save(pDetails, strOut, "search-process-details");
            delete pDetails;
        }
        for (pid_t pid : arrPids)
            EndChild(pid);
        search.reject();
    }
    WaitFor([] { return tools::CWmiOperationBase::LiveWorkers() == 0; }, 30000);
    SetUserInterface(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

// "Terminate..." on the main window's process list: the menu, then the question, answered Yes.
void SaveTerminate(CQuorvaneDlg& window, const QString& strOut)
{
    const std::filesystem::path root = std::filesystem::temp_directory_path();
    const pid_t pid = StartNamed(root, "qvshot-victim");
    // The compact layout shot left the process list hidden.
    window.ApplyLayout();
    window.resize(1100, 680);
    window.HostView()->selectRow(0);
    CListView* pProcesses = window.ProcessView();
    auto findRow = [&]
    {
        for (int i = 0; i < pProcesses->model()->rowCount(); ++i)
            if (pProcesses->model()->index(i, 0).data().toString() == "qvshot-victim")
                return i;
        return -1;
    };
    if (!WaitFor([&] { return findRow() >= 0; }, 20000))
    {
        EndChild(pid);
        return;
    }
    pProcesses->selectRow(findRow());
    pProcesses->scrollTo(pProcesses->currentIndex());
    const QRect rect = pProcesses->visualRect(pProcesses->currentIndex());
    window.ProcessMenu()->popup(pProcesses->viewport()->mapToGlobal(rect.center()));
    WaitFor([] { return false; }, 300);
    Save(&window, strOut, "process-menu-window");
    Save(window.ProcessMenu(), strOut, "process-menu");
    window.ProcessMenu()->hide();
    auto* pTimer = new QTimer;
    pTimer->setInterval(50);
    QObject::connect(pTimer, &QTimer::timeout,
                     [pTimer, strOut]
                     {
                         auto* pBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                         if (!pBox)
                             return;
                         pTimer->stop();
                         pTimer->deleteLater();
                         WaitFor([] { return false; }, 200);
                         Save(pBox, strOut, "terminate-question");
                         pBox->button(QMessageBox::Yes)->click();
                     });
    pTimer->start();
    window.OnTerminateProcess();
    int nStatus = 0;
    WaitFor([&] { return waitpid(pid, &nStatus, WNOHANG) != 0; }, 10000);
    EndChild(pid);
    std::error_code ec;
    std::filesystem::remove(root / "qvshot-victim", ec);
}

// The log database of the run: the default SQLite data source (under the temporary HOME) with
// both tables, written by the program's own writers while the main window runs. False when it
// cannot be set up.
bool SetUpLogDatabase()
{
    std::string strError;
    if (dblog::EnsureDefaultDataSource(strError) < 0)
    {
        std::fprintf(stderr, "qv_screenshots: no log data source: %s\n", strError.c_str());
        return false;
    }
    dblog::OdbcDatabase db;
    CRecordingUserInterface ui;
    if (db.Connect(dblog::kDefaultDataSourceName) != 0 || dblog::CreateActivityTable(db, ui) != 0 ||
        dblog::CreateReportTable(db, ui) != 0)
    {
        std::fprintf(stderr, "qv_screenshots: log tables: %s\n", db.GetLastError().c_str());
        return false;
    }
    Settings& settings = GetSettings();
    settings.ActivityType = 1;
    settings.ReportType = 1;
    settings.ActivityDsn = dblog::kDefaultDataSourceName;
    settings.ReportDsn = dblog::kDefaultDataSourceName;
    settings.ActivityLevel = 3;
    settings.ReportInterval = 1;
    return true;
}

// UDP datagrams to the host's discard port for nSeconds, at a rate that rises and falls, so its
// receive rate has a shape to graph. Only to the test network.
void SendTraffic(const std::string& strAddress, int nSeconds)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(9);
    if (fd < 0 || inet_pton(AF_INET, strAddress.c_str(), &addr.sin_addr) != 1 ||
        strAddress.rfind("10.77.", 0) != 0)
    {
        if (fd >= 0)
            close(fd);
        return;
    }
    std::vector<char> arrPayload(1200, 'q');
    const int nSteps = nSeconds * 10;
    for (int i = 0; i < nSteps; ++i)
    {
        const double dPhase = static_cast<double>(i) / nSteps;
        const int nDatagrams = static_cast<int>(40 * std::sin(dPhase * 3.14159) * (1.2 - dPhase));
        for (int k = 0; k < nDatagrams; ++k)
            sendto(fd, arrPayload.data(), arrPayload.size(), 0,
                   reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
        usleep(100000);
    }
    close(fd);
}

// Runs a log window's query and waits for its end.
bool RunLogQuery(CLogViewDlg& dlg)
{
    if (!dlg.RunQuery())
        return false;
    return WaitFor([&] { return !dlg.IsBusy(); }, 60000);
}

// The Activity Log, the Report Log as a table and as the graph of a namespace host's receive
// rate, and a host's Last Events, over the rows the writers wrote during the run.
void SaveLogWindows(CQuorvaneDlg& window, CSession& session, size_t nHost, const QString& strOut)
{
    const CHost* pHost = session.GetHost(nHost);
    const std::string strHost = pHost->GetDisplayText();
    {
        CActivityLogDlg activity(&window);
        activity.setAttribute(Qt::WA_DeleteOnClose, false);
        activity.resize(900, 520);
        activity.LevelBox()->setCurrentIndex(2);
        activity.SetPreset(0);
        activity.show();
        if (!RunLogQuery(activity))
            std::fprintf(stderr, "qv_screenshots: the activity query did not end\n");
        WaitFor([] { return false; }, 300);
        Save(&activity, strOut, "activity-log");
    }
    {
        CReportLogDlg report(&window);
        report.setAttribute(Qt::WA_DeleteOnClose, false);
        report.resize(900, 520);
        report.SetHostPattern(QString::fromStdString(strHost));
        report.SetResource(9); // Network - Receive
        report.SetPreset(0);
        report.SetPresentation(CReportLogDlg::kText);
        report.show();
        if (!RunLogQuery(report))
            std::fprintf(stderr, "qv_screenshots: the report query did not end\n");
        WaitFor([] { return false; }, 300);
        Save(&report, strOut, "report-log-table");
        report.SetPresentation(CReportLogDlg::kGraph);
        WaitFor([] { return false; }, 300);
        Save(&report, strOut, "report-log-graph");
    }
    {
        CLastEventsDlg events(
            pHost->GetId(),
            [&session](uint64_t nId, std::string& strDisplay) -> const HostEventLog*
            {
                const CHost* p = session.FindHostById(nId);
                if (!p)
                    return nullptr;
                strDisplay = p->GetDisplayText();
                return &p->m_log;
            },
            &window);
        events.setAttribute(Qt::WA_DeleteOnClose, false);
        events.LevelBox()->setCurrentIndex(3);
        events.resize(760, 420);
        events.show();
        WaitFor([] { return false; }, 300);
        Save(&events, strOut, "last-events");
    }
    CLogQueryReaper::Instance().WaitAll();
}

int main(int argc, char** argv)
{
    test::CTempDir dir;
    setenv("QUORVANE_CONFIG_DIR", (dir / "config").c_str(), 1);
    setenv("HOME", dir.Path().c_str(), 1);
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    const bool bFindComputers = argc > 1 && std::string(argv[1]) == "--find-computers";
    if (bFindComputers)
    {
        // No mDNS: the system bus's avahi would browse the workstation's own network.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/qv-screenshots-bus", 1);
    }
    dblog::FollowHomeForUserDataSources(); // the settings pages may create the SQLite source
    QApplication app(argc, argv);
    const int nOutArg = bFindComputers ? 2 : 1;
    const QString strOut = argc > nOutArg ? argv[nOutArg] : "build/screenshots";
    QDir().mkpath(strOut);
    if (bFindComputers)
        return SaveFindComputers(dir, strOut);

    CGuiBridge bridge;
    CTray tray;
    CQtUserInterface ui(bridge, &tray);
    CSession session;
    session.m_pUi = &ui;
    const bool bLogs = SetUpLogDatabase();
    CLogWriters writers;
    if (bLogs)
    {
        writers.Start();
    }
    auto pWindow = std::make_unique<CQuorvaneDlg>(session, &tray, bLogs ? &writers : nullptr);
    CQtMessageTarget target(
        bridge, [&](const CMessage& msg) { return pWindow->HandleMessage(msg); },
        [&](const std::vector<CMessage>& arr) { pWindow->HandleMessages(arr); });
    SetMainTarget(&target);

    test::CTestHosts hosts;
    std::string strError;
    std::vector<std::string> arrNames = {"localhost"};
    if (test::LoadTestHosts(hosts, strError))
        arrNames.insert(arrNames.end(), {hosts.strHost1, hosts.strHost2});
    else
        std::fprintf(stderr, "qv_screenshots: no namespace hosts: %s\n", strError.c_str());
    for (const std::string& strName : arrNames)
    {
        CHost host;
        bool bLogin = strName != "localhost";
        host.Setup(strName, bLogin ? hosts.strUser : "", bLogin ? hosts.strPassword : "", bLogin,
                   false);
        session.AddHost(host)->StartMonitoring();
    }
    pWindow->resize(1100, 680);
    pWindow->show();
    pWindow->Rebuild();
    const int nHosts = static_cast<int>(arrNames.size());
    WaitFor(
        [&]
        {
            int nValid = 0;
            for (size_t i = 0; i < session.GetHostCount(); ++i)
                nValid += session.GetHost(i)->m_bValuesValid ? 1 : 0;
            return nValid == nHosts;
        },
        60000);
    pWindow->HostView()->selectRow(0);
    WaitFor([&] { return pWindow->ProcessView()->model()->rowCount() > 5; }, 30000);
    WaitFor([] { return false; }, 2500); // two refreshes, so rates are shown
    Save(pWindow.get(), strOut, "main-window");

    if (bLogs && arrNames.size() > 1)
    {
        // Report rows of every host each second (the window's refresh makes them, so its loop
        // keeps running) while the first namespace host receives.
        std::atomic<bool> bSent{false};
        std::thread traffic(
            [&]
            {
                SendTraffic(hosts.strHost1, 30);
                bSent = true;
            });
        WaitFor([&] { return bSent.load(); }, 40000);
        traffic.join();
        WaitFor([] { return false; }, 3000);
        SaveLogWindows(*pWindow, session, 1, strOut);
    }

    pWindow->HostView()->selectRow(0);
    pWindow->UpdateHostMenu();
    pWindow->HostMenu()->adjustSize();
    Save(pWindow->HostMenu(), strOut, "host-menu");
    tray.SetWindowHidden(false);
    tray.Menu()->adjustSize();
    Save(tray.Menu(), strOut, "tray-menu");

    GetSettings().DisableProcesses = true;
    pWindow->ApplyLayout();
    pWindow->resize(pWindow->minimumWidth(), pWindow->height());
    WaitFor([] { return false; }, 1200);
    Save(pWindow.get(), strOut, "compact-layout");
    GetSettings().DisableProcesses = false;

    // A failure notice as the tray shows it: the title and text the window words for a host
    // whose port probes failed.
    CFailureText failure = DescribeFailure(MR_PORTS, 0, "qv-host2", 15, true);
    QWidget balloon;
    balloon.setObjectName("Balloon");
    balloon.setStyleSheet("#Balloon { background: #ffffe1; border: 1px solid #888; }");
    auto* pLayout = new QVBoxLayout(&balloon);
    auto* pTitle = new QLabel(QString::fromStdString(failure.strTitle));
    QFont font = pTitle->font();
    font.setBold(true);
    pTitle->setFont(font);
    auto* pIcon = new QLabel;
    pIcon->setPixmap(AppIcon().pixmap(32, 32));
    pLayout->addWidget(pIcon);
    pLayout->addWidget(pTitle);
    pLayout->addWidget(new QLabel(QString::fromStdString(failure.strText)));
    balloon.show();
    WaitFor([] { return false; }, 200);
    Save(&balloon, strOut, "failure-balloon");

    CWaitProgress progress;
    progress.m_bBusy1 = 1;
    progress.SetMessage("Connecting to qv-host1...");
    CWaitDlg wait(progress);
    wait.show();
    WaitFor([] { return false; }, 1300);
    Save(&wait, strOut, "wait-dialog");
    progress.m_bBusy1 = 0;
    WaitFor([&] { return !wait.isVisible(); }, 2000);

    SetUserInterface(&ui);
    SaveShutdownDialogs(hosts, strOut);
    SetUserInterface(nullptr);

    // The host dialogs on a namespace host (the workstation when there is none), with a rule on
    // its first adapter.
    {
        const CHost& shown = *session.GetHost(session.GetHostCount() > 1 ? 1 : 0);
        CHost copy;
        copy = shown;
        CRule rule;
        rule.Set(RK_NET, RM_NET_RECEIVE, RD_ABOVE, 25, VU_PERCENT, 5, DU_MINUTES);
        session.AddRule(rule);
        copy.AddTrigger(RK_NET, 1, rule.m_strId);
        copy.m_notification.SetSettings(false, true, true, "admin@10.77.0.1");
        auto fnNoBox = [](QWidget*, const std::string&, unsigned) { return IDOK; };
        CTriggersDlg triggers(session, copy, fnNoBox, pWindow.get());
        triggers.show();
        WaitFor([] { return false; }, 300);
        Save(&triggers, strOut, "triggers-dialog");
        CRuleDlg addRule(session, RK_NET, nullptr, fnNoBox, pWindow.get());
        addRule.ValueEdit()->setText("10");
        addRule.DurationEdit()->setText("30");
        addRule.show();
        WaitFor([] { return false; }, 300);
        Save(&addRule, strOut, "add-rule-dialog");
        CHostSettingsDlg settings(copy, pWindow.get());
        settings.show();
        WaitFor([] { return false; }, 300);
        Save(&settings, strOut, "host-settings-dialog");
    }

    // Every page of the settings dialog.
    {
        CSettingsDlg settingsDlg(GetSettings(), pWindow.get());
        settingsDlg.resize(760, 540);
        settingsDlg.show();
        for (const CSettingsPageInfo& page : SettingsPageTable())
        {
            settingsDlg.SelectPage(page.nPage);
            WaitFor([] { return false; }, 200);
            const QByteArray name = ("settings-" + QString(page.pszTitle).toLower()).toUtf8();
            Save(&settingsDlg, strOut, name.constData());
        }
    }

    SaveSearchWindows(hosts, strOut);
    SaveTerminate(*pWindow, strOut);
    SaveToolWindows(pWindow.get(), strOut);

    bridge.Close();
    SetMainTarget(nullptr);
    writers.Stop();
    session.StopAll();
    pWindow.reset();
    return 0;
}
