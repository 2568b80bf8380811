/*
 * Adapts session hosts to the report writer's interfaces. CSessionReportSource walks the session's
 * hosts and hands each to a callback as a temporary CHostReport. That object reads twelve figures
 * in one call, at the host's report positions for CPU, disk and network.
 */
#include "console/SessionReport.h"

#include "hosts/Host.h"
#include "hosts/Session.h"

namespace qv
{
std::string CHostReport::ReportHostName() const
{
    return m_values.GetName();
}

std::string CHostReport::ReportHostAddress() const
{
    return m_values.GetAddress();
}

// The order of arrAt is the order of values.arrValues, so index i of the row is arrAt[i]. Only CPU
// load, disk and network use the host's positions; the rest read position 0.
bool CHostReport::ReadReportValues(dblog::ReportValues& values) const
{
    const std::vector<CValueAt> arrAt = {
        {CpuLoad, m_nCpu},    {CpuThreads, 0},     {CpuProcesses, 0}, {DiskRead, m_nDisk},
        {DiskWrite, m_nDisk}, {DiskFree, m_nDisk}, {MemUsed, 0},      {MemPages, 0},
        {MemPagefile, 0},     {NetTx, m_nNet},     {NetRx, m_nNet},   {NetLink, m_nNet},
    };
    // One read for all twelve, so a row never mixes two samples.
    std::vector<int64_t> arr;
    // On a failed read, values is left untouched and the caller gets false.
    if (!m_values.ReadValues(arrAt, arr))
        return false;
    // A negative figure is reported as its unsigned 64-bit reading.
    for (size_t i = 0; i < arrAt.size(); ++i)
        values.arrValues[i] = static_cast<uint64_t>(arr[i]);
    return true;
}

void CSessionReportSource::ForEachReportHost(
    const std::function<void(const dblog::IReportHost&)>& fn) const
{
    for (size_t i = 0; i < m_session.GetHostCount(); ++i)
    {
        // The positions are loaded fresh on each walk. The CHostReport is a temporary holding a
        // reference to the host, so fn must not keep it past the call.
        if (const CHost* pHost = m_session.GetHost(i))
            fn(CHostReport(*pHost, static_cast<size_t>(pHost->m_nReportCpu.load()),
                           static_cast<size_t>(pHost->m_nReportDisk.load()),
                           static_cast<size_t>(pHost->m_nReportNet.load())));
    }
}
} // namespace qv
