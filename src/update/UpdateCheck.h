#pragma once

#include "common/MessageTarget.h"
#include "common/Messages.h"
#include "common/UserInterface.h"
#include "update/HttpForm.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace qv::update
{
inline constexpr uint32_t kUpdateIntervalSeconds = 604800; // 7 days
inline constexpr const char* kUpdateAvailableText =
    "Version %s is available for download. Do you want more information?"; // 57420
inline constexpr const char* kNeedInternetText =
    "You need to be connected to the internet for this to work."; // 57419
inline constexpr const char* kOpenBrowserText =
    "This will open your default web browser. Do you want to continue?"; // 57418
// What the update window shows when it has no page to show (the server and the reason).
inline constexpr const char* kUpdatePageFailedText = "Failed to get the update page from %s.\n%s";

// True when the last check (seconds since 1970, stored in 32 bits) is at least 7 days before
// nNow; the difference is taken in unsigned 32-bit arithmetic, so the 2106 wrap does not stop it.
bool IsUpdateCheckDue(uint32_t nLastCheck, int64_t nNow);

// "Action=CheckForUpdates&Protocol=1.0&Application=Quorvane&Version=1.4.2"
std::string UpdateRequestBody();
// Reads the newest version from the first 10 lines of a reply: the text between "<LATEST>" and
// "</LATEST>". False when a marker is missing or the text between them is empty.
bool ReadLatestVersion(const std::string& strReply, std::string& strVersion);
// The support page: base, script, "?Action=OnlineSupport&Protocol=...&Application=...&Version=..."
std::string SupportUrl(const CServerConfig& config);
// The update page as an address a browser can open: the script with the update request's fields
// as its query ("?Action=CheckForUpdates&Protocol=...&Application=...&Version=...").
std::string UpdatePageUrl(const CServerConfig& config);
// The page of the update window: the reply to the update request. Returns 0 with the page, -1
// when the request failed or *pAbort was set, -2 when the server answered outside 200..299;
// strError then holds kUpdatePageFailedText with the server and the reason.
int FetchUpdatePage(const CServerConfig& config, std::string& strPage, std::string& strError,
                    const std::atomic<bool>* pAbort = nullptr);

struct CUpdateCheckContext
{
    CServerConfig server;
    uint32_t nLastCheck = 0;                      // the LastUpdateCheck setting
    std::function<void(uint32_t)> storeLastCheck; // called on the worker thread
    std::function<bool()> isConnected = IsInternetConnected;
    std::function<int64_t()> now;          // seconds since 1970; default: the clock
    IUserInterface* pUi = nullptr;         // default GetUserInterface()
    IMessageTarget* pMainWindow = nullptr; // default GetMainTarget()
};

// Results of one update check.
enum UpdateCheckResult
{
    UC_CHECKED = 0,         // the reply was read and the time stored
    UC_NEWER_OFFERED = 1,   // as UC_CHECKED, and the user was asked about a newer version
    UC_NOT_DUE = 2,         // the last check is less than 7 days old
    UC_NOT_CONNECTED = 3,   // no network connection
    UC_REQUEST_FAILED = -1, // nothing stored
    UC_BAD_STATUS = -2,     // status outside 200..299; nothing stored
};

// Steps 3 to 5 of the check, run on the calling thread: request, reply, question, stored time.
int RunUpdateRequest(const CUpdateCheckContext& context, const std::atomic<bool>* pAbort = nullptr);

// The weekly check at start-up: tests age and connection at once, then requests on a worker
// thread at normal priority. The destructor cancels a request still running and joins.
class CBackgroundUpdateCheck
{
public:
    CBackgroundUpdateCheck() = default;
    ~CBackgroundUpdateCheck();
    CBackgroundUpdateCheck(const CBackgroundUpdateCheck&) = delete;
    CBackgroundUpdateCheck& operator=(const CBackgroundUpdateCheck&) = delete;

    // Returns UC_NOT_DUE or UC_NOT_CONNECTED when no request is made, 0 when the worker runs.
    int CheckForUpdatesInBackground(const CUpdateCheckContext& context);
    // Waits for the worker; returns its result, or UC_NOT_DUE when none ran.
    int Wait();
    // Ends a request still running (it returns UC_REQUEST_FAILED); does not wait.
    void Cancel() { m_bAbort = true; }

private:
    std::thread m_thread;
    std::atomic<bool> m_bAbort{false};
    int m_nResult = UC_NOT_DUE;
};

// The "Online support" command: refuses without a connection (57419), asks before opening the
// browser (57418). Returns 0 when opened, 1 when cancelled, -1 without connection, -2 when the
// browser could not be started.
int OpenOnlineSupport(const CServerConfig& config, IUserInterface& ui,
                      const std::function<bool()>& isConnected = IsInternetConnected,
                      const std::function<int(const std::string&)>& openUrl = {});
// Starts "xdg-open URL" without a shell; 0 when it started.
int OpenUrlInBrowser(const std::string& strUrl);
} // namespace qv::update
