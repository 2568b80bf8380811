/*
 * Opens each tool window on its first request and keeps it in a QPointer, which Qt resets to null
 * once the window is deleted, so the next request builds a fresh one. While a window lives,
 * requests only update it and bring it forward. The context supplies the server settings, browser,
 * scan and lookups each window is created with.
 */
#include "gui/tools/ToolWindows.h"

#include "app/MainWindowLogic.h"
#include "common/StringFormat.h"
#include "gui/common/MessageBox.h"
#include "gui/tools/FeedbackDlg.h"
#include "gui/tools/FindComputersDlg.h"
#include "gui/tools/ScanPortsDlg.h"
#include "gui/tools/TraceRouteDlg.h"
#include "update/UpdateCheck.h"

namespace qv::gui
{
namespace
{
// Shows a window that may be hidden behind others, or minimised.
void Activate(QWidget* pWindow)
{
    // Clears only the minimised flag, so a maximised window comes back maximised.
    pWindow->setWindowState(pWindow->windowState() & ~Qt::WindowMinimized);
    pWindow->show();
    pWindow->raise();
    pWindow->activateWindow();
}
} // namespace

CToolWindows::CToolWindows(QWidget* pMainWindow, CToolWindowsContext context)
    : QObject(pMainWindow), m_pMain(pMainWindow), m_context(std::move(context))
{
    // Empty callbacks get defaults here; an empty isConnected is instead treated as connected by
    // CheckForUpdates.
    if (!m_context.serverConfig)
        m_context.serverConfig = [] { return update::CServerConfig(); };
    if (!m_context.openUrl)
        m_context.openUrl = OpenUrlWithDesktop;
}

CToolWindows::~CToolWindows() = default;

void CToolWindows::CheckForUpdates()
{
    // An open window comes forward without a new connection check or a fresh read of the server
    // settings.
    if (m_pUpdate)
        return Activate(m_pUpdate);
    if (m_context.isConnected && !m_context.isConnected())
    {
        ShowMessageBox(m_pMain, update::kNeedInternetText, MB_OK | MB_ICONINFORMATION);
        return;
    }
    m_pUpdate = new CUpdateDlg(m_context.serverConfig(), m_context.openUrl, m_pMain);
    Activate(m_pUpdate);
}

void CToolWindows::OnlineSupport()
{
    CWindowBoxes boxes(m_pMain);
    const update::CServerConfig config = m_context.serverConfig();
    // The open callback's true or false becomes 0 or -1; a result of -2 from OpenOnlineSupport
    // gets its own error box naming the support address.
    const int nResult = update::OpenOnlineSupport(config, boxes, m_context.isConnected,
                                                  [this](const std::string& strUrl)
                                                  { return m_context.openUrl(strUrl) ? 0 : -1; });
    if (nResult == -2)
        ShowMessageBox(m_pMain, Format(kMsgFailedDocs, update::SupportUrl(config).c_str()),
                       MB_OK | MB_ICONERROR);
}

void CToolWindows::Feedback()
{
    if (!m_pFeedback)
        m_pFeedback = new CFeedbackDlg(m_context.serverConfig(), m_pMain);
    Activate(m_pFeedback);
}

bool CToolWindows::FindComputers()
{
    if (!m_context.pScan)
        return false;
    if (!m_pFind)
        m_pFind =
            new CFindComputersDlg(*m_context.pScan, m_context.isHost, m_context.addHost, m_pMain);
    Activate(m_pFind);
    return true;
}

void CToolWindows::ScanPorts(const std::string& strHost)
{
    // An open window is pointed at the new host; the connect time-out is read only when the window
    // is created.
    if (m_pScan)
        m_pScan->SetHost(strHost);
    else
        m_pScan = new CScanPortsDlg(strHost, m_pMain, m_context.nScanConnectTimeoutMs);
    Activate(m_pScan);
}

void CToolWindows::TraceRoute(const std::string& strTarget)
{
    if (m_pTrace)
        m_pTrace->SetTarget(strTarget);
    else
        m_pTrace = new CTraceRouteDlg(strTarget, m_context.traceLookup, m_pMain);
    Activate(m_pTrace);
}

void CToolWindows::Search(std::vector<CSearchHost> arrHosts)
{
    // An open search window keeps its own hosts and the new ones are dropped; an empty selection
    // opens nothing.
    if (m_pSearch)
        return Activate(m_pSearch);
    if (arrHosts.empty())
        return;
    m_pSearch = new CSearchDlg(std::move(arrHosts), m_pMain);
    Activate(m_pSearch);
}
} // namespace qv::gui
