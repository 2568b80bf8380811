/*
 * Sets up and reads the user's ODBC data sources through unixODBC's odbcinst. It finds a SQLite 3
 * driver among the listed drivers, chooses the log file's path, creates its folder, and writes,
 * reads or removes a section of the user's odbc.ini. Each odbcinst write, read and removal here
 * runs while a CUserConfigMode is alive. That object holds DriverConnectLock and switches odbcinst
 * to user data sources, then puts the earlier mode back when it is destroyed.
 * EnsureDefaultDataSource lists the data sources and creates the default one through
 * WriteSqliteDataSource, which hands its rows to WriteUserDataSource. FollowHomeForUserDataSources
 * only changes the environment and belongs before any thread starts.
 */
#include "dblog/DataSourceSetup.h"

#include <odbcinst.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "common/StringFormat.h"
#include "dblog/OdbcDatabase.h"

namespace qv::dblog
{
namespace
{
namespace fs = std::filesystem;

// odbcinst's configuration mode is process-wide state: it is set and put back under the lock
// every driver-manager call of the process holds.
class CUserConfigMode
{
public:
    // m_lock is declared before m_nPrevious, so the lock is taken before the mode is read. It is
    // released only after the destructor's body has put the mode back.
    CUserConfigMode() : m_lock(DriverConnectLock())
    {
        // When the current mode cannot be read, ODBC_BOTH_DSN is what the destructor restores.
        if (!SQLGetConfigMode(&m_nPrevious))
            m_nPrevious = ODBC_BOTH_DSN;
        SQLSetConfigMode(ODBC_USER_DSN);
    }
    ~CUserConfigMode() { SQLSetConfigMode(m_nPrevious); }
    CUserConfigMode(const CUserConfigMode&) = delete;
    CUserConfigMode& operator=(const CUserConfigMode&) = delete;

private:
    std::lock_guard<std::mutex> m_lock;
    UWORD m_nPrevious = ODBC_BOTH_DSN;
};

// Joins the texts of odbcinst's error records 1 to 8 and stops at the first record it does not
// return. A record without text is shown by its code: the records "A" and an empty one with code 5
// give "A; odbcinst error 5".
std::string InstallerError()
{
    std::string strText;
    for (WORD i = 1; i <= 8; ++i)
    {
        DWORD nCode = 0;
        char szMessage[SQL_MAX_MESSAGE_LENGTH] = {};
        WORD nLen = 0;
        RETCODE nRet = SQLInstallerError(i, &nCode, szMessage, sizeof(szMessage), &nLen);
        if (nRet != SQL_SUCCESS && nRet != SQL_SUCCESS_WITH_INFO)
            break;
        if (!strText.empty())
            strText += "; ";
        strText += szMessage[0] ? szMessage : Format("odbcinst error %u", nCode);
    }
    return strText.empty() ? "odbcinst gave no reason" : strText;
}

// create_directories also makes missing parents, but only the last folder is set to 0700. A folder
// that already exists is set to 0700 as well.
bool MakePrivateFolder(const fs::path& folder, std::string& strError)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
    {
        strError = folder.string() + ": " + ec.message();
        return false;
    }
    // Log rows name hosts and what happened on them: for the user alone.
    if (chmod(folder.c_str(), 0700) != 0)
    {
        strError = folder.string() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}
} // namespace

std::string FindSqlite3Driver()
{
    for (const OdbcDriver& driver : ListDrivers())
    {
        for (const std::string& strAttribute : driver.arrAttributes)
        {
            // "Driver=libsqlite3odbc.so" or a full path to it; SQLite 2's is libsqliteodbc.so.
            if (strAttribute.rfind("Driver=", 0) == 0 &&
                fs::path(strAttribute.substr(7)).filename().string().find("sqlite3odbc") !=
                    std::string::npos)
                return driver.strName;
        }
    }
    return {};
}

std::string DefaultLogDatabasePath()
{
    fs::path base;
    // XDG_DATA_HOME counts only when it is an absolute path. Otherwise HOME=/home/u gives
    // /home/u/.local/share/quorvane/logs.sqlite, and with no HOME the file goes under /tmp.
    if (const char* psz = std::getenv("XDG_DATA_HOME"); psz && psz[0] == '/')
        base = psz;
    else if (const char* pszHome = std::getenv("HOME"); pszHome && pszHome[0])
        base = fs::path(pszHome) / ".local" / "share";
    else
        base = "/tmp";
    return (base / "quorvane" / "logs.sqlite").string();
}

void FollowHomeForUserDataSources()
{
    const char* pszHome = std::getenv("HOME");
    // Nothing changes when ODBCINI is already set or HOME is not absolute. setenv's last argument
    // of 0 also leaves an existing value in place.
    if (std::getenv("ODBCINI") || !pszHome || pszHome[0] != '/')
        return;
    setenv("ODBCINI", (fs::path(pszHome) / ".odbc.ini").c_str(), 0);
}

int WriteSqliteDataSource(const std::string& strName, const std::string& strDatabase,
                          std::string& strError)
{
    // The driver is looked up first, so no folder is made when there is no driver to use it.
    std::string strDriver = FindSqlite3Driver();
    if (strDriver.empty())
    {
        strError = "The driver manager lists no SQLite 3 driver (Debian package libsqliteodbc).";
        return -1;
    }
    if (!MakePrivateFolder(fs::path(strDatabase).parent_path(), strError))
        return -2;
    return WriteUserDataSource(strName, strDriver,
                               {
                                   {"Description", "Quorvane activity and report logs"},
                                   {"Database", strDatabase},
                                   // Log windows read while the writers write: in WAL mode
                                   // readers never block them.
                                   {"JournalMode", "WAL"},
                                   {"Timeout", "5000"},
                               },
                               strError);
}

int WriteUserDataSource(const std::string& strName, const std::string& strDriver,
                        const std::vector<std::pair<std::string, std::string>>& arrRows,
                        std::string& strError)
{
    CUserConfigMode mode;
    // Because of &&, the first refused write stops every later row from being written. The text
    // then comes from InstallerError.
    bool bOk = SQLWriteDSNToIni(strName.c_str(), strDriver.c_str());
    for (const auto& [strKey, strValue] : arrRows)
        bOk = bOk && SQLWritePrivateProfileString(strName.c_str(), strKey.c_str(), strValue.c_str(),
                                                  "ODBC.INI");
    if (!bOk)
    {
        strError = Format("The data source '%s' could not be written: %s", strName.c_str(),
                          InstallerError().c_str());
        return -3;
    }
    return 0;
}

int RemoveUserDataSource(const std::string& strName, std::string& strError)
{
    CUserConfigMode mode;
    if (!SQLRemoveDSNFromIni(strName.c_str()))
    {
        strError = Format("The data source '%s' could not be removed: %s", strName.c_str(),
                          InstallerError().c_str());
        return -1;
    }
    return 0;
}

int EnsureDefaultDataSource(std::string& strError)
{
    std::vector<std::string> arrNames;
    std::vector<std::string> arrDescriptions;
    // Only the names are compared, exactly. Any listed source of that name counts as present,
    // whatever driver or database it names.
    ListDataSources(SQL_FETCH_FIRST, arrNames, arrDescriptions);
    for (const std::string& strName : arrNames)
        if (strName == kDefaultDataSourceName)
            return 1;
    return WriteSqliteDataSource(kDefaultDataSourceName, DefaultLogDatabasePath(), strError);
}

std::vector<std::pair<std::string, std::string>> ReadUserDataSource(const std::string& strName)
{
    std::vector<std::pair<std::string, std::string>> arrRows;
    CUserConfigMode mode;
    // Passing a null key makes odbcinst return every key name of the section. A section whose
    // names need more than 8192 bytes is cut short.
    std::vector<char> keys(8192);
    int nLen = SQLGetPrivateProfileString(strName.c_str(), nullptr, "", keys.data(),
                                          static_cast<int>(keys.size()), "ODBC.INI");
    if (nLen <= 0)
        return arrRows;
    // The key names, each ended by a zero, the list by another.
    for (const char* p = keys.data(); *p && p < keys.data() + keys.size(); p += std::strlen(p) + 1)
    {
        // A value longer than 4095 characters is cut to fit this buffer.
        char szValue[4096] = {};
        SQLGetPrivateProfileString(strName.c_str(), p, "", szValue, sizeof(szValue), "ODBC.INI");
        arrRows.emplace_back(p, szValue);
    }
    return arrRows;
}
} // namespace qv::dblog
