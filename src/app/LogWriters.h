#pragma once

#include <memory>

#include "dblog/LogWriter.h"
#include "monitor/HostEventLog.h"

namespace qv
{
class IMessageTarget;

// The two process-wide log writers, reading their settings (type, data source, warning
// interval, thread priority) from the settings record at every cycle. While started, every
// host's recorded events go to the activity log.
class CLogWriters : public IActivitySink
{
public:
    explicit CLogWriters(IMessageTarget* pTarget = nullptr);
    ~CLogWriters() override;

    void Start();
    // Stops both writers and waits for them; what was already inserted stays.
    void Stop();

    dblog::ActivityLogWriter& Activity() { return *m_pActivity; }
    dblog::ReportLogWriter& Report() { return *m_pReport; }

    void Add(const std::string& strHostName, const std::string& strHostAddress, int32_t nLevel,
             const std::string& strMessage) override;

private:
    std::unique_ptr<dblog::ActivityLogWriter> m_pActivity;
    std::unique_ptr<dblog::ReportLogWriter> m_pReport;
    bool m_bStarted = false;
};
} // namespace qv
