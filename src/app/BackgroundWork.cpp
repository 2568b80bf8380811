/*
 * Owns the application's background update check and its network computer scan, plus the Info
 * key's LastUpdateCheck value that the check reads and stores. Without an enumerator from the
 * caller, the constructor builds an Avahi and an SMB enumerator, joins them in one combined
 * enumerator and gives that to the scan. StartUpdateCheck fills a check context from the settings
 * and the store and hands it to the update worker. Stop cancels that worker, waits for it and
 * stops the scan; the destructor runs Stop and then destroys the scan while the enumerators still
 * exist.
 */
#include "app/BackgroundWork.h"

#include "common/Version.h"
#include "platform/netenum/SmbServerEnum.h"
#include "platform/registry/RegistryKey.h"
#include "settings/RegistryPaths.h"

namespace qv
{
CBackgroundWork::CBackgroundWork(Settings& settings, reg::CRegistryStore* pStore,
                                 platform::IServerEnumerator* pEnumerator)
    : m_settings(settings), m_pStore(pStore)
{
    // The owned enumerators are kept in members because the combined one is given raw pointers to
    // them.
    if (!pEnumerator)
    {
        m_pAvahi = std::make_unique<platform::CAvahiServerEnumerator>();
        m_pSmb = std::make_unique<platform::CSmbServerEnumerator>();
        m_pOwnEnumerator = std::make_unique<platform::CCombinedServerEnumerator>(
            std::vector<platform::IServerEnumerator*>{m_pAvahi.get(), m_pSmb.get()});
        pEnumerator = m_pOwnEnumerator.get();
    }
    // The scan receives the value ThreadPriority has at construction.
    m_pScan = std::make_unique<tools::CComputerScan>(*pEnumerator, settings.ThreadPriority.load());
}

CBackgroundWork::~CBackgroundWork()
{
    Stop();
    // The scan's destructor waits for its workers while the enumerators still exist.
    m_pScan.reset();
}

update::CServerConfig CBackgroundWork::ServerConfig(const Settings& settings)
{
    update::CServerConfig config;
    // An empty UpdateServer leaves the config's own default base.
    if (std::string strBase = settings.UpdateServer.Get(); !strBase.empty())
        config.strBase = std::move(strBase);
    return config;
}

int CBackgroundWork::StartUpdateCheck(IUserInterface* pUi, IMessageTarget* pMain,
                                      std::function<bool()> isConnected)
{
    if (!m_settings.CheckUpdates)
        return update::UC_NOT_DUE;
    update::CUpdateCheckContext context;
    context.server = ServerConfig(m_settings);
    // Captures only the store pointer, so the worker can record the time through it. nLastCheck is
    // 0 when the key or value is missing.
    context.nLastCheck = ReadLastUpdateCheck(m_pStore);
    context.storeLastCheck = [pStore = m_pStore](uint32_t nTime)
    { StoreLastUpdateCheck(nTime, pStore); };
    context.isConnected = std::move(isConnected);
    context.pUi = pUi;
    context.pMainWindow = pMain;
    return m_update.CheckForUpdatesInBackground(context);
}

int CBackgroundWork::WaitForUpdateCheck()
{
    return m_update.Wait();
}

void CBackgroundWork::ApplyScanSetting()
{
    if (m_settings.ScanNetworkHosts)
        m_pScan->Start();
    else
        m_pScan->Stop();
}

void CBackgroundWork::Stop()
{
    // Cancel comes before Wait so a running request is asked to end instead of Wait blocking until
    // it finishes by itself.
    m_update.Cancel();
    m_update.Wait();
    m_pScan->Stop();
}

uint32_t ReadLastUpdateCheck(reg::CRegistryStore* pStore)
{
    reg::RegistryKey key(pStore);
    // Open, not Create, so reading never creates the key; a missing key reads as 0, meaning never
    // checked.
    if (key.Open(reg::RootKey::CurrentUser, kInfoKeyFormat, kMakerName, kProductName) !=
        reg::ERROR_SUCCESS)
        return 0;
    int32_t nValue = 0;
    key.ReadDword("LastUpdateCheck", nValue, 0);
    // The value is stored as a signed dword and cast back, so every 32-bit time survives the round
    // trip; for example, 3000000000 is stored as -1294967296 and read back as 3000000000.
    return static_cast<uint32_t>(nValue);
}

long StoreLastUpdateCheck(uint32_t nTime, reg::CRegistryStore* pStore)
{
    reg::RegistryKey key(pStore);
    long nStatus = key.Create(reg::RootKey::CurrentUser, kInfoKeyFormat, kMakerName, kProductName);
    return nStatus == reg::ERROR_SUCCESS
               ? key.WriteDword("LastUpdateCheck", static_cast<int32_t>(nTime))
               : nStatus;
}
} // namespace qv
