#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "common/UserInterface.h"
#include "common/WaitProgress.h"
#include "settings/Settings.h"
#include "smtp/SMTPConnection.h"

namespace qv
{
// The Notification page's "Check...": connects with the page's server, port, security and (when
// "Login required" is set) login, then disconnects. nMessageId is 109, 57367 or 57365; strDetail
// the client's own text of a failure.
struct CSmtpCheckResult
{
    int nMessageId = 0;
    std::string strMessage;
    std::string strDetail;
};
CSmtpCheckResult CheckSmtpServer(const Settings& draft, smtp::CSMTPConnection& connection,
                                 uint32_t nTimeoutMs = 30000);

// A check of the settings dialog run on a thread of its own under the wait dialog. The thread
// keeps the job alive; Cancel (from the window's thread) aborts what can be aborted and lets the
// wait dialog close at once, while the thread ends on its own and its result is dropped.
class CBackgroundJob
{
public:
    using WorkFn = std::function<void(CBackgroundJob& job)>;
    static std::shared_ptr<CBackgroundJob> Start(WorkFn fnWork, std::function<void()> fnAbort = {});

    CWaitProgress& Progress() { return m_progress; }
    // The wait dialog's Cancel was pressed: abort, and no longer count as busy.
    void Cancel();
    bool IsCancelled() const { return m_progress.m_bCancelled != 0; }
    // Boxes the work asked for, shown by the window afterwards.
    CRecordingUserInterface& Ui() { return m_ui; }
    void SetResult(int nResult);
    int Result() const;

private:
    CBackgroundJob() = default;
    CWaitProgress m_progress;
    CRecordingUserInterface m_ui;
    std::function<void()> m_fnAbort;
    mutable std::mutex m_mutex;
    int m_nResult = 0;
};
} // namespace qv
