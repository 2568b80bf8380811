#pragma once

// The statement handle shared by the connection's own calls and its cursors; internal to
// src/dblog.

#include "dblog/OdbcDatabase.h"

namespace qv::dblog
{
inline bool Succeeded(SQLRETURN nRet)
{
    return nRet == SQL_SUCCESS || nRet == SQL_SUCCESS_WITH_INFO;
}

// A statement handle of the connection with the connection's time-out, known to Cancel while it
// exists, freed when it goes out of scope.
class CStatement
{
public:
    explicit CStatement(OdbcDatabase& db) : m_db(db)
    {
        std::lock_guard lock(m_db.m_csStatement);
        if (m_db.m_bCancelled || !Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, db.m_hDbc, &m_hStmt)))
        {
            m_hStmt = SQL_NULL_HSTMT;
            return;
        }
        if (db.m_nQueryTimeout > 0)
            SQLSetStmtAttr(m_hStmt, SQL_ATTR_QUERY_TIMEOUT,
                           reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(db.m_nQueryTimeout)),
                           0);
        m_db.m_hRunning = m_hStmt;
    }
    ~CStatement()
    {
        if (m_hStmt == SQL_NULL_HSTMT)
            return;
        std::lock_guard lock(m_db.m_csStatement);
        m_db.m_hRunning = SQL_NULL_HSTMT;
        SQLFreeHandle(SQL_HANDLE_STMT, m_hStmt);
    }
    CStatement(const CStatement&) = delete;
    CStatement& operator=(const CStatement&) = delete;
    SQLHSTMT Handle() const { return m_hStmt; }

private:
    OdbcDatabase& m_db;
    SQLHSTMT m_hStmt = SQL_NULL_HSTMT;
};

} // namespace qv::dblog
