/*
 * Builds WQL queries and object paths for file, folder and process searches, deletes and process
 * terminations on a host, and runs each operation on a detached worker thread. StartWorker resets
 * the shared state and starts a thread that calls Run. Run probes the host's ports, connects
 * through the locator factory, runs the action, shows any message or failure text in a box,
 * disconnects and posts the final status. Query results arrive in batches from ExecQuery; each
 * batch is turned into CFoundFile or CFoundProcess records, appended to the shared result list and
 * announced with WMIS_PROGRESS. The window reads the wait text, message and failure text under
 * m_mutex while the worker writes them. Cancelling sets m_bCancel, which the probe, ConnectServer
 * and the queries are given.
 */
#include "tools/WmiOperation.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include "common/Messages.h"
#include "common/StringFormat.h"
#include "common/ThreadPriority.h"
#include "common/Utf8Text.h"
#include "common/Workstation.h"

namespace qv::tools
{
namespace
{
using Clock = std::chrono::steady_clock;
// poll waits at most this long per pass, so a cancel request is noticed within about this many
// milliseconds even under a long timeout.
constexpr int kSliceMs = 100;
constexpr int kManagementPort = 135;
// FoundFileFrom reads exactly these columns, so file and folder queries share them.
constexpr const char* kFileColumns =
    "SELECT CreationDate, FileSize, Hidden, LastAccessed, LastModified, Name FROM ";
constexpr const char* kDataFile = "CIM_DataFile";
constexpr const char* kDirectory = "Win32_Directory";
// Each ExecQuery in this file uses these flags, so results are read forward in batches as they
// arrive.
constexpr int32_t kQueryFlags = wmi::WBEM_FLAG_RETURN_IMMEDIATELY | wmi::WBEM_FLAG_FORWARD_ONLY;
// "Reason" of Terminate: the exit code a platform that has one gives the process; signals
// carry none, so it only documents the request.
constexpr uint64_t kTerminateReason = 1;

// Counts workers from StartWorker that have not yet dropped their operation. It rises before the
// thread is created and falls after the thread's reference is released, or when thread creation
// throws.
std::atomic<int> g_nLiveWorkers{0};

// Pairs a method's ReturnValue with the text shown for it.
struct CReturnText
{
    uint32_t nValue;
    const char* pszText;
};

// Delete treats a nonzero value missing from this table as success with no message.
constexpr CReturnText kDeleteTexts[] = {
    {2, "Access denied"},         {8, "Unspecified failure"},
    {9, "Invalid object"},        {10, "Object already exists"},
    {11, "File system not NTFS"}, {12, "Platform not Windows NT or Windows 2000"},
    {13, "Drive not the same"},   {14, "Directory not empty"},
    {15, "Sharing violation"},    {16, "Invalid start file"},
    {17, "Privilege not held"},   {21, "Invalid parameter"},
};

// Terminate counts only values listed here as a refusal; an unlisted nonzero value is still stored
// by SetReturnValue.
constexpr CReturnText kTerminateTexts[] = {
    {2, "Access denied"},  {3, "Insufficient privilege"}, {8, "Unknown failure"},
    {9, "Path not found"}, {21, "Invalid parameter"},
};

// Linear search that returns an empty string when the value is absent; for example, kDeleteTexts
// with 14 gives "Directory not empty", and with 3 gives "".
template <size_t N> std::string ReturnText(const CReturnText (&arr)[N], uint32_t nValue)
{
    for (const CReturnText& row : arr)
        if (row.nValue == nValue)
            return row.pszText;
    return {};
}

// Any property that is not a UInt variant reads as 0, so an absent property and a real 0 look
// alike.
uint64_t UIntOf(const wmi::CWbemObject& object, const char* pszName)
{
    wmi::CVariant value;
    object.Get(pszName, value);
    return value.nType == wmi::CVariant::UInt ? value.nValue : 0;
}

// Any property that is not a String variant reads as empty.
std::string StringOf(const wmi::CWbemObject& object, const char* pszName)
{
    wmi::CVariant value;
    object.Get(pszName, value);
    return value.nType == wmi::CVariant::String ? value.strValue : std::string();
}

// An empty or absent date gives nullopt without calling the parser; otherwise the result is
// whatever ParseCimDate returns.
std::optional<int64_t> TimeOf(const wmi::CWbemObject& object, const char* pszName)
{
    const std::string strText = StringOf(object, pszName);
    return strText.empty() ? std::nullopt : wmi::ParseCimDate(strText);
}

// Owns one descriptor and closes it on destruction, so each early return in ProbeRemoteManagement
// closes every socket opened so far. A negative descriptor is held but never closed.
class CSocket
{
public:
    explicit CSocket(int fd) : m_fd(fd) {}
    ~CSocket()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    CSocket(const CSocket&) = delete;
    CSocket& operator=(const CSocket&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};
} // namespace

// The Win32 and HRESULT forms of the same error share one text. Unknown codes get a generic line,
// so this never returns an empty string.
std::string WmiErrorText(uint32_t nResult)
{
    switch (nResult)
    {
    case wmi::RPC_S_SERVER_UNAVAILABLE:
    case wmi::HRESULT_RPC_S_SERVER_UNAVAILABLE:
        return "The RPC server is unavailable. If you are connecting through a firewall,\n"
               "please read about configuring DCOM for firewalls in the documentation";
    case wmi::WBEM_E_ACCESS_DENIED:
    case wmi::E_ACCESSDENIED:
        return "Access denied";
    case wmi::E_INVALIDARG:
        return "Invalid argument";
    case wmi::WBEM_E_INVALID_PARAMETER:
        return "Invalid parameter";
    case wmi::WBEM_E_TRANSPORT_FAILURE:
        return "RPC transport failure";
    case wmi::WBEM_E_LOCAL_CREDENTIALS:
        return "Cannot use login credentials for local connections";
    case wmi::REGDB_E_CLASSNOTREG:
        return "Windows Management Instrumentation (WMI) has not been installed";
    default:
        return "No additional error message";
    }
}

std::string DeleteReturnText(uint32_t nValue)
{
    return ReturnText(kDeleteTexts, nValue);
}

std::string TerminateReturnText(uint32_t nValue)
{
    return ReturnText(kTerminateTexts, nValue);
}

// Folder kind: FileName equals the whole target. For files, a target with no dot or a trailing dot
// is matched on FileName alone ("notes." stays "notes."). A leading dot matches on the extension
// only (".tar.gz" gives Extension "tar.gz"). Any other target splits at its last dot ("a.b.txt"
// gives FileName "a.b" and Extension "txt").
std::string FileSearchQuery(const std::string& strTarget, bool bFiles, const std::string& strDrive)
{
    std::string strQuery;
    if (!bFiles)
        strQuery = Format("%s%s WHERE FileName = \"%s\"", kFileColumns, kDirectory,
                          wmi::WqlEscape(strTarget).c_str());
    else
    {
        const size_t nLastDot = strTarget.rfind('.');
        if (nLastDot == std::string::npos || nLastDot + 1 == strTarget.size())
            strQuery = Format("%s%s WHERE FileName = \"%s\"", kFileColumns, kDataFile,
                              wmi::WqlEscape(strTarget).c_str());
        else if (strTarget.starts_with("."))
            strQuery = Format("%s%s WHERE Extension = \"%s\"", kFileColumns, kDataFile,
                              wmi::WqlEscape(strTarget.substr(1)).c_str());
        else
            strQuery = Format("%s%s WHERE FileName = \"%s\" AND Extension = \"%s\"", kFileColumns,
                              kDataFile, wmi::WqlEscape(strTarget.substr(0, nLastDot)).c_str(),
                              wmi::WqlEscape(strTarget.substr(nLastDot + 1)).c_str());
    }
    // The drive filter is added only for a two-character value ending in a colon: "C:" adds Drive
    // = "C:", while "" or "C:\\" adds nothing.
    if (strDrive.size() == 2 && strDrive[1] == ':')
        strQuery += Format(" AND Drive = \"%s\"", wmi::WqlEscape(strDrive).c_str());
    return strQuery;
}

// Each value placed between quotes in these builders goes through WqlEscape first.
std::string ProcessSearchQuery(const std::string& strTarget)
{
    return Format("SELECT CreationDate, ExecutablePath, Name, PeakWorkingSetSize, Priority, "
                  "ProcessId, WorkingSetSize FROM Win32_Process WHERE Name = \"%s\"",
                  wmi::WqlEscape(strTarget).c_str());
}

std::string TerminateNameQuery(const std::string& strTarget)
{
    return Format("SELECT Handle FROM Win32_Process WHERE Name = \"%s\"",
                  wmi::WqlEscape(strTarget).c_str());
}

// Matches the full Name, that is, the whole path, rather than FileName.
std::string PathLookupQuery(const std::string& strPath, bool bFiles)
{
    return Format("%s%s WHERE Name = \"%s\"", kFileColumns, bFiles ? kDataFile : kDirectory,
                  wmi::WqlEscape(strPath).c_str());
}

// The object path keys the class on Name, so the escaped full path selects the single object that
// Delete runs on.
std::string DeleteObjectPath(const std::string& strName, bool bFile)
{
    return Format("%s=\"%s\"", bFile ? "CIM_DataFile.Name" : "Win32_Directory.Name",
                  wmi::WqlEscape(strName).c_str());
}

// Terminate passes a digits-only target here unchanged as the Handle key, and otherwise passes
// each Handle found by TerminateNameQuery.
std::string TerminateObjectPath(const std::string& strHandle)
{
    return Format("%s=\"%s\"", "Win32_Process.Handle", wmi::WqlEscape(strHandle).c_str());
}

// Only ASCII digits pass, with no sign: "007" is an id and "-1" is a name. An empty target is
// false, so it is looked up as a name.
bool IsProcessId(const std::string& strTarget)
{
    return !strTarget.empty() && strTarget.find_first_not_of("0123456789") == std::string::npos;
}

std::string DisplayText(std::string_view str)
{
    std::string strOut;
    strOut.reserve(str.size());
    for (size_t i = 0; i < str.size();)
    {
        uint32_t nCode = 0;
        const size_t nLength = DecodeUtf8(str, i, nCode);
        // A zero length means the bytes at i did not decode; stepping one byte keeps the loop
        // moving forward.
        if (nLength == 0 || nCode < 0x20 || nCode == 0x7F)
        {
            AppendUtf8(strOut, 0xFFFD);
            i += nLength == 0 ? 1 : nLength;
            continue;
        }
        strOut.append(str.substr(i, nLength));
        i += nLength;
    }
    return strOut;
}

CFoundFile FoundFileFrom(const wmi::CWbemObject& object, bool bFolder)
{
    CFoundFile file;
    file.strName = StringOf(object, "Name");
    file.bFolder = bFolder;
    file.nSize = UIntOf(object, "FileSize");
    wmi::CVariant hidden;
    object.Get("Hidden", hidden);
    // Hidden counts only when the property is a Bool holding true.
    file.bHidden = hidden.nType == wmi::CVariant::Bool && hidden.bValue;
    file.timeCreation = TimeOf(object, "CreationDate");
    file.timeModified = TimeOf(object, "LastModified");
    file.timeAccessed = TimeOf(object, "LastAccessed");
    return file;
}

// Priority is read as unsigned and then widened. The creation date is kept both as raw CIM text
// and parsed.
CFoundProcess FoundProcessFrom(const wmi::CWbemObject& object)
{
    CFoundProcess process;
    process.strName = StringOf(object, "Name");
    process.strExecutablePath = StringOf(object, "ExecutablePath");
    process.nProcessId = static_cast<uint32_t>(UIntOf(object, "ProcessId"));
    process.nPriority = static_cast<int64_t>(UIntOf(object, "Priority"));
    process.nWorkingSet = UIntOf(object, "WorkingSetSize");
    process.nPeakWorkingSet = UIntOf(object, "PeakWorkingSetSize");
    process.strCreationDate = StringOf(object, "CreationDate");
    process.timeCreation = TimeOf(object, "CreationDate");
    return process;
}

// The locator is configured from the host's SSH port, timeout and key directory.
std::unique_ptr<wmi::IWbemLocator> MakeWbemLocator(const CWmiHost& host)
{
    wmi::CLocatorOptions options;
    options.nPort = host.nSshPort;
    options.nTimeoutMs = host.nTimeoutMs;
    options.strSshDir = host.strSshDir;
    return std::make_unique<wmi::CWbemLocator>(std::move(options));
}

// Returns 0 for the local workstation, without probing, or as soon as either port accepts a
// connection. Returns -2 when *pCancel turns nonzero while waiting. Returns -1 on a failed lookup,
// an unknown address family, a timeout or a poll error. Only the first resolved address is tried.
int ProbeRemoteManagement(const std::string& strAddress, int nSshPort, int nTimeoutMs,
                          const std::atomic<int32_t>* pCancel)
{
    if (IsWorkstation(strAddress))
        return 0;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* pResults = nullptr;
    if (getaddrinfo(strAddress.c_str(), nullptr, &hints, &pResults) != 0 || !pResults)
        return -1;
    sockaddr_storage address{};
    const socklen_t nLength = pResults->ai_addrlen;
    // The copy is clamped to the storage size; nLength is later passed unchanged to connect.
    std::memcpy(&address, pResults->ai_addr, std::min<size_t>(nLength, sizeof(address)));
    const int nFamily = pResults->ai_family;
    freeaddrinfo(pResults);

    // Both ports at once: a Windows-style host answers on 135, a Linux host on its SSH port.
    const int arrPorts[] = {kManagementPort, nSshPort > 0 ? nSshPort : 22};
    std::vector<std::unique_ptr<CSocket>> arrSockets;
    std::vector<pollfd> arrPending;
    for (int nPort : arrPorts)
    {
        sockaddr_storage target = address;
        if (nFamily == AF_INET)
            reinterpret_cast<sockaddr_in*>(&target)->sin_port = htons(static_cast<uint16_t>(nPort));
        else if (nFamily == AF_INET6)
            reinterpret_cast<sockaddr_in6*>(&target)->sin6_port =
                htons(static_cast<uint16_t>(nPort));
        else
            return -1;
        // If socket() fails, that port is dropped. If both ports are dropped, the wait loop never
        // runs and the result is -1.
        auto pSocket = std::make_unique<CSocket>(
            socket(nFamily, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (pSocket->Get() < 0)
            continue;
        // An immediate connect returns at once. Any error other than EINPROGRESS drops the port,
        // and CSocket closes the socket when pSocket goes out of scope.
        if (connect(pSocket->Get(), reinterpret_cast<sockaddr*>(&target), nLength) == 0)
            return 0;
        if (errno == EINPROGRESS)
        {
            arrPending.push_back({pSocket->Get(), POLLOUT, 0});
            arrSockets.push_back(std::move(pSocket));
        }
    }
    // One deadline covers both ports. A negative timeout counts as 0, so any pending connect gives
    // -1 on the first pass unless cancel is already set.
    const auto timeEnd = Clock::now() + std::chrono::milliseconds(std::max(0, nTimeoutMs));
    while (!arrPending.empty())
    {
        if (pCancel && pCancel->load() != 0)
            return -2;
        const auto nLeft =
            std::chrono::duration_cast<std::chrono::milliseconds>(timeEnd - Clock::now()).count();
        if (nLeft <= 0)
            return -1;
        // For example, a 1000 ms timeout gives up to ten 100 ms polls, with cancel checked before
        // each one.
        const int nReady = poll(arrPending.data(), arrPending.size(),
                                static_cast<int>(std::min<int64_t>(nLeft, kSliceMs)));
        // On EINTR, nReady is negative, so the scan below is skipped and the loop polls again.
        if (nReady < 0 && errno != EINTR)
            return -1;
        // i advances only past sockets with no events. After an erase, the next entry moves into
        // slot i, so it is examined without incrementing.
        for (size_t i = 0; nReady > 0 && i < arrPending.size();)
        {
            if (arrPending[i].revents == 0)
            {
                ++i;
                continue;
            }
            int nError = 0;
            socklen_t nSize = sizeof(nError);
            // SO_ERROR of 0 means the non-blocking connect finished. Any other value removes that
            // socket and keeps waiting for the other port.
            if (getsockopt(arrPending[i].fd, SOL_SOCKET, SO_ERROR, &nError, &nSize) == 0 &&
                nError == 0)
                return 0;
            arrPending.erase(arrPending.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    return -1;
}

CWmiOperationBase::CWmiOperationBase(CWmiHost host, std::string strTarget, IMessageTarget* pNotify,
                                     int64_t nWindowParam, IUserInterface& ui,
                                     CLocatorFactory fnLocator)
    : m_strTarget(std::move(strTarget)), m_host(std::move(host)), m_pNotify(pNotify),
      m_nWindowParam(nWindowParam), m_ui(ui), m_fnLocator(std::move(fnLocator))
{
}

// The password bytes are overwritten before the string is freed.
CWmiOperationBase::~CWmiOperationBase()
{
    std::fill(m_host.strPassword.begin(), m_host.strPassword.end(), '\0');
}

int CWmiOperationBase::LiveWorkers()
{
    return g_nLiveWorkers.load();
}

std::string CWmiOperationBase::WaitMessage() const
{
    std::lock_guard lock(m_mutex);
    return m_strWaitMessage;
}

std::string CWmiOperationBase::Message() const
{
    std::lock_guard lock(m_mutex);
    return m_strMessage;
}

void CWmiOperationBase::SetMessage(std::string strMessage)
{
    std::lock_guard lock(m_mutex);
    m_strMessage = std::move(strMessage);
}

// Text set by FailWith takes priority; with none set, the text comes from the last result code.
std::string CWmiOperationBase::FailureText() const
{
    std::lock_guard lock(m_mutex);
    return m_strFailureText.empty() ? WmiErrorText(m_nLastResult.load()) : m_strFailureText;
}

// Returns -1 so an action can end with return FailWith(...). An empty text lets FailureText fall
// back to WmiErrorText of the code.
int CWmiOperationBase::FailWith(uint32_t nCode, std::string strText)
{
    m_nLastResult = nCode;
    std::lock_guard lock(m_mutex);
    m_strFailureText = std::move(strText);
    return -1;
}

// Returns false when already busy or when the thread cannot start. The lambda holds
// shared_from_this, so the object must already be owned by a shared_ptr (see the Create functions)
// and stays alive until Run returns.
bool CWmiOperationBase::StartWorker(std::string strWaitMessage, std::function<int()> fnAction,
                                    std::function<std::string()> fnFailureText)
{
    if (IsBusy())
        return false;
    {
        std::lock_guard lock(m_mutex);
        m_strWaitMessage = std::move(strWaitMessage);
        m_strMessage.clear();
        m_strFailureText.clear();
    }
    m_bBusy = 1;
    m_bCancel = 0;
    m_bEnded = false;
    m_nStatus = WMIS_NONE;
    m_nFound = 0;
    m_nLastResult = 0;
    m_nReturnValue = 0;
    ++g_nLiveWorkers;
    try
    {
        // std::thread throws std::system_error when it cannot start. The catch undoes the count
        // and still finishes with WMIS_FAILED, so the window receives a final status.
        std::thread(
            [pSelf = shared_from_this(), fnAction = std::move(fnAction),
             fnFailureText = std::move(fnFailureText)]() mutable
            {
                {
                    // Released here, so the count drops only once the operation may be gone.
                    const std::shared_ptr<CWmiOperationBase> pOperation = std::move(pSelf);
                    pOperation->Run(fnAction, fnFailureText);
                }
                --g_nLiveWorkers;
            })
            .detach();
    }
    catch (const std::system_error&)
    {
        --g_nLiveWorkers;
        Finish(WMIS_FAILED);
        return false;
    }
    return true;
}

// The status is recorded even without a window. The message carries the status in wParam, the
// caller's nWindowParam in lParam, and this object as its source.
void CWmiOperationBase::Post(int nStatus)
{
    m_nStatus = nStatus;
    if (!m_pNotify)
        return;
    CMessage msg;
    msg.nId = WM_SEARCH_STATUS;
    msg.nWParam = nStatus;
    msg.nLParam = m_nWindowParam;
    msg.pSource = this;
    m_pNotify->Post(msg);
}

void CWmiOperationBase::Box(const std::string& strText)
{
    m_ui.MessageBox(strText, MB_OK | MB_ICONWARNING);
}

void CWmiOperationBase::Finish(int nStatus)
{
    // Busy is clear before the window hears of the end, so it finds no operation still busy.
    m_nStatus = nStatus;
    m_bBusy = 0;
    Post(nStatus);
    m_bEnded = true;
}

// Returns -3 when the factory gives no locator, reported under the not-installed code. Returns -4
// when ConnectServer fails or leaves no services; a success code with null services is stored as
// WBEM_E_FAILED.
int CWmiOperationBase::Connect()
{
    m_pLocator = m_fnLocator(m_host);
    if (!m_pLocator)
    {
        m_nLastResult = wmi::REGDB_E_CLASSNOTREG;
        return -3;
    }
    const uint32_t nResult = m_pLocator->ConnectServer(
        Format("\\\\%s\\ROOT\\CIMV2", m_host.strAddress.c_str()), m_host.strUser,
        m_host.strPassword, wmi::WBEM_FLAG_CONNECT_USE_MAX_WAIT, &m_bCancel, m_pServices);
    if (nResult != wmi::WBEM_S_NO_ERROR || !m_pServices)
    {
        m_nLastResult = nResult != wmi::WBEM_S_NO_ERROR ? nResult : wmi::WBEM_E_FAILED;
        return -4;
    }
    return 0;
}

int CWmiOperationBase::Disconnect()
{
    // The services go first: they hold the session the locator opened.
    m_pServices.reset();
    m_pLocator.reset();
    return 0;
}

// Runs on the worker thread in this order: priority, probe, connect, action, message, disconnect,
// finish. Each failure checks Cancelled first, so a cancel ends as WMIS_CANCELLED with no box.
// After a connect or action failure, the session is closed before the box is shown.
void CWmiOperationBase::Run(const std::function<int()>& fnAction,
                            const std::function<std::string()>& fnFailureText)
{
    SetCurrentThreadPriority(m_host.nThreadPriority);
    const std::string& strHost = m_host.strAddress;
    if (ProbeRemoteManagement(strHost, m_host.nSshPort, m_host.nTimeoutMs, &m_bCancel) != 0)
    {
        if (Cancelled())
            return Finish(WMIS_CANCELLED);
        Box(Format(kMsgPortFailed, strHost.c_str()));
        return Finish(WMIS_FAILED);
    }
    if (Cancelled())
        return Finish(WMIS_CANCELLED);
    if (Connect() != 0)
    {
        Disconnect();
        if (Cancelled())
            return Finish(WMIS_CANCELLED);
        const uint32_t nResult = m_nLastResult.load();
        Box(Format(kMsgOpenFailed, strHost.c_str(), WmiErrorText(nResult).c_str(), nResult));
        return Finish(WMIS_FAILED);
    }
    if (fnAction() != 0)
    {
        Disconnect();
        if (Cancelled())
            return Finish(WMIS_CANCELLED);
        Box(fnFailureText());
        return Finish(WMIS_FAILED);
    }
    // A message set by the action, such as a Delete return value, is shown even though the action
    // succeeded.
    const std::string strMessage = Message();
    if (!strMessage.empty())
        Box(strMessage);
    // Disconnect always returns 0, so reaching this line ends as WMIS_COMPLETED.
    Finish(Disconnect() != 0 ? WMIS_FAILED : WMIS_COMPLETED);
}

CWmiOperation::CWmiOperation(CWmiHost host, std::string strTarget, int nKind, std::string strDrive,
                             std::shared_ptr<CFoundList<CFoundFile>> pResults,
                             IMessageTarget* pNotify, int64_t nWindowParam, IUserInterface& ui,
                             CLocatorFactory fnLocator)
    : CWmiOperationBase(std::move(host), std::move(strTarget), pNotify, nWindowParam, ui,
                        std::move(fnLocator)),
      m_nKind(nKind), m_strDrive(std::move(strDrive)), m_pResults(std::move(pResults))
{
}

// Returns the shared_ptr owner that StartWorker's shared_from_this relies on.
std::shared_ptr<CWmiOperation>
CWmiOperation::Create(CWmiHost host, std::string strTarget, int nKind, std::string strDrive,
                      std::shared_ptr<CFoundList<CFoundFile>> pResults, IMessageTarget* pNotify,
                      int64_t nWindowParam, IUserInterface& ui, CLocatorFactory fnLocator)
{
    return std::shared_ptr<CWmiOperation>(
        new CWmiOperation(std::move(host), std::move(strTarget), nKind, std::move(strDrive),
                          std::move(pResults), pNotify, nWindowParam, ui, std::move(fnLocator)));
}

// No wait text. The failure text is built on the worker only after a failure, from FailureText and
// LastResult at that moment.
bool CWmiOperation::StartSearch()
{
    return StartWorker(
        {}, [this] { return Search(); },
        [this]
        {
            return Format(kMsgSearchFailed, DisplayText(m_strTarget).c_str(), HostText().c_str(),
                          FailureText().c_str(), LastResult());
        });
}

// The busy check comes before m_strTarget and m_nKind are overwritten, so a running worker does
// not see them change. The target stays replaced by the item's name after the delete.
bool CWmiOperation::StartDelete(const CFoundFile& item)
{
    if (IsBusy())
        return false;
    m_strTarget = item.strName;
    m_nKind = item.bFolder ? WFK_FOLDER : WFK_FILE;
    return StartWorker(
        Format(kMsgDeleting, DisplayText(m_strTarget).c_str()), [this] { return Delete(); },
        [this]
        {
            return Format(kMsgDeleteFailed, DisplayText(m_strTarget).c_str(), HostText().c_str(),
                          FailureText().c_str(), LastResult());
        });
}

// By path, files are queried first and folders second, into the same result list. The folder query
// runs only if the file query succeeded.
int CWmiOperation::Search()
{
    Post(WMIS_STARTED);
    if (m_nKind == WFK_BY_PATH)
    {
        const int nResult = Query(PathLookupQuery(m_strTarget, true), false);
        return nResult != 0 ? nResult : Query(PathLookupQuery(m_strTarget, false), true);
    }
    // Any kind other than WFK_FILE asks FileSearchQuery for the folder query.
    return Query(FileSearchQuery(m_strTarget, m_nKind == WFK_FILE, m_strDrive),
                 m_nKind == WFK_FOLDER);
}

// Each batch is converted, appended, counted and then posted as progress, all on the worker
// thread. An ExecQuery error code becomes the operation's failure through FailWith.
int CWmiOperation::Query(const std::string& strQuery, bool bFolders)
{
    const uint32_t nResult = Services().ExecQuery(
        "WQL", strQuery, kQueryFlags,
        [&](std::vector<wmi::CWbemObject>&& arrBatch)
        {
            std::vector<CFoundFile> arrFound;
            arrFound.reserve(arrBatch.size());
            for (const wmi::CWbemObject& object : arrBatch)
                arrFound.push_back(FoundFileFrom(object, bFolders));
            const auto nCount = static_cast<int64_t>(arrFound.size());
            if (m_pResults)
                m_pResults->Append(std::move(arrFound));
            AddFound(nCount);
            Post(WMIS_PROGRESS);
        },
        &m_bCancel);
    return nResult == wmi::WBEM_S_NO_ERROR ? 0 : FailWith(nResult);
}

// A failed call or a missing or non-UInt ReturnValue fails the action. A nonzero ReturnValue with
// a known text does not fail it: it becomes the message Run shows before posting WMIS_COMPLETED.
// For example, 14 gives a "Directory not empty" message, while 0 or an unknown value gives none.
int CWmiOperation::Delete()
{
    wmi::CWbemObject inParams("__PARAMETERS"), outParams;
    const uint32_t nResult = Services().ExecMethod(
        DeleteObjectPath(m_strTarget, m_nKind == WFK_FILE), "Delete", inParams, outParams);
    if (nResult != wmi::WBEM_S_NO_ERROR)
        return FailWith(nResult);
    wmi::CVariant value;
    if (outParams.Get("ReturnValue", value) != wmi::WBEM_S_NO_ERROR ||
        value.nType != wmi::CVariant::UInt)
        return FailWith(wmi::WBEM_E_FAILED);
    const auto nValue = static_cast<uint32_t>(value.nValue);
    SetReturnValue(nValue);
    const std::string strMeaning = DeleteReturnText(nValue);
    if (nValue != 0 && !strMeaning.empty())
        SetMessage(Format(kMsgDeleteFailed, DisplayText(m_strTarget).c_str(), HostText().c_str(),
                          strMeaning.c_str(), nValue));
    return 0;
}

CWmiProcessOperation::CWmiProcessOperation(CWmiHost host, std::string strTarget,
                                           std::shared_ptr<CFoundList<CFoundProcess>> pResults,
                                           IMessageTarget* pNotify, int64_t nWindowParam,
                                           IUserInterface& ui, CLocatorFactory fnLocator)
    : CWmiOperationBase(std::move(host), std::move(strTarget), pNotify, nWindowParam, ui,
                        std::move(fnLocator)),
      m_pResults(std::move(pResults))
{
}

std::shared_ptr<CWmiProcessOperation> CWmiProcessOperation::Create(
    CWmiHost host, std::string strTarget, std::shared_ptr<CFoundList<CFoundProcess>> pResults,
    IMessageTarget* pNotify, int64_t nWindowParam, IUserInterface& ui, CLocatorFactory fnLocator)
{
    return std::shared_ptr<CWmiProcessOperation>(
        new CWmiProcessOperation(std::move(host), std::move(strTarget), std::move(pResults),
                                 pNotify, nWindowParam, ui, std::move(fnLocator)));
}

bool CWmiProcessOperation::StartSearch()
{
    return StartWorker(
        {}, [this] { return Search(); },
        [this]
        {
            return Format(kMsgProcessSearchFailed, DisplayText(m_strTarget).c_str(),
                          HostText().c_str(), FailureText().c_str(), LastResult());
        });
}

// The expected name and creation date are used only when the target is a process id.
bool CWmiProcessOperation::StartTerminate(std::string strExpectedName,
                                          std::string strExpectedCreation)
{
    if (IsBusy())
        return false;
    m_strExpectedName = std::move(strExpectedName);
    m_strExpectedCreation = std::move(strExpectedCreation);
    return StartWorker(
        Format(kMsgTerminating, DisplayText(m_strTarget).c_str()), [this] { return Terminate(); },
        [this]
        {
            return Format(kMsgTerminateFailed, DisplayText(m_strTarget).c_str(), HostText().c_str(),
                          FailureText().c_str(), LastResult());
        });
}

int CWmiProcessOperation::Search()
{
    Post(WMIS_STARTED);
    const uint32_t nResult = Services().ExecQuery(
        "WQL", ProcessSearchQuery(m_strTarget), kQueryFlags,
        [&](std::vector<wmi::CWbemObject>&& arrBatch)
        {
            std::vector<CFoundProcess> arrFound;
            arrFound.reserve(arrBatch.size());
            for (const wmi::CWbemObject& object : arrBatch)
                arrFound.push_back(FoundProcessFrom(object));
            const auto nCount = static_cast<int64_t>(arrFound.size());
            if (m_pResults)
                m_pResults->Append(std::move(arrFound));
            AddFound(nCount);
            Post(WMIS_PROGRESS);
        },
        &m_bCancel);
    return nResult == wmi::WBEM_S_NO_ERROR ? 0 : FailWith(nResult);
}

// A digits-only target is terminated directly by Handle. Otherwise, every Handle of that name is
// collected first; if none is found, the loop does nothing and the action succeeds. A cancel
// between processes fails with WBEM_E_CALL_CANCELLED, which Run then reports as WMIS_CANCELLED.
int CWmiProcessOperation::Terminate()
{
    const bool bByName = !IsProcessId(m_strTarget);
    std::vector<std::string> arrHandles;
    if (!bByName)
        arrHandles.push_back(m_strTarget);
    else
    {
        const uint32_t nResult = Services().ExecQuery(
            "WQL", TerminateNameQuery(m_strTarget), kQueryFlags,
            [&](std::vector<wmi::CWbemObject>&& arrBatch)
            {
                for (const wmi::CWbemObject& object : arrBatch)
                    arrHandles.push_back(StringOf(object, "Handle"));
            },
            &m_bCancel);
        if (nResult != wmi::WBEM_S_NO_ERROR)
            return FailWith(nResult);
    }
    // Every process of the name is tried; the first refusal is what the user is told.
    uint32_t nRefusal = 0;
    std::string strRefusal;
    for (const std::string& strHandle : arrHandles)
    {
        if (Cancelled())
            return FailWith(wmi::WBEM_E_CALL_CANCELLED);
        wmi::CWbemObject inParams("__PARAMETERS"), outParams;
        inParams.Put("Reason", wmi::CVariant::FromUInt(kTerminateReason));
        // By name, the target itself is the expected name; by id, the expected name is the one
        // given to StartTerminate, if any.
        const std::string& strName = bByName ? m_strTarget : m_strExpectedName;
        if (!strName.empty())
            inParams.Put("ExpectedName", wmi::CVariant::FromString(strName));
        if (!bByName && !m_strExpectedCreation.empty())
            inParams.Put("ExpectedCreationDate", wmi::CVariant::FromString(m_strExpectedCreation));
        const uint32_t nResult =
            Services().ExecMethod(TerminateObjectPath(strHandle), "Terminate", inParams, outParams);
        if (nResult != wmi::WBEM_S_NO_ERROR)
            return FailWith(nResult);
        wmi::CVariant value;
        if (outParams.Get("ReturnValue", value) != wmi::WBEM_S_NO_ERROR ||
            value.nType != wmi::CVariant::UInt)
            return FailWith(wmi::WBEM_E_FAILED);
        const auto nValue = static_cast<uint32_t>(value.nValue);
        const std::string strMeaning = TerminateReturnText(nValue);
        // The first nonzero value is stored even without a text, but only listed values count as a
        // refusal. For example, values 0, 2, 3 give ReturnValue 2 and "Access denied", while 0, 7
        // store 7 and still succeed.
        if (nValue != 0 && nRefusal == 0)
            SetReturnValue(nValue);
        if (nValue != 0 && !strMeaning.empty() && nRefusal == 0)
        {
            nRefusal = nValue;
            strRefusal = strMeaning;
        }
    }
    // Unlike Delete, a refusal fails the action, so Run shows fnFailureText built from the
    // refusal's own text.
    return nRefusal != 0 ? FailWith(nRefusal, strRefusal) : 0;
}
} // namespace qv::tools
