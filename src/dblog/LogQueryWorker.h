#pragma once

#include "common/MessageTarget.h"
#include "dblog/LogQuery.h"
#include "dblog/LogRows.h"
#include "dblog/OdbcDatabase.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace qv::dblog
{
// The query thread of one log window: runs a filter's query or the delete of a period on a
// thread of its own, one at a time, and tells the window how it goes by posting WM_LOG_QUERY
// (never sending: the window's thread may be the one that waits for this thread). Rows are read
// forward-only over a streaming connection (in pages where the driver would read a whole result
// first, ReadsInPages) and handed over in blocks of kBatchRows.
//
// The window keeps the worker until the run's last message has arrived (or destroys it, which
// cancels and waits); the handler and the target must stay valid until then. Cancel returns at
// once: the thread stops between two rows, a running execution or fetch is cancelled in the
// driver from a helper thread, and the last message follows as soon as the driver returns.
class CLogQueryWorker
{
public:
    static constexpr size_t kBatchRows = 1000;
    // A block is handed over early when its texts grow this large (rows of very long texts).
    static constexpr size_t kBatchBytes = 16 * 1024 * 1024;

    // Called on the worker thread with each block of rows, in result order.
    using RowsHandler = std::function<void(CLogRows&& rows)>;

    CLogQueryWorker(IMessageTarget* pTarget, RowsHandler fnRows);
    ~CLogQueryWorker();
    CLogQueryWorker(const CLogQueryWorker&) = delete;
    CLogQueryWorker& operator=(const CLogQueryWorker&) = delete;

    // Starts the query of a filter on data source strDsn: kLogQueryStarted, the blocks, then
    // kLogQueryDone with the number of rows, kLogQueryNoRows, kLogQueryFailed (57387, 57386,
    // 57393 or the driver's text) or kLogQueryCancelled. 0, or -1 while a run is under way.
    int StartQuery(const std::string& strDsn, const CLogFilter& filter, int nThreadPriority = 0);
    // Starts the delete of a table's rows between two times (cut to their minutes):
    // kLogQueryDeleted, or kLogQueryFailed with 57387 or the driver's text. 0, or -1 while a run
    // is under way (never while a query runs).
    int StartDelete(const std::string& strDsn, LogTable table, int64_t nFrom, int64_t nTo,
                    int nThreadPriority = 0);
    // Ends the run under way; returns at once.
    void Cancel();
    bool IsCancelled() const { return m_bCancel; }
    bool IsRunning() const { return m_bRunning; }
    // Waits until the run's thread and its cancel have ended.
    void Join();

private:
    int Start(std::function<void()> fnRun, int nThreadPriority);
    void RunQuery(const std::string& strDsn, const CLogFilter& filter);
    void RunDelete(const std::string& strDsn, LogTable table, int64_t nFrom, int64_t nTo);
    // Reads the result into blocks; the code to end with.
    int64_t ReadRows(const CLogFilter& filter, int64_t& nRows, std::string& strError);
    void Post(int64_t nCode, int64_t nValue = 0, const std::string& strText = {});
    // Closes the connection and posts the run's last message.
    void End(int64_t nCode, int64_t nValue = 0, const std::string& strText = {});

    IMessageTarget* m_pTarget;
    RowsHandler m_fnRows;
    OdbcDatabase m_db;
    std::mutex m_csControl; // Start, Cancel and Join
    std::thread m_thread;
    std::thread m_canceller;
    std::atomic<bool> m_bRunning{false};
    std::atomic<bool> m_bCancel{false};
};
} // namespace qv::dblog
