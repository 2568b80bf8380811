#include "app/HostAccess.h"

#include <mutex>

#include "common/MessageTarget.h"
#include "monitor/PDH.h"

namespace qv
{
namespace
{
int64_t At(const std::vector<int64_t>& arr, size_t nPosition)
{
    return nPosition < arr.size() ? arr[nPosition] : 0;
}
} // namespace

int64_t CHostSnapshot::Value(int nMetric, size_t nPosition) const
{
    return nMetric >= 1 && nMetric <= kMetricCount ? At(arrValues[nMetric], nPosition) : 0;
}

int64_t CHostSnapshot::Average(int nMetric, size_t nPosition) const
{
    return nMetric >= 1 && nMetric <= kMetricCount ? At(arrAverages[nMetric], nPosition) : 0;
}

uint64_t HostIdOf(const CPDH& host)
{
    return reinterpret_cast<uintptr_t>(&host);
}

uint64_t MessageHostId(const CMessage& msg)
{
    return reinterpret_cast<uintptr_t>(msg.pSource);
}

CHostSnapshot SnapshotOf(const CPDH& host)
{
    CHostSnapshot snap;
    std::lock_guard lock(host.m_cs);
    snap.nId = HostIdOf(host);
    snap.strName = host.m_strName;
    snap.strAddress = host.m_strAddress;
    snap.strStatus = host.m_strStatus;
    snap.nResult = host.m_nResult;
    snap.nPdhStatus = host.m_nPdhStatus;
    snap.nPort = host.m_nPort;
    snap.nReconnectDelay = host.m_nReconnectDelay;
    snap.bRunning = host.m_bRunning != 0;
    snap.bFailed = host.m_bFailed != 0;
    snap.bValuesValid = host.m_bValuesValid != 0;
    snap.bProcessListValid = host.m_bProcessListValid != 0;
    snap.bNetwork = host.m_bNetwork != 0;
    snap.bDiskFree = host.m_bDiskFree != 0;
    snap.arrCpus = host.GetCpuNames();
    snap.arrDisks = host.GetDiskNames();
    snap.arrNets = host.GetNetNames();
    for (int nMetric = 1; nMetric <= kMetricCount; ++nMetric)
    {
        MetricList list = GetMetricInfo(nMetric).list;
        size_t nCount = list == MetricList::Cpu    ? snap.arrCpus.size()
                        : list == MetricList::Disk ? snap.arrDisks.size()
                        : list == MetricList::Net  ? snap.arrNets.size()
                                                   : 1;
        for (size_t i = 0; i < nCount; ++i)
        {
            snap.arrValues[nMetric].push_back(host.GetValue(nMetric, i));
            snap.arrAverages[nMetric].push_back(host.GetAverage(nMetric, i));
        }
    }
    snap.nSamples = host.m_nSamples;
    for (size_t i = 0; i < host.GetProcessCount(); ++i)
    {
        snap.arrProcesses.push_back(host.GetProcessName(i));
        snap.arrProcessValues.push_back(host.GetProcessValue(i));
    }
    snap.nListCounterIndex = host.m_nListCounterIndex;
    snap.strOsName = host.m_strOsName;
    snap.strOsVersion = host.m_strOsVersion;
    snap.strInstallDate = host.m_strInstallDate;
    snap.strBiosDate = host.m_strBiosDate;
    snap.timeAverageStart = host.m_timeAverageStart;
    snap.timeQueryStart = host.m_timeQueryStart;
    snap.timeStopped = host.m_timeStopped;
    return snap;
}
} // namespace qv
