#pragma once

#include <QDialog>

#include "gui/hosts/BoxFunction.h"
#include "hosts/Rule.h"

class QComboBox;
class QLabel;
class QLineEdit;

namespace qv
{
class CSession;
namespace gui
{
// The Add Rule / Edit Rule dialog for one resource kind, which it cannot change. On OK Rule()
// holds the entered rule: a new id when adding, the edited rule's id otherwise.
class CRuleDlg : public QDialog
{
    Q_OBJECT
public:
    // pEdited null: add a rule.
    CRuleDlg(const CSession& session, int32_t nKind, const CRule* pEdited, BoxFunction fnBox,
             QWidget* pParent = nullptr);
    const CRule& Rule() const { return m_rule; }

    QComboBox* MetricBox() const { return m_pMetric; }
    QComboBox* DirectionBox() const { return m_pDirection; }
    QLineEdit* ValueEdit() const { return m_pValue; }
    QComboBox* UnitBox() const { return m_pUnit; }
    QLineEdit* DurationEdit() const { return m_pDuration; }
    QComboBox* DurationUnitBox() const { return m_pDurationUnit; }
    QLabel* KindLabel() const { return m_pKind; }

public slots:
    void accept() override;

private:
    void FillUnits();

    const CSession& m_session;
    const int32_t m_nKind;
    const bool m_bAdding;
    BoxFunction m_fnBox;
    CRule m_rule;
    QLabel* m_pKindIcon;
    QLabel* m_pKind;
    QComboBox* m_pMetric;
    QComboBox* m_pDirection;
    QLineEdit* m_pValue;
    QComboBox* m_pUnit;
    QLineEdit* m_pDuration;
    QComboBox* m_pDurationUnit;
};
} // namespace gui
} // namespace qv
