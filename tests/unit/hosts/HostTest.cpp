/*
 * Exercises a host's own state and the session operations around its triggers and rules. Single
 * hosts are checked for their defaults, the process-list counter selection, trigger bookkeeping,
 * equality and assignment, same-host matching, list images and display text. Session tests add
 * rules and hosts, start and stop trigger threads, and remove a rule while a dialog holds a host
 * copy, checking that the hosts and the copy lose that rule's triggers. The Triggers dialog's
 * checks and the report position are tested through case tables.
 */
#include <gtest/gtest.h>

#include "HostTestSupport.h"
#include "hosts/Session.h"
#include "settings/Settings.h"

using namespace qv;
using namespace qv::test;

TEST(Host, NewHostShowsPriorityBaseAndHasNoTriggers)
{
    CHost host;
    EXPECT_EQ(host.m_nComboProcesses, 0);
    EXPECT_EQ(host.m_nCounterIndex, 682);
    EXPECT_EQ(host.GetTriggerCount(), 0u);
    EXPECT_EQ(host.m_bTriggersActive, 0);
}

TEST(Host, ProcessListSelectionSetsTheCounterIndex)
{
    // The expected counter index for each process-list selection from 0 to 14, in selection order.
    const int32_t counters[] = {682, 6,   144, 684, 952, 1420, 1422, 1424,
                                186, 180, 178, 28,  184, 784,  680};
    CHost host;
    for (int32_t i = 0; i < 15; ++i)
    {
        host.SetSelComboProcesses(i);
        EXPECT_EQ(host.m_nCounterIndex, counters[i]) << i;
    }
    // 15 or more (or negative) is stored but leaves the counter in force.
    host.SetSelComboProcesses(15);
    EXPECT_EQ(host.m_nComboProcesses, 15);
    // 680 is the counter left by selection 14 in the loop above.
    EXPECT_EQ(host.m_nCounterIndex, 680);
    host.SetSelComboProcesses(-1);
    EXPECT_EQ(host.m_nCounterIndex, 680);
}

TEST(Host, TriggersAreUniquePerKindIndexAndRule)
{
    CHost host;
    // A trigger is identified by kind, index and rule id together; adding one that already exists
    // does not grow the list.
    EXPECT_EQ(host.AddTrigger(RK_CPU, 1, "r1"), 0);
    EXPECT_EQ(host.AddTrigger(RK_CPU, 1, "r1"), 0);
    EXPECT_EQ(host.GetTriggerCount(), 1u);
    host.AddTrigger(RK_CPU, 2, "r1");
    host.AddTrigger(RK_CPU, 1, "R1"); // ids are case-sensitive
    EXPECT_EQ(host.GetTriggerCount(), 3u);
    EXPECT_EQ(host.TriggerExists(RK_CPU, 2, "r1"), 1);
    EXPECT_EQ(host.TriggerExists(RK_DISK, 2, "r1"), -1);
    EXPECT_EQ(host.RemoveTrigger(RK_NET, 0, "r1"), 0); // absent: nothing changes
    EXPECT_EQ(host.GetTriggerCount(), 3u);
    host.RemoveTrigger(RK_CPU, 1, "r1");
    ASSERT_EQ(host.GetTriggerCount(), 2u);
    // After the first trigger is removed, the later ones move up in their old order.
    EXPECT_EQ(host.GetTrigger(0).Index(), 2); // order of the others kept
    EXPECT_EQ(host.GetTrigger(1).RuleId(), "R1");
}

TEST(Host, EqualityAndCopy)
{
    CHost a;
    a.Setup("db&web", "admin", "pw", true, false);
    a.m_nComboDisk = 2;
    a.m_nReportNet = 1;
    a.m_bTriggersActive = 1;
    a.AddTrigger(RK_CPU, 0, "r1");
    a.AddTrigger(RK_MEMORY, 0, "r2");
    a.m_notification.SetSettings(true, false, true, "ops@example.test");
    a.m_notification.m_nExecuted = 4;

    CHost b;
    // Assignment copies the notification's executed count along with the settings and triggers.
    b = a;
    EXPECT_TRUE(a == b);
    EXPECT_EQ(b.m_notification.m_nExecuted, 4u);
    EXPECT_EQ(b.GetTrigger(1).RuleId(), "r2");

    // Same triggers in another order: different.
    CHost c;
    c = a;
    // Removing position 0 and adding "r1" again puts it last, so both hosts hold the same triggers
    // in another order, and equality compares them position by position.
    c.RemoveTrigger(0);
    c.AddTrigger(RK_CPU, 0, "r1");
    EXPECT_FALSE(a == c);

    // Each change alters one compared field on a fresh copy; the e-mail recipient comparison is
    // case-sensitive.
    const std::function<void(CHost&)> changes[] = {
        [](CHost& h) { h.m_bCheckAverage = 1; },
        [](CHost& h) { h.m_nComboCpu = 1; },
        [](CHost& h) { h.m_nComboProcesses = 3; },
        [](CHost& h) { h.m_nReportDisk = 3; },
        [](CHost& h) { h.m_bTriggersActive = 0; },
        [](CHost& h) { h.m_notification.SetSettings(true, false, true, "Ops@example.test"); },
        [](CHost& h) { h.Setup("db&web", "admin", "pw2", true, false); },
    };
    for (const auto& change : changes)
    {
        CHost d;
        d = a;
        change(d);
        EXPECT_FALSE(a == d);
    }
    // The executed count and history take no part.
    CHost e;
    e = a;
    e.m_notification.m_nExecuted = 0;
    EXPECT_TRUE(a == e);
}

TEST(Host, SameHostComparesAddressWithTheOtherName)
{
    CHost byName;
    byName.Setup("server1", "u", "p", true, false);
    byName.m_strAddress = "10.77.1.10";
    CHost byAddress;
    byAddress.Setup("10.77.1.10", "u", "p", true, false);
    // IsSameHost compares this host's resolved address with the other host's name, so the match
    // holds only in one direction.
    EXPECT_TRUE(byName.IsSameHost(byAddress));
    EXPECT_FALSE(byAddress.IsSameHost(byName));

    CHost other;
    other.Setup("server1", "u", "p", false, false);
    // The fourth Setup argument and the user name, compared case-sensitively, must also match.
    EXPECT_FALSE(byName.IsSameHost(other));
    other.Setup("server1", "U", "p", true, false);
    EXPECT_FALSE(byName.IsSameHost(other));
    other.Setup("server1", "u", "p", true, false);
    EXPECT_TRUE(byName.IsSameHost(other));
}

TEST(Host, ListImageFromStateAlertsAndTriggers)
{
    // A nonzero executed count takes precedence over the trigger marker, e.g. running with valid
    // values gives 3 with alerts, 7 with triggers only and 1 with neither.
    struct
    {
        int32_t bValuesValid;
        int32_t bRunning;
        uint32_t nExecuted;
        bool bTriggers;
        int nImage;
    } const cases[] = {
        {1, 1, 2, true, 3},  {1, 1, 0, false, 1}, {1, 1, 0, true, 7},
        {0, 0, 1, false, 4}, {0, 0, 0, false, 2}, {0, 0, 0, true, 8},
        {0, 1, 5, true, 5},  {0, 1, 0, false, 0}, {0, 1, 0, true, 6},
    };
    for (const auto& c : cases)
    {
        CHost host;
        host.m_bValuesValid = c.bValuesValid;
        host.m_bRunning = c.bRunning;
        host.m_notification.m_nExecuted = c.nExecuted;
        if (c.bTriggers)
            host.AddTrigger(RK_CPU, 0, "r");
        EXPECT_EQ(host.GetListImage(), c.nImage);
        // The running flag is cleared before the host is destroyed, so destruction does not wait
        // for a monitor thread that was never started.
        host.m_bRunning = 0;
    }
}

TEST(Host, DisplayTextFollowsShowIp)
{
    CHost host;
    host.Setup("web01", "", "", false, false);
    EXPECT_EQ(host.GetDisplayText(), "web01");
    // ShowIP is a global setting, so it is switched back off at the end to leave later tests
    // unaffected.
    GetSettings().ShowIP = true;
    EXPECT_EQ(host.GetDisplayText(), "web01"); // no address yet
    host.m_strAddress = "10.0.0.5";
    EXPECT_EQ(host.GetDisplayText(), "10.0.0.5");
    GetSettings().ShowIP = false;
    EXPECT_EQ(host.GetDisplayText(), "web01");
}

TEST(Host, StartingTriggersDropsDanglingRulesOnlyWhenActive)
{
    CSession session;
    CRule rule;
    rule.Set(RK_MEMORY, RM_MEM_USED, RD_ABOVE, 1, VU_GB, 1, DU_HOURS);
    session.AddRule(rule);
    CHost* pHost = session.AddHost(std::make_unique<CHost>());
    pHost->AddTrigger(RK_CPU, 0, "gone");
    // Only this trigger names a rule the session holds; the other two refer to ids that were never
    // added.
    pHost->AddTrigger(RK_MEMORY, 0, rule.m_strId);
    pHost->AddTrigger(RK_DISK, 1, "gone-too");
    pHost->m_notification.m_nExecuted = 2;
    pHost->m_notification.m_arrHistory = {"a", "b"};

    // Inactive: nothing starts, nothing is dropped or reset.
    pHost->StartTriggerThreads();
    EXPECT_EQ(pHost->GetTriggerCount(), 3u);
    EXPECT_EQ(pHost->m_notification.m_nExecuted, 2u);
    EXPECT_FALSE(pHost->GetTrigger(1).IsRunning());

    pHost->m_bTriggersActive = 1;
    // With triggers active, starting drops every trigger whose rule is missing from the session
    // and clears the executed count and the history.
    pHost->StartTriggerThreads();
    ASSERT_EQ(pHost->GetTriggerCount(), 1u);
    EXPECT_EQ(pHost->GetTrigger(0).RuleId(), rule.m_strId);
    EXPECT_EQ(pHost->m_notification.m_nExecuted, 0u);
    EXPECT_TRUE(pHost->m_notification.History().empty());
    // The monitor is not running: the thread ends at once by itself.
    pHost->KillTriggerThreads(true);
    EXPECT_FALSE(pHost->GetTrigger(0).IsRunning());
}

TEST(Host, RemovingARuleAsksAboutOtherHostsAndRemovesEveryTrigger)
{
    CSession session;
    CRule rule;
    rule.Set(RK_DISK, RM_DISK_FREE, RD_BELOW, 10, VU_PERCENT, 5, DU_MINUTES);
    session.AddRule(rule);
    CHost* pEdited = session.AddHost(std::make_unique<CHost>());
    pEdited->Setup("edited", "", "", false, false);
    pEdited->AddTrigger(RK_DISK, 1, rule.m_strId);
    pEdited->AddTrigger(RK_DISK, 2, rule.m_strId);
    CHost* pOther = session.AddHost(std::make_unique<CHost>());
    pOther->Setup("db02", "", "", false, false);
    pOther->AddTrigger(RK_DISK, 0, rule.m_strId);
    CHost* pUnrelated = session.AddHost(std::make_unique<CHost>());
    pUnrelated->Setup("idle", "", "", false, false);

    // The question lists every other host that uses the rule, leaving out the named host and hosts
    // without that rule, then asks for confirmation; with no other user only the confirmation
    // remains.
    EXPECT_EQ(session.RuleRemovalQuestion(rule.m_strId, "edited"),
              "This rule is also being used by the following hosts:\n\ndb02\n\n\n"
              "Are you sure you want to delete the selected rule?");
    EXPECT_EQ(session.RuleRemovalQuestion("other", "edited"),
              "Are you sure you want to delete the selected rule?");

    CHost dialogCopy;
    dialogCopy = *pEdited;
    // The rule is removed from the session, from every host's trigger list and from the dialog's
    // copy passed in.
    session.RemoveRule(rule.m_strId, &dialogCopy);
    EXPECT_EQ(session.GetRuleCount(), 0u);
    EXPECT_EQ(pEdited->GetTriggerCount(), 0u);
    EXPECT_EQ(pOther->GetTriggerCount(), 0u);
    EXPECT_EQ(dialogCopy.GetTriggerCount(), 0u);
}

TEST(Host, TriggersDialogChecks)
{
    // Checks run in order: with no triggers nothing is reported; otherwise at least one
    // notification kind is needed, then e-mail needs a server before recipients are checked.
    // Recipients are split on commas and semicolons and may use the name-and-angle-bracket form;
    // line breaks, stray or empty brackets, empty entries, a trailing separator and a blank list
    // are refused.
    const struct
    {
        size_t nTriggers;
        bool bAudio, bVisual, bEmail;
        const char* pszRecipients;
        const char* pszServer;
        const char* pszMessage;
    } cases[] = {
        {1, false, false, false, "", "smtp", kMsgNoNotification},
        {0, false, false, false, "", "", ""},
        {1, false, false, true, "", "", kMsgNoSmtpServer},
        {1, false, false, true, "", "smtp", kMsgNoRecipients},
        {1, true, false, true, "a@b", "smtp", ""},
        {2, false, true, false, "", "", ""},
        // Lists the mail client would refuse at every firing.
        {1, false, false, true, "a@b,c@d; Ann Lee <ann@x.org>", "smtp", ""},
        {1, false, false, true, "a@b\r\nRCPT TO:<x@y>", "smtp", kMsgNoRecipients},
        {1, false, false, true, "a@b\n", "smtp", kMsgNoRecipients},
        {1, false, false, true, "a<b@c", "smtp", kMsgNoRecipients},
        {1, false, false, true, "a>b@c", "smtp", kMsgNoRecipients},
        {1, false, false, true, "Ann <>", "smtp", kMsgNoRecipients},
        {1, false, false, true, "a@b,,c@d", "smtp", kMsgNoRecipients},
        {1, false, false, true, "a@b,", "smtp", kMsgNoRecipients},
        {1, false, false, true, " ; ", "smtp", kMsgNoRecipients},
        {1, true, false, false, "a@b,,\n", "smtp", ""}, // not used without e-mail
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckNotificationSettings(c.nTriggers, c.bAudio, c.bVisual, c.bEmail,
                                            c.pszRecipients, c.pszServer),
                  c.pszMessage)
            << c.pszRecipients;
    // The NUL that a C string cannot carry.
    EXPECT_EQ(CheckNotificationSettings(1, false, false, true, std::string("a@b\0c", 5), "smtp"),
              kMsgNoRecipients);
}

TEST(Host, ReportPositionStaysInsideTheList)
{
    // A position is kept only when it lies in 0 to count-1; a negative or too large position, or
    // any position in an empty list, falls back to 0.
    const struct
    {
        int32_t nPosition;
        size_t nCount;
        int32_t nResult;
    } cases[] = {{0, 3, 0}, {2, 3, 2}, {3, 3, 0}, {-1, 3, 0}, {5, 0, 0}, {0, 0, 0}, {1, 1, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(ReportPositionInList(c.nPosition, c.nCount), c.nResult)
            << c.nPosition << " of " << c.nCount;
}

TEST(Host, RemovingARuleUnderTwoHostsWithRunningTriggers)
{
    CSession session;
    CRule rule, kept;
    rule.Set(RK_CPU, RM_CPU_LOAD, RD_ABOVE, 99, VU_PERCENT, 1, DU_HOURS);
    kept.Set(RK_CPU, RM_CPU_LOAD, RD_BELOW, 1, VU_PERCENT, 1, DU_HOURS);
    session.AddRule(rule);
    session.AddRule(kept);
    std::vector<CHost*> arrHosts;
    for (const char* pszName : {"first", "second"})
    {
        auto pNew = std::make_unique<CHost>();
        test::MakeConnected(*pNew, pszName);
        // Each host gets three triggers for the removed rule and one for the kept rule, all
        // started through StartTriggerThreads.
        for (int32_t i = 0; i < 3; ++i)
            pNew->AddTrigger(RK_CPU, i, rule.m_strId);
        pNew->AddTrigger(RK_CPU, 0, kept.m_strId);
        pNew->m_bTriggersActive = 1;
        CHost* pHost = session.AddHost(std::move(pNew));
        pHost->StartTriggerThreads();
        arrHosts.push_back(pHost);
    }
    for (CHost* pHost : arrHosts)
        for (size_t i = 0; i < pHost->GetTriggerCount(); ++i)
            EXPECT_TRUE(pHost->GetTrigger(i).IsRunning());
    // The Triggers dialog's copy of the first host, as the dialog removes the rule.
    CHost copy;
    copy = *arrHosts[0];
    // "first" is the host being edited, so only "second" is listed.
    EXPECT_EQ(session.RuleRemovalQuestion(rule.m_strId, "first"),
              std::string("This rule is also being used by the following hosts:\n\nsecond\n\n\n") +
                  kMsgDeleteRule);
    session.RemoveRule(rule.m_strId, &copy);
    // Only the kept rule remains, and the copy keeps only its trigger for it.
    EXPECT_EQ(session.GetRuleCount(), 1u);
    EXPECT_EQ(copy.GetTriggerCount(), 1u);
    // The copy's trigger carries the running flag but has no thread: stopping it ends at once
    // (and so does the copy's destruction).
    EXPECT_TRUE(copy.GetTrigger(0).IsRunning());
    copy.KillTriggerThreads(true);
    for (CHost* pHost : arrHosts)
    {
        ASSERT_EQ(pHost->GetTriggerCount(), 1u);
        EXPECT_EQ(pHost->GetTrigger(0).RuleId(), kept.m_strId);
        EXPECT_TRUE(pHost->GetTrigger(0).IsRunning());
        // The kept triggers are untouched by the removal and still run until they are stopped
        // here.
        pHost->KillTriggerThreads(true);
        pHost->m_bRunning = 0; // no monitor thread to wait for
    }
}
