// Prepares a soak run of the session console: the settings (activity log to a data source,
// every firing reported), the data source's activity table, and a session of the given hosts,
// each with TRIGGERS memory rules that fire at a steady pace.
//
//   qv_soak_setup SESSION.qvf PASSWORD_FILE DSN FIRE_SECONDS QUERY_SECONDS TRIGGERS USER ADDRESS...
//
// QUORVANE_CONFIG_DIR names the settings folder; ODBCINI/ODBCSYSINI the data source. The
// password is read from a file so that it never appears in an argument list.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/UserInterface.h"
#include "dblog/LogTables.h"
#include "hosts/Session.h"
#include "platform/registry/RegistryKey.h"
#include "settings/RegistryPaths.h"

using namespace qv;

namespace
{
bool WriteSetting(const char* pszSection, const char* pszName, uint32_t nValue)
{
    reg::RegistryKey key;
    return key.Create(reg::RootKey::CurrentUser, kSettingsKeyFormat, kMakerName, kProductName,
                      pszSection) == reg::ERROR_SUCCESS &&
           key.WriteDword(pszName, nValue) == reg::ERROR_SUCCESS;
}

bool WriteSetting(const char* pszSection, const char* pszName, const std::string& strValue)
{
    reg::RegistryKey key;
    return key.Create(reg::RootKey::CurrentUser, kSettingsKeyFormat, kMakerName, kProductName,
                      pszSection) == reg::ERROR_SUCCESS &&
           key.WriteString(pszName, strValue) == reg::ERROR_SUCCESS;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 9)
    {
        std::fprintf(stderr,
                     "usage: %s SESSION.qvf PASSWORD_FILE DSN FIRE_SECONDS QUERY_SECONDS "
                     "TRIGGERS USER ADDRESS...\n",
                     argv[0]);
        return 2;
    }
    const std::string strSession = argv[1];
    const std::string strDsn = argv[3];
    const int nFireSeconds = std::atoi(argv[4]);
    const int nQuerySeconds = std::atoi(argv[5]);
    const int nTriggers = std::atoi(argv[6]);
    const std::string strUser = argv[7];
    std::string strPassword;
    {
        std::ifstream file(argv[2]);
        if (!std::getline(file, strPassword) || strPassword.empty())
        {
            std::fprintf(stderr, "no password in %s\n", argv[2]);
            return 1;
        }
    }
    if (nFireSeconds < 1 || nQuerySeconds < 1 || nTriggers < 1 || nTriggers > 100)
    {
        std::fprintf(stderr, "FIRE_SECONDS and QUERY_SECONDS at least 1, TRIGGERS 1 to 100\n");
        return 2;
    }

    // Level 2 (information): every event the console prints is also a row, and no other.
    if (!WriteSetting("Activity", "ActivityType", 1) ||
        !WriteSetting("Activity", "ActivityDsn", strDsn) ||
        !WriteSetting("Activity", "ActivityLevel", 2) ||
        !WriteSetting("Notification", "StopNotifications", 0) ||
        !WriteSetting("Hosts", "ReconnectFail", 1) ||
        !WriteSetting("Advanced", "QueryInterval", static_cast<uint32_t>(nQuerySeconds)))
    {
        std::fprintf(stderr, "cannot write the settings store\n");
        return 1;
    }
    CConsoleUserInterface ui;
    if (dblog::VerifyActivityDataSource(strDsn, ui) != 0)
    {
        std::fprintf(stderr, "data source %s not usable\n", strDsn.c_str());
        return 1;
    }

    CSession session;
    // Memory in use is always above a few KB: the rules hold for ever and fire once per period.
    // Distinct thresholds, as a session holds no two rules of the same condition.
    std::vector<std::string> arrRuleIds;
    for (int i = 0; i < nTriggers; ++i)
    {
        CRule rule;
        rule.Set(RK_MEMORY, RM_MEM_USED, RD_ABOVE, static_cast<uint32_t>(i + 1), VU_KB,
                 static_cast<uint32_t>(nFireSeconds - 1), DU_SECONDS);
        session.AddRule(rule);
        arrRuleIds.push_back(rule.m_strId);
    }
    for (int i = 8; i < argc; ++i)
    {
        auto pHost = std::make_unique<CHost>();
        pHost->Setup(argv[i], strUser, strPassword, true, false);
        for (const std::string& strRuleId : arrRuleIds)
            pHost->AddTrigger(RK_MEMORY, 0, strRuleId);
        pHost->m_bTriggersActive = 1;
        pHost->m_notification.SetSettings(false, false, false, "");
        session.AddHost(std::move(pHost));
    }
    std::fill(strPassword.begin(), strPassword.end(), '\0');
    if (session.SaveAs(strSession) != 0)
    {
        std::fprintf(stderr, "cannot write %s\n", strSession.c_str());
        return 1;
    }
    chmod(strSession.c_str(), 0600);
    return 0;
}
