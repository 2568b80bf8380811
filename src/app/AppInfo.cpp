#include "app/AppInfo.h"

#include "app/Startup.h"
#include "common/Version.h"
#include "platform/registry/RegistryKey.h"
#include "settings/RegistryPaths.h"

namespace qv
{
std::string ReadLastSession(reg::CRegistryStore* pStore)
{
    reg::RegistryKey key(pStore);
    key.Create(reg::RootKey::CurrentUser, kInfoKeyFormat, kMakerName, kProductName);
    std::string str;
    key.ReadString("LastSession", str, "");
    return str;
}

long StoreLastSession(const std::string& strPath, reg::CRegistryStore* pStore)
{
    reg::RegistryKey key(pStore);
    long nStatus = key.Create(reg::RootKey::CurrentUser, kInfoKeyFormat, kMakerName, kProductName);
    return nStatus == reg::ERROR_SUCCESS ? key.WriteString("LastSession", strPath) : nStatus;
}

bool HandleFirstRun(IUserInterface& ui, const std::function<void()>& fnAssociate,
                    reg::CRegistryStore* pStore)
{
    reg::RegistryKey key(pStore);
    key.Create(reg::RootKey::CurrentUser, kInfoKeyFormat, kMakerName, kProductName);
    std::string strVersion;
    key.ReadString("Version", strVersion, "0");
    if (strVersion == kVersion)
        return false;
    // Without a window nobody would see the question, and the console answers boxes itself: the
    // question waits for the first run that shows it.
    if (!ui.CanAsk())
        return false;
    // Stored before asking: whatever the answer, the question is not repeated.
    key.WriteString("Version", kVersion);
    if (ui.MessageBox(kMsgAssociate, MB_YESNO | MB_ICONQUESTION) == IDYES && fnAssociate)
        fnAssociate();
    return true;
}
} // namespace qv
