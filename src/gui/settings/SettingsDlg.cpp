/*
 * Builds the settings dialog as a page tree beside a stack of pages and turns OK into a validated
 * commit of the settings editor's draft. Each page builder registers bindings, a store function
 * paired with its widget, filed under the page in m_arrBindings. On OK, accept runs every binding
 * in page-table order, then asks the editor for verdicts one at a time, answering questions,
 * verifying data sources or refusing with focus on the offending field. Data source verification
 * and the SMTP check run as background jobs under a wait dialog. RunSettingsDialog drives the
 * dialog and applies the committed change through an ISettingsApplier.
 */
#include "gui/settings/SettingsDlg.h"

#include <sql.h>
#include <sqlext.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTimeEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <ctime>

#include "dblog/DataSourceSetup.h"
#include "dblog/LogTables.h"
#include "dblog/OdbcDatabase.h"
#include "gui/common/HistoryComboBox.h"
#include "gui/common/WaitDlg.h"
#include "gui/settings/DataSourceDlg.h"
#include "notify/Notification.h"
#include "settings/SettingsChecks.h"

namespace qv::gui
{
namespace
{
constexpr const char* kCaption = "Quorvane";
// Loading and saving the WAV file history both use this key with the 'WAVFile' name, so the two
// calls must stay in step.
constexpr const char* kWavHistoryKey = "Software\\Felmarch Software\\Quorvane\\Settings\\Audio";

QString Q(const std::string& str)
{
    return QString::fromStdString(str);
}

// The stored time value with its local hour and minute replaced (the date part is kept).
int32_t WithLocalTime(int32_t nStored, const QTime& time)
{
    // Breaks the stored seconds into local calendar fields, swaps in the hour and minute, zeroes
    // the seconds and converts back; a stored value at 08:45:30 local with 22:10 chosen yields
    // 22:10:00 on the same local date. tm_isdst of -1 lets mktime work out daylight saving for the
    // new time, which may differ from the old one. A failed conversion either way returns the
    // stored value unchanged.
    time_t t = nStored;
    struct tm tmLocal = {};
    if (!localtime_r(&t, &tmLocal))
        return nStored;
    tmLocal.tm_hour = time.hour();
    tmLocal.tm_min = time.minute();
    tmLocal.tm_sec = 0;
    tmLocal.tm_isdst = -1;
    time_t tNew = mktime(&tmLocal);
    return tNew == static_cast<time_t>(-1) ? nStored : static_cast<int32_t>(tNew);
}

QTime LocalTimeOf(int32_t nStored)
{
    // The result is split as minutes since local midnight: 615 gives QTime(10, 15).
    int32_t nMinute = LocalMinuteOfDay(nStored);
    return QTime(nMinute / 60, nMinute % 60);
}

// "HH:mm" where the locale has no AM/PM designator, else "hh:mm AP".
QString TimeFormat()
{
    return QLocale().amText().isEmpty() ? "HH:mm" : "hh:mm AP";
}

// Appends a new horizontal row to pLayout, which takes ownership of it, and returns it for
// filling.
QHBoxLayout* Row(QVBoxLayout* pLayout)
{
    auto* pRow = new QHBoxLayout;
    pLayout->addLayout(pRow);
    return pRow;
}
} // namespace

// The page table drives everything below: its order must match the SettingsPage values, because a
// page's stack index and its position in m_arrItems are both taken as its enum value, and a parent
// page must come before its children.
CSettingsDlg::CSettingsDlg(Settings& live, QWidget* pParent) : QDialog(pParent), m_editor(live)
{
    setWindowTitle("Settings");
    setObjectName("SettingsDlg");
    m_pTree = new QTreeWidget(this);
    m_pTree->setHeaderHidden(true);
    m_pTree->setObjectName("PageTree");
    m_pStack = new QStackedWidget(this);
    m_pTitle = new QLabel(this);
    m_pDescription = new QLabel(this);
    m_pDescription->setWordWrap(true);
    QFont font = m_pTitle->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.3);
    m_pTitle->setFont(font);
    auto* pBand = new QWidget(this);
    pBand->setObjectName("TitleBand");
    pBand->setAutoFillBackground(true);
    QPalette palette = pBand->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Highlight));
    palette.setColor(QPalette::WindowText, palette.color(QPalette::HighlightedText));
    pBand->setPalette(palette);
    auto* pBandLayout = new QVBoxLayout(pBand);
    pBandLayout->addWidget(m_pTitle);
    pBandLayout->addWidget(m_pDescription);

    // Builders indexed by SettingsPage; the two null slots belong to the Activity and Report
    // pages, which the loop sends to BuildDataSourcePage instead, so a null is never called.
    QWidget* (CSettingsDlg::*const kBuilders[SP_COUNT])() = {&CSettingsDlg::BuildGeneral,
                                                             &CSettingsDlg::BuildHosts,
                                                             &CSettingsDlg::BuildAdvanced,
                                                             &CSettingsDlg::BuildLogging,
                                                             nullptr,
                                                             nullptr,
                                                             &CSettingsDlg::BuildNotification,
                                                             &CSettingsDlg::BuildAudio,
                                                             &CSettingsDlg::BuildVisual,
                                                             &CSettingsDlg::BuildEmail};
    for (const CSettingsPageInfo& info : SettingsPageTable())
    {
        QWidget* pPage = info.nPage == SP_ACTIVITY ? BuildDataSourcePage(false)
                         : info.nPage == SP_REPORT ? BuildDataSourcePage(true)
                                                   : (this->*kBuilders[info.nPage])();
        pPage->setObjectName(QString("Page") + info.pszTitle);
        m_pStack->addWidget(pPage);
        // A child's parent is looked up in m_arrItems by its table index, which holds only the
        // items already created.
        auto* pItem = info.nParent < 0
                          ? new QTreeWidgetItem(m_pTree)
                          : new QTreeWidgetItem(m_arrItems[static_cast<size_t>(info.nParent)]);
        pItem->setText(0, info.pszTitle);
        pItem->setData(0, Qt::UserRole, static_cast<int>(info.nPage));
        m_arrItems.push_back(pItem);
    }
    m_pTree->expandAll();
    connect(m_pTree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* pItem)
            {
                // A null current item leaves the shown page as it is.
                if (!pItem)
                    return;
                // The page value kept in UserRole serves directly as the stack index and as the
                // row of the page table.
                auto nPage = static_cast<SettingsPage>(pItem->data(0, Qt::UserRole).toInt());
                m_pStack->setCurrentIndex(nPage);
                m_pTitle->setText(SettingsPageTable()[nPage].pszTitle);
                m_pDescription->setText(SettingsPageTable()[nPage].pszDescription);
            });

    auto* pButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // OK runs this class's accept, which validates before closing; Cancel runs no binding at all.
    connect(pButtons, &QDialogButtonBox::accepted, this, &CSettingsDlg::accept);
    connect(pButtons, &QDialogButtonBox::rejected, this, &CSettingsDlg::reject);
    auto* pRight = new QVBoxLayout;
    pRight->addWidget(pBand);
    pRight->addWidget(m_pStack, 1);
    auto* pMain = new QHBoxLayout;
    pMain->addWidget(m_pTree);
    pMain->addLayout(pRight, 1);
    auto* pOuter = new QVBoxLayout(this);
    pOuter->addLayout(pMain, 1);
    pOuter->addWidget(pButtons);
    m_pTree->setMaximumWidth(180);
    // Selecting the first page fires currentItemChanged, which fills the title band.
    SelectPage(SP_GENERAL);
}

SettingsPage CSettingsDlg::CurrentPage() const
{
    return static_cast<SettingsPage>(m_pStack->currentIndex());
}

void CSettingsDlg::SelectPage(SettingsPage nPage)
{
    m_pTree->setCurrentItem(m_arrItems[static_cast<size_t>(nPage)]);
}

// Every control helper follows one pattern: read the draft value now, and register a binding that
// writes the control back into the draft when accept or CheckSmtp runs it. The returned QWidget is
// always a QCheckBox, which BuildAdvanced relies on when it casts.
QWidget* CSettingsDlg::AddCheck(QVBoxLayout* pLayout, SettingsPage nPage, const QString& strText,
                                std::atomic<bool> Settings::*pField, const char* pszName)
{
    auto* pCheck = new QCheckBox(strText);
    pCheck->setObjectName(pszName);
    pCheck->setChecked((m_editor.Draft().*pField).load());
    pLayout->addWidget(pCheck);
    m_arrBindings[nPage].push_back({[this, pCheck, pField](QString&)
                                    {
                                        (m_editor.Draft().*pField).store(pCheck->isChecked());
                                        return true;
                                    },
                                    pCheck});
    return pCheck;
}

// The binding fails with the integer message when the text does not parse, leaving that draft
// field as it was; accept then stops and Refuse focuses this edit by its object name.
QLineEdit* CSettingsDlg::AddInteger(SettingsPage nPage, std::atomic<int32_t> Settings::*pField,
                                    const char* pszName)
{
    auto* pEdit = new QLineEdit(QString::number((m_editor.Draft().*pField).load()));
    pEdit->setObjectName(pszName);
    pEdit->setMaximumWidth(90);
    m_arrBindings[nPage].push_back({[this, pEdit, pField](QString& strError)
                                    {
                                        int32_t nValue = 0;
                                        if (!ParseIntegerText(pEdit->text().toStdString(), nValue))
                                        {
                                            strError = Q(IntegerMessage());
                                            return false;
                                        }
                                        (m_editor.Draft().*pField).store(nValue);
                                        return true;
                                    },
                                    pEdit});
    return pEdit;
}

// Text bindings never fail: any string, an empty one included, is copied into the draft.
QLineEdit* CSettingsDlg::AddText(SettingsPage nPage, CSettingString Settings::*pField,
                                 const char* pszName)
{
    auto* pEdit = new QLineEdit(Q((m_editor.Draft().*pField).Get()));
    pEdit->setObjectName(pszName);
    m_arrBindings[nPage].push_back({[this, pEdit, pField](QString&)
                                    {
                                        m_editor.Draft().*pField = pEdit->text().toStdString();
                                        return true;
                                    },
                                    pEdit});
    return pEdit;
}

// The order of calls sets both the layout order and the order in which accept runs these bindings.
QWidget* CSettingsDlg::BuildGeneral()
{
    auto* pPage = new QWidget;
    auto* pLayout = new QVBoxLayout(pPage);
    AddCheck(pLayout, SP_GENERAL, "Associate files of type QVF to application",
             &Settings::FileAssociation, "FileAssociation");
    AddCheck(pLayout, SP_GENERAL, "Launch iconized in system tray when the desktop session starts",
             &Settings::RunAtStartup, "RunAtStartup");
    AddCheck(pLayout, SP_GENERAL, "Automatically check for updates once every week",
             &Settings::CheckUpdates, "CheckUpdates");
    AddCheck(pLayout, SP_GENERAL, "Display balloon tip in system tray if error occur",
             &Settings::BalloonTips, "BalloonTips");
    AddCheck(pLayout, SP_GENERAL, "Display gridlines in list controls", &Settings::GridLines,
             "GridLines");
    AddCheck(pLayout, SP_GENERAL, "Enable window alpha blending effects", &Settings::WindowAlpha,
             "WindowAlpha");
    AddCheck(pLayout, SP_GENERAL, "Quit application when [X] button is clicked",
             &Settings::XbtnQuit, "XbtnQuit");
    QHBoxLayout* pRow = Row(pLayout);
    pRow->addWidget(new QLabel("Tooltip delay"));
    pRow->addWidget(AddInteger(SP_GENERAL, &Settings::TooltipDelay, "TooltipDelay"));
    pRow->addWidget(new QLabel("milliseconds"));
    pRow->addStretch();
    pLayout->addStretch();
    return pPage;
}

QWidget* CSettingsDlg::BuildHosts()
{
    auto* pPage = new QWidget;
    auto* pLayout = new QVBoxLayout(pPage);
    AddCheck(pLayout, SP_HOSTS, "Automatically connect to host when it is added",
             &Settings::ConnectAdd, "ConnectAdd");
    AddCheck(pLayout, SP_HOSTS, "Automatically connect to hosts when opening file",
             &Settings::ConnectOpen, "ConnectOpen");
    AddCheck(pLayout, SP_HOSTS, "Hide and disable the 'Processes' field",
             &Settings::DisableProcesses, "DisableProcesses");
    AddCheck(pLayout, SP_HOSTS, "Reconnect to host if connection fails", &Settings::ReconnectFail,
             "ReconnectFail");
    AddCheck(pLayout, SP_HOSTS, "Display IP addresses for hosts in host list", &Settings::ShowIP,
             "ShowIP");
    pLayout->addStretch();
    return pPage;
}

QWidget* CSettingsDlg::BuildAdvanced()
{
    auto* pPage = new QWidget;
    auto* pLayout = new QVBoxLayout(pPage);
    QHBoxLayout* pRow = Row(pLayout);
    pRow->addWidget(new QLabel("Query hosts every"));
    pRow->addWidget(AddInteger(SP_ADVANCED, &Settings::QueryInterval, "QueryInterval"));
    pRow->addWidget(new QLabel("seconds"));
    pRow->addStretch();
    pRow = Row(pLayout);
    pRow->addWidget(new QLabel("Default thread priority"));
    auto* pPriority = new QComboBox;
    pPriority->setObjectName("ThreadPriority");
    pPriority->addItems({"Low", "Normal", "High"});
    pPriority->setCurrentIndex(ThreadPriorityIndex(m_editor.Draft().ThreadPriority));
    pRow->addWidget(pPriority);
    pRow->addStretch();
    // The combo's index is mapped back through ThreadPriorityFromIndex, which also receives the
    // current draft priority.
    m_arrBindings[SP_ADVANCED].push_back(
        {[this, pPriority](QString&)
         {
             m_editor.Draft().ThreadPriority = ThreadPriorityFromIndex(
                 pPriority->currentIndex(), m_editor.Draft().ThreadPriority);
             return true;
         },
         pPriority});
    AddCheck(pLayout, SP_ADVANCED, "Continously scan network in the background for new hosts",
             &Settings::ScanNetworkHosts, "ScanNetworkHosts");
    AddCheck(pLayout, SP_ADVANCED, "Ignore minor errors that may occur when a host is connected",
             &Settings::IgnoreMinorErrors, "IgnoreMinorErrors");
    // AddCheck always creates a QCheckBox, so the cast holds.
    auto* pCustom = static_cast<QCheckBox*>(
        AddCheck(pLayout, SP_ADVANCED, "Add custom command to context menu in host list",
                 &Settings::CustomHostCmd, "CustomHostCmd"));
    auto* pForm = new QFormLayout;
    QLineEdit* pName = AddText(SP_ADVANCED, &Settings::CustomHostCmdName, "CustomHostCmdName");
    QLineEdit* pRun = AddText(SP_ADVANCED, &Settings::CustomHostCmdRun, "CustomHostCmdRun");
    pForm->addRow("Display", pName);
    pForm->addRow("Command", pRun);
    pLayout->addLayout(pForm);
    // The name and command edits follow the checkbox; while disabled, their bindings still copy
    // their text into the draft.
    auto enable = [pName, pRun](bool bOn)
    {
        pName->setEnabled(bOn);
        pRun->setEnabled(bOn);
    };
    enable(pCustom->isChecked());
    connect(pCustom, &QCheckBox::toggled, this, enable);
    pLayout->addStretch();
    return pPage;
}

QWidget* CSettingsDlg::BuildLogging()
{
    auto* pPage = new QWidget;
    auto* pLayout = new QVBoxLayout(pPage);
    AddCheck(pLayout, SP_LOGGING, "Do not warn when viewing disabled logs",
             &Settings::NoDisabledWarning, "NoDisabledWarning");
    AddCheck(pLayout, SP_LOGGING, "Refresh log data when window is first displayed",
             &Settings::RefreshDisplayed, "RefreshDisplayed");
    AddCheck(pLayout, SP_LOGGING, "Automatically refresh log data every minute",
             &Settings::RefreshMinute, "RefreshMinute");
    QHBoxLayout* pRow = Row(pLayout);
    // Bound by hand, with the same read-now, write-on-OK pattern as AddCheck.
    auto* pLimit = new QCheckBox("Only retrieve the first");
    pLimit->setObjectName("LimitEntries");
    pLimit->setChecked(m_editor.Draft().LimitEntries);
    m_arrBindings[SP_LOGGING].push_back({[this, pLimit](QString&)
                                         {
                                             m_editor.Draft().LimitEntries = pLimit->isChecked();
                                             return true;
                                         },
                                         pLimit});
    QLineEdit* pValue = AddInteger(SP_LOGGING, &Settings::LimitValue, "LimitValue");
    pRow->addWidget(pLimit);
    pRow->addWidget(pValue);
    pRow->addWidget(new QLabel("entries"));
    pRow->addStretch();
    pValue->setEnabled(pLimit->isChecked());
    // The entry count is editable only while the limit is checked.
    connect(pLimit, &QCheckBox::toggled, pValue, &QWidget::setEnabled);
    pLayout->addStretch();
    return pPage;
}

// Lists user and system sources together (SQL_FETCH_FIRST). When none exist,
// EnsureDefaultDataSource is tried once and the list re-read on success; on failure the list stays
// empty. ChooseDataSource turns the list and the stored name into display items, a selected index,
// the names behind the items in arrNames and the bDisable flag; the combo's index is later used as
// an index into arrNames.
void CSettingsDlg::FillDataSources(QComboBox* pCombo, const std::string& strStored,
                                   std::vector<std::string>& arrNames, bool& bDisable)
{
    std::vector<std::string> arrListed;
    std::vector<std::string> arrDescriptions;
    dblog::ListDataSources(SQL_FETCH_FIRST, arrListed, arrDescriptions);
    if (arrListed.empty())
    {
        // Logging that works out of the box: the embedded SQLite source when there is none.
        std::string strError;
        if (dblog::EnsureDefaultDataSource(strError) == 0)
            dblog::ListDataSources(SQL_FETCH_FIRST, arrListed, arrDescriptions);
    }
    CDataSourceChoice choice = ChooseDataSource(arrListed, arrDescriptions, strStored);
    pCombo->clear();
    for (const std::string& strItem : choice.arrItems)
        pCombo->addItem(Q(strItem));
    pCombo->setCurrentIndex(choice.nSelected);
    arrNames = choice.arrNames;
    bDisable = choice.bDisable;
}

// Builds the Activity or Report page from one body; bReport picks the draft fields, the names
// vector and the extra control, the report interval or the activity level.
QWidget* CSettingsDlg::BuildDataSourcePage(bool bReport)
{
    const SettingsPage nPage = bReport ? SP_REPORT : SP_ACTIVITY;
    Settings& draft = m_editor.Draft();
    auto* pPage = new QWidget;
    auto* pLayout = new QVBoxLayout(pPage);
    auto* pDisable = new QRadioButton("Disable");
    auto* pOdbc = new QRadioButton("ODBC");
    pDisable->setObjectName("TypeDisable");
    pOdbc->setObjectName("TypeOdbc");
    auto* pGroup = new QButtonGroup(pPage);
    pGroup->addButton(pDisable, 0);
    pGroup->addButton(pOdbc, 1);
    QHBoxLayout* pRow = Row(pLayout);
    pRow->addWidget(pDisable);
    pRow->addWidget(pOdbc);
    pRow->addStretch();

    auto* pSource = new QComboBox;
    pSource->setObjectName("DataSource");
    auto* pManage = new QPushButton("Manage...");
    pManage->setObjectName("Manage");
    pRow = Row(pLayout);
    pRow->addWidget(pSource, 1);
    pRow->addWidget(pManage);
    // The names vector is a member, so the lambdas below can hold a reference to it for the
    // dialog's lifetime, and Manage refills the same vector the OK binding reads.
    std::vector<std::string>& arrNames = bReport ? m_arrReportNames : m_arrActivityNames;
    bool bNothing = false;
    FillDataSources(pSource, bReport ? draft.ReportDsn.Get() : draft.ActivityDsn.Get(), arrNames,
                    bNothing);
    // ODBC is shown checked only when the stored type is 1 and a source is available; type 1 with
    // no listed source shows Disable, and OK then stores type 0.
    int32_t nType = bReport ? draft.ReportType : draft.ActivityType;
    (nType == 1 && !bNothing ? pOdbc : pDisable)->setChecked(true);
    connect(pManage, &QPushButton::clicked, this,
            [this, pSource, &arrNames]
            {
                CDataSourceDlg manage(this);
                // When the driver manager cannot be asked, the manager dialog is never shown and
                // an error box explains why.
                if (!manage.IsUsable())
                {
                    ShowMessage(Q(kOdbcPanelFailed), true);
                    return;
                }
                manage.exec();
                // The list again, keeping the choice when it is still there.
                int nIndex = pSource->currentIndex();
                // An index of -1 or one past arrNames yields an empty name, which is handed to
                // FillDataSources as the stored choice.
                std::string strChosen = nIndex >= 0 && static_cast<size_t>(nIndex) < arrNames.size()
                                            ? arrNames[static_cast<size_t>(nIndex)]
                                            : std::string();
                // The refill's disable flag is dropped: the radio buttons keep their state after
                // managing sources.
                bool bNothing = false;
                FillDataSources(pSource, strChosen, arrNames, bNothing);
            });

    QLineEdit* pInterval = nullptr;
    if (bReport)
    {
        pRow = Row(pLayout);
        pRow->addWidget(new QLabel("Write report entry at"));
        // Only the Report page has the interval field; pInterval stays null on the Activity page.
        pInterval = AddInteger(nPage, &Settings::ReportInterval, "ReportInterval");
        pRow->addWidget(pInterval);
        pRow->addWidget(new QLabel("seconds interval"));
        pRow->addStretch();
    }
    pRow = Row(pLayout);
    auto* pAllow = new QLabel("Allow disconnects for");
    auto* pSeconds = new QLabel("seconds");
    QLineEdit* pDisconnect =
        bReport ? AddInteger(nPage, &Settings::ReportDisconnect, "ReportDisconnect")
                : AddInteger(nPage, &Settings::ActivityDisconnect, "ActivityDisconnect");
    pRow->addWidget(pAllow);
    pRow->addWidget(pDisconnect);
    pRow->addWidget(pSeconds);
    pRow->addStretch();
    QComboBox* pLevel = nullptr;
    if (!bReport)
    {
        pRow = Row(pLayout);
        pRow->addWidget(new QLabel("Default logging level"));
        pLevel = new QComboBox;
        pLevel->setObjectName("ActivityLevel");
        pLevel->addItems({"Error", "Warn", "Info", "Debug"});
        // A stored level outside 0..3 leaves no item selected, and the binding then keeps the
        // draft's level.
        pLevel->setCurrentIndex(
            draft.ActivityLevel >= 0 && draft.ActivityLevel <= 3 ? draft.ActivityLevel.load() : -1);
        pRow->addWidget(pLevel);
        pRow->addStretch();
    }
    // Only the source, Manage and the disconnect row follow the ODBC button; the interval and
    // level controls stay enabled either way.
    auto enable = [=](bool bOdbc)
    {
        for (QWidget* p :
             std::initializer_list<QWidget*>{pSource, pManage, pAllow, pDisconnect, pSeconds})
            p->setEnabled(bOdbc);
    };
    enable(pOdbc->isChecked());
    connect(pOdbc, &QRadioButton::toggled, this, enable);
    // The level is written only on the Activity page, where pLevel is set, and only while an item
    // is selected.
    m_arrBindings[nPage].push_back(
        {[this, bReport, pOdbc, pSource, pLevel, &arrNames](QString&)
         {
             Settings& d = m_editor.Draft();
             int nIndex = pSource->currentIndex();
             std::string strDsn = nIndex >= 0 && static_cast<size_t>(nIndex) < arrNames.size()
                                      ? arrNames[static_cast<size_t>(nIndex)]
                                      : std::string();
             (bReport ? d.ReportType : d.ActivityType) = pOdbc->isChecked() ? 1 : 0;
             // A disabled log keeps its source unless the user picked another.
             if (!strDsn.empty())
                 (bReport ? d.ReportDsn : d.ActivityDsn) = strDsn;
             if (pLevel && pLevel->currentIndex() >= 0)
                 d.ActivityLevel = pLevel->currentIndex();
             return true;
         },
         pSource});
    pLayout->addStretch();
    return pPage;
}

QWidget* CSettingsDlg::BuildNotification()
{
    Settings& draft = m_editor.Draft();
    auto* pPage = new QWidget;
    auto* pLayout = new QVBoxLayout(pPage);
    QHBoxLayout* pRow = Row(pLayout);
    auto* pStop = new QCheckBox("Stop notifications when sent");
    pStop->setObjectName("StopNotifications");
    pStop->setChecked(draft.StopNotifications);
    m_arrBindings[SP_NOTIFICATION].push_back({[this, pStop](QString&)
                                              {
                                                  m_editor.Draft().StopNotifications =
                                                      pStop->isChecked();
                                                  return true;
                                              },
                                              pStop});
    pRow->addWidget(pStop);
    pRow->addWidget(
        AddInteger(SP_NOTIFICATION, &Settings::StopNotificationsValue, "StopNotificationsValue"));
    pRow->addWidget(new QLabel("times"));
    pRow->addStretch();

    pRow = Row(pLayout);
    auto* pWindow = new QCheckBox("Disable notifications between");
    pWindow->setObjectName("DisableNotifications");
    pWindow->setChecked(draft.DisableNotifications);
    // Stored times are shown as local clock times; the binding puts the edited hour and minute
    // back into each stored value through WithLocalTime, so the date part of the stored value
    // survives.
    auto* pFrom = new QTimeEdit(LocalTimeOf(draft.DisableNotificationsFrom));
    auto* pTo = new QTimeEdit(LocalTimeOf(draft.DisableNotificationsTo));
    pFrom->setObjectName("DisableNotificationsFrom");
    pTo->setObjectName("DisableNotificationsTo");
    pFrom->setDisplayFormat(TimeFormat());
    pTo->setDisplayFormat(TimeFormat());
    pRow->addWidget(pWindow);
    pRow->addWidget(pFrom);
    pRow->addWidget(new QLabel("and"));
    pRow->addWidget(pTo);
    pRow->addStretch();
    pFrom->setEnabled(pWindow->isChecked());
    pTo->setEnabled(pWindow->isChecked());
    connect(pWindow, &QCheckBox::toggled, pFrom, &QWidget::setEnabled);
    connect(pWindow, &QCheckBox::toggled, pTo, &QWidget::setEnabled);
    m_arrBindings[SP_NOTIFICATION].push_back(
        {[this, pWindow, pFrom, pTo](QString&)
         {
             Settings& d = m_editor.Draft();
             d.DisableNotifications = pWindow->isChecked();
             d.DisableNotificationsFrom = WithLocalTime(d.DisableNotificationsFrom, pFrom->time());
             d.DisableNotificationsTo = WithLocalTime(d.DisableNotificationsTo, pTo->time());
             return true;
         },
         pFrom});

    auto* pSmtp = new QGroupBox("SMTP Settings");
    pLayout->addWidget(pSmtp);
    auto* pForm = new QFormLayout(pSmtp);
    pForm->addRow("Server", AddText(SP_NOTIFICATION, &Settings::SMTPServer, "SMTPServer"));
    pForm->addRow("Port", AddInteger(SP_NOTIFICATION, &Settings::SMTPPort, "SMTPPort"));
    auto* pSecurity = new QComboBox;
    pSecurity->setObjectName("SMTPSecurity");
    pSecurity->addItems({"None", "STARTTLS when offered", "STARTTLS required",
                         "TLS from the start (usually port 465)"});
    // A stored mode outside 0..3 shows no selection; the binding then writes nothing, keeping the
    // stored mode until the user picks one.
    pSecurity->setCurrentIndex(
        draft.SMTPSecurity >= 0 && draft.SMTPSecurity <= 3 ? draft.SMTPSecurity.load() : -1);
    m_arrBindings[SP_NOTIFICATION].push_back({[this, pSecurity](QString&)
                                              {
                                                  if (pSecurity->currentIndex() >= 0)
                                                      m_editor.Draft().SMTPSecurity =
                                                          pSecurity->currentIndex();
                                                  return true;
                                              },
                                              pSecurity});
    pForm->addRow("Security", pSecurity);
    auto* pLoginRequired = new QCheckBox("Login required");
    pLoginRequired->setObjectName("SMTPLoginRequired");
    pLoginRequired->setChecked(draft.SMTPLoginRequired);
    m_arrBindings[SP_NOTIFICATION].push_back({[this, pLoginRequired](QString&)
                                              {
                                                  m_editor.Draft().SMTPLoginRequired =
                                                      pLoginRequired->isChecked();
                                                  return true;
                                              },
                                              pLoginRequired});
    pForm->addRow(pLoginRequired);
    QLineEdit* pLogin = AddText(SP_NOTIFICATION, &Settings::SMTPLogin, "SMTPLogin");
    QLineEdit* pPassword = AddText(SP_NOTIFICATION, &Settings::SMTPPassword, "SMTPPassword");
    pPassword->setEchoMode(QLineEdit::Password);
    pForm->addRow("Login", pLogin);
    pForm->addRow("Password", pPassword);
    // Login and password are editable only while Login required is checked; their text is stored
    // either way.
    pLogin->setEnabled(pLoginRequired->isChecked());
    pPassword->setEnabled(pLoginRequired->isChecked());
    connect(pLoginRequired, &QCheckBox::toggled, pLogin, &QWidget::setEnabled);
    connect(pLoginRequired, &QCheckBox::toggled, pPassword, &QWidget::setEnabled);
    auto* pCheck = new QPushButton("Check...");
    pCheck->setObjectName("SMTPCheck");
    pCheck->setAutoDefault(true); // Enter while it has the focus
    // CheckSmtp reads this page's controls itself, so it can run before OK.
    connect(pCheck, &QPushButton::clicked, this, &CSettingsDlg::CheckSmtp);
    pForm->addRow(pCheck);
    pLayout->addStretch();
    return pPage;
}

// The three audio types map to button ids 0, 1 and 2, the same values the draft's AudioType holds.
QWidget* CSettingsDlg::BuildAudio()
{
    Settings& draft = m_editor.Draft();
    auto* pPage = new QWidget;
    auto* pLayout = new QVBoxLayout(pPage);
    auto* pWav = new QRadioButton("Play WAV file");
    auto* pSpeaker = new QRadioButton("Sound PC speaker for");
    auto* pSpeech = new QRadioButton("Use Text-To-Speech");
    pWav->setObjectName("AudioWav");
    pSpeaker->setObjectName("AudioSpeaker");
    pSpeech->setObjectName("AudioSpeech");
    auto* pGroup = new QButtonGroup(pPage);
    pGroup->addButton(pWav, 0);
    pGroup->addButton(pSpeaker, 1);
    pGroup->addButton(pSpeech, 2);
    // button returns null for an id other than 0, 1 or 2, leaving no button checked; checkedId is
    // then -1, which disables all three fields and makes the binding keep the stored type.
    if (QAbstractButton* pChosen = pGroup->button(draft.AudioType))
        pChosen->setChecked(true);

    pLayout->addWidget(pWav);
    QHBoxLayout* pRow = Row(pLayout);
    // The history combo saves through the draft's store; setEditText comes after LoadHistory so
    // the edit shows the stored path.
    auto* pFile = new CHistoryComboBox(nullptr, draft.m_pStore);
    pFile->setObjectName("WavFile");
    pFile->setEditable(true);
    pFile->LoadHistory("WAVFile", kWavHistoryKey);
    pFile->setEditText(Q(draft.WavFile.Get()));
    auto* pBrowse = new QPushButton("Browse...");
    pRow->addWidget(pFile, 1);
    pRow->addWidget(pBrowse);
    connect(pBrowse, &QPushButton::clicked, this,
            [this, pFile]
            {
                QString strFile = QFileDialog::getOpenFileName(this, "Open WAV File", QString(),
                                                               "WAV Files (*.wav)");
                if (!strFile.isEmpty())
                    pFile->setEditText(strFile);
            });
    pRow = Row(pLayout);
    pRow->addWidget(pSpeaker);
    QLineEdit* pDuration = AddInteger(SP_AUDIO, &Settings::PCSpeakerDuration, "PCSpeakerDuration");
    pRow->addWidget(pDuration);
    pRow->addWidget(new QLabel("seconds"));
    pRow->addStretch();
    pLayout->addWidget(pSpeech);
    auto* pText = new QLineEdit(Q(draft.TTSText.Get()));
    pText->setObjectName("TTSText");
    pLayout->addWidget(pText);
    auto enable = [=](int nType)
    {
        pFile->setEnabled(nType == 0);
        pBrowse->setEnabled(nType == 0);
        pDuration->setEnabled(nType == 1);
        pText->setEnabled(nType == 2);
    };
    enable(pGroup->checkedId());
    // The fields follow whichever button the user clicks, matching the state set from the stored
    // type above.
    connect(pGroup, &QButtonGroup::idClicked, this, enable);
    m_arrBindings[SP_AUDIO].push_back({[this, pGroup, pFile, pText](QString&)
                                       {
                                           Settings& d = m_editor.Draft();
                                           if (pGroup->checkedId() >= 0)
                                               d.AudioType = pGroup->checkedId();
                                           // The WAV path and speech text are stored whatever type
                                           // is chosen.
                                           d.WavFile = pFile->currentText().toStdString();
                                           d.TTSText = pText->text().toStdString();
                                           return true;
                                       },
                                       pFile});
    pLayout->addStretch();
    return pPage;
}

QWidget* CSettingsDlg::BuildVisual()
{
    auto* pPage = new QWidget;
    auto* pLayout = new QVBoxLayout(pPage);
    AddCheck(pLayout, SP_VISUAL, "Display dialog box with message", &Settings::DialogBox,
             "DialogBox");
    AddCheck(pLayout, SP_VISUAL, "Display balloon tip in system tray", &Settings::DisplayBalloon,
             "DisplayBalloon");
    AddCheck(pLayout, SP_VISUAL, "Flash icon in system tray", &Settings::FlashTray, "FlashTray");
    pLayout->addStretch();
    return pPage;
}

QWidget* CSettingsDlg::BuildEmail()
{
    auto* pPage = new QWidget;
    auto* pLayout = new QFormLayout(pPage);
    pLayout->addRow("Subject", AddText(SP_EMAIL, &Settings::EmailSubject, "EmailSubject"));
    // The body needs a multi-line editor, so it is bound by hand instead of through AddText, which
    // creates single-line edits.
    auto* pBody = new QPlainTextEdit(Q(m_editor.Draft().EmailBody.Get()));
    pBody->setObjectName("EmailBody");
    pLayout->addRow("Body", pBody);
    m_arrBindings[SP_EMAIL].push_back({[this, pBody](QString&)
                                       {
                                           m_editor.Draft().EmailBody =
                                               pBody->toPlainText().toStdString();
                                           return true;
                                       },
                                       pBody});
    return pPage;
}

void CSettingsDlg::ShowMessage(const QString& strText, bool bError)
{
    // The last text shown is kept in m_strLastMessage, whether error or information.
    m_strLastMessage = strText;
    QMessageBox box(bError ? QMessageBox::Critical : QMessageBox::Information, kCaption, strText,
                    QMessageBox::Ok, this);
    box.exec();
}

void CSettingsDlg::Refuse(SettingsPage nPage, const QString& strText, const std::string& strField)
{
    SelectPage(nPage);
    ShowMessage(strText, true);
    // The field is found by object name within the page; a name that matches nothing leaves the
    // focus where it is.
    if (QWidget* pField = m_pStack->widget(nPage)->findChild<QWidget*>(Q(strField)))
        pField->setFocus();
}

// Runs fnWork as a background job behind a modal wait dialog and reports whether it finished: true
// with its result and the message texts it requested, false when the user cancelled.
bool CSettingsDlg::RunUnderWaitDialog(const std::string& strMessage,
                                      const std::function<void(CBackgroundJob&)>& fnWork,
                                      std::function<void()> fnAbort, int& nResult,
                                      std::vector<std::string>& arrBoxes)
{
    // The job is held by shared_ptr and also captured by the timer lambda, so it stays alive while
    // either needs it.
    std::shared_ptr<CBackgroundJob> pJob = CBackgroundJob::Start(fnWork, std::move(fnAbort));
    pJob->Progress().SetMessage(strMessage);
    CWaitDlg wait(pJob->Progress(), this);
    wait.setObjectName("WaitDlg");
    // The wait dialog's Cancel only asks; this one returns at once and leaves the worker to end.
    QTimer watch;
    connect(&watch, &QTimer::timeout, this,
            [pJob]
            {
                // The job is cancelled only while the user has asked and the work is still
                // running, so a late click after completion changes nothing.
                if (pJob->Progress().m_bCancelled && pJob->Progress().IsBusy())
                    pJob->Cancel();
            });
    // Polls twice as often as kWaitPollMs.
    watch.start(kWaitPollMs / 2);
    wait.exec();
    // After a cancel the result is not read and false goes back, leaving the worker to finish on
    // its own.
    if (pJob->IsCancelled())
        return false;
    nResult = pJob->Result();
    // Texts the worker asked to show are collected here and shown by the caller on this thread.
    for (const auto& request : pJob->Ui().Requests())
        arrBoxes.push_back(request.strText);
    return true;
}

// Only a result of 0 passes; every collected text is shown, as an error when the result is
// nonzero, and a cancel fails without any box.
bool CSettingsDlg::VerifyDataSource(const std::string& strDsn, bool bReport)
{
    int nResult = -1;
    std::vector<std::string> arrBoxes;
    bool bDone = RunUnderWaitDialog(
        "Verifying data source '" + strDsn + "'...",
        [strDsn, bReport](CBackgroundJob& job)
        {
            job.SetResult(dblog::VerifyDataSource(
                strDsn, bReport ? dblog::LogTable::Report : dblog::LogTable::Activity, job.Ui()));
        },
        {}, nResult, arrBoxes);
    if (!bDone)
        return false;
    for (const std::string& strBox : arrBoxes)
        ShowMessage(Q(strBox), nResult != 0);
    return nResult == 0;
}

// Only this page's bindings run, so a bad port is refused here, focused on its field, before any
// connection is tried.
void CSettingsDlg::CheckSmtp()
{
    // The page's values as they stand, without touching the draft of other pages.
    QString strError;
    for (const CBinding& binding : m_arrBindings[SP_NOTIFICATION])
    {
        if (!binding.fnStore(strError))
        {
            Refuse(SP_NOTIFICATION, strError, binding.pWidget->objectName().toStdString());
            return;
        }
    }
    // The draft is copied and the connection and result are shared, because a cancelled wait
    // returns at once while the worker may still be using them; the abort callback reaches the
    // same connection.
    auto pSettings = std::make_shared<Settings>(m_editor.Draft());
    auto pConnection = std::make_shared<smtp::CSMTPConnection>();
    auto pResult = std::make_shared<CSmtpCheckResult>();
    int nResult = 0;
    std::vector<std::string> arrBoxes;
    bool bDone = RunUnderWaitDialog(
        "Connecting to SMTP server...",
        [pSettings, pConnection, pResult](CBackgroundJob& job)
        {
            *pResult = CheckSmtpServer(*pSettings, *pConnection);
            job.SetResult(pResult->nMessageId);
        },
        [pConnection] { pConnection->Abort(); }, nResult, arrBoxes);
    if (!bDone)
        return;
    // The result is copied out of the shared slot before use; the box is an error for any id but
    // IDS_SMTP_CHECK_OK, and the detail follows a blank line.
    CSmtpCheckResult result = *pResult;
    QString strText = Q(result.strMessage);
    if (!result.strDetail.empty())
        strText += "\n\n" + Q(result.strDetail);
    ShowMessage(strText, result.nMessageId != IDS_SMTP_CHECK_OK);
}

void CSettingsDlg::accept()
{
    // Each page copies its controls into the working copy; a text that is no number stops there.
    for (const CSettingsPageInfo& info : SettingsPageTable())
    {
        for (const CBinding& binding : m_arrBindings[info.nPage])
        {
            QString strError;
            if (!binding.fnStore(strError))
            {
                Refuse(info.nPage, strError, binding.pWidget->objectName().toStdString());
                return;
            }
        }
    }
    COkContext context;
    // Ok is asked again and again with the growing context; it returns SP_COUNT as the page once
    // nothing is left to settle.
    for (;;)
    {
        COkResult result = m_editor.Ok(context);
        if (result.nPage == SP_COUNT)
            break;
        const CPageVerdict& verdict = result.verdict;
        if (verdict.nKind == CPageVerdict::Ask)
        {
            SelectPage(result.nPage);
            m_strLastMessage = Q(verdict.strMessage);
            QMessageBox box(QMessageBox::Question, kCaption, Q(verdict.strMessage),
                            QMessageBox::Yes | QMessageBox::No, this);
            if (box.exec() != QMessageBox::Yes)
                return;
            // The confirmation is recorded in the context so the next Ok call can go past this
            // question.
            context.bDebugConfirmed = true;
            continue;
        }
        if (verdict.nKind == CPageVerdict::Verify)
        {
            // A failed or cancelled verification shows the page and keeps the dialog open.
            if (!VerifyDataSource(verdict.strDsn, verdict.bReportTable))
            {
                SelectPage(result.nPage);
                return;
            }
            (verdict.bReportTable ? context.strVerifiedReportDsn : context.strVerifiedActivityDsn) =
                verdict.strDsn;
            // The verified name now sits in the context before Ok is asked again.
            continue;
        }
        // Any other verdict refuses: the page is shown and the named field focused.
        Refuse(result.nPage, Q(verdict.strMessage), verdict.strField);
        return;
    }
    // The WAV history is saved only once every check has passed, just before closing.
    if (auto* pFile = m_pStack->widget(SP_AUDIO)->findChild<CHistoryComboBox*>("WavFile"))
        pFile->SaveHistory("WAVFile", kWavHistoryKey);
    QDialog::accept();
}

// Each applier function forwards to its callback when one is set and otherwise does nothing, so a
// caller sets only the callbacks it needs.
void CSettingsApplierFunctions::SaveSettings()
{
    if (fnSave)
        fnSave();
}

void CSettingsApplierFunctions::PublishProcessCopies(bool bWindowAlpha)
{
    if (fnPublishCopies)
        fnPublishCopies(bWindowAlpha);
}

void CSettingsApplierFunctions::SetGridLines(bool bOn)
{
    if (fnGridLines)
        fnGridLines(bOn);
}

void CSettingsApplierFunctions::SetReconnectDelay(uint32_t nSeconds)
{
    if (fnReconnectDelay)
        fnReconnectDelay(nSeconds);
}

void CSettingsApplierFunctions::SetNetworkScan(bool bOn)
{
    if (fnNetworkScan)
        fnNetworkScan(bOn);
}

void CSettingsApplierFunctions::RebuildHostColumns()
{
    if (fnRebuildColumns)
        fnRebuildColumns();
}

void CSettingsApplierFunctions::SetHostLogLevel(int32_t nLevel)
{
    if (fnLogLevel)
        fnLogLevel(nLevel);
}

void CSettingsApplierFunctions::RefreshContextMenu()
{
    if (fnContextMenu)
        fnContextMenu();
}

// Returns false when the dialog is cancelled or reports no commit; otherwise it hands the snapshot
// from Before, the live settings and the applier to ApplySettings.
bool RunSettingsDialog(QWidget* pParent, Settings& live, ISettingsApplier& applier)
{
    CSettingsDlg dialog(live, pParent);
    if (dialog.exec() != QDialog::Accepted || !dialog.Committed())
        return false;
    ApplySettings(dialog.Before(), live, applier);
    return true;
}
} // namespace qv::gui
