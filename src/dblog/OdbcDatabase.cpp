/*
 * Wraps one ODBC environment and connection for the log code. Connect opens a data source by name
 * and learns which database system it is. The Execute calls write rows as parameter arrays, as
 * multi-row INSERT statements or one row at a time, and Query returns results as texts, while
 * Commit, Rollback and SetAutoCommit steer the transaction. Handle allocation, connects and
 * disconnects of every instance pass through one process-wide mutex. Cancel, guarded by
 * m_csStatement, sets a flag that makes later commits and fetches fail, and stops a running
 * statement by SQLCancel or, on MySQL, by KILL QUERY from a second connection.
 */
#include "dblog/OdbcDatabase.h"

#include "dblog/LogSchema.h"
#include "dblog/LogText.h"
#include "dblog/OdbcStatement.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace qv::dblog
{
namespace
{
// Rows of a batch: every column holds one value per row.
size_t RowCount(const std::vector<BatchColumn>& arrColumns)
{
    // Callers make sure arrColumns is not empty, and the first column's length stands for all of
    // them.
    return arrColumns[0].bText ? arrColumns[0].arrText.size() : arrColumns[0].arrNumber.size();
}
} // namespace

// One mutex for the whole process, so that environment and connection handles are allocated and
// freed, and data sources connected and disconnected, one at a time.
std::mutex& DriverConnectLock()
{
    static std::mutex s_cs;
    return s_cs;
}

OdbcDatabase::OdbcDatabase() = default;

OdbcDatabase::~OdbcDatabase()
{
    Close();
    // The environment goes last, after Close has freed the connection handle made from it.
    if (m_hEnv != SQL_NULL_HENV)
    {
        std::lock_guard lock(DriverConnectLock());
        SQLFreeHandle(SQL_HANDLE_ENV, m_hEnv);
    }
}

void OdbcDatabase::Cancel()
{
    // The lock orders Cancel against Connect, which sets the kill session and the cancel mode
    // under it.
    std::lock_guard lock(m_csStatement);
    m_bCancelled = true;
    // The flag is set even when nothing runs, so Commit, SetAutoCommit and Fetch fail from here
    // on. Without a running statement, or on SQLite, nothing more is done.
    if (m_hRunning == SQL_NULL_HSTMT || m_bNoCancel)
        return;
    if (m_nKillSession == 0)
    {
        SQLCancel(m_hRunning);
        return;
    }
    // MariaDB Connector/ODBC 3.1 reads its trylock's answer the wrong way round in SQLCancel on
    // POSIX and then releases the lock the executing thread holds; the server ends the
    // statement just as well when asked from another session.
    OdbcDatabase killer;
    if (killer.Connect(m_strKillDsn) == 0)
        killer.ExecuteDirect("KILL QUERY " + std::to_string(m_nKillSession));
}

int OdbcDatabase::AllocEnv()
{
    // The environment is made once per object and kept across reconnects.
    if (m_hEnv != SQL_NULL_HENV)
        return 0;
    std::lock_guard lock(DriverConnectLock());
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &m_hEnv)))
    {
        m_hEnv = SQL_NULL_HENV;
        m_strLastError = "SQLAllocHandle(SQL_HANDLE_ENV) failed";
        return -1;
    }
    // ODBC 3 behaviour must be set on the environment before any connection handle is allocated
    // from it. An environment where that fails is freed.
    SQLRETURN nRet =
        SQLSetEnvAttr(m_hEnv, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!Succeeded(nRet))
    {
        TakeError(SQL_HANDLE_ENV, m_hEnv, "SQLSetEnvAttr(SQL_ATTR_ODBC_VERSION)");
        SQLFreeHandle(SQL_HANDLE_ENV, m_hEnv);
        m_hEnv = SQL_NULL_HENV;
        return -1;
    }
    return 0;
}

void OdbcDatabase::TakeError(SQLSMALLINT nHandleType, SQLHANDLE h, const char* pszCall)
{
    m_strLastError.clear();
    m_strLastState.clear();
    // After a cancel, whatever the driver reports is replaced by a fixed text with SQLSTATE HY008.
    // The failure then reads as a cancel and not as a lost connection.
    if (m_bCancelled)
    {
        m_strLastError = "The statement was cancelled.";
        m_strLastState = "HY008";
        return;
    }
    // Gathers at most ten diagnostic records, one per line, and takes the SQLSTATE from the first.
    // Example: a failed SQLPrepare with no records leaves "SQLPrepare failed" and an empty state.
    for (SQLSMALLINT nRec = 1; nRec <= 10; ++nRec)
    {
        SQLCHAR szState[6] = {};
        SQLINTEGER nNative = 0;
        SQLCHAR szText[1024] = {};
        SQLSMALLINT nLen = 0;
        if (!Succeeded(SQLGetDiagRec(nHandleType, h, nRec, szState, &nNative, szText,
                                     sizeof(szText), &nLen)))
            break;
        if (nRec == 1)
            m_strLastState = reinterpret_cast<char*>(szState);
        if (!m_strLastError.empty())
            m_strLastError += '\n';
        m_strLastError += reinterpret_cast<char*>(szText);
    }
    if (m_strLastError.empty())
        m_strLastError = std::string(pszCall) + " failed";
}

bool OdbcDatabase::LastErrorLostConnection() const
{
    // SQLSTATE class 08 (connection exceptions, including 08003 from FailNotOpen) and HYT01
    // (connection timeout) mean the connection is gone.
    return m_strLastState.rfind("08", 0) == 0 || m_strLastState == "HYT01";
}

bool OdbcDatabase::IsConnectionDead() const
{
    // A closed connection counts as dead, while a driver that does not answer the attribute counts
    // as alive.
    if (!IsOpen())
        return true;
    SQLUINTEGER nDead = SQL_CD_FALSE;
    return Succeeded(SQLGetConnectAttr(m_hDbc, SQL_ATTR_CONNECTION_DEAD, &nDead, 0, nullptr)) &&
           nDead == SQL_CD_TRUE;
}

int OdbcDatabase::Connect(const std::string& strDsn, bool bStreaming)
{
    Close();
    // Clears an earlier cancel. The flag rises again only if Cancel runs while this connect is
    // under way.
    m_bCancelled = false;
    if (AllocEnv() != 0)
        return -1;
    SQLRETURN nAlloc;
    {
        std::lock_guard lock(DriverConnectLock());
        nAlloc = SQLAllocHandle(SQL_HANDLE_DBC, m_hEnv, &m_hDbc);
    }
    if (!Succeeded(nAlloc))
    {
        TakeError(SQL_HANDLE_ENV, m_hEnv, "SQLAllocHandle(SQL_HANDLE_DBC)");
        m_hDbc = SQL_NULL_HDBC;
        return -1;
    }
    // A login timeout keeps an unreachable server from stalling the writer's reconnection.
    SQLSetConnectAttr(m_hDbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(5), 0);
    // Braces keep a ';' in the name from adding attributes of its own.
    std::string strConnect = "DSN=" + strDsn;
    // Example: "log;x" becomes "DSN={log;x}".
    if (strDsn.find_first_of(";{}") != std::string::npos)
        strConnect = "DSN={" + strDsn + "}";
    if (bStreaming)
        strConnect += kStreamingOptions;
    SQLCHAR szOut[1024] = {};
    SQLSMALLINT nOutLen = 0;
    SQLRETURN nRet;
    {
        // Connects wait for each other (each bounded by the login timeout); one that a stop
        // cancelled meanwhile does not start.
        std::lock_guard lock(DriverConnectLock());
        nRet = m_bCancelled ? SQL_ERROR
                            : SQLDriverConnect(
                                  m_hDbc, nullptr,
                                  reinterpret_cast<SQLCHAR*>(const_cast<char*>(strConnect.c_str())),
                                  SQL_NTS, szOut, sizeof(szOut), &nOutLen, SQL_DRIVER_NOPROMPT);
    }
    if (!Succeeded(nRet))
    {
        TakeError(SQL_HANDLE_DBC, m_hDbc, "SQLDriverConnect");
        // A failed connect frees the connection handle but keeps the environment for the next try.
        FreeConnection();
        return -1;
    }
    m_strDsn = strDsn;
    // Every new connection tries parameter arrays again. ExecuteBatch turns them off for the rest
    // of the connection when the driver rejects them.
    m_bParamArrays = true;
    ReadInfo();
    int64_t nKillSession = 0;
    // Only MySQL-family servers get a session id. It stays 0 when the query fails or its text is
    // no number, and Cancel then uses SQLCancel.
    if (RecognizeDatabase(m_strDbmsName) == DatabaseSystem::MySql)
    {
        std::vector<std::vector<std::string>> arrRows;
        if (Query("SELECT CONNECTION_ID()", {}, arrRows) == 0 && !arrRows.empty() &&
            !arrRows[0].empty())
            nKillSession = std::atoll(arrRows[0][0].c_str());
    }
    // These are set under the lock Cancel takes, because Cancel reads them from another thread.
    std::lock_guard lock(m_csStatement);
    m_strKillDsn = strDsn;
    m_nKillSession = nKillSession;
    // SQLite statements are never cancelled; for them Cancel only sets the flag.
    m_bNoCancel = RecognizeDatabase(m_strDbmsName) == DatabaseSystem::Sqlite;
    return 0;
}

void OdbcDatabase::Close()
{
    if (m_hDbc == SQL_NULL_HDBC)
        return;
    // An open transaction is rolled back: only Commit makes rows durable.
    SQLEndTran(SQL_HANDLE_DBC, m_hDbc, SQL_ROLLBACK);
    {
        std::lock_guard lock(DriverConnectLock());
        SQLDisconnect(m_hDbc);
    }
    FreeConnection();
}

void OdbcDatabase::FreeConnection()
{
    std::lock_guard lock(DriverConnectLock());
    // Leaves m_hDbc null, so a second Close returns at once.
    SQLFreeHandle(SQL_HANDLE_DBC, m_hDbc);
    m_hDbc = SQL_NULL_HDBC;
}

int OdbcDatabase::ReadInfo()
{
    // Fills the DBMS name and version, then the driver name and version. The first failing item
    // stops the loop and answers -1 for the DBMS name, down to -4 for the driver version.
    const SQLUSMALLINT arrInfo[4] = {SQL_DBMS_NAME, SQL_DBMS_VER, SQL_DRIVER_NAME, SQL_DRIVER_VER};
    std::string* arrTexts[4] = {&m_strDbmsName, &m_strDbmsVersion, &m_strDriverName,
                                &m_strDriverVersion};
    for (int i = 0; i < 4; ++i)
    {
        char szBuffer[1024] = {};
        SQLSMALLINT nLen = 0;
        if (!IsOpen() ||
            !Succeeded(SQLGetInfo(m_hDbc, arrInfo[i], szBuffer, sizeof(szBuffer), &nLen)))
        {
            if (IsOpen())
                TakeError(SQL_HANDLE_DBC, m_hDbc, "SQLGetInfo");
            return -1 - i;
        }
        *arrTexts[i] = szBuffer;
    }
    return 0;
}

bool OdbcDatabase::IsReadOnly()
{
    // A closed connection, and any question left unanswered, count as writable.
    if (!IsOpen())
        return false;
    char szReadOnly[8] = {};
    SQLSMALLINT nLen = 0;
    // Three sources are asked in turn: the data source's own flag ('Y' means read-only), the
    // connection's access mode, then a query on the session.
    if (Succeeded(
            SQLGetInfo(m_hDbc, SQL_DATA_SOURCE_READ_ONLY, szReadOnly, sizeof(szReadOnly), &nLen)) &&
        szReadOnly[0] == 'Y')
        return true;
    SQLUINTEGER nMode = SQL_MODE_READ_WRITE;
    if (Succeeded(SQLGetConnectAttr(m_hDbc, SQL_ATTR_ACCESS_MODE, &nMode, 0, nullptr)) &&
        nMode == SQL_MODE_READ_ONLY)
        return true;
    // Several drivers answer "N" whatever the server allows; ask the session itself.
    const char* pszQuery = nullptr;
    switch (RecognizeDatabase(m_strDbmsName))
    {
    case DatabaseSystem::PostgreSql:
        pszQuery = "SHOW transaction_read_only";
        break;
    case DatabaseSystem::MySql:
        // MySQL 8 and MariaDB 11.1 name it transaction_read_only, older ones tx_read_only.
        pszQuery = "SELECT @@session.transaction_read_only";
        if (m_strDbmsName.find("MariaDB") != std::string::npos)
            pszQuery = "SELECT @@session.tx_read_only";
        break;
    case DatabaseSystem::Sqlite:
        pszQuery = "PRAGMA query_only";
        break;
    default:
        return false;
    }
    std::vector<std::vector<std::string>> arrRows;
    if (Query(pszQuery, {}, arrRows) != 0 || arrRows.empty() || arrRows[0].empty())
        return false;
    const std::string& strValue = arrRows[0][0];
    // PostgreSQL's SHOW answers "on" or "off", MySQL and SQLite answer 1 or 0. Anything else
    // counts as writable.
    return strValue == "on" || strValue == "1";
}

int OdbcDatabase::FailNotOpen()
{
    m_strLastError = "The connection is not open.";
    // 08003 makes LastErrorLostConnection treat a call on a closed connection like a lost one.
    m_strLastState = "08003";
    return -1;
}

std::string OdbcDatabase::ParameterRow(size_t nParameters)
{
    // Example: 3 gives "(?, ?, ?)" and 0 gives "()".
    std::string strRow = "(";
    for (size_t i = 0; i < nParameters; ++i)
        strRow += i ? ", ?" : "?";
    return strRow + ")";
}

int OdbcDatabase::ExecuteDirect(const std::string& strSql)
{
    if (!IsOpen())
        return FailNotOpen();
    CStatement stmt(*this);
    if (stmt.Handle() == SQL_NULL_HSTMT)
    {
        TakeError(SQL_HANDLE_DBC, m_hDbc, "SQLAllocHandle(SQL_HANDLE_STMT)");
        return -1;
    }
    SQLRETURN nRet = SQLExecDirect(
        stmt.Handle(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(strSql.c_str())), SQL_NTS);
    // SQL_NO_DATA from a statement that touched no row counts as success.
    if (!Succeeded(nRet) && nRet != SQL_NO_DATA)
    {
        TakeError(SQL_HANDLE_STMT, stmt.Handle(), "SQLExecDirect");
        return -1;
    }
    return 0;
}

int OdbcDatabase::BindParameters(SQLHSTMT hStmt, const std::vector<BatchColumn>& arrColumns,
                                 size_t nRow, size_t nRows,
                                 std::vector<std::vector<char>>& arrBuffers,
                                 std::vector<std::vector<SQLLEN>>& arrLengths, size_t nFirstParam)
{
    // Bound texts are sent as data, never parsed as SQL: quotes and backslashes arrive as given.
    // The Unicode drivers take UTF-16; the SQLite driver takes UTF-8 bytes as they are.
    const bool bWide = RecognizeDatabase(m_strDbmsName) != DatabaseSystem::Sqlite;
    // Binds rows nRow to nRow + nRows - 1 as arrays of nRows values per column, numbering
    // parameters from nFirstParam. The buffers and lengths belong to the caller and must stay
    // untouched until the statement has executed, because the driver reads the bound addresses
    // then.
    arrBuffers.assign(arrColumns.size(), {});
    arrLengths.assign(arrColumns.size(), {});
    for (size_t c = 0; c < arrColumns.size(); ++c)
    {
        const BatchColumn& column = arrColumns[c];
        std::vector<char>& buffer = arrBuffers[c];
        std::vector<SQLLEN>& lengths = arrLengths[c];
        lengths.resize(nRows);
        SQLRETURN nRet;
        if (column.bText)
        {
            const size_t nUnit = bWide ? sizeof(SQLWCHAR) : 1;
            std::vector<std::string> arrEncoded(nRows);
            // The width is the longest encoded text in code units, at least 1 so an all-empty
            // column still gets a size, and each slot adds room for a terminating zero. Example
            // with UTF-16 and the texts "ab" and "abcd": 4 and 8 bytes give width 4, stride 10
            // bytes and a 20-byte buffer. The lengths tell the driver 4 and 8.
            size_t nWidth = 1;
            for (size_t r = 0; r < nRows; ++r)
            {
                const std::string& strText = column.arrText[nRow + r];
                arrEncoded[r] = bWide ? Utf8ToUtf16Bytes(strText) : strText;
                nWidth = std::max(nWidth, arrEncoded[r].size() / nUnit);
            }
            const size_t nStride = (nWidth + 1) * nUnit;
            buffer.assign(nStride * nRows, 0);
            for (size_t r = 0; r < nRows; ++r)
            {
                std::memcpy(buffer.data() + r * nStride, arrEncoded[r].data(),
                            arrEncoded[r].size());
                lengths[r] = static_cast<SQLLEN>(arrEncoded[r].size());
            }
            SQLSMALLINT nSqlType = bWide ? SQL_WVARCHAR : SQL_VARCHAR;
            SQLULEN nColumnSize = nWidth;
            // A time held as text is bound as an SQL timestamp of 19 characters, the length of
            // "YYYY-MM-DD hh:mm:ss".
            if (column.bTimestamp)
            {
                nSqlType = SQL_TYPE_TIMESTAMP;
                nColumnSize = 19;
            }
            nRet =
                SQLBindParameter(hStmt, static_cast<SQLUSMALLINT>(nFirstParam + c), SQL_PARAM_INPUT,
                                 bWide ? SQL_C_WCHAR : SQL_C_CHAR, nSqlType, nColumnSize, 0,
                                 buffer.data(), static_cast<SQLLEN>(nStride), lengths.data());
        }
        else
        {
            // Numbers are copied as 64-bit values, and a 0 in the length array marks each as not
            // NULL.
            buffer.resize(sizeof(SQLBIGINT) * nRows);
            std::memcpy(buffer.data(), column.arrNumber.data() + nRow, sizeof(SQLBIGINT) * nRows);
            std::fill(lengths.begin(), lengths.end(), 0);
            nRet =
                SQLBindParameter(hStmt, static_cast<SQLUSMALLINT>(nFirstParam + c), SQL_PARAM_INPUT,
                                 SQL_C_SBIGINT, SQL_BIGINT, 0, 0, buffer.data(), 0, lengths.data());
        }
        if (!Succeeded(nRet))
        {
            TakeError(SQL_HANDLE_STMT, hStmt, "SQLBindParameter");
            return -1;
        }
    }
    return 0;
}

int OdbcDatabase::ExecuteBatch(const std::string& strSql,
                               const std::vector<BatchColumn>& arrColumns)
{
    if (!IsOpen())
        return FailNotOpen();
    // Without columns the statement runs once with no parameters. With columns but no rows,
    // nothing reaches the driver.
    if (arrColumns.empty())
        return ExecuteDirect(strSql);
    const size_t nRows = RowCount(arrColumns);
    if (nRows == 0)
        return 0;
    CStatement stmt(*this);
    if (stmt.Handle() == SQL_NULL_HSTMT)
    {
        TakeError(SQL_HANDLE_DBC, m_hDbc, "SQLAllocHandle(SQL_HANDLE_STMT)");
        return -1;
    }
    if (!Succeeded(SQLPrepare(
            stmt.Handle(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(strSql.c_str())), SQL_NTS)))
    {
        TakeError(SQL_HANDLE_STMT, stmt.Handle(), "SQLPrepare");
        return -1;
    }

    std::vector<std::vector<char>> arrBuffers;
    std::vector<std::vector<SQLLEN>> arrLengths;
    // A single row, or a driver that already refused arrays on this connection, takes the per-row
    // loop below.
    if (m_bParamArrays && nRows > 1)
    {
        // Some drivers (sqliteodbc) fill neither the status array nor the processed count: values
        // they leave untouched count as the return code says.
        constexpr SQLUSMALLINT kUntouched = 0xFFFF;
        constexpr SQLULEN kUntouchedCount = ~static_cast<SQLULEN>(0);
        std::vector<SQLUSMALLINT> arrStatus(nRows, kUntouched);
        SQLULEN nProcessed = kUntouchedCount;
        if (Succeeded(SQLSetStmtAttr(stmt.Handle(), SQL_ATTR_PARAM_BIND_TYPE,
                                     reinterpret_cast<SQLPOINTER>(SQL_PARAM_BIND_BY_COLUMN), 0)) &&
            Succeeded(SQLSetStmtAttr(stmt.Handle(), SQL_ATTR_PARAMSET_SIZE,
                                     reinterpret_cast<SQLPOINTER>(nRows), 0)))
        {
            SQLSetStmtAttr(stmt.Handle(), SQL_ATTR_PARAM_STATUS_PTR, arrStatus.data(), 0);
            SQLSetStmtAttr(stmt.Handle(), SQL_ATTR_PARAMS_PROCESSED_PTR, &nProcessed, 0);
            if (BindParameters(stmt.Handle(), arrColumns, 0, nRows, arrBuffers, arrLengths) != 0)
                return -1;
            // A searched DELETE or UPDATE that finds no row answers SQL_NO_DATA.
            SQLRETURN nRet = SQLExecute(stmt.Handle());
            if (!Succeeded(nRet) && nRet != SQL_NO_DATA)
            {
                TakeError(SQL_HANDLE_STMT, stmt.Handle(), "SQLExecute");
                return -1;
            }
            // A driver may report single failed rows with a warning only.
            for (size_t r = 0; r < nRows; ++r)
            {
                // Any row marked as failed or unused fails the whole batch, while rows still at
                // the untouched value pass.
                if (arrStatus[r] == SQL_PARAM_ERROR || arrStatus[r] == SQL_PARAM_UNUSED)
                {
                    TakeError(SQL_HANDLE_STMT, stmt.Handle(), "SQLExecute");
                    return -1;
                }
            }
            // Example: 5000 rows bound and a processed count of 4999 fail the batch, while a count
            // the driver never wrote passes.
            if (nProcessed != kUntouchedCount && nProcessed != nRows)
            {
                m_strLastError = "SQLExecute processed fewer rows than were bound.";
                return -1;
            }
            return 0;
        }
        // The driver has no parameter arrays: fall back to one execution per row.
        m_bParamArrays = false;
        SQLSetStmtAttr(stmt.Handle(), SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    }
    // Rows are bound and executed one at a time, reusing the buffers. Closing the cursor after
    // each execution lets the same prepared statement run again.
    for (size_t r = 0; r < nRows; ++r)
    {
        if (BindParameters(stmt.Handle(), arrColumns, r, 1, arrBuffers, arrLengths) != 0)
            return -1;
        SQLRETURN nRet = SQLExecute(stmt.Handle());
        if (!Succeeded(nRet) && nRet != SQL_NO_DATA)
        {
            TakeError(SQL_HANDLE_STMT, stmt.Handle(), "SQLExecute");
            return -1;
        }
        SQLFreeStmt(stmt.Handle(), SQL_CLOSE);
    }
    return 0;
}

// Inserts rows as multi-row INSERT statements: strHead plus a VALUES list of parameter rows, with
// column c of row r in parameter r * nColumns + c + 1. Example: 12 rows of 3 columns at 5 per
// statement run three statements of 5, 5 and 2 rows. The 15-parameter text is prepared once, then
// the 6-parameter text once.
int OdbcDatabase::ExecuteRows(const std::string& strHead,
                              const std::vector<BatchColumn>& arrColumns, size_t nRowsPerStatement)
{
    if (!IsOpen())
        return FailNotOpen();
    if (arrColumns.empty())
        return 0;
    const size_t nColumns = arrColumns.size();
    const size_t nRows = RowCount(arrColumns);
    // 0 rows per statement is taken as 1.
    nRowsPerStatement = std::max<size_t>(1, nRowsPerStatement);
    const std::string strRow = ParameterRow(nColumns);
    CStatement stmt(*this);
    if (stmt.Handle() == SQL_NULL_HSTMT)
    {
        TakeError(SQL_HANDLE_DBC, m_hDbc, "SQLAllocHandle(SQL_HANDLE_STMT)");
        return -1;
    }
    // Every group but the last has the same size and runs the statement prepared for it.
    size_t nPrepared = 0;
    std::vector<std::vector<std::vector<char>>> arrBuffers;
    std::vector<std::vector<std::vector<SQLLEN>>> arrLengths;
    for (size_t nStart = 0; nStart < nRows; nStart += nRowsPerStatement)
    {
        const size_t nGroup = std::min(nRowsPerStatement, nRows - nStart);
        if (nGroup != nPrepared)
        {
            std::string strSql = strHead + " VALUES ";
            strSql.reserve(strSql.size() + nGroup * (strRow.size() + 2));
            for (size_t r = 0; r < nGroup; ++r)
                strSql.append(r ? ", " : "").append(strRow);
            // Old bindings are dropped before the statement for the shorter last group is
            // prepared.
            SQLFreeStmt(stmt.Handle(), SQL_RESET_PARAMS);
            if (!Succeeded(SQLPrepare(stmt.Handle(),
                                      reinterpret_cast<SQLCHAR*>(const_cast<char*>(strSql.c_str())),
                                      SQL_NTS)))
            {
                TakeError(SQL_HANDLE_STMT, stmt.Handle(), "SQLPrepare");
                return -1;
            }
            nPrepared = nGroup;
        }
        // Each row of the group keeps its own buffers until the execution, since every row binds
        // into different parameter numbers.
        arrBuffers.resize(nGroup);
        arrLengths.resize(nGroup);
        for (size_t r = 0; r < nGroup; ++r)
            if (BindParameters(stmt.Handle(), arrColumns, nStart + r, 1, arrBuffers[r],
                               arrLengths[r], r * nColumns + 1) != 0)
                return -1;
        const SQLRETURN nRet = SQLExecute(stmt.Handle());
        if (!Succeeded(nRet))
        {
            TakeError(SQL_HANDLE_STMT, stmt.Handle(), "SQLExecute");
            return -1;
        }
        SQLFreeStmt(stmt.Handle(), SQL_CLOSE);
    }
    return 0;
}

int OdbcDatabase::Query(const std::string& strSql, const std::vector<BatchColumn>& arrParams,
                        std::vector<std::vector<std::string>>& arrRows)
{
    // The list starts empty, and rows fetched before a failure stay in it.
    arrRows.clear();
    if (!IsOpen())
        return FailNotOpen();
    CStatement stmt(*this);
    if (stmt.Handle() == SQL_NULL_HSTMT)
    {
        TakeError(SQL_HANDLE_DBC, m_hDbc, "SQLAllocHandle(SQL_HANDLE_STMT)");
        return -1;
    }
    std::vector<std::vector<char>> arrBuffers;
    std::vector<std::vector<SQLLEN>> arrLengths;
    SQLRETURN nRet;
    // Without parameters the text runs directly. With them it is prepared, and the first value of
    // each column is bound.
    if (arrParams.empty())
    {
        nRet = SQLExecDirect(
            stmt.Handle(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(strSql.c_str())), SQL_NTS);
    }
    else
    {
        if (!Succeeded(SQLPrepare(stmt.Handle(),
                                  reinterpret_cast<SQLCHAR*>(const_cast<char*>(strSql.c_str())),
                                  SQL_NTS)))
        {
            TakeError(SQL_HANDLE_STMT, stmt.Handle(), "SQLPrepare");
            return -1;
        }
        if (BindParameters(stmt.Handle(), arrParams, 0, 1, arrBuffers, arrLengths) != 0)
            return -1;
        nRet = SQLExecute(stmt.Handle());
    }
    if (!Succeeded(nRet))
    {
        TakeError(SQL_HANDLE_STMT, stmt.Handle(), "SQLExecute");
        return -1;
    }
    SQLSMALLINT nColumns = 0;
    // Every column is read as text, whatever its type.
    SQLNumResultCols(stmt.Handle(), &nColumns);
    const bool bWide = RecognizeDatabase(m_strDbmsName) != DatabaseSystem::Sqlite;
    while (true)
    {
        nRet = SQLFetch(stmt.Handle());
        if (nRet == SQL_NO_DATA)
            break;
        if (!Succeeded(nRet))
        {
            TakeError(SQL_HANDLE_STMT, stmt.Handle(), "SQLFetch");
            return -1;
        }
        std::vector<std::string> arrRow;
        for (SQLSMALLINT c = 1; c <= nColumns; ++c)
        {
            std::string strValue;
            // Each value gets a single SQLGetData call into 4096 bytes. A longer value is cut to
            // 4094 bytes of UTF-16 or 4095 of UTF-8, and NULL becomes an empty text.
            std::vector<char> buffer(4096);
            SQLLEN nInd = 0;
            nRet = SQLGetData(stmt.Handle(), static_cast<SQLUSMALLINT>(c),
                              bWide ? SQL_C_WCHAR : SQL_C_CHAR, buffer.data(),
                              static_cast<SQLLEN>(buffer.size()), &nInd);
            if (!Succeeded(nRet))
            {
                TakeError(SQL_HANDLE_STMT, stmt.Handle(), "SQLGetData");
                return -1;
            }
            if (nInd != SQL_NULL_DATA)
            {
                const size_t nMax = buffer.size() - (bWide ? sizeof(SQLWCHAR) : 1);
                size_t nLen = nInd == SQL_NO_TOTAL ? nMax : std::min<size_t>(nInd, nMax);
                std::string strRaw(buffer.data(), nLen);
                strValue = bWide ? Utf16BytesToUtf8(strRaw) : strRaw;
            }
            arrRow.push_back(std::move(strValue));
        }
        arrRows.push_back(std::move(arrRow));
    }
    return 0;
}

int OdbcDatabase::SetAutoCommit(bool bOn)
{
    // After a cancel the driver is not asked, so neither the autocommit mode nor a commit changes
    // on this connection until the next Connect.
    if (!IsOpen() || m_bCancelled)
        return -1;
    SQLRETURN nRet = SQLSetConnectAttr(m_hDbc, SQL_ATTR_AUTOCOMMIT,
                                       reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(
                                           bOn ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF)),
                                       0);
    if (!Succeeded(nRet))
    {
        TakeError(SQL_HANDLE_DBC, m_hDbc, "SQLSetConnectAttr(SQL_ATTR_AUTOCOMMIT)");
        return -1;
    }
    return 0;
}

int OdbcDatabase::Commit()
{
    if (!IsOpen() || m_bCancelled)
        return -1;
    if (!Succeeded(SQLEndTran(SQL_HANDLE_DBC, m_hDbc, SQL_COMMIT)))
    {
        TakeError(SQL_HANDLE_DBC, m_hDbc, "SQLEndTran(SQL_COMMIT)");
        return -1;
    }
    return 0;
}

int OdbcDatabase::Rollback()
{
    // Rollback skips the cancel check, so a cancelled transaction can still be ended.
    if (!IsOpen())
        return -1;
    if (!Succeeded(SQLEndTran(SQL_HANDLE_DBC, m_hDbc, SQL_ROLLBACK)))
    {
        TakeError(SQL_HANDLE_DBC, m_hDbc, "SQLEndTran(SQL_ROLLBACK)");
        return -1;
    }
    return 0;
}

// Appends data sources to both lists in the driver manager's order, starting with the fetch
// direction nDirection and going on with SQL_FETCH_NEXT. Answers 0; -1 when no environment was
// made; -2 when ODBC 3 could not be set; -3 when the first fetch failed; -4 for a later one; -5
// when freeing the environment failed. A list without any source answers -3, since SQL_NO_DATA
// ends the list only after a first entry.
int ListDataSources(int nDirection, std::vector<std::string>& arrNames,
                    std::vector<std::string>& arrDescriptions)
{
    // The whole walk holds the process-wide lock, so no connect runs meanwhile.
    std::lock_guard lock(DriverConnectLock());
    SQLHENV hEnv = SQL_NULL_HENV;
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &hEnv)))
        return -1;
    int nResult = 0;
    if (!Succeeded(SQLSetEnvAttr(hEnv, SQL_ATTR_ODBC_VERSION,
                                 reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)))
        nResult = -2;
    SQLUSMALLINT nFetch = static_cast<SQLUSMALLINT>(nDirection);
    bool bFirst = true;
    while (nResult == 0)
    {
        // Room for any name odbc.ini can hold: a name cut at the design's 32 bytes would select
        // or connect to another source, or to none.
        SQLCHAR szName[1024] = {};
        SQLCHAR szDescription[1024] = {};
        SQLSMALLINT nNameLen = 0;
        SQLSMALLINT nDescLen = 0;
        SQLRETURN nRet = SQLDataSources(hEnv, nFetch, szName, sizeof(szName), &nNameLen,
                                        szDescription, sizeof(szDescription), &nDescLen);
        if (nRet == SQL_NO_DATA && !bFirst)
            break;
        if (!Succeeded(nRet))
        {
            nResult = bFirst ? -3 : -4;
            break;
        }
        arrNames.emplace_back(reinterpret_cast<char*>(szName));
        arrDescriptions.emplace_back(reinterpret_cast<char*>(szDescription));
        nFetch = SQL_FETCH_NEXT;
        bFirst = false;
    }
    if (!Succeeded(SQLFreeHandle(SQL_HANDLE_ENV, hEnv)) && nResult == 0)
        nResult = -5;
    return nResult;
}

// Lists the installed drivers with their attribute texts. It stops at the first call that does not
// succeed, including SQL_NO_DATA at the end of the list, and answers an empty list when no
// environment can be made.
std::vector<OdbcDriver> ListDrivers()
{
    std::vector<OdbcDriver> arrDrivers;
    std::lock_guard lock(DriverConnectLock());
    SQLHENV hEnv = SQL_NULL_HENV;
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &hEnv)))
        return arrDrivers;
    SQLSetEnvAttr(hEnv, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLUSMALLINT nFetch = SQL_FETCH_FIRST;
    while (true)
    {
        SQLCHAR szName[256] = {};
        SQLCHAR szAttributes[1024] = {};
        SQLSMALLINT nNameLen = 0;
        SQLSMALLINT nAttrLen = 0;
        if (!Succeeded(SQLDrivers(hEnv, nFetch, szName, sizeof(szName), &nNameLen, szAttributes,
                                  sizeof(szAttributes), &nAttrLen)))
            break;
        OdbcDriver driver;
        driver.strName = reinterpret_cast<char*>(szName);
        // The attributes are "key=value" texts, each ended by a zero, the list by another.
        for (const char* p = reinterpret_cast<char*>(szAttributes); *p; p += std::strlen(p) + 1)
            driver.arrAttributes.emplace_back(p);
        arrDrivers.push_back(std::move(driver));
        nFetch = SQL_FETCH_NEXT;
    }
    SQLFreeHandle(SQL_HANDLE_ENV, hEnv);
    return arrDrivers;
}
} // namespace qv::dblog
