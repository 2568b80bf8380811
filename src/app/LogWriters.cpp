#include "app/LogWriters.h"

#include "settings/Settings.h"

namespace qv
{
CLogWriters::CLogWriters(IMessageTarget* pTarget)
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
}

CLogWriters::~CLogWriters()
{
    Stop();
}

void CLogWriters::Start()
{
    if (m_bStarted)
        return;
    m_pActivity->Start();
    m_pReport->Start();
    SetActivitySink(this);
    m_bStarted = true;
}

void CLogWriters::Stop()
{
    if (!m_bStarted)
        return;
    if (GetActivitySink() == this)
        SetActivitySink(nullptr);
    m_pActivity->Stop();
    m_pReport->Stop();
    m_pActivity->Join();
    m_pReport->Join();
    m_bStarted = false;
}

void CLogWriters::Add(const std::string& strHostName, const std::string& strHostAddress,
                      int32_t nLevel, const std::string& strMessage)
{
    m_pActivity->Add(strHostName, strHostAddress, nLevel, strMessage);
}
} // namespace qv
