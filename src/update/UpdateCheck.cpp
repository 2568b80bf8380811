/*
 * Asks the program's web script whether a newer version exists, and opens its pages in a browser.
 * A background check first tests IsUpdateCheckDue and the connection, then runs RunUpdateRequest
 * on its own thread. That function posts the request, reads the version out of the reply, may ask
 * the user to update, and stores the time for the next due test.
 */
#include "update/UpdateCheck.h"

#include "common/StringFormat.h"
#include "common/Version.h"

#include <ctime>
#include <spawn.h>
#include <sys/wait.h>

// No POSIX header declares environ, and posix_spawnp needs it to pass this process's environment
// on.
extern char** environ;

namespace qv::update
{
bool IsUpdateCheckDue(uint32_t nLastCheck, int64_t nNow)
{
    // The difference is unsigned and wraps. A stored time ahead of the clock, such as 1000 with
    // now at 900, gives an age near 2^32 and so counts as due.
    uint32_t nAge = static_cast<uint32_t>(nNow) - nLastCheck;
    return nAge >= kUpdateIntervalSeconds;
}

std::string UpdateRequestBody()
{
    return Format("Action=CheckForUpdates&Protocol=%s&Application=%s&Version=%s", kProtocol,
                  kAppTitle, kVersion);
}

bool ReadLatestVersion(const std::string& strReply, std::string& strVersion)
{
    std::string strHead;
    size_t nPos = 0;
    // Only the first ten lines are read; each has a trailing CR dropped and is rejoined with '\n'.
    // So "<html>\r\n<LATEST> 2.1 </LATEST>" gives "2.1".
    for (int nLine = 0; nLine < 10 && nPos <= strReply.size(); ++nLine)
    {
        size_t nEnd = strReply.find('\n', nPos);
        std::string strLine =
            strReply.substr(nPos, nEnd == std::string::npos ? std::string::npos : nEnd - nPos);
        if (!strLine.empty() && strLine.back() == '\r')
            strLine.pop_back();
        if (nLine > 0)
            strHead += '\n';
        strHead += strLine;
        if (nEnd == std::string::npos)
            break;
        nPos = nEnd + 1;
    }
    static const std::string kOpen = "<LATEST>";
    static const std::string kClose = "</LATEST>";
    size_t nStart = strHead.find(kOpen);
    if (nStart == std::string::npos)
        return false;
    nStart += kOpen.size();
    size_t nStop = strHead.find(kClose, nStart);
    if (nStop == std::string::npos)
        return false;
    strVersion = Trim(std::string_view(strHead).substr(nStart, nStop - nStart));
    return !strVersion.empty();
}

std::string SupportUrl(const CServerConfig& config)
{
    return Format("%s%s?Action=OnlineSupport&Protocol=%s&Application=%s&Version=%s",
                  config.strBase.c_str(), config.strScriptPath.c_str(), kProtocol, kAppTitle,
                  kVersion);
}

std::string UpdatePageUrl(const CServerConfig& config)
{
    return config.strBase + config.strScriptPath + "?" + UpdateRequestBody();
}

int FetchUpdatePage(const CServerConfig& config, std::string& strPage, std::string& strError,
                    const std::atomic<bool>* pAbort)
{
    // Emptied first, so on failure the page is always empty and strError names the base address
    // and the reason.
    strPage.clear();
    CHttpReply reply;
    std::string strReason;
    int nResult = 0;
    if (PostForm(config, UpdateRequestBody(), reply, strReason, pAbort) != 0)
        nResult = -1;
    else if (reply.nStatus < 200 || reply.nStatus > 299)
    {
        strReason = Format(kServerStatusText, reply.nStatus);
        nResult = -2;
    }
    if (nResult != 0)
    {
        strError = Format(kUpdatePageFailedText, config.strBase.c_str(), strReason.c_str());
        return nResult;
    }
    strPage = std::move(reply.strBody);
    return 0;
}

int RunUpdateRequest(const CUpdateCheckContext& context, const std::atomic<bool>* pAbort)
{
    CHttpReply reply;
    std::string strError;
    if (PostForm(context.server, UpdateRequestBody(), reply, strError, pAbort) != 0)
        return UC_REQUEST_FAILED;
    if (reply.nStatus < 200 || reply.nStatus > 299)
        return UC_BAD_STATUS;
    int nResult = UC_CHECKED;
    std::string strLatest;
    // The test is plain text inequality: any version the server names other than this build's
    // counts as newer.
    if (ReadLatestVersion(reply.strBody, strLatest) && strLatest != kVersion)
    {
        nResult = UC_NEWER_OFFERED;
        IUserInterface& ui = context.pUi ? *context.pUi : GetUserInterface();
        if (ui.MessageBox(Format(kUpdateAvailableText, strLatest.c_str()),
                          MB_YESNO | MB_ICONQUESTION) == IDYES)
        {
            IMessageTarget* pMain = context.pMainWindow ? context.pMainWindow : GetMainTarget();
            // Yes only posts the update command to the main window; nothing happens when there is
            // no main target.
            if (pMain)
                pMain->Post({WM_COMMAND, kIdCheckForUpdates, 0, {}, nullptr});
        }
    }
    // Reached only after a reply in 200..299, whether or not a version was found. Failed requests
    // return earlier and leave the stored time alone.
    int64_t nNow = context.now ? context.now() : static_cast<int64_t>(time(nullptr));
    if (context.storeLastCheck)
        context.storeLastCheck(static_cast<uint32_t>(nNow));
    return nResult;
}

CBackgroundUpdateCheck::~CBackgroundUpdateCheck()
{
    // The flag aborts a running transfer through the progress callback, so the join doesn't wait
    // out the whole request timeout.
    m_bAbort = true;
    if (m_thread.joinable())
        m_thread.join();
}

int CBackgroundUpdateCheck::CheckForUpdatesInBackground(const CUpdateCheckContext& context)
{
    int64_t nNow = context.now ? context.now() : static_cast<int64_t>(time(nullptr));
    if (!IsUpdateCheckDue(context.nLastCheck, nNow))
        return UC_NOT_DUE;
    if (context.isConnected && !context.isConnected())
        return UC_NOT_CONNECTED;
    // A finished earlier check must be joined first, because assigning to a joinable std::thread
    // terminates the program.
    if (m_thread.joinable())
        m_thread.join();
    m_bAbort = false;
    // The context is copied into the thread, so the caller's copy may go away before the thread
    // ends.
    m_thread = std::thread([this, context] { m_nResult = RunUpdateRequest(context, &m_bAbort); });
    return 0;
}

int CBackgroundUpdateCheck::Wait()
{
    if (m_thread.joinable())
        m_thread.join();
    return m_nResult;
}

int OpenUrlInBrowser(const std::string& strUrl)
{
    pid_t pid = 0;
    std::string strProgram = "xdg-open";
    char* argv[] = {strProgram.data(), const_cast<char*>(strUrl.c_str()), nullptr};
    // argv needs writable strings, hence the copy of the program name; posix_spawnp searches PATH
    // for it.
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0)
        return -1;
    // xdg-open hands the URL to the browser and returns; reap it so it leaves no zombie.
    int nStatus = 0;
    waitpid(pid, &nStatus, 0);
    return WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0 ? 0 : -1;
}

int OpenOnlineSupport(const CServerConfig& config, IUserInterface& ui,
                      const std::function<bool()>& isConnected,
                      const std::function<int(const std::string&)>& openUrl)
{
    // Returns -1 when offline, after a notice; 1 when the user declines; -2 when the browser can't
    // be opened; 0 when the page opened. With no test given, the connection isn't checked.
    if (isConnected && !isConnected())
    {
        ui.MessageBox(kNeedInternetText, MB_OK | MB_ICONINFORMATION);
        return -1;
    }
    if (ui.MessageBox(kOpenBrowserText, MB_OKCANCEL | MB_ICONQUESTION) != IDOK)
        return 1;
    std::string strUrl = SupportUrl(config);
    int nOpened = openUrl ? openUrl(strUrl) : OpenUrlInBrowser(strUrl);
    return nOpened == 0 ? 0 : -2;
}
} // namespace qv::update
