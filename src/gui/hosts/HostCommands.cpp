/*
 * Runs the host menu commands that need a dialog or launch a tool. LearnResources returns a
 * private copy of the host, running an inventory under a wait dialog when the host's values are
 * not valid yet. EditTriggers and EditHostSettings let a dialog edit that copy. On OK they look
 * the live host up again by id and copy over only the edited parts. Tool commands take the host's
 * names and credentials under its lock and show any launch failure text in a box. Every modal
 * dialog passes through fnBeforeDialog before it runs.
 */
#include "gui/hosts/HostCommands.h"

#include <QTimer>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "common/UserInterface.h"
#include "common/WaitProgress.h"
#include "gui/common/WaitDlg.h"
#include "gui/hosts/HostSettingsDlg.h"
#include "gui/hosts/TriggersDlg.h"
#include "hosts/Session.h"
#include "platform/shell/Shell.h"
#include "settings/Settings.h"

namespace qv::gui
{
namespace
{
// The hook runs before exec so it can prepare or drive the dialog. The result is exec's code, such
// as QDialog::Accepted.
int RunDialog(const CHostCommandContext& context, QDialog& dlg)
{
    if (context.fnBeforeDialog)
        context.fnBeforeDialog(&dlg);
    return dlg.exec();
}

// The askpass helper installed beside the program, if any.
std::string AskpassHelper()
{
    // Returns an empty string when the program path is unknown, or when the helper beside it lacks
    // execute permission.
    const std::string strProgram = shell::GetProgramPath();
    if (strProgram.empty())
        return {};
    const std::filesystem::path path =
        std::filesystem::path(strProgram).parent_path() / "quorvane-askpass";
    return access(path.c_str(), X_OK) == 0 ? path.string() : std::string();
}

// An empty text means the launch succeeded, and no box is shown.
void ShowFailure(const CHostCommandContext& context, const std::string& strText)
{
    if (!strText.empty())
        context.fnBox(context.pParent, strText, MB_OK | MB_ICONWARNING);
}
} // namespace

CToolHost ToolHostOf(const CHost& host)
{
    // All five fields are read under the host's lock as one set. A nonzero m_bLogin gives true.
    std::lock_guard lock(host.m_cs);
    return {host.m_strName, host.m_strAddress, host.m_bLogin != 0, host.m_strUser,
            host.m_strPassword};
}

std::unique_ptr<CHost> LearnResources(const CHostCommandContext& context, uint64_t nHostId)
{
    // A null result means the id is no longer in the session.
    const CHost* pHost = context.session.FindHostById(nHostId);
    if (!pHost)
        return nullptr;
    // The copy is assigned from the live host, so the dialogs edit it without touching the live
    // host until their caller copies results back.
    std::unique_ptr<CHost> pCopy(context.session.CreateHost());
    *pCopy = *pHost;
    // When values are already known, the copy is returned without connecting.
    if (pHost->ValuesValid())
        return pCopy;
    // One run, no retries: the user waits for it.
    pCopy->m_nReconnectDelay = 0;
    // If the inventory thread cannot start, the message is shown and the copy is freed as pCopy
    // goes out of scope.
    if (!pCopy->StartThread(SM_INVENTORY))
    {
        context.fnBox(context.pParent, kMsgFailedToConnect, MB_OK | MB_ICONWARNING);
        return nullptr;
    }
    CWaitProgress progress;
    progress.SetMessage(kMsgConnectingToHost);
    // The timer below clears this flag once the copy's monitor stops or the copy is given up.
    progress.m_bBusy1 = 1;
    CWaitDlg dlg(progress, context.pParent);
    QTimer timer;
    timer.setInterval(kWaitPollMs / 2);
    QObject::connect(&timer, &QTimer::timeout,
                     [&]
                     {
                         // When Disconnect returns false, no thread is left to destroy the copy,
                         // so it is deleted here. In either case pCopy is now null, which the
                         // check after the dialog reads as cancelled.
                         if (progress.m_bCancelled && pCopy)
                         {
                             // Cancel does not wait for a host that may take a connect time-out
                             // to answer: the copy's thread destroys it when it ends.
                             CHost* p = pCopy.release();
                             if (!p->Disconnect(true))
                                 delete p;
                         }
                         // Polling stops once the copy is gone or its monitor has stopped.
                         if (!pCopy || !pCopy->MonitorRunning())
                         {
                             timer.stop();
                             progress.m_bBusy1 = 0;
                         }
                     });
    timer.start();
    const int nResult = RunDialog(context, dlg);
    // Stopping here ensures no further tick runs the lambda once the dialog has returned.
    timer.stop();
    if (!pCopy)
        return nullptr;
    if (nResult != QDialog::Accepted || pCopy->MonitorRunning())
    {
        // Closed some other way while the run went on (the window closing).
        CHost* p = pCopy.release();
        if (!p->Disconnect(true))
            delete p;
        return nullptr;
    }
    // The run ended but failed. The message is shown and the copy is freed on return.
    if (pCopy->MonitorFailed())
    {
        context.fnBox(context.pParent, kMsgFailedToConnect, MB_OK | MB_ICONWARNING);
        return nullptr;
    }
    return pCopy;
}

bool EditTriggers(const CHostCommandContext& context, uint64_t nHostId)
{
    std::unique_ptr<CHost> pCopy = LearnResources(context, nHostId);
    if (!pCopy)
        return false;
    CTriggersDlg dlg(context.session, *pCopy, context.fnBox, context.pParent);
    if (RunDialog(context, dlg) != QDialog::Accepted)
        return false;
    // The host is looked up again because it may have been removed while the dialogs were open.
    CHost* pHost = context.session.FindHostById(nHostId);
    if (!pHost)
        return false;
    // Trigger threads are stopped before the list is replaced. They are restarted below only if
    // the host's monitor is running.
    pHost->KillTriggerThreads(true);
    {
        // The copy's four notification fields are read under its own notification lock.
        std::lock_guard lock(pCopy->m_notification.m_cs);
        pHost->m_notification.SetSettings(
            pCopy->m_notification.m_bAudio != 0, pCopy->m_notification.m_bVisual != 0,
            pCopy->m_notification.m_bEmail != 0, pCopy->m_notification.m_strRecipients);
    }
    pHost->m_bTriggersActive = 1;
    // Triggers are removed from the last position down until the list is empty. The copy's
    // triggers are then added in its order.
    while (pHost->GetTriggerCount() > 0)
        pHost->RemoveTrigger(static_cast<int>(pHost->GetTriggerCount()) - 1);
    for (size_t i = 0; i < pCopy->GetTriggerCount(); ++i)
    {
        const CTrigger& trigger = pCopy->GetTrigger(i);
        pHost->AddTrigger(trigger.Kind(), trigger.Index(), trigger.RuleId());
    }
    if (pHost->MonitorRunning())
        pHost->StartTriggerThreads();
    return true;
}

bool EditHostSettings(const CHostCommandContext& context, uint64_t nHostId)
{
    std::unique_ptr<CHost> pCopy = LearnResources(context, nHostId);
    if (!pCopy)
        return false;
    CHostSettingsDlg dlg(*pCopy, context.pParent);
    if (RunDialog(context, dlg) != QDialog::Accepted)
        return false;
    CHost* pHost = context.session.FindHostById(nHostId);
    if (!pHost)
        return false;
    // Only the three report positions are taken. load() reads the copy's atomics.
    pHost->m_nReportCpu = pCopy->m_nReportCpu.load();
    pHost->m_nReportDisk = pCopy->m_nReportDisk.load();
    pHost->m_nReportNet = pCopy->m_nReportNet.load();
    return true;
}

void RunHostTool(const CHostCommandContext& context, uint64_t nHostId, HostTool tool)
{
    const CHost* pHost = context.session.FindHostById(nHostId);
    if (!pHost)
        return;
    CToolLaunch launch;
    BuildToolLaunch(tool, ToolHostOf(*pHost), AskpassHelper(), launch);
    // StartToolLaunch returns failure text, which is empty on success.
    ShowFailure(context, StartToolLaunch(launch, nullptr));
}

void RunCustomCommand(const CHostCommandContext& context, uint64_t nHostId)
{
    const CHost* pHost = context.session.FindHostById(nHostId);
    if (!pHost)
        return;
    CToolLaunch launch;
    // Environment names in the template are resolved with getenv, which gives null when a variable
    // is unset.
    BuildCustomCommand(
        GetSettings().CustomHostCmdRun.Get(), ToolHostOf(*pHost),
        [](const std::string& strName) { return std::getenv(strName.c_str()); }, launch);
    ShowFailure(context, StartToolLaunch(launch, nullptr));
}
} // namespace qv::gui
