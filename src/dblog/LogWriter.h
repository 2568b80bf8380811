#pragma once

#include "common/MessageTarget.h"
#include "dblog/LogSchema.h"
#include "dblog/OdbcDatabase.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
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

// One queued row: its time and the values of the other columns in column order, split into
// texts and numbers as the table's columns are.
struct LogRow
{
    int64_t nTime = 0;
    std::vector<std::string> arrText;
    std::vector<int64_t> arrNumber;
};

// The thread and queue shared by the activity and report writers: a 250 ms cycle drains the queue
// into the table in transactions of many rows, removing rows only after their commit succeeded,
// opens the connection lazily, reconnects once a second and warns with message 57384 every
// nDisconnectSeconds while the data source stays unreachable.
class LogWriter
{
public:
    // Rows per transaction: one prepared INSERT executed with parameter arrays.
    static constexpr size_t kBatchRows = 1000;

    virtual ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // Starts the writer thread at the configured priority.
    void Start();
    // Asks the thread to stop; it writes what it can on its open connection and ends within a
    // moment. Does not wait.
    void Stop();
    // Waits until the thread has ended (Stop first).
    void Join();

    size_t QueueSize() const;
    // Rows inserted since start (committed).
    uint64_t RowsWritten() const { return m_nRowsWritten.load(); }
    // Connects to the data source that failed since start.
    uint64_t FailedConnects() const { return m_nFailedConnects.load(); }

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
    void PopFront(size_t nRows);
    // Sleeps in 100 ms ticks; true when the stop flag was set meanwhile.
    bool Wait(int nMilliseconds);
    std::string InsertStatement() const;
    std::string IdentityCondition() const;
    bool TimestampParameters() const;

    const LogTable m_table;
    const LogWriterConfigSource m_config;
    IMessageTarget* const m_pTarget;
    const LogClock m_clock;

    mutable std::recursive_mutex m_csQueue;
    std::deque<LogRow> m_arrQueue;

    std::thread m_thread;
    std::atomic<bool> m_bStop{false};
    std::atomic<uint64_t> m_nRowsWritten{0};
    std::atomic<uint64_t> m_nFailedConnects{0};

    // Used by the writer thread only.
    OdbcDatabase m_db;
    std::string m_strDsn;
    bool m_bFreshConnection = false;
    std::optional<PendingBatch> m_pending;
};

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
