/*
 * Builds a monitor's instance lists and counter set on the host and turns stored lists into
 * display names. SetupResources fills the processor, disk and network lists through
 * EnumerateInstances, which asks the host for an object's instances by its localized name.
 * AddCounters then sizes the per-metric arrays from those lists and adds one counter per scalar
 * metric and one per instance of each listed metric to the main query. Lists are swapped in under
 * m_cs, and the name readers copy under it and format outside.
 */
#include <algorithm>

#include "common/StringFormat.h"
#include "monitor/PDH.h"
#include "platform/counters/PerfNames.h"

namespace qv
{
namespace
{
// The instance name dropped from every enumerated list and used as the page file instance.
constexpr const char* kTotal = "_Total";

// Pairs a metric number with the counter index added for each instance of that metric's list.
struct CCounterRow
{
    MonitorMetric nMetric;
    uint32_t nCounter;
};
} // namespace

int CPDH::GetLocalizedPdhName(uint32_t nIndex, std::string& strName)
{
    m_log.LogDebug("CPDH::GetLocalizedPdhName(%u)", nIndex);
    std::string strFound;
    PDH_STATUS nStatus = m_pPdh->LookupPerfNameByIndex(GetAddress(), nIndex, strFound);
    if (PdhFailed(nStatus))
    {
        m_nPdhStatus = nStatus;
        m_log.LogDebug("PdhLookupPerfNameByIndex(%u), error: 0x%08X", nIndex, nStatus);
        return -1;
    }
    // An empty name from the host falls back to the built-in English name for the same index.
    strName = strFound.empty() ? std::string(pdh::EnglishPerfName(nIndex)) : strFound;
    return 0;
}

int CPDH::EnumerateInstances(uint32_t nObjectIndex, std::vector<std::string>& arrList)
{
    m_log.LogDebug("CPDH::EnumerateInstances(%u)", nObjectIndex);
    std::string strAddress = GetAddress();
    m_log.LogDebug("CPDH::PdhEnumObjects(%u)", nObjectIndex);
    PDH_STATUS nStatus = m_pPdh->EnumObjects(strAddress);
    // PDH_MORE_DATA from the object walk is accepted even when PdhFailed would count it.
    if (PdhFailed(nStatus) && nStatus != pdh::PDH_MORE_DATA)
    {
        m_nPdhStatus = nStatus;
        m_log.LogDebug("PdhEnumObjects(), error: 0x%08X", nStatus);
        return -1;
    }
    std::string strObject;
    if (GetLocalizedPdhName(nObjectIndex, strObject) != 0)
        return -2;
    m_log.LogDebug("CPDH::PdhEnumObjectItems(%u)", nObjectIndex);
    std::string strInstances;
    nStatus = m_pPdh->EnumObjectItems(strAddress, strObject, strInstances);
    if (PdhFailed(nStatus))
    {
        m_nPdhStatus = nStatus;
        m_log.LogDebug("PdhEnumObjectItems(%s), error: 0x%08X", strObject.c_str(), nStatus);
        return -3;
    }
    // The host returns zero-separated names ending with an empty one: "C:", "_Total", "A:" then
    // empty gives the sorted list "A:", "C:".
    std::lock_guard lock(m_cs);
    arrList.clear();
    size_t nPos = 0;
    while (nPos < strInstances.size())
    {
        size_t nEnd = strInstances.find('\0', nPos);
        if (nEnd == std::string::npos)
            nEnd = strInstances.size();
        // An empty entry ends the list even if more text follows; duplicates are each kept, sorted
        // together.
        if (nEnd == nPos)
            break; // the empty text ends the list
        std::string strItem = strInstances.substr(nPos, nEnd - nPos);
        nPos = nEnd + 1;
        if (strItem == kTotal)
            continue;
        arrList.insert(std::lower_bound(arrList.begin(), arrList.end(), strItem), strItem);
    }
    return 0;
}

int CPDH::SetupResources()
{
    m_log.LogDebug("CPDH::SetupResources()");
    std::vector<std::string> arrCpus, arrDisks, arrNets;
    {
        // Cleared first, so readers see empty lists while enumeration runs and after a failed
        // return.
        std::lock_guard lock(m_cs);
        m_arrCpus.clear();
        m_arrDisks.clear();
        m_arrNets.clear();
    }
    if (EnumerateInstances(pdh::PERF_PROCESSOR, arrCpus) != 0)
        return -1;
    m_nDiskObject = pdh::PERF_LOGICAL_DISK;
    // When logical disks cannot be listed, physical disks are used and free-space counters are
    // turned off for the run.
    if (EnumerateInstances(pdh::PERF_LOGICAL_DISK, arrDisks) != 0)
    {
        m_bDiskFree = 0;
        m_nDiskObject = pdh::PERF_PHYSICAL_DISK;
        // A physical disk failure after a logical one is the only disk outcome that fails the
        // whole step.
        if (EnumerateInstances(pdh::PERF_PHYSICAL_DISK, arrDisks) != 0)
            return -2;
    }
    // A host without network instances only loses the network counters.
    if (EnumerateInstances(pdh::PERF_NETWORK_INTERFACE, arrNets) != 0)
        m_bNetwork = 0;
    // This combined total entry is removed; the plain total is already skipped by
    // EnumerateInstances.
    arrDisks.erase(std::remove(arrDisks.begin(), arrDisks.end(), "_Total/_Total"), arrDisks.end());
    // Position 0 of each list is "All", so instance i of a metric sits at slot i of its arrays.
    arrCpus.insert(arrCpus.begin(), "All");
    arrDisks.insert(arrDisks.begin(), "All");
    arrNets.insert(arrNets.begin(), "All");
    std::lock_guard lock(m_cs);
    m_arrCpus = std::move(arrCpus);
    m_arrDisks = std::move(arrDisks);
    m_arrNets = std::move(arrNets);
    return 0;
}

int CPDH::AddCounter(uint32_t nObjectIndex, uint32_t nCounterIndex,
                     const std::optional<std::string>& strInstance, PDH_HCOUNTER& hCounter)
{
    m_log.LogDebug("CPDH::AddCounter(%u, %u)", nObjectIndex, nCounterIndex);
    std::string strObject, strCounter;
    if (GetLocalizedPdhName(nObjectIndex, strObject) != 0)
        return -1;
    if (GetLocalizedPdhName(nCounterIndex, strCounter) != 0)
        return -2;
    // The path has the form \\address\object(instance)\counter, with the instance part only when
    // given.
    std::string strPath = Format("\\\\%s\\%s", GetAddress().c_str(), strObject.c_str());
    if (strInstance)
        strPath += "(" + *strInstance + ")";
    strPath += "\\" + strCounter;
    // Cleared first, so a failed add leaves no stale handle in the caller's variable.
    hCounter = nullptr;
    PDH_STATUS nStatus = m_pPdh->AddCounter(m_hQuery, strPath, &hCounter);
    if (PdhFailed(nStatus))
    {
        m_nPdhStatus = nStatus;
        m_log.LogDebug("PdhAddCounter(%s), error: 0x%08X", strPath.c_str(), nStatus);
        return -3;
    }
    return 0;
}

int CPDH::AddCounters()
{
    m_log.LogDebug("CPDH::AddCounters()");
    std::vector<std::string> arrCpus, arrDisks, arrNets;
    {
        std::lock_guard lock(m_cs);
        arrCpus = m_arrCpus;
        arrDisks = m_arrDisks;
        arrNets = m_arrNets;
        for (int nMetric = 1; nMetric <= kMetricCount; ++nMetric)
        {
            // Scalar metrics keep one slot; list metrics get one per list entry, with slot 0 left
            // without a counter.
            size_t nSize = 1;
            switch (GetMetricInfo(nMetric).list)
            {
            case MetricList::Cpu:
                nSize = arrCpus.size();
                break;
            case MetricList::Disk:
                nSize = arrDisks.size();
                break;
            case MetricList::Net:
                nSize = arrNets.size();
                break;
            case MetricList::None:
                break;
            }
            m_arrCounters[nMetric].assign(nSize, nullptr);
            m_arrValues[nMetric].assign(nSize, 0);
            m_arrSums[nMetric].assign(nSize, 0);
        }
    }

    // Hosts whose major version is below 5 take the process and thread counts from a different
    // object.
    uint32_t nCountObject = m_nMajorVersion < 5 ? pdh::PERF_OBJECTS : pdh::PERF_SYSTEM;
    uint32_t nDiskObject = static_cast<uint32_t>(m_nDiskObject.load());
    auto addScalar = [&](MonitorMetric nMetric, uint32_t nObject, uint32_t nCounter,
                         const std::optional<std::string>& strInstance)
    {
        PDH_HCOUNTER h = nullptr;
        if (AddCounter(nObject, nCounter, strInstance, h) != 0)
            return false;
        std::lock_guard lock(m_cs);
        m_arrCounters[nMetric][0] = h;
        return true;
    };
    auto addList = [&](MonitorMetric nMetric, uint32_t nObject, uint32_t nCounter,
                       const std::vector<std::string>& arrList)
    {
        // Starts at 1, skipping "All"; the first failing instance stops the metric and the whole
        // step.
        for (size_t i = 1; i < arrList.size(); ++i)
        {
            PDH_HCOUNTER h = nullptr;
            if (AddCounter(nObject, nCounter, arrList[i], h) != 0)
            {
                m_log.LogDebug("AddCounters(%s, %d), error", GetMetricInfo(nMetric).pszName,
                               static_cast<int>(i));
                return false;
            }
            std::lock_guard lock(m_cs);
            m_arrCounters[nMetric][i] = h;
        }
        return true;
    };

    // Each failure returns the negated metric number, so the caller can tell which metric failed
    // to add.
    if (!addScalar(Uptime, pdh::PERF_SYSTEM, pdh::PERF_SYSTEM_UP_TIME, std::nullopt))
        return -Uptime;
    if (!addList(CpuLoad, pdh::PERF_PROCESSOR, pdh::PERF_PROCESSOR_TIME, arrCpus))
        return -CpuLoad;
    if (!addScalar(CpuProcesses, nCountObject, pdh::PERF_PROCESSES, std::nullopt))
        return -CpuProcesses;
    if (!addScalar(CpuThreads, nCountObject, pdh::PERF_THREADS, std::nullopt))
        return -CpuThreads;
    if (!addScalar(MemUsed, pdh::PERF_MEMORY, pdh::PERF_COMMITTED_BYTES, std::nullopt))
        return -MemUsed;
    if (!addScalar(MemPages, pdh::PERF_MEMORY, pdh::PERF_PAGES_SEC, std::nullopt))
        return -MemPages;
    if (!addScalar(MemPagefile, pdh::PERF_PAGING_FILE, pdh::PERF_USAGE, std::string(kTotal)))
        return -MemPagefile;
    // Disk-free metrics keep null handles when the disk list came from the physical disk object.
    if (m_bDiskFree)
    {
        if (!addList(DiskFree, nDiskObject, pdh::PERF_FREE_MEGABYTES, arrDisks))
            return -DiskFree;
        if (!addList(DiskFreePer, nDiskObject, pdh::PERF_FREE_SPACE, arrDisks))
            return -DiskFreePer;
    }
    const CCounterRow diskRows[] = {{DiskRead, pdh::PERF_DISK_READ_BYTES_SEC},
                                    {DiskWrite, pdh::PERF_DISK_WRITE_BYTES_SEC},
                                    {DiskReadPer, pdh::PERF_DISK_READ_TIME},
                                    {DiskWritePer, pdh::PERF_DISK_WRITE_TIME}};
    for (const CCounterRow& row : diskRows)
        if (!addList(row.nMetric, nDiskObject, row.nCounter, arrDisks))
            return -row.nMetric;
    if (m_bNetwork)
    {
        const CCounterRow netRows[] = {{NetLink, pdh::PERF_CURRENT_BANDWIDTH},
                                       {NetRx, pdh::PERF_BYTES_RECEIVED_SEC},
                                       {NetTx, pdh::PERF_BYTES_SENT_SEC}};
        for (const CCounterRow& row : netRows)
            if (!addList(row.nMetric, pdh::PERF_NETWORK_INTERFACE, row.nCounter, arrNets))
                return -row.nMetric;
    }
    return 0;
}

std::vector<std::string> CPDH::CpuDisplayNames(std::vector<std::string> arr)
{
    // Names become positions: "All", "0", "1" turn into "All CPUs", "CPU #1", "CPU #2".
    for (size_t i = 0; i < arr.size(); ++i)
        arr[i] = i == 0 ? "All CPUs" : Format("CPU #%d", static_cast<int>(i));
    return arr;
}

std::vector<std::string> CPDH::DiskDisplayNames(std::vector<std::string> arr)
{
    for (size_t i = 0; i < arr.size(); ++i)
        arr[i] = i == 0 ? "All Disk Drives" : "Drive " + arr[i];
    return arr;
}

std::vector<std::string> CPDH::NetDisplayNames(std::vector<std::string> arr)
{
    const std::string strMiniport = " - Packet Scheduler Miniport";
    for (std::string& str : arr)
    {
        // Every occurrence of the suffix is removed before underscores become slashes.
        for (size_t n; (n = str.find(strMiniport)) != std::string::npos;)
            str.erase(n, strMiniport.size());
        std::replace(str.begin(), str.end(), '_', '/');
    }
    // Position 0 is renamed after the loop, so the "All" entry never keeps its stored text.
    if (!arr.empty())
        arr[0] = "All Network Adapters";
    return arr;
}

std::vector<std::string> CPDH::GetCpuNames() const
{
    // Only the copy is taken under m_cs; formatting runs after the lock is released.
    std::unique_lock lock(m_cs);
    std::vector<std::string> arr = m_arrCpus;
    lock.unlock();
    return CpuDisplayNames(std::move(arr));
}

std::vector<std::string> CPDH::GetDiskNames() const
{
    std::unique_lock lock(m_cs);
    std::vector<std::string> arr = m_arrDisks;
    lock.unlock();
    return DiskDisplayNames(std::move(arr));
}

std::vector<std::string> CPDH::GetNetNames() const
{
    std::unique_lock lock(m_cs);
    std::vector<std::string> arr = m_arrNets;
    lock.unlock();
    return NetDisplayNames(std::move(arr));
}
} // namespace qv
