/*
 * Offers platform-style performance-counter calls on top of snapshot sources: a local one for this
 * workstation and an SSH shell for every other host. Machines are kept in a table by normalized
 * name; each holds its credentials, a source created and connected on first need, and the latest
 * sample and process enumeration. A query holds counters and, for each machine they use, a slot
 * with the two latest samples. CollectQueryData takes a new sample per slot, and
 * GetFormattedCounterValue computes a value from the current and previous sample. m_lock guards
 * the tables and each machine and query guards its own fields; AddCounter and CollectQueryData
 * take the query lock first and m_lock or a machine lock inside it.
 */
#include "platform/counters/CounterService.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

#include "common/StringFormat.h"
#include "common/Workstation.h"
#include "platform/counters/LocalSource.h"
#include "platform/counters/PerfNames.h"
#include "platform/counters/ShellSource.h"
#include "platform/counters/SshRunner.h"
#include "platform/ssh/SshShell.h"

namespace qv::pdh
{

// Shared through shared_ptr by the machine table, counters and query slots, so a machine's state
// outlives the counters that use it. strName and bLocal are set in GetMachine before the machine
// enters the table.
struct CCounterService::CMachine
{
    std::string strName;
    bool bLocal = false;
    std::mutex lock; // everything below
    CMachineCredentials credentials;
    std::unique_ptr<ISnapshotSource> pSource;
    bool bConnected = false;
    std::string strLastError;
    // Replaced by every successful collection, whatever that collection asked for. AddCounter and
    // EnumObjectItems list instances from it, and CollectQueryData takes its mount points.
    std::shared_ptr<const CSample> pInventory; // latest collection: the instance lists
    struct CProcessEntry
    {
        int nPid;
        std::uint64_t nStartTime;
    };
    // "name#k" of the latest process enumeration: k numbers equal names by rising pid.
    std::unordered_map<std::string, CProcessEntry> mapProcesses;
    std::vector<std::string> arrProcessNames; // sorted, equal names side by side
};

// Belongs to one query and one machine. pDef points into the static counter table. instance holds
// the name and, for a process, the pid and start time found when the counter was added.
struct CCounterService::CCounter
{
    std::uintptr_t nHandle = 0;
    std::shared_ptr<CMachine> pMachine;
    const CCounterDef* pDef = nullptr;
    CInstanceRef instance;
};

// Slots exist only for machines used by at least one of the query's counters: AddCounter creates a
// slot for the first such counter and RemoveCounter drops it with the last.
struct CCounterService::CQuery
{
    std::mutex lock; // everything below
    std::vector<std::shared_ptr<CCounter>> arrCounters;
    struct CSlot
    {
        std::shared_ptr<CMachine> pMachine;
        std::shared_ptr<const CSample> pPrev, pCur;
        PDH_STATUS nStatus = PDH_CSTATUS_INVALID_DATA; // of the last collection
    };
    std::vector<CSlot> arrSlots;

    // A linear search, since a query has one slot per machine.
    CSlot* FindSlot(const CMachine* pMachine)
    {
        for (CSlot& slot : arrSlots)
            if (slot.pMachine.get() == pMachine)
                return &slot;
        return nullptr;
    }
};

namespace
{

// Example: "  \\Server01 " is trimmed, loses its leading backslashes and becomes "server01". A
// null or blank name becomes "localhost", so those share one machine entry, while other spellings
// of the local host, such as an address, remain separate keys.
std::string MachineKey(const char* szMachine)
{
    std::string str = szMachine == nullptr ? std::string() : Trim(szMachine);
    while (str.starts_with("\\"))
        str.erase(0, 1);
    str = ToLower(str);
    return str.empty() ? std::string("localhost") : str;
}

// Copies the texts as a sequence of zero-terminated texts ended by an empty text. With no buffer
// or too small a one, only the length is given back.
PDH_STATUS CopyMultiSz(const std::vector<std::string>& arrTexts, char* msz, std::uint32_t* pcch,
                       bool& bMore)
{
    // Example: ["ab", "c"] needs 3 + 2 + 1 = 6 chars, and an empty list needs 1, the lone final
    // zero. With pcch null the list is skipped. bMore is only ever set, never cleared, so a caller
    // can share one flag across several lists.
    std::size_t nNeeded = 1;
    for (const std::string& str : arrTexts)
        nNeeded += str.size() + 1;
    if (pcch == nullptr)
        return ERROR_SUCCESS;
    if (msz == nullptr || *pcch < nNeeded)
    {
        bMore = true;
        *pcch = static_cast<std::uint32_t>(nNeeded);
        return ERROR_SUCCESS;
    }
    char* p = msz;
    for (const std::string& str : arrTexts)
    {
        std::memcpy(p, str.c_str(), str.size() + 1);
        p += str.size() + 1;
    }
    *p = 0;
    *pcch = static_cast<std::uint32_t>(nNeeded);
    return ERROR_SUCCESS;
}

std::unique_ptr<ISnapshotSource> DefaultSource(const std::string& strMachine, bool bLocal,
                                               const CMachineCredentials& credentials)
{
    // The local host is read through CLocalSource rooted at "/", without SSH. Every other host
    // gets a shell source over an SSH runner built from its credentials.
    if (bLocal)
        return std::make_unique<CLocalSource>("/");
    ssh::CSshTarget target;
    target.strHost = strMachine;
    target.nPort = credentials.nPort;
    target.strUser = credentials.strUser;
    target.strPassword = credentials.strPassword;
    target.bUsePassword = credentials.bUsePassword;
    target.nTimeoutMs = credentials.nTimeoutMs;
    target.strSshDir = credentials.strSshDir;
    target.strPerl = credentials.strPerl;
    return std::make_unique<CShellSource>(std::make_unique<CSshRunner>(target));
}

} // namespace

// Example: \\host\Processor(_Total)\% Processor Time gives machine "host", object "Processor",
// instance "_Total" and counter "% Processor Time". Without the leading \\host part the machine
// stays empty. The counter is whatever follows the last backslash, so it cannot contain one, while
// an instance may.
bool ParseCounterPath(const std::string& strPath, std::string& strMachine, std::string& strObject,
                      bool& bInstance, std::string& strInstance, std::string& strCounter)
{
    strMachine.clear();
    std::string_view str = strPath;
    if (str.starts_with("\\\\"))
    {
        const std::size_t nSlash = str.find('\\', 2);
        // A machine part with nothing after it, such as \\host alone, is rejected.
        if (nSlash == std::string_view::npos)
            return false;
        strMachine = std::string(str.substr(2, nSlash - 2));
        str = str.substr(nSlash);
    }
    if (!str.starts_with("\\"))
        return false;
    str.remove_prefix(1);
    const std::size_t nLast = str.rfind('\\');
    // A path that ends in a backslash has an empty counter and is rejected.
    if (nLast == std::string_view::npos || nLast + 1 >= str.size())
        return false;
    strCounter = std::string(str.substr(nLast + 1));
    std::string_view strObjectPart = str.substr(0, nLast);
    // The first '(' opens the instance, and a ')' must end the object part. "(x)" with no object
    // name before it fails through nOpen == 0.
    const std::size_t nOpen = strObjectPart.find('(');
    bInstance = nOpen != std::string_view::npos;
    if (bInstance)
    {
        if (!strObjectPart.ends_with(")") || nOpen == 0)
            return false;
        strInstance =
            std::string(strObjectPart.substr(nOpen + 1, strObjectPart.size() - nOpen - 2));
        strObjectPart = strObjectPart.substr(0, nOpen);
    }
    else
        strInstance.clear();
    strObject = std::string(strObjectPart);
    // The object must be non-empty and contain no backslash, which rejects a path with an extra
    // segment between the object and the counter.
    return !strObject.empty() && strObject.find('\\') == std::string::npos;
}

CCounterService::CCounterService() : m_factory(DefaultSource) {}

CCounterService::CCounterService(SourceFactory factory) : m_factory(std::move(factory)) {}

CCounterService::~CCounterService() = default;

// Looks the key up under m_lock, builds a new machine outside it, then inserts with try_emplace.
// If another thread inserted the same key meanwhile, that entry wins and the one built here is
// dropped, so all callers of one key share one machine.
std::shared_ptr<CCounterService::CMachine> CCounterService::GetMachine(const char* szMachine)
{
    const std::string strKey = MachineKey(szMachine);
    {
        std::lock_guard lock(m_lock);
        if (auto it = m_mapMachines.find(strKey); it != m_mapMachines.end())
            return it->second;
    }
    // Outside the table lock: finding the own addresses asks the kernel.
    auto pMachine = std::make_shared<CMachine>();
    pMachine->strName = strKey;
    pMachine->bLocal = qv::IsWorkstation(strKey);
    std::lock_guard lock(m_lock);
    return m_mapMachines.try_emplace(strKey, pMachine).first->second;
}

// The caller holds machine.lock. The source is created on first use and kept after a failed
// Connect, so the next call retries Connect on it. In this file only SetMachineCredentials clears
// bConnected, so a failing collection does not by itself cause a reconnect. A factory that returns
// null gives PDH_CSTATUS_NO_MACHINE.
PDH_STATUS CCounterService::EnsureConnected(CMachine& machine)
{
    if (!machine.pSource)
        machine.pSource = m_factory(machine.strName, machine.bLocal, machine.credentials);
    if (!machine.pSource)
        return PDH_CSTATUS_NO_MACHINE;
    if (machine.bConnected)
        return ERROR_SUCCESS;
    std::string strError;
    const PDH_STATUS nStatus = machine.pSource->Connect(strError);
    machine.strLastError = nStatus == ERROR_SUCCESS ? std::string() : strError;
    machine.bConnected = nStatus == ERROR_SUCCESS;
    return nStatus;
}

PDH_STATUS CCounterService::CollectMachine(CMachine& machine, const CCollectRequest& request,
                                           std::shared_ptr<const CSample>& pSample)
{
    // pSample is cleared first so that every failure path returns with no sample.
    pSample.reset();
    PDH_STATUS nStatus = EnsureConnected(machine);
    if (nStatus != ERROR_SUCCESS)
        return nStatus;
    CRawSnapshot raw;
    std::string strError;
    nStatus = machine.pSource->Collect(request, raw, strError);
    if (nStatus != ERROR_SUCCESS)
    {
        machine.strLastError = strError;
        return nStatus;
    }
    auto pNew = std::make_shared<CSample>();
    if (!BuildSample(raw, *pNew, strError))
    {
        machine.strLastError = machine.strName + ": " + strError;
        // A snapshot that cannot be turned into a sample is reported as PDH_NO_DATA, with the
        // reason prefixed by the machine name.
        return PDH_NO_DATA;
    }
    machine.strLastError.clear();
    // Any successful collection replaces the inventory, including a narrow one made for a query.
    machine.pInventory = pNew;
    pSample = std::move(pNew);
    return ERROR_SUCCESS;
}

// Collects once and, for processes, rebuilds the numbered names. Example: bash pid 10, bash pid 7
// and sshd pid 3 sort to (bash,7), (bash,10), (sshd,3), giving bash#0 → 7, bash#1 → 10 and sshd#0
// → 3, with arrProcessNames bash, bash, sshd. Without bProcesses the previous process tables stay
// as they were.
PDH_STATUS CCounterService::RefreshInventory(CMachine& machine, bool bProcesses)
{
    CCollectRequest request;
    request.bProcesses = bProcesses;
    std::shared_ptr<const CSample> pSample;
    const PDH_STATUS nStatus = CollectMachine(machine, request, pSample);
    if (nStatus != ERROR_SUCCESS || !bProcesses)
        return nStatus;
    std::vector<std::pair<std::string, int>> arr;
    arr.reserve(pSample->mapProcesses.size());
    for (const auto& [nPid, process] : pSample->mapProcesses)
        arr.emplace_back(MangleInstanceName(process.stat.strComm), nPid);
    std::sort(arr.begin(), arr.end());
    machine.mapProcesses.clear();
    machine.arrProcessNames.clear();
    int k = 0;
    for (std::size_t i = 0; i < arr.size(); ++i)
    {
        // k counts up within a run of equal names and restarts at 0 with each new name.
        k = i > 0 && arr[i].first == arr[i - 1].first ? k + 1 : 0;
        machine.mapProcesses[Format("%s#%d", arr[i].first.c_str(), k)] = {
            arr[i].second, pSample->mapProcesses.at(arr[i].second).stat.nStartTime};
        machine.arrProcessNames.push_back(arr[i].first);
    }
    return ERROR_SUCCESS;
}

// Only a change in some field drops the source and the connection, so repeating the same
// credentials keeps an open session. The new source is made by the next EnsureConnected. The
// inventory and process tables are kept, and the result is always ERROR_SUCCESS.
PDH_STATUS CCounterService::SetMachineCredentials(const char* szMachine,
                                                  const CMachineCredentials& credentials)
{
    auto pMachine = GetMachine(szMachine);
    std::lock_guard lock(pMachine->lock);
    const CMachineCredentials& old = pMachine->credentials;
    if (old.strUser != credentials.strUser || old.strPassword != credentials.strPassword ||
        old.bUsePassword != credentials.bUsePassword || old.nPort != credentials.nPort ||
        old.nTimeoutMs != credentials.nTimeoutMs || old.strSshDir != credentials.strSshDir ||
        old.strPerl != credentials.strPerl)
    {
        pMachine->credentials = credentials;
        pMachine->pSource.reset();
        pMachine->bConnected = false;
    }
    return ERROR_SUCCESS;
}

PDH_STATUS CCounterService::ConnectMachine(const char* szMachine)
{
    auto pMachine = GetMachine(szMachine);
    std::lock_guard lock(pMachine->lock);
    return EnsureConnected(*pMachine);
}

PDH_STATUS CCounterService::LookupPerfNameByIndex(const char* /*szMachine*/, std::uint32_t nIndex,
                                                  char* szBuffer, std::uint32_t* pcchBuffer)
{
    // Every host answers with the English names, so the machine is not asked.
    if (pcchBuffer == nullptr)
        return PDH_INVALID_ARGUMENT;
    const std::string_view strName = EnglishPerfName(nIndex);
    // Index 0, or an index below PERF_NAME_SLOTS that has no name, yields an empty name and
    // success; an unnamed index at or past PERF_NAME_SLOTS is an invalid argument.
    if (strName.empty() && nIndex != 0 && (nIndex >= PERF_NAME_SLOTS))
        return PDH_INVALID_ARGUMENT;
    const std::uint32_t nNeeded = static_cast<std::uint32_t>(strName.size() + 1);
    // Example for a 5-letter name: a null buffer gets 6 and PDH_MORE_DATA, and a buffer of 5 gets
    // 6 and PDH_INSUFFICIENT_BUFFER. On success the count is set to 5, the length without the
    // terminator.
    if (szBuffer == nullptr || *pcchBuffer < nNeeded)
    {
        *pcchBuffer = nNeeded;
        return szBuffer == nullptr ? PDH_MORE_DATA : PDH_INSUFFICIENT_BUFFER;
    }
    if (!strName.empty())
        std::memcpy(szBuffer, strName.data(), strName.size());
    szBuffer[strName.size()] = 0;
    *pcchBuffer = static_cast<std::uint32_t>(strName.size());
    return ERROR_SUCCESS;
}

// The object names come from the static table, but the machine is connected first, so an
// unreachable host fails here. bRefresh is ignored. The machine lock is released before the names
// are copied.
PDH_STATUS CCounterService::EnumObjects(const char* szMachine, char* mszObjects,
                                        std::uint32_t* pcchObjects, bool /*bRefresh*/)
{
    if (pcchObjects == nullptr)
        return PDH_INVALID_ARGUMENT;
    auto pMachine = GetMachine(szMachine);
    {
        std::lock_guard lock(pMachine->lock);
        const PDH_STATUS nStatus = EnsureConnected(*pMachine);
        if (nStatus != ERROR_SUCCESS)
            return nStatus;
    }
    std::vector<std::string> arrNames;
    for (const CObjectDef& object : ObjectTable())
        arrNames.emplace_back(EnglishPerfName(object.nObject));
    bool bMore = false;
    CopyMultiSz(arrNames, mszObjects, pcchObjects, bMore);
    return bMore ? PDH_MORE_DATA : ERROR_SUCCESS;
}

// An unknown object fails before the machine is touched, and an object without instances does not
// contact the machine at all; its instance list is empty. For processes, the instance list repeats
// a name once per process. Both lists share bMore, so a short buffer for either gives
// PDH_MORE_DATA, while a list that fits is still written.
PDH_STATUS CCounterService::EnumObjectItems(const char* szMachine, const char* szObject,
                                            char* mszCounters, std::uint32_t* pcchCounters,
                                            char* mszInstances, std::uint32_t* pcchInstances)
{
    if (szObject == nullptr)
        return PDH_INVALID_ARGUMENT;
    const CObjectDef* pObject = FindObject(EnglishPerfIndex(szObject));
    if (pObject == nullptr)
        return PDH_CSTATUS_NO_OBJECT;
    std::vector<std::string> arrCounters, arrInstances;
    for (const CCounterDef& def : CounterTable())
        if (def.nObject == pObject->nObject)
            arrCounters.emplace_back(EnglishPerfName(def.nCounter));
    if (pObject->eInstances != EInstances::None)
    {
        auto pMachine = GetMachine(szMachine);
        std::lock_guard lock(pMachine->lock);
        const bool bProcesses = pObject->eInstances == EInstances::Processes;
        const PDH_STATUS nStatus = RefreshInventory(*pMachine, bProcesses);
        if (nStatus != ERROR_SUCCESS)
            return nStatus;
        arrInstances =
            bProcesses ? pMachine->arrProcessNames : ListInstances(*pObject, *pMachine->pInventory);
    }
    bool bMore = false;
    CopyMultiSz(arrCounters, mszCounters, pcchCounters, bMore);
    CopyMultiSz(arrInstances, mszInstances, pcchInstances, bMore);
    return bMore ? PDH_MORE_DATA : ERROR_SUCCESS;
}

// Query and counter handles come from the same counter, m_nNextHandle, so no counter handle equals
// a query handle.
PDH_STATUS CCounterService::OpenQuery(PDH_HQUERY* phQuery)
{
    if (phQuery == nullptr)
        return PDH_INVALID_ARGUMENT;
    std::lock_guard lock(m_lock);
    const std::uintptr_t nHandle = m_nNextHandle++;
    m_mapQueries.emplace(nHandle, std::make_shared<CQuery>());
    *phQuery = reinterpret_cast<PDH_HQUERY>(nHandle);
    return ERROR_SUCCESS;
}

// The shared_ptr keeps the query alive after m_lock is released, even if CloseQuery removes it
// meanwhile.
std::shared_ptr<CCounterService::CQuery> CCounterService::FindQuery(PDH_HQUERY hQuery)
{
    std::lock_guard lock(m_lock);
    const auto it = m_mapQueries.find(reinterpret_cast<std::uintptr_t>(hQuery));
    return it == m_mapQueries.end() ? nullptr : it->second;
}

// Checks the path against the object and counter tables and resolves any instance against the
// machine's latest enumeration. Only then does it register the counter under a new handle and, for
// the first counter of its machine, add a slot.
PDH_STATUS CCounterService::AddCounter(PDH_HQUERY hQuery, const char* szPath,
                                       PDH_HCOUNTER* phCounter)
{
    if (szPath == nullptr || phCounter == nullptr)
        return PDH_INVALID_ARGUMENT;
    *phCounter = nullptr;
    auto pQuery = FindQuery(hQuery);
    if (!pQuery)
        return PDH_INVALID_HANDLE;
    std::string strMachine, strObject, strInstance, strCounter;
    bool bInstance = false;
    if (!ParseCounterPath(szPath, strMachine, strObject, bInstance, strInstance, strCounter))
        return PDH_CSTATUS_BAD_COUNTERNAME;
    const CObjectDef* pObject = FindObject(EnglishPerfIndex(strObject));
    if (pObject == nullptr)
        return PDH_CSTATUS_NO_OBJECT;
    // A counter name may stand at several indexes; take the one this object has.
    const CCounterDef* pDef = nullptr;
    // The loop does not stop at the first match, so when several entries of this object share the
    // name, the last one is taken.
    for (const CCounterDef& def : CounterTable())
        if (def.nObject == pObject->nObject && EnglishPerfName(def.nCounter) == strCounter)
            pDef = &def;
    if (pDef == nullptr)
        return PDH_CSTATUS_NO_COUNTER;
    // A path with an instance for an object without instances, or without one for an object that
    // has them, fails here.
    if (bInstance != (pObject->eInstances != EInstances::None))
        return PDH_CSTATUS_NO_INSTANCE;

    auto pCounter = std::make_shared<CCounter>();
    pCounter->pDef = pDef;
    pCounter->pMachine = GetMachine(strMachine.c_str());
    pCounter->instance.strName = strInstance;
    if (bInstance)
    {
        CMachine& machine = *pCounter->pMachine;
        std::lock_guard lock(machine.lock);
        const bool bProcesses = pObject->eInstances == EInstances::Processes;
        std::string strKey = strInstance;
        // A bare process name means the first process of that name: "bash" is looked up as
        // "bash#0", while "bash#1" is kept as written.
        if (bProcesses && strKey.find('#') == std::string::npos)
            strKey += "#0";
        // Against the latest enumeration; once more afresh when the instance is not in it.
        for (int nAttempt = 0;; ++nAttempt)
        {
            // Attempt 0 refreshes only when nothing has been enumerated yet, and attempt 1 always
            // refreshes. An instance missing from a stale list is therefore found after one
            // refresh, while a machine with no list yet may be enumerated twice before
            // PDH_CSTATUS_NO_INSTANCE.
            const bool bHave = bProcesses ? !machine.mapProcesses.empty() : !!machine.pInventory;
            if (!bHave || nAttempt == 1)
            {
                const PDH_STATUS nStatus = RefreshInventory(machine, bProcesses);
                if (nStatus != ERROR_SUCCESS)
                    return nStatus;
            }
            bool bFound = false;
            if (bProcesses)
            {
                const auto it = machine.mapProcesses.find(strKey);
                if ((bFound = it != machine.mapProcesses.end()))
                {
                    pCounter->instance.nPid = it->second.nPid;
                    pCounter->instance.nStartTime = it->second.nStartTime;
                }
            }
            else
            {
                const auto arr = ListInstances(*pObject, *machine.pInventory);
                // Non-process instances are compared as exact strings, case included.
                bFound = std::find(arr.begin(), arr.end(), strInstance) != arr.end();
            }
            if (bFound)
                break;
            if (nAttempt == 1)
                return PDH_CSTATUS_NO_INSTANCE;
        }
    }
    else
    {
        // A counter without an instance only needs its machine to connect.
        std::lock_guard lock(pCounter->pMachine->lock);
        const PDH_STATUS nStatus = EnsureConnected(*pCounter->pMachine);
        if (nStatus != ERROR_SUCCESS)
            return nStatus;
    }

    // Under the query lock the query is looked up again, since CloseQuery may have removed it
    // while the machine was being contacted. In that case the counter is discarded without getting
    // a handle.
    std::lock_guard queryLock(pQuery->lock);
    {
        std::lock_guard lock(m_lock);
        if (m_mapQueries.find(reinterpret_cast<std::uintptr_t>(hQuery)) == m_mapQueries.end())
            return PDH_INVALID_HANDLE; // closed meanwhile
        pCounter->nHandle = m_nNextHandle++;
        m_mapCounterQuery.emplace(pCounter->nHandle, reinterpret_cast<std::uintptr_t>(hQuery));
    }
    // A new slot starts with no samples, so the counter has no value before the next
    // CollectQueryData.
    if (pQuery->FindSlot(pCounter->pMachine.get()) == nullptr)
        pQuery->arrSlots.push_back(
            {pCounter->pMachine, nullptr, nullptr, PDH_CSTATUS_INVALID_DATA});
    pQuery->arrCounters.push_back(pCounter);
    *phCounter = reinterpret_cast<PDH_HCOUNTER>(pCounter->nHandle);
    return ERROR_SUCCESS;
}

// Drops the handle even when its query is gone. The counter is erased, and so is any slot whose
// machine no other counter of the query uses, together with its samples; a counter re-added for
// that machine starts over with no previous sample.
PDH_STATUS CCounterService::RemoveCounter(PDH_HCOUNTER hCounter)
{
    const std::uintptr_t nHandle = reinterpret_cast<std::uintptr_t>(hCounter);
    std::shared_ptr<CQuery> pQuery;
    {
        std::lock_guard lock(m_lock);
        const auto it = m_mapCounterQuery.find(nHandle);
        if (it == m_mapCounterQuery.end())
            return PDH_INVALID_HANDLE;
        const auto itQuery = m_mapQueries.find(it->second);
        m_mapCounterQuery.erase(it);
        if (itQuery == m_mapQueries.end())
            return PDH_INVALID_HANDLE;
        pQuery = itQuery->second;
    }
    std::lock_guard lock(pQuery->lock);
    std::erase_if(pQuery->arrCounters,
                  [&](const std::shared_ptr<CCounter>& p) { return p->nHandle == nHandle; });
    std::erase_if(pQuery->arrSlots,
                  [&](const CQuery::CSlot& slot)
                  {
                      return std::none_of(pQuery->arrCounters.begin(), pQuery->arrCounters.end(),
                                          [&](const auto& p)
                                          { return p->pMachine == slot.pMachine; });
                  });
    return ERROR_SUCCESS;
}

// Collects the slots one after another under the query lock, each machine under its own lock, so
// one slow host delays the rest. A query with no counters returns PDH_NO_DATA.
PDH_STATUS CCounterService::CollectQueryData(PDH_HQUERY hQuery)
{
    auto pQuery = FindQuery(hQuery);
    if (!pQuery)
        return PDH_INVALID_HANDLE;
    std::lock_guard queryLock(pQuery->lock);
    if (pQuery->arrCounters.empty())
        return PDH_NO_DATA;
    PDH_STATUS nResult = ERROR_SUCCESS;
    for (CQuery::CSlot& slot : pQuery->arrSlots)
    {
        CCollectRequest request;
        // The request asks only for what this machine's counters need: the union of their need
        // flags and the pids of their process counters.
        std::uint32_t nNeeds = 0;
        std::set<int> setPids;
        for (const auto& pCounter : pQuery->arrCounters)
            if (pCounter->pMachine == slot.pMachine)
            {
                nNeeds |= pCounter->pDef->nNeeds;
                if (pCounter->pDef->nNeeds & NEED_PROCESS)
                    setPids.insert(pCounter->instance.nPid);
            }
        request.bLinkSpeeds = (nNeeds & NEED_LINK_SPEED) != 0;
        request.bProcesses = (nNeeds & NEED_PROCESS) != 0;
        request.bProcStatus = (nNeeds & NEED_PROC_STATUS) != 0;
        request.bProcStatm = (nNeeds & NEED_PROC_STATM) != 0;
        request.bProcIo = (nNeeds & NEED_PROC_IO) != 0;
        request.bProcFd = (nNeeds & NEED_PROC_FD) != 0;
        request.arrPids.assign(setPids.begin(), setPids.end());
        CMachine& machine = *slot.pMachine;
        std::lock_guard lock(machine.lock);
        // Mount points come from the previous inventory, so a machine without one yet is collected
        // without them.
        if ((nNeeds & NEED_FS) && machine.pInventory)
            for (const CLogicalDisk& logical : machine.pInventory->arrLogicalDisks)
                request.arrMountPoints.push_back(logical.strMountPoint);
        std::shared_ptr<const CSample> pSample;
        const PDH_STATUS nStatus = CollectMachine(machine, request, pSample);
        slot.nStatus = nStatus;
        if (nStatus != ERROR_SUCCESS)
        {
            // A failed slot loses both samples, so after recovery a rate needs two good
            // collections again. The first failing status is returned, while later slots are still
            // collected.
            slot.pPrev = slot.pCur = nullptr;
            if (nResult == ERROR_SUCCESS)
                nResult = nStatus;
            continue;
        }
        // The old current sample becomes the previous one, the pair that GetFormattedCounterValue
        // differences.
        slot.pPrev = std::move(slot.pCur);
        slot.pCur = std::move(pSample);
    }
    return nResult;
}

PDH_STATUS CCounterService::GetFormattedCounterValue(PDH_HCOUNTER hCounter, std::uint32_t nFormat,
                                                     std::uint32_t* pnType,
                                                     PDH_FMT_COUNTERVALUE* pValue)
{
    if (pValue == nullptr)
        return PDH_INVALID_ARGUMENT;
    // Exactly one of LONG, DOUBLE or LARGE must be set; none, or more than one, is an invalid
    // argument.
    const std::uint32_t nKind = nFormat & (PDH_FMT_LONG | PDH_FMT_DOUBLE | PDH_FMT_LARGE);
    if (nKind != PDH_FMT_LONG && nKind != PDH_FMT_DOUBLE && nKind != PDH_FMT_LARGE)
        return PDH_INVALID_ARGUMENT;
    const std::uintptr_t nHandle = reinterpret_cast<std::uintptr_t>(hCounter);
    std::shared_ptr<CQuery> pQuery;
    {
        std::lock_guard lock(m_lock);
        const auto it = m_mapCounterQuery.find(nHandle);
        if (it == m_mapCounterQuery.end())
            return PDH_INVALID_HANDLE;
        const auto itQuery = m_mapQueries.find(it->second);
        if (itQuery == m_mapQueries.end())
            return PDH_INVALID_HANDLE;
        pQuery = itQuery->second;
    }
    if (pnType != nullptr)
        *pnType = 0;
    // The counter is looked up again under the query lock, since RemoveCounter may have removed it
    // after the handle table was read.
    std::lock_guard lock(pQuery->lock);
    const auto it = std::find_if(pQuery->arrCounters.begin(), pQuery->arrCounters.end(),
                                 [&](const auto& p) { return p->nHandle == nHandle; });
    if (it == pQuery->arrCounters.end())
        return PDH_INVALID_HANDLE;
    const CCounter& counter = **it;
    const CQuery::CSlot* pSlot = pQuery->FindSlot(counter.pMachine.get());
    pValue->largeValue = 0;
    if (pSlot == nullptr || !pSlot->pCur)
    {
        // A slot that has never been collected reports PDH_CSTATUS_INVALID_DATA; after a failed
        // collection it reports that collection's status instead.
        pValue->CStatus = pSlot != nullptr && pSlot->nStatus != PDH_CSTATUS_INVALID_DATA
                              ? pSlot->nStatus
                              : PDH_CSTATUS_INVALID_DATA;
        return PDH_INVALID_DATA;
    }
    CRawValue cur, prev;
    if (!counter.pDef->pfnRead(*pSlot->pCur, counter.instance, cur))
    {
        // The instance is gone: a process that ended, an unplugged device.
        pValue->CStatus = PDH_CSTATUS_NO_INSTANCE;
        return PDH_INVALID_DATA;
    }
    // bPrev is false when there is no previous sample or the instance is missing from it, and
    // ComputeValue then gets no previous value. nElapsed, in nanoseconds between the two samples,
    // is 0 only when there is no previous sample.
    const bool bPrev = pSlot->pPrev && counter.pDef->pfnRead(*pSlot->pPrev, counter.instance, prev);
    double dValue = 0;
    const std::int64_t nElapsed = pSlot->pPrev ? pSlot->pCur->nTimeNs - pSlot->pPrev->nTimeNs : 0;
    const PDH_STATUS nCStatus =
        ComputeValue(*counter.pDef, bPrev ? &prev : nullptr, cur, nElapsed, dValue);
    pValue->CStatus = nCStatus;
    if (nCStatus != PDH_CSTATUS_VALID_DATA)
        return PDH_INVALID_DATA;
    if (nKind == PDH_FMT_DOUBLE)
        pValue->doubleValue = dValue;
    else if (nKind == PDH_FMT_LONG)
        pValue->longValue = static_cast<std::int32_t>(std::clamp(
            std::llround(dValue), static_cast<long long>(std::numeric_limits<std::int32_t>::min()),
            static_cast<long long>(std::numeric_limits<std::int32_t>::max())));
    else
        pValue->largeValue = static_cast<std::int64_t>(std::llround(dValue));
    return ERROR_SUCCESS;
}

// The query and its counters leave the tables first, so other calls with these handles fail at
// once. The lists are then cleared under the query lock, after any collection running on the query
// has ended.
PDH_STATUS CCounterService::CloseQuery(PDH_HQUERY hQuery)
{
    std::shared_ptr<CQuery> pQuery;
    {
        std::lock_guard lock(m_lock);
        const auto it = m_mapQueries.find(reinterpret_cast<std::uintptr_t>(hQuery));
        if (it == m_mapQueries.end())
            return PDH_INVALID_HANDLE;
        pQuery = it->second;
        m_mapQueries.erase(it);
        std::erase_if(m_mapCounterQuery, [&](const auto& entry)
                      { return entry.second == reinterpret_cast<std::uintptr_t>(hQuery); });
    }
    std::lock_guard lock(pQuery->lock);
    pQuery->arrCounters.clear();
    pQuery->arrSlots.clear();
    return ERROR_SUCCESS;
}

std::string CCounterService::MachineErrorText(const char* szMachine)
{
    // Creates the machine entry when the name is new. The text is empty when the last connection
    // or collection succeeded, or when none was tried.
    auto pMachine = GetMachine(szMachine);
    std::lock_guard lock(pMachine->lock);
    return pMachine->strLastError;
}

int CCounterService::ProbeMachine(const char* szMachine, int nTimeoutMs)
{
    auto pMachine = GetMachine(szMachine);
    // The local workstation is reported as reachable (0) without a probe. strName and bLocal are
    // read without the machine lock because they are set only before the machine enters the table.
    if (pMachine->bLocal)
        return 0;
    // Port 22 is used unless the credentials give a positive port.
    int nPort = 22;
    {
        std::lock_guard lock(pMachine->lock);
        if (pMachine->credentials.nPort > 0)
            nPort = pMachine->credentials.nPort;
    }
    return ssh::ProbeSshReachable(pMachine->strName, nPort, nTimeoutMs);
}

long CCounterService::ReadRegistryKey(const char* szMachine, const char* szKeyPath,
                                      std::map<std::string, CRegValue>& mapValues)
{
    // A null key path gives REG_ERROR_FILE_NOT_FOUND before anything is contacted. An
    // access-denied status from connecting or reading maps to REG_ERROR_ACCESS_DENIED, and any
    // other failure to REG_ERROR_BAD_NETPATH. The machine's error text is replaced only when the
    // source gave one.
    mapValues.clear();
    if (szKeyPath == nullptr)
        return REG_ERROR_FILE_NOT_FOUND;
    auto pMachine = GetMachine(szMachine);
    std::lock_guard lock(pMachine->lock);
    PDH_STATUS nStatus = EnsureConnected(*pMachine);
    CRegistryTexts texts;
    std::string strError;
    if (nStatus == ERROR_SUCCESS)
        nStatus = pMachine->pSource->ReadRegistryTexts(texts, strError);
    if (nStatus == PDH_ACCESS_DENIED)
        return REG_ERROR_ACCESS_DENIED;
    if (nStatus != ERROR_SUCCESS)
    {
        if (!strError.empty())
            pMachine->strLastError = strError;
        return REG_ERROR_BAD_NETPATH;
    }
    return BuildRegistryKey(texts, szKeyPath, mapValues) ? REG_ERROR_SUCCESS
                                                         : REG_ERROR_FILE_NOT_FOUND;
}

CCounterService& GetCounterService()
{
    // Never destroyed: its SSH sessions would be closed after the crypto library's own exit
    // handlers ran, which crashes; the process exit closes the sockets anyway.
    static CCounterService* s_pService = new CCounterService;
    return *s_pService;
}

// The platform-style entry points.

PDH_STATUS PdhSetMachineCredentials(const char* szMachineName,
                                    const CMachineCredentials& credentials)
{
    return GetCounterService().SetMachineCredentials(szMachineName, credentials);
}

PDH_STATUS PdhConnectMachine(const char* szMachineName)
{
    return GetCounterService().ConnectMachine(szMachineName);
}

PDH_STATUS PdhLookupPerfNameByIndex(const char* szMachineName, std::uint32_t dwNameIndex,
                                    char* szNameBuffer, std::uint32_t* pcchNameBufferSize)
{
    return GetCounterService().LookupPerfNameByIndex(szMachineName, dwNameIndex, szNameBuffer,
                                                     pcchNameBufferSize);
}

PDH_STATUS PdhEnumObjects(const char* /*szDataSource*/, const char* szMachineName,
                          char* mszObjectList, std::uint32_t* pcchBufferSize,
                          std::uint32_t /*dwDetailLevel*/, int bRefresh)
{
    // The data source and detail level are ignored; bRefresh becomes a bool that EnumObjects
    // ignores as well.
    return GetCounterService().EnumObjects(szMachineName, mszObjectList, pcchBufferSize,
                                           bRefresh != 0);
}

PDH_STATUS PdhEnumObjectItems(const char* /*szDataSource*/, const char* szMachineName,
                              const char* szObjectName, char* mszCounterList,
                              std::uint32_t* pcchCounterListLength, char* mszInstanceList,
                              std::uint32_t* pcchInstanceListLength,
                              std::uint32_t /*dwDetailLevel*/, std::uint32_t /*dwFlags*/)
{
    return GetCounterService().EnumObjectItems(szMachineName, szObjectName, mszCounterList,
                                               pcchCounterListLength, mszInstanceList,
                                               pcchInstanceListLength);
}

PDH_STATUS PdhOpenQuery(const char* /*szDataSource*/, std::uintptr_t /*dwUserData*/,
                        PDH_HQUERY* phQuery)
{
    // The data source and the user data are discarded; only the handle is returned.
    return GetCounterService().OpenQuery(phQuery);
}

PDH_STATUS PdhAddCounter(PDH_HQUERY hQuery, const char* szFullCounterPath,
                         std::uintptr_t /*dwUserData*/, PDH_HCOUNTER* phCounter)
{
    // The user data is discarded.
    return GetCounterService().AddCounter(hQuery, szFullCounterPath, phCounter);
}

PDH_STATUS PdhRemoveCounter(PDH_HCOUNTER hCounter)
{
    return GetCounterService().RemoveCounter(hCounter);
}

PDH_STATUS PdhCollectQueryData(PDH_HQUERY hQuery)
{
    return GetCounterService().CollectQueryData(hQuery);
}

PDH_STATUS PdhGetFormattedCounterValue(PDH_HCOUNTER hCounter, std::uint32_t dwFormat,
                                       std::uint32_t* lpdwType, PDH_FMT_COUNTERVALUE* pValue)
{
    return GetCounterService().GetFormattedCounterValue(hCounter, dwFormat, lpdwType, pValue);
}

PDH_STATUS PdhCloseQuery(PDH_HQUERY hQuery)
{
    return GetCounterService().CloseQuery(hQuery);
}

std::string PdhGetMachineErrorText(const char* szMachineName)
{
    return GetCounterService().MachineErrorText(szMachineName);
}

int PdhProbeMachine(const char* szMachineName, int nTimeoutMs)
{
    return GetCounterService().ProbeMachine(szMachineName, nTimeoutMs);
}

} // namespace qv::pdh
