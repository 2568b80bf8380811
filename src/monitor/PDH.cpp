/*
 * Runs one host monitor's worker thread and the controls around it. StartThread resets the run
 * state and starts a detached thread in RunThreadInit, which drives RunThread through resolving, a
 * race of port probes, credentials, connecting, system information, inventory and counter queries,
 * then TakeSample in a loop until a stop or a failure. Afterwards it closes the queries, may wait
 * and start a new thread, and either posts the final status or deletes the object. Other threads
 * read names, status and values under m_cs and end a run through Disconnect, which raises m_bStop
 * and wakes WaitTicks.
 */
#include "monitor/PDH.h"

#include <arpa/inet.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "common/Base64.h"
#include "common/MessageTarget.h"
#include "common/Messages.h"
#include "common/StringFormat.h"
#include "common/ThreadPriority.h"
#include "settings/Settings.h"

namespace qv
{
namespace
{
// Whole seconds from std::time, used for the query start, average start and stop times.
int64_t Now()
{
    return static_cast<int64_t>(std::time(nullptr));
}

// The state one port probe shares with its owner. The probe never touches the owner: a probe
// that was told to quit may outlive it.
struct CPortProbe
{
    std::atomic<int32_t> nExitCode{-1}; // -1 while running
    // Raised by the owner once it stops polling, whether a probe won or a stop was seen.
    std::atomic<bool> bQuit{false};
    // Guards strLog, which the probe thread writes while the owner may be reading it.
    std::mutex mutex;
    std::string strLog; // the failure text, logged by the owner while it still polls
};

// Probe threads not yet finished across all monitors: raised before each thread starts, lowered
// when its probe returns or its thread could not be made.
std::atomic<int> g_nRunningProbes{0};
// Source of monitor identities; it starts at 1 and only grows, so no identity is 0 or given twice.
std::atomic<uint64_t> g_nNextId{1};

// Runs fnProbe on its own detached thread and returns the shared state at once; the thread holds
// its own reference, so the state outlives an owner that stopped polling.
std::shared_ptr<CPortProbe> StartProbe(std::function<int(std::string&)> fnProbe, int nPriority)
{
    auto pProbe = std::make_shared<CPortProbe>();
    ++g_nRunningProbes;
    try
    {
        std::thread(
            [pProbe, fnProbe = std::move(fnProbe), nPriority]
            {
                SetCurrentThreadPriority(nPriority);
                std::string strLog;
                int nCode = fnProbe(strLog);
                {
                    // The text is stored before the exit code, so an owner that sees a nonzero
                    // code and then takes the mutex finds the finished text.
                    std::lock_guard lock(pProbe->mutex);
                    pProbe->strLog = std::move(strLog);
                }
                pProbe->nExitCode = nCode;
                --g_nRunningProbes;
            })
            .detach();
    }
    catch (const std::system_error&)
    {
        // A thread that could not be made counts as a failed probe with exit code 1, so the
        // owner's poll treats it like any other failure.
        --g_nRunningProbes;
        pProbe->strLog = "CreateThread(probe), error";
        pProbe->nExitCode = 1;
    }
    return pProbe;
}
} // namespace

// The log's callback reads the name and address under m_cs each time it asks, so log lines follow
// later renames; the identity is taken once and never copied by operator=.
CPDH::CPDH(IMonitorPlatform* pPdh, IMessageTarget* pTarget)
    : m_log(
          [this](std::string& strName, std::string& strAddress)
          {
              std::lock_guard lock(m_cs);
              strName = m_strName;
              strAddress = m_strAddress;
          },
          static_cast<uint32_t>(GetSettings().ActivityLevel.load())),
      m_nId(g_nNextId.fetch_add(1)), m_pPdh(pPdh ? pPdh : &GetRealMonitorPlatform()),
      m_pTarget(pTarget)
{
    // Each list starts with only the "All" entry at position 0 until inventory fills it.
    m_arrCpus = {"All"};
    m_arrDisks = {"All"};
    m_arrNets = {"All"};
}

CPDH::~CPDH()
{
    // A thread that has just let go of the object may still be leaving m_csLife.
    {
        // Taking and releasing m_csLife waits out a Disconnect or a thread end still inside the
        // lock.
        std::lock_guard life(m_csLife);
    }
    m_log.LogDebug("CPDH::~CPDH()");
}

CPDH& CPDH::operator=(const CPDH& other)
{
    m_log.LogDebug("CPDH::operator=()");
    // Checked before locking; the identity, run flags, values and status are not copied, only the
    // setup and settings fields below.
    if (this == &other)
        return *this;
    // scoped_lock takes both mutexes without a fixed order, so two threads assigning in opposite
    // directions cannot deadlock.
    std::scoped_lock lock(m_cs, other.m_cs);
    m_strName = other.m_strName;
    m_strAddress = other.m_strAddress;
    m_strUser = other.m_strUser;
    m_strPassword = other.m_strPassword;
    m_bLogin = other.m_bLogin.load();
    m_arrCpus = other.m_arrCpus;
    m_arrDisks = other.m_arrDisks;
    m_arrNets = other.m_arrNets;
    m_nQueryInterval = other.m_nQueryInterval.load();
    m_nReconnectDelay = other.m_nReconnectDelay.load();
    m_bProcessList = other.m_bProcessList.load();
    m_nCounterIndex = other.m_nCounterIndex.load();
    return *this;
}

bool CPDH::operator==(const CPDH& other) const
{
    m_log.LogDebug("CPDH::operator==()");
    std::scoped_lock lock(m_cs, other.m_cs);
    // Equality looks only at name, user, password and the login flag; address, lists and settings
    // do not count.
    return m_strName == other.m_strName && m_strUser == other.m_strUser &&
           m_strPassword == other.m_strPassword && m_bLogin == other.m_bLogin;
}

std::string CPDH::ScramblePassword(const std::string& strPassword, const std::string& strName,
                                   const std::string& strUser)
{
    // The key is the byte sum of name then user, wrapping at 256: bytes 200 and 100 give 44.
    uint8_t nKey = 0;
    for (char c : strName + strUser)
        nKey = static_cast<uint8_t>(nKey + static_cast<uint8_t>(c));
    std::string strBytes = strPassword;
    for (char& c : strBytes)
        c = static_cast<char>(static_cast<uint8_t>(c) ^ nKey);
    // A trailing zero byte is added before Base64; UnscramblePassword drops it again.
    strBytes += '\0';
    return Base64Encode(strBytes);
}

std::string CPDH::UnscramblePassword(const std::string& strStored, const std::string& strName,
                                     const std::string& strUser)
{
    std::string strBytes;
    // Undecodable or empty input gives an empty password.
    if (!Base64Decode(strStored, strBytes) || strBytes.empty())
        return {};
    uint8_t nKey = 0;
    for (char c : strName + strUser)
        nKey = static_cast<uint8_t>(nKey + static_cast<uint8_t>(c));
    // The last byte is the added terminator and is left unchanged, then popped; the result stops
    // at the first zero byte.
    for (size_t i = 0; i + 1 < strBytes.size(); ++i)
        strBytes[i] = static_cast<char>(static_cast<uint8_t>(strBytes[i]) ^ nKey);
    strBytes.pop_back();
    return strBytes.substr(0, strBytes.find('\0'));
}

void CPDH::Setup(const std::string& strName, const std::string& strUser,
                 const std::string& strPassword, bool bLogin, bool bScrambled)
{
    m_log.LogDebug("CPDH::Setup(%s, %s, %d, %d)", strName.c_str(), strUser.c_str(), bLogin ? 1 : 0,
                   bScrambled ? 1 : 0);
    std::lock_guard lock(m_cs);
    m_strName = strName;
    m_strUser = strUser;
    // With bScrambled the text is Base64 from GetScrambledPassword and is unscrambled with the new
    // name and user, so it must have been scrambled with those same two.
    m_strPassword = bScrambled ? UnscramblePassword(strPassword, strName, strUser) : strPassword;
    m_bLogin = bLogin ? 1 : 0;
    // Clearing the address makes the next SetupAddress resolve the name again instead of reusing
    // the old address.
    m_strAddress.clear();
}

std::string CPDH::GetScrambledPassword() const
{
    std::lock_guard lock(m_cs);
    return ScramblePassword(m_strPassword, m_strName, m_strUser);
}

bool CPDH::StartThread(int32_t nMode)
{
    m_log.LogDebug("CPDH::StartThread(%d)", nMode);
    // Handles are cleared so Close only closes queries this run opened; m_bResetAverages with
    // m_nSamples 1 makes the first sample start fresh averages.
    m_hQuery = nullptr;
    m_hQueryProcessList = nullptr;
    m_bFailed = 0;
    m_nPdhStatus = 0;
    m_bValuesValid = 0;
    m_bProcessListValid = 0;
    m_bStop = 0;
    m_bResetAverages = 1;
    m_nSamples = 1;
    m_nStartMode = nMode;
    // Set before the thread exists, so a Disconnect called right after a true return sees the run
    // and can stop it.
    m_bRunning = 1;
    int nPriority = GetSettings().ThreadPriority.load();
    try
    {
        std::thread(
            [this, nPriority]
            {
                SetCurrentThreadPriority(nPriority);
                RunThreadInit();
            })
            .detach();
    }
    catch (const std::system_error&)
    {
        m_log.LogDebug("CreateThread(), error: 0x%08X", static_cast<unsigned>(errno));
        m_bRunning = 0;
        return false;
    }
    return true;
}

bool CPDH::Disconnect(bool bDeleteWhenDone)
{
    // Held for the whole request, so the thread's end cannot run between the running check and the
    // stop flag.
    std::lock_guard life(m_csLife);
    // No run: nothing will delete the object, and the caller keeps it.
    if (!m_bRunning)
        return false;
    // Set before the stop, so the ending thread already sees it when it checks under m_csLife.
    m_bDeleteOnExit = bDeleteWhenDone ? 1 : 0;
    {
        std::lock_guard lock(m_cs);
        m_bValuesValid = 0;
        m_bProcessListValid = 0;
        m_strStatus = "Disconnecting...";
    }
    // Posted before m_bStop rises, while m_bDeleteOnExit is already set; with deletion requested
    // PostHostStatus posts nothing.
    PostHostStatus(HS_DISCONNECTING);
    {
        // Under the wait's lock, so a thread about to sleep cannot miss it.
        std::lock_guard wait(m_csWait);
        m_bStop = 1;
    }
    m_cvWait.notify_all();
    return bDeleteWhenDone;
}

void CPDH::SetCounterIndex(int32_t nIndex)
{
    m_log.LogDebug("CPDH::SetCounterIndex(%d)", nIndex);
    if (nIndex != m_nCounterIndex)
    {
        m_nCounterIndex = nIndex;
        // A new counter index or list setting makes the shown process list stale until the next
        // sample builds it again.
        m_bProcessListValid = 0;
    }
}

void CPDH::EnableProcessList(bool bOn)
{
    m_log.LogDebug("CPDH::EnableProcessList(%d)", bOn ? 1 : 0);
    if ((bOn ? 1 : 0) != m_bProcessList)
    {
        m_bProcessList = bOn ? 1 : 0;
        m_bProcessListValid = 0;
    }
}

int CPDH::RunningProbes()
{
    return g_nRunningProbes.load();
}

bool CPDH::PdhFailed(PDH_STATUS nStatus)
{
    // Codes whose top four bits are zero never count as failures.
    if ((nStatus >> 28) == 0)
        return false;
    // Without the setting, or outside the class whose top four bits are 8, every nonzero top is a
    // failure; inside it only the listed codes are forgiven.
    if (!GetSettings().IgnoreMinorErrors.load() || (nStatus >> 28) != 8)
        return true;
    switch (nStatus)
    {
    case pdh::PDH_CSTATUS_NO_INSTANCE:
    case pdh::PDH_MORE_DATA:
    case pdh::PDH_CSTATUS_ITEM_NOT_VALIDATED:
    case pdh::PDH_RETRY:
    case pdh::PDH_NO_DATA:
    case pdh::PDH_CALC_NEGATIVE_DENOMINATOR:
    case pdh::PDH_CALC_NEGATIVE_TIMEBASE:
    case pdh::PDH_CALC_NEGATIVE_VALUE:
    case pdh::PDH_ASYNC_QUERY_TIMEOUT:
    case pdh::PDH_UNABLE_MAP_NAME_FILES:
        return false;
    default:
        return true;
    }
}

void CPDH::PostHostStatus(int32_t nCode)
{
    m_log.LogDebug("CPDH::PostHostStatus(%d)", nCode);
    // A failure reported after a stop request is shown as a plain disconnect.
    if (nCode == HS_FAILED && m_bStop)
        nCode = HS_DISCONNECTED;
    m_nStatusCode = nCode;
    IMessageTarget* pTarget = m_pTarget ? m_pTarget : GetMainTarget();
    // The code is still stored for polling readers even when no message is posted.
    if (!pTarget || m_bDeleteOnExit)
        return;
    // The message names the monitor by both pointer and identity, so a receiver can tell a
    // destroyed monitor from a new one at the same address.
    pTarget->Post({WM_HOST_STATUS, nCode, 0, {}, this, m_nId});
}

void CPDH::SetStatusText(const char* pszText)
{
    std::lock_guard lock(m_cs);
    m_strStatus = pszText;
}

std::string CPDH::GetStatusText() const
{
    std::lock_guard lock(m_cs);
    return m_strStatus;
}

std::string CPDH::GetFailureDetail() const
{
    std::lock_guard lock(m_cs);
    return m_strFailureDetail;
}

std::string CPDH::GetName() const
{
    std::lock_guard lock(m_cs);
    return m_strName;
}

std::string CPDH::GetAddress() const
{
    std::lock_guard lock(m_cs);
    return m_strAddress;
}

bool CPDH::WaitTicks(uint32_t nTicks)
{
    // One sleep to the end of the ticks that a stop request cuts short, rather than a wake-up
    // every tick to look at the flag.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(100) * nTicks;
    std::unique_lock wait(m_csWait);
    // The predicate is checked under m_csWait, where Disconnect raises m_bStop, so a stop just
    // before the wait ends it at once.
    m_cvWait.wait_until(wait, deadline, [this] { return m_bStop != 0; });
    return !m_bStop;
}

void CPDH::RunThreadInit()
{
    // The depth tells the outermost run from nested ones; only depth 1 closes, reports and
    // releases the object.
    int32_t nDepth = ++m_nThreadDepth;
    SetStatusText("Initializing...");
    PostHostStatus(HS_INITIALIZING);
    m_log.LogDebug("CPDH::RunThreadInit(%d)", nDepth);

    int nResult = RunThread();
    // The counter service is asked about the address for any nonzero result, including a resolve
    // failure where the address may be the name itself.
    std::string strDetail = nResult != 0 ? m_pPdh->MachineErrorText(m_strAddress) : std::string();
    {
        std::lock_guard lock(m_cs);
        m_strFailureDetail = std::move(strDetail);
    }
    m_nResult = nResult;
    m_bFailed = nResult != 0 ? 1 : 0;

    // Decremented here, before Close, so a thread started by ReconnectDelay begins again at depth
    // 1.
    if (m_nThreadDepth-- != 1)
        return;
    if (Close() != 0)
        m_bFailed = 1;
    {
        // One step for readers: the end's text never shows beside values still marked valid.
        std::lock_guard lock(m_cs);
        m_strStatus = m_bFailed && !m_bStop ? "Failed" : "Disconnected";
        // A stop time is stamped only when more than one sample was counted since the last reset.
        if (m_nSamples > 1)
            m_timeStopped = Now();
        m_bValuesValid = 0;
        m_bProcessListValid = 0;
    }
    // Only an unrequested failure with a reconnect delay waits; a 0 from ReconnectDelay means a
    // new thread took over and this one must leave the object alone.
    if (!m_bStop && m_bFailed && m_nReconnectDelay > 0)
    {
        if (ReconnectDelay() == 0)
            return;
    }
    int32_t nCode = 0;
    IMessageTarget* pTarget = nullptr;
    const void* pSource = this;
    const uint64_t nId = m_nId;
    {
        std::unique_lock life(m_csLife);
        // Checked under m_csLife, so a Disconnect either ended before this point and set deletion,
        // or waits until m_bRunning is 0 and then gets false.
        if (m_bDeleteOnExit)
        {
            m_log.LogDebug("CPDH::DeleteThis()");
            life.unlock();
            delete this;
            return;
        }
        // Everything the last message needs is taken before the object is released to its
        // owner, who may destroy it as soon as m_bRunning is 0.
        nCode = m_bFailed && !m_bStop ? HS_FAILED : HS_DISCONNECTED;
        m_log.LogDebug("CPDH::PostHostStatus(%d)", nCode);
        m_nStatusCode = nCode;
        pTarget = m_pTarget ? m_pTarget : GetMainTarget();
        m_bRunning = 0;
    }
    if (pTarget)
        pTarget->Post({WM_HOST_STATUS, nCode, 0, {}, pSource, nId});
}

int CPDH::RunThread()
{
    m_log.LogDebug("CPDH::RunThread()");
    // Each step's failure maps to its own result code; a stop seen between steps ends the run with
    // MR_OK.
    if (SetupAddress() != 0)
        return MR_RESOLVE;
    // SM_RESOLVE stops after the address; SM_INVENTORY further on stops after the resource lists,
    // with no queries opened.
    if (m_nStartMode == SM_RESOLVE)
        return MR_OK;
    SetStatusText("Connecting...");
    PostHostStatus(HS_CONNECTING);
    if (CheckPorts() != 0)
        return MR_PORTS;
    if (m_bStop)
        return MR_OK;
    if (SetupThreadImpersonation() != 0)
        return MR_LOGON;
    if (ConnectToHost() != 0)
        return MR_CONNECT;
    if (m_bStop)
        return MR_OK;
    if (SetupWindowsVariables() != 0)
        return MR_SYSTEM_INFO;
    if (SetupResources() != 0)
        return MR_RESOURCES;
    if (m_bStop || m_nStartMode == SM_INVENTORY)
        return MR_OK;

    PDH_STATUS nStatus = m_pPdh->OpenQuery(&m_hQuery);
    m_nPdhStatus = nStatus;
    if (PdhFailed(nStatus))
    {
        m_log.LogDebug("PdhOpenQuery(m_hQuery), error: 0x%08X", nStatus);
        return MR_OPEN_QUERY;
    }
    nStatus = m_pPdh->OpenQuery(&m_hQueryProcessList);
    m_nPdhStatus = nStatus;
    if (PdhFailed(nStatus))
    {
        m_log.LogDebug("PdhOpenQuery(m_hQueryProcessList), error: 0x%08X", nStatus);
        return MR_OPEN_PROCESS_QUERY;
    }
    if (AddCounters() != 0)
        return MR_ADD_COUNTERS;
    if (m_bStop)
        return MR_OK;

    InitValues();
    SetStatusText("Querying...");
    m_timeQueryStart = Now();
    int32_t nCode = HS_QUERYING;
    // After a sample that ended well, its closing collection opens the next one.
    bool bOpen = false;
    // HS_QUERYING is posted before the first sample; HS_VALUES_READY after the first sample and
    // again each time a reset brings the count back to 1, since the inner loop runs on while
    // samples accumulate (count 2, 3, ...).
    for (;;)
    {
        PostHostStatus(nCode);
        do
        {
            int nResult = TakeSample(bOpen);
            // A stop turns any result, even a failure, into MR_OK.
            if (nResult != 0 || m_bStop)
                return m_bStop ? MR_OK : nResult;
            bOpen = true;
        } while (m_nSamples != 1);
        nCode = HS_VALUES_READY;
    }
}

int CPDH::TakeSample(bool bOpen)
{
    // Both settings are read once, so a change during the sample takes effect at the next one.
    bool bReset = m_bResetAverages != 0;
    bool bList = m_bProcessList != 0;
    // The averages start now; their sums are cleared with the sample's values, below.
    int64_t timeReset = bReset ? Now() : 0;
    // The process query is rebuilt before each sample that shows the list.
    if (bList && AddProcessList() != 0)
        return MR_ADD_PROCESS_COUNTERS;

    // The main query's collection that closed the previous sample opens this one: its counters
    // stay the same for the whole run, and the next sample's first collection would follow it
    // within milliseconds. One collection per sample instead of two halves what a remote host
    // and the network pay; the rate windows then meet end to end. The process query is rebuilt
    // for every sample (AddProcessList), so it is collected at both ends.
    auto collectQuery = [&](PDH_HQUERY hQuery, const char* pszWhich, int nFailure)
    {
        PDH_STATUS nStatus = m_pPdh->CollectQueryData(hQuery);
        m_nPdhStatus = nStatus;
        if (!PdhFailed(nStatus))
            return 0;
        m_log.LogDebug("PdhCollectQueryData(%s), error: 0x%08X", pszWhich, nStatus);
        return nFailure;
    };
    auto collect = [&](bool bMain, int nMain, int nList)
    {
        if (bMain)
            if (int nResult = collectQuery(m_hQuery, "", nMain))
                return nResult;
        return bList ? collectQuery(m_hQueryProcessList, "PROCESSLIST", nList) : 0;
    };
    // The first sample collects both ends of the main query; later ones reuse the previous closing
    // collection as their opening one.
    if (int nResult = collect(!bOpen, MR_COLLECT1, MR_COLLECT1_PROCESSES))
        return nResult;
    int32_t nInterval = GetSettings().QueryInterval.load();
    // A negative interval setting counts as 0; the wait is 10 ticks per unit plus one, so 0 still
    // waits 100 ms and 2 waits 2.1 s.
    m_nQueryInterval = static_cast<uint32_t>(nInterval < 0 ? 0 : nInterval);
    // A stop during the wait ends the sample without a second collection and without touching the
    // values.
    if (!WaitTicks(10 * m_nQueryInterval + 1))
        return MR_OK;
    if (int nResult = collect(true, MR_COLLECT2, MR_COLLECT2_PROCESSES))
        return nResult;
    {
        // The sample count, the sums and the values change in one step, so a reader's average
        // is always of the values it sees.
        std::lock_guard lock(m_cs);
        // With a reset the count goes back to 1 and the sums restart from this sample's values,
        // stamped with the time taken before the collections.
        m_nSamples += 1;
        if (bReset)
        {
            InitAvgValues(timeReset);
            m_nSamples = 1;
            m_bResetAverages = 0;
        }
        // Returning here leaves m_bValuesValid unchanged and releases m_cs as the lock leaves
        // scope.
        if (GetValues() != 0)
            return MR_VALUES;
    }
    if (bList && GetProcessListValues() != 0)
        return MR_PROCESS_VALUES;
    std::lock_guard lock(m_cs);
    m_bValuesValid = 1;
    return 0;
}

int CPDH::SetupAddress()
{
    m_log.LogDebug("CPDH::SetupAddress()");
    std::string strName;
    bool bKnown = false;
    {
        std::lock_guard lock(m_cs);
        // A known address skips resolution entirely; Setup clears it so a new name resolves again.
        bKnown = !m_strAddress.empty();
        strName = m_strName;
    }
    // Posted outside m_cs: a receiver may take its own lock and then read this monitor.
    if (bKnown)
    {
        PostHostStatus(HS_RESOLVED);
        return 0;
    }
    in_addr addr{};
    // Only a dotted IPv4 text goes the reverse way; anything else is resolved as a host name.
    if (inet_pton(AF_INET, strName.c_str(), &addr) == 1)
    {
        // A dotted name takes the host's reverse name when that name resolves forward again.
        std::string strNewName = strName, strReverse, strForward;
        int nError = 0;
        // The reverse name replaces the typed address only when it also resolves forward; either
        // way the address stays the typed text.
        if (m_pPdh->ReverseLookup(strName, strReverse) &&
            m_pPdh->ResolveName(strReverse, strForward, nError))
            strNewName = strReverse;
        std::lock_guard lock(m_cs);
        m_strName = strNewName;
        m_strAddress = strName;
    }
    else
    {
        std::string strAddress;
        int nError = 0;
        // On failure the name itself is stored as the address before -1 is returned.
        if (!m_pPdh->ResolveName(strName, strAddress, nError))
        {
            {
                std::lock_guard lock(m_cs);
                m_strAddress = strName;
            }
            m_log.LogDebug("gethostbyname(%s), error: 0x%08X", strName.c_str(),
                           static_cast<unsigned>(nError));
            return -1;
        }
        std::lock_guard lock(m_cs);
        m_strAddress = strAddress;
    }
    PostHostStatus(HS_RESOLVED);
    return 0;
}

int CPDH::CheckPorts()
{
    m_log.LogDebug("CPDH::CheckPorts()");
    std::string strAddress = GetAddress();
    int nPriority = GetSettings().ThreadPriority.load();
    struct CEntry
    {
        int32_t nPort;
        std::shared_ptr<CPortProbe> pProbe;
        bool bFailed = false;
    };
    m_log.LogDebug("CPDH::CheckPort139Init()");
    m_log.LogDebug("CPDH::CheckPort445Init()");
    IMonitorPlatform* pPdh = m_pPdh;
    // Three probes race: two ports by connect and the counter transport by its own probe, which
    // reports any nonzero result as 2.
    CEntry probes[] = {
        {139, StartProbe([strAddress, pPdh](std::string& strLog)
                         { return pPdh->ProbePort(strAddress, 139, kProbeTimeoutMs, strLog); },
                         nPriority)},
        {445, StartProbe([strAddress, pPdh](std::string& strLog)
                         { return pPdh->ProbePort(strAddress, 445, kProbeTimeoutMs, strLog); },
                         nPriority)},
        {kTransportPort, StartProbe(
                             [strAddress, pPdh](std::string& strLog)
                             {
                                 int nResult = pPdh->ProbeMachine(strAddress, kProbeTimeoutMs);
                                 if (nResult != 0)
                                     strLog = Format("ProbeMachine(%s), error: %d",
                                                     strAddress.c_str(), nResult);
                                 return nResult == 0 ? 0 : 2;
                             },
                             nPriority)},
    };
    auto quitAll = [&]
    {
        for (CEntry& e : probes)
            e.pProbe->bQuit = true;
    };
    // Polled every 100 ms: the first probe with exit code 0 wins and records its port; each
    // failure's text is logged once, on the pass that first sees it.
    for (;;)
    {
        bool bAllFailed = true;
        for (CEntry& e : probes)
        {
            int32_t nCode = e.pProbe->nExitCode.load();
            if (nCode == 0)
            {
                quitAll();
                m_nPort = e.nPort;
                return 0;
            }
            if (nCode > 0 && !e.bFailed)
            {
                e.bFailed = true;
                std::lock_guard lock(e.pProbe->mutex);
                m_log.LogDebug("%s", e.pProbe->strLog.c_str());
            }
            bAllFailed = bAllFailed && e.bFailed;
        }
        // A stop returns 0 rather than failure; RunThread then sees m_bStop and ends with MR_OK.
        if (m_bStop)
        {
            quitAll();
            return 0;
        }
        // Failure needs every probe to have failed; a probe still running keeps the loop going
        // until its time-out.
        if (bAllFailed)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

int CPDH::SetupThreadImpersonation()
{
    m_log.LogDebug("CPDH::SetupThreadImpersonation()");
    pdh::CMachineCredentials credentials;
    std::string strAddress;
    {
        std::lock_guard lock(m_cs);
        strAddress = m_strAddress;
        // Without login the default credentials are passed, with no user or password.
        if (m_bLogin)
        {
            credentials.strUser = m_strUser;
            credentials.strPassword = m_strPassword;
            credentials.bUsePassword = true;
        }
    }
    PDH_STATUS nStatus = m_pPdh->SetCredentials(strAddress, credentials);
    if (PdhFailed(nStatus))
    {
        // m_nPdhStatus changes only when this step fails.
        m_nPdhStatus = nStatus;
        m_log.LogDebug("LogonUser(%s, %s), error: 0x%08X", strAddress.c_str(),
                       credentials.strUser.c_str(), nStatus);
        return -1;
    }
    return 0;
}

int CPDH::ConnectToHost()
{
    m_log.LogDebug("CPDH::ConnectToHost()");
    PDH_STATUS nStatus = m_pPdh->ConnectMachine(GetAddress());
    m_nPdhStatus = nStatus;
    if (PdhFailed(nStatus))
    {
        m_log.LogDebug("ConnectToHost(), error: 0x%08X", nStatus);
        return -1;
    }
    return 0;
}

int CPDH::ReconnectDelay()
{
    m_log.LogDebug("CPDH::ReconnectDelay(%u)", m_nReconnectDelay.load());
    // Posted before the wait, so receivers see the failure during the delay; a stop already
    // requested shows as disconnected.
    PostHostStatus(m_bStop ? HS_DISCONNECTED : HS_FAILED);
    bool bWaited = WaitTicks(10 * m_nReconnectDelay);
    // The delay is read again after the wait, so setting it to 0 during the wait cancels the
    // restart.
    if (bWaited && !m_bStop && m_nReconnectDelay > 0)
    {
        if (StartThread(m_nStartMode))
            return 0;
    }
    // Clearing m_bFailed makes the caller post HS_DISCONNECTED and not HS_FAILED.
    SetStatusText("Disconnected");
    m_bFailed = 0;
    return 1;
}

int CPDH::Close()
{
    m_log.LogDebug("CPDH::Close()");
    // Queries are closed main first; a failure on the main one returns before the process query is
    // tried.
    if (m_hQuery)
    {
        PDH_STATUS nStatus = m_pPdh->CloseQuery(m_hQuery);
        if (PdhFailed(nStatus))
        {
            m_log.LogDebug("PdhCloseQuery(m_hQuery), error: 0x%08X", nStatus);
            return -1;
        }
    }
    if (m_hQueryProcessList)
    {
        PDH_STATUS nStatus = m_pPdh->CloseQuery(m_hQueryProcessList);
        if (PdhFailed(nStatus))
        {
            m_log.LogDebug("PdhCloseQuery(m_hQueryProcessList), error: 0x%08X", nStatus);
            return -1;
        }
    }
    return 0;
}
} // namespace qv
