/*
 * Gives copied and batched views of one host's sampled state. CPDH::Snapshot copies every shared
 * field in a single hold of m_cs, then derives display names and averages from the copy outside
 * the lock. CHostSnapshot answers value and average lookups from those copies with the same
 * position rules as CPDH::GetValue. ReadValues serves a batch of requests at once, and the
 * instance helpers report which instances lie behind each list kind.
 */
#include "monitor/PDH.h"

namespace qv
{
namespace
{
// Scalar metrics always read slot 0 whatever position is asked, and positions past the end read as
// 0.
int64_t At(const std::vector<int64_t>& arr, int nMetric, size_t nPosition)
{
    if (GetMetricInfo(nMetric).list == MetricList::None)
        nPosition = 0;
    return nPosition < arr.size() ? arr[nPosition] : 0;
}
} // namespace

int64_t CHostSnapshot::Value(int nMetric, size_t nPosition) const
{
    return At(arrValues[GetMetricInfo(nMetric).nMetric], nMetric, nPosition);
}

int64_t CHostSnapshot::Average(int nMetric, size_t nPosition) const
{
    return At(arrAverages[GetMetricInfo(nMetric).nMetric], nMetric, nPosition);
}

// Leaves arrValues untouched and returns false until values are valid. Otherwise arrValues is
// resized to one entry per request. GetValue takes m_cs again inside this hold, so the mutex must
// allow the holding thread to re-enter.
bool CPDH::ReadValues(const std::vector<CValueAt>& arrAt, std::vector<int64_t>& arrValues) const
{
    std::lock_guard lock(m_cs);
    if (!m_bValuesValid)
        return false;
    arrValues.resize(arrAt.size());
    for (size_t i = 0; i < arrAt.size(); ++i)
        arrValues[i] = GetValue(arrAt[i].nMetric, arrAt[i].nPosition);
    return true;
}

size_t CPDH::GetInstanceCount(MetricList list) const
{
    std::lock_guard lock(m_cs);
    switch (list)
    {
    case MetricList::Cpu:
        return m_arrCpus.size();
    case MetricList::Disk:
        return m_arrDisks.size();
    case MetricList::Net:
        return m_arrNets.size();
    default:
        // Scalar metrics have only slot 0, so they count as a single instance.
        return 1;
    }
}

std::vector<std::string> CPDH::GetInstanceNames(MetricList list) const
{
    switch (list)
    {
    case MetricList::Cpu:
        return GetCpuNames();
    case MetricList::Disk:
        return GetDiskNames();
    case MetricList::Net:
        return GetNetNames();
    default:
        return {};
    }
}

CHostSnapshot CPDH::Snapshot() const
{
    CHostSnapshot snap;
    std::array<std::vector<int64_t>, kMetricCount + 1> arrSums;
    {
        // One hold for every field, flags included: the monitor thread changes values, sums,
        // the sample count and the valid flags together under this lock.
        std::lock_guard lock(m_cs);
        snap.nId = m_nId;
        snap.strName = m_strName;
        snap.strAddress = m_strAddress;
        snap.strStatus = m_strStatus;
        snap.nResult = m_nResult;
        snap.nPdhStatus = m_nPdhStatus;
        snap.nPort = m_nPort;
        snap.nReconnectDelay = m_nReconnectDelay;
        snap.bRunning = m_bRunning != 0;
        snap.bFailed = m_bFailed != 0;
        snap.bValuesValid = m_bValuesValid != 0;
        snap.bProcessListValid = m_bProcessListValid != 0;
        snap.bNetwork = m_bNetwork != 0;
        snap.bDiskFree = m_bDiskFree != 0;
        snap.arrCpus = m_arrCpus;
        snap.arrDisks = m_arrDisks;
        snap.arrNets = m_arrNets;
        for (int nMetric = 1; nMetric <= kMetricCount; ++nMetric)
        {
            snap.arrValues[nMetric] = m_arrValues[nMetric];
            arrSums[nMetric] = m_arrSums[nMetric];
        }
        snap.nSamples = m_nSamples;
        snap.arrProcesses = m_arrProcesses;
        snap.arrProcessValues = m_arrProcessValues;
        snap.nListCounterIndex = m_nListCounterIndex;
        snap.strOsName = m_strOsName;
        snap.strOsVersion = m_strOsVersion;
        snap.strInstallDate = m_strInstallDate;
        snap.strBiosDate = m_strBiosDate;
        snap.timeAverageStart = m_timeAverageStart;
        snap.timeQueryStart = m_timeQueryStart;
        snap.timeStopped = m_timeStopped;
    }
    // What is derived from the copy needs no lock.
    snap.arrCpus = CpuDisplayNames(std::move(snap.arrCpus));
    snap.arrDisks = DiskDisplayNames(std::move(snap.arrDisks));
    snap.arrNets = NetDisplayNames(std::move(snap.arrNets));
    // A sum of 300 over 4 samples averages to 75. With zero or negative samples the averages stay
    // 0 but keep the sums' sizes.
    auto nSamples = static_cast<uint64_t>(snap.nSamples > 0 ? snap.nSamples : 0);
    for (int nMetric = 1; nMetric <= kMetricCount; ++nMetric)
    {
        auto& arrAverages = snap.arrAverages[nMetric];
        arrAverages.resize(arrSums[nMetric].size(), 0);
        for (size_t i = 0; nSamples > 0 && i < arrSums[nMetric].size(); ++i)
            arrAverages[i] =
                static_cast<int64_t>(static_cast<uint64_t>(arrSums[nMetric][i]) / nSamples);
    }
    return snap;
}
} // namespace qv
