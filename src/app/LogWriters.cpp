/*
 * Sends the log writers' error notices to a console stream, and owns the activity and report
 * database log writers. Each writer gets a lambda that reads the settings record each time it is
 * called, so changed settings reach a running writer. Start and Stop are guarded by the started
 * flag and register or unregister this object as the activity sink. Add passes host events
 * straight to the activity writer.
 */
#include "app/LogWriters.h"

#include "common/Messages.h"
#include "settings/Settings.h"

namespace qv
{
bool CConsoleLogTarget::Post(const CMessage& msg)
{
    // Only WM_SHOW_ERROR is printed. Other messages are accepted and dropped, and still return
    // true.
    if (msg.nId != WM_SHOW_ERROR)
        return true;
    // Concurrent callers share one stream, and the lock keeps their lines from interleaving.
    std::lock_guard lock(m_mutex);
    std::fprintf(m_err, "quorvane: %s\n", msg.strText.c_str());
    std::fflush(m_err);
    return true;
}

int64_t CConsoleLogTarget::Send(const CMessage& msg)
{
    // Printing is already synchronous, so Send is Post with a fixed result of 1.
    Post(msg);
    return 1;
}

CLogWriters::CLogWriters(IMessageTarget* pTarget, const std::string& strSpoolFolder)
{
    m_pActivity = std::make_unique<dblog::ActivityLogWriter>(
        []
        {
            Settings& s = GetSettings();
            return dblog::LogWriterConfig{s.ActivityType.load(), s.ActivityDsn.Get(),
                                          s.ActivityDisconnect.load(), s.ThreadPriority.load()};
        },
        pTarget);
    m_pReport = std::make_unique<dblog::ReportLogWriter>(
        []
        {
            Settings& s = GetSettings();
            return dblog::LogWriterConfig{s.ReportType.load(), s.ReportDsn.Get(),
                                          s.ReportDisconnect.load(), s.ThreadPriority.load()};
        },
        pTarget);
    // With an empty folder, neither writer is given a spool path.
    if (!strSpoolFolder.empty())
    {
        m_pActivity->SetSpoolPath(strSpoolFolder + "/activity.spool");
        m_pReport->SetSpoolPath(strSpoolFolder + "/report.spool");
    }
    // The raw pointers keep reaching the writers after Stop has moved a unique_ptr into
    // KeepAbandoned.
    m_pActivityWriter = m_pActivity.get();
    m_pReportWriter = m_pReport.get();
}

CLogWriters::~CLogWriters()
{
    Stop();
}

void CLogWriters::Start()
{
    if (m_bStarted)
        return;
    m_pActivityWriter->Start();
    m_pReportWriter->Start();
    SetActivitySink(this);
    m_bStarted = true;
}

void CLogWriters::Stop()
{
    if (!m_bStarted)
        return;
    // The sink is cleared only while it is still this object, so a sink registered later by
    // someone else is left in place.
    if (GetActivitySink() == this)
        SetActivitySink(nullptr);
    // Both stop together, so the bound holds for the pair.
    m_pActivityWriter->Stop();
    m_pReportWriter->Stop();
    // A writer whose Join fails is kept alive by KeepAbandoned rather than destroyed with this
    // object. The null check stops an already abandoned writer from being moved a second time
    // after a later start.
    if (!m_pActivityWriter->Join() && m_pActivity)
        dblog::KeepAbandoned(std::move(m_pActivity));
    if (!m_pReportWriter->Join() && m_pReport)
        dblog::KeepAbandoned(std::move(m_pReport));
    m_bStarted = false;
}

void CLogWriters::Add(const std::string& strHostName, const std::string& strHostAddress,
                      int32_t nLevel, const std::string& strMessage)
{
    m_pActivityWriter->Add(strHostName, strHostAddress, nLevel, strMessage);
}
} // namespace qv
