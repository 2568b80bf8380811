#include "gui/tools/FindComputersDlg.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/StringFormat.h"
#include "gui/common/Icons.h"
#include "gui/common/ListModel.h"
#include "gui/common/MessageBox.h"
#include "gui/common/WindowPlacement.h"
#include "settings/RegistryPaths.h"
#include "settings/Settings.h"

namespace qv::gui
{
namespace
{
// While nothing is listed the window looks this often: the first domains show up without
// waiting for the next 5 s refresh, and a scan that a closed window stopped a moment ago (still
// ending its pass) is started again as soon as it has ended, instead of being waited for.
constexpr int kEmptyRefreshMs = 250;

std::string PlacementKey()
{
    return Format(kSettingsKeyFormat, kMakerName, kProductName, "Find Computers");
}

QString Q(const std::string& str)
{
    return QString::fromStdString(str);
}

// A row's identity across refreshes: its domain and computer name (none for a domain still
// being searched).
uint64_t RowKey(const tools::CComputerRow& row)
{
    const bool bDomainRow = row.nItemData >= tools::kDomainRowBase;
    const std::string strIdentity = row.strDomain + '\n' + (bDomainRow ? "" : row.strComputer);
    return std::hash<std::string>{}(strIdentity);
}
} // namespace

CFindComputersDlg::CFindComputersDlg(tools::CComputerScan& scan,
                                     std::function<bool(const std::string&)> isHost,
                                     std::function<void(const std::string&)> addHost,
                                     QWidget* pParent)
    : QDialog(pParent), m_scan(scan), m_fnIsHost(std::move(isHost)),
      m_fnAddHost(std::move(addHost)),
      m_pModel(
          new CListModel({"Computer", "Domain/Workgroup", "Windows", "Description"}, -1, this)),
      m_pList(new CListView(m_pModel, this)), m_pDomains(new QLabel("0", this)),
      m_pComputers(new QLabel("0", this)), m_pAdd(new QPushButton("&Add To Host List...", this)),
      m_pMenu(new QMenu(this))
{
    setObjectName("FindComputersWindow");
    setWindowTitle("Find Computers");
    setAttribute(Qt::WA_DeleteOnClose);
    setSizeGripEnabled(true);
    setMinimumSize(kFindComputersMinWidth, kFindComputersMinHeight);
    m_pModel->SetImages(FindComputersImages());
    m_pList->setObjectName("ComputerList");
    m_pList->SetEmptyText(tools::kFindingComputersText);
    m_pList->setShowGrid(GetSettings().GridLines);
    m_pList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pList->setContextMenuPolicy(Qt::CustomContextMenu);
    // Column widths in dialog units of the original layout, about 1.5 pixels each.
    m_pList->setColumnWidth(0, 180);
    m_pList->setColumnWidth(1, 210);
    m_pList->setColumnWidth(2, 255);
    m_pList->setToolTip("The computers the network announces; right-click to add one.");
    m_pAdd->setToolTip("Add the selected computer to the host list.");
    m_pMenu->addAction("&Add To Host List...", this, &CFindComputersDlg::AddToHostList);

    auto* pCounts = new QGridLayout;
    pCounts->addWidget(new QLabel("Domains/Workgroups:", this), 0, 0);
    pCounts->addWidget(m_pDomains, 0, 1);
    pCounts->addWidget(new QLabel("Computers:", this), 0, 2);
    pCounts->addWidget(m_pComputers, 0, 3);
    pCounts->setColumnStretch(1, 1);
    pCounts->setColumnStretch(3, 1);
    auto* pButtons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    pButtons->addButton(m_pAdd, QDialogButtonBox::ActionRole);
    auto* pLayout = new QVBoxLayout(this);
    pLayout->addWidget(m_pList, 1);
    pLayout->addLayout(pCounts);
    pLayout->addWidget(pButtons);
    connect(pButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_pAdd, &QPushButton::clicked, this, &CFindComputersDlg::AddToHostList);
    connect(m_pList, &QAbstractItemView::doubleClicked, this, &CFindComputersDlg::AddToHostList);
    connect(m_pList, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos)
            {
                if (m_pList->indexAt(pos).isValid())
                    m_pMenu->popup(m_pList->viewport()->mapToGlobal(pos));
            });

    resize(kFindComputersMinWidth, kFindComputersMinHeight);
    // The size comes back, the position does not: the window opens where the desktop puts it.
    RestoreWindowPlacement(this, PlacementKey(), false, true);
    m_timerRefresh.setInterval(kFindComputersRefreshMs);
    connect(&m_timerRefresh, &QTimer::timeout, this, &CFindComputersDlg::Refresh);
    m_timerRefresh.start();
    m_timerEmpty.setInterval(kEmptyRefreshMs);
    connect(&m_timerEmpty, &QTimer::timeout, this, &CFindComputersDlg::Refresh);
    Refresh();
}

void CFindComputersDlg::Refresh()
{
    // Start joins a scan thread that is still ending its pass after a Stop; only a scan that
    // has ended is started here, so the window never waits for one.
    if (!m_scan.IsRunning())
        m_scan.Start();
    const std::vector<tools::CDomainSnapshot> arrDomains = m_scan.Snapshot();
    if (arrDomains.empty())
    {
        if (!m_timerEmpty.isActive())
            m_timerEmpty.start();
    }
    else
        m_timerEmpty.stop();

    std::vector<tools::CComputerRow> arrRows = tools::BuildComputerRows(arrDomains, m_fnIsHost);
    std::vector<CListRow> arrListRows;
    m_arrRows.clear();
    size_t nComputers = 0;
    for (tools::CComputerRow& row : arrRows)
    {
        const uint64_t nKey = RowKey(row);
        if (row.nItemData < tools::kDomainRowBase)
            ++nComputers;
        arrListRows.push_back(
            {nKey,
             {Q(row.strComputer), Q(row.strDomain), Q(row.strWindows), Q(row.strComment)},
             row.nImage,
             static_cast<int64_t>(row.nItemData),
             0});
        m_arrRows.emplace_back(nKey, std::move(row));
    }
    // Drawing waits for the whole update, so the list never shows half a refresh.
    m_pList->setUpdatesEnabled(false);
    m_pModel->SetRows(std::move(arrListRows));
    m_pList->setUpdatesEnabled(true);
    m_pDomains->setText(QString::number(arrDomains.size()));
    m_pComputers->setText(QString::number(nComputers));
}

void CFindComputersDlg::AddToHostList()
{
    const std::vector<uint64_t> arrKeys = m_pList->SelectedKeys();
    if (arrKeys.size() != 1)
        return;
    auto it = std::find_if(m_arrRows.begin(), m_arrRows.end(),
                           [&](const auto& entry) { return entry.first == arrKeys[0]; });
    if (it == m_arrRows.end())
        return;
    std::string strMessage;
    if (tools::CheckAddToHostList(it->second, strMessage) != 0)
    {
        ShowMessageBox(this, strMessage, MB_OK | MB_ICONINFORMATION);
        return;
    }
    const std::string strName = it->second.strComputer;
    if (m_fnAddHost)
        m_fnAddHost(strName);
    // The image changes at once when the computer joined the host list.
    Refresh();
}

void CFindComputersDlg::done(int nResult)
{
    m_timerRefresh.stop();
    m_timerEmpty.stop();
    SaveWindowPlacement(this, PlacementKey());
    if (!GetSettings().ScanNetworkHosts)
        m_scan.Stop();
    QDialog::done(nResult);
}
} // namespace qv::gui
