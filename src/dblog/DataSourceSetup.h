#pragma once

#include <string>
#include <vector>

namespace qv::dblog
{
// The embedded log database: a user data source over an SQLite file, so that logging works
// without a database server.
inline constexpr const char* kDefaultDataSourceName = "Quorvane";

// The odbcinst name of the SQLite 3 driver of sqliteodbc ("SQLite3" on Debian; its "SQLite" is
// SQLite 2), recognised by its library; empty when the driver manager lists none.
std::string FindSqlite3Driver();

// $XDG_DATA_HOME/quorvane/logs.sqlite (else ~/.local/share/quorvane/logs.sqlite).
std::string DefaultLogDatabasePath();

// unixODBC finds the user's odbc.ini through the password database, not $HOME; the program keeps
// every file of its own under $HOME, and a program started with another HOME (a test, a second
// profile) must not write into the account's real file. Sets ODBCINI to $HOME/.odbc.ini unless
// ODBCINI is set. Call at the start of main, before any thread.
void FollowHomeForUserDataSources();

// Writes the user data source strName over the SQLite file strDatabase (its folder is created
// 0700, or made so) with the SQLite 3 driver, in WAL mode, through odbcinst, so ODBCINI and the
// other settings of the driver manager apply. An existing user source of that name is replaced.
// 0 success; -1 no SQLite 3 driver; -2 the folder cannot be made; -3 odbcinst refused (its text
// in strError).
int WriteSqliteDataSource(const std::string& strName, const std::string& strDatabase,
                          std::string& strError);

// Writes the user data source strName for the driver (its odbcinst name) with the key/value rows
// in that order, through odbcinst; an existing user source of that name is replaced. 0 success,
// -3 odbcinst refused (its text in strError).
int WriteUserDataSource(const std::string& strName, const std::string& strDriver,
                        const std::vector<std::pair<std::string, std::string>>& arrRows,
                        std::string& strError);

// Removes the user data source strName through odbcinst. 0 success, -1 refused (strError).
int RemoveUserDataSource(const std::string& strName, std::string& strError);

// Creates the default data source unless a data source of that name is listed already.
// 0 created, 1 already there, else WriteSqliteDataSource's code.
int EnsureDefaultDataSource(std::string& strError);

// A data source's key/value rows as the user's odbc.ini holds them (Driver, Database, ...).
std::vector<std::pair<std::string, std::string>> ReadUserDataSource(const std::string& strName);
} // namespace qv::dblog
