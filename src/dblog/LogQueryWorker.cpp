/*
 * Runs one log query or one delete at a time on a thread of its own and reports each step as a
 * posted message. StartQuery and StartDelete go through Start, which joins the threads of the
 * finished previous run, clears the cancel flag, marks the run as under way and launches it.
 * RunQuery and RunDelete connect, do the work and always finish through End, which closes the
 * connection, clears m_bRunning and posts the final code. Cancel sets m_bCancel, which the read
 * loop checks between rows, and cancels in the connection from a second thread; Join and the
 * destructor wait for both threads. m_csControl serialises Start, Cancel and Join.
 */
#include "dblog/LogQueryWorker.h"

#include "common/Messages.h"
#include "common/StringFormat.h"
#include "common/ThreadPriority.h"
#include "dblog/LogTables.h"

#include <algorithm>
#include <array>

namespace qv::dblog
{
CLogQueryWorker::CLogQueryWorker(IMessageTarget* pTarget, RowsHandler fnRows)
    : m_pTarget(pTarget), m_fnRows(std::move(fnRows))
{
}

CLogQueryWorker::~CLogQueryWorker()
{
    // Cancel comes first so that a running query stops early instead of the destructor waiting for
    // the whole result. Join is needed because both threads use this object.
    Cancel();
    Join();
}

void CLogQueryWorker::Join()
{
    // The lock is held through the joins, so a Start or Cancel from another thread waits until
    // both threads have ended.
    std::lock_guard lock(m_csControl);
    if (m_thread.joinable())
        m_thread.join();
    if (m_canceller.joinable())
        m_canceller.join();
}

int CLogQueryWorker::Start(std::function<void()> fnRun, int nThreadPriority)
{
    std::lock_guard lock(m_csControl);
    // m_bRunning is cleared only in End, just before the last post, so a run counts as under way
    // until its final message has gone out.
    if (m_bRunning)
        return -1;
    // The last run has posted its end; its thread returns right after.
    if (m_thread.joinable())
        m_thread.join();
    if (m_canceller.joinable())
        m_canceller.join();
    // Both flags are set before the thread exists, so the new run never sees the previous run's
    // cancel.
    m_bCancel = false;
    m_bRunning = true;
    m_thread = std::thread(
        [fnRun = std::move(fnRun), nThreadPriority]
        {
            // The priority is set from inside the new thread, because it applies to the thread
            // that calls it.
            SetCurrentThreadPriority(nThreadPriority);
            fnRun();
        });
    return 0;
}

int CLogQueryWorker::StartQuery(const std::string& strDsn, const CLogFilter& filter,
                                int nThreadPriority)
{
    // strDsn and filter are captured by value, so the caller's objects may go away before the
    // thread reads them.
    return Start([this, strDsn, filter] { RunQuery(strDsn, filter); }, nThreadPriority);
}

int CLogQueryWorker::StartDelete(const std::string& strDsn, LogTable table, int64_t nFrom,
                                 int64_t nTo, int nThreadPriority)
{
    return Start([this, strDsn, table, nFrom, nTo] { RunDelete(strDsn, table, nFrom, nTo); },
                 nThreadPriority);
}

void CLogQueryWorker::Cancel()
{
    std::lock_guard lock(m_csControl);
    // The exchange makes a second Cancel in the same run return here, so m_canceller is assigned
    // at most once per run. Assigning to a std::thread that is still joinable would call
    // std::terminate.
    if (!m_bRunning || m_bCancel.exchange(true))
        return;
    // From a thread of its own: psqlODBC's cancel request waits for the server's answer, and
    // MariaDB's is a statement on a connection of its own; the caller (a closing window) must
    // not wait for either.
    m_canceller = std::thread([this] { m_db.Cancel(); });
}

void CLogQueryWorker::Post(int64_t nCode, int64_t nValue, const std::string& strText)
{
    CMessage msg;
    msg.nId = WM_LOG_QUERY;
    msg.nWParam = nCode;
    msg.nLParam = nValue;
    msg.strText = strText;
    // pSource lets the target tell which worker posted the message.
    msg.pSource = this;
    if (m_pTarget)
        m_pTarget->Post(msg);
}

void CLogQueryWorker::End(int64_t nCode, int64_t nValue, const std::string& strText)
{
    m_db.Close();
    // A cancelled run reports kLogQueryCancelled whatever it ended with. For example, a fetch
    // error caused by the driver's cancel is not shown as a failure.
    if (m_bCancel)
        nCode = kLogQueryCancelled;
    // m_bRunning is cleared before the post, so a window handling the last message can start the
    // next run at once.
    m_bRunning = false;
    Post(nCode, nValue, strText);
}

void CLogQueryWorker::RunQuery(const std::string& strDsn, const CLogFilter& filter)
{
    Post(kLogQueryStarted);
    // The cancel flag is checked on both sides of the connect, so a cancel that arrives while
    // connecting ends the run before any statement is sent.
    if (m_bCancel || m_db.Connect(strDsn, true) != 0 || m_bCancel)
        return End(kLogQueryFailed, 0, Format(kMsgConnectFailed, strDsn.c_str()));
    if (!TableExists(m_db, filter.table))
    {
        // The missing-table message depends on which table the filter reads.
        const char* pszMissing =
            filter.table == LogTable::Activity ? kMsgNoActivityLog : kMsgNoReportLog;
        return End(kLogQueryFailed, 0, Format(pszMissing, strDsn.c_str()));
    }
    int64_t nRows = 0;
    std::string strError;
    const int64_t nCode = ReadRows(filter, nRows, strError);
    End(nCode, nRows, strError);
}

int64_t CLogQueryWorker::ReadRows(const CLogFilter& filter, int64_t& nRows, std::string& strError)
{
    // The dialect, recognised from the DBMS name the driver reports, decides the SQL text and
    // whether the result is read in pages.
    const DatabaseSystem system = RecognizeDatabase(m_db.GetDbmsName());
    const bool bPaged = ReadsInPages(system);
    const bool bActivity = filter.table == LogTable::Activity;
    CLogRows rows(filter.table);
    // HandOver passes a non-empty block on unless the run is cancelled. It then replaces rows with
    // a fresh block of the same table, so the moved-from object is never reused.
    auto HandOver = [&]
    {
        if (!rows.Empty() && !m_bCancel && m_fnRows)
            m_fnRows(std::move(rows));
        rows = CLogRows(filter.table);
    };
    // These buffers are reused for every report row.
    std::array<uint64_t, kReportValues> arrValues = {};
    std::array<bool, kReportValues> arrValid = {};
    COdbcCursor cursor(m_db);
    // key keeps the time text and id of the last row read; each page after the first is built to
    // start after it.
    CLogPageKey key;
    // One statement, or one per page where the driver would read the whole result first.
    for (bool bFirst = true; !m_bCancel; bFirst = false)
    {
        // A limit of 0 means no limit. Example with nLimit 2500: after 1000 rows nLeft is 1500 and
        // the page is min(1000, 1500) = 1000; after 2000 rows the page is 500. Without paging
        // nPage is 0 and the limit is passed to Open instead.
        const size_t nLeft = filter.nLimit > 0 ? filter.nLimit - static_cast<size_t>(nRows) : 0;
        const size_t nPage = bPaged ? (nLeft > 0 ? std::min(kBatchRows, nLeft) : kBatchRows) : 0;
        const CLogStatement stmt = BuildLogQuery(filter, system, nPage, bFirst ? nullptr : &key);
        // The limit goes to the driver, which ends the result there, instead of rows read and
        // dropped; a page carries its own.
        if (cursor.Open(stmt.strSql, stmt.arrParams, stmt.arrKinds, bPaged ? 0 : filter.nLimit) !=
            0)
        {
            strError = m_db.GetLastError();
            return kLogQueryFailed;
        }
        size_t nInPage = 0;
        while (!m_bCancel)
        {
            // A driver that ignores SQL_ATTR_MAX_ROWS still gives no more rows than asked.
            if (filter.nLimit > 0 && static_cast<size_t>(nRows) >= filter.nLimit)
                break;
            // Fetch returns below 0 on an error, 0 at the end of the result, and otherwise a row.
            const int nFetch = cursor.Fetch();
            if (nFetch < 0)
            {
                strError = m_db.GetLastError();
                return kLogQueryFailed;
            }
            if (nFetch == 0)
                break;
            // Activity columns are read as id, time, name, address, level and message.
            if (bActivity)
                rows.AddActivity(cursor.GetInteger(0), cursor.GetTime(1), cursor.GetText(2),
                                 cursor.GetText(3), static_cast<int32_t>(cursor.GetInteger(4)),
                                 cursor.GetText(5));
            else
            {
                // Report columns 4 onward are the value columns, read as text and parsed. A value
                // that fails to parse leaves its valid flag false.
                for (size_t c = 0; c < kReportValues; ++c)
                    arrValid[c] = ParseReportValue(cursor.GetText(4 + c), arrValues[c]);
                rows.AddReport(cursor.GetInteger(0), cursor.GetTime(1), cursor.GetText(2),
                               cursor.GetText(3), arrValues, arrValid);
            }
            // The key is updated on every row, so after the loop it holds the page's last row.
            key.strTime = cursor.GetText(1);
            key.nId = cursor.GetInteger(0);
            ++nRows;
            ++nInPage;
            // Example: the 1000th row in a block hands it over at once; so does a smaller block
            // whose texts reach 16 MB.
            if (rows.Size() >= kBatchRows || rows.TextBytes() >= kBatchBytes)
                HandOver();
        }
        cursor.Close();
        const bool bLimitReached = filter.nLimit > 0 && static_cast<size_t>(nRows) >= filter.nLimit;
        // Paging stops when a page comes back short of nPage, which marks the last page, or when
        // the limit is reached. An unpaged read always makes one pass.
        if (!bPaged || nInPage < nPage || bLimitReached)
            break;
    }
    // Passes on the last, partial block.
    HandOver();
    // On a cancel this code is replaced by kLogQueryCancelled in End.
    return nRows == 0 ? kLogQueryNoRows : kLogQueryDone;
}

void CLogQueryWorker::RunDelete(const std::string& strDsn, LogTable table, int64_t nFrom,
                                int64_t nTo)
{
    // A delete posts no kLogQueryStarted message and no rows; it runs as one batch. A cancel
    // during the batch shows up in End as kLogQueryCancelled.
    if (m_bCancel || m_db.Connect(strDsn) != 0)
        return End(kLogQueryFailed, 0, Format(kMsgConnectFailed, strDsn.c_str()));
    const CLogStatement stmt =
        BuildLogDelete(table, nFrom, nTo, RecognizeDatabase(m_db.GetDbmsName()));
    if (m_db.ExecuteBatch(stmt.strSql, stmt.arrParams) != 0)
        return End(kLogQueryFailed, 0, m_db.GetLastError());
    End(kLogQueryDeleted);
}
} // namespace qv::dblog
