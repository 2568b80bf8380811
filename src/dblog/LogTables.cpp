/*
 * Checks and prepares a log table in an ODBC data source. TableExists only runs the table's probe
 * statement. CreateTable maps the DBMS name to a dialect, runs that dialect's statements in order
 * and reports the first failure as a message box through ui. VerifyDataSource opens a connection
 * of its own, refuses a read-only one and calls CreateTable only when the probe fails. The
 * Activity and Report functions only fix the LogTable argument, and each negative result names the
 * stage that failed.
 */
#include "dblog/LogTables.h"

#include "common/StringFormat.h"

namespace qv::dblog
{
namespace
{
constexpr const char* kMsgTableFailed =
    "Failed to create table in database. Make sure your ODBC driver is SQL-92 compliant."; // 57382
constexpr const char* kMsgReadOnly =
    "Data source '%s' is connected to a read-only database."; // 57383
constexpr const char* kMsgIndexFailed = "Failed to create index for table in database. Make sure "
                                        "your ODBC driver is SQL-92 compliant."; // 57395
constexpr const char* kMsgUnsupported =
    "The database management system '%s' is currently unsupported.\nSupported databases are "
    "listed below.\n\nIBM DB2\nIBM Informix\nMicrosoft Access\nMicrosoft SQL Server\nMySQL\n"
    "Oracle\nPostgreSQL\nSybase Adaptive Server Anywhere"; // 57424
} // namespace

bool TableExists(OdbcDatabase& db, LogTable table)
{
    // Any nonzero result counts as a missing table, whatever the database's reason was.
    return db.ExecuteDirect(TableProbeStatement(table)) == 0;
}

bool ActivityTableExists(OdbcDatabase& db)
{
    return TableExists(db, LogTable::Activity);
}

bool ReportTableExists(OdbcDatabase& db)
{
    return TableExists(db, LogTable::Report);
}

int CreateTable(OdbcDatabase& db, LogTable table, IUserInterface& ui)
{
    const DatabaseSystem system = RecognizeDatabase(db.GetDbmsName());
    // Checked before any statement runs, so an unsupported system is left without partial objects.
    if (system == DatabaseSystem::Unsupported)
    {
        ui.MessageBox(Format(kMsgUnsupported, db.GetDbmsName().c_str()), MB_OK | MB_ICONERROR);
        return -1;
    }
    const TableStatements statements = GetTableStatements(system, table);
    // The before-statements, the CREATE and the after-statements go into one list that runs in
    // that order. The first failure stops the run and leaves objects already created in place.
    std::vector<std::string> arrTable = statements.arrBefore;
    arrTable.push_back(statements.strCreate);
    arrTable.insert(arrTable.end(), statements.arrAfter.begin(), statements.arrAfter.end());
    for (const std::string& strSql : arrTable)
    {
        if (db.ExecuteDirect(strSql) != 0)
        {
            ui.MessageBox(kMsgTableFailed, MB_OK | MB_ICONERROR);
            return -2;
        }
    }
    // Indexes run only once every table statement has succeeded, and their failure gets its own
    // code and text.
    for (const std::string& strSql : statements.arrIndexes)
    {
        if (db.ExecuteDirect(strSql) != 0)
        {
            ui.MessageBox(kMsgIndexFailed, MB_OK | MB_ICONERROR);
            return -3;
        }
    }
    return 0;
}

int CreateActivityTable(OdbcDatabase& db, IUserInterface& ui)
{
    return CreateTable(db, LogTable::Activity, ui);
}

int CreateReportTable(OdbcDatabase& db, IUserInterface& ui)
{
    return CreateTable(db, LogTable::Report, ui);
}

int VerifyDataSource(const std::string& strDsn, LogTable table, IUserInterface& ui)
{
    OdbcDatabase db;
    if (db.Connect(strDsn) != 0)
    {
        ui.MessageBox(db.GetLastError(), MB_OK | MB_ICONERROR);
        return -1;
    }
    if (db.IsReadOnly())
    {
        db.Close();
        ui.MessageBox(Format(kMsgReadOnly, strDsn.c_str()), MB_OK | MB_ICONERROR);
        return -2;
    }
    // Short-circuit: CreateTable runs only when the probe fails. It has already shown its message,
    // so this branch only closes the connection.
    if (!TableExists(db, table) && CreateTable(db, table, ui) != 0)
    {
        db.Close();
        return -3;
    }
    db.Close();
    return 0;
}

int VerifyActivityDataSource(const std::string& strDsn, IUserInterface& ui)
{
    return VerifyDataSource(strDsn, LogTable::Activity, ui);
}

int VerifyReportDataSource(const std::string& strDsn, IUserInterface& ui)
{
    return VerifyDataSource(strDsn, LogTable::Report, ui);
}
} // namespace qv::dblog
