#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include "ConsoleRun.h"
#include "TestHosts.h"
#include "TestSupport.h"
#include "hosts/Session.h"
#include "platform/registry/RegistryKey.h"
#include "platform/registry/RegistryStore.h"
#include "settings/RegistryPaths.h"
#include "settings/Settings.h"

using namespace qv;

namespace
{
// The session console against a namespace host over SSH, with a private HOME (known_hosts) and
// settings store.
class SessionConsoleSsh : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string strError;
        ASSERT_TRUE(test::LoadTestHosts(m_hosts, strError)) << strError;
        setenv("HOME", m_dir.Path().c_str(), 1);
        setenv("QUORVANE_CONFIG_DIR", m_dir.Path().c_str(), 1);
        reg::SetDefaultStore(
            std::make_shared<reg::CRegistryStore>(m_dir.Path() / reg::CRegistryStore::kFileName));
        // Every firing is printed, however many there were.
        reg::RegistryKey key;
        ASSERT_EQ(key.Create(reg::RootKey::CurrentUser, kSettingsKeyFormat, kMakerName,
                             kProductName, "Notification"),
                  reg::ERROR_SUCCESS);
        ASSERT_EQ(key.WriteDword("StopNotifications", 0), reg::ERROR_SUCCESS);
    }
    void TearDown() override
    {
        test::RunTestHostsScript("sshd-start qv-host1");
        reg::SetDefaultStore(nullptr);
        GetSettings() = Settings();
    }
    // A session of host 1 with a memory rule that holds at every second.
    std::string WriteSession()
    {
        CSession session;
        CRule rule;
        rule.Set(RK_MEMORY, RM_MEM_USED, RD_ABOVE, 1, VU_KB, 0, DU_SECONDS);
        session.AddRule(rule);
        auto pHost = std::make_unique<CHost>();
        pHost->Setup(m_hosts.strHost1, m_hosts.strUser, m_hosts.strPassword, true, false);
        pHost->AddTrigger(RK_MEMORY, 0, rule.m_strId);
        pHost->m_bTriggersActive = 1;
        pHost->m_notification.SetSettings(false, false, false, "");
        session.AddHost(std::move(pHost));
        std::string strPath = (m_dir / "host1.qvf").string();
        EXPECT_EQ(session.SaveAs(strPath), 0);
        return strPath;
    }
    test::CTestHosts m_hosts;
    test::CTempDir m_dir;
};

size_t Count(const std::string& str, const std::string& strWhat, size_t nFrom = 0)
{
    size_t nCount = 0;
    for (size_t n = nFrom; (n = str.find(strWhat, n)) != std::string::npos; n += strWhat.size())
        ++nCount;
    return nCount;
}
} // namespace

// The waits add up to well under the test's time limit, so a step that stalls is reported with
// the console's output instead of the run being killed.
TEST_F(SessionConsoleSsh, HostWhoseSshdRestartsIsWatchedAgain)
{
    const std::string kFiring = "triggered on host";
    const std::string kRetry = "Retrying in 15 seconds.";
    test::CConsoleRun run({"--no-table", WriteSession()});
    ASSERT_TRUE(
        run.WaitForOutput([&](const std::string& str) { return Count(str, kFiring) > 0; }, 60000))
        << run.Out() << run.Err();

    // sshd and the session's own processes end: the run fails and waits to try again, and
    // tries in vain while nothing listens.
    ASSERT_EQ(test::RunTestHostsScript("sshd-kill qv-host1"), 0);
    ASSERT_TRUE(run.WaitForOutput(
        [&](const std::string& str) { return str.find(kRetry) != std::string::npos; }, 45000))
        << run.Out();
    ASSERT_EQ(test::RunTestHostsScript("sshd-start qv-host1"), 0);

    // A retry after sshd is back connects and the rule fires again.
    size_t nFailedAt = run.Out().find(kRetry);
    ASSERT_TRUE(run.WaitForOutput(
        [&](const std::string& str) { return Count(str, kFiring, nFailedAt) > 0; }, 90000))
        << run.Out();
    kill(getpid(), SIGTERM);
    EXPECT_EQ(run.Wait(), 0) << run.Err();
}
