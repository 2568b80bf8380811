/*
 * Runs the main window: the host list, the panel of the selected host's figures, its process list,
 * and the menus for file operations, host commands and tool windows. A refresh timer rebuilds the
 * rows from snapshots taken under the session lock, and publishes metrics and the tray tooltip.
 * Host status messages arrive singly or in batches and choose between a full rebuild, a refresh
 * and a new selection. Nested dialogs run inside Modal. Hand-overs and exits that arrive while
 * IsModalBusy holds are queued and run afterwards, and list-changing commands wait while shutdown
 * workers run. Closing asks to save, then marks the window closed so later messages and timers do
 * nothing.
 */
#include "gui/app/MainWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>
#include <ctime>
#include <unistd.h>

#include "app/AppInfo.h"
#include "app/BackgroundWork.h"
#include "app/HostAccess.h"
#include "app/LogWriters.h"
#include "common/Messages.h"
#include "common/StringFormat.h"
#include "common/Version.h"
#include "console/SessionReport.h"
#include "dblog/ReportGraph.h"
#include "gui/app/GuiBridge.h"
#include "gui/app/HostDialog.h"
#include "gui/app/ShutdownMonitors.h"
#include "gui/app/Tray.h"
#include "gui/common/HistoryComboBox.h"
#include "gui/common/Icons.h"
#include "gui/common/ListModel.h"
#include "gui/common/MessageBox.h"
#include "gui/common/WindowFader.h"
#include "gui/common/WindowPlacement.h"
#include "gui/dblog/ActivityLogDlg.h"
#include "gui/dblog/LastEventsDlg.h"
#include "gui/dblog/ReportLogDlg.h"
#include "gui/hosts/HostCommands.h"
#include "gui/settings/SettingsDlg.h"
#include "gui/tools/DetailsDlg.h"
#include "gui/tools/SearchDlg.h"
#include "gui/tools/ShutdownDlg.h"
#include "gui/tools/ToolRelay.h"
#include "gui/tools/ToolWindows.h"
#include "hosts/Session.h"
#include "metrics/HostSample.h"
#include "metrics/MetricsServer.h"
#include "monitor/StatusText.h"
#include "settings/RegistryPaths.h"
#include "settings/Settings.h"
#include "tools/WmiOperation.h"
#include "update/UpdateCheck.h"

namespace qv::gui
{
namespace
{
constexpr const char* kReleaseDate = "December 2026";

// The settings key under which the window placement is saved on close and restored at start.
std::string InitKey()
{
    return Format(kInitKeyFormat, kMakerName, kProductName);
}

QString Q(const std::string& str)
{
    return QString::fromStdString(str);
}

// Where the user guide is: installed beside the program, else in the source tree it was built
// from.
QString UserGuidePath()
{
    // The installed location is tried first, then the source tree named at build time. When
    // neither exists, the installed path is returned anyway, so the failure box in OnDocumentation
    // names that path.
    const QString strApp = QCoreApplication::applicationDirPath();
    for (const QString& str : {strApp + "/../share/doc/quorvane/user/index.md",
                               QString(QV_SOURCE_DIR) + "/docs/user/index.md"})
        if (QFileInfo::exists(str))
            return QFileInfo(str).canonicalFilePath();
    return strApp + "/../share/doc/quorvane/user/index.md";
}

// What the shutdown worker needs of a host, copied: the credentials only for its own login.
tools::CShutdownHost ShutdownHostOf(const CHost& host)
{
    // The shutdown worker gets a copy, so it holds no pointer into the host record. The
    // credentials are read under the host's lock, and only when the host logs in with its own;
    // otherwise they stay empty.
    tools::CShutdownHost item;
    item.nMonitorId = HostIdOf(host);
    item.strName = host.GetName();
    item.strAddress = host.GetAddress();
    item.strDisplay = host.GetDisplayText();
    item.bLogin = host.m_bLogin != 0;
    if (item.bLogin)
    {
        std::lock_guard lock(host.m_cs);
        item.strUser = host.m_strUser;
        item.strPassword = host.m_strPassword;
    }
    return item;
}

// The process list's choice that shows process ids.
constexpr int64_t kProcessIdChoice = 13;

// How a remote operation reaches the host, copied: the credentials only when it logs on with its
// own.
tools::CWmiHost WmiHostOf(const CHost& host)
{
    tools::CWmiHost item;
    // Uses the address the monitor resolved, or the host's name while there is none yet.
    item.strAddress = host.GetAddress().empty() ? host.GetName() : host.GetAddress();
    if (host.m_bLogin)
    {
        std::lock_guard lock(host.m_cs);
        item.strUser = host.m_strUser;
        item.strPassword = host.m_strPassword;
    }
    // The worker's thread priority comes from the settings at the moment of copying.
    item.nThreadPriority = GetSettings().ThreadPriority.load();
    return item;
}
} // namespace

// Counts one nested dialog or blocking call around fn and returns fn's result. The guard's
// destructor runs however fn leaves, even through an exception. When the count drops to zero, it
// schedules RunDeferred for a later event-loop turn rather than calling it now, so queued requests
// do not run inside dialog code that is still unwinding. Calls may nest, and only the end of the
// outermost one schedules RunDeferred.
template <typename Fn> auto CQuorvaneDlg::Modal(Fn fn)
{
    struct CGuard
    {
        CQuorvaneDlg* p;
        ~CGuard()
        {
            if (--p->m_nModal == 0)
                QTimer::singleShot(0, p, [d = p] { d->RunDeferred(); });
        }
    };
    ++m_nModal;
    CGuard guard{this};
    return fn();
}

CQuorvaneDlg::CQuorvaneDlg(CSession& session, CTray* pTray, CLogWriters* pWriters, QWidget* pParent)
    : QMainWindow(pParent), m_session(session), m_pTray(pTray), m_pWriters(pWriters)
{
    setObjectName("MainWindow");
    setWindowIcon(AppIcon());
    setAcceptDrops(true);
    // The tool windows get callbacks for the server settings and for the host list instead of a
    // reference to the window. Find Computers can therefore ask whether a name is listed and add
    // it through AddHostNamed.
    CToolWindowsContext tools;
    tools.serverConfig = [] { return CBackgroundWork::ServerConfig(GetSettings()); };
    tools.isHost = [this](const std::string& strName) { return m_session.IsHostListed(strName); };
    tools.addHost = [this](const std::string& strName) { AddHostNamed(strName); };
    m_pTools = new CToolWindows(this, std::move(tools));
    // A shared object, because the shutdown dialog's end callback keeps its own reference to it.
    // The destructor detaches it from the window.
    m_pShutdownMonitors = std::make_shared<CSessionShutdownMonitors>(m_session, this);
    // The order matters. BuildMenus connects to m_pTools, which is made above. ApplyLayout needs
    // the process group from BuildControls. The size is set before the placement is restored, so a
    // saved placement wins.
    BuildControls();
    BuildMenus();
    m_pFader = new CWindowFader(this);
    resize(kMinWidthFull, kMinHeight);
    ApplyLayout();
    RestoreWindowPlacement(this, InitKey());
    SetTitle();

    // The session asks the window for file paths through these two callbacks. Each runs its file
    // dialog inside Modal, so a hand-over that arrives meanwhile is queued. A cancelled dialog
    // gives an empty string and the callback returns false.
    m_session.m_fnChooseOpenPath = [this](std::string& strPath)
    {
        QString str = Modal(
            [this]
            {
                return QFileDialog::getOpenFileName(this, "Open", QString(),
                                                    "Quorvane Files (*.qvf);;All Files (*)");
            });
        strPath = str.toStdString();
        return !str.isEmpty();
    };
    m_session.m_fnChooseSavePath = [this](std::string& strPath)
    {
        QString str = Modal(
            [this]
            {
                return QFileDialog::getSaveFileName(this, "Save As", "Untitled.qvf",
                                                    "Quorvane Files (*.qvf);;All Files (*)",
                                                    nullptr, QFileDialog::DontConfirmOverwrite);
            });
        // A name typed without an extension gets .qvf: "lab" becomes "lab.qvf". The file dialog
        // itself does not ask about overwriting, because DontConfirmOverwrite is passed.
        if (!str.isEmpty() && QFileInfo(str).suffix().isEmpty())
            str += ".qvf";
        strPath = str.toStdString();
        return !str.isEmpty();
    };

    if (m_pTray)
    {
        m_pTray->SetWindowHidden(false);
        connect(m_pTray->MaximizeAction(), &QAction::triggered, this,
                &CQuorvaneDlg::RestoreFromTray);
        connect(m_pTray->MinimizeAction(), &QAction::triggered, this, &CQuorvaneDlg::HideToTray);
        connect(m_pTray->AboutAction(), &QAction::triggered, this, &CQuorvaneDlg::OnAbout);
        connect(m_pTray->ExitAction(), &QAction::triggered, this, &CQuorvaneDlg::OnExit);
        // The tray's default activation triggers whichever action the tray names as default, and
        // does nothing when it names none.
        connect(m_pTray, &CTray::DefaultTriggered, this,
                [this]
                {
                    if (QAction* p = m_pTray->DefaultAction())
                        p->trigger();
                });
    }

    // Selection changes only start this single-shot timer. A burst of changes, such as dragging
    // across rows, therefore runs ApplySelection once, kSelectionDelayMs after the last change.
    m_timerSelection.setSingleShot(true);
    m_timerSelection.setInterval(kSelectionDelayMs);
    connect(&m_timerSelection, &QTimer::timeout, this, &CQuorvaneDlg::ApplySelection);
    // The metrics server starts only when MetricsListen is set. If it fails to start, m_pMetrics
    // stays empty and Refresh skips sampling and publishing.
    if (const std::string strListen = GetSettings().MetricsListen.Get(); !strListen.empty())
    {
        auto pServer = std::make_unique<metrics::CMetricsServer>();
        // The window runs on without the endpoint; the reason goes where a desktop start's
        // output goes (the journal).
        if (pServer->Start(strListen))
            m_pMetrics = std::move(pServer);
        else
            std::fprintf(stderr, "quorvane: Advanced/MetricsListen: %s\n",
                         pServer->LastError().c_str());
    }
    // From here on, Refresh runs every kRefreshMs until RunCloseSequence stops the timer.
    m_timerRefresh.setInterval(kRefreshMs);
    connect(&m_timerRefresh, &QTimer::timeout, this, &CQuorvaneDlg::Refresh);
    m_timerRefresh.start();
    // The first host list comes from a posted status message rather than a direct call. Both paths
    // in PostRebuild deliver it on a later event-loop turn, after construction has finished.
    PostRebuild();
}

int CQuorvaneDlg::MetricsPort() const
{
    // 0 means no metrics server is running.
    return m_pMetrics ? m_pMetrics->Port() : 0;
}

CQuorvaneDlg::~CQuorvaneDlg()
{
    // The session's path callbacks capture this, so they are cleared before the window goes. The
    // shutdown monitors are shared with the shutdown dialog's callbacks and can outlive the
    // window, so they are detached from it first.
    m_pShutdownMonitors->Detach();
    m_session.m_fnChooseOpenPath = nullptr;
    m_session.m_fnChooseSavePath = nullptr;
}

void CQuorvaneDlg::BuildControls()
{
    auto* pCentral = new QWidget(this);
    setCentralWidget(pCentral);
    auto* pMain = new QHBoxLayout(pCentral);

    // Hosts.
    auto* pHostGroup = new QGroupBox("Hosts", pCentral);
    m_pHostModel = new CListModel({"Name", "Value"}, 1, this);
    m_pHostModel->SetImages(HostListImages());
    m_pHosts = new CListView(m_pHostModel, pHostGroup);
    m_pHosts->setObjectName("HostList");
    m_pHosts->SetEmptyText(kMsgNoHosts);
    m_pHosts->setColumnWidth(0, 150);
    m_pHosts->setToolTip("The hosts of the session; right-click for the host commands.");
    m_pHosts->setContextMenuPolicy(Qt::CustomContextMenu);
    // The filter turns the Delete key on the host list into OnRemove; see eventFilter.
    m_pHosts->installEventFilter(this);
    m_pAdd = new QPushButton("&Add...", pHostGroup);
    m_pEdit = new QPushButton("&Edit...", pHostGroup);
    m_pRemove = new QPushButton("&Remove...", pHostGroup);
    m_pSearch = new QPushButton("&Search...", pHostGroup);
    m_pAdd->setToolTip("Add a host to the session.");
    m_pEdit->setToolTip("Change the login of the selected host.");
    m_pRemove->setToolTip("Remove the selected hosts from the session.");
    m_pSearch->setToolTip("Search the selected hosts for files and processes.");
    // Search starts disabled. ApplySelection enables it when DecideSelection allows.
    m_pSearch->setEnabled(false);
    m_pDisplay = new QComboBox(pHostGroup);
    for (const char* psz : kDisplayChoices)
        m_pDisplay->addItem(psz);
    m_pDisplay->setToolTip("Select the resource to be displayed in the host list.");
    auto* pHostLayout = new QVBoxLayout(pHostGroup);
    pHostLayout->addWidget(m_pHosts, 1);
    auto* pHostButtons = new QHBoxLayout;
    pHostButtons->addWidget(m_pAdd);
    pHostButtons->addWidget(m_pEdit);
    pHostButtons->addWidget(m_pRemove);
    pHostLayout->addLayout(pHostButtons);
    auto* pDisplayRow = new QHBoxLayout;
    pDisplayRow->addWidget(m_pDisplay, 1);
    pDisplayRow->addWidget(m_pSearch);
    pHostLayout->addLayout(pDisplayRow);
    pMain->addWidget(pHostGroup, 3);

    // Resources of the selected host.
    auto* pPanel = new QVBoxLayout;
    auto* pDisplayGroup = new QGroupBox("Display", pCentral);
    m_pCpu = new QComboBox(pDisplayGroup);
    m_pDisk = new QComboBox(pDisplayGroup);
    m_pNet = new QComboBox(pDisplayGroup);
    m_pCpu->setToolTip("The processor whose load is shown.");
    m_pDisk->setToolTip("The disk whose figures are shown.");
    m_pNet->setToolTip("The network adapter whose figures are shown.");
    m_pAverage = new QCheckBox(kAverageValues, pDisplayGroup);
    m_pAverage->setToolTip("Show the averages since the last reset instead of current values.");
    m_pReset = new QPushButton("Reset", pDisplayGroup);
    m_pReset->setToolTip("Start the averages again from now.");
    auto* pDisplayLayout = new QGridLayout(pDisplayGroup);
    pDisplayLayout->addWidget(new QLabel("CPU:"), 0, 0);
    pDisplayLayout->addWidget(m_pCpu, 0, 1);
    pDisplayLayout->addWidget(new QLabel("Disk:"), 1, 0);
    pDisplayLayout->addWidget(m_pDisk, 1, 1);
    pDisplayLayout->addWidget(new QLabel("Net:"), 2, 0);
    pDisplayLayout->addWidget(m_pNet, 2, 1);
    pDisplayLayout->addWidget(m_pAverage, 3, 0, 1, 2);
    pDisplayLayout->addWidget(m_pReset, 4, 1, Qt::AlignRight);
    pDisplayLayout->setColumnStretch(1, 1);
    pPanel->addWidget(pDisplayGroup);

    // Builds one titled group of label/value rows. Each value label is stored in m_arrFields at
    // its PanelField index and named "Field" plus that index. Each caption joins m_arrFieldLabels,
    // so FillPanel and ClearPanel can enable or grey all captions together.
    auto group =
        [&](const char* pszTitle, std::initializer_list<std::pair<const char*, PanelField>> fields)
    {
        auto* pGroup = new QGroupBox(pszTitle, pCentral);
        auto* pGrid = new QGridLayout(pGroup);
        int nRow = 0;
        for (auto [pszLabel, nField] : fields)
        {
            auto* pLabel = new QLabel(pszLabel, pGroup);
            auto* pValue = new QLabel(pGroup);
            pValue->setObjectName(QString("Field%1").arg(nField));
            pValue->setTextInteractionFlags(Qt::TextSelectableByMouse);
            pValue->setMinimumWidth(150);
            m_arrFields[nField] = pValue;
            m_arrFieldLabels.push_back(pLabel);
            pGrid->addWidget(pLabel, nRow, 0);
            pGrid->addWidget(pValue, nRow, 1);
            ++nRow;
        }
        pGrid->setColumnStretch(1, 1);
        return pGroup;
    };
    auto* pValues = new QGridLayout;
    pValues->addWidget(
        group("Memory",
              {{"Used:", PF_MEM_USED}, {"Pages/s:", PF_MEM_PAGES}, {"Pagefile:", PF_MEM_PAGEFILE}}),
        0, 0);
    pValues->addWidget(group("CPU", {{"Load:", PF_CPU_LOAD},
                                     {"Processes:", PF_CPU_PROCESSES},
                                     {"Threads:", PF_CPU_THREADS}}),
                       0, 1);
    pValues->addWidget(
        group("Disk",
              {{"Read:", PF_DISK_READ}, {"Write:", PF_DISK_WRITE}, {"Free:", PF_DISK_FREE}}),
        1, 0);
    pValues->addWidget(
        group("Net",
              {{"Receive:", PF_NET_RECEIVE}, {"Send:", PF_NET_SEND}, {"Link:", PF_NET_LINK}}),
        1, 1);
    pPanel->addLayout(pValues);
    pPanel->addWidget(group("System", {{"Name:", PF_OS_NAME},
                                       {"Version:", PF_OS_VERSION},
                                       {"Installed:", PF_INSTALLED},
                                       {"BIOS:", PF_BIOS},
                                       {"Boottime:", PF_BOOTTIME},
                                       {"Uptime:", PF_UPTIME}}));
    // The stretch keeps the groups packed at the top when the window is taller than they need.
    pPanel->addStretch();
    pMain->addLayout(pPanel, 4);

    // Processes.
    m_pProcessGroup = new QGroupBox("Processes", pCentral);
    m_pCounter = new QComboBox(m_pProcessGroup);
    for (const char* psz : kProcessCounterChoices)
        m_pCounter->addItem(psz);
    m_pCounter->setToolTip("The process figure shown in the list.");
    m_pProcessModel = new CListModel({"Name", "Value"}, 1, this);
    m_pProcesses = new CListView(m_pProcessModel, m_pProcessGroup);
    m_pProcesses->setObjectName("ProcessList");
    m_pProcesses->SetEmptyText(kMsgRetrieving);
    m_pProcesses->setColumnWidth(0, 120);
    m_pProcesses->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pProcesses->setToolTip("The processes of the selected host.");
    auto* pProcessLayout = new QVBoxLayout(m_pProcessGroup);
    pProcessLayout->addWidget(m_pCounter);
    pProcessLayout->addWidget(m_pProcesses, 1);
    pMain->addWidget(m_pProcessGroup, 3);

    connect(m_pAdd, &QPushButton::clicked, this, &CQuorvaneDlg::OnAdd);
    connect(m_pEdit, &QPushButton::clicked, this, &CQuorvaneDlg::OnEdit);
    connect(m_pRemove, &QPushButton::clicked, this, &CQuorvaneDlg::OnRemove);
    connect(m_pSearch, &QPushButton::clicked, this, &CQuorvaneDlg::OnSearch);
    m_pProcesses->setContextMenuPolicy(Qt::CustomContextMenu);
    // Terminate is enabled only when exactly one process is selected and a host is selected.
    // OnTerminateProcess checks both conditions again.
    connect(m_pProcesses, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos)
            {
                m_pTerminateAction->setEnabled(m_pProcesses->SelectedKeys().size() == 1 &&
                                               SelectedHostRecord() != nullptr);
                m_pProcessMenu->popup(m_pProcesses->viewport()->mapToGlobal(pos));
            });
    // Goes through the timer instead of calling ApplySelection at once; see the timer setup in the
    // constructor.
    connect(m_pHosts->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { m_timerSelection.start(); });
    connect(m_pHosts, &QAbstractItemView::doubleClicked, this, &CQuorvaneDlg::OnEdit);
    connect(m_pHosts, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos)
            {
                UpdateHostMenu();
                m_pHostMenu->popup(m_pHosts->viewport()->mapToGlobal(pos));
            });
    // currentIndex is -1 while the combo is empty, so it is clamped to 0 before it is used as a
    // display choice.
    connect(m_pDisplay, &QComboBox::currentIndexChanged, this,
            [this](int n)
            {
                m_nDisplayChoice = std::max(n, 0);
                Refresh();
            });
    // Only stores the CPU choice in the host record, where RefreshPanel reads it on the next
    // refresh. The disk and net handlers below also refresh at once.
    connect(m_pCpu, &QComboBox::activated, this,
            [this](int n)
            {
                if (CHost* p = SelectedHostRecord())
                    p->m_nComboCpu = n;
            });
    connect(m_pDisk, &QComboBox::activated, this,
            [this](int n)
            {
                if (CHost* p = SelectedHostRecord())
                    p->m_nComboDisk = n;
                Refresh();
            });
    connect(m_pNet, &QComboBox::activated, this,
            [this](int n)
            {
                if (CHost* p = SelectedHostRecord())
                    p->m_nComboNet = n;
                Refresh();
            });
    connect(m_pAverage, &QCheckBox::clicked, this,
            [this](bool bOn)
            {
                if (CHost* p = SelectedHostRecord())
                    p->m_bCheckAverage = bOn ? 1 : 0;
                Refresh();
            });
    connect(m_pReset, &QPushButton::clicked, this,
            [this]
            {
                if (CHost* p = SelectedHostRecord())
                    p->m_bResetAverages = 1;
            });
    // A different process figure makes the current rows wrong. So the list is emptied until the
    // host delivers rows for the new choice. Choosing the same figure again changes nothing.
    connect(m_pCounter, &QComboBox::activated, this,
            [this](int n)
            {
                CHost* p = SelectedHostRecord();
                if (p && n != p->m_nComboProcesses)
                {
                    p->SetSelComboProcesses(n);
                    m_pProcessModel->Reset({});
                }
            });
    // Every panel control starts disabled and empty until a host is selected.
    ClearPanel();
}

void CQuorvaneDlg::BuildMenus()
{
    QMenu* pFile = menuBar()->addMenu("&File");
    pFile->addAction("&New", QKeySequence("Ctrl+N"), this, &CQuorvaneDlg::OnFileNew);
    pFile->addAction("&Open...", QKeySequence("Ctrl+O"), this, &CQuorvaneDlg::OnFileOpen);
    pFile->addAction("&Save", QKeySequence("Ctrl+S"), this, &CQuorvaneDlg::OnFileSave);
    pFile->addAction("Save &As...", this, &CQuorvaneDlg::OnFileSaveAs);
    pFile->addAction("&Close", this, &CQuorvaneDlg::OnFileNew);
    pFile->addSeparator();
    pFile->addAction("E&xit", this, &CQuorvaneDlg::OnExit);

    QMenu* pView = menuBar()->addMenu("&View");
    pView->addAction("&Activity Log...", this, &CQuorvaneDlg::OpenActivityLog);
    pView->addAction("&Report Log...", this, &CQuorvaneDlg::OpenReportLog);
    QMenu* pTools = menuBar()->addMenu("&Tools");
    // Find Computers needs the application's computer scan, which SetBackgroundWork supplies
    // later.
    m_pFindAction = pTools->addAction("&Find Computers...", QKeySequence("Ctrl+F"), m_pTools,
                                      &CToolWindows::FindComputers);
    // Offered once the application's computer scan is known (SetBackgroundWork).
    m_pFindAction->setEnabled(false);
    m_pSearchAction = pTools->addAction("S&earch...", this, &CQuorvaneDlg::OnSearch);
    pTools->addAction("&Settings...", this, &CQuorvaneDlg::OnSettings);
    m_pProcessMenu = new QMenu(this);
    m_pProcessMenu->setObjectName("ProcessMenu");
    m_pTerminateAction =
        m_pProcessMenu->addAction("Terminate...", this, &CQuorvaneDlg::OnTerminateProcess);

    m_pHostMenu = menuBar()->addMenu("&Host");
    m_pHostMenu->setObjectName("HostMenu");
    QAction* pAdd =
        m_pHostMenu->addAction("&Add...", QKeySequence("Ctrl+A"), this, &CQuorvaneDlg::OnAdd);
    // A window-wide shortcut, so Ctrl+A adds a host whichever child widget has focus.
    pAdd->setShortcutContext(Qt::WindowShortcut);
    m_pEditAction = m_pHostMenu->addAction("&Edit...", this, &CQuorvaneDlg::OnEdit);
    m_pRemoveAction =
        m_pHostMenu->addAction("&Remove...", QKeySequence("Ctrl+R"), this, &CQuorvaneDlg::OnRemove);
    m_pHostMenu->addSeparator();
    m_pConnectAction = m_pHostMenu->addAction("&Connect", this, &CQuorvaneDlg::OnConnect);
    m_pDisconnectAction = m_pHostMenu->addAction("&Disconnect", this, &CQuorvaneDlg::OnDisconnect);
    m_pHostMenu->addSeparator();
    QMenu* pTriggers = m_pHostMenu->addMenu("&Triggers");
    pTriggers->addAction("&Edit...", this, [this] { RunHostCommand(kIdEditTriggers); });
    m_pResetCounterAction =
        pTriggers->addAction("&Reset Counter", this, &CQuorvaneDlg::OnResetCounter);
    QAction* pHostSettings = m_pHostMenu->addAction("Host &Settings...", this,
                                                    [this] { RunHostCommand(kIdHostSettings); });
    // The preset index passed on is the position in this array, 0 to 2, and is the same for the
    // activity log and the report log entries.
    static constexpr const char* kPresetEntries[] = {"Last Hour...", "Last Day...", "Last Week..."};
    QMenu* pActivity = m_pHostMenu->addMenu("Activity &Log...");
    pActivity->setObjectName("HostActivityLogMenu");
    pActivity->addAction("Last 1000 Events...", this, &CQuorvaneDlg::OpenLastEvents);
    for (int nPreset = 0; nPreset < 3; ++nPreset)
        pActivity->addAction(kPresetEntries[nPreset], this,
                             [this, nPreset] { OpenHostActivityLog(nPreset); });
    QMenu* pReport = m_pHostMenu->addMenu("Re&port Log...");
    pReport->setObjectName("HostReportLogMenu");
    // The report log gets one submenu per graph resource, each with the three presets. For
    // example, resource 2 with preset 1 opens the report log for that resource over the second
    // preset.
    for (size_t nResource = 0; nResource < dblog::kGraphResources; ++nResource)
    {
        QMenu* pResource = pReport->addMenu(dblog::GraphResource(nResource).pszName);
        for (int nPreset = 0; nPreset < 3; ++nPreset)
            pResource->addAction(kPresetEntries[nPreset], this,
                                 [this, nResource, nPreset]
                                 { OpenHostReportLog(static_cast<int>(nResource), nPreset); });
    }
    m_pHostMenu->addSeparator();
    std::vector<QAction*> arrTools;
    // Each entry's HostTool value is passed to RunHostCommand as its command number.
    // RunHostCommand sends any number that is not one of the three fixed ids to RunHostTool.
    for (const auto& [pszName, nTool] : {std::pair{"Remote Desktop Connect", HT_REMOTE_DESKTOP},
                                         {"Event Viewer", HT_EVENT_VIEWER},
                                         {"Computer Management", HT_COMPUTER_MANAGEMENT},
                                         {"Shared Folders", HT_SHARED_FOLDERS},
                                         {"Services", HT_SERVICES}})
        arrTools.push_back(
            m_pHostMenu->addAction(pszName, this, [this, n = nTool] { RunHostCommand(n); }));
    // The custom command's name and visibility come from the settings. UpdateHostMenu reads both
    // again, because the settings dialog can change them.
    m_pCustomCommandAction =
        m_pHostMenu->addAction(QString::fromStdString(GetSettings().CustomHostCmdName.Get()), this,
                               [this] { RunHostCommand(kIdCustomCommand); });
    m_pCustomCommandAction->setVisible(GetSettings().CustomHostCmd);
    QAction* pTrace = m_pHostMenu->addAction("&Trace Route...", this, &CQuorvaneDlg::OnTraceRoute);
    QAction* pScan = m_pHostMenu->addAction("Scan &Ports...", this, &CQuorvaneDlg::OnScanPorts);
    m_pRestartAction = m_pHostMenu->addAction("Restart...", this, [this] { OnShutdown(true); });
    m_pShutdownAction = m_pHostMenu->addAction("Shutdown...", this, [this] { OnShutdown(false); });
    // These actions need exactly one selected host. UpdateHostMenu enables them only then.
    m_arrOneHostActions = {m_pEditAction,
                           m_pResetCounterAction,
                           pTriggers->menuAction(),
                           pActivity->menuAction(),
                           pReport->menuAction(),
                           pHostSettings,
                           m_pCustomCommandAction,
                           pTrace,
                           pScan};
    m_arrOneHostActions.insert(m_arrOneHostActions.end(), arrTools.begin(), arrTools.end());

    QMenu* pHelp = menuBar()->addMenu("&Help");
    pHelp->addAction("&Documentation", this, &CQuorvaneDlg::OnDocumentation);
    pHelp->addAction("Check for &Updates...", this, &CQuorvaneDlg::OpenUpdatePage);
    pHelp->addAction("Online &Support", m_pTools, &CToolWindows::OnlineSupport);
    pHelp->addAction("&Feedback...", m_pTools, &CToolWindows::Feedback);
    pHelp->addSeparator();
    pHelp->addAction("&About Quorvane...", this, &CQuorvaneDlg::OnAbout);
}

void CQuorvaneDlg::UpdateHostMenu()
{
    // Connect, Disconnect, Remove, Restart and Shutdown work on any non-empty selection.
    // Everything in m_arrOneHostActions needs exactly one host. Two selected hosts enable the
    // first group and disable the second.
    const std::vector<size_t> arrSelected = SelectedPositions();
    m_pConnectAction->setEnabled(!arrSelected.empty());
    m_pDisconnectAction->setEnabled(!arrSelected.empty());
    m_pRemoveAction->setEnabled(!arrSelected.empty());
    m_pRestartAction->setEnabled(!arrSelected.empty());
    m_pShutdownAction->setEnabled(!arrSelected.empty());
    for (QAction* p : m_arrOneHostActions)
        p->setEnabled(arrSelected.size() == 1);
    m_pCustomCommandAction->setText(QString::fromStdString(GetSettings().CustomHostCmdName.Get()));
    m_pCustomCommandAction->setVisible(GetSettings().CustomHostCmd);
}

void CQuorvaneDlg::SetTitle()
{
    // The title shows only the session file's name, not its folder, or just the product name for
    // an unsaved session.
    const std::string strPath = m_session.GetPath();
    setWindowTitle(strPath.empty()
                       ? QString("Quorvane")
                       : QString("Quorvane - %1").arg(QFileInfo(Q(strPath)).fileName()));
}

// A linear search under the session lock by HostIdOf identity. It returns the host and, if asked,
// its current position, or null when no host has that id. Positions shift whenever hosts are
// removed, so callers look up by id again after anything that may have changed the list.
CHost* CQuorvaneDlg::FindHost(uint64_t nId, size_t* pPosition) const
{
    std::lock_guard lock(m_session.m_cs);
    for (size_t i = 0; i < m_session.GetHostCount(); ++i)
    {
        CHost* pHost = m_session.GetHost(i);
        if (HostIdOf(*pHost) == nId)
        {
            if (pPosition)
                *pPosition = i;
            return pHost;
        }
    }
    return nullptr;
}

// m_nSelectedHost is a list position. It is checked against the current host count, so a stale
// value gives null instead of another host's record.
CHost* CQuorvaneDlg::SelectedHostRecord() const
{
    if (m_nSelectedHost < 0 || static_cast<size_t>(m_nSelectedHost) >= m_session.GetHostCount())
        return nullptr;
    return m_session.GetHost(static_cast<size_t>(m_nSelectedHost));
}

// Each row's data is the host's position when the rows were last built, as set in HostListRow.
// Positions outside the current count are skipped, and the result is sorted in ascending order.
std::vector<size_t> CQuorvaneDlg::SelectedPositions() const
{
    std::vector<size_t> arr;
    const size_t nCount = m_session.GetHostCount();
    for (int64_t n : m_pHosts->SelectedData())
        if (n >= 0 && static_cast<size_t>(n) < nCount)
            arr.push_back(static_cast<size_t>(n));
    std::sort(arr.begin(), arr.end());
    return arr;
}

// Sends a status message with code 0 through the main message target, so it joins the queue behind
// status messages already posted. With no target, or when Post refuses (as after close), the
// message is handled directly on a later event-loop turn.
void CQuorvaneDlg::PostRebuild()
{
    if (IMessageTarget* pTarget = GetMainTarget())
        if (pTarget->Post({WM_HOST_STATUS, 0, 0, {}, nullptr}))
            return;
    QTimer::singleShot(0, this, [this] { HandleMessage({WM_HOST_STATUS, 0, 0, {}, nullptr}); });
}

// The single entry for posted and sent messages. After the window has closed, every message is
// dropped with answer 0.
int64_t CQuorvaneDlg::HandleMessage(const CMessage& msg)
{
    if (m_bClosed)
        return 0;
    switch (msg.nId)
    {
    case WM_HOST_STATUS:
        OnHostStatus(msg);
        return 0;
    case WM_SHOW_ERROR:
        // The log writers' driver texts and spool counts (nWParam other than 0) are lines for
        // the console modes; the window boxes the warnings only.
        if (msg.nWParam != 0)
            return 0;
        // A launched tool's late failure asks for its own icon.
        Modal(
            [&]
            {
                // nLParam 0 gives the error icon. Any other value is used as the icon flags, which
                // is how a launched tool picks its own icon.
                return CQtUserInterface::ShowBox(
                    this, msg.strText,
                    MB_OK | (msg.nLParam ? static_cast<unsigned>(msg.nLParam) : MB_ICONERROR));
            });
        return 0;
    case WM_COPYDATA:
    {
        // Answered at once: the second copy need not wait for what the session open shows.
        const bool bPath = msg.nLParam != 0;
        const std::string strPath = msg.strText;
        // The path is copied into the lambda, because msg belongs to the caller and is only valid
        // during this call.
        QTimer::singleShot(0, this, [this, bPath, strPath] { HandOver(bPath, strPath); });
        return 1;
    }
    case WM_COMMAND:
        // Yes to the weekly check's newer-version question.
        if (msg.nWParam == kIdCheckForUpdates)
            OpenUpdatePage();
        return 0;
    default:
        return 0;
    }
}

// Brings the window forward and, when a path came, opens that session. While IsModalBusy holds,
// the request is queued instead, as Restore when no path came, and RunDeferred replays it later.
// Once closing has begun, hand-overs are ignored.
void CQuorvaneDlg::HandOver(bool bPath, const std::string& strPath)
{
    if (m_bClosing || m_bClosed)
        return;
    if (IsModalBusy())
    {
        m_deferred.Add(bPath ? CDeferredRequests::OpenSession : CDeferredRequests::Restore,
                       strPath);
        ++m_nDeferredSeen;
        return;
    }
    if (isHidden() || isMinimized())
        RestoreFromTray();
    raise();
    activateWindow();
    if (bPath)
        OpenSessionPath(strPath);
}

// Runs the queued hand-overs and exits in the order they arrived. It leaves as soon as one of them
// makes IsModalBusy hold again, since a new dialog has opened. Only when all have run does it go
// on to the commands held back for shutdown workers.
void CQuorvaneDlg::RunDeferred()
{
    if (IsModalBusy())
        return;
    for (const CDeferredRequests::CRequest& request : m_deferred.Take())
    {
        switch (request.kind)
        {
        case CDeferredRequests::OpenSession:
            HandOver(true, request.strPath);
            break;
        case CDeferredRequests::Restore:
            HandOver(false, {});
            break;
        case CDeferredRequests::Exit:
            OnExit();
            break;
        }
        if (IsModalBusy())
            return;
    }
    // The after-shutdown list is swapped out first. A command that defers itself again then lands
    // in a fresh list instead of the one being walked. A close that happens in between stops the
    // rest.
    for (std::function<void()>& fn : std::exchange(m_arrAfterShutdown, {}))
    {
        if (m_bClosed)
            return;
        fn();
    }
}

// While any worker counted through the shutdown dialog's m_fnStarted is running, the command is
// kept and true is returned, so the caller stops. With no workers it returns false and the caller
// carries on. A kept command reruns itself in full, including its checks.
bool CQuorvaneDlg::DeferForShutdown(std::function<void()> fn)
{
    if (m_nShutdownWorkers == 0)
        return false;
    m_arrAfterShutdown.push_back(std::move(fn));
    ++m_nDeferredSeen;
    return true;
}

// Each worker's end reaches here through the monitors. Only the last one runs the held commands.
// With two workers, the first end leaves the count at 1, and the second brings it to 0 and calls
// RunDeferred.
void CQuorvaneDlg::OnShutdownEnded()
{
    if (--m_nShutdownWorkers == 0)
        RunDeferred();
}

// Code 0, as PostRebuild sends, looks up no host; what follows depends only on DecideHostStatus.
// Logging and balloons happen at once even inside a batch. In a batch, the list work is only
// recorded in m_pending.
void CQuorvaneDlg::OnHostStatus(const CMessage& msg)
{
    if (m_bClosed)
        return;
    const auto nCode = static_cast<int32_t>(msg.nWParam);
    size_t nPosition = 0;
    CHost* pHost = nCode == 0 ? nullptr : FindHost(MessageHostId(msg), &nPosition);
    CStatusDecision decision =
        DecideHostStatus(nCode, pHost != nullptr, m_nSelectedHost >= 0, GetSettings().BalloonTips);
    if (decision.bLog && pHost)
    {
        CHostSnapshot snap = SnapshotOf(*pHost);
        // A failure is logged as an error with the full failure text. Every other code is logged
        // as information.
        if (nCode == HS_FAILED)
            pHost->m_log.LogError("%s", DescribeFailure(snap.nResult, snap.nPdhStatus, snap.strName,
                                                        snap.nReconnectDelay, false)
                                            .strText.c_str());
        else
            pHost->m_log.LogInfo("%s", DescribeHostStatus(nCode, snap.strName).c_str());
        if (decision.bBalloon)
        {
            CFailureText text = DescribeFailure(snap.nResult, snap.nPdhStatus, snap.strName,
                                                snap.nReconnectDelay, true);
            // The balloon goes to the tray when there is one, and otherwise to the desktop
            // notifications, shown for 10 seconds in either case.
            if (m_pTray)
                m_pTray->ShowBalloon(text.strTitle, text.strText, BalloonIcon::Error, 10000);
            else
                SendDesktopNotification(text.strTitle, text.strText, BalloonIcon::Error, 10000);
        }
    }
    if (m_bInBatch)
    {
        m_pending.bRebuild |= decision.bRebuild;
        // In a batch, a names refresh and an immediate refresh both come down to one Refresh at
        // the end.
        m_pending.bImmediateRefresh |= decision.bRefreshNames || decision.bImmediateRefresh;
        m_pending.bApplySelection |= decision.bApplySelection;
        return;
    }
    // A rebuild replaces every row, so it also covers a refresh.
    if (decision.bRebuild)
        Rebuild();
    else if (decision.bRefreshNames || decision.bImmediateRefresh)
        Refresh();
    if (decision.bApplySelection)
        ApplySelection();
}

// Runs one batch from the message target. Status messages only gather flags. Any other message is
// handled outside batch mode, so status work it starts happens directly. Example: 50 status
// messages, three asking for a refresh and one for the selection, end in a single ApplySelection.
// That call refreshes by itself, so the plain Refresh is skipped.
void CQuorvaneDlg::HandleMessages(const std::vector<CMessage>& arrMessages)
{
    m_pending = {};
    m_bInBatch = true;
    for (const CMessage& msg : arrMessages)
    {
        if (msg.nId == WM_HOST_STATUS)
            OnHostStatus(msg);
        else
        {
            m_bInBatch = false;
            HandleMessage(msg);
            m_bInBatch = true;
        }
    }
    m_bInBatch = false;
    // A message in the batch may have closed the window. In that case the gathered list work is
    // dropped.
    if (m_bClosed)
        return;
    const CStatusDecision pending = m_pending;
    if (pending.bRebuild)
        Rebuild();
    else if (pending.bImmediateRefresh && !pending.bApplySelection)
        Refresh();
    if (pending.bApplySelection)
        ApplySelection();
}

// The row's key is the host id, which selection is kept by. Its data is the position, which
// SelectedPositions reads. Its sort key orders the value column.
CListRow CQuorvaneDlg::HostListRow(const CHostSnapshot& snap, size_t nPosition, CHost& host) const
{
    CHostRow row =
        MakeHostRow(snap, nPosition, host.GetListImage(), GetSettings().ShowIP, m_nDisplayChoice);
    return {row.nId,
            {Q(row.strName), Q(row.value.strText)},
            row.nImage,
            static_cast<int64_t>(nPosition),
            row.value.nSortKey};
}

// Builds every row under the session lock and keeps the selection by key. Hosts that are not
// running and have no address yet get a resolve thread. Those threads are started only after the
// lock is released.
void CQuorvaneDlg::Rebuild()
{
    std::vector<CListRow> arrRows;
    std::vector<CHost*> arrResolve;
    {
        std::lock_guard lock(m_session.m_cs);
        for (size_t i = 0; i < m_session.GetHostCount(); ++i)
        {
            CHost* pHost = m_session.GetHost(i);
            CHostSnapshot snap = SnapshotOf(*pHost);
            arrRows.push_back(HostListRow(snap, i, *pHost));
            if (!snap.bRunning && snap.strAddress.empty())
                arrResolve.push_back(pHost);
        }
    }
    // The rows selected now stay selected (found by identity); a host a command just made
    // the selected one is selected instead.
    std::vector<uint64_t> arrKeys = m_pHosts->SelectedKeys();
    // A valid m_nSelectedHost replaces the whole selection. After AddHostNamed sets it to the last
    // position, the new host becomes the only selected row.
    const int32_t nSelected = m_nSelectedHost;
    if (nSelected >= 0 && static_cast<size_t>(nSelected) < m_session.GetHostCount())
        arrKeys = {HostIdOf(*m_session.GetHost(static_cast<size_t>(nSelected)))};
    {
        // The signals are blocked, so resetting the model and selecting again do not start the
        // selection timer.
        QSignalBlocker block(m_pHosts->selectionModel());
        m_pHostModel->Reset(std::move(arrRows));
        m_pHosts->SelectKeys(arrKeys);
    }
    // Addresses appear without connecting.
    for (CHost* pHost : arrResolve)
        pHost->StartThread(SM_RESOLVE);
    // A rebuild follows opening, saving and closing a session, so the title is brought up to date
    // here.
    SetTitle();
}

// Runs on the refresh timer and after commands. Rows are built under the lock and replaced with
// SetRows rather than a model reset. The report writer then gets its rows, and the panel is
// refreshed for the selected host. With no hosts it stops after the metrics and the tray tooltip,
// and leaves the list as it is.
void CQuorvaneDlg::Refresh()
{
    if (m_bClosed)
        return;
    std::vector<CListRow> arrRows;
    metrics::CScrape scrape;
    size_t nValid = 0;
    size_t nHosts = 0;
    {
        std::lock_guard lock(m_session.m_cs);
        nHosts = m_session.GetHostCount();
        arrRows.reserve(nHosts);
        for (size_t i = 0; i < nHosts; ++i)
        {
            CHost* pHost = m_session.GetHost(i);
            CHostSnapshot snap = SnapshotOf(*pHost);
            // Counts the hosts whose values are valid, for the tray tooltip. For example, 3 valid
            // out of 5 hosts gives TrayTooltip(3, 5).
            nValid += snap.bValuesValid ? 1 : 0;
            arrRows.push_back(HostListRow(snap, i, *pHost));
            // The row is built from the snapshot before the snapshot is moved into the metrics
            // sample.
            if (m_pMetrics)
                scrape.arrHosts.push_back(metrics::SampleHost(*pHost, std::move(snap)));
        }
    }
    if (m_pMetrics)
    {
        if (m_pWriters)
            scrape.arrWriters =
                metrics::SampleWriters(&m_pWriters->Activity(), &m_pWriters->Report());
        m_pMetrics->Publish(std::move(scrape));
    }
    if (m_pTray)
        m_pTray->SetToolTip(Q(TrayTooltip(nValid, nHosts)));
    if (nHosts == 0)
        return;
    m_pHostModel->SetRows(std::move(arrRows));
    if (m_pWriters)
        m_pWriters->Report().ProduceRows(CSessionReportSource(m_session),
                                         GetSettings().ReportInterval.load());
    if (CHost* pHost = SelectedHostRecord())
        RefreshPanel(*pHost);
}

// Sets only the figures that change. The loop relies on the enum order: fields before PF_OS_NAME
// are the resource figures, and uptime and boot time are the only system fields that change.
// FillPanel sets the name, version, install date and BIOS once. Each label's text is compared
// first, so unchanged labels are not set again on every tick.
void CQuorvaneDlg::RefreshPanel(const CHost& host)
{
    CHostSnapshot snap = SnapshotOf(host);
    if (!snap.bValuesValid)
        return;
    CPanelChoice choice{host.m_nComboCpu, host.m_nComboDisk, host.m_nComboNet,
                        host.m_bCheckAverage != 0};
    CPanelTexts panel = MakePanelTexts(snap, choice, static_cast<int64_t>(std::time(nullptr)));
    // The average caption changes only while a host fills the panel. ClearPanel disables the box
    // and puts back the plain caption.
    if (m_pAverage->isEnabled())
        m_pAverage->setText(Q(panel.strAverageCaption));
    for (int i = 0; i < PF_COUNT; ++i)
        if (i < PF_OS_NAME || i == PF_UPTIME || i == PF_BOOTTIME)
        {
            QString str = Q(panel.arrFields[static_cast<size_t>(i)]);
            if (m_arrFields[static_cast<size_t>(i)]->text() != str)
                m_arrFields[static_cast<size_t>(i)]->setText(str);
        }
    // Process rows are filled only while the host has a valid list and the process group is shown.
    // In the compact layout the group is hidden.
    if (snap.bProcessListValid && !m_pProcessGroup->isHidden())
    {
        std::vector<CListRow> arrRows;
        for (const CProcessRow& row : MakeProcessRows(snap))
            arrRows.push_back({row.nKey,
                               {Q(row.strName), Q(row.value.strText)},
                               -1,
                               static_cast<int64_t>(row.nPosition),
                               row.value.nSortKey});
        m_pProcessModel->SetRows(std::move(arrRows));
    }
}

// Turns the list selection into m_nSelectedHost through DecideSelection and stores it in the
// settings. It then switches process sampling for each host, fills or clears the panel, sets the
// buttons and refreshes. The panel is refilled only when the chosen host changed or the panel had
// been cleared (average box disabled), so a repeated call keeps the combos as they are.
void CQuorvaneDlg::ApplySelection()
{
    m_timerSelection.stop();
    std::vector<int64_t> arrData = m_pHosts->SelectedData();
    bool bValid = false;
    const size_t nCount = m_session.GetHostCount();
    // Validity counts only for a single selected row that is in range. Any other selection passes
    // false.
    if (arrData.size() == 1 && arrData[0] >= 0 && static_cast<size_t>(arrData[0]) < nCount)
        bValid = m_session.GetHost(static_cast<size_t>(arrData[0]))->m_bValuesValid != 0;
    CSelectionDecision decision = DecideSelection(arrData, nCount, bValid);
    const bool bChanged = decision.nSelectedHost != m_nSelectedHost;
    m_nSelectedHost = decision.nSelectedHost;
    GetSettings().SelectedHostIndex = m_nSelectedHost;

    // A hidden or minimised window samples no processes for any host.
    const bool bHidden = isHidden() || isMinimized();
    for (size_t i = 0; i < nCount; ++i)
    {
        CHost* pHost = m_session.GetHost(i);
        bool bOn = ShouldSampleProcesses(static_cast<int32_t>(i), m_nSelectedHost,
                                         GetSettings().DisableProcesses, bHidden);
        // Only hosts whose setting actually differs are switched, so an unchanged host is not
        // restarted.
        if ((pHost->m_bProcessList != 0) != bOn)
            pHost->EnableProcessList(bOn);
    }
    if (decision.bFillPanel)
    {
        if (bChanged || !m_pAverage->isEnabled())
            FillPanel();
    }
    else
        ClearPanel();
    m_pSearch->setEnabled(decision.bSearch);
    m_pEdit->setEnabled(decision.bEdit);
    m_pRemove->setEnabled(decision.bRemove);
    Refresh();
}

void CQuorvaneDlg::FillPanel()
{
    CHost* pHost = SelectedHostRecord();
    if (!pHost)
        return ClearPanel();
    CHostSnapshot snap = SnapshotOf(*pHost);
    // Signals are blocked while a combo is filled, so clearing and filling it does not count as a
    // user choice. A combo is enabled only with at least two entries. With a single entry there is
    // nothing to choose.
    auto fill = [](QComboBox* pCombo, const std::vector<std::string>& arr, int64_t nStored)
    {
        QSignalBlocker block(pCombo);
        pCombo->clear();
        for (const std::string& str : arr)
            pCombo->addItem(Q(str));
        // A position the host's lists do not have (an old session file) shows "All" and is
        // not written back.
        pCombo->setCurrentIndex(static_cast<int>(BoundedPosition(nStored, arr.size())));
        pCombo->setEnabled(arr.size() >= 2);
    };
    fill(m_pCpu, snap.arrCpus, pHost->m_nComboCpu);
    fill(m_pDisk, snap.arrDisks, pHost->m_nComboDisk);
    fill(m_pNet, snap.arrNets, pHost->m_nComboNet);
    {
        QSignalBlocker block(m_pAverage);
        m_pAverage->setEnabled(true);
        m_pAverage->setChecked(pHost->m_bCheckAverage != 0);
    }
    {
        QSignalBlocker block(m_pCounter);
        m_pCounter->setCurrentIndex(static_cast<int>(
            BoundedPosition(pHost->m_nComboProcesses, kProcessCounterChoices.size())));
    }
    m_pReset->setEnabled(true);
    m_pProcessGroup->setEnabled(true);
    // The previous host's process rows are removed. The new host's rows come with the next
    // refresh.
    m_pProcessModel->Reset({});
    for (QLabel* p : m_arrFieldLabels)
        p->setEnabled(true);
    // These four fields come from the snapshot only here, when a host is chosen. RefreshPanel does
    // not touch them.
    m_arrFields[PF_OS_NAME]->setText(Q(snap.strOsName));
    m_arrFields[PF_OS_VERSION]->setText(Q(snap.strOsVersion));
    m_arrFields[PF_INSTALLED]->setText(Q(snap.strInstallDate));
    m_arrFields[PF_BIOS]->setText(Q(snap.strBiosDate));
    RefreshPanel(*pHost);
}

// Empties and disables every panel control, and also disables Edit, Remove and Search.
// ApplySelection enables those buttons again from its decision.
void CQuorvaneDlg::ClearPanel()
{
    for (QComboBox* p : {m_pCpu, m_pDisk, m_pNet})
    {
        QSignalBlocker block(p);
        p->clear();
        p->setEnabled(false);
    }
    {
        QSignalBlocker block(m_pAverage);
        m_pAverage->setChecked(false);
        m_pAverage->setEnabled(false);
        m_pAverage->setText(kAverageValues);
    }
    {
        QSignalBlocker block(m_pCounter);
        m_pCounter->setCurrentIndex(0);
    }
    m_pReset->setEnabled(false);
    m_pEdit->setEnabled(false);
    m_pRemove->setEnabled(false);
    m_pSearch->setEnabled(false);
    m_pProcessGroup->setEnabled(false);
    m_pProcessModel->Reset({});
    for (QLabel* p : m_arrFields)
        p->clear();
    for (QLabel* p : m_arrFieldLabels)
        p->setEnabled(false);
}

// The compact layout hides the process group and lowers the minimum width. A visible window also
// shrinks by the group's width. Example: width 1000 with a 300-wide group gives 700, but never
// less than kMinWidthCompact. Updates are paused in between so the steps are painted once.
void CQuorvaneDlg::ApplyLayout()
{
    const bool bCompact = GetSettings().DisableProcesses;
    setUpdatesEnabled(false);
    m_pProcessGroup->setVisible(!bCompact);
    setMinimumSize(bCompact ? kMinWidthCompact : kMinWidthFull, kMinHeight);
    if (bCompact && width() > kMinWidthCompact && m_pProcessGroup->width() > 0 && isVisible())
        resize(std::max(kMinWidthCompact, width() - m_pProcessGroup->width()), height());
    setUpdatesEnabled(true);
}

// Without a shown tray the window is only minimised. Otherwise it is hidden and the tray is told.
void CQuorvaneDlg::HideToTray()
{
    if (!m_pTray || !m_pTray->IsShown())
    {
        // Without a tray, hiding would leave nothing to bring the window back with.
        showMinimized();
    }
    else
    {
        hide();
        m_pTray->SetWindowHidden(true);
    }
    // A hidden window stops sampling processes and shows an empty panel. RestoreFromTray selects
    // again through ApplySelection, which turns sampling back on.
    if (CHost* pHost = SelectedHostRecord())
        pHost->EnableProcessList(false);
    ClearPanel();
}

void CQuorvaneDlg::RestoreFromTray()
{
    showNormal();
    raise();
    activateWindow();
    if (m_pTray)
        m_pTray->SetWindowHidden(false);
    ApplySelection();
}

// Minimising hides the window to the tray when the setting asks for it and the tray is shown. The
// hide is scheduled for a later turn, not done inside the state-change event. Otherwise only
// process sampling stops. Coming back from minimised starts the selection timer, which turns
// sampling on again.
void CQuorvaneDlg::changeEvent(QEvent* pEvent)
{
    QMainWindow::changeEvent(pEvent);
    if (pEvent->type() != QEvent::WindowStateChange)
        return;
    if (isMinimized())
    {
        if (m_pTray && m_pTray->IsShown() && GetSettings().MinimizeTray)
            QTimer::singleShot(0, this, &CQuorvaneDlg::HideToTray);
        else if (CHost* pHost = SelectedHostRecord())
            pHost->EnableProcessList(false);
    }
    else if (isVisible())
        m_timerSelection.start();
}

// A window that has already closed accepts at once. The close box is handled first, by
// DecideCloseBox. Exit and CloseWithoutQuestion skip that step.
void CQuorvaneDlg::closeEvent(QCloseEvent* pEvent)
{
    if (m_bClosed)
    {
        pEvent->accept();
        emit Closed();
        return;
    }
    // Every close that is not the program's own Exit is the close box (the window system's
    // close arrives as a plain close event).
    if (!m_bExitRequested && !m_bNoQuestion)
    {
        switch (DecideCloseBox(GetSettings().XbtnQuit, m_pTray && m_pTray->IsShown()))
        {
        case CloseBoxAction::Hide:
        case CloseBoxAction::Minimize:
            pEvent->ignore();
            HideToTray();
            return;
        case CloseBoxAction::Close:
            break;
        }
    }
    // Cleared before the sequence runs, so an Exit that ends in Cancel does not make the next
    // close-box click skip the question.
    m_bExitRequested = false;
    if (!RunCloseSequence())
        return pEvent->ignore();
    pEvent->accept();
    emit Closed();
}

// Returns true once the window has closed. A call made while the sequence is already running, such
// as a second close during the save question, returns false and is refused. The guard clears
// m_bClosing on every return.
bool CQuorvaneDlg::RunCloseSequence()
{
    if (m_bClosing || m_bClosed)
        return m_bClosed;
    m_bClosing = true;
    struct CReset
    {
        bool& b;
        ~CReset() { b = false; }
    } reset{m_bClosing};

    // The save question first: a Cancel keeps everything running.
    if (!m_bNoQuestion && m_session.IsChanged())
    {
        int nAnswer = Modal(
            [this] {
                return CQtUserInterface::ShowBox(this, kMsgSaveSession,
                                                 MB_YESNOCANCEL | MB_ICONQUESTION);
            });
        // Cancel keeps everything running. No goes on without saving. Yes saves first.
        if (nAnswer == IDCANCEL)
            return false;
        if (nAnswer == IDYES)
        {
            int32_t nResult = Modal([this] { return m_session.Save(); });
            if (nResult != CSession::SR_OK)
            {
                // Results from SR_CANCELLED up, other than SR_OK, keep the window open without a
                // box, for example when the user cancels the Save As dialog. Results below
                // SR_CANCELLED show the failure box.
                if (nResult < CSession::SR_CANCELLED)
                    CQtUserInterface::ShowBox(this,
                                              Format(kMsgFailedSave, m_session.GetPath().c_str()),
                                              MB_OK | MB_ICONERROR);
                return false;
            }
        }
    }
    // Closing is certain from here.
    m_bClosed = true;
    // The timers stop first, so no refresh or selection change runs on a closing window.
    m_timerRefresh.stop();
    m_timerSelection.stop();
    // The path is stored for the next start. A hidden start reads it back through ReadLastSession.
    StoreLastSession(m_session.GetPath());
    // The placement is saved only for a normal, visible window, so a minimised or hidden state is
    // not kept as the window's place.
    if (!isMinimized() && !isHidden())
        SaveWindowPlacement(this, InitKey());
    // Changes the user declined to save are dropped with the hosts.
    m_session.TakeSnapshot();
    return true;
}

// Closes without the save question and without the close-box decision. RunCloseSequence is skipped
// when it has already finished.
void CQuorvaneDlg::CloseWithoutQuestion()
{
    m_bNoQuestion = true;
    if (!m_bClosed)
        RunCloseSequence();
    close();
    emit Closed();
}

// While IsModalBusy holds, the exit is queued and RunDeferred runs it after the dialog. A visible
// window goes through close() and closeEvent.
void CQuorvaneDlg::OnExit()
{
    if (IsModalBusy())
    {
        m_deferred.Add(CDeferredRequests::Exit);
        ++m_nDeferredSeen;
        return;
    }
    m_bExitRequested = true;
    if (isHidden())
    {
        // A hidden window is not closed by close(); run the sequence ourselves.
        if (RunCloseSequence())
            emit Closed();
        m_bExitRequested = false;
        return;
    }
    close();
}

// Only drags that carry URLs are accepted. dropEvent then checks that the first one is a local
// file.
void CQuorvaneDlg::dragEnterEvent(QDragEnterEvent* pEvent)
{
    if (pEvent->mimeData()->hasUrls())
        pEvent->acceptProposedAction();
}

// Only the first dropped URL is used, and only when it names a local file. It opens as a session,
// or is queued while IsModalBusy holds.
void CQuorvaneDlg::dropEvent(QDropEvent* pEvent)
{
    const QList<QUrl> arrUrls = pEvent->mimeData()->urls();
    if (arrUrls.isEmpty() || !arrUrls.first().isLocalFile())
        return;
    pEvent->acceptProposedAction();
    const std::string strPath = arrUrls.first().toLocalFile().toStdString();
    if (IsModalBusy())
    {
        m_deferred.Add(CDeferredRequests::OpenSession, strPath);
        ++m_nDeferredSeen;
        return;
    }
    OpenSessionPath(strPath);
}

// Delete on the host list removes the selected hosts, and the key goes no further. Other events
// pass to the base class.
bool CQuorvaneDlg::eventFilter(QObject* pObject, QEvent* pEvent)
{
    if (pObject == m_pHosts && pEvent->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(pEvent)->key() == Qt::Key_Delete)
    {
        OnRemove();
        return true;
    }
    return QMainWindow::eventFilter(pObject, pEvent);
}

// While shutdown workers run, the open is held and retried later with the same path. Whatever the
// result, the selection is reset and a rebuild is posted, so the list shows whichever session is
// now open.
void CQuorvaneDlg::OpenSessionPath(const std::string& strPath)
{
    if (DeferForShutdown([this, strPath] { OpenSessionPath(strPath); }))
        return;
    int32_t nResult = Modal([&] { return m_session.Open(strPath, false); });
    if (nResult < CSession::SR_CANCELLED)
        CQtUserInterface::ShowBox(this, Format(kMsgFailedOpen, strPath.c_str()),
                                  MB_OK | MB_ICONERROR);
    if (nResult == CSession::SR_OK)
    {
        // The delay is given before any host starts: a host that fails at once must retry too.
        m_session.SetReconnectDelay(GetSettings().HostReconnectDelay());
        // Only hosts that are not already running are started, and only when ConnectOpen is set.
        if (GetSettings().ConnectOpen)
            for (size_t i = 0; i < m_session.GetHostCount(); ++i)
                if (CHost* pHost = m_session.GetHost(i); pHost && !pHost->m_bRunning)
                    pHost->StartMonitoring();
    }
    m_nSelectedHost = -1;
    PostRebuild();
}

// OpenSession opens the named file. StartHidden reopens the last session if one was stored, hides
// the window and starts every host's monitoring. That happens whatever ConnectOpen says, because
// the monitors run while the window is hidden.
void CQuorvaneDlg::HandleCommandLine(const CCommandLine& cmd, reg::CRegistryStore* pStore)
{
    if (cmd.action == CCommandLine::OpenSession)
        OpenSessionPath(cmd.strSessionPath);
    else if (cmd.action == CCommandLine::StartHidden)
    {
        std::string strLast = ReadLastSession(pStore);
        if (!strLast.empty())
            OpenSessionPath(strLast);
        if (m_pTray)
            m_pTray->SetWindowHidden(true);
        HideToTray();
        std::lock_guard lock(m_session.m_cs);
        for (size_t i = 0; i < m_session.GetHostCount(); ++i)
            m_session.GetHost(i)->StartMonitoring();
    }
}

// Used by both New and Close. A failing session close shows the save failure box and leaves the
// list as it is. Otherwise the selection is reset and the list rebuilt.
void CQuorvaneDlg::OnFileNew()
{
    if (DeferForShutdown([this] { OnFileNew(); }))
        return;
    int32_t nResult = Modal([this] { return m_session.Close(); });
    if (nResult < CSession::SR_CANCELLED)
        CQtUserInterface::ShowBox(this, Format(kMsgFailedSave, m_session.GetPath().c_str()),
                                  MB_OK | MB_ICONERROR);
    else
    {
        m_nSelectedHost = -1;
        PostRebuild();
    }
}

void CQuorvaneDlg::OnFileOpen()
{
    OpenSessionPath({});
}

// Results of SR_CANCELLED and above rebuild the list, so the title follows the saved path. Results
// below show the failure box.
void CQuorvaneDlg::OnFileSave()
{
    int32_t nResult = Modal([this] { return m_session.Save(); });
    if (nResult < CSession::SR_CANCELLED)
        CQtUserInterface::ShowBox(this, Format(kMsgFailedSave, m_session.GetPath().c_str()),
                                  MB_OK | MB_ICONERROR);
    else
        PostRebuild();
}

// The path is chosen first; the callback runs its own Modal. A cancelled choice ends here without
// a box. SaveAs then runs inside a separate Modal.
void CQuorvaneDlg::OnFileSaveAs()
{
    std::string strPath;
    if (!m_session.m_fnChooseSavePath || !m_session.m_fnChooseSavePath(strPath))
        return;
    int32_t nResult = Modal([&] { return m_session.SaveAs(strPath); });
    if (nResult < CSession::SR_CANCELLED)
        CQtUserInterface::ShowBox(this, Format(kMsgFailedSave, strPath.c_str()),
                                  MB_OK | MB_ICONERROR);
    else
        PostRebuild();
}

void CQuorvaneDlg::OnAbout()
{
    Modal(
        [this]
        {
            QMessageBox::about(this, "About Quorvane",
                               QString("<b>%1 %2</b><p>Released %3.</p><p>Watches and manages the "
                                       "computers of a local network.</p>")
                                   .arg(kAppTitle, kVersion, kReleaseDate));
            return 0;
        });
}

// The guide must exist, and the launch must report no error. Otherwise the same failure text is
// shown in a box.
void CQuorvaneDlg::OnDocumentation()
{
    const std::string strPath = UserGuidePath().toStdString();
    const std::string strFailure = Format(kMsgFailedDocs, strPath.c_str());
    // The path goes to xdg-open as one argument; no shell sees it. Its exit status comes back
    // as a message when it says it failed.
    if (!QFileInfo::exists(QString::fromStdString(strPath)) ||
        !StartToolLaunch(OpenLaunch(strPath, strFailure, MB_ICONERROR), nullptr).empty())
        CQtUserInterface::ShowBox(this, strFailure, MB_OK | MB_ICONERROR);
}

// The settings dialog applies changes through these callbacks. For example, a new reconnect delay
// reaches every host through the session, and a new log level is set on each host's log.
void CQuorvaneDlg::OnSettings()
{
    CSettingsApplierFunctions applier;
    applier.fnSave = [] { GetSettings().Save(); };
    applier.fnPublishCopies = [](bool) { GetSettings().PublishProcessCopies(); };
    applier.fnGridLines = [this](bool bOn)
    {
        m_pHosts->setShowGrid(bOn);
        m_pProcesses->setShowGrid(bOn);
    };
    applier.fnReconnectDelay = [this](uint32_t nSeconds) { m_session.SetReconnectDelay(nSeconds); };
    // The network scan change is passed on only when the application has set m_fnApplyScan.
    applier.fnNetworkScan = [this](bool)
    {
        if (m_fnApplyScan)
            m_fnApplyScan();
    };
    applier.fnRebuildColumns = [this] { ApplyLayout(); };
    applier.fnLogLevel = [this](int32_t nLevel)
    {
        for (size_t i = 0; i < m_session.GetHostCount(); ++i)
            m_session.GetHost(i)->m_log.SetLevel(static_cast<uint32_t>(nLevel));
    };
    applier.fnContextMenu = [this] { UpdateHostMenu(); };
    RunSettingsDialog(this, GetSettings(), applier);
}

void CQuorvaneDlg::OpenUpdatePage()
{
    m_pTools->CheckForUpdates();
}

// A null work object disables Find Computers again and clears the tool windows' scan.
void CQuorvaneDlg::SetBackgroundWork(CBackgroundWork* pWork)
{
    m_pTools->SetComputerScan(pWork ? &pWork->Scan() : nullptr);
    m_pFindAction->setEnabled(pWork != nullptr);
}

// Opens one activity log window at most. While it exists, a second request only raises it. If
// Start fails, null is returned and no window is recorded.
CActivityLogDlg* CQuorvaneDlg::OpenActivityLog()
{
    if (m_pActivityLog)
    {
        m_pActivityLog->raise();
        m_pActivityLog->activateWindow();
        return m_pActivityLog;
    }
    auto* pDlg = new CActivityLogDlg(this);
    if (!pDlg->Start())
        return nullptr;
    pDlg->show();
    m_pActivityLog = pDlg;
    return pDlg;
}

CReportLogDlg* CQuorvaneDlg::OpenReportLog()
{
    if (m_pReportLog)
    {
        m_pReportLog->raise();
        m_pReportLog->activateWindow();
        return m_pReportLog;
    }
    auto* pDlg = new CReportLogDlg(this);
    if (!pDlg->Start())
        return nullptr;
    pDlg->show();
    m_pReportLog = pDlg;
    return pDlg;
}

// The window keeps the host id, not a pointer. Each lookup finds the host again and gets null once
// the host has left the session.
CLastEventsDlg* CQuorvaneDlg::OpenLastEvents()
{
    const std::vector<size_t> arrSelected = SelectedPositions();
    if (arrSelected.size() != 1)
        return nullptr;
    // By identity: the host may leave the session while the window stays open.
    const uint64_t nId = m_session.GetHost(arrSelected[0])->GetId();
    auto* pDlg = new CLastEventsDlg(
        nId,
        [this](uint64_t nHostId, std::string& strDisplay) -> const HostEventLog*
        {
            const CHost* pHost = m_session.FindHostById(nHostId);
            if (!pHost)
                return nullptr;
            strDisplay = pHost->GetDisplayText();
            return &pHost->m_log;
        },
        this);
    pDlg->show();
    return pDlg;
}

// Reuses the single activity log window. It narrows the log to the host's display text and the
// chosen preset, then runs the query.
CActivityLogDlg* CQuorvaneDlg::OpenHostActivityLog(int nPreset)
{
    const std::vector<size_t> arrSelected = SelectedPositions();
    if (arrSelected.size() != 1)
        return nullptr;
    const std::string strHost = m_session.GetHost(arrSelected[0])->GetDisplayText();
    CActivityLogDlg* pDlg = OpenActivityLog();
    if (!pDlg)
        return nullptr;
    pDlg->SetHostPattern(QString::fromStdString(strHost));
    pDlg->SetPreset(nPreset);
    pDlg->RunQuery();
    return pDlg;
}

CReportLogDlg* CQuorvaneDlg::OpenHostReportLog(int nResource, int nPreset)
{
    const std::vector<size_t> arrSelected = SelectedPositions();
    if (arrSelected.size() != 1)
        return nullptr;
    const std::string strHost = m_session.GetHost(arrSelected[0])->GetDisplayText();
    CReportLogDlg* pDlg = OpenReportLog();
    if (!pDlg)
        return nullptr;
    pDlg->SetHostPattern(QString::fromStdString(strHost));
    pDlg->SetResource(nResource);
    pDlg->SetPreset(nPreset);
    pDlg->RunQuery();
    return pDlg;
}

// Runs for exactly one selected host; any other selection does nothing.
void CQuorvaneDlg::OnTraceRoute()
{
    const std::vector<size_t> arrSelected = SelectedPositions();
    if (arrSelected.size() != 1)
        return;
    // The host's address as its monitor resolved it; its name while it has none yet.
    const CHost* pHost = m_session.GetHost(arrSelected[0]);
    const std::string strAddress = pHost->GetAddress();
    m_pTools->TraceRoute(strAddress.empty() ? pHost->GetName() : strAddress);
}

// Each selected host is copied with its display text and how to reach it. An empty selection
// passes an empty list.
void CQuorvaneDlg::OnSearch()
{
    std::vector<CSearchHost> arrHosts;
    for (size_t n : SelectedPositions())
    {
        const CHost& host = *m_session.GetHost(n);
        arrHosts.push_back({host.GetDisplayText(), WmiHostOf(host)});
    }
    m_pTools->Search(std::move(arrHosts));
}

// The name comes from the first column. When the list shows process ids, the target is the digits
// of the value column, so "12,345" becomes "12345". The expected name is also passed, so the id
// must still belong to that process. Otherwise the name itself is the target.
void CQuorvaneDlg::OnTerminateProcess()
{
    CHost* pHost = SelectedHostRecord();
    const std::vector<uint64_t> arrKeys = m_pProcesses->SelectedKeys();
    if (!pHost || arrKeys.size() != 1)
        return;
    const int nRow = m_pProcessModel->FindKey(arrKeys[0]);
    if (nRow < 0)
        return;
    const CListRow row = m_pProcessModel->Rows()[static_cast<size_t>(nRow)];
    // The list shows the name a host's processes carry; on Linux no extension belongs to it.
    const std::string strName = row.arrTexts[0].toStdString();
    std::string strTarget = strName;
    std::string strExpectedName;
    // The user is asked before anything is sent. Any answer but Yes ends here.
    if (ShowMessageBox(
            this, Format(kMsgTerminateQuestion, strTarget.c_str(), pHost->GetDisplayText().c_str()),
            MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    if (pHost->m_nComboProcesses == kProcessIdChoice)
    {
        // The value as shown groups its digits.
        strTarget.clear();
        for (QChar c : row.arrTexts[1])
            if (c.isDigit())
                strTarget += static_cast<char>(c.unicode());
        if (!tools::IsProcessId(strTarget))
            return;
        // The id must still belong to the process shown, or nothing is signalled.
        strExpectedName = strName;
    }
    // The operation runs under a wait dialog inside Modal, so hand-overs are queued meanwhile. The
    // list refreshes afterwards.
    auto pOperation = tools::CWmiProcessOperation::Create(WmiHostOf(*pHost), strTarget, nullptr,
                                                          &CToolRelay::Instance(), 0);
    Modal(
        [&]
        {
            return RunWmiUnderWait(
                pOperation,
                [pOperation, strExpectedName]
                { return pOperation->StartTerminate(strExpectedName); },
                this, m_fnBeforeHostDialog);
        });
    Refresh();
}

void CQuorvaneDlg::OnScanPorts()
{
    const std::vector<size_t> arrSelected = SelectedPositions();
    if (arrSelected.size() == 1)
        m_pTools->ScanPorts(m_session.GetHost(arrSelected[0])->GetName());
}

void CQuorvaneDlg::OnAdd()
{
    AddHostNamed({});
}

// strName prefills the host box, for example from Find Computers. The session may refuse the host,
// in which case nothing changes. The reconnect delay is set before any start, and the new host,
// appended last, becomes the selected one.
void CQuorvaneDlg::AddHostNamed(const std::string& strName)
{
    bool bAdded = Modal(
        [this, &strName]
        {
            CHostDlg dlg(m_session, nullptr, this);
            if (!strName.empty())
                dlg.HostBox()->setEditText(Q(strName));
            if (dlg.exec() != QDialog::Accepted)
                return false;
            CHost* pHost = m_session.AddHost(dlg.Host());
            if (pHost)
                pHost->m_nReconnectDelay = GetSettings().HostReconnectDelay();
            if (pHost && GetSettings().ConnectAdd)
                pHost->StartMonitoring();
            return pHost != nullptr;
        });
    if (!bAdded)
        return;
    m_nSelectedHost = static_cast<int32_t>(m_session.GetHostCount()) - 1;
    PostRebuild();
}

// Held while shutdown workers run. An accepted dialog with changed values replaces the host by
// removing it and adding the dialog's copy. The host therefore moves to the end of the list and
// becomes the selected one. Unchanged values leave the host untouched.
void CQuorvaneDlg::OnEdit()
{
    if (DeferForShutdown([this] { OnEdit(); }))
        return;
    const std::vector<size_t> arrSelected = SelectedPositions();
    if (arrSelected.size() != 1)
        return;
    const uint64_t nId = HostIdOf(*m_session.GetHost(arrSelected[0]));
    Modal(
        [&]
        {
            CHostDlg dlg(m_session, m_session.GetHost(arrSelected[0]), this);
            if (dlg.exec() != QDialog::Accepted)
                return 0;
            // The host may have gone while the dialog was open.
            size_t nPosition = 0;
            CHost* pHost = FindHost(nId, &nPosition);
            if (!pHost || pHost->IsSameHost(dlg.Host()))
                return 0;
            m_session.RemoveHost(nPosition);
            CHost* pNew = m_session.AddHost(dlg.Host());
            if (pNew)
                pNew->m_nReconnectDelay = GetSettings().HostReconnectDelay();
            if (pNew && GetSettings().ConnectAdd)
                pNew->StartMonitoring();
            m_nSelectedHost = static_cast<int32_t>(m_session.GetHostCount()) - 1;
            PostRebuild();
            return 0;
        });
}

// The ids are collected before the question, because the list may change while the question is
// open. Removal goes from the highest position down: for positions 1 and 3, removing 3 first
// leaves 1 still naming the right host. The log records the host's own user when it logs in, and
// the local login name otherwise.
void CQuorvaneDlg::OnRemove()
{
    if (DeferForShutdown([this] { OnRemove(); }))
        return;
    std::vector<uint64_t> arrIds;
    for (size_t n : SelectedPositions())
        arrIds.push_back(HostIdOf(*m_session.GetHost(n)));
    if (arrIds.empty())
        return;
    int nAnswer = Modal(
        [this]
        { return CQtUserInterface::ShowBox(this, kMsgRemoveHosts, MB_YESNO | MB_ICONQUESTION); });
    if (nAnswer != IDYES)
        return;
    // Found again by identity, highest position first, so the others keep their positions.
    std::vector<size_t> arrPositions;
    for (uint64_t nId : arrIds)
    {
        size_t nPosition = 0;
        if (FindHost(nId, &nPosition))
            arrPositions.push_back(nPosition);
    }
    std::sort(arrPositions.rbegin(), arrPositions.rend());
    for (size_t nPosition : arrPositions)
    {
        CHost* pHost = m_session.GetHost(nPosition);
        std::string strUser;
        {
            std::lock_guard lock(pHost->m_cs);
            strUser = pHost->m_strUser;
        }
        if (pHost->m_bLogin)
            pHost->m_log.LogInfo("Removed host '%s', user '%s'", pHost->GetName().c_str(),
                                 strUser.c_str());
        else
        {
            const char* pszUser = getlogin();
            pHost->m_log.LogInfo("Removed host '%s', user '%s' (current user)",
                                 pHost->GetName().c_str(), pszUser ? pszUser : "");
        }
        m_session.RemoveHost(nPosition);
    }
    m_nSelectedHost = -1;
    PostRebuild();
}

// Hosts already running are left alone. OnDisconnect likewise stops only running hosts.
void CQuorvaneDlg::OnConnect()
{
    for (size_t n : SelectedPositions())
    {
        CHost* pHost = m_session.GetHost(n);
        if (!pHost->m_bRunning)
            pHost->StartMonitoring();
    }
    Refresh();
}

void CQuorvaneDlg::OnDisconnect()
{
    for (size_t n : SelectedPositions())
    {
        CHost* pHost = m_session.GetHost(n);
        if (pHost->m_bRunning)
            pHost->StopMonitoring();
    }
    Refresh();
}

// Clears the executed counter of one host's notifications. Any other selection does nothing.
void CQuorvaneDlg::OnResetCounter()
{
    const std::vector<size_t> arrSelected = SelectedPositions();
    if (arrSelected.size() != 1)
        return;
    m_session.GetHost(arrSelected[0])->m_notification.ResetExecuted();
    Refresh();
}

// The dialog gets copies of the hosts. Its start and end callbacks count the workers, and each end
// reaches OnShutdownEnded through the monitors object. The lambda holds its own reference to that
// object. Commands held by DeferForShutdown run once the count is back to zero.
void CQuorvaneDlg::OnShutdown(bool bRestart)
{
    std::vector<tools::CShutdownHost> arrHosts;
    for (size_t n : SelectedPositions())
        arrHosts.push_back(ShutdownHostOf(*m_session.GetHost(n)));
    if (arrHosts.empty())
        return;
    std::shared_ptr<CSessionShutdownMonitors> pMonitors = m_pShutdownMonitors;
    Modal(
        [&]
        {
            CShutdownDlg dlg(bRestart, std::move(arrHosts), pMonitors, this);
            dlg.m_fnStarted = [this] { ++m_nShutdownWorkers; };
            dlg.m_fnEnded = [pMonitors, this] { pMonitors->Post([this] { OnShutdownEnded(); }); };
            dlg.m_fnBeforeWait = m_fnBeforeHostDialog;
            if (m_fnBeforeHostDialog)
                m_fnBeforeHostDialog(&dlg);
            return dlg.exec();
        });
    Refresh();
}

// The host is passed by id, so the command code can find it again after its own dialogs. The three
// fixed ids choose their editors, and every other number is taken as a HostTool.
void CQuorvaneDlg::RunHostCommand(int nCommand)
{
    const std::vector<size_t> arrSelected = SelectedPositions();
    if (arrSelected.size() != 1)
        return;
    const uint64_t nId = HostIdOf(*m_session.GetHost(arrSelected[0]));
    const CHostCommandContext context{m_session, this, &CQtUserInterface::ShowBox,
                                      m_fnBeforeHostDialog};
    Modal(
        [&]
        {
            if (nCommand == kIdEditTriggers)
                EditTriggers(context, nId);
            else if (nCommand == kIdHostSettings)
                EditHostSettings(context, nId);
            else if (nCommand == kIdCustomCommand)
                RunCustomCommand(context, nId);
            else
                RunHostTool(context, nId, static_cast<HostTool>(nCommand));
            return 0;
        });
    Refresh();
}
} // namespace qv::gui
