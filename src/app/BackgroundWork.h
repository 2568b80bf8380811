#pragma once

#include <functional>
#include <memory>

#include "common/MessageTarget.h"
#include "common/UserInterface.h"
#include "platform/netenum/ServerEnum.h"
#include "platform/registry/RegistryStore.h"
#include "settings/Settings.h"
#include "tools/ComputerScan.h"
#include "update/UpdateCheck.h"

namespace qv
{
// The workers that start-up runs beside the log writers: the weekly update check and the
// background computer scan. The application owns them, so the Find Computers window and the
// settings share the one scan.
class CBackgroundWork
{
public:
    // pEnumerator: where the scan looks; null for the network's browse services. pStore null:
    // the process-wide settings store.
    CBackgroundWork(Settings& settings, reg::CRegistryStore* pStore = nullptr,
                    platform::IServerEnumerator* pEnumerator = nullptr);
    ~CBackgroundWork();
    CBackgroundWork(const CBackgroundWork&) = delete;
    CBackgroundWork& operator=(const CBackgroundWork&) = delete;

    // The weekly update check when CheckUpdates is on: asks a newer version's question through
    // pUi and posts the update window's command to pMain. Returns update::UC_NOT_DUE when it is
    // off or not due, UC_NOT_CONNECTED without a connection, 0 when the request runs.
    int StartUpdateCheck(IUserInterface* pUi, IMessageTarget* pMain,
                         std::function<bool()> isConnected = update::IsInternetConnected);
    // The result of the check once its worker ended (UC_NOT_DUE when none ran).
    int WaitForUpdateCheck();

    // Runs the scan while ScanNetworkHosts is on and stops it otherwise.
    void ApplyScanSetting();
    tools::CComputerScan& Scan() { return *m_pScan; }

    // Cancels a request still running and stops the scan; returns once the update worker ended.
    // A scan pass inside an enumeration ends on its own.
    void Stop();

    // The server the update check and the feedback form talk to (the UpdateServer setting).
    static update::CServerConfig ServerConfig(const Settings& settings);

private:
    Settings& m_settings;
    reg::CRegistryStore* m_pStore;
    std::unique_ptr<platform::IServerEnumerator> m_pOwnEnumerator;
    std::unique_ptr<platform::IServerEnumerator> m_pAvahi;
    std::unique_ptr<platform::IServerEnumerator> m_pSmb;
    std::unique_ptr<tools::CComputerScan> m_pScan;
    update::CBackgroundUpdateCheck m_update;
};

// The Info key's LastUpdateCheck: seconds since 1970 in 32 bits, 0 when never checked.
uint32_t ReadLastUpdateCheck(reg::CRegistryStore* pStore = nullptr);
long StoreLastUpdateCheck(uint32_t nTime, reg::CRegistryStore* pStore = nullptr);
} // namespace qv
