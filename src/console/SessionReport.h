#pragma once

#include "dblog/LogWriter.h"
#include "monitor/HostValues.h"

namespace qv
{
class CSession;

// A host's report figures as the report log reads them: the current values at the host's report
// positions for CPU, disk and network, all of one sample.
class CHostReport : public dblog::IReportHost
{
public:
    CHostReport(const IHostValues& values, size_t nCpu, size_t nDisk, size_t nNet)
        : m_values(values), m_nCpu(nCpu), m_nDisk(nDisk), m_nNet(nNet)
    {
    }
    std::string ReportHostName() const override;
    std::string ReportHostAddress() const override;
    bool ReadReportValues(dblog::ReportValues& values) const override;

private:
    const IHostValues& m_values;
    size_t m_nCpu;
    size_t m_nDisk;
    size_t m_nNet;
};

// The session's hosts, in list order, for the report writer.
class CSessionReportSource : public dblog::IReportSource
{
public:
    explicit CSessionReportSource(const CSession& session) : m_session(session) {}
    void ForEachReportHost(const std::function<void(const dblog::IReportHost&)>& fn) const override;

private:
    const CSession& m_session;
};
} // namespace qv
