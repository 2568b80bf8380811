/*
 * Keeps one host's performance readings and their running sums, filled by reading counters through
 * m_pPdh and read back by getters that all take m_cs. GetValues reads each metric's counters in a
 * fixed order into m_arrValues, using slot 0 for scalars and slots 1 and up for list instances. It
 * then derives slot 0 of each list metric from those instances and adds the averaged metrics into
 * m_arrSums, which GetAverage divides by m_nSamples. The process list is a two-step cycle:
 * AddProcessList enumerates instances and adds one counter for each, then GetProcessListValues
 * reads them, publishes names and values together and removes the counters. On failure a step
 * stores the status in m_nPdhStatus and returns a negative code.
 */
#include "monitor/PDH.h"
#include "platform/counters/PerfNames.h"

#include "common/StringFormat.h"

#include <ctime>

namespace qv
{
namespace
{
// GetMetricInfo indexes this table by metric number, so each row must sit at the index equal to
// its own nMetric. Row 0 is the empty fallback, with no list and no averaging. bAveraged marks the
// metrics GetValues adds into m_arrSums, and a list other than None means slots 1 and up hold
// per-instance values.
const CMetricInfo kMetrics[kMetricCount + 1] = {
    {static_cast<MonitorMetric>(0), "", MetricList::None, false},
    {Uptime, "Uptime", MetricList::None, false},
    {CpuLoad, "CpuLoad", MetricList::Cpu, true},
    {CpuProcesses, "CpuProcesses", MetricList::None, true},
    {CpuThreads, "CpuThreads", MetricList::None, true},
    {MemUsed, "MemUsed", MetricList::None, true},
    {MemPages, "MemPages", MetricList::None, true},
    {MemPagefile, "MemPagefile", MetricList::None, true},
    {DiskFree, "DiskFree", MetricList::Disk, true},
    {DiskFreePer, "DiskFreePer", MetricList::Disk, true},
    {DiskRead, "DiskRead", MetricList::Disk, true},
    {DiskWrite, "DiskWrite", MetricList::Disk, true},
    {DiskReadPer, "DiskReadPer", MetricList::Disk, true},
    {DiskWritePer, "DiskWritePer", MetricList::Disk, true},
    {NetLink, "NetLink", MetricList::Net, false},
    {NetRx, "NetRx", MetricList::Net, true},
    {NetTx, "NetTx", MetricList::Net, true},
};

// Reinterprets the signed reading as unsigned, so the sums and divisions below wrap and truncate
// as unsigned 64-bit and a negative reading becomes a very large number.
uint64_t U(int64_t n)
{
    return static_cast<uint64_t>(n);
}
} // namespace

const CMetricInfo& GetMetricInfo(int nMetric)
{
    // Any number outside 1..kMetricCount, such as 0 or -3, maps to row 0, so callers get
    // MetricList::None instead of reading past the table.
    return kMetrics[(nMetric >= 1 && nMetric <= kMetricCount) ? nMetric : 0];
}

void CPDH::InitValues()
{
    m_log.LogDebug("CPDH::InitValues()");
    std::lock_guard lock(m_cs);
    // Uptime and NetLink are skipped, so they keep their last readings across a reset; process
    // values are zeroed but the process names stay.
    for (int nMetric = 1; nMetric <= kMetricCount; ++nMetric)
        if (nMetric != Uptime && nMetric != NetLink)
            std::fill(m_arrValues[nMetric].begin(), m_arrValues[nMetric].end(), 0);
    std::fill(m_arrProcessValues.begin(), m_arrProcessValues.end(), 0);
}

void CPDH::InitAvgValues(int64_t timeStart)
{
    m_log.LogDebug("CPDH::InitAvgValues()");
    std::lock_guard lock(m_cs);
    // Clears the sums of every row, but leaves m_nSamples as it is; m_timeAverageStart records
    // when the new averaging window began.
    for (auto& arr : m_arrSums)
        std::fill(arr.begin(), arr.end(), 0);
    m_timeAverageStart = timeStart;
}

// Reads one formatted counter into nValue and returns false on any failure other than the
// tolerated process cases, leaving nValue unchanged and the failing status in m_nPdhStatus.
// GetValues passes bProcess as false, so every error counts there.
bool CPDH::ReadValue(PDH_HCOUNTER hCounter, const char* pszName, int nPosition, int64_t& nValue,
                     bool bProcess)
{
    PDH_STATUS nCStatus = 0;
    int64_t nRead = 0;
    PDH_STATUS nStatus = m_pPdh->GetFormattedLarge(hCounter, nCStatus, nRead);
    // The call status is checked first, except for invalid data on a process counter, which must
    // reach the branch below instead of failing.
    if (!(bProcess && nStatus == pdh::PDH_INVALID_DATA) && PdhFailed(nStatus))
    {
        m_nPdhStatus = nStatus;
        m_log.LogDebug("PdhGetFormattedCounterValue(%s, %d), error: 0x%08X", pszName, nPosition,
                       nStatus);
        return false;
    }
    if (bProcess && (nStatus == pdh::PDH_INVALID_DATA || nCStatus == pdh::PDH_CSTATUS_NO_INSTANCE))
    {
        // The process ended between the two collections: keep its place with what was reported.
        nValue = nStatus == pdh::PDH_INVALID_DATA ? 0 : nRead;
        return true;
    }
    // The counter's own status is checked only after the call succeeded, and it is stored in place
    // of the call status.
    if (PdhFailed(nCStatus))
    {
        m_nPdhStatus = nCStatus;
        m_log.LogDebug("CStatus(%s, %d), error: 0x%08X", pszName, nPosition, nCStatus);
        return false;
    }
    nValue = nRead;
    return true;
}

// Returns 0, or the negated number of the first metric that failed, for example -CpuLoad. Values
// read before a failure stay in place, and the totals and sums are not updated for that round.
// Readers wait on m_cs for the whole round.
int CPDH::GetValues()
{
    std::lock_guard lock(m_cs);
    // Scalar metrics use only counter 0 and value slot 0, and they are logged as position 1.
    auto readScalar = [&](int nMetric)
    {
        return ReadValue(m_arrCounters[nMetric][0], GetMetricInfo(nMetric).pszName, 1,
                         m_arrValues[nMetric][0], false);
    };
    // List counters are read from index 1 onward, because index 0 holds the total computed below.
    // The loop stops at the first failing instance.
    auto readList = [&](int nMetric)
    {
        for (size_t i = 1; i < m_arrCounters[nMetric].size(); ++i)
            if (!ReadValue(m_arrCounters[nMetric][i], GetMetricInfo(nMetric).pszName,
                           static_cast<int>(i), m_arrValues[nMetric][i], false))
                return false;
        return true;
    };

    if (!readScalar(Uptime))
        return -Uptime;
    if (!readList(CpuLoad))
        return -CpuLoad;
    for (int nMetric : {CpuProcesses, CpuThreads, MemUsed, MemPages, MemPagefile})
        if (!readScalar(nMetric))
            return -nMetric;
    // When disk-free or network sampling is off, those metrics are not read, and their slots keep
    // whatever they held before.
    if (m_bDiskFree)
        for (int nMetric : {DiskFree, DiskFreePer})
            if (!readList(nMetric))
                return -nMetric;
    for (int nMetric : {DiskRead, DiskWrite, DiskReadPer, DiskWritePer})
        if (!readList(nMetric))
            return -nMetric;
    if (m_bNetwork)
        for (int nMetric : {NetLink, NetRx, NetTx})
            if (!readList(nMetric))
                return -nMetric;

    // "All" values: 64-bit integers, unsigned truncating division.
    auto sum = [&](int nMetric)
    {
        uint64_t n = 0;
        for (size_t i = 1; i < m_arrValues[nMetric].size(); ++i)
            n += U(m_arrValues[nMetric][i]);
        return n;
    };
    auto setAll = [&](int nMetric, uint64_t n)
    {
        if (!m_arrValues[nMetric].empty())
            m_arrValues[nMetric][0] = static_cast<int64_t>(n);
    };
    // The slot count includes the total slot. For example, 5 slots with loads 10, 20, 30 and 40
    // give 100 / 4 = 25.
    size_t nCpus = m_arrValues[CpuLoad].size();
    if (nCpus > 1)
        setAll(CpuLoad, sum(CpuLoad) / (nCpus - 1));
    size_t nDisks = m_arrValues[DiskRead].size();
    setAll(DiskFree, sum(DiskFree));
    uint64_t nTotal = 0;
    // Rebuilds each disk's capacity from its free amount and its free percentage: 50 free at 25 %
    // gives 200. Disks reporting 0 % or less are left out of the total.
    for (size_t i = 1; i < m_arrValues[DiskFreePer].size() && i < m_arrValues[DiskFree].size(); ++i)
        if (m_arrValues[DiskFreePer][i] > 0)
            nTotal += U(m_arrValues[DiskFree][i]) * 100 / U(m_arrValues[DiskFreePer][i]);
    // Free amounts of 50 and 150 over capacities of 200 and 300 give 200 * 100 / 500 = 40. With no
    // usable capacity the result is 0, not a division by zero.
    setAll(DiskFreePer, nTotal > 0 ? sum(DiskFree) * 100 / nTotal : 0);
    setAll(DiskRead, sum(DiskRead));
    setAll(DiskWrite, sum(DiskWrite));
    // The disk count comes from DiskRead's slots and is used for both time percentages; with no
    // disks the average is 0.
    setAll(DiskReadPer, nDisks > 1 ? sum(DiskReadPer) / (nDisks - 1) : 0);
    setAll(DiskWritePer, nDisks > 1 ? sum(DiskWritePer) / (nDisks - 1) : 0);
    for (int nMetric : {NetLink, NetRx, NetTx})
        setAll(nMetric, sum(nMetric));

    // Only averaged metrics accumulate, position by position, up to the shorter of the two arrays.
    for (int nMetric = 1; nMetric <= kMetricCount; ++nMetric)
    {
        if (!GetMetricInfo(nMetric).bAveraged)
            continue;
        for (size_t i = 0; i < m_arrSums[nMetric].size() && i < m_arrValues[nMetric].size(); ++i)
            m_arrSums[nMetric][i] += m_arrValues[nMetric][i];
    }
    return 0;
}

// Returns -1 to -4 for the step that failed. After a failed add, the counters already added stay
// in m_arrProcessCounters and the rest stay null.
int CPDH::AddProcessList()
{
    m_log.LogDebug("CPDH::AddProcessList()");
    // The counter index is captured once, so the whole list and the later GetProcessListValues use
    // the same counter even if m_nCounterIndex changes in between.
    m_nListCounterIndex = m_nCounterIndex.load();
    std::vector<std::string> arrProcesses;
    if (EnumerateInstances(pdh::PERF_PROCESS, arrProcesses) != 0)
        return -1;
    {
        // The shown list changes only with its values (GetProcessListValues), so a reader never
        // sees one process's value beside another's name.
        std::lock_guard lock(m_cs);
        m_arrNewProcesses = arrProcesses;
        m_arrProcessCounters.assign(arrProcesses.size(), nullptr);
    }
    std::string strObject, strCounter;
    if (GetLocalizedPdhName(pdh::PERF_PROCESS, strObject) != 0)
        return -2;
    if (GetLocalizedPdhName(static_cast<uint32_t>(m_nListCounterIndex.load()), strCounter) != 0)
        return -3;
    std::string strAddress = GetAddress();
    int k = 0;
    for (size_t i = 0; i < arrProcesses.size(); ++i)
    {
        // Numbers equal adjacent names: "svc", "svc", "app" become svc#0, svc#1 and app#0. Only
        // neighbours count, so equal names must arrive next to each other.
        k = (i == 0 || arrProcesses[i] != arrProcesses[i - 1]) ? 0 : k + 1;
        std::string strPath = Format("\\\\%s\\%s(%s#%d)\\%s", strAddress.c_str(), strObject.c_str(),
                                     arrProcesses[i].c_str(), k, strCounter.c_str());
        PDH_HCOUNTER h = nullptr;
        PDH_STATUS nStatus = m_pPdh->AddCounter(m_hQueryProcessList, strPath, &h);
        if (PdhFailed(nStatus))
        {
            m_nPdhStatus = nStatus;
            m_log.LogDebug("PdhAddCounter(%s), error: 0x%08X", strPath.c_str(), nStatus);
            return -4;
        }
        std::lock_guard lock(m_cs);
        m_arrProcessCounters[i] = h;
    }
    return 0;
}

// Copies names and handles under m_cs, reads without the lock, then publishes and removes the
// counters. Returns -1 or -2 on a read failure and -3 on a removal failure. The list is marked
// valid only if the counter index is unchanged since AddProcessList.
int CPDH::GetProcessListValues()
{
    m_log.LogDebug("CPDH::GetProcessListValues()");
    std::vector<std::string> arrNames;
    std::vector<PDH_HCOUNTER> arrCounters;
    size_t nCpus = 0;
    {
        std::lock_guard lock(m_cs);
        arrNames = m_arrNewProcesses;
        arrCounters = m_arrProcessCounters;
        // The CPU entry count is one more than the number of CPUs, so one is subtracted; with no
        // entries, nCpus is 0 and the values are left undivided.
        nCpus = m_arrCpus.size() > 0 ? m_arrCpus.size() - 1 : 0;
    }
    int32_t nListIndex = m_nListCounterIndex.load();
    // For these two time counters each reading is divided by the CPU count: with 4 CPUs, a reading
    // of 200 shows as 50.
    bool bPercent =
        nListIndex == pdh::PERF_PROCESSOR_TIME || nListIndex == pdh::PERF_PRIVILEGED_TIME;
    std::vector<int64_t> arrValues(arrNames.size(), 0);
    for (size_t i = 0; i < arrNames.size(); ++i)
    {
        PDH_STATUS nCStatus = 0;
        int64_t nRead = 0;
        PDH_STATUS nStatus = m_pPdh->GetFormattedLarge(arrCounters[i], nCStatus, nRead);
        // Like ReadValue with bProcess set: invalid data and a missing instance pass through as
        // values instead of errors.
        if (nStatus != pdh::PDH_INVALID_DATA && PdhFailed(nStatus))
        {
            m_nPdhStatus = nStatus;
            m_log.LogDebug("PdhGetFormattedCounterValue(%s, %d), error: 0x%08X",
                           arrNames[i].c_str(), static_cast<int>(i), nStatus);
            return -1;
        }
        if (nStatus != pdh::PDH_INVALID_DATA && nCStatus != pdh::PDH_CSTATUS_NO_INSTANCE &&
            PdhFailed(nCStatus))
        {
            m_nPdhStatus = nCStatus;
            m_log.LogDebug("CStatus(%s, %d), error: 0x%08X", arrNames[i].c_str(),
                           static_cast<int>(i), nCStatus);
            return -2;
        }
        // A process that ended between the collections shows what the service reported.
        arrValues[i] = nStatus == pdh::PDH_INVALID_DATA ? 0 : nRead;
    }
    {
        std::lock_guard lock(m_cs);
        if (bPercent)
        {
            int64_t nSum = 0;
            std::optional<size_t> nIdle;
            for (size_t i = 0; i < arrValues.size(); ++i)
            {
                if (nCpus > 0)
                    arrValues[i] /= static_cast<int64_t>(nCpus);
                if (arrNames[i] == "Idle")
                    nIdle = i;
                else
                    nSum += arrValues[i];
            }
            // Idle shows what the others leave of 100 %, never a negative share.
            if (nIdle)
                arrValues[*nIdle] = nSum >= 100 ? 0 : 100 - nSum;
        }
        // Names and values are swapped in together under one lock, so their positions always line
        // up for GetProcessName and GetProcessValue.
        m_arrProcesses = arrNames;
        m_arrProcessValues = arrValues;
    }
    // If a removal fails, the handles stay in m_arrProcessCounters and the list is not marked
    // valid.
    for (size_t i = 0; i < arrCounters.size(); ++i)
    {
        PDH_STATUS nStatus = m_pPdh->RemoveCounter(arrCounters[i]);
        if (PdhFailed(nStatus))
        {
            m_nPdhStatus = nStatus;
            m_log.LogDebug("PdhRemoveCounter(%s, %d), error: 0x%08X", arrNames[i].c_str(),
                           static_cast<int>(i), nStatus);
            return -3;
        }
    }
    {
        std::lock_guard lock(m_cs);
        m_arrProcessCounters.clear();
    }
    if (nListIndex == m_nCounterIndex)
    {
        m_bProcessListValid = 1;
        PostHostStatus(HS_PROCESSES_READY);
    }
    return 0;
}

int64_t CPDH::GetValue(int nMetric, size_t nPosition) const
{
    std::lock_guard lock(m_cs);
    const auto& arr = m_arrValues[GetMetricInfo(nMetric).nMetric];
    if (GetMetricInfo(nMetric).list == MetricList::None)
        nPosition = 0;
    return nPosition < arr.size() ? arr[nPosition] : 0;
}

// Integer average of the sums: 250 over 3 samples gives 83. With no samples the result is 0.
int64_t CPDH::GetAverage(int nMetric, size_t nPosition) const
{
    std::lock_guard lock(m_cs);
    const auto& arr = m_arrSums[GetMetricInfo(nMetric).nMetric];
    if (GetMetricInfo(nMetric).list == MetricList::None)
        nPosition = 0;
    int32_t nSamples = m_nSamples.load();
    if (nPosition >= arr.size() || nSamples <= 0)
        return 0;
    return static_cast<int64_t>(U(arr[nPosition]) / static_cast<uint64_t>(nSamples));
}

size_t CPDH::GetProcessCount() const
{
    std::lock_guard lock(m_cs);
    return m_arrProcesses.size();
}

std::string CPDH::GetProcessName(size_t nPosition) const
{
    std::lock_guard lock(m_cs);
    // Positions past the published list read as "N/A" rather than failing.
    return nPosition < m_arrProcesses.size() ? m_arrProcesses[nPosition] : "N/A";
}

int64_t CPDH::GetProcessValue(size_t nPosition) const
{
    std::lock_guard lock(m_cs);
    return nPosition < m_arrProcessValues.size() ? m_arrProcessValues[nPosition] : 0;
}
} // namespace qv
