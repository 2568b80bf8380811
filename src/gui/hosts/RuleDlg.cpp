/*
 * Lets the user add or edit one rule for a fixed resource kind. Each combo holds integer codes as
 * item data; SelectCode and CodeOf translate between codes and combo positions. Choosing a metric
 * refills the unit list. accept parses the value and duration, builds the rule on top of m_rule so
 * fields outside the dialog carry through, and refuses a duplicate condition when adding. Rule()
 * then returns the result.
 */
#include "gui/hosts/RuleDlg.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

#include "common/UserInterface.h"
#include "gui/common/Icons.h"
#include "hosts/Session.h"

namespace qv::gui
{
namespace
{
void SelectCode(QComboBox* pBox, int32_t nCode)
{
    // A code not in the list, such as a metric from another kind, leaves the current selection
    // unchanged.
    const int n = pBox->findData(nCode);
    if (n >= 0)
        pBox->setCurrentIndex(n);
}

int32_t CodeOf(const QComboBox* pBox)
{
    // With no current item the data is an invalid QVariant, and toInt gives 0.
    return pBox->currentData().toInt();
}
} // namespace

CRuleDlg::CRuleDlg(const CSession& session, int32_t nKind, const CRule* pEdited, BoxFunction fnBox,
                   QWidget* pParent)
    : QDialog(pParent), m_session(session), m_nKind(nKind), m_bAdding(pEdited == nullptr),
      m_fnBox(std::move(fnBox)), m_pKindIcon(new QLabel(this)), m_pKind(new QLabel(this)),
      m_pMetric(new QComboBox(this)), m_pDirection(new QComboBox(this)),
      m_pValue(new QLineEdit(this)), m_pUnit(new QComboBox(this)), m_pDuration(new QLineEdit(this)),
      m_pDurationUnit(new QComboBox(this))
{
    setObjectName("RuleDialog");
    setWindowTitle(m_bAdding ? "Add Rule" : "Edit Rule");
    // Starting from the edited rule keeps the fields this dialog does not show.
    if (pEdited)
        m_rule = *pEdited;
    m_pKindIcon->setPixmap(ResourceKindIcon(nKind).pixmap(16, 16));
    m_pKind->setText(QString("       ") + ResourceKindLabel(nKind));
    for (int32_t nMetric : MetricsOfKind(nKind))
        m_pMetric->addItem(RuleMetricLabel(nMetric), nMetric);
    for (int32_t nDirection : DirectionsOfKind(nKind))
        m_pDirection->addItem(RuleDirectionText(nDirection), nDirection);
    for (int32_t nUnit : {DU_SECONDS, DU_MINUTES, DU_HOURS})
        m_pDurationUnit->addItem(nUnit == DU_SECONDS   ? "seconds"
                                 : nUnit == DU_MINUTES ? "minutes"
                                                       : "hours",
                                 nUnit);
    // Units are filled once before the metric signal is connected. The metric chosen for an edited
    // rule then refills them through the signal.
    FillUnits();
    connect(m_pMetric, &QComboBox::currentIndexChanged, this, &CRuleDlg::FillUnits);
    if (nKind == RK_CONNECTION)
    {
        // Connection rules always use a value of 100, which the user cannot edit. The edited
        // rule's value is skipped below for this kind.
        m_pValue->setText("100");
        m_pValue->setEnabled(false);
    }
    if (pEdited)
    {
        // Order matters: selecting the metric refills the units and resets them to the first
        // entry, so the edited unit must be selected afterwards.
        SelectCode(m_pMetric, pEdited->m_nMetric);
        SelectCode(m_pDirection, pEdited->m_nDirection);
        SelectCode(m_pUnit, pEdited->m_nUnit);
        SelectCode(m_pDurationUnit, pEdited->m_nDurationUnit);
        if (nKind != RK_CONNECTION)
            m_pValue->setText(QString::number(pEdited->m_nValue));
        m_pDuration->setText(QString::number(pEdited->m_nDuration));
    }

    auto* pLayout = new QGridLayout(this);
    auto* pKindRow = new QHBoxLayout;
    pKindRow->addWidget(m_pKindIcon);
    pKindRow->addWidget(m_pKind, 1);
    pLayout->addLayout(pKindRow, 0, 0, 1, 4);
    pLayout->addWidget(new QLabel("Trigger when", this), 1, 0);
    pLayout->addWidget(m_pMetric, 1, 1);
    pLayout->addWidget(new QLabel("is", this), 1, 2);
    pLayout->addWidget(m_pDirection, 1, 3);
    pLayout->addWidget(m_pValue, 2, 1);
    pLayout->addWidget(m_pUnit, 2, 3);
    pLayout->addWidget(new QLabel("for", this), 3, 0);
    pLayout->addWidget(m_pDuration, 3, 1);
    pLayout->addWidget(m_pDurationUnit, 3, 3);
    auto* pButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(pButtons, &QDialogButtonBox::accepted, this, &CRuleDlg::accept);
    connect(pButtons, &QDialogButtonBox::rejected, this, &CRuleDlg::reject);
    pLayout->addWidget(pButtons, 4, 0, 1, 4);
}

void CRuleDlg::FillUnits()
{
    const int32_t nMetric = CodeOf(m_pMetric);
    m_pUnit->clear();
    for (int32_t nUnit : UnitsOfMetric(nMetric))
        m_pUnit->addItem(ValueUnitText(nUnit), nUnit);
    // After every refill the first unit is selected. A unit chosen before the metric changed is
    // not kept.
    m_pUnit->setCurrentIndex(0);
    m_pUnit->setEnabled(UnitListEnabled(nMetric));
}

void CRuleDlg::accept()
{
    uint32_t nValue = 0, nDuration = 0;
    // If either number fails to parse, a message is shown and the dialog stays open with its
    // entries.
    if (!ParseRuleNumber(m_pValue->text().toStdString(), nValue) ||
        !ParseRuleNumber(m_pDuration->text().toStdString(), nDuration))
    {
        m_fnBox(this, kMsgPositiveInteger, MB_OK | MB_ICONINFORMATION);
        return;
    }
    CRule rule = m_rule;
    // Passes an empty id when adding, and the edited rule's id otherwise.
    rule.Set(m_nKind, CodeOf(m_pMetric), CodeOf(m_pDirection), nValue, CodeOf(m_pUnit), nDuration,
             CodeOf(m_pDurationUnit), m_bAdding ? std::string() : m_rule.m_strId);
    // Only new rules are checked for a duplicate condition. An edit may keep its own condition.
    if (m_bAdding && m_session.HasSameCondition(rule))
    {
        m_fnBox(this, kMsgRuleDuplicate, MB_OK | MB_ICONINFORMATION);
        return;
    }
    // m_rule changes only on success, so a refused attempt leaves Rule() as it was.
    m_rule = rule;
    QDialog::accept();
}
} // namespace qv::gui
