/*
 * A self-deleting window that lists one host's recent events. Each Refresh calls the lookup with
 * the host id and hands the log found, or null when the host is gone, to CLastEvents. ShowRows
 * then filters the rows by the chosen level into m_arrRows, the list model and the captions. Save
 * As writes m_arrRows tab-separated, and done stores the window's size before the dialog closes.
 */
#include "gui/dblog/LastEventsDlg.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/StringFormat.h"
#include "dblog/LogExport.h"
#include "gui/common/ListModel.h"
#include "gui/common/WindowPlacement.h"
#include "gui/dblog/LogSave.h"
#include "monitor/HostEventLog.h"
#include "settings/RegistryPaths.h"
#include "settings/Settings.h"

namespace qv::gui
{
namespace
{
QString Q(const std::string& str)
{
    return QString::fromStdString(str);
}

// The window shares its size with the Activity Log window.
std::string LastEventsKey()
{
    return Format(kSettingsKeyFormat, kMakerName, kProductName, "Activity Log");
}
} // namespace

CLastEventsDlg::CLastEventsDlg(uint64_t nHostId, HostLookup fnLookup, QWidget* pParent)
    : QDialog(pParent), m_nHostId(nHostId), m_fnLookup(std::move(fnLookup)),
      m_nUiThreadId(CurrentThreadId()), m_pLevel(new QComboBox(this)),
      m_pGroup(new QGroupBox(this)),
      m_pModel(new CListModel({"Level", "Thread", "Time", "Message"}, -1, this)),
      m_pList(new CListView(m_pModel, this)), m_pRefresh(new QPushButton("&Refresh", this)),
      m_pSave(new QPushButton("&Save As...", this))
{
    setObjectName("LastEventsWindow");
    // The dialog deletes itself when closed, so no pointer to it may be kept afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setSizeGripEnabled(true);
    resize(640, 420);

    m_pLevel->setObjectName("LastEventsLevel");
    m_pLevel->addItems({"Error", "Warn", "Info", "Debug"});
    const int nLevel = GetSettings().ActivityLevel;
    // Falls back to Info, index 2, when the setting is outside the four levels.
    m_pLevel->setCurrentIndex(nLevel >= 0 && nLevel <= 3 ? nLevel : 2);
    m_pList->setObjectName("LastEventsList");
    // With sorting off, the list keeps the order in which Rows returns the events.
    m_pList->setSortingEnabled(false);
    m_pList->setShowGrid(GetSettings().GridLines);
    m_pList->setColumnWidth(0, 90);
    m_pList->setColumnWidth(1, 100);
    m_pList->setColumnWidth(2, 90);
    m_pList->horizontalHeader()->setStretchLastSection(true);
    std::vector<QIcon> arrIcons;
    for (int i = 0; i < 4; ++i)
        arrIcons.push_back(LogLevelIcon(i));
    m_pModel->SetImages(std::move(arrIcons));
    // The Thread and Time columns are right-aligned.
    m_pModel->SetRightAligned({1, 2});

    auto* pTop = new QHBoxLayout;
    auto* pLevelLabel = new QLabel("&Level:", this);
    pLevelLabel->setBuddy(m_pLevel);
    pTop->addWidget(pLevelLabel);
    pTop->addWidget(m_pLevel);
    pTop->addStretch(1);
    auto* pGroupLayout = new QVBoxLayout(m_pGroup);
    pGroupLayout->addWidget(m_pList);
    auto* pButtons = new QDialogButtonBox(this);
    pButtons->addButton(m_pRefresh, QDialogButtonBox::ActionRole);
    pButtons->addButton(m_pSave, QDialogButtonBox::ActionRole);
    pButtons->addButton(QDialogButtonBox::Close);
    auto* pLayout = new QVBoxLayout(this);
    pLayout->addLayout(pTop);
    pLayout->addWidget(m_pGroup, 1);
    pLayout->addWidget(pButtons);

    connect(m_pRefresh, &QPushButton::clicked, this, &CLastEventsDlg::Refresh);
    connect(m_pSave, &QPushButton::clicked, this,
            [this]
            {
                const QString strPath = AskListFileName(this);
                // Nothing is saved when no path comes back.
                if (!strPath.isEmpty())
                    SaveAs(strPath.toStdString());
            });
    // Changing the level only filters the copied events again; it does not look the host up.
    connect(m_pLevel, &QComboBox::currentIndexChanged, this, [this] { ShowRows(); });
    connect(pButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Only the size is restored, not the position, from the key shared with the Activity Log
    // window.
    RestoreWindowPlacement(this, LastEventsKey(), false, true);
    // The list is filled once here, before the window is shown.
    Refresh();
}

void CLastEventsDlg::Refresh()
{
    std::string strDisplay;
    // Without a lookup function, the host counts as gone.
    const HostEventLog* pLog = m_fnLookup ? m_fnLookup(m_nHostId, strDisplay) : nullptr;
    // The display name changes only while the host exists, so a removed host keeps its last name
    // in the caption.
    if (pLog)
        m_strHost = strDisplay;
    // A null log tells m_events that the host is gone, which IsRemoved and the caption then
    // report.
    m_events.Refresh(pLog);
    ShowRows();
}

void CLastEventsDlg::ShowRows()
{
    setWindowTitle(Q(dblog::LastEventsCaption(m_strHost, m_events.IsRemoved())));
    // m_arrRows keeps the filtered events for SaveAs, so the file holds the same rows as the list.
    m_arrRows = m_events.Rows(m_pLevel->currentIndex(), m_nUiThreadId);
    std::vector<CListRow> arrList;
    arrList.reserve(m_arrRows.size());
    for (size_t i = 0; i < m_arrRows.size(); ++i)
    {
        const dblog::CEventRow& row = m_arrRows[i];
        // Besides the four texts, each list row carries its position i in several fields and the
        // event's level.
        arrList.push_back({i,
                           {Q(row.strLevel), Q(row.strThread), Q(row.strTime), Q(row.strMessage)},
                           row.nLevel,
                           static_cast<int64_t>(i),
                           static_cast<int64_t>(i)});
    }
    m_pModel->Reset(std::move(arrList));
    // The group title gives the number of rows shown after filtering.
    m_pGroup->setTitle(Q(dblog::EventsCaption(m_arrRows.size())));
}

bool CLastEventsDlg::SaveAs(const std::string& strPath)
{
    const std::vector<std::string> arrTitles = {"Level", "Thread", "Time", "Message"};
    // SaveListTo is given a writer that gets the target path and fills strError on failure.
    return SaveListTo(
        this, strPath,
        [this, &arrTitles](const std::string& strTarget, std::string& strError)
        {
            return dblog::WriteTabSeparated(
                strTarget, arrTitles, m_arrRows.size(),
                [this](size_t nRow, std::vector<std::string>& arrCells)
                {
                    // Rows are read from m_arrRows by index, so the written columns match the list
                    // in order and text.
                    const dblog::CEventRow& row = m_arrRows[nRow];
                    arrCells = {row.strLevel, row.strThread, row.strTime, row.strMessage};
                },
                strError);
        });
}

void CLastEventsDlg::done(int nResult)
{
    // accept, reject and the Close button all end in done, so the size is saved however the window
    // closes.
    SaveWindowPlacement(this, LastEventsKey());
    QDialog::done(nResult);
}
} // namespace qv::gui
