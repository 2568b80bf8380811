#include "gui/tools/ScanPortsDlg.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include "common/Messages.h"
#include "common/StringFormat.h"
#include "gui/common/HistoryComboBox.h"
#include "gui/common/ListModel.h"
#include "gui/common/MessageBox.h"
#include "gui/common/WindowPlacement.h"
#include "settings/RegistryPaths.h"
#include "settings/Settings.h"
#include "tools/HostAddress.h"
#include "tools/PortList.h"
#include "tools/PortScanner.h"

namespace qv::gui
{
namespace
{
// The ports history and the placement share one key; the host history has its own.
std::string PortsKey()
{
    return Format(kSettingsKeyFormat, kMakerName, kProductName, "Scan Ports");
}

std::string HostKey()
{
    return Format(kSettingsKeyFormat, kMakerName, kProductName, "Port Scan");
}

QString Q(const std::string& str)
{
    return QString::fromStdString(str);
}
} // namespace

CScanPortsDlg::CScanPortsDlg(const std::string& strHost, QWidget* pParent, int nConnectTimeoutMs)
    : QDialog(pParent), m_pHost(new CHistoryComboBox(this)), m_pPorts(new CHistoryComboBox(this)),
      m_pStart(new QPushButton("&Start", this)), m_pStop(new QPushButton("S&top", this)),
      m_pClose(new QPushButton("&Close", this)), m_pProgress(new QProgressBar(this)),
      m_pPort(new QLabel(this)), m_pElapsed(new QLabel(this)), m_pRemaining(new QLabel(this)),
      m_pModel(new CListModel({"Number", "Name"}, 0, this)), m_pList(new CListView(m_pModel, this)),
      m_nConnectTimeoutMs(nConnectTimeoutMs > 0 ? nConnectTimeoutMs
                                                : tools::CPortScanner::kDefaultConnectTimeoutMs)
{
    setObjectName("ScanPortsWindow");
    setWindowTitle(Q(tools::ScanWindowTitle(strHost)));
    setAttribute(Qt::WA_DeleteOnClose);
    setSizeGripEnabled(true);
    setMinimumSize(380, 360);
    resize(420, 440);

    m_pHost->setObjectName("ScanHost");
    m_pHost->LoadHistory("Name", HostKey());
    m_pHost->setEditText(Q(strHost));
    m_pHost->setToolTip("Name or address of the host to scan.");
    m_pPorts->setObjectName("ScanPorts");
    m_pPorts->LoadHistory("Ports", PortsKey());
    m_pPorts->setToolTip("Ports and ranges, for example 1-1024, 3389, 8000-8100.");
    m_pProgress->setRange(0, 100);
    m_pProgress->setValue(0);
    m_pList->setObjectName("OpenPorts");
    m_pList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pList->setColumnWidth(0, 80);
    m_pList->SetEmptyText(tools::kNoOpenPortsText);
    m_pList->setToolTip("The ports that accepted a connection, with their service names.");
    m_pStop->setEnabled(false);
    m_pStart->setDefault(true);

    auto* pGrid = new QGridLayout;
    auto* pHostLabel = new QLabel("&Host:", this);
    auto* pPortsLabel = new QLabel("&Ports:", this);
    pHostLabel->setBuddy(m_pHost);
    pPortsLabel->setBuddy(m_pPorts);
    pGrid->addWidget(pHostLabel, 0, 0);
    pGrid->addWidget(m_pHost, 0, 1, 1, 3);
    pGrid->addWidget(pPortsLabel, 1, 0);
    pGrid->addWidget(m_pPorts, 1, 1, 1, 3);
    pGrid->addWidget(m_pProgress, 2, 0, 1, 4);
    pGrid->addWidget(new QLabel("Scanning Port:"), 3, 0);
    pGrid->addWidget(m_pPort, 3, 1, 1, 3);
    pGrid->addWidget(new QLabel("Elapsed:"), 4, 0);
    pGrid->addWidget(m_pElapsed, 4, 1);
    pGrid->addWidget(new QLabel("Remaining:"), 4, 2);
    pGrid->addWidget(m_pRemaining, 4, 3);
    pGrid->setColumnStretch(1, 1);
    pGrid->setColumnStretch(3, 1);
    auto* pButtons = new QDialogButtonBox(this);
    pButtons->addButton(m_pStart, QDialogButtonBox::ActionRole);
    pButtons->addButton(m_pStop, QDialogButtonBox::ActionRole);
    pButtons->addButton(m_pClose, QDialogButtonBox::RejectRole);
    auto* pLayout = new QVBoxLayout(this);
    pLayout->addLayout(pGrid);
    pLayout->addWidget(m_pList, 1);
    pLayout->addWidget(pButtons);

    connect(m_pStart, &QPushButton::clicked, this, &CScanPortsDlg::Start);
    connect(m_pStop, &QPushButton::clicked, this, &CScanPortsDlg::Stop);
    connect(pButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(&m_resolver, &QFutureWatcher<CResolved>::finished, this, &CScanPortsDlg::Resolved);
    RestoreWindowPlacement(this, PortsKey());
    m_pPorts->setFocus();
    Resolve(strHost, false);
}

CScanPortsDlg::~CScanPortsDlg()
{
    StopScanner();
}

void CScanPortsDlg::SetHost(const std::string& strHost)
{
    if (!m_bScanning)
        m_pHost->setEditText(Q(strHost));
}

void CScanPortsDlg::Resolve(const std::string& strHost, bool bThenScan)
{
    if (m_bResolving)
        return;
    m_bResolving = true;
    m_bScanAfterResolve = bThenScan;
    m_pStart->setEnabled(false);
    m_pPort->setText(Q(Format(kResolvingHostText, strHost.c_str())));
    // A name lookup may wait for a slow resolver; the window does not.
    m_resolver.setFuture(QtConcurrent::run(
        [strHost]
        {
            CResolved resolved;
            resolved.strHost = strHost;
            resolved.nResult = tools::ResolveIPv4(strHost, resolved.strAddress);
            return resolved;
        }));
}

void CScanPortsDlg::Resolved()
{
    const CResolved resolved = m_resolver.result();
    m_bResolving = false;
    const bool bFirst = m_bFirstResolve;
    m_bFirstResolve = false;
    m_pPort->clear();
    m_pStart->setEnabled(true);
    if (resolved.nResult != 0)
    {
        ShowMessageBox(this, tools::ResolveFailedText(resolved.strHost), MB_OK | MB_ICONERROR);
        // The host the window was opened for: without an address it has nothing to scan.
        if (bFirst)
            reject();
        return;
    }
    m_strHost = resolved.strHost;
    m_strAddress = resolved.strAddress;
    setWindowTitle(Q(tools::ScanWindowTitle(m_strHost)));
    if (m_bScanAfterResolve)
        StartScanner();
}

void CScanPortsDlg::Start()
{
    if (m_bScanning || m_bResolving)
        return;
    std::vector<uint32_t> arrPorts;
    const int nParsed = tools::ParsePortList(m_pPorts->currentText().toStdString(), arrPorts);
    if (nParsed < 0)
    {
        ShowMessageBox(this, tools::PortListErrorText(nParsed), MB_OK | MB_ICONWARNING);
        return;
    }
    const std::string strHost = Trim(m_pHost->currentText().toStdString());
    if (nParsed != 0 || strHost.empty())
        return;
    m_arrPorts = std::move(arrPorts);
    m_pPorts->SaveHistory("Ports", PortsKey());
    m_pHost->SaveHistory("Name", HostKey());
    if (strHost == m_strHost && !m_strAddress.empty())
        StartScanner();
    else
        Resolve(strHost, true);
}

void CScanPortsDlg::StartScanner()
{
    StopScanner();
    m_bScanning = true;
    m_pHost->setEnabled(false);
    m_pPorts->setEnabled(false);
    m_pStart->setEnabled(false);
    m_pStop->setEnabled(true);
    m_pClose->setFocus();
    m_pModel->Reset({});
    m_pList->SetEmptyText(tools::kScanInProgressText);
    m_pList->viewport()->update();
    m_pProgress->setValue(0);
    m_pElapsed->clear();
    m_pRemaining->clear();
    m_started.start();

    m_pScanner = new tools::CPortScanner(m_nConnectTimeoutMs);
    m_relay.Attach(m_pScanner, this, [this](const CMessage& msg) { return OnProgress(msg); });
    if (m_pScanner->Start(m_strAddress, m_arrPorts, &CToolRelay::Instance(),
                          GetSettings().ThreadPriority.load()) != 0)
    {
        StopScanner();
        SetIdle();
    }
}

void CScanPortsDlg::StopScanner()
{
    m_relay.Reset();
    if (m_pScanner)
        m_pScanner->Stop(); // deletes it now when idle, else its master does when its probes end
    m_pScanner = nullptr;
}

void CScanPortsDlg::Stop()
{
    if (!m_bScanning)
        return;
    StopScanner();
    SetIdle();
}

void CScanPortsDlg::SetIdle()
{
    m_bScanning = false;
    m_pHost->setEnabled(true);
    m_pPorts->setEnabled(true);
    m_pStart->setEnabled(true);
    m_pStop->setEnabled(false);
    m_pPorts->setFocus();
    m_pList->SetEmptyText(tools::kNoOpenPortsText);
    m_pList->viewport()->update();
}

int64_t CScanPortsDlg::OnProgress(const CMessage& msg)
{
    if (msg.nWParam == kScanOpenPort)
    {
        // Probes that were still running when the last index was reported add theirs too.
        const tools::COpenPortRow open = tools::MakeOpenPortRow(static_cast<uint32_t>(msg.nLParam));
        std::vector<CListRow> arrRows = m_pModel->Rows();
        arrRows.push_back(
            {m_nNextRow++, {Q(open.strNumber), Q(open.strName)}, -1, msg.nLParam, msg.nLParam});
        m_pModel->SetRows(std::move(arrRows));
        return 0;
    }
    if (msg.nWParam != kScanProgress || !m_bScanning)
        return 0;
    const tools::CScanProgress progress = tools::ComputeScanProgress(
        static_cast<int>(msg.nLParam), m_arrPorts, m_started.elapsed() / 1000);
    m_pProgress->setValue(static_cast<int>(progress.fPercent));
    m_pPort->setText(Q(progress.strPort));
    m_pElapsed->setText(Q(progress.strElapsed));
    m_pRemaining->setText(Q(progress.strRemaining));
    if (progress.bLast)
        SetIdle();
    return 0;
}

void CScanPortsDlg::done(int nResult)
{
    StopScanner();
    m_pPorts->SaveHistory("Ports", PortsKey());
    m_pHost->SaveHistory("Name", HostKey());
    SaveWindowPlacement(this, PortsKey());
    QDialog::done(nResult);
}
} // namespace qv::gui
