#pragma once

#include <QDialog>

#include "gui/hosts/BoxFunction.h"

class QCheckBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace qv
{
class CHost;
class CSession;
namespace reg
{
class CRegistryStore;
}
namespace gui
{
class CHistoryComboBox;

// The recipients history's key and value prefix.
inline constexpr const char* kTriggersKeyFormat = "Software\\%s\\%s\\Settings\\Add Host\\Triggers";
inline constexpr const char* kRecipientsPrefix = "Email";

// The Triggers dialog on a copy of a host: the session's rules of a resource kind, checked
// where the host's resource uses them, and the host's notifications. Rule edits act on the
// session at once, whatever the outcome; triggers and notifications go into the copy, which the
// caller takes over on OK.
class CTriggersDlg : public QDialog
{
    Q_OBJECT
public:
    CTriggersDlg(CSession& session, CHost& host, BoxFunction fnBox, QWidget* pParent = nullptr,
                 reg::CRegistryStore* pStore = nullptr);

    QTreeWidget* Tree() const { return m_pTree; }
    QListWidget* RuleList() const { return m_pRules; }
    QPushButton* AddButton() const { return m_pAdd; }
    QPushButton* EditButton() const { return m_pEdit; }
    QPushButton* RemoveButton() const { return m_pRemove; }
    QCheckBox* AudioBox() const { return m_pAudio; }
    QCheckBox* VisualBox() const { return m_pVisual; }
    QCheckBox* EmailBox() const { return m_pEmail; }
    CHistoryComboBox* RecipientsBox() const { return m_pRecipients; }
    QLabel* ResourceLabel() const { return m_pResource; }
    // A tree item is shown bold (it has a trigger).
    static bool IsMarked(const QTreeWidgetItem* pItem);

    // The Add Rule and Edit Rule dialogs are modal; a test reaches them through this hook, which
    // gets each one before it runs.
    std::function<void(QDialog*)> m_fnBeforeRuleDialog;

public slots:
    void accept() override;
    void OnAdd();
    void OnEdit();
    void OnRemove();

protected:
    bool eventFilter(QObject* pObject, QEvent* pEvent) override;

private:
    void BuildTree();
    void OnTreeSelection();
    void FillRules();
    void OnRuleChanged(QListWidgetItem* pItem);
    void UpdateMarks();
    void UpdateButtons();
    std::string SelectedRuleId() const;
    std::string HistoryKey() const;

    CSession& m_session;
    CHost& m_host;
    BoxFunction m_fnBox;
    int32_t m_nKind = 0;
    int32_t m_nIndex = 0;
    bool m_bFilling = false;
    QTreeWidget* m_pTree;
    QLabel* m_pKindIcon;
    QLabel* m_pResource;
    QListWidget* m_pRules;
    QPushButton* m_pAdd;
    QPushButton* m_pEdit;
    QPushButton* m_pRemove;
    QCheckBox* m_pAudio;
    QCheckBox* m_pVisual;
    QCheckBox* m_pEmail;
    CHistoryComboBox* m_pRecipients;
};
} // namespace gui
} // namespace qv
