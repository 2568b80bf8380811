#include "tools/ShutdownWorker.h"

#include <chrono>
#include <thread>

#include "common/StringFormat.h"

namespace qv::tools
{
namespace
{
using Clock = std::chrono::steady_clock;
constexpr int kStepMs = 100;

void Wipe(std::string& str)
{
    std::fill(str.begin(), str.end(), '\0');
    str.clear();
}
} // namespace

CShutdownWorker::CShutdownWorker(CShutdownJob job, IShutdownMonitors* pMonitors,
                                 CWaitProgress& progress, IUserInterface& ui)
    : m_job(std::move(job)), m_pMonitors(pMonitors), m_progress(progress), m_ui(ui),
      m_arrResults(m_job.arrHosts.size())
{
}

CShutdownWorker::~CShutdownWorker()
{
    for (CShutdownHost& host : m_job.arrHosts)
        Wipe(host.strPassword);
}

void CShutdownWorker::Show(size_t nHost, const std::string& strText,
                           const shutdown::CPlatformError& error)
{
    const std::string strBox = shutdown::SystemErrorBoxText(strText, error);
    m_arrResults[nHost].strBoxText = strBox;
    m_ui.MessageBox(strBox, MB_OK | MB_ICONWARNING);
}

void CShutdownWorker::Run()
{
    // No monitor may hold a connection while its host goes down.
    if (m_pMonitors)
        for (const CShutdownHost& host : m_job.arrHosts)
            if (host.nMonitorId != 0)
                m_pMonitors->StopMonitor(host.nMonitorId);
    for (size_t i = 0; i < m_job.arrHosts.size(); ++i)
        if (!RunHost(i))
            break;
    m_progress.m_bBusy1 = 0;
}

bool CShutdownWorker::RunHost(size_t nHost)
{
    const CShutdownHost& host = m_job.arrHosts[nHost];
    CShutdownHostResult& result = m_arrResults[nHost];
    const std::string strAddress = host.strAddress.empty() ? host.strName : host.strAddress;
    const char* pszName = host.strName.c_str();
    m_progress.SetMessage(Format(m_job.options.bRestart ? kMsgRestarting : kMsgShuttingDown,
                                 host.strDisplay.empty() ? pszName : host.strDisplay.c_str()));
    if (Cancelled())
        return false;

    if (m_pMonitors && host.nMonitorId != 0)
    {
        const auto timeEnd = Clock::now() + std::chrono::milliseconds(m_job.nTimeoutMs);
        while (!m_pMonitors->MonitorStopped(host.nMonitorId))
        {
            if (Cancelled())
            {
                result.nOutcome = SO_CANCELLED;
                return false;
            }
            if (Clock::now() >= timeEnd)
            {
                result.nOutcome = SO_FAILED;
                Show(nHost, Format(kMsgMonitorNotStopped, pszName, strAddress.c_str()),
                     {shutdown::SDE_TIMEOUT, shutdown::PlatformErrorText(shutdown::SDE_TIMEOUT)});
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
        }
    }

    // The identity: the host's own login, or the user's agent and keys as ssh would use them.
    ssh::CSshTarget target;
    target.strHost = strAddress;
    target.nPort = m_job.nPort;
    target.nTimeoutMs = m_job.nTimeoutMs;
    target.strSshDir = m_job.strSshDir;
    target.strUser = host.strUser;
    if (host.bLogin)
    {
        target.bUsePassword = true;
        target.strPassword = host.strPassword;
    }
    shutdown::CRemoteShutdown remote(std::move(target));
    Wipe(target.strPassword);

    // A cancel ends the wait for a host that does not answer; one that answered is in progress
    // and is handled to its end.
    int nRc = remote.Connect(&m_progress.m_bCancelled);
    if (nRc == shutdown::SDR_DONE)
        nRc = remote.CheckRight();
    if (nRc == shutdown::SDR_E_CANCELLED)
    {
        result.nOutcome = SO_CANCELLED;
        return false;
    }
    const shutdown::CPlatformError& error = remote.LastError();
    switch (nRc)
    {
    case shutdown::SDR_DONE:
        break;
    case shutdown::SDR_E_LOGON:
        result.nOutcome = SO_FAILED;
        Show(nHost, Format(kMsgLogonFailed, pszName, strAddress.c_str()), error);
        return true;
    case shutdown::SDR_E_RIGHT:
        result.nOutcome = SO_FAILED;
        Show(nHost, Format(kMsgGrantFailed, kRemoteShutdownRight, static_cast<int>(error.nCode)),
             error);
        return true;
    default:
        result.nOutcome = SO_FAILED;
        Show(nHost, Format(kMsgLsaOpenFailed, static_cast<int>(error.nCode)), error);
        return true;
    }

    // Its outcome is reported even when the run ends after it.
    nRc = remote.Initiate(m_job.options);
    if (nRc == shutdown::SDR_DONE)
        result.nOutcome = SO_DONE;
    else if (nRc == shutdown::SDR_NOT_CONFIRMED)
    {
        result.nOutcome = SO_NOT_CONFIRMED;
        const std::string strBox = shutdown::SystemErrorBoxText(
            Format(kMsgShutdownNotConfirmed, pszName, strAddress.c_str()), remote.LastError());
        result.strBoxText = strBox;
        m_ui.MessageBox(strBox, MB_OK | MB_ICONINFORMATION);
    }
    else
    {
        result.nOutcome = SO_FAILED;
        Show(nHost, Format(kMsgShutdownFailed, pszName, strAddress.c_str()), remote.LastError());
    }
    return !Cancelled();
}
} // namespace qv::tools
