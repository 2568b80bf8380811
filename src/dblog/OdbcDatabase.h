#pragma once

#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qv::dblog
{
class CStatement;

// One column of a parameter batch: every row's value of one statement parameter, either text
// (UTF-8) or a signed 64-bit number.
struct BatchColumn
{
    bool bText = true;
    // Declares the parameter to the driver as a timestamp instead of a character value (the text
    // is still sent as "%Y-%m-%d %H:%M:%S"); for databases whose time columns are TIMESTAMP.
    bool bTimestamp = false;
    std::vector<std::string> arrText;
    std::vector<int64_t> arrNumber;
};

// Held by every driver connect and disconnect of the process (and around loading and unloading
// drivers): drivers change process-wide state there (psqlODBC calls setlocale while it
// connects), which two threads connecting at once would race on. The drivers' other calls run in
// parallel.
std::mutex& DriverConnectLock();

// An ODBC connection through the unixODBC driver manager: one environment and one connection
// handle, plus the four information texts read after every successful connect. Not thread-safe:
// one thread uses one object, except Cancel.
class OdbcDatabase
{
public:
    OdbcDatabase();
    ~OdbcDatabase();
    OdbcDatabase(const OdbcDatabase&) = delete;
    OdbcDatabase& operator=(const OdbcDatabase&) = delete;

    // Opens "DSN=<name>" without any driver dialog, then reads the four information texts.
    // bStreaming asks the drivers to hand a result over as it is read instead of reading it
    // whole at execution (kStreamingOptions), for this connection only. 0 on success; -1 when the
    // driver manager or driver reports an error (GetLastError).
    int Connect(const std::string& strDsn, bool bStreaming = false);
    // Added to the connect string of a streaming connection. Each driver ignores the other's
    // keywords: psqlODBC reads through a server-side cursor 1,000 rows at a time; MariaDB
    // Connector/ODBC from 3.1.17 on reads a forward-only result row by row (older ones ignore
    // it, see ReadsInPages).
    static constexpr const char* kStreamingOptions = ";UseDeclareFetch=1;Fetch=1000;NO_CACHE=1";
    void Close();
    bool IsOpen() const { return m_hDbc != SQL_NULL_HDBC; }

    // True when the driver reports the data source as read-only, the connection's access mode is
    // read-only, or the session itself refuses writes (a read-only transaction default).
    bool IsReadOnly();

    // Executes one statement directly; 0 or -1.
    int ExecuteDirect(const std::string& strSql);
    // Prepares strSql once and executes it for every row of the columns (parameter arrays where
    // the driver has them, else row by row). 0 or -1.
    int ExecuteBatch(const std::string& strSql, const std::vector<BatchColumn>& arrColumns);
    // "(?, ?, ...)" with nParameters markers: one row of a VALUES list.
    static std::string ParameterRow(size_t nParameters);
    // Inserts every row of the columns with "strHead VALUES (?, ...), (?, ...)", up to
    // nRowsPerStatement rows a statement: drivers that send each row of a parameter array as a
    // statement of its own (a round trip each on psqlODBC) then send one per group. Only for
    // systems that take several rows in VALUES. 0 or -1.
    int ExecuteRows(const std::string& strHead, const std::vector<BatchColumn>& arrColumns,
                    size_t nRowsPerStatement);
    // Runs a query with one row of parameters and returns the first column of every row as
    // texts (NULL as empty). 0 or -1.
    int Query(const std::string& strSql, const std::vector<BatchColumn>& arrParams,
              std::vector<std::vector<std::string>>& arrRows);

    // Seconds a statement may run before the driver ends it (SQL_ATTR_QUERY_TIMEOUT, applied to
    // every later statement); 0 is no limit.
    void SetQueryTimeout(int nSeconds) { m_nQueryTimeout = nSeconds; }
    // Called from another thread: asks the driver to cancel the statement that is running
    // (SQLCancel); the statement then fails. Nothing when none runs. May block as long as the
    // driver's cancel request does (psqlODBC waits for the server's answer). Every later
    // statement and transaction end fails at once, until the next Connect.
    void Cancel();
    bool IsCancelled() const { return m_bCancelled; }

    // Transactions: autocommit off starts an explicit transaction that Commit/Rollback end.
    int SetAutoCommit(bool bOn);
    int Commit();
    int Rollback();

    // The driver's own error texts of the last failing call ("[unixODBC][Driver]..." lines) and
    // the SQLSTATE of its first record.
    const std::string& GetLastError() const { return m_strLastError; }
    const std::string& GetLastState() const { return m_strLastState; }
    // Replaces the error text with the caller's own finding (a file that went away).
    void SetLastError(const std::string& strText)
    {
        m_strLastError = strText;
        m_strLastState = "08S01";
    }
    // True when the driver knows the connection is gone (SQL_ATTR_CONNECTION_DEAD).
    bool IsConnectionDead() const;
    // True when the last error says the connection is gone (SQLSTATE class 08).
    bool LastErrorLostConnection() const;

    const std::string& GetDbmsName() const { return m_strDbmsName; }
    const std::string& GetDbmsVersion() const { return m_strDbmsVersion; }
    const std::string& GetDriverName() const { return m_strDriverName; }
    const std::string& GetDriverVersion() const { return m_strDriverVersion; }

    // Reads the four information texts; the first failing query stops the reading and leaves
    // the later texts as they were. 0, or -1 to -4 for the query that failed.
    int ReadInfo();

private:
    friend class CStatement;
    friend class COdbcCursor;
    int AllocEnv();
    void FreeConnection();
    void TakeError(SQLSMALLINT nHandleType, SQLHANDLE h, const char* pszCall);
    // Sets the error of a call made without an open connection; -1.
    int FailNotOpen();
    // Binds rows nRow.. of the columns as parameter arrays, column c as parameter nFirstParam + c.
    int BindParameters(SQLHSTMT hStmt, const std::vector<BatchColumn>& arrColumns, size_t nRow,
                       size_t nRows, std::vector<std::vector<char>>& arrBuffers,
                       std::vector<std::vector<SQLLEN>>& arrLengths, size_t nFirstParam = 1);

    SQLHENV m_hEnv = SQL_NULL_HENV;
    SQLHDBC m_hDbc = SQL_NULL_HDBC;
    std::string m_strDsn;
    std::string m_strLastError;
    std::string m_strLastState;
    std::string m_strDbmsName;
    std::string m_strDbmsVersion;
    std::string m_strDriverName;
    std::string m_strDriverVersion;
    bool m_bParamArrays = true;
    int m_nQueryTimeout = 0;
    // The statement that runs now, for Cancel; allocated and freed under the lock.
    std::mutex m_csStatement;
    SQLHSTMT m_hRunning = SQL_NULL_HSTMT;
    std::atomic<bool> m_bCancelled{false};
    // Set for drivers whose SQLCancel is unsafe from another thread: the server session to end
    // the statement of from a connection of its own (under m_csStatement).
    std::string m_strKillDsn;
    int64_t m_nKillSession = 0;
    // The SQLite driver's SQLCancel frees the statement's results while the executing thread
    // still uses them (a double free seen under ASan). Its statements only wait for a lock, so
    // a stop bounds them by abandoning the writer instead.
    bool m_bNoCancel = false;
};

// How a cursor reads a column.
enum class ColumnKind
{
    Integer, // a signed 64-bit number
    Text,    // UTF-8, whole however long
    Time,    // a date and time read as local time, as seconds since 1970 UTC
};

// A forward-only read of one query's rows, column by column in the kinds asked for. Cancel of
// its connection (from another thread) ends a running execution or fetch, and every later fetch
// fails at once. One thread uses a cursor and its connection.
class COdbcCursor
{
public:
    // The time of a NULL time column, or of a text that is no date and time.
    static constexpr int64_t kNoTime = INT64_MIN;

    explicit COdbcCursor(OdbcDatabase& db);
    ~COdbcCursor();
    COdbcCursor(const COdbcCursor&) = delete;
    COdbcCursor& operator=(const COdbcCursor&) = delete;

    // Executes strSql with one row of parameters. nMaxRows > 0 has the driver end the result
    // after that many rows (SQL_ATTR_MAX_ROWS). 0, or -1 (the connection's GetLastError).
    int Open(const std::string& strSql, const std::vector<BatchColumn>& arrParams,
             const std::vector<ColumnKind>& arrKinds, size_t nMaxRows = 0);
    // Reads the next row: 1 a row, 0 no more rows, -1 an error or a cancel (GetLastError).
    int Fetch();
    // Frees the statement; the connection stays open.
    void Close();

    // The current row's values. A NULL reads as 0, an empty text and kNoTime.
    bool IsNull(size_t nColumn) const { return m_arrNull[nColumn]; }
    int64_t GetInteger(size_t nColumn) const { return m_arrNumbers[nColumn]; }
    const std::string& GetText(size_t nColumn) const { return m_arrTexts[nColumn]; }
    int64_t GetTime(size_t nColumn) const { return m_arrNumbers[nColumn]; }

private:
    int ReadText(SQLUSMALLINT nColumn, std::string& strValue, bool& bNull);

    OdbcDatabase& m_db;
    std::unique_ptr<CStatement> m_pStatement;
    std::vector<ColumnKind> m_arrKinds;
    std::vector<BatchColumn> m_arrParams;
    std::vector<std::vector<char>> m_arrParamBuffers;
    std::vector<std::vector<SQLLEN>> m_arrParamLengths;
    std::vector<int64_t> m_arrNumbers;
    std::vector<std::string> m_arrTexts;
    std::vector<bool> m_arrNull;
    std::vector<char> m_buffer;
    std::string m_strPiece;
    bool m_bWide = true;
};

// Reads "YYYY-MM-DD HH:MM:SS" (fractions of a second ignored) as local time; false when the
// text is no such time.
bool ParseLogTime(std::string_view strText, int64_t& nTime);

// Lists the data sources the driver manager knows, starting with nDirection (SQL_FETCH_FIRST
// lists user and system data sources). 0 success; -1 environment not allocated; -2 ODBC version
// not accepted; -3 the first fetch failed (also: no data source at all); -4 a later fetch failed;
// -5 the environment could not be freed.
int ListDataSources(int nDirection, std::vector<std::string>& arrNames,
                    std::vector<std::string>& arrDescriptions);

// A driver registered with the driver manager and its attributes ("Driver=psqlodbcw.so" ...).
struct OdbcDriver
{
    std::string strName;
    std::vector<std::string> arrAttributes;
};
// The registered drivers (SQLDrivers), in the driver manager's order.
std::vector<OdbcDriver> ListDrivers();
} // namespace qv::dblog
