/*
 * Tests the rule dialog, the triggers dialog and the host settings dialog, plus the host commands
 * and window menu that open them. These tests run against the local workstation or fake platforms
 * rather than network hosts. Dialogs get a CBoxRecorder function, so message boxes are recorded
 * and answered from a queue. Commands get a hook that sees each dialog before it runs and drives
 * it through a zero-delay timer posted to the dialog. Host records receive resource lists through
 * GiveInstances, as a connection would supply them, and CSilentPlatform holds probes until it is
 * released so Cancel can be tested while a probe is blocked.
 */
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "FakeMonitorPlatform.h"
#include "RecordingProgram.h"
#include "TestSupport.h"
#include "app/HostTools.h"
#include "common/MessageTarget.h"
#include "common/UserInterface.h"
#include "gui/app/GuiBridge.h"
#include "gui/app/MainWindow.h"
#include "gui/common/HistoryComboBox.h"
#include "gui/common/ListModel.h"
#include "gui/common/WaitDlg.h"
#include "gui/hosts/HostCommands.h"
#include "gui/hosts/HostSettingsDlg.h"
#include "gui/hosts/RuleDlg.h"
#include "gui/hosts/TriggersDlg.h"
#include "hosts/Session.h"
#include "platform/registry/RegistryStore.h"
#include "settings/Settings.h"

using namespace qv;
using namespace qv::gui;

namespace
{
// Upper bound for waits on the workstation monitor, the silent platform draining and the recorded
// program run.
constexpr int kTimeoutMs = 30000;

// Message boxes as the dialogs ask for them: recorded, answered from a queue (Yes, then OK).
struct CBoxRecorder
{
    // arrTexts and arrTypes are parallel: entry i holds the text and type of the i-th box. Tests
    // clear or inspect them between steps.
    std::vector<std::string> arrTexts;
    std::vector<unsigned> arrTypes;
    // Consumed from the front. With {IDNO}, the first box is answered No and any later Yes/No box
    // falls back to Yes.
    std::vector<int> arrAnswers;

    // The lambda captures this, so the recorder must outlive every dialog or context that holds
    // the function; each test declares it before those objects.
    BoxFunction Function()
    {
        return [this](QWidget*, const std::string& strText, unsigned nType)
        {
            arrTexts.push_back(strText);
            arrTypes.push_back(nType);
            if (arrAnswers.empty())
                return (nType & 0xF) == MB_YESNO ? IDYES : IDOK;
            const int n = arrAnswers.front();
            arrAnswers.erase(arrAnswers.begin());
            return n;
        };
    }
};

// Lists a combo box's item texts in order, for comparison with expected lists.
QStringList Items(const QComboBox* pBox)
{
    QStringList arr;
    for (int i = 0; i < pBox->count(); ++i)
        arr << pBox->itemText(i);
    return arr;
}

// Unlike a null-tolerant variant, this one requires a non-null item.
QStringList Children(const QTreeWidgetItem* pItem)
{
    QStringList arr;
    for (int i = 0; i < pItem->childCount(); ++i)
        arr << pItem->child(i)->text(0);
    return arr;
}

QTreeWidgetItem* Root(QTreeWidget* pTree, const QString& strLabel)
{
    for (int i = 0; i < pTree->topLevelItemCount(); ++i)
        if (pTree->topLevelItem(i)->text(0) == strLabel)
            return pTree->topLevelItem(i);
    return nullptr;
}

// Passes the arguments to CRule::Set in its order: kind, metric, direction, value, unit, duration
// and duration unit.
CRule MakeRule(int32_t nKind, int32_t nMetric, int32_t nDirection, uint32_t nValue, int32_t nUnit,
               uint32_t nDuration, int32_t nDurationUnit)
{
    CRule rule;
    rule.Set(nKind, nMetric, nDirection, nValue, nUnit, nDuration, nDurationUnit);
    return rule;
}

// A host record that knows two CPUs, one disk and one adapter, as after a connection.
void GiveInstances(CHost& host, bool bDisks = true)
{
    // "_Total" leads each list. The triggers tree shows {"_Total", "0", "1"} as "All CPUs", "CPU
    // #1" and "CPU #2", so tree index n is list index n.
    host.m_arrCpus = {"_Total", "0", "1"};
    // With bDisks false the host knows no disks at all, and the triggers dialog drops its Disk
    // root.
    host.m_arrDisks = bDisks ? std::vector<std::string>{"_Total", "/"} : std::vector<std::string>{};
    host.m_arrNets = {"_Total", "eth0"};
}

// Probes that wait until the test lets them go: a host that does not answer.
class CSilentPlatform : public test::CFakeMonitorPlatform
{
public:
    // Blocks until Release, then reports failure with a log line and the result 2.
    int ProbePort(const std::string&, int, int, std::string& strLog) override
    {
        Block();
        strLog = "no answer";
        return 2;
    }
    int ProbeMachine(const std::string&, int) override
    {
        Block();
        return 2;
    }
    // Sets the flag under the mutex and wakes every blocked probe. The flag is never reset, so
    // probes that start later pass straight through.
    void Release()
    {
        std::lock_guard lock(m_mutex);
        m_bReleased = true;
        m_cv.notify_all();
    }
    // Counts threads currently inside Block. It is atomic so the GUI thread can poll it without
    // taking the mutex.
    int Waiting() const { return m_nWaiting; }

private:
    // The predicate form of wait re-checks the flag, which covers a release before the wait begins
    // and spurious wake-ups. The counter is changed under the lock on both sides of the wait.
    void Block()
    {
        std::unique_lock lock(m_mutex);
        ++m_nWaiting;
        m_cv.wait(lock, [this] { return m_bReleased; });
        --m_nWaiting;
    }
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bReleased = false;
    std::atomic<int> m_nWaiting{0};
};

// Resolves a "/"-separated menu path segment by segment, mnemonic ampersands included. Only the
// first action with matching text is tried at each level; null comes back on a miss or when an
// intermediate action has no submenu.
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

// The window with the workstation as its one host, not monitored.
struct CWindowFixture
{
    // Member order matters: ui refers to bridge, and the window takes the session. The destructor
    // closes the bridge and stops the session before destroying the window.
    CGuiBridge bridge;
    CQtUserInterface ui{bridge, nullptr};
    CSession session;
    std::unique_ptr<CQuorvaneDlg> pWindow;
    CHost* pHost = nullptr;

    // The session's interface is set before the window is built. Rebuild puts the host's row into
    // the view before row 0 is selected.
    CWindowFixture()
    {
        session.m_pUi = &ui;
        pWindow = std::make_unique<CQuorvaneDlg>(session, nullptr, nullptr);
        CHost host;
        host.Setup("127.0.0.1", "", "", false, false);
        pHost = session.AddHost(host);
        pWindow->Rebuild();
        pWindow->HostView()->selectRow(0);
    }
    ~CWindowFixture()
    {
        bridge.Close();
        session.StopAll();
        pWindow.reset();
    }
};
} // namespace

class CHostDialogsTest : public QObject
{
    Q_OBJECT

private slots:
    // Configuration and home point into the temporary directory, so history stores and settings
    // stay out of the user's.
    void initTestCase()
    {
        setenv("QUORVANE_CONFIG_DIR", (m_dir / "config").c_str(), 1);
        setenv("HOME", m_dir.Path().c_str(), 1);
    }

    // Resets settings that single tests change, such as the SMTP server that
    // TriggersOkChecksInOrder sets per case.
    void init()
    {
        GetSettings().SMTPServer = "127.0.0.1";
        GetSettings().ShowIP = false;
    }

    // For each resource kind the Add Rule dialog shows its caption as the label prints it, leading
    // spaces included. It also shows that kind's metrics and directions, and the units of the
    // first metric with the first unit current. Connection has no unit or value to edit, so both
    // controls are disabled; the duration units are the same for every kind.
    void RuleDialogOffersMetricsAndUnitsOfItsKind()
    {
        CSession session;
        CBoxRecorder boxes;
        struct CCase
        {
            int32_t nKind;
            const char* pszCaption;
            QStringList arrMetrics;
            QStringList arrDirections;
            QStringList arrFirstUnits;
            bool bUnitEnabled;
        };
        const CCase arrCases[] = {
            {RK_CPU,
             "       CPU",
             {"load", "processes", "threads"},
             {"above", "below"},
             {"%"},
             true},
            {RK_DISK,
             "       Disk",
             {"read", "write", "free"},
             {"above", "below"},
             {"%", "B/s", "kB/s", "MB/s", "GB/s", "TB/s", "PB/s"},
             true},
            {RK_NET,
             "       Net",
             {"receive", "send", "link"},
             {"above", "below"},
             {"%", "B/s", "kB/s", "MB/s", "GB/s", "TB/s", "PB/s"},
             true},
            {RK_MEMORY,
             "       Memory",
             {"used", "pages/s", "pagefile"},
             {"above", "below"},
             {"B", "kB", "MB", "GB", "TB", "PB"},
             true},
            {RK_CONNECTION, "       Connection", {"connection"}, {"lost", "kept"}, {"%"}, false},
        };
        for (const CCase& c : arrCases)
        {
            // A null rule opens the dialog in add mode.
            CRuleDlg dlg(session, c.nKind, nullptr, boxes.Function());
            QCOMPARE(dlg.windowTitle(), QString("Add Rule"));
            QCOMPARE(dlg.KindLabel()->text(), QString(c.pszCaption));
            QCOMPARE(Items(dlg.MetricBox()), c.arrMetrics);
            QCOMPARE(Items(dlg.DirectionBox()), c.arrDirections);
            QCOMPARE(Items(dlg.UnitBox()), c.arrFirstUnits);
            QCOMPARE(dlg.UnitBox()->currentIndex(), 0);
            QCOMPARE(dlg.UnitBox()->isEnabled(), c.bUnitEnabled);
            QCOMPARE(dlg.ValueEdit()->isEnabled(), c.nKind != RK_CONNECTION);
            QCOMPARE(Items(dlg.DurationUnitBox()), QStringList({"seconds", "minutes", "hours"}));
        }
        // The unit list follows the metric.
        CRuleDlg dlg(session, RK_CPU, nullptr, boxes.Function());
        // The CPU processes metric is a plain count: its unit list is a single empty entry and the
        // box is disabled.
        dlg.MetricBox()->setCurrentIndex(1);
        QCOMPARE(Items(dlg.UnitBox()), QStringList({""}));
        QVERIFY(!dlg.UnitBox()->isEnabled());
        CRuleDlg dlgNet(session, RK_NET, nullptr, boxes.Function());
        // The Net link metric switches from byte rates to bit rates.
        dlgNet.MetricBox()->setCurrentIndex(2);
        QCOMPARE(Items(dlgNet.UnitBox()),
                 QStringList({"bps", "kbps", "Mbps", "Gbps", "Tbps", "Pbps"}));
        CRuleDlg dlgConnection(session, RK_CONNECTION, nullptr, boxes.Function());
        // A connection rule starts with the value 100.
        QCOMPARE(dlgConnection.ValueEdit()->text(), QString("100"));
        QVERIFY(boxes.arrTexts.empty());
    }

    // The dialog rejects malformed numbers and a rule equal to an existing one. An edit that ends
    // up equal to another rule is accepted and keeps its id.
    void RuleDialogRefusesBadNumbersAndDuplicates()
    {
        CSession session;
        session.AddRule(MakeRule(RK_NET, RM_NET_RECEIVE, RD_ABOVE, 1024, VU_KBS, 60, DU_SECONDS));
        CBoxRecorder boxes;
        auto fill = [](CRuleDlg& dlg, const char* pszValue, const char* pszDuration)
        {
            dlg.ValueEdit()->setText(pszValue);
            dlg.DurationEdit()->setText(pszDuration);
        };
        // Each case has to fail the positive-integer check. The cases are: an empty value, a
        // negative value, a fraction, 4294967296 (one past the unsigned 32-bit range), a
        // non-numeric duration, an empty duration, a trailing space and a leading plus sign.
        const struct
        {
            const char* pszValue;
            const char* pszDuration;
        } arrBad[] = {{"", "1"},  {"-1", "1"}, {"1.5", "1"}, {"4294967296", "1"},
                      {"1", "x"}, {"1", ""},   {"1 ", "+1"}};
        for (const auto& c : arrBad)
        {
            CRuleDlg dlg(session, RK_NET, nullptr, boxes.Function());
            fill(dlg, c.pszValue, c.pszDuration);
            // Cleared after construction, so only the boxes raised by accept are compared; exactly
            // one box is expected.
            boxes.arrTexts.clear();
            dlg.accept();
            QCOMPARE(dlg.result(), int(QDialog::Rejected));
            QCOMPARE(boxes.arrTexts, std::vector<std::string>{kMsgPositiveInteger});
        }
        // 1 MB/s for 1 minute is the rule that exists.
        CRuleDlg dlgAdd(session, RK_NET, nullptr, boxes.Function());
        fill(dlgAdd, "1", "1");
        dlgAdd.UnitBox()->setCurrentIndex(dlgAdd.UnitBox()->findText("MB/s"));
        // Index 1 of the duration units is minutes. The existing rule is 1024 kB/s for 60 seconds,
        // so the duplicate check must compare normalized amounts: 1 MB/s equals 1024 kB/s and 1
        // minute equals 60 seconds.
        dlgAdd.DurationUnitBox()->setCurrentIndex(1);
        boxes.arrTexts.clear();
        dlgAdd.accept();
        QCOMPARE(dlgAdd.result(), int(QDialog::Rejected));
        QCOMPARE(boxes.arrTexts, std::vector<std::string>{kMsgRuleDuplicate});
        // Below instead of above is another rule.
        dlgAdd.DirectionBox()->setCurrentIndex(1);
        boxes.arrTexts.clear();
        dlgAdd.accept();
        // Once accepted, the rule carries its readable text and a fresh id distinct from the
        // existing rule's.
        QCOMPARE(dlgAdd.result(), int(QDialog::Accepted));
        QVERIFY(boxes.arrTexts.empty());
        QCOMPARE(QString::fromStdString(dlgAdd.Rule().m_strText),
                 QString("Trigger when 'Receive' is below 1MB/s for 1 minute"));
        QVERIFY(dlgAdd.Rule().m_strId != session.GetRule(0).m_strId);

        // Editing a rule into a duplicate is accepted and keeps its id.
        const CRule other = MakeRule(RK_NET, RM_NET_SEND, RD_ABOVE, 5, VU_PERCENT, 2, DU_HOURS);
        session.AddRule(other);
        // Passing the rule opens edit mode, prefilled from it. The edit then turns it into receive
        // at 1024 kB/s for 60 seconds, equal to the first rule.
        CRuleDlg dlgEdit(session, RK_NET, &other, boxes.Function());
        QCOMPARE(dlgEdit.windowTitle(), QString("Edit Rule"));
        QCOMPARE(dlgEdit.MetricBox()->currentText(), QString("send"));
        QCOMPARE(dlgEdit.ValueEdit()->text(), QString("5"));
        QCOMPARE(dlgEdit.DurationUnitBox()->currentText(), QString("hours"));
        dlgEdit.MetricBox()->setCurrentIndex(0);
        fill(dlgEdit, "1024", "60");
        dlgEdit.UnitBox()->setCurrentIndex(dlgEdit.UnitBox()->findText("kB/s"));
        dlgEdit.DurationUnitBox()->setCurrentIndex(0);
        dlgEdit.accept();
        QCOMPARE(dlgEdit.result(), int(QDialog::Accepted));
        QCOMPARE(dlgEdit.Rule().m_strId, other.m_strId);
        QCOMPARE(dlgEdit.Rule().m_nMetric, int32_t(RM_NET_RECEIVE));
    }

    // The host has no disks and one trigger on CPU index 2. The tree has to drop the Disk root,
    // start on the expanded CPU root, and mark only the items that carry triggers. Checking or
    // unchecking a rule changes only the current item's trigger.
    void TriggersTreeChecksAndMarks()
    {
        CSession session;
        const CRule cpuRule =
            MakeRule(RK_CPU, RM_CPU_LOAD, RD_ABOVE, 90, VU_PERCENT, 5, DU_MINUTES);
        const CRule memRule =
            MakeRule(RK_MEMORY, RM_MEM_PAGEFILE, RD_ABOVE, 50, VU_PERCENT, 1, DU_SECONDS);
        session.AddRule(cpuRule);
        session.AddRule(memRule);
        CHost host;
        host.Setup("nshost", "", "", false, false);
        GiveInstances(host, false);
        host.AddTrigger(RK_CPU, 2, cpuRule.m_strId);
        CBoxRecorder boxes;
        // A registry store in the temporary directory, handed to the dialog for its stored
        // history.
        reg::CRegistryStore store(m_dir / "triggers.sqlite");
        CTriggersDlg dlg(session, host, boxes.Function(), nullptr, &store);
        QCOMPARE(dlg.windowTitle(), QString("Triggers [nshost]"));

        QTreeWidget* pTree = dlg.Tree();
        QStringList arrRoots;
        for (int i = 0; i < pTree->topLevelItemCount(); ++i)
            arrRoots << pTree->topLevelItem(i)->text(0);
        // No disks known: the Disk root is gone.
        QCOMPARE(arrRoots, QStringList({"CPU", "Net", "Memory", "Connection"}));
        QTreeWidgetItem* pCpu = Root(pTree, "CPU");
        QCOMPARE(Children(pCpu), QStringList({"All CPUs", "CPU #1", "CPU #2"}));
        QVERIFY(pCpu->isExpanded());
        QCOMPARE(pTree->currentItem(), pCpu);
        QCOMPARE(dlg.ResourceLabel()->text(), QString("CPU"));
        // CPU #2 is child 2, matching the trigger added at index 2; the root itself, at index 0,
        // has no trigger.
        QVERIFY(CTriggersDlg::IsMarked(pCpu->child(2)));
        QVERIFY(!CTriggersDlg::IsMarked(pCpu));
        QVERIFY(!CTriggersDlg::IsMarked(pCpu->child(1)));

        // Root selected (index 0): the CPU rule is listed unchecked.
        QCOMPARE(dlg.RuleList()->count(), 1);
        QCOMPARE(dlg.RuleList()->item(0)->text(),
                 QString("Trigger when 'Load' is above 90% for 5 minutes"));
        QCOMPARE(dlg.RuleList()->item(0)->checkState(), Qt::Unchecked);
        // Edit stays disabled until a rule is selected; selecting one enables Edit and Remove
        // together.
        QVERIFY(!dlg.EditButton()->isEnabled());
        dlg.RuleList()->item(0)->setSelected(true);
        QVERIFY(dlg.EditButton()->isEnabled() && dlg.RemoveButton()->isEnabled());

        // CPU #2 shows its trigger; unchecking removes that one only.
        pTree->setCurrentItem(pCpu->child(2));
        QCOMPARE(dlg.ResourceLabel()->text(), QString("CPU #2"));
        QCOMPARE(dlg.RuleList()->item(0)->checkState(), Qt::Checked);
        // Added straight to the host while the dialog is open. After the uncheck only the index 2
        // trigger is gone, and CPU #1 now shows a mark for this trigger.
        host.AddTrigger(RK_CPU, 1, cpuRule.m_strId);
        dlg.RuleList()->item(0)->setCheckState(Qt::Unchecked);
        QVERIFY(host.TriggerExists(RK_CPU, 2, cpuRule.m_strId) < 0);
        QVERIFY(host.TriggerExists(RK_CPU, 1, cpuRule.m_strId) >= 0);
        QVERIFY(!CTriggersDlg::IsMarked(pCpu->child(2)));
        QVERIFY(CTriggersDlg::IsMarked(pCpu->child(1)));

        // Memory: a root without children, index 0, marked with its trigger.
        QTreeWidgetItem* pMemory = Root(pTree, "Memory");
        pTree->setCurrentItem(pMemory);
        QCOMPARE(dlg.RuleList()->count(), 1);
        dlg.RuleList()->item(0)->setCheckState(Qt::Checked);
        QVERIFY(host.TriggerExists(RK_MEMORY, 0, memRule.m_strId) >= 0);
        QVERIFY(CTriggersDlg::IsMarked(pMemory));
        // The count covers the CPU #1 trigger plus the new Memory trigger.
        QCOMPARE(host.GetTriggerCount(), size_t(2));
        QVERIFY(boxes.arrTexts.empty());
    }

    // One rule is used by three session hosts: other1 on two CPUs, other2 and the edited host on
    // one each. The dialog edits a copy of the third host and drives add, edit, a refused delete,
    // an accepted delete, and the short question for an unused rule.
    void TriggersAddEditAndRemoveRules()
    {
        CSession session;
        const CRule rule = MakeRule(RK_CPU, RM_CPU_LOAD, RD_ABOVE, 90, VU_PERCENT, 5, DU_MINUTES);
        session.AddRule(rule);
        // Two other hosts use the rule, on two resources of one of them.
        CHost* pOther1 = session.AddHost(CHost());
        pOther1->Setup("other1", "", "", false, false);
        pOther1->AddTrigger(RK_CPU, 0, rule.m_strId);
        pOther1->AddTrigger(RK_CPU, 1, rule.m_strId);
        CHost* pOther2 = session.AddHost(CHost());
        pOther2->Setup("other2", "", "", false, false);
        pOther2->AddTrigger(RK_CPU, 0, rule.m_strId);
        CHost* pEdited = session.AddHost(CHost());
        pEdited->Setup("nshost", "", "", false, false);
        pEdited->AddTrigger(RK_CPU, 0, rule.m_strId);
        CHost copy;
        copy = *pEdited;
        GiveInstances(copy);
        CBoxRecorder boxes;
        reg::CRegistryStore store(m_dir / "triggers.sqlite");
        CTriggersDlg dlg(session, copy, boxes.Function(), nullptr, &store);

        // Add through the Add Rule dialog, driven before it runs.
        dlg.m_fnBeforeRuleDialog = [](QDialog* pDialog)
        {
            QTimer::singleShot(0, pDialog,
                               [pDialog]
                               {
                                   auto* pRule = static_cast<CRuleDlg*>(pDialog);
                                   pRule->ValueEdit()->setText("50");
                                   pRule->DurationEdit()->setText("10");
                                   pRule->accept();
                               });
        };
        // The added rule lands in the session and is listed second in the CPU root's list.
        dlg.OnAdd();
        QCOMPARE(session.GetRuleCount(), size_t(2));
        QCOMPARE(dlg.RuleList()->count(), 2);
        QCOMPARE(dlg.RuleList()->item(1)->text(),
                 QString("Trigger when 'Load' is above 50% for 10 seconds"));
        // Edit it into 60% for 10 seconds.
        dlg.RuleList()->item(1)->setSelected(true);
        dlg.m_fnBeforeRuleDialog = [](QDialog* pDialog)
        {
            QTimer::singleShot(0, pDialog,
                               [pDialog]
                               {
                                   auto* pRule = static_cast<CRuleDlg*>(pDialog);
                                   pRule->ValueEdit()->setText("60");
                                   pRule->accept();
                               });
        };
        // Saved so the edit can be shown to keep the rule's id.
        const std::string strAddedId = session.GetRule(1).m_strId;
        dlg.OnEdit();
        QCOMPARE(session.GetRule(1).m_strId, strAddedId);
        QCOMPARE(dlg.RuleList()->item(1)->text(),
                 QString("Trigger when 'Load' is above 60% for 10 seconds"));

        // Delete key on the first rule: No keeps everything.
        dlg.RuleList()->clearSelection();
        dlg.RuleList()->item(0)->setSelected(true);
        dlg.RuleList()->setFocus();
        boxes.arrAnswers = {IDNO};
        // The Delete key takes the same path as Remove. The listing names other1 once even though
        // it holds two triggers, and omits the edited host. The No answer leaves both rules in
        // place.
        QTest::keyClick(dlg.RuleList(), Qt::Key_Delete);
        QCOMPARE(boxes.arrTexts.size(), size_t(1));
        QCOMPARE(QString::fromStdString(boxes.arrTexts[0]),
                 QString("This rule is also being used by the following hosts:\n\nother1\nother2\n"
                         "\n\nAre you sure you want to delete the selected rule?"));
        QCOMPARE(boxes.arrTypes[0], MB_YESNO | MB_ICONQUESTION);
        QCOMPARE(session.GetRuleCount(), size_t(2));
        // Yes: the rule and every trigger on it go, in every host and in the copy.
        dlg.RuleList()->item(0)->setSelected(true);
        // The answer queue is empty now, so the recorder answers Yes. The triggers go from the
        // session's hosts, including the edited one, and from the copy, and the CPU root loses its
        // mark.
        dlg.RemoveButton()->click();
        QCOMPARE(session.GetRuleCount(), size_t(1));
        QCOMPARE(dlg.RuleList()->count(), 1);
        QCOMPARE(pOther1->GetTriggerCount(), size_t(0));
        QCOMPARE(pOther2->GetTriggerCount(), size_t(0));
        QCOMPARE(pEdited->GetTriggerCount(), size_t(0));
        QCOMPARE(copy.GetTriggerCount(), size_t(0));
        QVERIFY(!CTriggersDlg::IsMarked(Root(dlg.Tree(), "CPU")));
        // A rule no other host uses asks the short question.
        dlg.RuleList()->item(0)->setSelected(true);
        boxes.arrAnswers = {IDNO};
        // Answered No, so only the question text is checked.
        dlg.OnRemove();
        QCOMPARE(boxes.arrTexts.back(), std::string(kMsgDeleteRule));
    }

    // Pressing OK runs its checks in order, and each case expects the message of the first one
    // that fails. Triggers without any notification fail first, then e-mail without an SMTP
    // server, then e-mail without a valid recipient list. A trailing comma, a stray "<" and an
    // embedded CR LF each count as invalid. No triggers, audio only, or a valid list with a
    // display name are accepted.
    void TriggersOkChecksInOrder()
    {
        CSession session;
        const CRule rule = MakeRule(RK_CPU, RM_CPU_LOAD, RD_ABOVE, 90, VU_PERCENT, 5, DU_MINUTES);
        session.AddRule(rule);
        struct CCase
        {
            bool bTrigger, bAudio, bVisual, bEmail;
            const char* pszRecipients;
            const char* pszServer;
            const char* pszMessage; // empty: accepted
        };
        const CCase arrCases[] = {
            {true, false, false, false, "", "", kMsgNoNotification},
            {true, false, false, true, "", "", kMsgNoSmtpServer},
            {true, false, false, true, "", "127.0.0.1", kMsgNoRecipients},
            {true, false, false, true, "a@x.org,", "127.0.0.1", kMsgNoRecipients},
            {true, false, false, true, "a<b@x.org", "127.0.0.1", kMsgNoRecipients},
            {true, false, false, true, "a@x.org\r\nRCPT TO:<b@y.org>", "127.0.0.1",
             kMsgNoRecipients},
            {false, false, false, false, "", "", ""},
            {true, true, false, false, "", "", ""},
            {true, false, false, true, "a@x.org, Ann <ann@x.org>", "127.0.0.1", ""},
        };
        for (const CCase& c : arrCases)
        {
            // Set per case; init restores it for the next test.
            GetSettings().SMTPServer = c.pszServer;
            CHost host;
            host.Setup("nshost", "", "", false, false);
            GiveInstances(host);
            if (c.bTrigger)
                host.AddTrigger(RK_CPU, 0, rule.m_strId);
            CBoxRecorder boxes;
            // The same store file is reused across cases, so accepted recipient lists accumulate
            // in its history.
            reg::CRegistryStore store(m_dir / "ok.sqlite");
            CTriggersDlg dlg(session, host, boxes.Function(), nullptr, &store);
            dlg.AudioBox()->setChecked(c.bAudio);
            dlg.VisualBox()->setChecked(c.bVisual);
            dlg.EmailBox()->setChecked(c.bEmail);
            // The recipients box is enabled only while e-mail is checked.
            QCOMPARE(dlg.RecipientsBox()->isEnabled(), c.bEmail);
            dlg.RecipientsBox()->setEditText(QString::fromStdString(c.pszRecipients));
            dlg.accept();
            // An empty expected message marks a case that must be accepted with no box.
            const bool bAccepted = *c.pszMessage == 0;
            QCOMPARE(dlg.result(), bAccepted ? int(QDialog::Accepted) : int(QDialog::Rejected));
            QCOMPARE(boxes.arrTexts, bAccepted ? std::vector<std::string>{}
                                               : std::vector<std::string>{c.pszMessage});
            // The e-mail flag is written into the host only when the dialog is accepted with
            // e-mail on.
            QCOMPARE(host.m_notification.m_bEmail.load(), bAccepted && c.bEmail ? 1 : 0);
            if (bAccepted && c.bEmail)
            {
                QCOMPARE(host.m_notification.Recipients(), std::string(c.pszRecipients));
                // Remembered for the next dialog.
                CHistoryComboBox combo(nullptr, &store);
                combo.LoadHistory(
                    kRecipientsPrefix,
                    "Software\\Felmarch Software\\Quorvane\\Settings\\Add Host\\Triggers");
                QVERIFY(combo.findText(c.pszRecipients) >= 0);
            }
        }
    }

    // Stored report positions are checked against the current lists. CPU 2 is in range and kept.
    // Disk 7 is beyond the list and reset to 0, and net -3 is negative and reset to 0. With only
    // "_Total" among the adapters, the net box is disabled; after accept the chosen CPU 1 and both
    // reset positions are written back.
    void HostSettingsKeepPositionsInsideTheLists()
    {
        CHost host;
        host.Setup("nshost", "", "", false, false);
        GiveInstances(host);
        host.m_arrNets = {"_Total"};
        host.m_nReportCpu = 2;
        host.m_nReportDisk = 7; // the host has fewer disks now
        host.m_nReportNet = -3;
        CHostSettingsDlg dlg(host);
        QCOMPARE(dlg.windowTitle(), QString("Host Settings [nshost]"));
        QCOMPARE(Items(dlg.CpuBox()), QStringList({"All CPUs", "CPU #1", "CPU #2"}));
        QCOMPARE(dlg.CpuBox()->currentIndex(), 2);
        QCOMPARE(dlg.DiskBox()->currentIndex(), 0);
        QVERIFY(dlg.DiskBox()->isEnabled());
        QVERIFY(!dlg.NetBox()->isEnabled());
        dlg.CpuBox()->setCurrentIndex(1);
        dlg.accept();
        QCOMPARE(host.m_nReportCpu.load(), 1);
        QCOMPARE(host.m_nReportDisk.load(), 0);
        QCOMPARE(host.m_nReportNet.load(), 0);
    }

    // The workstation host is not monitored and has no values, so EditTriggers shows the wait
    // dialog first. A copy takes the inventory and the triggers dialog then opens. The hook checks
    // the rule on CPU #1 and turns on the visual notification; the session's host gets the trigger
    // and flags without ever running.
    void EditTriggersWaitsForTheWorkstationsResources()
    {
        CSession session;
        const CRule rule = MakeRule(RK_CPU, RM_CPU_LOAD, RD_ABOVE, 99, VU_PERCENT, 1, DU_HOURS);
        session.AddRule(rule);
        CHost* pHost = session.AddHost(CHost());
        pHost->Setup("127.0.0.1", "", "", false, false);
        QVERIFY(!pHost->ValuesValid());
        CBoxRecorder boxes;
        std::vector<QString> arrSeen;
        QStringList arrCpus;
        const CHostCommandContext context{
            session, nullptr, boxes.Function(),
            [&](QDialog* pDialog)
            {
                // The triggers dialog is recorded by its object name and other dialogs by class
                // name, which the expected list below reflects.
                arrSeen.push_back(pDialog->objectName().isEmpty()
                                      ? QString(pDialog->metaObject()->className())
                                      : pDialog->objectName());
                auto* pTriggers = qobject_cast<CTriggersDlg*>(pDialog);
                if (!pTriggers)
                    return;
                QTimer::singleShot(0, pTriggers,
                                   [&, pTriggers]
                                   {
                                       QTreeWidgetItem* pCpu = Root(pTriggers->Tree(), "CPU");
                                       arrCpus = Children(pCpu);
                                       pTriggers->Tree()->setCurrentItem(pCpu->child(1));
                                       pTriggers->RuleList()->item(0)->setCheckState(Qt::Checked);
                                       pTriggers->VisualBox()->setChecked(true);
                                       pTriggers->accept();
                                   });
            }};
        QVERIFY(EditTriggers(context, pHost->GetId()));
        QCOMPARE(arrSeen, std::vector<QString>({"qv::gui::CWaitDlg", "TriggersDialog"}));
        QVERIFY(boxes.arrTexts.empty());
        // One entry per CPU counted in /proc/stat, plus the leading "All CPUs".
        QCOMPARE(arrCpus.size(), int(GetCpuCount()) + 1);
        QCOMPARE(arrCpus[0], QString("All CPUs"));
        QCOMPARE(pHost->GetTriggerCount(), size_t(1));
        QVERIFY(pHost->TriggerExists(RK_CPU, 1, rule.m_strId) >= 0);
        QCOMPARE(pHost->m_notification.m_bVisual.load(), 1);
        QCOMPARE(pHost->m_bTriggersActive.load(), 1);
        // The session's host never ran: the copy did the inventory.
        QVERIFY(!pHost->MonitorRunning());
    }

    // The host is already monitored with a running trigger, so values are valid and no wait dialog
    // appears. Adding a trigger on CPU #1 must leave both triggers running.
    void EditTriggersOfAMonitoredHostWithRunningTriggers()
    {
        CSession session;
        const CRule rule = MakeRule(RK_CPU, RM_CPU_LOAD, RD_ABOVE, 99, VU_PERCENT, 1, DU_HOURS);
        session.AddRule(rule);
        CHost* pHost = session.AddHost(CHost());
        pHost->Setup("127.0.0.1", "", "", false, false);
        pHost->AddTrigger(RK_CPU, 0, rule.m_strId);
        pHost->m_bTriggersActive = 1;
        pHost->m_notification.SetSettings(false, true, false, "");
        QVERIFY(pHost->StartMonitoring());
        QTRY_VERIFY_WITH_TIMEOUT(pHost->ValuesValid(), kTimeoutMs);
        QVERIFY(pHost->GetTrigger(0).IsRunning());
        CBoxRecorder boxes;
        QStringList arrDialogs;
        const CHostCommandContext context{
            session, nullptr, boxes.Function(),
            [&](QDialog* pDialog)
            {
                arrDialogs << pDialog->metaObject()->className();
                if (auto* p = qobject_cast<CTriggersDlg*>(pDialog))
                    QTimer::singleShot(0, p,
                                       [p]
                                       {
                                           // Only the current item decides which resource the
                                           // check applies to; the root is merely selected.
                                           Root(p->Tree(), "CPU")->setSelected(true);
                                           p->Tree()->setCurrentItem(
                                               Root(p->Tree(), "CPU")->child(1));
                                           p->RuleList()->item(0)->setCheckState(Qt::Checked);
                                           p->accept();
                                       });
            }};
        // Values are there: no wait; the copy (with the flags of running triggers) goes cleanly.
        QVERIFY(EditTriggers(context, pHost->GetId()));
        QCOMPARE(arrDialogs, QStringList({"qv::gui::CTriggersDlg"}));
        QVERIFY(boxes.arrTexts.empty());
        QCOMPARE(pHost->GetTriggerCount(), size_t(2));
        // Polled until both triggers report running.
        QTRY_VERIFY(pHost->GetTrigger(0).IsRunning() && pHost->GetTrigger(1).IsRunning());
        pHost->StopMonitoring();
        session.StopAll();
    }

    // After the wait the settings dialog sees the workstation's disks. The out-of-range disk
    // position 99 comes back as 0, and the CPU choice is written into the session's host.
    void HostSettingsAfterTheWait()
    {
        CSession session;
        CHost* pHost = session.AddHost(CHost());
        pHost->Setup("127.0.0.1", "", "", false, false);
        pHost->m_nReportDisk = 99;
        CBoxRecorder boxes;
        int nDisks = 0;
        const CHostCommandContext context{session, nullptr, boxes.Function(),
                                          [&](QDialog* pDialog)
                                          {
                                              auto* p = qobject_cast<CHostSettingsDlg*>(pDialog);
                                              if (!p)
                                                  return;
                                              QTimer::singleShot(0, p,
                                                                 [&, p]
                                                                 {
                                                                     nDisks = p->DiskBox()->count();
                                                                     p->CpuBox()->setCurrentIndex(
                                                                         1);
                                                                     p->accept();
                                                                 });
                                          }};
        QVERIFY(EditHostSettings(context, pHost->GetId()));
        QVERIFY(nDisks >= 1);
        QCOMPARE(pHost->m_nReportCpu.load(), 1);
        QCOMPARE(pHost->m_nReportDisk.load(), 0);
    }

    // The host menu's Host Settings action goes through the wait dialog to the settings dialog.
    // Custom Command stays hidden until it is switched on and then runs the configured line with
    // its tags replaced.
    void WindowMenuRunsHostSettingsAndTheCustomCommand()
    {
        CWindowFixture fixture;
        QTRY_VERIFY(fixture.pWindow->SelectedHost() == 0);
        fixture.pWindow->UpdateHostMenu();
        QMenu* pMenu = fixture.pWindow->HostMenu();
        // Host Settings: the wait, then the dialog; its choice lands in the session's host.
        QStringList arrDialogs;
        fixture.pWindow->m_fnBeforeHostDialog = [&](QDialog* pDialog)
        {
            arrDialogs << pDialog->metaObject()->className();
            if (auto* p = qobject_cast<CHostSettingsDlg*>(pDialog))
                QTimer::singleShot(0, p,
                                   [p]
                                   {
                                       p->CpuBox()->setCurrentIndex(1);
                                       p->accept();
                                   });
        };
        QAction* pSettings = FindAction(pMenu, "Host &Settings...");
        QVERIFY(pSettings && pSettings->isEnabled());
        pSettings->trigger();
        QCOMPARE(arrDialogs, QStringList({"qv::gui::CWaitDlg", "qv::gui::CHostSettingsDlg"}));
        QCOMPARE(fixture.pHost->m_nReportCpu.load(), 1);

        // The custom command, offered only when switched on, with the host's tags replaced.
        Settings& settings = GetSettings();
        QAction* pCustom = FindAction(pMenu, "Custom Command...");
        QVERIFY(pCustom && !pCustom->isVisible());
        settings.CustomHostCmd = true;
        settings.CustomHostCmdRun = "recorder --ip=#HOSTIP# \"#HOSTNAME# x\" #hostip#";
        fixture.pWindow->UpdateHostMenu();
        QVERIFY(pCustom->isVisible() && pCustom->isEnabled());
        test::CTempDir dir;
        test::CRecordingPrograms programs(dir.Path());
        programs.Add("recorder");
        const std::string strOldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        // The recorded program's directory is the whole PATH during the trigger.
        setenv("PATH", programs.Bin().c_str(), 1);
        pCustom->trigger();
        // PATH and the custom command settings are restored before the first check that could end
        // the test early.
        setenv("PATH", strOldPath.c_str(), 1);
        settings.CustomHostCmd = false;
        settings.CustomHostCmdRun = "<yourprogram> #HOSTIP# <switches>";
        QVERIFY(programs.WaitForRuns("recorder", 1, kTimeoutMs));
        QCOMPARE(test::CRecordingPrograms::Args(programs.Runs("recorder")[0]),
                 std::vector<std::string>(
                     {"--ip=127.0.0.1", fixture.pHost->GetName() + " x", "#hostip#"}));
    }

    // Against a silent host, Cancel at the wait dialog must close it while the copy's probe is
    // still blocked. No box, no trigger change, and the probe is released only afterwards.
    void CancelAtTheWaitClosesAtOnce()
    {
        // Never destroyed: the copy's thread may still use it when the test ends.
        static auto* pPlatform = new CSilentPlatform;
        // The fake platform resolves this name, so the copy gets as far as probing.
        pPlatform->m_mapNames["silent"] = "10.77.250.1";
        CSession session(pPlatform);
        CHost* pHost = session.AddHost(CHost());
        pHost->Setup("silent", "", "", false, false);
        CBoxRecorder boxes;
        bool bWaitShown = false;
        const CHostCommandContext context{session, nullptr, boxes.Function(),
                                          [&](QDialog* pDialog)
                                          {
                                              auto* pWait = qobject_cast<CWaitDlg*>(pDialog);
                                              // A failing QVERIFY here only returns from the hook.
                                              QVERIFY(pWait);
                                              bWaitShown = true;
                                              // Cancel once the copy sits in its probe.
                                              auto* pTimer = new QTimer(pWait);
                                              pTimer->setInterval(10);
                                              QObject::connect(pTimer, &QTimer::timeout, pWait,
                                                               [pWait, pTimer]
                                                               {
                                                                   if (pPlatform->Waiting() == 0)
                                                                       return;
                                                                   pTimer->stop();
                                                                   pWait->CancelButton()->click();
                                                               });
                                              pTimer->start();
                                          }};
        // False means the command was cancelled before any triggers dialog ran.
        QVERIFY(!EditTriggers(context, pHost->GetId()));
        QVERIFY(bWaitShown);
        // Closed while the probe still waits: nobody waited for the host.
        QVERIFY(pPlatform->Waiting() > 0);
        QVERIFY(boxes.arrTexts.empty());
        QCOMPARE(pHost->GetTriggerCount(), size_t(0));
        // Released so the blocked probe can finish; the test then waits until no probe remains
        // inside Block.
        pPlatform->Release();
        QTRY_VERIFY_WITH_TIMEOUT(pPlatform->Waiting() == 0, kTimeoutMs);
    }

    // When the inventory fails, no dialog other than the wait dialog opens. The failure is
    // reported by exactly one box.
    void FailedInventoryIsReportedOnce()
    {
        // Kept for the whole process, like the silent platform, since the copy's thread may still
        // use it.
        static auto* pPlatform = new test::CFakeMonitorPlatform;
        CSession session(pPlatform);
        CHost* pHost = session.AddHost(CHost());
        pHost->Setup("unknown-host", "", "", false, false); // the fake resolves nothing
        CBoxRecorder boxes;
        bool bDialog = false;
        const CHostCommandContext context{
            session, nullptr, boxes.Function(),
            [&](QDialog* pDialog) { bDialog = bDialog || !qobject_cast<CWaitDlg*>(pDialog); }};
        QVERIFY(!EditHostSettings(context, pHost->GetId()));
        QVERIFY(!bDialog);
        QCOMPARE(boxes.arrTexts, std::vector<std::string>{kMsgFailedToConnect});
    }

private:
    // Counts "cpu" entries that follow a newline. The aggregate "cpu" line starts the file with no
    // newline before it, so only per-CPU lines count: "cpu  ...\ncpu0 ...\ncpu1 ...\nintr" gives
    // 2. Advancing nPos past each match keeps the search moving forward.
    static unsigned GetCpuCount()
    {
        unsigned n = 0;
        std::string str = test::ReadFile("/proc/stat");
        for (size_t nPos = 0; (nPos = str.find("\ncpu", nPos)) != std::string::npos; ++nPos)
            ++n;
        return n;
    }

    // Temporary directory for configuration, home and the registry store files.
    test::CTempDir m_dir;
};

QTEST_MAIN(CHostDialogsTest)
#include "HostDialogsTest.moc"
