#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv::dblog
{
// The database systems the log tables can be created in. The first eight are recognised in the
// order listed by the test texts of RecognizeDatabase; SQLite and MariaDB are tested only after
// them, so they can never change how one of the eight is recognised.
enum class DatabaseSystem
{
    Unsupported,
    MySql,
    MicrosoftSql,
    AdaptiveServerAnywhere,
    Db2,
    Informix,
    Access,
    PostgreSql,
    Oracle,
    Sqlite,
};

// Picks the system from the database system name the driver reports (SQL_DBMS_NAME): the first
// test text found in the name (case-sensitive) wins. A name containing "MariaDB" uses the MySQL
// dialect.
DatabaseSystem RecognizeDatabase(std::string_view strDbmsName);

// The name shown to the user ("IBM DB2", "PostgreSQL" ...).
const char* DatabaseSystemName(DatabaseSystem system);

enum class LogTable
{
    Activity,
    Report
};

// The statements that create one table with its sequences, triggers and indexes, each list in
// execution order. Empty for an unsupported system.
struct TableStatements
{
    std::vector<std::string> arrBefore; // sequences created before the table
    std::string strCreate;              // the CREATE TABLE text, tab layout included
    std::vector<std::string> arrAfter;  // sequences and triggers created after the table
    std::vector<std::string> arrIndexes;
};

TableStatements GetTableStatements(DatabaseSystem system, LogTable table);

// The probe that runs without a database error exactly when the table exists.
const char* TableProbeStatement(LogTable table);

// True when the dialect stores times as text in a character column (the times are always sent
// as text; this decides how the parameter is declared to the driver).
bool StoresTimeAsText(DatabaseSystem system);

// True when the system's string literals treat a backslash as an escape character, so that a
// statement carrying text literals must double every backslash.
bool DoublesBackslashes(std::string_view strDbmsName);

// Column names of both tables in insertion order (the identity column excluded).
extern const char* const g_arrActivityColumns[5];
extern const char* const g_arrReportColumns[15];
} // namespace qv::dblog
