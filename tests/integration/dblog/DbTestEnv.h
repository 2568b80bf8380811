#pragma once

#include "dblog/LogSchema.h"
#include "dblog/OdbcDatabase.h"

#include <string>
#include <vector>

namespace qv::dblog::test
{
// One real database system reached through its ODBC driver.
struct DbSystem
{
    std::string strLabel; // "PostgreSQL", "MariaDB", "SQLite"
    std::string strDsn;   // writable data source
    std::string
        strReadOnlyDsn; // a read-only connection to the same database, if the driver has one
    DatabaseSystem system = DatabaseSystem::Unsupported;
};

// The three systems of the tests. The data sources live in a private odbc.ini and odbcinst.ini
// (ODBCINI, ODBCSYSINI) written at start-up from the drivers the machine's driver manager lists.
const std::vector<DbSystem>& Systems();
std::string DsnFolder();

// Drops both tables (and sequences) so that a test starts from an empty database.
void ResetDatabase(const DbSystem& db);
// Runs a script of scripts/db (halt/resume the server of a system).
int ServerControl(const DbSystem& db, const char* pszCommand);
// Rows of a query as texts; fails the test on an error.
std::vector<std::vector<std::string>> QueryAll(const DbSystem& db, const std::string& strSql);
} // namespace qv::dblog::test
