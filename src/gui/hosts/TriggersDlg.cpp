/*
 * Edits one host's triggers and notification settings. On the left, a tree shows resource kinds
 * and their instances. On the right, a list shows the session's rules for the selected kind, each
 * checked when the host has a trigger for that rule on the selected instance. Checking or
 * unchecking changes the host's triggers at once, and UpdateMarks bolds every tree item that has a
 * trigger. Add, Edit and Remove change the session's rule list directly through CRuleDlg. accept
 * validates and stores the notification choices on the host, which EditTriggers supplies as a
 * copy.
 */
#include "gui/hosts/TriggersDlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "common/StringFormat.h"
#include "common/UserInterface.h"
#include "gui/common/HistoryComboBox.h"
#include "gui/common/Icons.h"
#include "gui/hosts/RuleDlg.h"
#include "hosts/Session.h"
#include "settings/RegistryPaths.h"
#include "settings/Settings.h"

namespace qv::gui
{
namespace
{
// kRoleKind and kRoleRuleId share Qt::UserRole without clashing, because the first is used only on
// tree items and the second only on list items.
constexpr int kRoleKind = Qt::UserRole;
constexpr int kRoleIndex = Qt::UserRole + 1;
constexpr int kRoleRuleId = Qt::UserRole;
} // namespace

CTriggersDlg::CTriggersDlg(CSession& session, CHost& host, BoxFunction fnBox, QWidget* pParent,
                           reg::CRegistryStore* pStore)
    : QDialog(pParent), m_session(session), m_host(host), m_fnBox(std::move(fnBox)),
      m_pTree(new QTreeWidget(this)), m_pKindIcon(new QLabel(this)), m_pResource(new QLabel(this)),
      m_pRules(new QListWidget(this)), m_pAdd(new QPushButton("&Add...", this)),
      m_pEdit(new QPushButton("&Edit...", this)), m_pRemove(new QPushButton("&Remove", this)),
      m_pAudio(new QCheckBox("Audio notification", this)),
      m_pVisual(new QCheckBox("Visual notification", this)),
      m_pEmail(new QCheckBox("Email notification to", this)),
      m_pRecipients(new CHistoryComboBox(this, pStore))
{
    setObjectName("TriggersDialog");
    setWindowTitle(QString::fromStdString(Format("Triggers [%s]", host.GetDisplayText().c_str())));
    m_pTree->setHeaderHidden(true);
    m_pRules->setObjectName("RuleList");
    // The filter turns the Delete key on the rule list into Remove; see eventFilter.
    m_pRules->installEventFilter(this);
    m_pRules->setSelectionMode(QAbstractItemView::SingleSelection);
    // The tree is built before currentItemChanged is connected. The setCurrentItem call further
    // down is what first fills the rule list.
    BuildTree();

    {
        // The three flags are read under the notification lock. The recipients come from
        // Recipients() after the lock is released.
        std::lock_guard lock(host.m_notification.m_cs);
        m_pAudio->setChecked(host.m_notification.m_bAudio != 0);
        m_pVisual->setChecked(host.m_notification.m_bVisual != 0);
        m_pEmail->setChecked(host.m_notification.m_bEmail != 0);
    }
    // The drop-down history is loaded from the store under HistoryKey. The edit field is then set
    // to the host's current recipients.
    m_pRecipients->LoadHistory(kRecipientsPrefix, HistoryKey());
    m_pRecipients->setEditText(QString::fromStdString(host.m_notification.Recipients()));
    // The recipients box follows the email check box, both at the start and on every toggle.
    m_pRecipients->setEnabled(m_pEmail->isChecked());
    connect(m_pEmail, &QCheckBox::toggled, m_pRecipients, &QWidget::setEnabled);

    auto* pLayout = new QGridLayout(this);
    pLayout->addWidget(m_pTree, 0, 0, 2, 1);
    auto* pResourceRow = new QHBoxLayout;
    pResourceRow->addWidget(m_pKindIcon);
    pResourceRow->addWidget(m_pResource, 1);
    pLayout->addLayout(pResourceRow, 0, 1);
    auto* pRuleRow = new QHBoxLayout;
    pRuleRow->addWidget(m_pRules, 1);
    auto* pRuleButtons = new QVBoxLayout;
    pRuleButtons->addWidget(m_pAdd);
    pRuleButtons->addWidget(m_pEdit);
    pRuleButtons->addWidget(m_pRemove);
    pRuleButtons->addStretch();
    pRuleRow->addLayout(pRuleButtons);
    pLayout->addLayout(pRuleRow, 1, 1);
    auto* pNotify = new QGroupBox("Notification", this);
    auto* pNotifyLayout = new QGridLayout(pNotify);
    pNotifyLayout->addWidget(m_pAudio, 0, 0);
    pNotifyLayout->addWidget(m_pVisual, 1, 0);
    pNotifyLayout->addWidget(m_pEmail, 2, 0);
    pNotifyLayout->addWidget(m_pRecipients, 2, 1);
    pNotifyLayout->setColumnStretch(1, 1);
    pLayout->addWidget(pNotify, 2, 0, 1, 2);
    auto* pButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(pButtons, &QDialogButtonBox::accepted, this, &CTriggersDlg::accept);
    connect(pButtons, &QDialogButtonBox::rejected, this, &CTriggersDlg::reject);
    pLayout->addWidget(pButtons, 3, 0, 1, 2);
    pLayout->setColumnStretch(1, 1);

    connect(m_pTree, &QTreeWidget::currentItemChanged, this, &CTriggersDlg::OnTreeSelection);
    connect(m_pRules, &QListWidget::itemChanged, this, &CTriggersDlg::OnRuleChanged);
    connect(m_pRules, &QListWidget::itemSelectionChanged, this, &CTriggersDlg::UpdateButtons);
    connect(m_pAdd, &QPushButton::clicked, this, &CTriggersDlg::OnAdd);
    connect(m_pEdit, &QPushButton::clicked, this, &CTriggersDlg::OnEdit);
    connect(m_pRemove, &QPushButton::clicked, this, &CTriggersDlg::OnRemove);
    // Selecting the first root fires OnTreeSelection, which fills the rules. With an empty tree
    // the list stays empty and Add stays disabled.
    if (m_pTree->topLevelItemCount() > 0)
        m_pTree->setCurrentItem(m_pTree->topLevelItem(0));
    UpdateMarks();
    UpdateButtons();
    resize(640, 420);
}

std::string CTriggersDlg::HistoryKey() const
{
    // The key is built from kTriggersKeyFormat with kMakerName and kProductName. accept saves to
    // the same key that the constructor loads from.
    return Format(kTriggersKeyFormat, kMakerName, kProductName);
}

bool CTriggersDlg::IsMarked(const QTreeWidgetItem* pItem)
{
    // Reads the bold state that UpdateMarks sets.
    return pItem->font(0).bold();
}

void CTriggersDlg::BuildTree()
{
    // Kinds whose list is MetricList::None get a root with no children. Kinds with a list but no
    // known instance names are left out entirely.
    for (int32_t nKind = 0; nKind < kResourceKindCount; ++nKind)
    {
        std::vector<std::string> arrNames;
        const MetricList list = ResourceKindList(nKind);
        if (list != MetricList::None)
        {
            arrNames = m_host.GetInstanceNames(list);
            // Instances not known yet (never connected): the kind cannot be given triggers.
            if (arrNames.empty())
                continue;
        }
        auto* pRoot = new QTreeWidgetItem(m_pTree, QStringList(ResourceKindLabel(nKind)));
        pRoot->setIcon(0, ResourceKindIcon(nKind));
        pRoot->setData(0, kRoleKind, nKind);
        // A root carries index 0, like its first child. For a kind with instances "C" and "D", the
        // root and "C" both select index 0, and "D" selects 1.
        pRoot->setData(0, kRoleIndex, 0);
        for (size_t i = 0; i < arrNames.size(); ++i)
        {
            auto* pChild =
                new QTreeWidgetItem(pRoot, QStringList(QString::fromStdString(arrNames[i])));
            pChild->setData(0, kRoleKind, nKind);
            pChild->setData(0, kRoleIndex, static_cast<int>(i));
        }
        // Only roots that have instance children are expanded.
        pRoot->setExpanded(list != MetricList::None);
    }
}

void CTriggersDlg::OnTreeSelection()
{
    const QTreeWidgetItem* pItem = m_pTree->currentItem();
    if (!pItem)
        return;
    // Kind and index come from the item's roles, so selecting a root means index 0.
    m_nKind = pItem->data(0, kRoleKind).toInt();
    m_nIndex = pItem->data(0, kRoleIndex).toInt();
    m_pKindIcon->setPixmap(ResourceKindIcon(m_nKind).pixmap(16, 16));
    m_pResource->setText(pItem->text(0));
    FillRules();
}

void CTriggersDlg::FillRules()
{
    // Setting check states on new items emits itemChanged. The flag makes OnRuleChanged ignore
    // these, so filling adds or removes no triggers.
    m_bFilling = true;
    m_pRules->clear();
    for (size_t i = 0; i < m_session.GetRuleCount(); ++i)
    {
        const CRule rule = m_session.GetRule(i);
        if (rule.m_nKind != m_nKind)
            continue;
        auto* pItem = new QListWidgetItem(QString::fromStdString(rule.m_strText), m_pRules);
        pItem->setData(kRoleRuleId, QString::fromStdString(rule.m_strId));
        pItem->setFlags(pItem->flags() | Qt::ItemIsUserCheckable);
        // TriggerExists returns a position, and a negative result means no trigger, so only 0 or
        // above is checked.
        pItem->setCheckState(m_host.TriggerExists(m_nKind, m_nIndex, rule.m_strId) >= 0
                                 ? Qt::Checked
                                 : Qt::Unchecked);
    }
    m_bFilling = false;
    // clear() drops the selection, so Edit and Remove are updated to match.
    UpdateButtons();
}

void CTriggersDlg::OnRuleChanged(QListWidgetItem* pItem)
{
    // Outside of FillRules, a check change immediately adds or removes the trigger for the
    // selected kind, instance and rule id.
    if (m_bFilling)
        return;
    const std::string strId = pItem->data(kRoleRuleId).toString().toStdString();
    if (pItem->checkState() == Qt::Checked)
        m_host.AddTrigger(m_nKind, m_nIndex, strId);
    else
        m_host.RemoveTrigger(m_nKind, m_nIndex, strId);
    UpdateMarks();
}

void CTriggersDlg::UpdateMarks()
{
    for (int nRoot = 0; nRoot < m_pTree->topLevelItemCount(); ++nRoot)
    {
        QTreeWidgetItem* pRoot = m_pTree->topLevelItem(nRoot);
        const int32_t nKind = pRoot->data(0, kRoleKind).toInt();
        // A root is bold when any trigger matches its kind at index 0. A child is bold when any
        // trigger matches its own kind and index. The scan stops at the first match.
        auto mark = [&](QTreeWidgetItem* pItem)
        {
            const int32_t nIndex = pItem->data(0, kRoleIndex).toInt();
            bool bUsed = false;
            for (size_t i = 0; i < m_host.GetTriggerCount() && !bUsed; ++i)
                bUsed =
                    m_host.GetTrigger(i).Kind() == nKind && m_host.GetTrigger(i).Index() == nIndex;
            QFont font = pItem->font(0);
            font.setBold(bUsed);
            pItem->setFont(0, font);
        };
        mark(pRoot);
        for (int n = 0; n < pRoot->childCount(); ++n)
            mark(pRoot->child(n));
    }
}

void CTriggersDlg::UpdateButtons()
{
    // Edit and Remove need exactly one selected rule. Add needs a selected tree item, which
    // supplies the kind.
    const bool bOne = m_pRules->selectedItems().size() == 1;
    m_pEdit->setEnabled(bOne);
    m_pRemove->setEnabled(bOne);
    m_pAdd->setEnabled(m_pTree->currentItem() != nullptr);
}

std::string CTriggersDlg::SelectedRuleId() const
{
    const QList<QListWidgetItem*> arr = m_pRules->selectedItems();
    // An empty id means no single rule is selected; OnEdit and OnRemove then do nothing.
    return arr.size() == 1 ? arr[0]->data(kRoleRuleId).toString().toStdString() : std::string();
}

void CTriggersDlg::OnAdd()
{
    if (!m_pTree->currentItem())
        return;
    // A null edited rule makes CRuleDlg add a rule. m_fnBeforeRuleDialog, when set, gets the
    // dialog before exec.
    CRuleDlg dlg(m_session, m_nKind, nullptr, m_fnBox, this);
    if (m_fnBeforeRuleDialog)
        m_fnBeforeRuleDialog(&dlg);
    if (dlg.exec() != QDialog::Accepted)
        return;
    // The new rule appears in the refilled list, checked only if the host already has a matching
    // trigger.
    m_session.AddRule(dlg.Rule());
    FillRules();
}

void CTriggersDlg::OnEdit()
{
    const std::string strId = SelectedRuleId();
    CRule rule;
    // The rule is copied by id. If the id is gone from the session, nothing is edited.
    if (strId.empty() || !m_session.CopyRule(strId, rule))
        return;
    CRuleDlg dlg(m_session, m_nKind, &rule, m_fnBox, this);
    if (m_fnBeforeRuleDialog)
        m_fnBeforeRuleDialog(&dlg);
    if (dlg.exec() != QDialog::Accepted)
        return;
    // Found again by id: the list is the session's and only this thread changes it.
    const int nPosition = m_session.FindRule(strId);
    // If the rule was removed meanwhile, the edited version is dropped and the list is simply
    // refilled.
    if (nPosition >= 0)
        m_session.SetRule(static_cast<size_t>(nPosition), dlg.Rule());
    FillRules();
}

void CTriggersDlg::OnRemove()
{
    const std::string strId = SelectedRuleId();
    if (strId.empty())
        return;
    const std::string strQuestion = m_session.RuleRemovalQuestion(strId, m_host.GetName());
    // Only a Yes answer removes the rule.
    if (m_fnBox(this, strQuestion, MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    m_session.RemoveRule(strId, &m_host);
    FillRules();
    // The host is passed to RemoveRule, so its triggers may change. Marks are therefore refreshed
    // as well as the list.
    UpdateMarks();
}

bool CTriggersDlg::eventFilter(QObject* pObject, QEvent* pEvent)
{
    // Delete on the rule list is consumed and acts as Remove. All other events go to the base
    // filter.
    if (pObject == m_pRules && pEvent->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(pEvent)->key() == Qt::Key_Delete)
    {
        OnRemove();
        return true;
    }
    return QDialog::eventFilter(pObject, pEvent);
}

void CTriggersDlg::accept()
{
    const bool bAudio = m_pAudio->isChecked();
    const bool bVisual = m_pVisual->isChecked();
    const bool bEmail = m_pEmail->isChecked();
    const std::string strRecipients = m_pRecipients->currentText().toStdString();
    // A non-empty message means the choices are refused. The message is shown and the dialog stays
    // open. The check also receives the host's trigger count and the configured SMTP server.
    const std::string strMessage =
        CheckNotificationSettings(m_host.GetTriggerCount(), bAudio, bVisual, bEmail, strRecipients,
                                  GetSettings().SMTPServer.Get());
    if (!strMessage.empty())
    {
        m_fnBox(this, strMessage, MB_OK | MB_ICONINFORMATION);
        return;
    }
    m_host.m_notification.SetSettings(bAudio, bVisual, bEmail, strRecipients);
    // Recipient history is saved only when email notification is chosen.
    if (bEmail)
        m_pRecipients->SaveHistory(kRecipientsPrefix, HistoryKey());
    QDialog::accept();
}
} // namespace qv::gui
