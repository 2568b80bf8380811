#include "gui/tools/ShutdownDlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/UserInterface.h"
#include "common/WaitProgress.h"
#include "gui/common/MessageBox.h"
#include "gui/common/WaitDlg.h"

namespace qv::gui
{
namespace
{
struct CWorkerCount
{
    std::mutex mutex;
    std::condition_variable cv;
    int nRunning = 0;
};

// Never destroyed: a worker may still end while the process exits.
CWorkerCount& Workers()
{
    static CWorkerCount& workers = *new CWorkerCount;
    return workers;
}

void WorkerBegins()
{
    std::lock_guard lock(Workers().mutex);
    ++Workers().nRunning;
}

void WorkerEnds()
{
    CWorkerCount& workers = Workers();
    std::lock_guard lock(workers.mutex);
    --workers.nRunning;
    workers.cv.notify_all();
}

// The service as it is at each box: once the window has gone the boxes reach the console's.
class CServiceUserInterface : public IUserInterface
{
public:
    int MessageBox(const std::string& strText, unsigned nType) override
    {
        return GetUserInterface().MessageBox(strText, nType);
    }
    void Balloon(const std::string& strTitle, const std::string& strText, BalloonIcon icon,
                 unsigned nTimeoutMs) override
    {
        GetUserInterface().Balloon(strTitle, strText, icon, nTimeoutMs);
    }
    bool CanAsk() const override { return GetUserInterface().CanAsk(); }
};

void Wipe(std::string& str)
{
    std::fill(str.begin(), str.end(), '\0');
    str.clear();
}
} // namespace

int RunningShutdownWorkers()
{
    std::lock_guard lock(Workers().mutex);
    return Workers().nRunning;
}

bool WaitForShutdownWorkers(int nTimeoutMs)
{
    CWorkerCount& workers = Workers();
    std::unique_lock lock(workers.mutex);
    return workers.cv.wait_for(lock, std::chrono::milliseconds(std::max(nTimeoutMs, 0)),
                               [&workers] { return workers.nRunning == 0; });
}

// What the worker's thread shares with the dialog; the thread holds it to its end.
struct CShutdownDlg::CRun
{
    CWaitProgress progress;
    CServiceUserInterface ui;
    std::shared_ptr<tools::IShutdownMonitors> pMonitors;
    std::unique_ptr<tools::CShutdownWorker> pWorker;
    std::function<void()> fnEnded;
};

CShutdownDlg::CShutdownDlg(bool bRestart, std::vector<tools::CShutdownHost> arrHosts,
                           std::shared_ptr<tools::IShutdownMonitors> pMonitors, QWidget* pParent)
    : QDialog(pParent), m_bRestart(bRestart), m_arrHosts(std::move(arrHosts)),
      m_pMonitors(std::move(pMonitors))
{
    setObjectName("ShutdownDialog");
    setWindowTitle(bRestart ? kRestartTitle : kShutdownTitle);
    auto* pIcon = new QLabel(this);
    pIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
    m_pQuestion = new QLabel(bRestart ? kMsgRestartQuestion : kMsgShutdownQuestion, this);
    m_pMessageCheck = new QCheckBox(kShutdownMessageCheck, this);
    m_pMessageCheck->setToolTip("Warn the users of the hosts and wait before going down.");
    m_pSeconds = new QLineEdit(QString::number(kDefaultShutdownSeconds), this);
    m_pSeconds->setFixedWidth(m_pSeconds->fontMetrics().horizontalAdvance("00000000"));
    m_pSeconds->setToolTip("Whole seconds; the hosts count whole minutes, rounded up.");
    m_pSecondsLabel = new QLabel(kShutdownSecondsLabel, this);
    m_pMessage = new QPlainTextEdit(this);
    m_pMessage->setTabChangesFocus(true);
    m_pMessage->setFixedHeight(m_pMessage->fontMetrics().lineSpacing() * 4 + 12);
    m_pMessage->setToolTip("The message shown on the hosts.");
    auto* pButtons = new QDialogButtonBox(this);
    m_pYes = pButtons->addButton(QDialogButtonBox::Yes);
    m_pNo = pButtons->addButton(QDialogButtonBox::No);
    m_pNo->setDefault(true);

    auto* pLayout = new QVBoxLayout(this);
    auto* pTop = new QHBoxLayout;
    pTop->addWidget(pIcon, 0, Qt::AlignTop);
    pTop->addWidget(m_pQuestion, 1);
    pLayout->addLayout(pTop);
    auto* pDelay = new QHBoxLayout;
    pDelay->addWidget(m_pMessageCheck);
    pDelay->addWidget(m_pSeconds);
    pDelay->addWidget(m_pSecondsLabel);
    pDelay->addStretch();
    pLayout->addLayout(pDelay);
    pLayout->addWidget(m_pMessage);
    pLayout->addWidget(pButtons);

    connect(m_pMessageCheck, &QCheckBox::toggled, this, &CShutdownDlg::UpdateControls);
    connect(m_pYes, &QPushButton::clicked, this, &CShutdownDlg::OnYes);
    connect(m_pNo, &QPushButton::clicked, this, &QDialog::reject);
    UpdateControls();
}

CShutdownDlg::~CShutdownDlg()
{
    if (m_pRun && m_pRun->progress.IsBusy())
        m_pRun->progress.m_bCancelled = 1;
    for (tools::CShutdownHost& host : m_arrHosts)
        Wipe(host.strPassword);
}

void CShutdownDlg::SetConnection(int nPort, int nTimeoutMs)
{
    m_nPort = nPort;
    m_nTimeoutMs = nTimeoutMs;
}

void CShutdownDlg::UpdateControls()
{
    const bool bOn = m_pMessageCheck->isChecked();
    m_pSeconds->setEnabled(bOn);
    m_pSecondsLabel->setEnabled(bOn);
    m_pMessage->setEnabled(bOn);
}

void CShutdownDlg::OnYes()
{
    if (m_pRun)
        return;
    tools::CShutdownJob job;
    job.options.bRestart = m_bRestart;
    job.options.bMessage = m_pMessageCheck->isChecked();
    if (job.options.bMessage)
    {
        std::string strError;
        if (!shutdown::ParseShutdownSeconds(m_pSeconds->text().toStdString(), job.options.nSeconds,
                                            strError))
        {
            ShowMessageBox(this, strError, MB_OK | MB_ICONWARNING);
            m_pSeconds->setFocus();
            m_pSeconds->selectAll();
            return;
        }
        job.options.strMessage = m_pMessage->toPlainText().toStdString();
    }
    job.nPort = m_nPort;
    job.nTimeoutMs = m_nTimeoutMs;
    job.arrHosts = m_arrHosts;
    for (tools::CShutdownHost& host : m_arrHosts)
        Wipe(host.strPassword);
    if (!StartWorker(std::move(job)))
        return reject();

    CWaitDlg wait(m_pRun->progress, this);
    if (m_fnBeforeWait)
        m_fnBeforeWait(&wait);
    const int nResult = wait.exec();
    // The wait ends before the worker only when the application's loops end: it is closing.
    if (m_pRun->progress.IsBusy())
        m_pRun->progress.m_bCancelled = 1;
    done(nResult);
}

bool CShutdownDlg::StartWorker(tools::CShutdownJob job)
{
    auto pRun = std::make_shared<CRun>();
    pRun->progress.SetMessage(tools::kMsgPreparingAction);
    pRun->progress.m_bBusy1 = 1;
    pRun->pMonitors = m_pMonitors;
    pRun->pWorker = std::make_unique<tools::CShutdownWorker>(std::move(job), m_pMonitors.get(),
                                                             pRun->progress, pRun->ui);
    pRun->fnEnded = m_fnEnded;
    m_pRun = pRun;
    if (m_fnStarted)
        m_fnStarted();
    WorkerBegins();
    try
    {
        std::thread(
            [pRun]
            {
                pRun->pWorker->Run();
                // Its copies of the passwords go with it.
                pRun->pWorker.reset();
                if (pRun->fnEnded)
                    pRun->fnEnded();
                WorkerEnds();
            })
            .detach();
    }
    catch (const std::system_error& error)
    {
        WorkerEnds();
        pRun->pWorker.reset();
        pRun->progress.m_bBusy1 = 0;
        if (pRun->fnEnded)
            pRun->fnEnded();
        ShowMessageBox(this, std::string("Cannot start the worker: ") + error.what(),
                       MB_OK | MB_ICONERROR);
        return false;
    }
    return true;
}
} // namespace qv::gui
