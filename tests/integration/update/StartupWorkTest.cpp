// The update check and the computer scan as start-up runs them: settings, stored time, the
// question and the window's command, against a loopback HTTP server.
#include "TestHttpServer.h"
#include "TestSupport.h"
#include "app/BackgroundWork.h"
#include "common/Messages.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace qv
{
namespace
{
using test::CTestHttpServer;
constexpr uint32_t kDay = 86400;

[[maybe_unused]] const bool g_bNoProxy = []
{
    for (const char* pszName : {"http_proxy", "https_proxy", "all_proxy", "ALL_PROXY"})
        unsetenv(pszName);
    return true;
}();

// Stands in for the network's browse services, which this test must not reach: one workgroup
// with one computer.
class CFakeEnumerator : public platform::IServerEnumerator
{
public:
    uint32_t NetServerEnum(uint32_t nServerType, const std::string&,
                           std::vector<platform::SERVER_INFO_101>& arrServers) override
    {
        arrServers.clear();
        if (nServerType == platform::SV_TYPE_DOMAIN_ENUM)
            arrServers.push_back(
                {platform::PLATFORM_ID_NT, "LAB", 0, 0, platform::SV_TYPE_DOMAIN_ENUM, {}});
        else
            arrServers.push_back(
                {platform::PLATFORM_ID_NT, "pc-lab", 5, 1, platform::SV_TYPE_NT, "desk"});
        return platform::NERR_Success;
    }
};

template <class Fn> bool WaitUntil(Fn fn, int nTimeoutMs)
{
    auto timeEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (!fn())
    {
        if (std::chrono::steady_clock::now() > timeEnd)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class StartupWorkTest : public ::testing::Test
{
protected:
    test::CTempDir m_dir;
    reg::CRegistryStore m_store{m_dir / "registry.sqlite"};
    Settings m_settings;
    CFakeEnumerator m_enumerator;
    CRecordingUserInterface m_ui;
    CRecordingMessageTarget m_main;
};

TEST_F(StartupWorkTest, WeeklyCheckFollowsSettingStoredTimeAndConnection)
{
    const uint32_t nNow = static_cast<uint32_t>(time(nullptr));
    struct
    {
        const char* pszName;
        bool bCheckUpdates;
        uint32_t nLastCheck;
        bool bConnected;
        const char* pszMode;
        int nStart;   // what StartUpdateCheck returns
        int nResult;  // what the worker ends with
        bool bAsked;  // the newer-version question
        bool bStored; // LastUpdateCheck set to now
    } cases[] = {
        {"never checked, newer", true, 0, true, "newer", 0, update::UC_NEWER_OFFERED, true, true},
        {"eight days ago, same", true, nNow - 8 * kDay, true, "same", 0, update::UC_CHECKED, false,
         true},
        {"yesterday", true, nNow - kDay, true, "newer", update::UC_NOT_DUE, update::UC_NOT_DUE,
         false, false},
        {"switched off", false, 0, true, "newer", update::UC_NOT_DUE, update::UC_NOT_DUE, false,
         false},
        {"no connection", true, 0, false, "newer", update::UC_NOT_CONNECTED, update::UC_NOT_DUE,
         false, false},
        {"server error", true, 0, true, "status500", 0, update::UC_BAD_STATUS, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        CTestHttpServer server;
        m_ui.m_nAnswer = IDYES;
        m_main.Clear();
        Settings settings;
        settings.CheckUpdates = c.bCheckUpdates;
        settings.UpdateServer.Set(server.Base(c.pszMode));
        ASSERT_EQ(0, StoreLastUpdateCheck(c.nLastCheck, &m_store));

        CBackgroundWork work(settings, &m_store, &m_enumerator);
        EXPECT_EQ(c.nStart, work.StartUpdateCheck(&m_ui, &m_main, [&] { return c.bConnected; }));
        EXPECT_EQ(c.nResult, work.WaitForUpdateCheck());

        EXPECT_EQ(c.nStart == 0 ? 1u : 0u, server.Requests().size());
        const uint32_t nStored = ReadLastUpdateCheck(&m_store);
        if (c.bStored)
        {
            EXPECT_GE(nStored, nNow);
            EXPECT_LE(nStored, static_cast<uint32_t>(time(nullptr)));
        }
        else
            EXPECT_EQ(c.nLastCheck, nStored);

        std::vector<CRecordingUserInterface::CRequest> arrAsked = m_ui.Requests();
        if (c.bAsked)
        {
            ASSERT_FALSE(arrAsked.empty());
            EXPECT_EQ("Version 1.5.0 is available for download. Do you want more information?",
                      arrAsked.back().strText);
            std::vector<CMessage> arrCommands = m_main.MessagesWithId(WM_COMMAND);
            ASSERT_EQ(1u, arrCommands.size());
            EXPECT_EQ(kIdCheckForUpdates, arrCommands[0].nWParam);
        }
        else
            EXPECT_TRUE(m_main.MessagesWithId(WM_COMMAND).empty());
    }
}

TEST_F(StartupWorkTest, StoppingCancelsACheckTheServerNeverAnswers)
{
    CTestHttpServer server;
    m_settings.UpdateServer.Set(server.Base("silent"));
    CBackgroundWork work(m_settings, &m_store, &m_enumerator);
    ASSERT_EQ(0, work.StartUpdateCheck(&m_ui, &m_main, [] { return true; }));
    ASSERT_TRUE(WaitUntil([&] { return !server.Requests().empty(); }, 10000));
    // The request's own limit is 30 s; the stop ends it long before (the test's limit is 60).
    work.Stop();
    EXPECT_EQ(update::UC_REQUEST_FAILED, work.WaitForUpdateCheck());
    EXPECT_EQ(0u, ReadLastUpdateCheck(&m_store));
    EXPECT_TRUE(m_ui.Requests().empty());
}

TEST_F(StartupWorkTest, ScanRunsWhileTheSettingIsOn)
{
    CBackgroundWork work(m_settings, &m_store, &m_enumerator);
    m_settings.ScanNetworkHosts = false;
    work.ApplyScanSetting();
    EXPECT_FALSE(work.Scan().IsRunning());

    m_settings.ScanNetworkHosts = true;
    work.ApplyScanSetting();
    EXPECT_TRUE(work.Scan().IsRunning());
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            std::vector<tools::CDomainSnapshot> arr = work.Scan().Snapshot();
            return arr.size() == 1 && arr[0].strName == "LAB" && arr[0].arrComputers.size() == 1;
        },
        10000));
    // Applying again while it runs keeps the one scan.
    work.ApplyScanSetting();
    EXPECT_TRUE(work.Scan().IsRunning());

    m_settings.ScanNetworkHosts = false;
    work.ApplyScanSetting();
    EXPECT_TRUE(WaitUntil([&] { return !work.Scan().IsRunning(); }, 10000));
}
} // namespace
} // namespace qv
