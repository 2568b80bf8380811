#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "common/MessageTarget.h"
#include "dblog/LogWriter.h"
#include "monitor/HostEventLog.h"

namespace qv
{
// The console modes' receiver of the writers' warnings and notices (WM_SHOW_ERROR): one line
// each on the error stream, since there is no window to show them.
class CConsoleLogTarget : public IMessageTarget
{
public:
    explicit CConsoleLogTarget(FILE* err) : m_err(err) {}
    bool Post(const CMessage& msg) override;
    int64_t Send(const CMessage& msg) override;

private:
    std::mutex m_mutex;
    FILE* m_err;
};

// The two process-wide log writers, reading their settings (type, data source, warning
// interval, thread priority) from the settings record at every cycle. While started, every
// host's recorded events go to the activity log. What cannot be written by a stop is kept in
// the spool folder's activity.spool and report.spool and written first at the next start.
class CLogWriters : public IActivitySink
{
public:
    explicit CLogWriters(IMessageTarget* pTarget = nullptr,
                         const std::string& strSpoolFolder = dblog::DefaultSpoolFolder());
    ~CLogWriters() override;

    void Start();
    // Stops both writers and waits for them, at most dblog::LogWriter::kStopBoundMs; what was
    // already inserted stays, the rest is spooled.
    void Stop();

    dblog::ActivityLogWriter& Activity() { return *m_pActivityWriter; }
    dblog::ReportLogWriter& Report() { return *m_pReportWriter; }

    void Add(const std::string& strHostName, const std::string& strHostAddress, int32_t nLevel,
             const std::string& strMessage) override;

private:
    std::unique_ptr<dblog::ActivityLogWriter> m_pActivity;
    std::unique_ptr<dblog::ReportLogWriter> m_pReport;
    // The writers themselves, which outlive this object when a stop abandons them.
    dblog::ActivityLogWriter* m_pActivityWriter = nullptr;
    dblog::ReportLogWriter* m_pReportWriter = nullptr;
    bool m_bStarted = false;
};
} // namespace qv
