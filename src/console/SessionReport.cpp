#include "console/SessionReport.h"

#include <mutex>

#include "hosts/Host.h"
#include "hosts/Session.h"

namespace qv
{
std::string CHostReport::ReportHostName() const
{
    return m_host.GetName();
}

std::string CHostReport::ReportHostAddress() const
{
    return m_host.GetAddress();
}

bool CHostReport::ReadReportValues(dblog::ReportValues& values) const
{
    // One lock for all twelve, so a row never mixes two samples.
    std::lock_guard lock(m_host.m_cs);
    if (!m_host.m_bValuesValid)
        return false;
    auto cpu = static_cast<size_t>(m_host.m_nReportCpu.load());
    auto disk = static_cast<size_t>(m_host.m_nReportDisk.load());
    auto net = static_cast<size_t>(m_host.m_nReportNet.load());
    const int64_t arr[12] = {
        m_host.GetValue(CpuLoad, cpu),    m_host.GetValue(CpuThreads, 0),
        m_host.GetValue(CpuProcesses, 0), m_host.GetValue(DiskRead, disk),
        m_host.GetValue(DiskWrite, disk), m_host.GetValue(DiskFree, disk),
        m_host.GetValue(MemUsed, 0),      m_host.GetValue(MemPages, 0),
        m_host.GetValue(MemPagefile, 0),  m_host.GetValue(NetTx, net),
        m_host.GetValue(NetRx, net),      m_host.GetValue(NetLink, net),
    };
    // A negative figure is reported as its unsigned 64-bit reading.
    for (size_t i = 0; i < 12; ++i)
        values.arrValues[i] = static_cast<uint64_t>(arr[i]);
    return true;
}

void CSessionReportSource::ForEachReportHost(
    const std::function<void(const dblog::IReportHost&)>& fn) const
{
    for (size_t i = 0; i < m_session.GetHostCount(); ++i)
    {
        if (const CHost* pHost = m_session.GetHost(i))
            fn(CHostReport(*pHost));
    }
}
} // namespace qv
