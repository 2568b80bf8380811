#include "dblog/LogWriter.h"

#include "common/Messages.h"
#include "common/StringFormat.h"
#include "common/ThreadPriority.h"
#include "dblog/LogText.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>

namespace qv::dblog
{
namespace
{
int64_t SystemNow()
{
    return static_cast<int64_t>(std::time(nullptr));
}

constexpr const char* kMsgDisconnected =
    "Failed to open data source '%s' during the last %d seconds."; // 57384
} // namespace

LogWriter::LogWriter(LogTable table, LogWriterConfigSource config, IMessageTarget* pTarget,
                     LogClock clock)
    : m_table(table), m_config(std::move(config)), m_pTarget(pTarget),
      m_clock(clock ? std::move(clock) : LogClock(SystemNow))
{
}

LogWriter::~LogWriter()
{
    Stop();
    Join();
}

void LogWriter::Start()
{
    if (m_thread.joinable())
        return;
    m_bStop = false;
    m_thread = std::thread([this] { ThreadMain(); });
}

void LogWriter::Stop()
{
    m_bStop = true;
}

void LogWriter::Join()
{
    if (m_thread.joinable())
        m_thread.join();
}

size_t LogWriter::QueueSize() const
{
    std::lock_guard lock(m_csQueue);
    return m_arrQueue.size();
}

bool LogWriter::IsEnabled() const
{
    return m_config().nType != 0;
}

void LogWriter::Enqueue(LogRow&& row)
{
    std::lock_guard lock(m_csQueue);
    m_arrQueue.push_back(std::move(row));
}

bool LogWriter::Wait(int nMilliseconds)
{
    for (int nWaited = 0; nWaited < nMilliseconds; nWaited += 100)
    {
        if (m_bStop)
            return true;
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::min(100, nMilliseconds - nWaited)));
    }
    return m_bStop;
}

void LogWriter::ThreadMain()
{
    SetCurrentThreadPriority(m_config().nThreadPriority);
    while (!Wait(250))
        Cycle();
    // Shutting down: what was queued until now is written if the open connection still takes
    // it; no reconnection, and loggers that go on cannot keep the thread alive.
    const LogWriterConfig config = m_config();
    if (config.nType != 0 && config.strDsn == m_strDsn && m_db.IsOpen())
        Drain(false, QueueSize());
    m_db.Close();
}

void LogWriter::Cycle()
{
    const LogWriterConfig config = m_config();
    if (config.strDsn != m_strDsn)
    {
        m_db.Close();
        m_strDsn = config.strDsn;
        m_pending.reset();
    }
    if (config.nType == 0)
    {
        m_db.Close();
        m_pending.reset();
        std::lock_guard lock(m_csQueue);
        m_arrQueue.clear();
        return;
    }
    if (QueueSize() == 0 || m_strDsn.empty())
        return;
    Drain(true);
}

void LogWriter::Drain(bool bReconnect, size_t nMaxRows)
{
    size_t nWritten = 0;
    while ((bReconnect ? !m_bStop.load() : true) && nWritten < nMaxRows)
    {
        const LogWriterConfig config = m_config();
        if (config.nType == 0 || config.strDsn != m_strDsn)
            return;
        if (!m_db.IsOpen())
        {
            if (!bReconnect || !Reconnect())
                return;
            continue;
        }
        if (m_pending && ResolvePending() != 0)
        {
            if (!bReconnect)
                return;
            FailStatement();
            continue;
        }
        std::vector<const LogRow*> arrRows;
        {
            // Rows are only ever removed by this thread, so the pointers stay valid while the
            // statement runs without the lock (a deque keeps elements in place on push_back).
            std::lock_guard lock(m_csQueue);
            const size_t nTake = std::min(kBatchRows, nMaxRows - nWritten);
            for (size_t i = 0; i < m_arrQueue.size() && i < nTake; ++i)
                arrRows.push_back(&m_arrQueue[i]);
        }
        if (arrRows.empty())
            return;
        if (WriteBatch(arrRows) == 0)
        {
            PopFront(arrRows.size());
            nWritten += arrRows.size();
            m_bFreshConnection = false;
            continue;
        }
        if (!bReconnect)
            return;
        FailStatement();
    }
}

void LogWriter::FailStatement()
{
    m_db.Close();
    // A statement that fails right after connecting (a missing table, say) would otherwise be
    // retried in a tight loop; wait the reconnection second first.
    if (m_bFreshConnection)
        Wait(1000);
}

bool LogWriter::Reconnect()
{
    int64_t timeStart = Now();
    while (!m_bStop)
    {
        const LogWriterConfig config = m_config();
        if (config.nType == 0 || config.strDsn != m_strDsn)
            return false;
        if (m_db.Connect(m_strDsn) == 0)
        {
            // In WAL mode a commit costs one append instead of a rollback journal per
            // transaction, and readers (the log windows) never block the writer. The mode is
            // kept in the database file.
            if (RecognizeDatabase(m_db.GetDbmsName()) == DatabaseSystem::Sqlite)
                m_db.ExecuteDirect("PRAGMA journal_mode=WAL");
            m_bFreshConnection = true;
            return true;
        }
        ++m_nFailedConnects;
        if (Wait(1000))
            return false;
        if (Now() - timeStart > config.nDisconnectSeconds)
        {
            CMessage msg;
            msg.nId = WM_SHOW_ERROR;
            msg.strText = Format(kMsgDisconnected, m_strDsn.c_str(), config.nDisconnectSeconds);
            msg.pSource = this;
            // Blocks until the window has shown the box; a window that closes meanwhile answers
            // kSendClosed at once (docs/threads.md), and the writer goes on trying.
            IMessageTarget* pTarget = m_pTarget ? m_pTarget : GetMainTarget();
            if (pTarget)
                pTarget->Send(msg);
            timeStart = Now();
        }
    }
    return false;
}

bool LogWriter::TimestampParameters() const
{
    return !StoresTimeAsText(RecognizeDatabase(m_db.GetDbmsName()));
}

std::string LogWriter::InsertStatement() const
{
    const bool bActivity = m_table == LogTable::Activity;
    const char* const* arrColumns = bActivity ? g_arrActivityColumns : g_arrReportColumns;
    const size_t nColumns = bActivity ? 5 : 15;
    std::string strSql = bActivity ? "INSERT INTO QV_APPLOG(" : "INSERT INTO QV_REPORTLOG(";
    std::string strValues;
    for (size_t i = 0; i < nColumns; ++i)
    {
        strSql += (i ? ", " : "") + std::string(arrColumns[i]);
        strValues += i ? ", ?" : "?";
    }
    return strSql + ") VALUES(" + strValues + ")";
}

std::string LogWriter::IdentityCondition() const
{
    const bool bActivity = m_table == LogTable::Activity;
    const char* const* arrColumns = bActivity ? g_arrActivityColumns : g_arrReportColumns;
    const size_t nColumns = bActivity ? 5 : 15;
    std::string strSql;
    for (size_t i = 0; i < nColumns; ++i)
        strSql += std::string(" AND ") + arrColumns[i] + " = ?";
    return strSql;
}

int LogWriter::WriteBatch(const std::vector<const LogRow*>& arrRows)
{
    if (m_db.SetAutoCommit(false) != 0)
        return -1;
    if (m_db.ExecuteBatch(InsertStatement(), Columns(arrRows, TimestampParameters())) != 0)
    {
        m_db.Rollback();
        return -1;
    }
    // The identity of the batch's last row lets a new connection find out whether a commit whose
    // answer was lost arrived after all.
    const bool bActivity = m_table == LogTable::Activity;
    std::string strIdQuery;
    switch (RecognizeDatabase(m_db.GetDbmsName()))
    {
    case DatabaseSystem::PostgreSql:
        strIdQuery = bActivity ? "SELECT currval('APPLOGSEQ')" : "SELECT currval('REPORTLOGSEQ')";
        break;
    case DatabaseSystem::Sqlite:
        strIdQuery = "SELECT last_insert_rowid()";
        break;
    default:
        strIdQuery = bActivity ? "SELECT MAX(APP_ID) FROM QV_APPLOG"
                               : "SELECT MAX(REP_ID) FROM QV_REPORTLOG";
        break;
    }
    std::vector<std::vector<std::string>> arrResult;
    if (m_db.Query(strIdQuery, {}, arrResult) != 0)
    {
        m_db.Rollback();
        return -1;
    }
    PendingBatch batch;
    batch.nRows = arrRows.size();
    batch.nLastId = arrResult.empty() || arrResult[0].empty()
                        ? 0
                        : std::strtoll(arrResult[0][0].c_str(), nullptr, 10);
    // A driver that lost the connection during the batch may answer the commit with success
    // without sending it (nothing is open as far as it knows): that outcome is unknown too.
    if (CommitBatch(m_db) != 0 || m_db.IsConnectionDead())
    {
        batch.lastRow = *arrRows.back();
        m_pending = std::move(batch);
        return -1;
    }
    m_nRowsWritten += arrRows.size();
    return 0;
}

int LogWriter::ResolvePending()
{
    const bool bActivity = m_table == LogTable::Activity;
    std::string strSql = bActivity ? "SELECT COUNT(*) FROM QV_APPLOG WHERE APP_ID = ?"
                                   : "SELECT COUNT(*) FROM QV_REPORTLOG WHERE REP_ID = ?";
    strSql += IdentityCondition();
    std::vector<BatchColumn> arrParams(1);
    arrParams[0].bText = false;
    arrParams[0].arrNumber.push_back(m_pending->nLastId);
    for (BatchColumn& column : Columns({&m_pending->lastRow}, TimestampParameters()))
        arrParams.push_back(std::move(column));
    std::vector<std::vector<std::string>> arrResult;
    if (m_db.Query(strSql, arrParams, arrResult) != 0)
        return -1;
    m_db.Commit();
    if (!arrResult.empty() && !arrResult[0].empty() && std::atoll(arrResult[0][0].c_str()) > 0)
    {
        m_nRowsWritten += m_pending->nRows;
        PopFront(m_pending->nRows);
    }
    m_pending.reset();
    return 0;
}

void LogWriter::PopFront(size_t nRows)
{
    std::lock_guard lock(m_csQueue);
    for (size_t i = 0; i < nRows && !m_arrQueue.empty(); ++i)
        m_arrQueue.pop_front();
}

// ---------------------------------------------------------------------------------------------

ActivityLogWriter::ActivityLogWriter(LogWriterConfigSource config, IMessageTarget* pTarget,
                                     LogClock clock)
    : LogWriter(LogTable::Activity, std::move(config), pTarget, std::move(clock))
{
}

ActivityLogWriter::~ActivityLogWriter()
{
    // The thread calls Columns of this class: end it before the object goes.
    Stop();
    Join();
}

void ActivityLogWriter::Add(const std::string& strHostName, const std::string& strHostAddress,
                            int32_t nLevel, const std::string& strMessage)
{
    if (!IsEnabled())
        return;
    ActivityEntry entry{Now(), strHostName, strHostAddress, nLevel, strMessage};
    Enqueue(MakeRow(entry));
}

LogRow ActivityLogWriter::MakeRow(const ActivityEntry& entry)
{
    std::string strName = entry.strHostName;
    std::string strAddress = entry.strHostAddress;
    if (IsDottedAddress(strName))
    {
        strAddress = strName;
        strName.clear();
    }
    if (!IsDottedAddress(strAddress))
        strAddress.clear();
    LogRow row;
    row.nTime = entry.nTime;
    row.arrText = {FitColumn(strName, 255), FitColumn(strAddress, 16),
                   FitColumn(entry.strMessage, 255)};
    row.arrNumber = {entry.nLevel};
    return row;
}

std::vector<BatchColumn> ActivityLogWriter::Columns(const std::vector<const LogRow*>& arrRows,
                                                    bool bTimestamp) const
{
    // APP_ADDTIME, APP_HOSTNAME, APP_HOSTADDRESS, APP_TYPE, APP_MESSAGE
    std::vector<BatchColumn> arrColumns(5);
    arrColumns[0].bTimestamp = bTimestamp;
    arrColumns[3].bText = false;
    for (const LogRow* pRow : arrRows)
    {
        arrColumns[0].arrText.push_back(FormatLogTime(pRow->nTime));
        arrColumns[1].arrText.push_back(pRow->arrText[0]);
        arrColumns[2].arrText.push_back(pRow->arrText[1]);
        arrColumns[3].arrNumber.push_back(pRow->arrNumber[0]);
        arrColumns[4].arrText.push_back(pRow->arrText[2]);
    }
    return arrColumns;
}

// ---------------------------------------------------------------------------------------------

ReportLogWriter::ReportLogWriter(LogWriterConfigSource config, IMessageTarget* pTarget,
                                 LogClock clock)
    : LogWriter(LogTable::Report, std::move(config), pTarget, std::move(clock))
{
}

ReportLogWriter::~ReportLogWriter()
{
    Stop();
    Join();
}

bool ReportLogWriter::IsDue(int64_t nIntervalSeconds) const
{
    return Now() - m_timeLastRow.load() >= nIntervalSeconds;
}

void ReportLogWriter::Add(const std::string& strHostName, const std::string& strHostAddress,
                          const ReportValues& values)
{
    if (!IsEnabled())
        return;
    LogRow row;
    row.nTime = Now();
    m_timeLastRow = row.nTime;
    row.arrText = {FitColumn(strHostName, 255), FitColumn(strHostAddress, 16)};
    // BIGINT columns are signed: a value above 2^63 - 1 (a negative monitor value read as
    // unsigned) is stored as the signed reading of the same 64 bits, which reads back unchanged
    // as unsigned, instead of being refused for ever.
    for (uint64_t nValue : values.arrValues)
        row.arrNumber.push_back(static_cast<int64_t>(nValue));
    Enqueue(std::move(row));
}

int ReportLogWriter::ProduceRows(const IReportSource& source, int64_t nIntervalSeconds)
{
    if (!IsDue(nIntervalSeconds))
        return 0;
    int nRows = 0;
    source.ForEachReportHost(
        [&](const IReportHost& host)
        {
            ReportValues values;
            if (!host.ReadReportValues(values))
                return;
            Add(host.ReportHostName(), host.ReportHostAddress(), values);
            ++nRows;
        });
    return nRows;
}

std::vector<BatchColumn> ReportLogWriter::Columns(const std::vector<const LogRow*>& arrRows,
                                                  bool bTimestamp) const
{
    std::vector<BatchColumn> arrColumns(15);
    arrColumns[0].bTimestamp = bTimestamp;
    for (size_t c = 3; c < 15; ++c)
        arrColumns[c].bText = false;
    for (const LogRow* pRow : arrRows)
    {
        arrColumns[0].arrText.push_back(FormatLogTime(pRow->nTime));
        arrColumns[1].arrText.push_back(pRow->arrText[0]);
        arrColumns[2].arrText.push_back(pRow->arrText[1]);
        for (size_t c = 0; c < 12; ++c)
            arrColumns[3 + c].arrNumber.push_back(pRow->arrNumber[c]);
    }
    return arrColumns;
}
} // namespace qv::dblog
