#pragma once

#include "dblog/LogWriter.h"

namespace qv
{
class CSession;
class CHost;

// A host's report figures as the report log reads them: the current values, at the host's
// report positions for CPU, disk and network.
class CHostReport : public dblog::IReportHost
{
public:
    explicit CHostReport(const CHost& host) : m_host(host) {}
    std::string ReportHostName() const override;
    std::string ReportHostAddress() const override;
    bool ReadReportValues(dblog::ReportValues& values) const override;

private:
    const CHost& m_host;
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
