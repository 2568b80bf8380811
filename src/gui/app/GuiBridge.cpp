/*
 * Lets other threads run code on the thread the bridge's QObject lives in. Call queues a function
 * and blocks until it has run or until Close answers for it; Post queues a function without
 * waiting. Both check the closed flag in a shared state of mutex, condition variable and waiting
 * list, which queued lambdas keep alive by holding a copy. CQtMessageTarget batches posted
 * messages into one queued Drain. CQtUserInterface routes message boxes, tray effects and the
 * triggered dialog through the bridge.
 */
#include "gui/app/GuiBridge.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPointer>
#include <QThread>

#include "gui/common/MessageBox.h"

namespace qv::gui
{
CGuiBridge::CGuiBridge(QObject* pParent) : QObject(pParent) {}

CGuiBridge::~CGuiBridge()
{
    // Releases every caller still waiting in Call with its closed answer, so none keeps blocking
    // on this object.
    Close();
}

int64_t CGuiBridge::Call(const std::function<int64_t()>& fn, int64_t nClosed)
{
    // On the owning thread, a queued call could never run while this thread waits for it, so fn
    // runs directly.
    if (QThread::currentThread() == thread())
        return IsClosed() ? nClosed : fn();
    // Both the queued lambda and this thread hold the reply. Whichever of the lambda and Close
    // answers first sets the result.
    auto pReply = std::make_shared<CReply>();
    std::shared_ptr<CState> pState = m_pState;
    {
        std::unique_lock lock(pState->mutex);
        if (pState->bClosed)
            return nClosed;
        pState->arrWaiting.emplace_back(pReply, nClosed);
        // Posted under the lock: Close cannot slip in between, and this object lives at least
        // until Close has returned.
        QMetaObject::invokeMethod(
            this,
            [pState, pReply, fn]
            {
                {
                    // If Close has already answered, the caller has moved on, so fn is skipped.
                    std::lock_guard guard(pState->mutex);
                    if (pReply->bAnswered)
                        return;
                }
                // Runs without the lock so that fn may itself call Post or IsClosed, which take
                // the same non-recursive mutex.
                int64_t nResult = fn();
                std::lock_guard guard(pState->mutex);
                // If Close answered while fn ran, this result is dropped and the caller keeps
                // nClosed.
                if (!pReply->bAnswered)
                {
                    pReply->bAnswered = true;
                    pReply->nResult = nResult;
                    pState->cv.notify_all();
                }
            },
            Qt::QueuedConnection);
        // The wait releases the mutex, which lets the queued lambda and Close take it.
        pState->cv.wait(lock, [&] { return pReply->bAnswered; });
        std::erase_if(pState->arrWaiting, [&](const auto& item) { return item.first == pReply; });
    }
    return pReply->nResult;
}

bool CGuiBridge::Post(std::function<void()> fn)
{
    // Checked under the same lock as Close, so nothing is queued after Close has returned; the
    // caller learns of it from false.
    std::lock_guard lock(m_pState->mutex);
    if (m_pState->bClosed)
        return false;
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
    return true;
}

void CGuiBridge::Close()
{
    std::lock_guard lock(m_pState->mutex);
    m_pState->bClosed = true;
    for (auto& [pReply, nClosed] : m_pState->arrWaiting)
        if (!pReply->bAnswered)
        {
            pReply->bAnswered = true;
            pReply->nResult = nClosed;
        }
    m_pState->cv.notify_all();
}

bool CGuiBridge::IsClosed() const
{
    std::lock_guard lock(m_pState->mutex);
    return m_pState->bClosed;
}

bool CQtMessageTarget::Post(const CMessage& msg)
{
    std::lock_guard lock(m_mutex);
    // Only the first message after a drain queues a Drain; later messages join the queue that
    // Drain will take. A closed bridge refuses them even while a drain is pending.
    if (m_bDrainQueued)
    {
        if (m_bridge.IsClosed())
            return false;
        m_arrQueue.push_back(msg);
        return true;
    }
    // If the bridge refuses the Drain, the message is not kept.
    if (!m_bridge.Post([this] { Drain(); }))
        return false;
    m_bDrainQueued = true;
    m_arrQueue.push_back(msg);
    return true;
}

void CQtMessageTarget::Drain()
{
    std::vector<CMessage> arrBatch;
    {
        std::lock_guard lock(m_mutex);
        // Swapping and clearing the flag under the lock means a Post made during m_fnBatch queues
        // a fresh Drain. m_fnBatch runs unlocked, so it may Post.
        arrBatch.swap(m_arrQueue);
        m_bDrainQueued = false;
    }
    if (!arrBatch.empty())
        m_fnBatch(arrBatch);
}

int64_t CQtMessageTarget::Send(const CMessage& msg)
{
    return m_bridge.Call([this, msg] { return m_fnHandle(msg); }, 0);
}

int CQtUserInterface::ClosedAnswer(unsigned nType)
{
    return ClosedBoxAnswer(nType);
}

int CQtUserInterface::ShowBox(QWidget* pParent, const std::string& strText, unsigned nType)
{
    return ShowMessageBox(pParent, strText, nType);
}

int CQtUserInterface::MessageBox(const std::string& strText, unsigned nType)
{
    // If the parent is deleted before the queued box runs, the QPointer yields null rather than a
    // dangling pointer.
    QPointer<QWidget> pParent = m_pParent;
    return static_cast<int>(m_bridge.Call([pParent, strText, nType]
                                          { return ShowBox(pParent.data(), strText, nType); },
                                          ClosedAnswer(nType)));
}

void CQtUserInterface::Balloon(const std::string& strTitle, const std::string& strText,
                               BalloonIcon icon, unsigned nTimeoutMs)
{
    // Without a tray, nothing is posted. On a closed bridge, Post drops the balloon.
    ITrayPresenter* pTray = m_pTray;
    if (pTray)
        m_bridge.Post([pTray, strTitle, strText, icon, nTimeoutMs]
                      { pTray->ShowBalloon(strTitle, strText, icon, nTimeoutMs); });
}

void CQtUserInterface::AnimateTray(unsigned nDurationMs)
{
    ITrayPresenter* pTray = m_pTray;
    if (pTray)
        m_bridge.Post([pTray, nDurationMs] { pTray->Animate(nDurationMs); });
}

void CQtUserInterface::ShowTriggeredDialog(const CTriggeredDialog& dialog)
{
    QPointer<QWidget> pParent = m_pParent;
    // Blocks the caller until the user closes the modal dialog. On a closed bridge, the call
    // returns at once.
    m_bridge.Call(
        [pParent, dialog]() -> int64_t
        {
            QDialog dlg(pParent.data());
            dlg.setObjectName("ResourceTriggeredDialog");
            dlg.setWindowTitle("Resource Triggered");
            auto* pForm = new QFormLayout(&dlg);
            auto* pTitle = new QLabel(QString::fromStdString(dialog.strTitle));
            QFont font = pTitle->font();
            font.setBold(true);
            pTitle->setFont(font);
            pForm->addRow(pTitle);
            for (auto [pszLabel, pstr] : {std::pair{"Host:", &dialog.strHost},
                                          {"Connected:", &dialog.strConnected},
                                          {"Triggered:", &dialog.strTriggered},
                                          {"Resource:", &dialog.strResource},
                                          {"Type:", &dialog.strType},
                                          {"Rule:", &dialog.strRule},
                                          {"Values:", &dialog.strValues}})
                pForm->addRow(pszLabel, new QLabel(QString::fromStdString(*pstr)));
            auto* pButtons = new QDialogButtonBox(QDialogButtonBox::Ok);
            QObject::connect(pButtons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
            pForm->addRow(pButtons);
            dlg.exec();
            return 0;
        },
        0);
}
} // namespace qv::gui
