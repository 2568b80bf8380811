#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "FakeHostValues.h"
#include "HostTestSupport.h"
#include "format/ResourceText.h"
#include "hosts/Session.h"
#include "settings/Settings.h"

using namespace qv;
using namespace qv::test;

namespace
{
// A session with one connected host and a rule; triggers are evaluated with times the test
// chooses.
class TriggerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        GetSettings().StopNotifications = false;
        GetSettings().DisableNotifications = false;
        m_pHost = m_session.AddHost(std::make_unique<CHost>());
        MakeConnected(*m_pHost, "web01");
    }
    void TearDown() override
    {
        m_pHost->KillTriggerThreads(true);
        m_pHost->m_bRunning = 0;
        GetSettings().StopNotifications = true;
    }

    CTrigger& Attach(int32_t nKind, int32_t nMetric, int32_t nDirection, uint32_t nValue,
                     int32_t nUnit, uint32_t nDuration, int32_t nIndex = 0)
    {
        CRule rule;
        rule.Set(nKind, nMetric, nDirection, nValue, nUnit, nDuration, DU_SECONDS);
        m_session.AddRule(rule);
        m_pHost->AddTrigger(nKind, nIndex, rule.m_strId);
        CTrigger& trigger = m_pHost->GetTrigger(m_pHost->GetTriggerCount() - 1);
        trigger.SetRule(rule);
        return trigger;
    }

    // The host's figures as the triggers read them; declared first, so it outlives their threads.
    CFakeHostValues m_values;
    CSession m_session;
    CHost* m_pHost = nullptr;
};
} // namespace

TEST_F(TriggerTest, FiresOnlyWhenHeldStrictlyLongerThanTheDurationThenRestarts)
{
    m_values.SetValue(CpuLoad, 1, 81);
    CTrigger& trigger = Attach(RK_CPU, RM_CPU_LOAD, RD_ABOVE, 80, VU_PERCENT, 10, 1);
    trigger.m_timeLastFalse = 1000;
    for (int64_t t = 1000; t <= 1010; ++t)
        EXPECT_FALSE(trigger.Evaluate(*m_pHost, m_values, t)) << t;
    EXPECT_TRUE(trigger.Evaluate(*m_pHost, m_values, 1011));
    EXPECT_EQ(trigger.m_timeLastFalse, 1011);
    EXPECT_EQ(m_pHost->m_notification.m_nExecuted, 1u);
    // The timer restarted at the firing: the next one comes more than 10 s later.
    EXPECT_FALSE(trigger.Evaluate(*m_pHost, m_values, 1021));
    EXPECT_TRUE(trigger.Evaluate(*m_pHost, m_values, 1022));
    // A second in which the condition fails restarts the timer.
    m_values.SetValue(CpuLoad, 1, 80);
    EXPECT_FALSE(trigger.Evaluate(*m_pHost, m_values, 1030));
    EXPECT_EQ(trigger.m_timeLastFalse, 1030);
    m_values.SetValue(CpuLoad, 1, 95);
    EXPECT_FALSE(trigger.Evaluate(*m_pHost, m_values, 1040));
    EXPECT_TRUE(trigger.Evaluate(*m_pHost, m_values, 1041));
    EXPECT_EQ(m_pHost->m_notification.m_nExecuted, 3u);
}

TEST_F(TriggerTest, ValueEqualToTheThresholdNeverHolds)
{
    m_values.SetValue(CpuProcesses, 0, 300);
    CTrigger& above = Attach(RK_CPU, RM_CPU_PROCESSES, RD_ABOVE, 300, VU_NONE, 0);
    CTrigger& below = Attach(RK_CPU, RM_CPU_PROCESSES, RD_BELOW, 300, VU_NONE, 0);
    EXPECT_FALSE(above.TriggerCondition(m_values, 5));
    EXPECT_FALSE(below.TriggerCondition(m_values, 5));
    EXPECT_EQ(above.m_timeLastFalse, 5);
    m_values.SetValue(CpuProcesses, 0, 301);
    EXPECT_TRUE(above.TriggerCondition(m_values, 6));
    m_values.SetValue(CpuProcesses, 0, 299);
    EXPECT_TRUE(below.TriggerCondition(m_values, 6));
}

TEST_F(TriggerTest, ValuesReadInTheRuleUnit)
{
    m_values.SetValue(NetRx, 1, 1250000);     // bytes/s
    m_values.SetValue(NetLink, 1, 100000000); // 100 Mbps
    m_values.SetValue(DiskFree, 1, 3);        // megabytes
    m_values.SetValue(DiskFreePer, 1, 12);
    m_values.SetValue(MemUsed, 0, 123456789);
    m_values.SetValue(DiskRead, 1, 4096);
    m_values.SetValue(DiskReadPer, 1, 37);
    m_values.SetValue(CpuProcesses, 0, 120); // one figure for the host, whatever the index
    struct
    {
        int32_t nKind;
        int32_t nMetric;
        int32_t nUnit;
        uint64_t nValue;
    } const cases[] = {
        // 1250000 * 100 / ((100000000 + 8) / 8)
        {RK_NET, RM_NET_RECEIVE, VU_PERCENT, 9},     {RK_NET, RM_NET_RECEIVE, VU_KBS, 1250000},
        {RK_NET, RM_NET_LINK, VU_MBITS, 100000000},  {RK_DISK, RM_DISK_FREE, VU_PERCENT, 12},
        {RK_DISK, RM_DISK_FREE, VU_MB, 3 * 1048576}, {RK_MEMORY, RM_MEM_USED, VU_B, 123456789},
        {RK_DISK, RM_DISK_READ, VU_KBS, 4096},       {RK_DISK, RM_DISK_READ, VU_PERCENT, 37},
        {RK_CPU, RM_CPU_PROCESSES, VU_NONE, 120},
    };
    for (const auto& c : cases)
    {
        CTrigger& trigger =
            Attach(c.nKind, c.nMetric, RD_ABOVE, 1, c.nUnit, 0, c.nKind == RK_MEMORY ? 0 : 1);
        EXPECT_EQ(trigger.TriggerValue(m_values), c.nValue) << RuleMetricLabel(c.nMetric);
    }
    // A metric of another kind than the trigger's resource reads nothing.
    EXPECT_EQ(Attach(RK_CPU, RM_MEM_USED, RD_ABOVE, 1, VU_B, 0, 1).TriggerValue(m_values), 0u);
    // An adapter with no link speed divides by 1.
    m_values.SetValue(NetLink, 1, 0);
    EXPECT_EQ(Attach(RK_NET, RM_NET_SEND, RD_ABOVE, 1, VU_PERCENT, 0, 1).TriggerValue(m_values),
              0u);
    m_values.SetValue(NetTx, 1, 3);
    EXPECT_EQ(Attach(RK_NET, RM_NET_SEND, RD_ABOVE, 2, VU_PERCENT, 0, 1).TriggerValue(m_values),
              300u);
}

TEST_F(TriggerTest, IndexPastTheEndOfTheListNeverFires)
{
    // Disk 3 of a host that now lists two disks; a below rule would hold on the value 0.
    CTrigger& trigger = Attach(RK_DISK, RM_DISK_FREE, RD_BELOW, 10, VU_PERCENT, 0, 3);
    trigger.m_timeLastFalse = 0;
    EXPECT_EQ(trigger.TriggerValue(m_values), 0u);
    for (int64_t t = 1; t < 5; ++t)
        EXPECT_FALSE(trigger.Evaluate(*m_pHost, m_values, t));
    CTrigger& negative = Attach(RK_CPU, RM_CPU_LOAD, RD_BELOW, 10, VU_PERCENT, 0, -1);
    EXPECT_FALSE(negative.Evaluate(*m_pHost, m_values, 10));
    EXPECT_EQ(m_pHost->m_notification.m_nExecuted, 0u);
    EXPECT_EQ(ResourceNameOf(*m_pHost, RK_DISK, 3), "Resource-Out-Of-Bound");
}

TEST_F(TriggerTest, ConnectionLostAndKept)
{
    CTrigger& lost = Attach(RK_CONNECTION, RM_CONNECTION, RD_LOST, 100, VU_PERCENT, 2);
    CTrigger& kept = Attach(RK_CONNECTION, RM_CONNECTION, RD_KEPT, 100, VU_PERCENT, 0);
    CTrigger& load = Attach(RK_CPU, RM_CPU_LOAD, RD_BELOW, 50, VU_PERCENT, 0, 1);
    for (CTrigger* p : {&lost, &kept, &load})
        p->m_timeLastFalse = 100;
    EXPECT_FALSE(lost.Evaluate(*m_pHost, m_values, 101));
    EXPECT_TRUE(kept.Evaluate(*m_pHost, m_values, 101));
    EXPECT_TRUE(
        kept.Evaluate(*m_pHost, m_values, 102)); // fires again while the host stays connected
    EXPECT_FALSE(lost.Evaluate(*m_pHost, m_values, 102));

    // The host loses its connection: the lost rule starts timing, the others stop holding.
    m_values.m_bValuesValid = false;
    m_values.m_timeStopped = 1119630100;
    EXPECT_FALSE(lost.Evaluate(*m_pHost, m_values, 103));
    EXPECT_FALSE(kept.Evaluate(*m_pHost, m_values, 103));
    EXPECT_FALSE(load.Evaluate(*m_pHost, m_values, 103));
    EXPECT_EQ(load.m_timeLastFalse, 103);
    EXPECT_FALSE(lost.Evaluate(*m_pHost, m_values, 104));
    EXPECT_TRUE(lost.Evaluate(*m_pHost, m_values, 105));
    EXPECT_EQ(lost.CurrentText().rfind("Disconnected at ", 0), 0u) << lost.CurrentText();
    EXPECT_EQ(lost.AverageText(), "Not available");
    EXPECT_EQ(m_pHost->m_notification.m_strResourceName, "Connection");
}

TEST_F(TriggerTest, ValueTextsAndDescription)
{
    m_values.SetValue(CpuLoad, 2, 93);
    m_values.SetAverage(CpuLoad, 2, 40);
    CTrigger& trigger = Attach(RK_CPU, RM_CPU_LOAD, RD_ABOVE, 90, VU_PERCENT, 30, 2);
    trigger.DescribeTriggerValues(m_values);
    EXPECT_EQ(trigger.CurrentText(), FormatCpuLoadText(93));
    EXPECT_EQ(trigger.AverageText(), FormatCpuLoadText(40));

    m_values.SetValue(NetLink, 1, 1000000000);
    CTrigger& link = Attach(RK_NET, RM_NET_LINK, RD_BELOW, 1, VU_GBITS, 0, 1);
    link.DescribeTriggerValues(m_values);
    EXPECT_EQ(link.AverageText(), link.CurrentText());
    EXPECT_EQ(link.CurrentText(), FormatNetLinkText(true, 1000000000));

    // Not running: the resource type; the rule's text from the session.
    EXPECT_EQ(trigger.Describe(m_values, m_session),
              "Resource 'CPU' (index 2), Trigger when 'Load' is above 90% for 30 seconds");
    m_session.RemoveRule(trigger.RuleId());
    ASSERT_EQ(m_pHost->GetTriggerCount(), 1u); // the link trigger is left
    CTrigger orphan;
    orphan.Set(RK_CPU, 2, "gone-id");
    EXPECT_EQ(orphan.Describe(m_values, m_session), "N/A (Rule with ID gone-id has been deleted)");
}

TEST_F(TriggerTest, ThreadResultsAndPromptQuit)
{
    m_values.SetValue(CpuLoad, 1, 99);
    CTrigger& trigger = Attach(RK_CPU, RM_CPU_LOAD, RD_ABOVE, 50, VU_PERCENT, 0, 1);

    // Running: the thread describes itself with the instance name, then quits within 100 ms.
    ASSERT_TRUE(trigger.Start(*m_pHost, m_values, m_session));
    EXPECT_TRUE(trigger.IsRunning());
    EXPECT_EQ(trigger.Describe(m_values, m_session).rfind("Resource 'CPU #1' (index 1)", 0), 0u);
    // Duration 0 fires at the first test in a later second than the start.
    for (int i = 0; i < 300 && m_pHost->m_notification.m_nExecuted == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(m_pHost->m_notification.m_nExecuted, 1u);
    trigger.RequestStop();
    trigger.Join();
    EXPECT_FALSE(trigger.IsRunning());
    EXPECT_EQ(trigger.ExitCode(), CTrigger::TR_QUIT);
    EXPECT_EQ(trigger.m_pHost, nullptr);

    // The rule removed while running: the thread ends by itself (-3) within a cycle.
    CTrigger loose;
    loose.Set(RK_CPU, 1, trigger.RuleId());
    ASSERT_TRUE(loose.Start(*m_pHost, m_values, m_session));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    m_session.RemoveRule(trigger.RuleId(), nullptr);
    EXPECT_EQ(m_pHost->GetTriggerCount(), 0u); // the host's trigger went with it
    for (int i = 0; i < 300 && loose.IsRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(loose.IsRunning());
    EXPECT_EQ(loose.ExitCode(), CTrigger::TR_RULE_GONE);
}

TEST_F(TriggerTest, ThreadEndsWithTheMonitorState)
{
    CTrigger& trigger = Attach(RK_MEMORY, RM_MEM_USED, RD_ABOVE, 1, VU_B, 0);
    // Not connected yet, monitor running: waits; a quit then gives -1.
    m_values.m_bValuesValid = false;
    ASSERT_TRUE(trigger.Start(*m_pHost, m_values, m_session));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_TRUE(trigger.IsRunning());
    trigger.RequestStop();
    trigger.Join();
    EXPECT_EQ(trigger.ExitCode(), CTrigger::TR_QUIT_WAITING);

    // The monitor failed while the trigger waited: -2.
    m_values.m_bFailed = true;
    m_values.m_bRunning = false;
    ASSERT_TRUE(trigger.Start(*m_pHost, m_values, m_session));
    trigger.Join();
    EXPECT_EQ(trigger.ExitCode(), CTrigger::TR_MONITOR_FAILED);

    // Stopped without failing: 0.
    m_values.m_bFailed = false;
    ASSERT_TRUE(trigger.Start(*m_pHost, m_values, m_session));
    trigger.Join();
    EXPECT_EQ(trigger.ExitCode(), CTrigger::TR_QUIT);

    // Connected, but the rule is not in the session: -3.
    m_values.m_bRunning = true;
    m_values.m_bValuesValid = true;
    CTrigger orphan;
    orphan.Set(RK_MEMORY, 0, "no-such-rule");
    ASSERT_TRUE(orphan.Start(*m_pHost, m_values, m_session));
    orphan.Join();
    EXPECT_EQ(orphan.ExitCode(), CTrigger::TR_RULE_GONE);
}

TEST_F(TriggerTest, EditedRuleTakesEffectWithoutRestart)
{
    m_values.SetValue(MemUsed, 0, 1000);
    CTrigger& trigger = Attach(RK_MEMORY, RM_MEM_USED, RD_ABOVE, 5000, VU_B, 0);
    std::string strId = trigger.RuleId();
    ASSERT_TRUE(trigger.Start(*m_pHost, m_values, m_session));
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(m_pHost->m_notification.m_nExecuted, 0u);
    CRule rule = m_session.GetRule(static_cast<size_t>(m_session.FindRule(strId)));
    rule.Set(RK_MEMORY, RM_MEM_USED, RD_ABOVE, 500, VU_B, 0, DU_SECONDS, strId);
    m_session.SetRule(static_cast<size_t>(m_session.FindRule(strId)), rule);
    for (int i = 0; i < 400 && m_pHost->m_notification.m_nExecuted == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(m_pHost->m_notification.m_nExecuted, 1u);
    EXPECT_TRUE(trigger.IsRunning());
}

// Several hosts with several triggers firing every second at once; run under TSan.
TEST(TriggerConcurrency, ManyTriggersOfManyHostsFireTogether)
{
    GetSettings().StopNotifications = false;
    GetSettings().DisableNotifications = false;
    std::vector<std::unique_ptr<CFakeHostValues>> arrValues; // outlives the trigger threads
    CSession session;
    CRule rule;
    rule.Set(RK_CPU, RM_CPU_LOAD, RD_ABOVE, 10, VU_PERCENT, 0, DU_SECONDS);
    session.AddRule(rule);
    CRule memory;
    memory.Set(RK_MEMORY, RM_MEM_USED, RD_ABOVE, 1, VU_B, 0, DU_SECONDS);
    session.AddRule(memory);
    std::vector<CHost*> arrHosts;
    for (int h = 0; h < 4; ++h)
    {
        CHost* pHost = session.AddHost(std::make_unique<CHost>());
        MakeConnected(*pHost, "host" + std::to_string(h));
        auto& values = *arrValues.emplace_back(std::make_unique<CFakeHostValues>());
        for (size_t i = 0; i < 3; ++i)
        {
            values.SetValue(CpuLoad, i, 50);
            pHost->AddTrigger(RK_CPU, static_cast<int32_t>(i), rule.m_strId);
        }
        values.SetValue(MemUsed, 0, 50);
        pHost->AddTrigger(RK_MEMORY, 0, memory.m_strId);
        for (size_t i = 0; i < pHost->GetTriggerCount(); ++i)
            ASSERT_TRUE(pHost->GetTrigger(i).Start(*pHost, values, session));
        arrHosts.push_back(pHost);
    }
    // Figures change while the triggers read them.
    for (int i = 0; i < 25; ++i)
    {
        for (auto& pValues : arrValues)
            pValues->SetValue(CpuLoad, 1, 20 + i);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (CHost* pHost : arrHosts)
    {
        // Every firing of the four triggers is counted and kept whole in the history.
        uint32_t nExecuted = pHost->m_notification.m_nExecuted;
        EXPECT_GE(nExecuted, 4u);
        std::vector<std::string> arrHistory = pHost->m_notification.History();
        EXPECT_EQ(arrHistory.size(), nExecuted);
        for (const std::string& str : arrHistory)
            EXPECT_NE(str.find("Trigger when"), std::string::npos);
        pHost->KillTriggerThreads(true);
        pHost->m_bRunning = 0;
    }
    GetSettings().StopNotifications = true;
}

// Hosts removed while their triggers run end those runs with them; the triggers of all hosts
// share one thread.
TEST(TriggerLifetime, NoTriggerRunOutlivesItsHostAndAllShareOneThread)
{
    auto threads = []
    {
        std::ifstream file("/proc/self/status");
        for (std::string str; std::getline(file, str);)
            if (str.rfind("Threads:", 0) == 0)
                return std::stoi(str.substr(8));
        return -1;
    };
    CSession session;
    CRule rule;
    rule.Set(RK_CPU, RM_CPU_LOAD, RD_ABOVE, 99, VU_PERCENT, 60, DU_SECONDS);
    session.AddRule(rule);
    std::thread([] {}).join(); // a sanitizer starts its helper thread with the first thread
    const int nThreadsBefore = threads();
    const size_t nScheduledBefore = CTrigger::ScheduledCount();
    {
        std::vector<std::unique_ptr<CHost>> arrHosts;
        for (int h = 0; h < 2; ++h)
        {
            auto& pHost = arrHosts.emplace_back(std::make_unique<CHost>());
            MakeConnected(*pHost, "short-lived" + std::to_string(h));
            pHost->SetRuleSource(&session);
            for (int32_t i = 0; i < 3; ++i)
                pHost->AddTrigger(RK_CPU, i, rule.m_strId);
            pHost->m_bTriggersActive = 1;
            pHost->StartTriggerThreads();
            pHost->m_bRunning = 0; // no monitor thread to wait for
        }
        EXPECT_EQ(CTrigger::ScheduledCount(), nScheduledBefore + 6);
        // At most the clock's thread, made at the first start in the process.
        EXPECT_LE(threads(), nThreadsBefore + 1);
    }
    EXPECT_EQ(CTrigger::ScheduledCount(), nScheduledBefore);
}
