/*
 * Fills in the default log data source once per configuration. A flag in the Info key records that
 * the step finished. dblog creates the source, and only log names that are still empty are set,
 * both in the settings object and in their own registry values.
 */
#include "app/DefaultLogSource.h"

#include "dblog/DataSourceSetup.h"
#include "platform/registry/RegistryKey.h"
#include "settings/RegistryPaths.h"

namespace qv
{
int PrepareDefaultLogSource(Settings& settings, reg::CRegistryStore* pStore, std::string& strError)
{
    reg::RegistryKey info(pStore);
    if (info.Create(reg::RootKey::CurrentUser, kInfoKeyFormat, kMakerName, kProductName) !=
        reg::ERROR_SUCCESS)
    {
        strError = "The settings store cannot be written.";
        return -10;
    }
    int32_t nDone = 0;
    info.ReadDword("DefaultDataSource", nDone, 0);
    // Any nonzero flag means an earlier start finished this step, so a source the user removed is
    // left alone.
    if (nDone)
        return 2;
    int nResult = dblog::EnsureDefaultDataSource(strError);
    // Returned before the flag is written, so the next start tries again.
    if (nResult < 0)
        return nResult;
    // Only the two names are written: a whole Save would also rewrite the desktop's files.
    struct CLogName
    {
        const char* pszSection;
        const char* pszValue;
        // A member pointer lets one loop serve both logs.
        CSettingString Settings::*pField;
    };
    const CLogName kLogs[] = {{"Activity", "ActivityDsn", &Settings::ActivityDsn},
                              {"Report", "ReportDsn", &Settings::ReportDsn}};
    for (const CLogName& log : kLogs)
    {
        // A name the record already holds is kept.
        if (!(settings.*log.pField).Get().empty())
            continue;
        settings.*log.pField = dblog::kDefaultDataSourceName;
        reg::RegistryKey key(pStore);
        if (key.Create(reg::RootKey::CurrentUser, kSettingsKeyFormat, kMakerName, kProductName,
                       log.pszSection) == reg::ERROR_SUCCESS)
            key.WriteString(log.pszValue, dblog::kDefaultDataSourceName);
    }
    // Set even when a per-log registry write failed; the result is still 0 or 1 from creating the
    // source.
    info.WriteDword("DefaultDataSource", 1);
    return nResult;
}
} // namespace qv
