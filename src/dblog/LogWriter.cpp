#include "dblog/LogWriter.h"

#include "common/Messages.h"
#include "common/StringFormat.h"
#include "common/ThreadPriority.h"
#include "dblog/LogText.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>

#include <sys/stat.h>
#include <unistd.h>

namespace qv::dblog
{
namespace
{
int64_t SystemNow()
{
    return static_cast<int64_t>(std::time(nullptr));
}

int64_t TickMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr const char* kMsgDisconnected =
    "Failed to open data source '%s' during the last %d seconds."; // 57384
constexpr const char* kMsgStatementsFail =
    "Failed to write the %s to data source '%s' during the last %d seconds.";
constexpr const char* kMsgSpooled =
    "%zu row(s) of the %s could not be written to data source '%s' and are kept in %s.";
constexpr const char* kMsgLost = "%zu row(s) of the %s could not be written to data source "
                                 "'%s' and are lost (no spool file).";
constexpr const char* kMsgSpoolFailed = "%zu row(s) of the %s are lost: %s";
constexpr const char* kMsgFromSpool = "%zu row(s) of the %s kept in %s are written first.";
constexpr const char* kMsgSpoolDamaged = "%s It was renamed to %s; its rows are not written.";
constexpr const char* kMsgSpoolUnreadable = "%s Its rows are not written.";
constexpr const char* kMsgFolderPrivate = "The folder %s was made private (mode 0700).";

// One line for the console: the driver's texts are several lines, one per record.
std::string OneLine(std::string str)
{
    for (char& c : str)
    {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    return str;
}

std::mutex g_csAbandoned;
} // namespace

void KeepAbandoned(std::unique_ptr<LogWriter> pWriter)
{
    // Never freed: the abandoned thread may still return from its driver call.
    static auto* s_pKept = new std::vector<std::unique_ptr<LogWriter>>;
    std::lock_guard lock(g_csAbandoned);
    s_pKept->push_back(std::move(pWriter));
}

LogWriter::LogWriter(LogTable table, LogWriterConfigSource config, IMessageTarget* pTarget,
                     LogClock clock)
    : m_table(table), m_config(std::move(config)), m_pTarget(pTarget),
      m_clock(clock ? std::move(clock) : LogClock(SystemNow))
{
    m_db.SetQueryTimeout(kQueryTimeoutSeconds);
}

LogWriter::~LogWriter()
{
    Stop();
    Join();
}

const char* LogWriter::LogName() const
{
    return m_table == LogTable::Activity ? "activity log" : "report log";
}

void LogWriter::Start()
{
    if (m_thread.joinable() || m_bAbandonedFlag)
        return;
    m_bStop = false;
    m_bEnded = false;
    LoadSpool();
    m_thread = std::thread([this] { ThreadMain(); });
}

void LogWriter::Stop()
{
    if (!m_bStop.exchange(true))
        m_nStopTick = TickMs();
    // Taking the lock orders the flag before a waiter's check, so the wake-up is not lost.
    {
        std::lock_guard lock(m_csStop);
    }
    m_cvStop.notify_all();
}

bool LogWriter::Join()
{
    if (!m_thread.joinable())
        return !m_bAbandonedFlag;
    Stop();
    auto WaitEnded = [this](int64_t nUntilTick)
    {
        std::unique_lock lock(m_csEnded);
        return m_cvEnded.wait_for(
            lock, std::chrono::milliseconds(std::max<int64_t>(0, nUntilTick - TickMs())),
            [this] { return m_bEnded.load(); });
    };
    const int64_t nStop = m_nStopTick.load();
    if (!WaitEnded(nStop + kStopGraceMs))
    {
        // From a thread of its own: a server that is frozen never answers psqlODBC's cancel
        // request, which would hold up the stop as long as the statement itself.
        m_canceller = std::thread([this] { m_db.Cancel(); });
        if (!WaitEnded(nStop + kStopBoundMs))
        {
            {
                std::lock_guard lock(m_csQueue);
                m_bAbandoned = true;
                m_bAbandonedFlag = true;
                SpoolQueue();
            }
            m_thread.detach();
            m_canceller.detach();
            return false;
        }
    }
    m_thread.join();
    // The cancel ends once the statement it cancels has ended (the statement's lock).
    if (m_canceller.joinable())
        m_canceller.join();
    return true;
}

bool LogWriter::HasEnded() const
{
    // Under the lock the thread last holds, so that the object may go right after.
    std::lock_guard lock(m_csEnded);
    return m_bEnded;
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
    std::unique_lock lock(m_csStop);
    return m_cvStop.wait_for(lock, std::chrono::milliseconds(nMilliseconds),
                             [this] { return m_bStop.load(); });
}

void LogWriter::Notify(LogNotice nKind, const std::string& strText, bool bSend)
{
    CMessage msg;
    msg.nId = WM_SHOW_ERROR;
    msg.nWParam = nKind;
    msg.strText = strText;
    msg.pSource = this;
    IMessageTarget* pTarget = m_pTarget ? m_pTarget : GetMainTarget();
    if (!pTarget)
        return;
    // Only the outage box is waited for; notices never hold up the writer (or its stop). A
    // window that closes meanwhile answers the Send at once (docs/threads.md).
    if (bSend)
        pTarget->Send(msg);
    else
        pTarget->Post(msg);
}

void LogWriter::LoadSpool()
{
    if (m_strSpoolPath.empty() || m_config().nType == 0)
        return;
    SpoolContent content;
    std::string strError;
    const char* pszTable = m_table == LogTable::Activity ? "activity" : "report";
    const int nRead = ReadSpool(m_strSpoolPath, pszTable, content, strError);
    if (nRead == 1)
        return;
    if (nRead != 0)
    {
        const std::string strAside = SetSpoolAside(m_strSpoolPath);
        Notify(kNoticeWarning, strAside.empty()
                                   ? Format(kMsgSpoolUnreadable, strError.c_str())
                                   : Format(kMsgSpoolDamaged, strError.c_str(), strAside.c_str()));
        return;
    }
    std::lock_guard lock(m_csQueue);
    const size_t nRows = content.arrRows.size();
    if (content.nPendingRows > 0 && content.strDsn == m_config().strDsn)
    {
        PendingBatch batch;
        batch.nRows = content.nPendingRows;
        batch.nLastId = content.nPendingLastId;
        batch.lastRow = content.arrRows[content.nPendingRows - 1];
        m_pending = std::move(batch);
        m_strDsn = content.strDsn;
    }
    for (auto it = content.arrRows.rbegin(); it != content.arrRows.rend(); ++it)
        m_arrQueue.push_front(std::move(*it));
    m_nSpoolRowsLeft = nRows;
    m_nRowsFromSpool = nRows;
    if (nRows == 0)
        unlink(m_strSpoolPath.c_str());
    else
        Notify(kNoticeSpool, Format(kMsgFromSpool, nRows, LogName(), m_strSpoolPath.c_str()));
}

void LogWriter::SpoolQueue()
{
    const size_t nRows = m_arrQueue.size();
    m_nRowsSpooled = nRows;
    const LogWriterConfig config = m_bAbandoned ? LogWriterConfig{} : m_config();
    const std::string strDsn = m_strDsn.empty() ? config.strDsn : m_strDsn;
    if (m_strSpoolPath.empty())
    {
        if (nRows > 0)
            Notify(kNoticeSpool, Format(kMsgLost, nRows, LogName(), strDsn.c_str()));
        return;
    }
    if (nRows == 0)
    {
        unlink(m_strSpoolPath.c_str());
        return;
    }
    std::string strError;
    const size_t nSlash = m_strSpoolPath.rfind('/');
    bool bChanged = false;
    if (nSlash != std::string::npos && nSlash > 0 &&
        PrepareSpoolFolder(m_strSpoolPath.substr(0, nSlash), bChanged, strError) != 0)
    {
        m_nRowsSpooled = 0;
        Notify(kNoticeWarning, Format(kMsgSpoolFailed, nRows, LogName(), strError.c_str()));
        return;
    }
    if (bChanged)
        Notify(kNoticeSpool, Format(kMsgFolderPrivate, m_strSpoolPath.substr(0, nSlash).c_str()));
    SpoolContent content;
    content.strTable = m_table == LogTable::Activity ? "activity" : "report";
    content.strDsn = strDsn;
    if (m_pending)
    {
        content.nPendingRows = std::min(m_pending->nRows, nRows);
        content.nPendingLastId = m_pending->nLastId;
    }
    content.arrRows = m_arrQueue;
    if (WriteSpool(m_strSpoolPath, content, strError) != 0)
    {
        m_nRowsSpooled = 0;
        Notify(kNoticeWarning, Format(kMsgSpoolFailed, nRows, LogName(), strError.c_str()));
        return;
    }
    Notify(kNoticeSpool,
           Format(kMsgSpooled, nRows, LogName(), strDsn.c_str(), m_strSpoolPath.c_str()));
}

void LogWriter::ThreadMain()
{
    SetCurrentThreadPriority(m_config().nThreadPriority);
    while (!Wait(250))
        Cycle();
    // Shutting down: what was queued until now is written if the open connection still takes
    // it; no reconnection, and loggers that go on cannot keep the thread alive.
    if (!m_bAbandonedFlag)
    {
        const LogWriterConfig config = m_config();
        if (config.nType != 0 && config.strDsn == m_strDsn && m_db.IsOpen())
            Drain(false, QueueSize());
        std::lock_guard lock(m_csQueue);
        if (!m_bAbandoned && config.nType != 0)
            SpoolQueue();
    }
    m_db.Close();
    std::lock_guard lock(m_csEnded);
    m_bEnded = true;
    m_cvEnded.notify_all();
}

void LogWriter::Cycle()
{
    const LogWriterConfig config = m_config();
    if (config.strDsn != m_strDsn)
    {
        m_db.Close();
        // Under the lock: a stop that abandons the thread reads the name for the spool.
        std::lock_guard lock(m_csQueue);
        m_strDsn = config.strDsn;
        m_pending.reset();
    }
    if (config.nType == 0)
    {
        m_db.Close();
        std::lock_guard lock(m_csQueue);
        m_pending.reset();
        m_arrQueue.clear();
        if (m_nSpoolRowsLeft > 0 && !m_strSpoolPath.empty())
            unlink(m_strSpoolPath.c_str());
        m_nSpoolRowsLeft = 0;
        return;
    }
    if (QueueSize() == 0 || m_strDsn.empty())
    {
        m_timeFailingSince = 0;
        return;
    }
    Drain(true);
}

void LogWriter::Drain(bool bReconnect, size_t nMaxRows)
{
    size_t nWritten = 0;
    while ((bReconnect ? !m_bStop.load() : true) && nWritten < nMaxRows && !m_bAbandonedFlag)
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
        if (DatabaseFileChanged())
        {
            NoteFailure(false, config);
            if (!bReconnect)
                return;
            FailStatement();
            continue;
        }
        bool bPending;
        {
            std::lock_guard lock(m_csQueue);
            bPending = m_pending.has_value();
        }
        if (bPending && ResolvePending() != 0)
        {
            NoteFailure(false, config);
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
            nWritten += arrRows.size();
            m_bFreshConnection = false;
            m_timeFailingSince = 0;
            continue;
        }
        if (m_bAbandonedFlag)
            return;
        NoteFailure(false, config);
        if (!bReconnect)
            return;
        FailStatement();
    }
}

void LogWriter::NoteFailure(bool bConnect, const LogWriterConfig& config)
{
    if (m_bAbandonedFlag)
        return;
    const int64_t now = Now();
    if (m_timeFailingSince == 0)
    {
        m_timeFailingSince = now;
        return;
    }
    if (now - m_timeFailingSince <= config.nDisconnectSeconds || m_bStop)
        return;
    m_timeFailingSince = now;
    const std::string strDetail = OneLine(m_db.GetLastError());
    if (bConnect)
        Notify(kNoticeWarning,
               Format(kMsgDisconnected, m_strDsn.c_str(), config.nDisconnectSeconds), true);
    else
        Notify(kNoticeWarning,
               Format(kMsgStatementsFail, LogName(), m_strDsn.c_str(), config.nDisconnectSeconds));
    if (!strDetail.empty())
        Notify(kNoticeDetail, strDetail);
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
            {
                m_db.ExecuteDirect("PRAGMA journal_mode=WAL");
                RememberDatabaseFile();
            }
            m_bFreshConnection = true;
            return true;
        }
        ++m_nFailedConnects;
        NoteFailure(true, config);
        if (Wait(1000))
            return false;
    }
    return false;
}

void LogWriter::RememberDatabaseFile()
{
    m_strDatabaseFile.clear();
    std::vector<std::vector<std::string>> arrRows;
    if (m_db.Query("SELECT file FROM pragma_database_list WHERE name = 'main'", {}, arrRows) != 0 ||
        arrRows.empty() || arrRows[0].empty() || arrRows[0][0].empty())
        return;
    struct stat st = {};
    if (stat(arrRows[0][0].c_str(), &st) != 0)
        return;
    m_strDatabaseFile = arrRows[0][0];
    m_nFileDevice = st.st_dev;
    m_nFileInode = st.st_ino;
}

bool LogWriter::DatabaseFileChanged()
{
    if (m_strDatabaseFile.empty() || !m_db.IsOpen() ||
        RecognizeDatabase(m_db.GetDbmsName()) != DatabaseSystem::Sqlite)
        return false;
    struct stat st = {};
    if (stat(m_strDatabaseFile.c_str(), &st) == 0 && st.st_dev == m_nFileDevice &&
        st.st_ino == m_nFileInode)
        return false;
    const std::string strText =
        "The database file " + m_strDatabaseFile + " was deleted or replaced while it was open.";
    m_db.SetLastError(strText);
    Notify(kNoticeWarning, strText + " Its rows are kept until the data source takes them.");
    m_strDatabaseFile.clear();
    return true;
}

bool LogWriter::TimestampParameters() const
{
    return !StoresTimeAsText(RecognizeDatabase(m_db.GetDbmsName()));
}

std::string LogWriter::InsertHead() const
{
    const bool bActivity = m_table == LogTable::Activity;
    const char* const* arrColumns = bActivity ? g_arrActivityColumns : g_arrReportColumns;
    const size_t nColumns = bActivity ? 5 : 15;
    std::string strSql = bActivity ? "INSERT INTO QV_APPLOG(" : "INSERT INTO QV_REPORTLOG(";
    for (size_t i = 0; i < nColumns; ++i)
        strSql += (i ? ", " : "") + std::string(arrColumns[i]);
    return strSql + ")";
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
    const std::vector<BatchColumn> arrColumns = Columns(arrRows, TimestampParameters());
    const DatabaseSystem system = RecognizeDatabase(m_db.GetDbmsName());
    // PostgreSQL's and SQLite's drivers run a parameter array row by row (psqlODBC a round trip
    // each): several rows a statement drain a backlog up to three times as fast. At most 999
    // parameters a statement (older SQLite's limit). MariaDB's driver sends an array in bulk,
    // faster than this.
    int nRc;
    if (system == DatabaseSystem::PostgreSql || system == DatabaseSystem::Sqlite)
        nRc = m_db.ExecuteRows(InsertHead(), arrColumns, 999 / arrColumns.size());
    else
        nRc = m_db.ExecuteBatch(
            InsertHead() + " VALUES" + OdbcDatabase::ParameterRow(arrColumns.size()), arrColumns);
    if (nRc != 0)
    {
        if (!m_bAbandonedFlag)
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
        if (!m_bAbandonedFlag)
            m_db.Rollback();
        return -1;
    }
    PendingBatch batch;
    batch.nRows = arrRows.size();
    batch.nLastId = arrResult.empty() || arrResult[0].empty()
                        ? 0
                        : std::strtoll(arrResult[0][0].c_str(), nullptr, 10);
    batch.lastRow = *arrRows.back();
    {
        // From here the outcome is open until the commit answers: a stop that abandons the
        // thread meanwhile spools the batch as pending, and an abandoned thread never commits.
        std::lock_guard lock(m_csQueue);
        if (m_bAbandoned)
            return -1;
        m_pending = std::move(batch);
    }
    // A driver that lost the connection during the batch may answer the commit with success
    // without sending it (nothing is open as far as it knows): that outcome is unknown too. So
    // is a commit into an SQLite file that was deleted meanwhile: the next file lacks the rows.
    if (CommitBatch(m_db) != 0 || m_db.IsConnectionDead() || DatabaseFileChanged())
        return -1;
    std::lock_guard lock(m_csQueue);
    if (m_bAbandoned)
        return -1;
    m_pending.reset();
    m_nRowsWritten += arrRows.size();
    PopFront(arrRows.size());
    return 0;
}

int LogWriter::ResolvePending()
{
    const bool bActivity = m_table == LogTable::Activity;
    std::string strSql = bActivity ? "SELECT COUNT(*) FROM QV_APPLOG WHERE APP_ID = ?"
                                   : "SELECT COUNT(*) FROM QV_REPORTLOG WHERE REP_ID = ?";
    strSql += IdentityCondition();
    PendingBatch pending;
    {
        std::lock_guard lock(m_csQueue);
        pending = *m_pending;
    }
    std::vector<BatchColumn> arrParams(1);
    arrParams[0].bText = false;
    arrParams[0].arrNumber.push_back(pending.nLastId);
    for (BatchColumn& column : Columns({&pending.lastRow}, TimestampParameters()))
        arrParams.push_back(std::move(column));
    std::vector<std::vector<std::string>> arrResult;
    if (m_db.Query(strSql, arrParams, arrResult) != 0)
        return -1;
    m_db.Commit();
    std::lock_guard lock(m_csQueue);
    if (m_bAbandoned)
        return -1;
    if (!arrResult.empty() && !arrResult[0].empty() && std::atoll(arrResult[0][0].c_str()) > 0)
    {
        m_nRowsWritten += pending.nRows;
        PopFront(pending.nRows);
    }
    m_pending.reset();
    return 0;
}

void LogWriter::PopFront(size_t nRows)
{
    for (size_t i = 0; i < nRows && !m_arrQueue.empty(); ++i)
        m_arrQueue.pop_front();
    if (m_nSpoolRowsLeft == 0)
        return;
    m_nSpoolRowsLeft -= std::min(m_nSpoolRowsLeft, nRows);
    // Every row of the spool file is in the table: the file has done its work.
    if (m_nSpoolRowsLeft == 0 && !m_strSpoolPath.empty())
        unlink(m_strSpoolPath.c_str());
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
