/*
 * Reads query results row by row over ODBC. Open prepares, binds and executes one statement, and
 * each Fetch call then moves to the next row and reads every column by its ColumnKind into
 * per-column number, text and null arrays. Texts of any length come through ReadText in pieces, as
 * UTF-16 from the Unicode drivers and as UTF-8 from SQLite. Time columns are read as text and
 * turned into seconds by ParseLogTime. Errors go into the database object's last error and the
 * calls answer -1, and Close or a new Open drops the statement.
 */
#include "dblog/LogSchema.h"
#include "dblog/LogText.h"
#include "dblog/OdbcDatabase.h"
#include "dblog/OdbcStatement.h"

#include <charconv>
#include <ctime>

namespace qv::dblog
{
namespace
{
// Texts come in pieces of this size; most log texts fit in one.
constexpr size_t kPieceBytes = 2048;

// Reads exactly nDigits decimal digits at nPos into nValue and checks them against nMin..nMax. A
// short text or any non-digit fails before parsing, so from_chars only ever sees digits. Example:
// the month field of "2024-13-01 ..." (position 5, 2 digits, 1..12) reads 13 and fails.
bool ReadNumber(std::string_view str, size_t nPos, size_t nDigits, int nMin, int nMax, int& nValue)
{
    if (nPos + nDigits > str.size())
        return false;
    for (size_t i = nPos; i < nPos + nDigits; ++i)
    {
        if (str[i] < '0' || str[i] > '9')
            return false;
    }
    std::from_chars(str.data() + nPos, str.data() + nPos + nDigits, nValue);
    return nValue >= nMin && nValue <= nMax;
}
} // namespace

// The text is taken as local time, so the result depends on the process's time zone, and mktime
// decides daylight saving itself. Fractions are checked to be digits but dropped: "2024-03-01
// 10:30:00.25" gives the same seconds as "2024-03-01 10:30:00".
bool ParseLogTime(std::string_view strText, int64_t& nTime)
{
    // "2024-03-01 10:30:00", optionally followed by fractions of a second ("...:00.25"), as
    // PostgreSQL and MariaDB show TIMESTAMP columns and as the writers store text times.
    struct tm tmLocal = {};
    const bool bShape = strText.size() >= 19 && strText[4] == '-' && strText[7] == '-' &&
                        strText[10] == ' ' && strText[13] == ':' && strText[16] == ':';
    // The day is checked only against 31, so mktime normalizes "2024-02-31" to 2 March rather than
    // failing. Second 60 likewise rolls into the next minute.
    if (!bShape || !ReadNumber(strText, 0, 4, 1, 9999, tmLocal.tm_year) ||
        !ReadNumber(strText, 5, 2, 1, 12, tmLocal.tm_mon) ||
        !ReadNumber(strText, 8, 2, 1, 31, tmLocal.tm_mday) ||
        !ReadNumber(strText, 11, 2, 0, 23, tmLocal.tm_hour) ||
        !ReadNumber(strText, 14, 2, 0, 59, tmLocal.tm_min) ||
        !ReadNumber(strText, 17, 2, 0, 60, tmLocal.tm_sec))
        return false;
    if (strText.size() > 19)
    {
        // A dot needs at least one digit after it, so "...:00." fails.
        if (strText[19] != '.' || strText.size() == 20)
            return false;
        for (size_t i = 20; i < strText.size(); ++i)
        {
            if (strText[i] < '0' || strText[i] > '9')
                return false;
        }
    }
    tmLocal.tm_year -= 1900;
    tmLocal.tm_mon -= 1;
    tmLocal.tm_isdst = -1;
    const time_t t = mktime(&tmLocal);
    // mktime answers -1 both on failure and for the second before 1970 UTC. Only a 1969 date may
    // carry that value, such as "1969-12-31 23:59:59" in a UTC zone.
    if (t == static_cast<time_t>(-1) && tmLocal.tm_year != 69)
        return false;
    nTime = static_cast<int64_t>(t);
    return true;
}

COdbcCursor::COdbcCursor(OdbcDatabase& db) : m_db(db) {}

COdbcCursor::~COdbcCursor()
{
    Close();
}

void COdbcCursor::Close()
{
    m_pStatement.reset();
}

int COdbcCursor::Open(const std::string& strSql, const std::vector<BatchColumn>& arrParams,
                      const std::vector<ColumnKind>& arrKinds, size_t nMaxRows)
{
    // A second Open first drops the previous statement and its results. Without a connection it
    // fails with state 08003, which counts as a lost connection.
    Close();
    if (!m_db.IsOpen())
        return m_db.FailNotOpen();
    m_arrKinds = arrKinds;
    // Every column reads as NULL until Fetch fills a row.
    m_arrNumbers.assign(arrKinds.size(), 0);
    m_arrTexts.assign(arrKinds.size(), {});
    m_arrNull.assign(arrKinds.size(), true);
    m_buffer.resize(kPieceBytes);
    // The Unicode drivers hand texts over as UTF-16; sqliteodbc as the UTF-8 it stores.
    m_bWide = RecognizeDatabase(m_db.m_strDbmsName) != DatabaseSystem::Sqlite;
    m_pStatement = std::make_unique<CStatement>(m_db);
    const SQLHSTMT hStmt = m_pStatement->Handle();
    if (hStmt == SQL_NULL_HSTMT)
    {
        m_db.TakeError(SQL_HANDLE_DBC, m_db.m_hDbc, "SQLAllocHandle(SQL_HANDLE_STMT)");
        m_pStatement.reset();
        return -1;
    }
    // nMaxRows 0 leaves the driver's row limit as it is. A driver that rejects the limit fails the
    // whole Open.
    if (nMaxRows > 0 &&
        !Succeeded(SQLSetStmtAttr(hStmt, SQL_ATTR_MAX_ROWS,
                                  reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(nMaxRows)), 0)))
    {
        m_db.TakeError(SQL_HANDLE_STMT, hStmt, "SQLSetStmtAttr(SQL_ATTR_MAX_ROWS)");
        m_pStatement.reset();
        return -1;
    }
    if (!Succeeded(SQLPrepare(hStmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(strSql.c_str())),
                              SQL_NTS)))
    {
        m_db.TakeError(SQL_HANDLE_STMT, hStmt, "SQLPrepare");
        m_pStatement.reset();
        return -1;
    }
    // The parameter buffers must outlive the execution.
    m_arrParams = arrParams;
    // Binds row 0 only, since each parameter column here holds a single value.
    if (!m_arrParams.empty() &&
        m_db.BindParameters(hStmt, m_arrParams, 0, 1, m_arrParamBuffers, m_arrParamLengths) != 0)
    {
        m_pStatement.reset();
        return -1;
    }
    const SQLRETURN nRet = SQLExecute(hStmt);
    // SQL_NO_DATA, as from a searched UPDATE or DELETE that found no row, counts as success.
    if (!Succeeded(nRet) && nRet != SQL_NO_DATA)
    {
        m_db.TakeError(SQL_HANDLE_STMT, hStmt, "SQLExecute");
        m_pStatement.reset();
        return -1;
    }
    return 0;
}

int COdbcCursor::ReadText(SQLUSMALLINT nColumn, std::string& strValue, bool& bNull)
{
    const SQLHSTMT hStmt = m_pStatement->Handle();
    const size_t nUnit = m_bWide ? sizeof(SQLWCHAR) : 1;
    const size_t nRoom = m_buffer.size() - nUnit; // the driver ends each piece with a zero
    m_strPiece.clear();
    bNull = false;
    // A text longer than the buffer comes in pieces, each call handing over the next one.
    while (true)
    {
        SQLLEN nInd = 0;
        const SQLRETURN nRet =
            SQLGetData(hStmt, nColumn, m_bWide ? SQL_C_WCHAR : SQL_C_CHAR, m_buffer.data(),
                       static_cast<SQLLEN>(m_buffer.size()), &nInd);
        // SQL_NO_DATA ends the loop once an earlier call has handed over the last piece.
        if (nRet == SQL_NO_DATA)
            break;
        if (!Succeeded(nRet))
        {
            m_db.TakeError(SQL_HANDLE_STMT, hStmt, "SQLGetData");
            return -1;
        }
        if (nInd == SQL_NULL_DATA)
        {
            bNull = true;
            break;
        }
        // A piece filled the buffer when the driver warns of truncation and the remaining length
        // exceeds the room, or is unknown. Otherwise nInd is the length of the last piece. Example
        // with UTF-16 and 2048 bytes: a 5000-byte text arrives as 2046 + 2046 + 908 bytes.
        const bool bMore = nRet == SQL_SUCCESS_WITH_INFO &&
                           (nInd == SQL_NO_TOTAL || static_cast<size_t>(nInd) > nRoom);
        const size_t nGot = bMore ? nRoom : static_cast<size_t>(nInd);
        m_strPiece.append(m_buffer.data(), nGot);
        if (!bMore)
            break;
    }
    if (m_bWide)
        strValue = Utf16BytesToUtf8(m_strPiece);
    else
        strValue.assign(m_strPiece);
    return 0;
}

// Answers 1 with the row's values in the arrays, 0 after the last row or when no statement is
// open, and -1 on an error.
int COdbcCursor::Fetch()
{
    if (!m_pStatement)
        return 0;
    const SQLHSTMT hStmt = m_pStatement->Handle();
    // After a cancel no further driver call is made, and TakeError records the cancel as state
    // HY008.
    if (m_db.m_bCancelled)
    {
        m_db.TakeError(SQL_HANDLE_STMT, hStmt, "SQLFetch");
        return -1;
    }
    const SQLRETURN nRet = SQLFetch(hStmt);
    if (nRet == SQL_NO_DATA)
        return 0;
    if (!Succeeded(nRet))
    {
        m_db.TakeError(SQL_HANDLE_STMT, hStmt, "SQLFetch");
        return -1;
    }
    // Columns are read in ascending order, which ODBC drivers require for unbound columns read
    // with SQLGetData unless they announce otherwise.
    for (size_t c = 0; c < m_arrKinds.size(); ++c)
    {
        const auto nColumn = static_cast<SQLUSMALLINT>(c + 1);
        bool bNull = false;
        switch (m_arrKinds[c])
        {
        case ColumnKind::Integer:
        {
            SQLBIGINT nValue = 0;
            SQLLEN nInd = 0;
            if (!Succeeded(
                    SQLGetData(hStmt, nColumn, SQL_C_SBIGINT, &nValue, sizeof(nValue), &nInd)))
            {
                m_db.TakeError(SQL_HANDLE_STMT, hStmt, "SQLGetData");
                return -1;
            }
            bNull = nInd == SQL_NULL_DATA;
            // A NULL number reads as 0, with its null flag set.
            m_arrNumbers[c] = bNull ? 0 : static_cast<int64_t>(nValue);
            break;
        }
        case ColumnKind::Text:
            if (ReadText(nColumn, m_arrTexts[c], bNull) != 0)
                return -1;
            break;
        case ColumnKind::Time:
        {
            // Read as text: the dialects that store times as text (SQLite) hold whatever another
            // program wrote there, and a text that is no time must not stop the read.
            if (ReadText(nColumn, m_arrTexts[c], bNull) != 0)
                return -1;
            int64_t nTime = kNoTime;
            // A NULL or unparsable time becomes kNoTime, while its text stays in m_arrTexts.
            if (bNull || !ParseLogTime(m_arrTexts[c], nTime))
                nTime = kNoTime;
            m_arrNumbers[c] = nTime;
            break;
        }
        }
        m_arrNull[c] = bNull;
    }
    return 1;
}
} // namespace qv::dblog
