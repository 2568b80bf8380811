#include "gui/tools/DetailsDlg.h"

#include <QDialogButtonBox>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "common/StringFormat.h"
#include "common/UserInterface.h"
#include "common/WaitProgress.h"
#include "format/DateTimeFormat.h"
#include "format/ValueFormat.h"
#include "gui/common/ListModel.h"
#include "gui/common/MessageBox.h"
#include "gui/common/WaitDlg.h"
#include "gui/common/WindowPlacement.h"
#include "gui/tools/SearchDlg.h"
#include "gui/tools/ToolRelay.h"
#include "settings/RegistryPaths.h"

namespace qv::gui
{
namespace
{
std::string DetailsKey()
{
    return Format(kSettingsKeyFormat, kMakerName, kProductName, "Search Details");
}

QString Q(const std::string& str)
{
    return QString::fromStdString(str);
}

QString TimeText(const std::optional<int64_t>& time)
{
    return time ? Q(FormatLocalTime(*time, "%x %X")) : QString();
}

void Wipe(std::string& str)
{
    std::fill(str.begin(), str.end(), '\0');
    str.clear();
}
} // namespace

int RunWmiUnderWait(const std::shared_ptr<tools::CWmiOperationBase>& pOperation,
                    const std::function<bool()>& fnStart, QWidget* pParent,
                    const std::function<void(QDialog*)>& fnBeforeWait)
{
    // Shared with the relay's handler, which may still be queued when this returns.
    auto pProgress = std::make_shared<CWaitProgress>();
    pProgress->m_bBusy1 = 1;
    QObject receiver;
    CRelayAttachment relay;
    relay.Attach(pOperation.get(), &receiver,
                 [pProgress](const CMessage& msg)
                 {
                     if (msg.nWParam == tools::WMIS_CANCELLED ||
                         msg.nWParam == tools::WMIS_FAILED || msg.nWParam == tools::WMIS_COMPLETED)
                         pProgress->m_bBusy1 = 0;
                     return int64_t{0};
                 });
    if (!fnStart())
        return pOperation->Ended() ? pOperation->Status() : tools::WMIS_FAILED;
    pProgress->SetMessage(pOperation->WaitMessage());
    CWaitDlg wait(*pProgress, pParent);
    // The dialog's Cancel only sets the flag it shares; the operation has its own.
    QTimer forward;
    forward.setInterval(kWaitPollMs);
    QObject::connect(&forward, &QTimer::timeout, &wait,
                     [pProgress, pOperation]
                     {
                         if (pProgress->m_bCancelled != 0)
                             pOperation->Cancel();
                     });
    forward.start();
    if (fnBeforeWait)
        fnBeforeWait(&wait);
    wait.exec();
    if (!pOperation->Ended())
    {
        pOperation->Cancel();
        return tools::WMIS_NONE;
    }
    return pOperation->Status();
}

bool WmiSucceeded(const tools::CWmiOperationBase& operation)
{
    return operation.Ended() && operation.Status() == tools::WMIS_COMPLETED &&
           operation.ReturnValue() == 0 && operation.Message().empty();
}

std::string DetailsTitle(int nSearchType, const std::string& strHost)
{
    const char* pszKind = nSearchType == ST_PROCESSES ? "Process Details"
                          : nSearchType == ST_FOLDERS ? "Folder Details"
                                                      : "File Details";
    return std::string(pszKind) + Format(" [%s]", strHost.c_str());
}

CDetailsDlg::CDetailsDlg(tools::CWmiHost host, std::string strHostText, int nSearchType,
                         std::vector<tools::CFoundFile> arrFiles,
                         std::vector<tools::CFoundProcess> arrProcesses, QWidget* pParent)
    : QDialog(pParent), m_host(std::move(host)), m_strHostText(std::move(strHostText)),
      m_nSearchType(nSearchType)
{
    const bool bProcesses = nSearchType == ST_PROCESSES;
    if (bProcesses)
        m_arrProcesses = std::move(arrProcesses);
    else
        m_arrFiles = std::move(arrFiles);
    m_arrRemoved.assign(bProcesses ? m_arrProcesses.size() : m_arrFiles.size(), false);

    setObjectName("SearchDetailsWindow");
    setWindowTitle(Q(DetailsTitle(nSearchType, m_strHostText)));
    setAttribute(Qt::WA_DeleteOnClose);
    setSizeGripEnabled(true);
    setMinimumSize(814, 277);
    resize(860, 360);

    if (bProcesses)
        m_pModel = new CListModel({"Name", "Creation Time", "Executable Path", "Process ID",
                                   "Priority", "Memory", "Peak Memory"},
                                  3, this);
    else
        m_pModel = new CListModel(
            {"Name", "File Size", "Creation Time", "Last Modified", "Last Accessed", "Hidden"}, 1,
            this);
    m_pModel->SetRightAligned(bProcesses ? std::vector<int>{4, 5, 6} : std::vector<int>{});
    m_pList = new CListView(m_pModel, this);
    m_pList->setObjectName("DetailsList");
    m_pList->setSelectionMode(QAbstractItemView::SingleSelection);
    // Wide enough for a whole time in the locale's short form.
    const std::vector<int> arrWidths = bProcesses ? std::vector<int>{140, 140, 240, 80, 60, 80, 90}
                                                  : std::vector<int>{250, 80, 140, 140, 140, 60};
    for (size_t i = 0; i < arrWidths.size(); ++i)
        m_pList->setColumnWidth(static_cast<int>(i), arrWidths[i]);
    m_pList->setContextMenuPolicy(Qt::CustomContextMenu);
    m_pList->setToolTip(bProcesses ? "The processes found; right-click one to terminate it."
                                   : "The items found; right-click one to delete it.");

    const char* pszAction = bProcesses ? "Terminate..." : "Delete...";
    m_pMenu = new QMenu(this);
    QAction* pAction = m_pMenu->addAction(pszAction, this, &CDetailsDlg::ActOnSelection);
    m_pAction = new QPushButton(pszAction, this);
    m_pAction->setObjectName("DetailsAction");
    m_pAction->setEnabled(false);
    auto* pButtons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    pButtons->addButton(m_pAction, QDialogButtonBox::ActionRole);
    auto* pLayout = new QVBoxLayout(this);
    pLayout->addWidget(m_pList, 1);
    pLayout->addWidget(pButtons);

    connect(m_pAction, &QPushButton::clicked, this, &CDetailsDlg::ActOnSelection);
    connect(pButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_pList, &QWidget::customContextMenuRequested, this,
            [this, pAction](const QPoint& pos)
            {
                pAction->setEnabled(!m_pList->SelectedKeys().empty() && !m_bActing);
                m_pMenu->popup(m_pList->viewport()->mapToGlobal(pos));
            });
    connect(m_pList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { m_pAction->setEnabled(!m_pList->SelectedKeys().empty() && !m_bActing); });
    RestoreWindowPlacement(this, DetailsKey());
    FillRows();
}

CDetailsDlg::~CDetailsDlg()
{
    Wipe(m_host.strPassword);
}

void CDetailsDlg::FillRows()
{
    std::vector<CListRow> arrRows;
    arrRows.reserve(m_arrRemoved.size());
    for (size_t i = 0; i < m_arrRemoved.size(); ++i)
    {
        if (m_arrRemoved[i])
            continue;
        CListRow row;
        row.nKey = i;
        row.nData = static_cast<int64_t>(i);
        if (m_nSearchType == ST_PROCESSES)
        {
            const tools::CFoundProcess& p = m_arrProcesses[i];
            row.arrTexts = {Q(tools::DisplayText(p.strName)),
                            TimeText(p.timeCreation),
                            Q(tools::DisplayText(p.strExecutablePath)),
                            QString::number(p.nProcessId),
                            QString::number(p.nPriority),
                            Q(FormatBytes(static_cast<int64_t>(p.nWorkingSet))),
                            Q(FormatBytes(static_cast<int64_t>(p.nPeakWorkingSet)))};
            row.nSortKey = p.nProcessId;
        }
        else
        {
            const tools::CFoundFile& f = m_arrFiles[i];
            row.arrTexts = {
                Q(tools::DisplayText(f.strName)), Q(FormatBytes(static_cast<int64_t>(f.nSize))),
                TimeText(f.timeCreation),         TimeText(f.timeModified),
                TimeText(f.timeAccessed),         Q(FormatYesNo(f.bHidden))};
            row.nSortKey = static_cast<int64_t>(f.nSize);
        }
        arrRows.push_back(std::move(row));
    }
    m_pModel->SetRows(std::move(arrRows));
}

void CDetailsDlg::ActOnSelection()
{
    const std::vector<uint64_t> arrKeys = m_pList->SelectedKeys();
    if (arrKeys.size() != 1)
        return;
    const int nRow = m_pModel->FindKey(arrKeys[0]);
    if (nRow < 0)
        return;
    const QModelIndex index = m_pList->Proxy()->mapFromSource(m_pModel->index(nRow, 0));
    ActOnRow(index.row());
}

bool CDetailsDlg::ActOnRow(int nViewRow)
{
    if (m_bActing)
        return false;
    const QModelIndex index = m_pList->Proxy()->mapToSource(m_pList->Proxy()->index(nViewRow, 0));
    if (!index.isValid())
        return false;
    const auto nItem = static_cast<size_t>(index.data(CListModel::kKeyRole).toULongLong());
    if (nItem >= m_arrRemoved.size() || m_arrRemoved[nItem])
        return false;

    std::shared_ptr<tools::CWmiOperationBase> pOperation;
    std::function<bool()> fnStart;
    std::string strQuestion;
    if (m_nSearchType == ST_PROCESSES)
    {
        const tools::CFoundProcess item = m_arrProcesses[nItem];
        strQuestion = Format(kMsgTerminateQuestion, tools::DisplayText(item.strName).c_str(),
                             m_strHostText.c_str());
        auto p = tools::CWmiProcessOperation::Create(m_host, std::to_string(item.nProcessId),
                                                     nullptr, &CToolRelay::Instance(), 0);
        // By id, with what the row showed: a process that took the id since is left alone.
        fnStart = [p, item] { return p->StartTerminate(item.strName, item.strCreationDate); };
        pOperation = p;
    }
    else
    {
        const tools::CFoundFile item = m_arrFiles[nItem];
        strQuestion = Format(kMsgDeleteQuestion, tools::DisplayText(item.strName).c_str(),
                             m_strHostText.c_str());
        auto p = tools::CWmiOperation::Create(m_host, item.strName,
                                              item.bFolder ? tools::WFK_FOLDER : tools::WFK_FILE,
                                              "all", nullptr, &CToolRelay::Instance(), 0);
        fnStart = [p, item] { return p->StartDelete(item); };
        pOperation = p;
    }
    if (ShowMessageBox(this, strQuestion, MB_YESNO | MB_ICONQUESTION) != IDYES)
        return false;
    m_bActing = true;
    m_pAction->setEnabled(false);
    RunWmiUnderWait(pOperation, fnStart, this, m_fnBeforeWait);
    m_bActing = false;
    const bool bDone = WmiSucceeded(*pOperation);
    if (bDone)
    {
        m_arrRemoved[nItem] = true;
        FillRows();
    }
    m_pAction->setEnabled(!m_pList->SelectedKeys().empty());
    return bDone;
}

void CDetailsDlg::done(int nResult)
{
    SaveWindowPlacement(this, DetailsKey());
    QDialog::done(nResult);
}
} // namespace qv::gui
