#include "gui/tools/SearchDlg.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "common/Messages.h"
#include "common/StringFormat.h"
#include "common/UserInterface.h"
#include "gui/common/HistoryComboBox.h"
#include "gui/common/ListModel.h"
#include "gui/common/MessageBox.h"
#include "gui/common/WindowPlacement.h"
#include "gui/tools/DetailsDlg.h"
#include "gui/tools/ToolRelay.h"
#include "platform/registry/RegistryKey.h"
#include "settings/RegistryPaths.h"
#include "settings/Settings.h"

namespace qv::gui
{
namespace
{
std::string SearchKey()
{
    return Format(kSettingsKeyFormat, kMakerName, kProductName, "Search");
}

QString Q(const std::string& str)
{
    return QString::fromStdString(str);
}

void Wipe(std::string& str)
{
    std::fill(str.begin(), str.end(), '\0');
    str.clear();
}

enum SearchColumn : int
{
    SC_NAME = 0,
    SC_FOUND = 1,
    SC_STATUS = 2,
};
} // namespace

// One host's operation of the current search, with its results and the relay's link to it.
struct CSearchDlg::CRun
{
    std::shared_ptr<tools::CWmiOperationBase> pOperation;
    std::shared_ptr<tools::CFoundList<tools::CFoundFile>> pFiles;
    std::shared_ptr<tools::CFoundList<tools::CFoundProcess>> pProcesses;
    CRelayAttachment relay;
};

CSearchDlg::CSearchDlg(std::vector<CSearchHost> arrHosts, QWidget* pParent)
    : QDialog(pParent), m_arrHosts(std::move(arrHosts)), m_pType(new QComboBox(this)),
      m_pCriteria(new CHistoryComboBox(this)), m_pDrive(new QComboBox(this)),
      m_pSearch(new QPushButton("&Search", this)), m_pStop(new QPushButton("S&top", this)),
      m_pDetails(new QPushButton("&Details...", this)), m_pClose(new QPushButton("&Close", this)),
      m_pModel(new CListModel({"Name", "Found", "Status"}, SC_FOUND, this)),
      m_pList(new CListView(m_pModel, this))
{
    setObjectName("SearchWindow");
    setWindowTitle(kSearchTitle);
    setAttribute(Qt::WA_DeleteOnClose);
    setSizeGripEnabled(true);
    setMinimumSize(403, 376);
    resize(440, 420);

    m_pType->setObjectName("SearchType");
    m_pType->addItems({"files", "folders", "processes"});
    m_pType->setToolTip("What to look for on the hosts.");
    m_pCriteria->setObjectName("SearchCriteria");
    m_pCriteria->LoadHistory("SearchCriteria", SearchKey());
    m_pCriteria->setToolTip("The exact name: a file name with its extension (or .ext for every "
                            "file of that extension), a folder name, or a process name.");
    m_pDrive->setObjectName("SearchDrive");
    m_pDrive->addItem("all");
    for (char c = 'A'; c <= 'Z'; ++c)
        m_pDrive->addItem(QString("%1:").arg(QChar(c)));
    m_pDrive->setToolTip("The drive searched for files and folders; the hosts' file systems "
                         "count as drives in the order the hosts list them.");
    m_pList->setObjectName("SearchHosts");
    m_pList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pList->setColumnWidth(SC_NAME, 180);
    m_pList->setColumnWidth(SC_FOUND, 90);
    m_pList->setToolTip("Double-click a host to see what was found on it.");
    m_pModel->SetRightAligned({SC_FOUND});
    m_pStop->setEnabled(false);
    m_pSearch->setDefault(true);

    reg::RegistryKey key;
    int32_t nType = 0;
    int32_t nDrive = 0;
    if (key.Open(reg::RootKey::CurrentUser, "%s", SearchKey().c_str()) == reg::ERROR_SUCCESS)
    {
        key.ReadDword("SearchType", nType, 0);
        key.ReadDword("SearchDrive", nDrive, 0);
    }
    m_pType->setCurrentIndex(nType >= 0 && nType < m_pType->count() ? nType : 0);
    m_pDrive->setCurrentIndex(nDrive >= 0 && nDrive < m_pDrive->count() ? nDrive : 0);
    m_pDrive->setEnabled(m_pType->currentIndex() != ST_PROCESSES);

    std::vector<CListRow> arrRows;
    for (size_t i = 0; i < m_arrHosts.size(); ++i)
        arrRows.push_back(
            {i, {Q(m_arrHosts[i].strDisplay), {}, {}}, -1, static_cast<int64_t>(i), 0});
    m_pModel->Reset(std::move(arrRows));

    auto* pGrid = new QGridLayout;
    auto* pTypeLabel = new QLabel("Search &for:", this);
    auto* pCriteriaLabel = new QLabel("&Named:", this);
    auto* pDriveLabel = new QLabel("O&n drive:", this);
    pTypeLabel->setBuddy(m_pType);
    pCriteriaLabel->setBuddy(m_pCriteria);
    pDriveLabel->setBuddy(m_pDrive);
    pGrid->addWidget(pTypeLabel, 0, 0);
    pGrid->addWidget(m_pType, 0, 1);
    pGrid->addWidget(pDriveLabel, 0, 2);
    pGrid->addWidget(m_pDrive, 0, 3);
    pGrid->addWidget(pCriteriaLabel, 1, 0);
    pGrid->addWidget(m_pCriteria, 1, 1, 1, 3);
    pGrid->setColumnStretch(1, 1);
    auto* pButtons = new QDialogButtonBox(this);
    pButtons->addButton(m_pSearch, QDialogButtonBox::ActionRole);
    pButtons->addButton(m_pStop, QDialogButtonBox::ActionRole);
    pButtons->addButton(m_pDetails, QDialogButtonBox::ActionRole);
    pButtons->addButton(m_pClose, QDialogButtonBox::RejectRole);
    auto* pLayout = new QVBoxLayout(this);
    pLayout->addLayout(pGrid);
    pLayout->addWidget(m_pList, 1);
    pLayout->addWidget(pButtons);

    connect(m_pSearch, &QPushButton::clicked, this, &CSearchDlg::Search);
    connect(m_pStop, &QPushButton::clicked, this, &CSearchDlg::Stop);
    connect(m_pDetails, &QPushButton::clicked, this, [this] { ShowDetails(CurrentRow()); });
    connect(m_pList, &QAbstractItemView::doubleClicked, this,
            [this] { ShowDetails(CurrentRow()); });
    connect(pButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_pType, &QComboBox::currentIndexChanged, this,
            [this](int n) { m_pDrive->setEnabled(n != ST_PROCESSES && !IsSearching()); });
    RestoreWindowPlacement(this, SearchKey());
    m_pCriteria->setFocus();
}

CSearchDlg::~CSearchDlg()
{
    CancelAll();
    for (CSearchHost& host : m_arrHosts)
        Wipe(host.host.strPassword);
}

void CSearchDlg::CancelAll()
{
    // The workers keep their operations alive and end on their own; nothing here waits.
    for (std::unique_ptr<CRun>& pRun : m_arrRuns)
    {
        pRun->relay.Reset();
        if (pRun->pOperation)
            pRun->pOperation->Cancel();
    }
}

std::shared_ptr<tools::CWmiOperationBase> CSearchDlg::Operation(int nRow) const
{
    if (nRow < 0 || static_cast<size_t>(nRow) >= m_arrRuns.size())
        return nullptr;
    return m_arrRuns[static_cast<size_t>(nRow)]->pOperation;
}

bool CSearchDlg::IsSearching() const
{
    return std::any_of(m_arrRuns.begin(), m_arrRuns.end(),
                       [](const std::unique_ptr<CRun>& p)
                       { return p->pOperation && p->pOperation->IsBusy(); });
}

int CSearchDlg::CurrentRow() const
{
    const std::vector<int64_t> arrData = m_pList->SelectedData();
    return arrData.empty() ? -1 : static_cast<int>(arrData[0]);
}

void CSearchDlg::SetControls(bool bIdle)
{
    m_pType->setEnabled(bIdle);
    m_pCriteria->setEnabled(bIdle);
    m_pDrive->setEnabled(bIdle && m_pType->currentIndex() != ST_PROCESSES);
    m_pSearch->setEnabled(bIdle);
    m_pStop->setEnabled(!bIdle);
}

void CSearchDlg::UpdateRow(int nRow, const QString& strFound, int64_t nSortKey,
                           const QString& strStatus)
{
    std::vector<CListRow> arrRows = m_pModel->Rows();
    for (CListRow& row : arrRows)
        if (row.nData == nRow)
        {
            row.arrTexts[SC_FOUND] = strFound;
            row.arrTexts[SC_STATUS] = strStatus;
            row.nSortKey = nSortKey;
        }
    m_pModel->SetRows(std::move(arrRows));
}

void CSearchDlg::Search()
{
    const std::string strCriteria = Trim(m_pCriteria->currentText().toStdString());
    if (m_arrHosts.empty() || strCriteria.empty() || IsSearching())
        return;
    SetControls(false);
    m_pCriteria->SaveHistory("SearchCriteria", SearchKey());
    CancelAll();
    m_arrRuns.clear();
    m_nSearchType = m_pType->currentIndex();
    const std::string strDrive = m_pDrive->currentText().toStdString();

    std::vector<CListRow> arrRows = m_pModel->Rows();
    for (CListRow& row : arrRows)
    {
        row.arrTexts[SC_FOUND].clear();
        row.arrTexts[SC_STATUS] = kSearchConnecting;
        row.nSortKey = 0;
    }
    m_pModel->SetRows(std::move(arrRows));

    const int32_t nPriority = GetSettings().ThreadPriority.load();
    for (size_t i = 0; i < m_arrHosts.size(); ++i)
    {
        auto pRun = std::make_unique<CRun>();
        tools::CWmiHost host = m_arrHosts[i].host;
        host.nThreadPriority = nPriority;
        const auto nRow = static_cast<int64_t>(i);
        if (m_nSearchType == ST_PROCESSES)
        {
            pRun->pProcesses = std::make_shared<tools::CFoundList<tools::CFoundProcess>>();
            pRun->pOperation = tools::CWmiProcessOperation::Create(
                std::move(host), strCriteria, pRun->pProcesses, &CToolRelay::Instance(), nRow);
        }
        else
        {
            pRun->pFiles = std::make_shared<tools::CFoundList<tools::CFoundFile>>();
            pRun->pOperation = tools::CWmiOperation::Create(
                std::move(host), strCriteria,
                m_nSearchType == ST_FILES ? tools::WFK_FILE : tools::WFK_FOLDER, strDrive,
                pRun->pFiles, &CToolRelay::Instance(), nRow);
        }
        pRun->relay.Attach(pRun->pOperation.get(), this,
                           [this](const CMessage& msg) { return OnStatus(msg); });
        m_arrRuns.push_back(std::move(pRun));
    }
    // Every row has its run before the first worker can report.
    for (std::unique_ptr<CRun>& pRun : m_arrRuns)
    {
        if (pRun->pProcesses)
            std::static_pointer_cast<tools::CWmiProcessOperation>(pRun->pOperation)->StartSearch();
        else
            std::static_pointer_cast<tools::CWmiOperation>(pRun->pOperation)->StartSearch();
    }
    if (!IsSearching())
        SetControls(true);
}

void CSearchDlg::Stop()
{
    for (std::unique_ptr<CRun>& pRun : m_arrRuns)
        if (pRun->pOperation)
            pRun->pOperation->Cancel();
}

int64_t CSearchDlg::OnStatus(const CMessage& msg)
{
    if (msg.nId != WM_SEARCH_STATUS || msg.nLParam < 0 ||
        static_cast<size_t>(msg.nLParam) >= m_arrRuns.size())
        return 0;
    const int nRow = static_cast<int>(msg.nLParam);
    const tools::CWmiOperationBase& operation = *m_arrRuns[static_cast<size_t>(nRow)]->pOperation;
    switch (msg.nWParam)
    {
    case tools::WMIS_STARTED:
        UpdateRow(nRow, {}, 0, kSearchSearching);
        break;
    case tools::WMIS_CANCELLED:
        UpdateRow(nRow, "-", -1, kSearchCancelled);
        break;
    case tools::WMIS_FAILED:
        UpdateRow(nRow, "-", -1, kSearchFailed);
        break;
    case tools::WMIS_PROGRESS:
    case tools::WMIS_COMPLETED:
    {
        const int64_t nFound = operation.Found();
        UpdateRow(nRow, QString::number(nFound), nFound,
                  msg.nWParam == tools::WMIS_COMPLETED ? QString(kSearchCompleted)
                                                       : QString(kSearchSearching));
        break;
    }
    default:
        break;
    }
    if (!IsSearching())
        SetControls(true);
    return 0;
}

CDetailsDlg* CSearchDlg::ShowDetails(int nRow)
{
    if (nRow < 0 || static_cast<size_t>(nRow) >= m_arrHosts.size())
        return nullptr;
    if (m_arrRuns.empty())
    {
        ShowMessageBox(this, kMsgDetailsNoSearch, MB_OK | MB_ICONINFORMATION);
        return nullptr;
    }
    const CRun& run = *m_arrRuns[static_cast<size_t>(nRow)];
    if (run.pOperation->IsBusy() || !run.pOperation->Ended())
    {
        ShowMessageBox(this, kMsgDetailsSearching, MB_OK | MB_ICONINFORMATION);
        return nullptr;
    }
    // The worker has ended: the list is complete and nobody appends any more.
    std::vector<tools::CFoundFile> arrFiles;
    std::vector<tools::CFoundProcess> arrProcesses;
    if (run.pFiles)
        arrFiles = run.pFiles->Copy();
    if (run.pProcesses)
        arrProcesses = run.pProcesses->Copy();
    if (arrFiles.empty() && arrProcesses.empty())
    {
        ShowMessageBox(this, kMsgDetailsNothing, MB_OK | MB_ICONINFORMATION);
        return nullptr;
    }
    const CSearchHost& host = m_arrHosts[static_cast<size_t>(nRow)];
    auto* pDetails = new CDetailsDlg(host.host, host.strDisplay, m_nSearchType, std::move(arrFiles),
                                     std::move(arrProcesses), parentWidget());
    pDetails->show();
    return pDetails;
}

void CSearchDlg::done(int nResult)
{
    CancelAll();
    m_pCriteria->SaveHistory("SearchCriteria", SearchKey());
    reg::RegistryKey key;
    if (key.Create(reg::RootKey::CurrentUser, "%s", SearchKey().c_str()) == reg::ERROR_SUCCESS)
    {
        key.WriteDword("SearchType", m_pType->currentIndex());
        key.WriteDword("SearchDrive", m_pDrive->currentIndex());
    }
    SaveWindowPlacement(this, SearchKey());
    QDialog::done(nResult);
}
} // namespace qv::gui
