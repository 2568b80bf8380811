#pragma once

#include <QObject>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "common/MessageTarget.h"
#include "common/UserInterface.h"
#include "notify/NotificationWorkers.h"

namespace qv::gui
{
// Carries calls from any thread to the GUI thread as queued events. A caller on the GUI thread
// runs its call at once, so it never waits on itself. Close() answers every waiting caller with
// its closed answer and refuses later calls, so the GUI thread may then wait for workers that
// were blocked in a call.
class CGuiBridge : public QObject
{
    Q_OBJECT
public:
    explicit CGuiBridge(QObject* pParent = nullptr);
    ~CGuiBridge() override;

    // Runs fn on the GUI thread and returns its result; nClosed when closed before or meanwhile.
    int64_t Call(const std::function<int64_t()>& fn, int64_t nClosed);
    // Queues fn for the GUI thread; false when closed.
    bool Post(std::function<void()> fn);
    void Close();
    bool IsClosed() const;

private:
    struct CReply
    {
        bool bAnswered = false;
        int64_t nResult = 0;
    };
    struct CState
    {
        std::mutex mutex;
        std::condition_variable cv;
        bool bClosed = false;
        std::vector<std::pair<std::shared_ptr<CReply>, int64_t>> arrWaiting;
    };
    std::shared_ptr<CState> m_pState = std::make_shared<CState>();
};

// The main window's message target. Posted messages are queued and handed to the GUI thread
// in batches: one queued call drains all that arrived meanwhile, so a flood of status messages
// never starves the window's timers and input. fnBatch receives each batch in arrival order;
// Send runs fnHandle for one message and waits for its answer.
class CQtMessageTarget : public IMessageTarget
{
public:
    CQtMessageTarget(CGuiBridge& bridge, std::function<int64_t(const CMessage&)> fnHandle,
                     std::function<void(const std::vector<CMessage>&)> fnBatch)
        : m_bridge(bridge), m_fnHandle(std::move(fnHandle)), m_fnBatch(std::move(fnBatch))
    {
    }
    bool Post(const CMessage& msg) override;
    int64_t Send(const CMessage& msg) override;

private:
    void Drain();

    CGuiBridge& m_bridge;
    std::function<int64_t(const CMessage&)> m_fnHandle;
    std::function<void(const std::vector<CMessage>&)> m_fnBatch;
    std::mutex m_mutex;
    std::vector<CMessage> m_arrQueue;
    bool m_bDrainQueued = false;
};

// What the tray offers the user-interface service.
class ITrayPresenter
{
public:
    virtual ~ITrayPresenter() = default;
    virtual void ShowBalloon(const std::string& strTitle, const std::string& strText,
                             BalloonIcon icon, unsigned nTimeoutMs) = 0;
    virtual void Animate(unsigned nDurationMs) = 0;
};

// Boxes, balloons, the tray animation and the "Resource Triggered" dialog, made on the GUI
// thread whoever asks. A closed bridge answers boxes as if dismissed.
class CQtUserInterface : public IUserInterface, public ITriggeredDialogPresenter
{
public:
    CQtUserInterface(CGuiBridge& bridge, ITrayPresenter* pTray) : m_bridge(bridge), m_pTray(pTray)
    {
    }
    int MessageBox(const std::string& strText, unsigned nType) override;
    void Balloon(const std::string& strTitle, const std::string& strText, BalloonIcon icon,
                 unsigned nTimeoutMs) override;
    void AnimateTray(unsigned nDurationMs) override;
    void ShowTriggeredDialog(const CTriggeredDialog& dialog) override;

    // The parent of the boxes (the main window once it exists).
    void SetParentWindow(QWidget* pWindow) { m_pParent = pWindow; }
    static int ShowBox(QWidget* pParent, const std::string& strText, unsigned nType);
    // A box's answer when it could not be shown: No where there is no Cancel.
    static int ClosedAnswer(unsigned nType);

private:
    CGuiBridge& m_bridge;
    ITrayPresenter* m_pTray;
    QWidget* m_pParent = nullptr;
};
} // namespace qv::gui
