#pragma once

#include "common/MessageTarget.h"
#include "dblog/LogSchema.h"
#include "dblog/LogSpool.h"
#include "dblog/OdbcDatabase.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qv::dblog
{
// The settings one writer reads each cycle (without holding any lock of the writer).
struct LogWriterConfig
{
    int nType = 0;               // ActivityType / ReportType: 0 disables the log
    std::string strDsn;          // ActivityDsn / ReportDsn
    int nDisconnectSeconds = 60; // ActivityDisconnect / ReportDisconnect
    int nThreadPriority = 0;     // ThreadPriority
};
using LogWriterConfigSource = std::function<LogWriterConfig()>;
// Seconds since 1970 UTC; replaceable for tests.
using LogClock = std::function<int64_t()>;

// What a writer tells the user besides the outage box, as WM_SHOW_ERROR's nWParam: the
// window shows kNoticeWarning in a box; the console modes print every kind on one line.
enum LogNotice : int64_t
{
    kNoticeWarning = 0, // 57384, the other warnings at the configured interval, a damaged or
                        // unwritable spool file, a deleted SQLite file
    kNoticeDetail = 1,  // the driver's text that goes with the warning before it
    kNoticeSpool = 2,   // how many rows were kept in or taken from the spool file
};

// The thread and queue shared by the activity and report writers: a 250 ms cycle drains the queue
// into the table in transactions of many rows, removing rows only after their commit succeeded,
// opens the connection lazily, reconnects once a second and warns with message 57384 (or, when
// statements fail on an open connection, with the statement warning) every nDisconnectSeconds
// while the data source stays unusable. With a spool file, what is left at a stop is kept there
// and written first at the next start.
class LogWriter
{
public:
    // Rows per transaction: each commit costs a durable server a disk flush, which bounded a
    // backlog's drain at 1,000 rows a commit.
    static constexpr size_t kBatchRows = 5000;
    // A statement that runs longer is ended by the driver (a lock held elsewhere, a server
    // that does not answer in time) and handled as a failed statement.
    static constexpr int kQueryTimeoutSeconds = 30;
    // After Stop, the thread may write what its open connection still takes for this long;
    // then its running statement is cancelled.
    static constexpr int kStopGraceMs = 2000;
    // Join returns at the latest this long after Stop: a thread that has not ended by then
    // (a driver that answers neither the statement nor its cancel) is abandoned.
    static constexpr int kStopBoundMs = 8000;

    virtual ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // The spool file of this log; empty (the default) keeps no spool. Before Start.
    void SetSpoolPath(const std::string& strPath) { m_strSpoolPath = strPath; }
    // Starts the writer thread at the configured priority. When the log is enabled and a spool
    // file exists, its rows are queued first (and a damaged one is set aside and reported).
    void Start();
    // Asks the thread to stop; it writes what it can on its open connection and ends. Does not
    // wait.
    void Stop();
    // Waits until the thread has ended (Stop first), at most until kStopBoundMs after Stop:
    // kStopGraceMs after Stop the running statement is cancelled. True when the thread ended.
    // False when it was abandoned: its rows are spooled from here, it never commits again, and
    // the object must stay alive (KeepAbandoned) until the thread ends with the process or
    // after its driver call returned (HasEnded).
    bool Join();
    bool HasEnded() const;

    size_t QueueSize() const;
    // Rows inserted since start (committed).
    uint64_t RowsWritten() const { return m_nRowsWritten.load(); }
    // Connects to the data source that failed since start.
    uint64_t FailedConnects() const { return m_nFailedConnects.load(); }
    // Rows taken from the spool file at Start and rows left in it at the end.
    size_t RowsFromSpool() const { return m_nRowsFromSpool.load(); }
    size_t RowsSpooled() const { return m_nRowsSpooled.load(); }

protected:
    LogWriter(LogTable table, LogWriterConfigSource config, IMessageTarget* pTarget,
              LogClock clock);

    bool IsEnabled() const;
    int64_t Now() const { return m_clock(); }
    void Enqueue(LogRow&& row);
    // The parameter columns of the rows in the INSERT statement's order.
    virtual std::vector<BatchColumn> Columns(const std::vector<const LogRow*>& arrRows,
                                             bool bTimestamp) const = 0;
    // Commits a written batch; 0 or -1. A failure leaves the outcome open: the writer finds out
    // on its next connection whether the batch arrived. Tests replace it to lose the answer.
    virtual int CommitBatch(OdbcDatabase& db) { return db.Commit(); }

private:
    struct PendingBatch
    {
        size_t nRows = 0;
        int64_t nLastId = 0;
        LogRow lastRow;
    };

    void ThreadMain();
    void Cycle();
    // Writes until the queue is empty (or nMaxRows were written); bReconnect also reopens a
    // lost connection and waits for the data source.
    void Drain(bool bReconnect, size_t nMaxRows = SIZE_MAX);
    bool Reconnect();
    void FailStatement();
    int WriteBatch(const std::vector<const LogRow*>& arrRows);
    int ResolvePending();
    // Called with m_csQueue held.
    void PopFront(size_t nRows);
    // Sleeps until the time is up or Stop() is called; true when the stop flag is set.
    bool Wait(int nMilliseconds);
    std::string InsertHead() const; // "INSERT INTO table(columns)"
    std::string IdentityCondition() const;
    bool TimestampParameters() const;
    const char* LogName() const;
    // Failure bookkeeping for the warnings: bConnect tells which warning is due.
    void NoteFailure(bool bConnect, const LogWriterConfig& config);
    void Notify(LogNotice nKind, const std::string& strText, bool bSend = false);
    // SQLite: remembers which file the connection opened, and tells whether the path still
    // names that file (a deleted or replaced file takes rows that nobody will read).
    void RememberDatabaseFile();
    bool DatabaseFileChanged();
    void LoadSpool();
    // Writes what is queued (and the pending batch) to the spool file, or removes the file when
    // nothing is left. Called with m_csQueue held.
    void SpoolQueue();

    const LogTable m_table;
    const LogWriterConfigSource m_config;
    IMessageTarget* const m_pTarget;
    const LogClock m_clock;
    std::string m_strSpoolPath;

    // Guards the queue, the pending batch and the abandonment.
    mutable std::recursive_mutex m_csQueue;
    std::deque<LogRow> m_arrQueue;
    std::optional<PendingBatch> m_pending;
    // How many front rows of the queue came from the spool file (which goes once they are in).
    size_t m_nSpoolRowsLeft = 0;
    bool m_bAbandoned = false;

    std::thread m_thread;
    std::thread m_canceller;
    std::atomic<bool> m_bStop{false};
    std::mutex m_csStop; // with m_cvStop: Stop() wakes Wait()
    std::condition_variable m_cvStop;
    std::atomic<bool> m_bEnded{false};
    std::atomic<bool> m_bAbandonedFlag{false};
    std::atomic<int64_t> m_nStopTick{0};
    mutable std::mutex m_csEnded;
    std::condition_variable m_cvEnded;
    std::atomic<uint64_t> m_nRowsWritten{0};
    std::atomic<uint64_t> m_nFailedConnects{0};
    std::atomic<size_t> m_nRowsFromSpool{0};
    std::atomic<size_t> m_nRowsSpooled{0};

    // Used by the writer thread only.
    OdbcDatabase m_db;
    std::string m_strDsn;
    bool m_bFreshConnection = false;
    int64_t m_timeFailingSince = 0;
    std::string m_strDatabaseFile;
    uint64_t m_nFileDevice = 0;
    uint64_t m_nFileInode = 0;
};

// Keeps an abandoned writer alive for the rest of the process.
void KeepAbandoned(std::unique_ptr<LogWriter> pWriter);

// One activity-log event as queued.
struct ActivityEntry
{
    int64_t nTime = 0;
    std::string strHostName;
    std::string strHostAddress;
    int32_t nLevel = 0;
    std::string strMessage;
};

// Writes the activity log's events into QV_APPLOG.
class ActivityLogWriter : public LogWriter
{
public:
    explicit ActivityLogWriter(LogWriterConfigSource config, IMessageTarget* pTarget = nullptr,
                               LogClock clock = {});
    ~ActivityLogWriter() override;

    // Queues one event stamped with the current time; nothing when the log is disabled. Called
    // from any thread; only takes the queue lock.
    void Add(const std::string& strHostName, const std::string& strHostAddress, int32_t nLevel,
             const std::string& strMessage);

    // The column values of an entry after the host rules: a host entered by its dotted address
    // is stored with an empty name, an address that is not dotted is stored empty.
    static LogRow MakeRow(const ActivityEntry& entry);

protected:
    std::vector<BatchColumn> Columns(const std::vector<const LogRow*>& arrRows,
                                     bool bTimestamp) const override;
};

// The twelve report values in column order (REP_CPULOAD ... REP_NETLINK).
struct ReportValues
{
    uint64_t arrValues[12] = {};
};

// One monitored host as the report reads it; the host record implements it.
class IReportHost
{
public:
    virtual ~IReportHost() = default;
    virtual std::string ReportHostName() const = 0;    // as entered
    virtual std::string ReportHostAddress() const = 0; // dotted address
    // Reads the current values at the host's report positions under the monitor's lock; false
    // when the monitor has no valid values (disconnected, still connecting).
    virtual bool ReadReportValues(ReportValues& values) const = 0;
};

// The session's hosts in list order.
class IReportSource
{
public:
    virtual ~IReportSource() = default;
    virtual void ForEachReportHost(const std::function<void(const IReportHost&)>& fn) const = 0;
};

// Writes one row per monitored host into QV_REPORTLOG every report interval.
class ReportLogWriter : public LogWriter
{
public:
    explicit ReportLogWriter(LogWriterConfigSource config, IMessageTarget* pTarget = nullptr,
                             LogClock clock = {});
    ~ReportLogWriter() override;

    // True when at least nIntervalSeconds (ReportInterval) have passed since the last row.
    bool IsDue(int64_t nIntervalSeconds) const;
    // Queues one row stamped with the current time; nothing when the log is disabled.
    void Add(const std::string& strHostName, const std::string& strHostAddress,
             const ReportValues& values);
    // When due, queues a row for every host with valid values, in list order. Returns the number
    // of rows queued.
    int ProduceRows(const IReportSource& source, int64_t nIntervalSeconds);

protected:
    std::vector<BatchColumn> Columns(const std::vector<const LogRow*>& arrRows,
                                     bool bTimestamp) const override;

private:
    std::atomic<int64_t> m_timeLastRow{0};
};
} // namespace qv::dblog
