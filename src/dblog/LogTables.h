#pragma once

#include "common/UserInterface.h"
#include "dblog/LogSchema.h"
#include "dblog/OdbcDatabase.h"

#include <string>

namespace qv::dblog
{
// True when the table's probe runs without a database error.
bool ActivityTableExists(OdbcDatabase& db);
bool ReportTableExists(OdbcDatabase& db);
bool TableExists(OdbcDatabase& db, LogTable table);

// Creates the table in the connection's dialect: sequence (PostgreSQL), table, sequence and
// trigger (Oracle), indexes. Errors are shown as message boxes through ui. 0 on success; -1
// unsupported system (57424), -2 a sequence, table or trigger failed (57382), -3 an index failed
// (57395).
int CreateActivityTable(OdbcDatabase& db, IUserInterface& ui = GetUserInterface());
int CreateReportTable(OdbcDatabase& db, IUserInterface& ui = GetUserInterface());
int CreateTable(OdbcDatabase& db, LogTable table, IUserInterface& ui);

// The check of a chosen data source: connect, refuse a read-only connection (57383), create the
// table when it is missing. 0 accepts; -1 connection failed (the driver's text shown), -2
// read-only, -3 creating the table failed.
int VerifyActivityDataSource(const std::string& strDsn, IUserInterface& ui = GetUserInterface());
int VerifyReportDataSource(const std::string& strDsn, IUserInterface& ui = GetUserInterface());
int VerifyDataSource(const std::string& strDsn, LogTable table, IUserInterface& ui);
} // namespace qv::dblog
