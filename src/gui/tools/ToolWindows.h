#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <string>

#include "gui/tools/FeedbackDlg.h"
#include "gui/tools/FindComputersDlg.h"
#include "gui/tools/ScanPortsDlg.h"
#include "gui/tools/SearchDlg.h"
#include "gui/tools/TraceRouteDlg.h"
#include "gui/tools/UpdateDlg.h"
#include "tools/TraceRoute.h"
#include "update/HttpForm.h"

class QWidget;

namespace qv
{
namespace tools
{
class CComputerScan;
}
namespace gui
{
// What the tool windows need from the program.
struct CToolWindowsContext
{
    // The update server, read at each opening (the setting may change meanwhile).
    std::function<update::CServerConfig()> serverConfig;
    std::function<bool()> isConnected = update::IsInternetConnected;
    OpenUrlFn openUrl = OpenUrlWithDesktop;
    // The application's computer scan; null: Find Computers is not offered.
    tools::CComputerScan* pScan = nullptr;
    // Whether a computer of that name is in the session; adds one as the host list's Add does.
    std::function<bool(const std::string&)> isHost;
    std::function<void(const std::string&)> addHost;
    // Reverse lookups of trace hops; empty: the system's resolver.
    tools::CTracer::NameLookup traceLookup;
    // A probe's connect time-out in the port scan; 0: the scanner's own.
    int nScanConnectTimeoutMs = 0;
};

// Opens the windows of the network tools and of the update server beside the main window: each
// exists once, and a second request brings the open one to the front. The windows are the main
// window's children: they close with it.
class CToolWindows : public QObject
{
    Q_OBJECT
public:
    CToolWindows(QWidget* pMainWindow, CToolWindowsContext context);
    ~CToolWindows() override;

    // The computer scan Find Computers shows (the application's, once it is known).
    void SetComputerScan(tools::CComputerScan* pScan) { m_context.pScan = pScan; }
    // What the windows opened from now on are given (tests replace the browser and lookups).
    CToolWindowsContext& Context() { return m_context; }

    // "Check for Updates...": refuses without a network connection, else the update window.
    void CheckForUpdates();
    // "Online Support": asks before opening the support page in the browser.
    void OnlineSupport();
    void Feedback();
    // False when the program has no computer scan to show.
    bool FindComputers();
    // For the host selected in the host list.
    void ScanPorts(const std::string& strHost);
    void TraceRoute(const std::string& strTarget);
    // "Search..." for the hosts selected in the host list; an open search window comes to the
    // front with its own hosts.
    void Search(std::vector<CSearchHost> arrHosts);

    CUpdateDlg* UpdateWindow() const { return m_pUpdate; }
    CFeedbackDlg* FeedbackWindow() const { return m_pFeedback; }
    CFindComputersDlg* FindComputersWindow() const { return m_pFind; }
    CScanPortsDlg* ScanPortsWindow() const { return m_pScan; }
    CTraceRouteDlg* TraceRouteWindow() const { return m_pTrace; }
    CSearchDlg* SearchWindow() const { return m_pSearch; }

private:
    QWidget* m_pMain;
    CToolWindowsContext m_context;
    QPointer<CUpdateDlg> m_pUpdate;
    QPointer<CFeedbackDlg> m_pFeedback;
    QPointer<CFindComputersDlg> m_pFind;
    QPointer<CScanPortsDlg> m_pScan;
    QPointer<CTraceRouteDlg> m_pTrace;
    QPointer<CSearchDlg> m_pSearch;
};
} // namespace gui
} // namespace qv
