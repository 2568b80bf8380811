/*
 * Monitors a namespace host over SSH, gives it five trigger rules (receive rate, CPU load,
 * connection lost and two link-speed thresholds), loads the host and checks when each rule fires.
 * CFiringSink picks firing lines out of the activity log and records the trigger's own clock
 * reading from the host's notification record. CTrafficSource streams bytes from the root
 * namespace, and CRemoteCommand runs load commands on the host in separate SSH sessions. The
 * fixture points settings at a local SMTP server and installs the sink and a recording UI.
 * TearDown restores the link and waits for notification workers before detaching them.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>

#include "SmtpTestServer.h"
#include "TestHosts.h"
#include "TestSupport.h"
#include "common/UserInterface.h"
#include "hosts/Session.h"
#include "monitor/HostEventLog.h"
#include "notify/Notification.h"
#include "platform/ssh/SshShell.h"
#include "settings/Settings.h"

using namespace qv;

namespace
{
// Whole seconds since the epoch, the unit the recorded firing times are compared in.
int64_t Now()
{
    return static_cast<int64_t>(std::time(nullptr));
}

// Every firing line of the activity log with the second the trigger read its clock, by rule
// text. The line is logged on the firing thread while it holds the host's record.
class CFiringSink : public IActivitySink
{
public:
    std::atomic<CHost*> m_pHost{nullptr};

    void Add(const std::string&, const std::string&, int32_t,
             const std::string& strMessage) override
    {
        // Only lines with both " triggered on host " and "(rule: " count; any other activity line
        // is ignored.
        size_t nRule = strMessage.find("(rule: ");
        if (strMessage.find(" triggered on host ") == std::string::npos ||
            nRule == std::string::npos)
            return;
        // Skips the 7 characters of "(rule: " and drops the final character. For "... (rule: X)"
        // at nRule = p, the size is p+9, so the length is 1 and the result is "X".
        std::string strRule = strMessage.substr(nRule + 7, strMessage.size() - nRule - 8);
        // Used only while no host is set; otherwise the notification's m_timeTriggered replaces
        // it.
        int64_t timeFired = Now();
        if (CHost* pHost = m_pHost.load())
        {
            // Reads m_timeTriggered under the notification's m_cs so the value is not read while
            // another thread writes it.
            std::lock_guard lockEvent(pHost->m_notification.m_cs);
            timeFired = pHost->m_notification.m_timeTriggered;
        }
        std::lock_guard lock(m_mutex);
        m_mapFirings[strRule].push_back(timeFired);
    }
    // Returns a copy taken under the lock, so callers can iterate while firings keep arriving.
    std::vector<int64_t> Firings(const std::string& strRule) const
    {
        std::lock_guard lock(m_mutex);
        auto it = m_mapFirings.find(strRule);
        return it == m_mapFirings.end() ? std::vector<int64_t>{} : it->second;
    }
    // Polls every 50 ms, nTimeoutMs / 50 times: 20000 gives 400 polls. It returns false without a
    // final check after the last sleep.
    bool WaitFor(const std::string& strRule, int nTimeoutMs) const
    {
        for (int i = 0; i < nTimeoutMs / 50; ++i)
        {
            if (!Firings(strRule).empty())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::vector<int64_t>> m_mapFirings;
};

// Runs a command on a namespace host on a thread of its own (its own SSH session).
class CRemoteCommand
{
public:
    // The command starts at once on its own thread with password login; the object's lifetime
    // bounds the command, because the destructor joins.
    CRemoteCommand(const test::CTestHosts& hosts, const std::string& strHost,
                   const std::string& strCommand)
    {
        ssh::CSshTarget target;
        target.strHost = strHost;
        target.strUser = hosts.strUser;
        target.strPassword = hosts.strPassword;
        target.bUsePassword = true;
        m_thread = std::thread(
            [this, target, strCommand]
            {
                ssh::CSshShell shell;
                m_nOpen = shell.Open(target);
                if (m_nOpen != ssh::SSHR_OK)
                    return;
                std::string strOut;
                int nStatus = 0;
                shell.Exec(strCommand, strOut, nStatus);
            });
    }
    // Blocks until the remote command ends, so leaving a scope waits for its timeout-bounded
    // commands.
    ~CRemoteCommand() { m_thread.join(); }
    int OpenResult() const { return m_nOpen; }

private:
    // Written by the worker thread and read by OpenResult; it stays 0 until Open returns.
    std::atomic<int> m_nOpen{0};
    std::thread m_thread;
};

// A listener on the root namespace's end of the test link that streams bytes to whoever
// connects, about 2 MB/s, for a bounded time.
class CTrafficSource
{
public:
    // Returns false if bind or listen fails. The port is left 0, so the kernel picks one and
    // getsockname reads it back for Port().
    bool Start(const std::string& strAddress, int nSeconds)
    {
        m_hListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        inet_pton(AF_INET, strAddress.c_str(), &addr.sin_addr);
        if (bind(m_hListen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
            listen(m_hListen, 1) != 0)
            return false;
        socklen_t nLen = sizeof(addr);
        getsockname(m_hListen, reinterpret_cast<sockaddr*>(&addr), &nLen);
        m_nPort = ntohs(addr.sin_port);
        m_thread = std::thread(
            [this, nSeconds]
            {
                // A 1 s receive timeout makes accept return; with 20 tries the source waits about
                // 20 s for a peer, then gives up.
                timeval tv{1, 0};
                setsockopt(m_hListen, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
                int hPeer = -1;
                for (int i = 0; i < 20 && hPeer < 0; ++i)
                    hPeer = accept(m_hListen, nullptr, nullptr);
                if (hPeer < 0)
                    return;
                setsockopt(hPeer, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
                // Set only once a peer connects, so StartTime() stays 0 if nobody connected.
                m_timeStart = Now();
                // 64 KiB every 30 ms is at most about 2.2 MB/s; a send that blocks past the 1 s
                // timeout lowers the rate.
                std::string strChunk(64 * 1024, 'q');
                auto timeEnd = std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds);
                while (std::chrono::steady_clock::now() < timeEnd)
                {
                    // EAGAIN, which a send timeout produces, keeps the loop going; any other send
                    // error ends the stream.
                    if (send(hPeer, strChunk.data(), strChunk.size(), MSG_NOSIGNAL) < 0 &&
                        errno != EAGAIN)
                        break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(30));
                }
                close(hPeer);
            });
        return true;
    }
    ~CTrafficSource()
    {
        // Joins before closing the listener, because the thread still uses m_hListen.
        if (m_thread.joinable())
            m_thread.join();
        if (m_hListen >= 0)
            close(m_hListen);
    }
    int Port() const { return m_nPort; }
    int64_t StartTime() const { return m_timeStart; }

private:
    int m_hListen = -1;
    int m_nPort = 0;
    std::atomic<int64_t> m_timeStart{0};
    std::thread m_thread;
};

class TriggersOverSsh : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string strError;
        ASSERT_TRUE(test::LoadTestHosts(m_hosts, strError)) << strError;
        setenv("HOME", m_home.Path().c_str(), 1);
        setenv("QUORVANE_CONFIG_DIR", m_home.Path().c_str(), 1);
        Settings& settings = GetSettings();
        // One-second queries give the rules' second-based durations a fine enough clock.
        settings.QueryInterval = 1;
        settings.IgnoreMinorErrors = true;
        settings.StopNotifications = false;
        settings.DisableNotifications = false;
        settings.ActivityLevel = LOG_INFO;
        // The SMTP server must be running before its port can be copied into the settings.
        ASSERT_TRUE(m_smtp.Start(strError)) << strError;
        settings.SMTPServer = "127.0.0.1";
        settings.SMTPPort = m_smtp.Port();
        SetActivitySink(&m_sink);
        SetUserInterface(&m_ui);
    }
    void TearDown() override
    {
        // The host's link comes back whatever the test did to it.
        test::RunTestHostsScript("link-up qv-host1");
        test::RunTestHostsScript("up");
        // Workers are drained before the sink and UI are detached, so late log lines and failure
        // boxes still reach them.
        WaitForNotificationWorkers(30000);
        SetActivitySink(nullptr);
        SetUserInterface(nullptr);
        Settings& settings = GetSettings();
        settings.SMTPServer = kDefaultSmtpServer;
        settings.SMTPPort = kDefaultSmtpPort;
        settings.StopNotifications = true;
    }

    test::CTestHosts m_hosts;
    test::CTempDir m_home;
    test::CSmtpTestServer m_smtp;
    CFiringSink m_sink;
    CRecordingUserInterface m_ui;
};

// Builds a rule with second-based duration, registers it with the session and returns its id for
// CHost::AddTrigger.
std::string AddRule(CSession& session, int32_t nKind, int32_t nMetric, int32_t nDirection,
                    uint32_t nValue, int32_t nUnit, uint32_t nDuration)
{
    CRule rule;
    rule.Set(nKind, nMetric, nDirection, nValue, nUnit, nDuration, DU_SECONDS);
    session.AddRule(rule);
    return rule.m_strId;
}
} // namespace

TEST_F(TriggersOverSsh, RulesFireAfterTheirDurationUnderAKnownLoad)
{
    CSession session;
    session.m_pUi = &m_ui;
    auto pNew = std::make_unique<CHost>();
    pNew->Setup(m_hosts.strHost1, m_hosts.strUser, m_hosts.strPassword, true, false);
    pNew->m_notification.SetSettings(false, false, true, "ops@example.test");
    CHost* pHost = session.AddHost(std::move(pNew));
    m_sink.m_pHost = pHost;
    ASSERT_TRUE(pHost->StartThread(SM_MONITOR));
    // Waits up to 600 × 50 ms = 30 s for the first valid values, stopping early if the monitor
    // thread stops running.
    for (int i = 0; i < 600 && !pHost->m_bValuesValid && pHost->m_bRunning; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(pHost->m_bValuesValid) << pHost->GetStatusText();

    // The adapter's position as the Triggers dialog would show it.
    std::vector<std::string> arrNets = pHost->GetNetNames();
    int32_t nEth0 = -1;
    for (size_t i = 0; i < arrNets.size(); ++i)
        if (arrNets[i] == "eth0")
            nEth0 = static_cast<int32_t>(i);
    // eth0 must be at a position above 0, the index the resource text and e-mail report.
    ASSERT_GT(nEth0, 0) << "no eth0 among " << arrNets.size() << " adapters";
    // 10000000000 is 10 Gbps, the value both link rules are set against.
    ASSERT_EQ(pHost->GetValue(NetLink, static_cast<size_t>(nEth0)), 10000000000LL);
    const std::string strAddress = pHost->GetAddress();
    const std::string strName = pHost->GetName(); // as the monitor resolved it

    const std::string strReceive = "Trigger when 'Receive' is above 500kB/s for 3 seconds";
    const std::string strLoad = "Trigger when 'Load' is above 50% for 2 seconds";
    const std::string strLost = "Trigger when 'Connection' is lost 100% for 2 seconds";
    const std::string strLinkBelow = "Trigger when 'Link' is below 10Gbps for 0 seconds";
    const std::string strLinkAbove = "Trigger when 'Link' is above 10000Mbps for 0 seconds";
    pHost->AddTrigger(RK_NET, nEth0,
                      AddRule(session, RK_NET, RM_NET_RECEIVE, RD_ABOVE, 500, VU_KBS, 3));
    pHost->AddTrigger(RK_CPU, 0,
                      AddRule(session, RK_CPU, RM_CPU_LOAD, RD_ABOVE, 50, VU_PERCENT, 2));
    pHost->AddTrigger(RK_CONNECTION, 0,
                      AddRule(session, RK_CONNECTION, RM_CONNECTION, RD_LOST, 100, VU_PERCENT, 2));
    // The link speed equals both thresholds: neither holds.
    pHost->AddTrigger(RK_NET, nEth0,
                      AddRule(session, RK_NET, RM_NET_LINK, RD_BELOW, 10, VU_GBITS, 0));
    pHost->AddTrigger(RK_NET, nEth0,
                      AddRule(session, RK_NET, RM_NET_LINK, RD_ABOVE, 10000, VU_MBITS, 0));
    // Triggers are switched on before their threads start.
    pHost->m_bTriggersActive = 1;
    pHost->StartTriggerThreads();
    // Five rules were added, so five triggers must exist.
    ASSERT_EQ(pHost->GetTriggerCount(), 5u);

    {
        // Both processors busy, and a stream into the host's adapter.
        CTrafficSource traffic;
        // Nine seconds of stream, long enough for the 3-second receive rule to hold.
        ASSERT_TRUE(traffic.Start("10.77.0.1", 9));
        CRemoteCommand busy(m_hosts, m_hosts.strHost1,
                            "timeout 8 sh -c 'while :; do :; done' & "
                            "timeout 8 sh -c 'while :; do :; done'; wait");
        // bash's /dev/tcp connects back to the source, and cat drains it; the 12 s timeout
        // outlasts the 9 s stream.
        CRemoteCommand sink(m_hosts, m_hosts.strHost1,
                            "timeout 12 bash -c 'exec 3</dev/tcp/10.77.0.1/" +
                                std::to_string(traffic.Port()) + "; cat <&3 >/dev/null'");
        ASSERT_TRUE(m_sink.WaitFor(strReceive, 20000));
        ASSERT_TRUE(m_sink.WaitFor(strLoad, 10000));
        // A zero start time means the host never connected, which would make the next check
        // meaningless.
        ASSERT_NE(traffic.StartTime(), 0);
        // Held for more than 3 whole seconds: not before the stream had run for 3.
        EXPECT_GE(m_sink.Firings(strReceive).front(), traffic.StartTime() + 3);
    }
    // The timer restarts at every firing: repeated firings lie more than the duration apart.
    for (const auto& [strRule, nDuration] :
         std::vector<std::pair<std::string, int64_t>>{{strReceive, 3}, {strLoad, 2}})
    {
        std::vector<int64_t> arr = m_sink.Firings(strRule);
        // With receive lasting 3 s, consecutive firings must be at least 4 s apart.
        for (size_t i = 1; i < arr.size(); ++i)
            EXPECT_GE(arr[i] - arr[i - 1], nDuration + 1) << strRule;
    }
    EXPECT_TRUE(m_sink.Firings(strLinkBelow).empty());
    EXPECT_TRUE(m_sink.Firings(strLinkAbove).empty());
    EXPECT_TRUE(m_sink.Firings(strLost).empty());

    // Connection lost: the host's link goes silent; the rule times from the loss.
    ASSERT_EQ(test::RunTestHostsScript("link-down qv-host1"), 0);
    int64_t timeLost = 0;
    // Polls every 50 ms for up to 45 s until the monitor drops its values; timeLost is when the
    // test saw that.
    for (int i = 0; i < 900 && !timeLost; ++i)
    {
        if (!pHost->m_bValuesValid)
            timeLost = Now();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(timeLost, 0) << "the monitor did not notice the silent link";
    ASSERT_TRUE(m_sink.WaitFor(strLost, 10000));
    EXPECT_GE(m_sink.Firings(strLost).front(), timeLost + 2);
    ASSERT_EQ(test::RunTestHostsScript("link-up qv-host1"), 0);

    // The e-mail of the receive rule arrived with its tags expanded.
    ASSERT_TRUE(WaitForNotificationWorkers(30000));
    bool bFound = false;
    for (const std::string& str : m_smtp.Messages())
    {
        if (str.find("Rule: " + strReceive + ".") == std::string::npos)
            continue;
        bFound = true;
        EXPECT_NE(str.find("Subject: Triggered event on " + strName + " (" + strAddress + ")"),
                  std::string::npos)
            << str;
        EXPECT_NE(str.find("Resource: eth0 (index " + std::to_string(nEth0) + ")."),
                  std::string::npos);
        // No '#' may remain in the message, so every tag was expanded.
        EXPECT_EQ(str.find('#'), std::string::npos);
    }
    EXPECT_TRUE(bFound) << m_smtp.Messages().size() << " messages";
    EXPECT_TRUE(m_ui.Requests().empty()); // no failure box from any worker

    // Cleared before StopAll so the sink stops reading the host's notification record during
    // shutdown.
    m_sink.m_pHost = nullptr;
    session.StopAll(20000);
}
