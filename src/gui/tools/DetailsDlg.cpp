/*
 * Shows the files, folders or processes a search found on one host and lets the user delete or
 * terminate one of them. CFoundModel holds the items and each view row carries its item index
 * under kItemRole, so SelectedItem and ActOnRow work by item, not by row. ActOnRow builds a WMI
 * operation for the item, asks for confirmation, runs it through RunWmiUnderWait and removes the
 * item only when WmiSucceeded holds. Window placement is restored in the constructor and saved in
 * done under the same key, and the destructor overwrites the stored password.
 */
#include "gui/tools/DetailsDlg.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "common/StringFormat.h"
#include "common/UserInterface.h"
#include "common/WaitProgress.h"
#include "format/DateTimeFormat.h"
#include "format/ValueFormat.h"
#include "gui/common/MessageBox.h"
#include "gui/common/WaitDlg.h"
#include "gui/common/WindowPlacement.h"
#include "gui/tools/FoundModel.h"
#include "gui/tools/SearchDlg.h"
#include "gui/tools/ToolRelay.h"
#include "settings/RegistryPaths.h"

namespace qv::gui
{
namespace
{
// Built the same way on every call, so RestoreWindowPlacement and SaveWindowPlacement use one key.
std::string DetailsKey()
{
    return Format(kSettingsKeyFormat, kMakerName, kProductName, "Search Details");
}

QString Q(const std::string& str)
{
    return QString::fromStdString(str);
}

// Overwrites each character before clearing, so the text is not left in the buffer that clear
// keeps.
void Wipe(std::string& str)
{
    std::fill(str.begin(), str.end(), '\0');
    str.clear();
}
} // namespace

// Returns the operation's status, WMIS_FAILED when the start fails before the operation ended, or
// WMIS_NONE when the wait dialog returns while the operation is still running.
int RunWmiUnderWait(const std::shared_ptr<tools::CWmiOperationBase>& pOperation,
                    const std::function<bool()>& fnStart, QWidget* pParent,
                    const std::function<void(QDialog*)>& fnBeforeWait)
{
    // Shared with the relay's handler, which may still be queued when this returns.
    auto pProgress = std::make_shared<CWaitProgress>();
    // Set before the start so that only the relay handler's end message clears it.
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
    // The wait dialog is never shown when the operation does not start.
    if (!fnStart())
        return pOperation->Ended() ? pOperation->Status() : tools::WMIS_FAILED;
    pProgress->SetMessage(pOperation->WaitMessage());
    CWaitDlg wait(*pProgress, pParent);
    // The dialog's Cancel only sets the flag it shares; the operation has its own.
    QTimer forward;
    // Polls the shared cancel flag every kWaitPollMs and passes it on to the operation; the
    // context object is the wait dialog, so the lambda stops with it.
    forward.setInterval(kWaitPollMs);
    QObject::connect(&forward, &QTimer::timeout, &wait,
                     [pProgress, pOperation]
                     {
                         if (pProgress->m_bCancelled != 0)
                             pOperation->Cancel();
                     });
    forward.start();
    // Lets the caller reach the dialog before exec blocks.
    if (fnBeforeWait)
        fnBeforeWait(&wait);
    wait.exec();
    // The dialog closed before an end message, so the operation is cancelled and reported as not
    // finished.
    if (!pOperation->Ended())
    {
        pOperation->Cancel();
        return tools::WMIS_NONE;
    }
    return pOperation->Status();
}

// All four must hold: for example, a completed operation with return value 2, or with any message
// text, counts as a failure.
bool WmiSucceeded(const tools::CWmiOperationBase& operation)
{
    return operation.Ended() && operation.Status() == tools::WMIS_COMPLETED &&
           operation.ReturnValue() == 0 && operation.Message().empty();
}

// For example, ST_FOLDERS and host "srv" give "Folder Details [srv]"; any type other than
// processes or folders gets "File Details".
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
    setObjectName("SearchDetailsWindow");
    setWindowTitle(Q(DetailsTitle(nSearchType, m_strHostText)));
    setAttribute(Qt::WA_DeleteOnClose);
    setSizeGripEnabled(true);
    setMinimumSize(814, 277);
    resize(860, 360);

    // The model and the other widgets are owned through their parent, this dialog.
    m_pModel = new CFoundModel(bProcesses, std::move(arrFiles), std::move(arrProcesses), this);
    m_pList = new QTableView(this);
    m_pList->setObjectName("DetailsList");
    m_pList->setModel(m_pModel);
    m_pList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pList->setShowGrid(false);
    m_pList->setWordWrap(false);
    m_pList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Every row has the same height, so the view never measures 100,000 of them.
    m_pList->verticalHeader()->hide();
    m_pList->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_pList->verticalHeader()->setDefaultSectionSize(m_pList->fontMetrics().height() + 4);
    m_pList->horizontalHeader()->setSectionsMovable(true);
    m_pList->horizontalHeader()->setHighlightSections(false);
    m_pList->horizontalHeader()->setStretchLastSection(true);
    // Rows first show in the order they were found; a header click sorts by the column's values.
    m_pList->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    m_pList->setSortingEnabled(true);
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
    // The menu and the button both go through ActOnSelection.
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
                // Enabled only with exactly one selected row and no action running.
                pAction->setEnabled(SelectedItem() >= 0 && !m_bActing);
                m_pMenu->popup(m_pList->viewport()->mapToGlobal(pos));
            });
    connect(m_pList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { m_pAction->setEnabled(SelectedItem() >= 0 && !m_bActing); });
    RestoreWindowPlacement(this, DetailsKey());
}

CDetailsDlg::~CDetailsDlg()
{
    // The host copy holds the password for the whole life of the dialog, so it is cleared here.
    Wipe(m_host.strPassword);
}

// Returns the model's item index, not the view row, or -1 unless exactly one row is selected.
int64_t CDetailsDlg::SelectedItem() const
{
    const QModelIndexList arrRows = m_pList->selectionModel()->selectedRows();
    if (arrRows.size() != 1)
        return -1;
    return static_cast<int64_t>(arrRows[0].data(CFoundModel::kItemRole).toULongLong());
}

void CDetailsDlg::ActOnSelection()
{
    const int64_t nItem = SelectedItem();
    // RowOf turns the item back into its current view row, which sorting may have moved.
    if (nItem >= 0)
        ActOnRow(m_pModel->RowOf(static_cast<size_t>(nItem)));
}

bool CDetailsDlg::ActOnRow(int nViewRow)
{
    // Refuses a second action while one runs and any row outside the model.
    if (m_bActing || nViewRow < 0 || nViewRow >= m_pModel->rowCount())
        return false;
    // The item index is taken before the question box, while the row still names the intended
    // item.
    const auto nItem = static_cast<size_t>(
        m_pModel->index(nViewRow, 0).data(CFoundModel::kItemRole).toULongLong());

    std::shared_ptr<tools::CWmiOperationBase> pOperation;
    std::function<bool()> fnStart;
    std::string strQuestion;
    if (m_nSearchType == ST_PROCESSES)
    {
        const tools::CFoundProcess item = m_pModel->Process(nItem);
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
        const tools::CFoundFile item = m_pModel->File(nItem);
        strQuestion = Format(kMsgDeleteQuestion, tools::DisplayText(item.strName).c_str(),
                             m_strHostText.c_str());
        // The folder flag picks the WMI kind, so folders and files are deleted by different
        // requests.
        auto p = tools::CWmiOperation::Create(m_host, item.strName,
                                              item.bFolder ? tools::WFK_FOLDER : tools::WFK_FILE,
                                              "all", nullptr, &CToolRelay::Instance(), 0);
        fnStart = [p, item] { return p->StartDelete(item); };
        pOperation = p;
    }
    // Anything but Yes returns false without starting the operation.
    if (ShowMessageBox(this, strQuestion, MB_YESNO | MB_ICONQUESTION) != IDYES)
        return false;
    // Keeps the button and menu action disabled and blocks re-entry while the wait dialog runs its
    // own event loop.
    m_bActing = true;
    m_pAction->setEnabled(false);
    RunWmiUnderWait(pOperation, fnStart, this, m_fnBeforeWait);
    m_bActing = false;
    // Success is judged from the operation itself; the status RunWmiUnderWait returned is not
    // needed.
    const bool bDone = WmiSucceeded(*pOperation);
    // The list may have been sorted while the wait dialog ran: the item, not the row, goes.
    if (bDone)
        m_pModel->RemoveItem(nItem);
    // The removed item's row is gone, so the button follows whatever selection remains.
    m_pAction->setEnabled(SelectedItem() >= 0);
    return bDone;
}

// Both Close and reject end here, so placement is saved on each close that goes through done.
void CDetailsDlg::done(int nResult)
{
    SaveWindowPlacement(this, DetailsKey());
    QDialog::done(nResult);
}
} // namespace qv::gui
