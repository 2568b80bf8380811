// Remote search, terminate and delete: one operation per host and action, run on a worker thread
// of its own through the management-instrumentation layer (src/platform/wmi). The search window,
// the details window and the console commands create them; they only show what the operations
// report (WM_SEARCH_STATUS, the found lists, boxes through the user-interface service).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/MessageTarget.h"
#include "common/UserInterface.h"
#include "platform/wmi/WbemServices.h"

namespace qv::tools
{
inline constexpr const char* kMsgPortFailed = "Failed to connect to port 135 on host '%s'.";
inline constexpr const char* kMsgOpenFailed =
    "Failed to open connection to '%s'.\n\n%s. (error: 0x%08X)";
inline constexpr const char* kMsgSearchFailed =
    "Searching for \"%s\" failed on '%s'.\n\n%s. (error: 0x%08X)";
inline constexpr const char* kMsgProcessSearchFailed =
    "Searching for process \"%s\" failed on '%s'.\n\n%s. (error: 0x%08X)";
inline constexpr const char* kMsgDeleteFailed =
    "Failed to delete \"%s\" on '%s'.\n\n%s. (error: 0x%08X)";
inline constexpr const char* kMsgTerminateFailed =
    "Failed to terminate process \"%s\" on '%s'.\n\n%s. (error: 0x%08X)";
inline constexpr const char* kMsgDeleting = "Deleting \"%s\"...";
inline constexpr const char* kMsgTerminating = "Terminating process \"%s\"...";

// WM_SEARCH_STATUS: nWParam the status, nLParam the operation's window parameter, pSource the
// operation.
enum WmiStatus : int
{
    WMIS_NONE = -1, // nothing reported yet: the worker is still probing and connecting
    WMIS_STARTED = 0,
    WMIS_PROGRESS = 1,
    WMIS_CANCELLED = 2,
    WMIS_FAILED = 3,
    WMIS_COMPLETED = 4,
};

// The kinds of a file operation: the designed two, and a look-up by full name for the console's
// delete, which learns whether the path is a file or a folder.
enum WmiFileKind : int
{
    WFK_FOLDER = 0,
    WFK_FILE = 1,
    WFK_BY_PATH = 2,
};

// The text shown for a platform result in every failure message.
std::string WmiErrorText(uint32_t nResult);
// Meanings of Delete's and Terminate's return values; empty for a value without one.
std::string DeleteReturnText(uint32_t nValue);
std::string TerminateReturnText(uint32_t nValue);

// The query and object-path texts. The target is escaped inside its quotes, so it can never end
// the string and add conditions of its own.
std::string FileSearchQuery(const std::string& strTarget, bool bFiles, const std::string& strDrive);
std::string ProcessSearchQuery(const std::string& strTarget);
std::string TerminateNameQuery(const std::string& strTarget);
std::string PathLookupQuery(const std::string& strPath, bool bFiles);
std::string DeleteObjectPath(const std::string& strName, bool bFile);
std::string TerminateObjectPath(const std::string& strHandle);
// Digits only: a process id, terminated without a name query.
bool IsProcessId(const std::string& strTarget);

// A name as the user sees it: bytes that are not UTF-8, and control characters (a line break
// would pose as a second entry), become U+FFFD. The operation keeps the bytes.
std::string DisplayText(std::string_view str);

struct CFoundFile
{
    std::string strName; // full path, as bytes
    bool bFolder = false;
    uint64_t nSize = 0;
    std::optional<int64_t> timeCreation, timeModified, timeAccessed;
    bool bHidden = false;
};

struct CFoundProcess
{
    std::string strName;
    std::string strExecutablePath;
    uint32_t nProcessId = 0;
    int64_t nPriority = 0;
    uint64_t nWorkingSet = 0;     // bytes
    uint64_t nPeakWorkingSet = 0; // bytes
    std::optional<int64_t> timeCreation;
    std::string strCreationDate; // the text it was read from, for a later terminate's check
};

// A result list the worker appends to and a reader on another thread copies from.
template <class T> class CFoundList
{
public:
    void Append(std::vector<T>&& arrItems)
    {
        std::lock_guard lock(m_mutex);
        for (T& item : arrItems)
            m_arrItems.push_back(std::move(item));
    }
    size_t Size() const
    {
        std::lock_guard lock(m_mutex);
        return m_arrItems.size();
    }
    // The items from nFrom on: a window takes only what came since its last look.
    std::vector<T> Copy(size_t nFrom = 0) const
    {
        std::lock_guard lock(m_mutex);
        if (nFrom >= m_arrItems.size())
            return {};
        return std::vector<T>(m_arrItems.begin() + static_cast<std::ptrdiff_t>(nFrom),
                              m_arrItems.end());
    }
    void Clear()
    {
        std::lock_guard lock(m_mutex);
        m_arrItems.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<T> m_arrItems;
};

// Who and how: the host's address (also the credentials' domain), its user and clear password
// when its login flag is set (else empty: the user's own agent and keys), and transport settings.
struct CWmiHost
{
    std::string strAddress;
    std::string strUser;
    std::string strPassword;
    int nSshPort = 0;       // 0: ~/.ssh/config, else 22 (also the port raced against 135)
    int nTimeoutMs = 10000; // the probe, each connect and bounded answer
    std::string strSshDir;  // empty: $HOME/.ssh
    int nThreadPriority = 0;
};

using CLocatorFactory = std::function<std::unique_ptr<wmi::IWbemLocator>(const CWmiHost&)>;
// The real one: CWbemLocator with the host's transport settings.
std::unique_ptr<wmi::IWbemLocator> MakeWbemLocator(const CWmiHost& host);

// 0 when port 135 or the SSH port of the host accepts a connection (both tried at once,
// non-blocking), or at once for the workstation itself; -1 when neither does within nTimeoutMs;
// -2 when pCancel was set (seen within 100 ms).
int ProbeRemoteManagement(const std::string& strAddress, int nSshPort, int nTimeoutMs,
                          const std::atomic<int32_t>* pCancel);

// The worker frame shared by both operation classes: probe, connect, the action, disconnect,
// the final status. Created through Create() and held by shared pointers: the worker keeps its
// operation alive, so a window may cancel it and let go at once; the GUI thread never waits.
class CWmiOperationBase : public std::enable_shared_from_this<CWmiOperationBase>
{
public:
    virtual ~CWmiOperationBase();
    CWmiOperationBase(const CWmiOperationBase&) = delete;
    CWmiOperationBase& operator=(const CWmiOperationBase&) = delete;

    bool IsBusy() const { return m_bBusy.load() != 0; }
    // The worker has finished for good: status posted, nothing of the caller's touched after.
    bool Ended() const { return m_bEnded.load(); }
    void Cancel() { m_bCancel = 1; }
    bool Cancelled() const { return m_bCancel.load() != 0; }
    // The status last posted (WMIS_NONE before the first).
    int Status() const { return m_nStatus.load(); }
    int64_t Found() const { return m_nFound.load(); }
    uint32_t LastResult() const { return m_nLastResult.load(); }
    // A delete's or terminate's return value (0 until one came).
    uint32_t ReturnValue() const { return m_nReturnValue.load(); }
    std::string WaitMessage() const;
    // The text shown after a refused delete.
    std::string Message() const;
    const std::string& Address() const { return m_host.strAddress; }
    const std::string& Target() const { return m_strTarget; }
    int64_t WindowParam() const { return m_nWindowParam; }

    // Workers still running in the process (tests and the program's end wait for 0).
    static int LiveWorkers();

protected:
    CWmiOperationBase(CWmiHost host, std::string strTarget, IMessageTarget* pNotify,
                      int64_t nWindowParam, IUserInterface& ui, CLocatorFactory fnLocator);

    // The starter: busy set, cancel cleared, the wait message, the worker started; returns at
    // once. false when no thread could be started (the operation then ends as failed).
    bool StartWorker(std::string strWaitMessage, std::function<int()> fnAction,
                     std::function<std::string()> fnFailureText);
    void Post(int nStatus);
    // The action's failure: the platform result or a return value, with its text.
    int FailWith(uint32_t nCode, std::string strText = {});
    wmi::IWbemServices& Services() { return *m_pServices; }
    void AddFound(int64_t nCount) { m_nFound += nCount; }
    void SetReturnValue(uint32_t nValue) { m_nReturnValue = nValue; }
    void SetMessage(std::string strMessage);
    const std::string& HostText() const { return m_host.strAddress; }
    // The failure's text for the operation's box: the return value's meaning or the result's.
    std::string FailureText() const;

    std::string m_strTarget;
    std::atomic<int32_t> m_bCancel{0};

private:
    void Run(const std::function<int()>& fnAction,
             const std::function<std::string()>& fnFailureText);
    int Connect();
    int Disconnect();
    void Finish(int nStatus);
    void Box(const std::string& strText);

    CWmiHost m_host;
    IMessageTarget* m_pNotify;
    int64_t m_nWindowParam;
    IUserInterface& m_ui;
    CLocatorFactory m_fnLocator;
    std::unique_ptr<wmi::IWbemLocator> m_pLocator;
    std::unique_ptr<wmi::IWbemServices> m_pServices;
    std::atomic<int32_t> m_bBusy{0};
    std::atomic<bool> m_bEnded{false};
    std::atomic<int32_t> m_nStatus{WMIS_NONE};
    std::atomic<int64_t> m_nFound{0};
    std::atomic<uint32_t> m_nLastResult{0};
    std::atomic<uint32_t> m_nReturnValue{0};
    mutable std::mutex m_mutex; // the texts below
    std::string m_strWaitMessage;
    std::string m_strMessage;
    std::string m_strFailureText;
};

// Files and folders: search (FileName/Extension per the target's form, optionally one drive)
// and delete of one found item.
class CWmiOperation : public CWmiOperationBase
{
public:
    // nKind: WmiFileKind. strDrive "all" or "C:".."Z:". pResults receives what a search finds.
    static std::shared_ptr<CWmiOperation> Create(CWmiHost host, std::string strTarget, int nKind,
                                                 std::string strDrive,
                                                 std::shared_ptr<CFoundList<CFoundFile>> pResults,
                                                 IMessageTarget* pNotify, int64_t nWindowParam,
                                                 IUserInterface& ui = GetUserInterface(),
                                                 CLocatorFactory fnLocator = MakeWbemLocator);

    bool StartSearch();
    // Deletes exactly the item: a file with rm, a folder with rmdir (never recursive); an item
    // whose kind changed since it was found is refused.
    bool StartDelete(const CFoundFile& item);

    int Kind() const { return m_nKind; }
    const std::shared_ptr<CFoundList<CFoundFile>>& Results() const { return m_pResults; }

private:
    CWmiOperation(CWmiHost host, std::string strTarget, int nKind, std::string strDrive,
                  std::shared_ptr<CFoundList<CFoundFile>> pResults, IMessageTarget* pNotify,
                  int64_t nWindowParam, IUserInterface& ui, CLocatorFactory fnLocator);
    int Search();
    int Query(const std::string& strQuery, bool bFolders);
    int Delete();

    int m_nKind;
    std::string m_strDrive;
    std::shared_ptr<CFoundList<CFoundFile>> m_pResults;
};

// Processes: search by name, terminate by name or id.
class CWmiProcessOperation : public CWmiOperationBase
{
public:
    static std::shared_ptr<CWmiProcessOperation>
    Create(CWmiHost host, std::string strTarget,
           std::shared_ptr<CFoundList<CFoundProcess>> pResults, IMessageTarget* pNotify,
           int64_t nWindowParam, IUserInterface& ui = GetUserInterface(),
           CLocatorFactory fnLocator = MakeWbemLocator);

    bool StartSearch();
    // The target is a name (every process of that name) or an id. For an id, strExpectedName
    // and strExpectedCreation (the CIM date text a details row was read from) are what the user
    // saw: the host checks that the id still belongs to that process, else "Path not found".
    bool StartTerminate(std::string strExpectedName = {}, std::string strExpectedCreation = {});

    const std::shared_ptr<CFoundList<CFoundProcess>>& Results() const { return m_pResults; }

private:
    CWmiProcessOperation(CWmiHost host, std::string strTarget,
                         std::shared_ptr<CFoundList<CFoundProcess>> pResults,
                         IMessageTarget* pNotify, int64_t nWindowParam, IUserInterface& ui,
                         CLocatorFactory fnLocator);
    int Search();
    int Terminate();

    std::shared_ptr<CFoundList<CFoundProcess>> m_pResults;
    std::string m_strExpectedName;
    std::string m_strExpectedCreation;
};

// Read from one object of a query.
CFoundFile FoundFileFrom(const wmi::CWbemObject& object, bool bFolder);
CFoundProcess FoundProcessFrom(const wmi::CWbemObject& object);
} // namespace qv::tools
