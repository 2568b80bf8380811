/*
 * Implements the scripted monitor platform fake. Lookups, probes, instance lists and registry
 * reads answer from maps that a test fills in, and a small in-memory table of queries and counters
 * stands in for the performance counter API. OpenQuery and AddCounter hand out increasing integers
 * as handles. CollectQueryData counts collections per query and in total, and GetFormattedLarge
 * passes a counter's path and its query's collection count to the test's reading function. One
 * mutex guards the query and counter tables and the list of added paths; the host-fact maps are
 * read without it.
 */
#include "FakeMonitorPlatform.h"

#include <chrono>
#include <thread>

#include "platform/counters/PerfNames.h"

namespace qv::test
{
CFakeMonitorPlatform::CFakeMonitorPlatform()
{
    // By default every counter reads 42, with success for both the call and the counter status.
    m_fnReading = [](const std::string&, int) { return CReading{0, 0, 42}; };
}

std::vector<std::string> CFakeMonitorPlatform::AddedPaths() const
{
    // Returns a copy, so the caller can inspect it while counters keep being added.
    std::lock_guard lock(m_mutex);
    return m_arrAdded;
}

bool CFakeMonitorPlatform::ResolveName(const std::string& strName, std::string& strAddress,
                                       int& nError)
{
    // Names not in m_mapNames fail and leave strAddress untouched.
    auto it = m_mapNames.find(strName);
    if (it == m_mapNames.end())
    {
        nError = -2; // EAI_NONAME
        return false;
    }
    strAddress = it->second;
    return true;
}

bool CFakeMonitorPlatform::ReverseLookup(const std::string& strAddress, std::string& strName)
{
    auto it = m_mapReverse.find(strAddress);
    if (it == m_mapReverse.end())
        return false;
    strName = it->second;
    return true;
}

int CFakeMonitorPlatform::ProbePort(const std::string&, int nPort, int, std::string& strLog)
{
    // Each probe first sleeps for m_nProbeDelayMs. Ports not in m_mapPortResults return 2, and any
    // non-zero code also writes a connect log line.
    std::this_thread::sleep_for(std::chrono::milliseconds(m_nProbeDelayMs));
    auto it = m_mapPortResults.find(nPort);
    int nCode = it == m_mapPortResults.end() ? 2 : it->second;
    if (nCode != 0)
        strLog = "connect(" + std::to_string(nPort) + "), error: 0x0000006F";
    return nCode;
}

PDH_STATUS CFakeMonitorPlatform::SetCredentials(const std::string&, const pdh::CMachineCredentials&)
{
    return 0;
}

int CFakeMonitorPlatform::ProbeMachine(const std::string&, int)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(m_nProbeDelayMs));
    return m_nMachineProbe;
}

PDH_STATUS CFakeMonitorPlatform::ConnectMachine(const std::string&)
{
    return m_nConnectStatus;
}

PDH_STATUS CFakeMonitorPlatform::LookupPerfNameByIndex(const std::string&, uint32_t nIndex,
                                                       std::string& strName)
{
    // Names come from the English counter name table. An index with no name yields an empty string
    // and PDH_INVALID_ARGUMENT.
    strName = std::string(pdh::EnglishPerfName(nIndex));
    return strName.empty() ? pdh::PDH_INVALID_ARGUMENT : 0;
}

PDH_STATUS CFakeMonitorPlatform::EnumObjects(const std::string&)
{
    // Always answers PDH_MORE_DATA, whatever machine is asked.
    return pdh::PDH_MORE_DATA;
}

PDH_STATUS CFakeMonitorPlatform::EnumObjectItems(const std::string&, const std::string& strObject,
                                                 std::string& strInstances)
{
    auto it = m_mapInstances.find(strObject);
    if (it == m_mapInstances.end())
        return pdh::PDH_CSTATUS_NO_OBJECT;
    // Builds a list of null-terminated names closed by one extra null. For example, {"0",
    // "_Total"} becomes "0\0_Total\0\0", and an empty list gives a single null.
    strInstances.clear();
    for (const std::string& str : it->second)
        strInstances += str + '\0';
    strInstances += '\0';
    return 0;
}

PDH_STATUS CFakeMonitorPlatform::OpenQuery(PDH_HQUERY* phQuery)
{
    std::lock_guard lock(m_mutex);
    // Handles are increasing integers starting at 1, cast to pointers, so none is null and even
    // and odd handles alternate.
    uintptr_t n = m_nNextQuery++;
    // A new query starts at zero collections, and readings see 0 until its first CollectQueryData.
    m_mapQueryCollects[n] = 0;
    *phQuery = reinterpret_cast<PDH_HQUERY>(n);
    return 0;
}

PDH_STATUS CFakeMonitorPlatform::AddCounter(PDH_HQUERY hQuery, const std::string& strPath,
                                            PDH_HCOUNTER* phCounter)
{
    std::lock_guard lock(m_mutex);
    uintptr_t n = m_nNextCounter++;
    m_mapCounters[n] = {reinterpret_cast<uintptr_t>(hQuery), strPath};
    // Every added path is recorded in order and stays in m_arrAdded even after the counter is
    // removed or its query closed.
    m_arrAdded.push_back(strPath);
    *phCounter = reinterpret_cast<PDH_HCOUNTER>(n);
    return 0;
}

PDH_STATUS CFakeMonitorPlatform::RemoveCounter(PDH_HCOUNTER hCounter)
{
    std::lock_guard lock(m_mutex);
    return m_mapCounters.erase(reinterpret_cast<uintptr_t>(hCounter)) ? 0 : pdh::PDH_INVALID_HANDLE;
}

PDH_STATUS CFakeMonitorPlatform::CollectQueryData(PDH_HQUERY hQuery)
{
    int nCollect = 0;
    // The total is an atomic counted over all queries outside the lock. The per-query count is
    // raised under the lock, and operator[] starts an unknown handle at zero.
    int nTotal = ++m_nCollects;
    {
        std::lock_guard lock(m_mutex);
        nCollect = ++m_mapQueryCollects[reinterpret_cast<uintptr_t>(hQuery)];
    }
    // The hook runs outside the lock. It receives the query's new count and whether the query's
    // handle is even.
    if (m_fnOnCollect)
        m_fnOnCollect(nCollect, reinterpret_cast<uintptr_t>(hQuery) % 2 == 0);
    // Failure starts at the m_nFailCollect-th collection in total and lasts from then on. With 3,
    // calls 1 and 2 succeed and every later call returns m_nCollectStatus. Both counts still rise
    // on failing calls.
    if (m_nFailCollect > 0 && nTotal >= m_nFailCollect)
        return m_nCollectStatus;
    return 0;
}

PDH_STATUS CFakeMonitorPlatform::GetFormattedLarge(PDH_HCOUNTER hCounter, PDH_STATUS& nCStatus,
                                                   int64_t& nValue)
{
    std::string strPath;
    int nCollect = 0;
    {
        std::lock_guard lock(m_mutex);
        // An unknown counter handle gives PDH_INVALID_HANDLE. This includes a counter that was
        // removed or dropped when its query closed.
        auto it = m_mapCounters.find(reinterpret_cast<uintptr_t>(hCounter));
        if (it == m_mapCounters.end())
            return pdh::PDH_INVALID_HANDLE;
        strPath = it->second.strPath;
        nCollect = m_mapQueryCollects[it->second.nQuery];
    }
    // The reading function is called after the lock is released, so it can call AddedPaths without
    // deadlocking on the non-recursive mutex.
    CReading reading = m_fnReading(strPath, nCollect);
    nCStatus = reading.nCStatus;
    nValue = reading.nValue;
    return reading.nStatus;
}

PDH_STATUS CFakeMonitorPlatform::CloseQuery(PDH_HQUERY hQuery)
{
    std::lock_guard lock(m_mutex);
    uintptr_t n = reinterpret_cast<uintptr_t>(hQuery);
    // Closing a query also drops each of its counters, so their handles turn invalid. A query that
    // was never open still gives PDH_INVALID_HANDLE after the scan.
    for (auto it = m_mapCounters.begin(); it != m_mapCounters.end();)
        it = it->second.nQuery == n ? m_mapCounters.erase(it) : std::next(it);
    return m_mapQueryCollects.erase(n) ? 0 : pdh::PDH_INVALID_HANDLE;
}

long CFakeMonitorPlatform::RegReadKey(const std::string&, const std::string& strKey,
                                      std::map<std::string, pdh::CRegValue>& mapValues)
{
    // Copies the whole value map for a known key. Any other key gives REG_ERROR_FILE_NOT_FOUND.
    auto it = m_mapRegistry.find(strKey);
    if (it == m_mapRegistry.end())
        return pdh::REG_ERROR_FILE_NOT_FOUND;
    mapValues = it->second;
    return 0;
}

void SetupSimpleHost(CFakeMonitorPlatform& fake)
{
    // Resolves host1 and opens port 445 only, so other ports probe as 2. It also lists processor,
    // disk, adapter and process instances and fills two registry keys.
    fake.m_mapNames["host1"] = "10.77.1.10";
    fake.m_mapPortResults[445] = 0;
    fake.m_mapInstances["Processor"] = {"0", "_Total"};
    fake.m_mapInstances["LogicalDisk"] = {"C:", "_Total"};
    fake.m_mapInstances["Network Interface"] = {"eth0"};
    fake.m_mapInstances["Process"] = {"init", "_Total"};
    fake.m_mapRegistry["SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"] = {
        {"CurrentVersion", {pdh::REG_SZ, "5.1", 0}},
        {"CurrentBuildNumber", {pdh::REG_SZ, "2600", 0}},
        {"CSDVersion", {pdh::REG_SZ, "Service Pack 2", 0}},
        {"ProductName", {pdh::REG_SZ, "Microsoft Windows XP", 0}},
        {"InstallDate", {pdh::REG_DWORD, "", 1119614400}},
    };
    fake.m_mapRegistry["HARDWARE\\DESCRIPTION\\System"] = {
        {"SystemBiosDate", {pdh::REG_SZ, "07/15/99", 0}}};
}
} // namespace qv::test
