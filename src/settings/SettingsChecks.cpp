/*
 * Runs the settings dialog's SMTP check and the job that carries such checks on a detached thread.
 * CheckSmtpServer configures the connection from the draft, connects and then disconnects, and
 * maps the outcome to a message id and text. Start marks the job busy before its thread runs; the
 * thread clears busy when the work returns, and Cancel clears it at once. The result sits behind a
 * mutex because the worker writes it while the window reads it.
 */
#include "settings/SettingsChecks.h"

#include <thread>

#include "settings/SettingsPages.h"

namespace qv
{
CSmtpCheckResult CheckSmtpServer(const Settings& draft, smtp::CSMTPConnection& connection,
                                 uint32_t nTimeoutMs)
{
    const std::string strServer = draft.SMTPServer.Get();
    const int nPort = draft.SMTPPort;
    connection.SetTimeout(nTimeoutMs);
    connection.SetSecurity(draft.SMTPSecurity);
    CSmtpCheckResult result;
    bool bLogin = draft.SMTPLoginRequired;
    // Without "Login required", AUTH_NONE and empty credentials are passed, so a stored login is
    // never sent.
    if (!connection.Connect(strServer, bLogin ? smtp::AUTH_LOGIN : smtp::AUTH_NONE,
                            bLogin ? draft.SMTPLogin.Get() : "",
                            bLogin ? draft.SMTPPassword.Get() : "", nPort))
    {
        result.nMessageId = IDS_SMTP_CONNECT_FAILED;
        result.strDetail = connection.GetLastErrorText();
    }
    else if (!connection.Disconnect())
    {
        result.nMessageId = IDS_SMTP_DISCONNECT_FAILED;
        result.strDetail = connection.GetLastErrorText();
    }
    else
        result.nMessageId = IDS_SMTP_CHECK_OK;
    result.strMessage = SmtpCheckMessage(result.nMessageId, strServer, nPort);
    return result;
}

std::shared_ptr<CBackgroundJob> CBackgroundJob::Start(WorkFn fnWork, std::function<void()> fnAbort)
{
    // Plain new is used because the constructor is private, which make_shared cannot reach.
    std::shared_ptr<CBackgroundJob> pJob(new CBackgroundJob());
    pJob->m_fnAbort = std::move(fnAbort);
    pJob->m_progress.m_bBusy1 = 1;
    // The lambda holds its own shared_ptr, so the job lives until the work returns even if every
    // caller drops it.
    std::thread(
        [pJob, fnWork = std::move(fnWork)]
        {
            fnWork(*pJob);
            pJob->m_progress.m_bBusy1 = 0;
        })
        .detach();
    return pJob;
}

void CBackgroundJob::Cancel()
{
    m_progress.m_bCancelled = 1;
    if (m_fnAbort)
        m_fnAbort();
    // The window stops waiting now; a connect that cannot be aborted ends later, unseen.
    m_progress.m_bBusy1 = 0;
}

void CBackgroundJob::SetResult(int nResult)
{
    std::lock_guard lock(m_mutex);
    m_nResult = nResult;
}

int CBackgroundJob::Result() const
{
    std::lock_guard lock(m_mutex);
    return m_nResult;
}
} // namespace qv
