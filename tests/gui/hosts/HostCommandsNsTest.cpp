// The host commands against the namespace hosts of scripts/testhosts: the wait for an
// unmonitored host's resources in the running window, a rule made there that fires and mails,
// Cancel against a host whose link is down, the journal over a real ssh that logs on through
// the askpass channel, and a rule removed under two running hosts.
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <cstdlib>
#include <memory>

#include "ProgramRun.h"
#include "SmtpTestServer.h"
#include "TestHosts.h"
#include "TestSupport.h"
#include "app/HostAccess.h"
#include "app/HostTools.h"
#include "common/Messages.h"
#include "common/UserInterface.h"
#include "gui/app/GuiBridge.h"
#include "gui/app/MainWindow.h"
#include "gui/common/HistoryComboBox.h"
#include "gui/common/ListModel.h"
#include "gui/common/WaitDlg.h"
#include "gui/hosts/HostCommands.h"
#include "gui/hosts/RuleDlg.h"
#include "gui/hosts/TriggersDlg.h"
#include "hosts/Session.h"
#include "notify/Notification.h"
#include "settings/Settings.h"

using namespace qv;
using namespace qv::gui;

namespace
{
// Upper bound for every wait that depends on the real test hosts: the inventory, a mail reaching
// the SMTP test server, the ssh run writing its exit code, and the probes draining after the link
// comes back.
constexpr int kTimeoutMs = 60000;

// Collects the column-0 texts of an item's direct children. A null item yields an empty list, so a
// missing root gives a failed size or contains check rather than a crash.
QStringList Children(const QTreeWidgetItem* pItem)
{
    QStringList arr;
    for (int i = 0; pItem && i < pItem->childCount(); ++i)
        arr << pItem->child(i)->text(0);
    return arr;
}

// Returns the first top-level item whose column-0 text equals the label exactly, or null when no
// root has that text.
QTreeWidgetItem* Root(QTreeWidget* pTree, const QString& strLabel)
{
    for (int i = 0; i < pTree->topLevelItemCount(); ++i)
        if (pTree->topLevelItem(i)->text(0) == strLabel)
            return pTree->topLevelItem(i);
    return nullptr;
}

// Resolves a path such as "&Triggers/&Edit...": the first segment is compared with the action
// text, mnemonic ampersand included, and any remaining segments are rejoined and looked up in that
// action's submenu. Only the first action with matching text is tried at each level, and null
// comes back when a segment is not found or an intermediate action has no submenu.
QAction* FindAction(QMenu* pMenu, const QString& strPath)
{
    const QStringList arrParts = strPath.split('/');
    for (QAction* p : pMenu->actions())
    {
        if (p->text() != arrParts[0])
            continue;
        if (arrParts.size() == 1)
            return p;
        return p->menu() ? FindAction(p->menu(), arrParts.mid(1).join('/')) : nullptr;
    }
    return nullptr;
}

// Texts of every message box the code under test asked for since the last init(), in order. Tests
// check that it is empty or search its entries.
std::vector<std::string> g_arrBoxes;
// Stands in for the message box: records the text and answers at once without showing anything.
// The low four bits of the type select the button set, so MB_YESNO | MB_ICONQUESTION is answered
// IDYES and every other set is answered IDOK.
int RecordBox(QWidget*, const std::string& strText, unsigned nType)
{
    g_arrBoxes.push_back(strText);
    return (nType & 0xF) == MB_YESNO ? IDYES : IDOK;
}
} // namespace

// Runs only where test::LoadTestHosts finds the namespace hosts; otherwise initTestCase skips
// every test. Members are shared by all tests: the host credentials, a temporary directory and one
// SMTP test server.
class CHostCommandsNsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        std::string strError;
        if (!test::LoadTestHosts(m_hosts, strError))
            QSKIP(strError.c_str());
        // Both variables point into the test's temporary directory, so configuration and anything
        // written under the home directory stay out of the user's own.
        setenv("QUORVANE_CONFIG_DIR", (m_dir / "config").c_str(), 1);
        setenv("HOME", m_dir.Path().c_str(), 1);
        Settings& settings = GetSettings();
        settings.QueryInterval = 1;
        settings.IgnoreMinorErrors = true;
        settings.StopNotifications = false;
        settings.DisableNotifications = false;
        // The server has to be running before its port can be copied into the settings, and
        // notifications have to be enabled for the mail test to produce any mail.
        QVERIFY2(m_smtp.Start(strError), strError.c_str());
        settings.SMTPServer = "127.0.0.1";
        settings.SMTPPort = m_smtp.Port();
    }

    // Brings the second host's link back in case the Cancel test stopped between its link-down and
    // link-up. It then waits for the notification workers so pending mail finishes before the SMTP
    // server member goes away, and restores the default SMTP settings.
    void cleanupTestCase()
    {
        test::RunTestHostsScript("link-up qv-host2");
        WaitForNotificationWorkers(30000);
        Settings& settings = GetSettings();
        settings.SMTPServer = kDefaultSmtpServer;
        settings.SMTPPort = kDefaultSmtpPort;
        settings.StopNotifications = true;
    }

    // Clears the recorded boxes so each test's checks see only the boxes it caused.
    void init() { g_arrBoxes.clear(); }

    // Drives the main window end to end. The first host is added with credentials but not
    // monitored, so Triggers/Edit has to wait for an inventory before the triggers dialog opens;
    // the hook fills the dialog, and connecting then makes the rule fire and send mail.
    void EditTriggersInTheWindowWaitsThenTheRuleFiresAndMails()
    {
        CGuiBridge bridge;
        CQtUserInterface ui(bridge, nullptr);
        CSession session;
        session.m_pUi = &ui;
        auto pWindow = std::make_unique<CQuorvaneDlg>(session, nullptr, nullptr);
        ui.SetParentWindow(pWindow.get());
        // Routes bridge messages into the window. It is registered as the main target here and
        // unregistered before the window is destroyed, because both lambdas capture pWindow.
        CQtMessageTarget target(
            bridge, [&](const CMessage& msg) { return pWindow->HandleMessage(msg); },
            [&](const std::vector<CMessage>& arr) { pWindow->HandleMessages(arr); });
        SetMainTarget(&target);

        CHost host;
        host.Setup(m_hosts.strHost1, m_hosts.strUser, m_hosts.strPassword, true, false);
        CHost* pHost = session.AddHost(host);
        pWindow->Rebuild();
        pWindow->HostView()->selectRow(0);
        // Polled because the row selection reaches SelectedHost through the event loop; the host
        // menu is then updated so its actions reflect the selected host.
        QTRY_VERIFY(pWindow->SelectedHost() == 0);
        pWindow->UpdateHostMenu();

        QStringList arrDialogs, arrCpus, arrDisks, arrNets;
        // Called for each host dialog before it runs. The work is posted with a zero-delay timer
        // on the dialog itself, so it executes inside the dialog's own modal loop and is dropped
        // if the dialog is gone.
        pWindow->m_fnBeforeHostDialog = [&](QDialog* pDialog)
        {
            arrDialogs << pDialog->metaObject()->className();
            auto* pTriggers = qobject_cast<CTriggersDlg*>(pDialog);
            if (!pTriggers)
                return;
            QTimer::singleShot(0, pTriggers,
                               [&, pTriggers]
                               {
                                   QTreeWidget* pTree = pTriggers->Tree();
                                   arrCpus = Children(Root(pTree, "CPU"));
                                   arrDisks = Children(Root(pTree, "Disk"));
                                   arrNets = Children(Root(pTree, "Net"));
                                   pTree->setCurrentItem(Root(pTree, "CPU"));
                                   // A rule that holds at once: the host runs processes.
                                   pTriggers->m_fnBeforeRuleDialog = [](QDialog* pRuleDialog)
                                   {
                                       // Metric index 1 combined with value 0 and duration 1,
                                       // while direction and units keep their defaults, gives the
                                       // rule text that the mail check below looks for.
                                       QTimer::singleShot(0, pRuleDialog,
                                                          [pRuleDialog]
                                                          {
                                                              auto* p = static_cast<CRuleDlg*>(
                                                                  pRuleDialog);
                                                              p->MetricBox()->setCurrentIndex(1);
                                                              p->ValueEdit()->setText("0");
                                                              p->DurationEdit()->setText("1");
                                                              p->accept();
                                                          });
                                   };
                                   // OnAdd opens the rule dialog, which the hook above accepts.
                                   // The new rule is item 0 because the session starts without
                                   // rules.
                                   pTriggers->OnAdd();
                                   pTriggers->RuleList()->item(0)->setCheckState(Qt::Checked);
                                   pTriggers->EmailBox()->setChecked(true);
                                   pTriggers->RecipientsBox()->setEditText("ops@example.test");
                                   pTriggers->accept();
                               });
        };
        QAction* pEdit = FindAction(pWindow->HostMenu(), "&Triggers/&Edit...");
        QVERIFY(pEdit && pEdit->isEnabled());
        pEdit->trigger();

        // The wait dialog comes first because the host is not monitored and its resources are
        // unknown; no box means the inventory succeeded.
        QCOMPARE(arrDialogs, QStringList({"qv::gui::CWaitDlg", "qv::gui::CTriggersDlg"}));
        QVERIFY(g_arrBoxes.empty());
        QVERIFY2(arrCpus.size() >= 2 && arrCpus[0] == "All CPUs", qPrintable(arrCpus.join(",")));
        QVERIFY2(arrDisks.size() >= 2, qPrintable(arrDisks.join(",")));
        QVERIFY2(arrNets.contains("eth0"), qPrintable(arrNets.join(",")));
        // Accepting writes exactly one trigger and the e-mail flag into the session's host without
        // starting its monitor.
        QCOMPARE(pHost->GetTriggerCount(), size_t(1));
        QCOMPARE(pHost->m_notification.m_bEmail.load(), 1);
        QVERIFY(!pHost->MonitorRunning());

        // Connected, the rule fires and its e-mail reaches the server.
        pWindow->OnConnect();
        QTRY_VERIFY_WITH_TIMEOUT(!m_smtp.Messages().empty(), kTimeoutMs);
        const std::string strMail = m_smtp.Messages().front();
        QVERIFY2(strMail.find("Rule: Trigger when 'Processes' is above 0 for 1 second.") !=
                     std::string::npos,
                 strMail.c_str());
        QVERIFY(strMail.find("ops@example.test") != std::string::npos);

        // Teardown order: the bridge is closed and the main target cleared before the hosts stop
        // and the window is destroyed, so nothing is routed to a window that no longer exists.
        bridge.Close();
        SetMainTarget(nullptr);
        session.StopAll();
        pWindow.reset();
    }

    // Takes the second host's link down through the test-host script, then runs EditTriggers
    // against it. The hook waits until probes are running and presses Cancel; the command must
    // return at once while those probes are still blocked.
    void CancelAgainstAHostWithItsLinkDownClosesAtOnce()
    {
        QCOMPARE(test::RunTestHostsScript("link-down qv-host2"), 0);
        CSession session;
        CHost host;
        host.Setup(m_hosts.strHost2, m_hosts.strUser, m_hosts.strPassword, true, false);
        CHost* pHost = session.AddHost(host);
        bool bWait = false;
        // Holds the session, no parent widget, the recording box function and the hook that sees
        // each dialog before it runs.
        const CHostCommandContext context{session, nullptr, &RecordBox,
                                          [&](QDialog* pDialog)
                                          {
                                              auto* pWait = qobject_cast<CWaitDlg*>(pDialog);
                                              bWait = pWait != nullptr;
                                              if (!pWait)
                                                  return;
                                              // Cancel once the copy's probes wait for the silent
                                              // host.
                                              auto* pTimer = new QTimer(pWait);
                                              pTimer->setInterval(10);
                                              QObject::connect(pTimer, &QTimer::timeout, pWait,
                                                               [pWait, pTimer]
                                                               {
                                                                   if (CPDH::RunningProbes() == 0)
                                                                       return;
                                                                   pTimer->stop();
                                                                   pWait->CancelButton()->click();
                                                               });
                                              pTimer->start();
                                          }};
        // False means the edit was cancelled, so no triggers dialog ran.
        QVERIFY(!EditTriggers(context, pHost->GetId()));
        QVERIFY(bWait);
        // The copy's probes still wait for the silent host: nobody waited for them.
        QVERIFY(CPDH::RunningProbes() > 0);
        QVERIFY(g_arrBoxes.empty());
        // The link has to be up again before the remaining probes can end within the timeout.
        QCOMPARE(test::RunTestHostsScript("link-up qv-host2"), 0);
        // The copy's thread ends on its own and destroys it.
        QTRY_VERIFY_WITH_TIMEOUT(CPDH::RunningProbes() == 0, kTimeoutMs);
    }

    // Fakes the terminal with a script that logs its arguments and environment, drops its first
    // argument, runs the rest and stores the output and exit code. A wrapped ssh may log on only
    // with the password delivered through the askpass program. The test then checks that the logon
    // succeeded, the host key was recorded, the password never appeared in the arguments or
    // environment, and no message was posted.
    void JournalLogsOnThroughTheAskpassChannel()
    {
        test::CTempDir dir;
        const std::filesystem::path pathBin = dir / "bin", pathOut = dir / "out";
        std::filesystem::create_directories(pathBin);
        std::filesystem::create_directories(pathOut);
        // The terminal: records what it was given, then runs it.
        test::WriteFile(pathBin / kTerminal,
                        "#!/bin/sh\nfor a in \"$@\"; do /usr/bin/printf '%s\\n' \"$a\" >> '" +
                            pathOut.string() + "/args'; done\n/usr/bin/env > '" + pathOut.string() +
                            "/env'\nshift\n\"$@\" > '" + pathOut.string() +
                            "/output' 2>&1 </dev/null\necho $? > '" + pathOut.string() +
                            "/code'\n");
        // Both scripts need execute permission to be found through PATH.
        chmod((pathBin / kTerminal).c_str(), 0755);
        // The real ssh, kept off the machine's known hosts and keys: only the password can log
        // it on, and that comes through the askpass channel.
        test::WriteFile(pathBin / "ssh",
                        "#!/bin/sh\nunset SSH_AUTH_SOCK\nexec /usr/bin/ssh -F /dev/null -o "
                        "UserKnownHostsFile='" +
                            (dir / "known_hosts").string() +
                            "' -o GlobalKnownHostsFile=/dev/null -o PubkeyAuthentication=no "
                            "-o BatchMode=no -o ConnectTimeout=20 \"$@\"\n");
        chmod((pathBin / "ssh").c_str(), 0755);
        // The bin directory goes first so the fake terminal and the ssh wrapper shadow the system
        // ones. /usr/bin and /bin stay on the path for the commands the scripts call.
        const std::string strOldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", (pathBin.string() + ":/usr/bin:/bin").c_str(), 1);
        CToolLaunch launch;
        // The host name fills both address fields, followed by the flag, the user and the
        // password.
        const CToolHost toolHost{m_hosts.strHost1, m_hosts.strHost1, true, m_hosts.strUser,
                                 m_hosts.strPassword};
        // QV_ASKPASS_PATH is the askpass program handed to the launch; an empty string from
        // StartToolLaunch means it started without error.
        QVERIFY(BuildToolLaunch(HT_EVENT_VIEWER, toolHost, QV_ASKPASS_PATH, launch));
        CRecordingMessageTarget messages;
        QCOMPARE(StartToolLaunch(launch, &messages), std::string());
        setenv("PATH", strOldPath.c_str(), 1);
        // The terminal script writes the code file last, so a newline in it means the output file
        // is complete.
        QVERIFY(test::WaitForText(pathOut / "code", "\n", kTimeoutMs));
        const std::string strOutput = test::ReadFile(pathOut / "output");
        // ssh's own failures end with 255; a denied password says so.
        QVERIFY2(test::ReadFile(pathOut / "code") != "255\n", strOutput.c_str());
        QVERIFY2(strOutput.find("Permission denied") == std::string::npos, strOutput.c_str());
        // The new host key was recorded, as the monitor's sessions do.
        QVERIFY(test::ReadFile(dir / "known_hosts").find(m_hosts.strHost1) != std::string::npos);
        for (const char* pszFile : {"args", "env"})
            QVERIFY(test::ReadFile(pathOut / pszFile).find(m_hosts.strPassword) ==
                    std::string::npos);
        QVERIFY(messages.Messages().empty());
    }

    // Two monitored hosts each carry triggers on CPU 0 and CPU 1 using one rule. Removing that
    // rule from a copy of the first host must ask a single question that names only the other
    // host. Because the recorded answer is Yes, the rule and all its triggers disappear from the
    // session, both hosts and the copy, while both monitors keep running.
    void RemovingARuleUsedByTwoRunningHosts()
    {
        CSession session;
        CRule rule;
        // The rule reads: processes below 1 for 1 second.
        rule.Set(RK_CPU, RM_CPU_PROCESSES, RD_BELOW, 1, VU_NONE, 1, DU_SECONDS);
        session.AddRule(rule);
        std::vector<CHost*> arrHosts;
        for (const std::string& strName : {m_hosts.strHost1, m_hosts.strHost2})
        {
            CHost host;
            host.Setup(strName, m_hosts.strUser, m_hosts.strPassword, true, false);
            // Triggers are switched on before monitoring starts, so the monitors run them.
            host.m_bTriggersActive = 1;
            host.AddTrigger(RK_CPU, 0, rule.m_strId);
            host.AddTrigger(RK_CPU, 1, rule.m_strId);
            host.m_notification.SetSettings(false, true, false, "");
            CHost* pHost = session.AddHost(host);
            QVERIFY(pHost->StartMonitoring());
            arrHosts.push_back(pHost);
        }
        // Removal is only exercised once both monitors have produced values.
        for (CHost* pHost : arrHosts)
            QTRY_VERIFY_WITH_TIMEOUT(pHost->ValuesValid(), kTimeoutMs);
        // The dialog edits a copy, as the host commands do, so removal has to reach the session's
        // hosts as well as this copy.
        CHost copy;
        copy = *arrHosts[0];
        CTriggersDlg dlg(session, copy, &RecordBox);
        dlg.RuleList()->item(0)->setSelected(true);
        dlg.RemoveButton()->click();
        QCOMPARE(g_arrBoxes.size(), size_t(1));
        // The other host by the name the window shows (its address's name once it is resolved).
        const std::string strOther = arrHosts[1]->GetName();
        // Enclosing the name in newlines requires it to stand on its own line of the listing.
        QVERIFY2(g_arrBoxes[0].find("\n" + strOther + "\n") != std::string::npos,
                 (g_arrBoxes[0] + " / expected " + strOther).c_str());
        QVERIFY(g_arrBoxes[0].find(arrHosts[0]->GetName() + "\n") == std::string::npos);
        QCOMPARE(session.GetRuleCount(), size_t(0));
        for (CHost* pHost : arrHosts)
        {
            QCOMPARE(pHost->GetTriggerCount(), size_t(0));
            // Removing the rule takes the triggers away without stopping either monitor.
            QVERIFY(pHost->MonitorRunning());
        }
        QCOMPARE(copy.GetTriggerCount(), size_t(0));
        session.StopAll();
    }

private:
    test::CTestHosts m_hosts;
    test::CTempDir m_dir;
    test::CSmtpTestServer m_smtp;
};

QTEST_MAIN(CHostCommandsNsTest)
#include "HostCommandsNsTest.moc"
