#pragma once

#include <QDialog>

#include <functional>
#include <vector>

#include "settings/SettingsPages.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;

namespace qv
{
class CBackgroundJob;
}

namespace qv::gui
{
// The "Settings" dialog: a tree of ten pages, a title band and OK / Cancel. The pages edit a
// working copy (CSettingsEditor); OK replaces the record only when every page accepts. Data
// source verification and the SMTP "Check..." run on a worker under the wait dialog.
class CSettingsDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CSettingsDlg(Settings& live, QWidget* pParent = nullptr);

    SettingsPage CurrentPage() const;
    void SelectPage(SettingsPage nPage);
    QTreeWidget* PageTree() const { return m_pTree; }
    QLabel* TitleLabel() const { return m_pTitle; }
    QLabel* DescriptionLabel() const { return m_pDescription; }
    // The record as it was before an accepted OK, for ApplySettings.
    const Settings& Before() const { return m_editor.Before(); }
    bool Committed() const { return m_editor.Committed(); }
    // The last message the dialog showed (tests read it after the box was answered).
    const QString& LastMessage() const { return m_strLastMessage; }

public slots:
    void accept() override;

private:
    struct CBinding
    {
        // Copies the control into the draft; false with a message when the text is not valid.
        std::function<bool(QString& strError)> fnStore;
        QWidget* pWidget = nullptr;
    };

    QWidget* BuildGeneral();
    QWidget* BuildHosts();
    QWidget* BuildAdvanced();
    QWidget* BuildLogging();
    QWidget* BuildDataSourcePage(bool bReport);
    QWidget* BuildNotification();
    QWidget* BuildAudio();
    QWidget* BuildVisual();
    QWidget* BuildEmail();

    QWidget* AddCheck(QVBoxLayout* pLayout, SettingsPage nPage, const QString& strText,
                      std::atomic<bool> Settings::*pField, const char* pszName);
    QLineEdit* AddInteger(SettingsPage nPage, std::atomic<int32_t> Settings::*pField,
                          const char* pszName);
    QLineEdit* AddText(SettingsPage nPage, CSettingString Settings::*pField, const char* pszName);
    void FillDataSources(QComboBox* pCombo, const std::string& strStored,
                         std::vector<std::string>& arrNames, bool& bDisable);

    // Runs work on a worker under the wait dialog; false when the user cancelled.
    bool RunUnderWaitDialog(const std::string& strMessage,
                            const std::function<void(CBackgroundJob&)>& fnWork,
                            std::function<void()> fnAbort, int& nResult,
                            std::vector<std::string>& arrBoxes);
    bool VerifyDataSource(const std::string& strDsn, bool bReport);
    void CheckSmtp();
    void ShowMessage(const QString& strText, bool bError);
    void Refuse(SettingsPage nPage, const QString& strText, const std::string& strField);

    CSettingsEditor m_editor;
    QTreeWidget* m_pTree = nullptr;
    QStackedWidget* m_pStack = nullptr;
    QLabel* m_pTitle = nullptr;
    QLabel* m_pDescription = nullptr;
    std::vector<QTreeWidgetItem*> m_arrItems;
    std::vector<CBinding> m_arrBindings[SP_COUNT];
    std::vector<std::string> m_arrActivityNames;
    std::vector<std::string> m_arrReportNames;
    QString m_strLastMessage;
};

// The apply step through functions, for a window that keeps its parts to itself; an empty
// function is skipped.
struct CSettingsApplierFunctions : ISettingsApplier
{
    std::function<void()> fnSave;
    std::function<void(bool)> fnPublishCopies;
    std::function<void(bool)> fnGridLines;
    std::function<void(uint32_t)> fnReconnectDelay;
    std::function<void(bool)> fnNetworkScan;
    std::function<void()> fnRebuildColumns;
    std::function<void(int32_t)> fnLogLevel;
    std::function<void()> fnContextMenu;

    void SaveSettings() override;
    void PublishProcessCopies(bool bWindowAlpha) override;
    void SetGridLines(bool bOn) override;
    void SetReconnectDelay(uint32_t nSeconds) override;
    void SetNetworkScan(bool bOn) override;
    void RebuildHostColumns() override;
    void SetHostLogLevel(int32_t nLevel) override;
    void RefreshContextMenu() override;
};

// Opens the dialog modally over pParent; after an accepted OK applies the changes through
// applier. Returns whether OK was accepted.
bool RunSettingsDialog(QWidget* pParent, Settings& live, ISettingsApplier& applier);
} // namespace qv::gui
