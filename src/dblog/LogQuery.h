#pragma once

#include "dblog/LogSchema.h"
#include "dblog/OdbcDatabase.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What the log windows ask of a database, without any window: the period of a preset, the host
// condition of a pattern, and from a filter the statement with its bound parameters.
namespace qv::dblog
{
// The texts of the log windows and their query thread.
inline constexpr const char* kMsgNoDataSources =
    "There are no ODBC data sources setup on this system.\nSee the settings for more "
    "information."; // 57409
inline constexpr const char* kMsgRetrieving =
    "Retrieving log information from database..."; // 57385
inline constexpr const char* kMsgNoActivityLog =
    "Data source '%s' does not contain an activity log."; // 57386
inline constexpr const char* kMsgConnectFailed =
    "Failed to connect to data source '%s'. Please check your settings."; // 57387
inline constexpr const char* kMsgActivityDisabled =
    "The activity log is disabled. You can only view old logs or data sources being logged to "
    "by other machines."; // 57388
inline constexpr const char* kMsgDeleteActivity =
    "This will delete all entries between %s and %s from the activity log in data source "
    "'%s'.\nAre you sure you want to do this?"; // 57389
inline constexpr const char* kMsgNoEntries =
    "There are no log entries between the specified dates."; // 57390
inline constexpr const char* kMsgReportDisabled =
    "The report log is disabled. You can only view old logs or data sources being logged to by "
    "other machines."; // 57392
inline constexpr const char* kMsgNoReportLog =
    "Data source '%s' does not contain a report log."; // 57393
inline constexpr const char* kMsgDeleteReport =
    "This will delete all entries between %s and %s from the report log in data source "
    "'%s'.\nAre you sure you want to do this?"; // 57394
inline constexpr const char* kMsgDeleting =
    "Deleting all log entries between the specified dates..."; // 119
inline constexpr const char* kMsgDeleted =
    "All log entries between the specified dates were deleted.";    // 118
inline constexpr const char* kMsgSaveFailed = "Failed to save %s."; // 57354
inline constexpr const char* kMsgFileReadOnly = "%s is read only."; // 57352
inline constexpr const char* kMsgFileReplace =
    "%s already exists.\nDo you want to replace it?";                    // 57353
inline constexpr const char* kMsgGraphNoData = "Graph contains no data"; // 102

// The period choices of a log window.
enum LogPreset : int
{
    kPresetLastHour = 0,
    kPresetLastDay = 1,
    kPresetLastWeek = 2,
    kPresetCustom = 3,
};

// The period of a preset at nNow (seconds since 1970 UTC): to is a minute ahead, from one hour,
// day or week before to. False for "Custom" (and anything else), whose period the user sets.
bool ApplyPreset(int nPreset, int64_t nNow, int64_t& nFrom, int64_t& nTo);

// A filter time as the statements compare it: local time "%Y-%m-%d %H:%M:00", cut to its
// minute.
std::string FormatFilterTime(int64_t nTime);

// True for four decimal numbers of one to three digits, each at most 255, joined by dots, and
// nothing else. inet_addr's other forms ("10", "10.1", hexadecimal, octal) are not addresses
// here: a pattern such as "10*" names a host.
bool IsStrictDottedQuad(std::string_view strText);

// The condition a host / IP pattern makes: which column it tests, and its LIKE pattern with
// '!' as the escape character. Only '*' is a wildcard; '%', '_' and '!' match themselves.
struct CHostCondition
{
    enum Column
    {
        kNone,    // the pattern matches every row, those without name or address too
        kName,    // APP_HOSTNAME / REP_HOSTNAME
        kAddress, // APP_HOSTADDRESS / REP_HOSTADDRESS
    };
    Column column = kNone;
    std::string strLike;
};
CHostCondition MakeHostCondition(std::string_view strPattern);

// What a log window asks for.
struct CLogFilter
{
    LogTable table = LogTable::Activity;
    std::string strPattern = "*.*.*.*";
    int nLevel = 3; // activity only: rows of this LogLevel and below
    int64_t nFrom = 0;
    int64_t nTo = 0;
    size_t nLimit = 0; // LimitValue when LimitEntries is set, else 0
};

// A statement with its parameters, and how each result column is read.
struct CLogStatement
{
    std::string strSql;
    std::vector<BatchColumn> arrParams;
    std::vector<ColumnKind> arrKinds;
};

// Where the next page of a paged read starts: after the row with this time (the text the
// database gave for it) and identity.
struct CLogPageKey
{
    std::string strTime;
    int64_t nId = 0;
};

// True for the systems whose drivers read the whole result of a statement with parameters
// before the first row comes (sqliteodbc steps through results only without parameters; MariaDB
// Connector/ODBC streams only from 3.1.17 on, Debian 12 has 3.1.15): their rows are read in
// pages, each a statement of its own that starts after the last row of the page before.
bool ReadsInPages(DatabaseSystem system);

// The query of a filter in the system's dialect: the pattern, level and times bound as
// parameters, never pasted (a pattern comes from the user and from host names the network
// supplied); ordered by time and then identity, so that a limit keeps the oldest rows.
// nPageRows > 0 ends the result after that many rows ("LIMIT"); pAfter makes the statement start
// after that row.
CLogStatement BuildLogQuery(const CLogFilter& filter, DatabaseSystem system, size_t nPageRows = 0,
                            const CLogPageKey* pAfter = nullptr);
// The delete of a period, the times bound as parameters.
CLogStatement BuildLogDelete(LogTable table, int64_t nFrom, int64_t nTo, DatabaseSystem system);

// A report value as the report window shows it: a whole number within 64 bits, a negative one
// read as the unsigned value of the same bits (how the writer stores values of 2^63 and above).
// False for anything else (a fraction, text, a number beyond 64 bits).
bool ParseReportValue(std::string_view strText, uint64_t& nValue);
} // namespace qv::dblog
