/*
 * Implements the closing handshake for blocking calls: a caller registers its thread as handing
 * over and, for Call, its reply as waiting, in state shared with the gate; Close marks that state
 * closed, answers every waiting reply with its closed answer, then waits until no other thread is
 * still handing over. The closable target and user interface route Post, Send and MessageBox
 * through a gate.
 */
#include "common/SendGate.h"

#include <algorithm>

namespace qv
{
// The first answer wins; later ones, from the receiver after Close or from Close after the
// receiver, return false and leave the result.
bool CSendReply::Answer(int64_t nResult)
{
    std::lock_guard lock(m_mutex);
    if (m_bAnswered)
        return false;
    m_bAnswered = true;
    m_nResult = nResult;
    m_cv.notify_all();
    return true;
}

bool CSendReply::IsAnswered() const
{
    std::lock_guard lock(m_mutex);
    return m_bAnswered;
}

int64_t CSendReply::Wait() const
{
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [this] { return m_bAnswered; });
    return m_nResult;
}

int64_t CSendGate::Call(const std::function<bool(const std::shared_ptr<CSendReply>&)>& fnQueue,
                        int64_t nClosedAnswer)
{
    // A local copy keeps the state alive when the gate is destroyed while this caller waits.
    std::shared_ptr<CState> pState = m_pState;
    auto pReply = std::make_shared<CSendReply>(nClosedAnswer);
    {
        // Registered in the same step as the check, so a Close that follows sees this call.
        std::lock_guard lock(pState->mutex);
        if (pState->bClosed)
            return nClosedAnswer;
        pState->arrWaiting.push_back(pReply);
        pState->arrHandingOver.push_back(std::this_thread::get_id());
    }
    bool bQueued = fnQueue(pReply);
    {
        std::lock_guard lock(pState->mutex);
        auto it = std::find(pState->arrHandingOver.begin(), pState->arrHandingOver.end(),
                            std::this_thread::get_id());
        // Erases one entry for this thread, so a thread handing over inside its own hand-over
        // keeps its outer entry.
        pState->arrHandingOver.erase(it);
        pState->cv.notify_all();
    }
    // Without this answer a call the receiver refused would wait for ever.
    if (!bQueued)
        pReply->Answer(nClosedAnswer);
    // The gate (and its receiver) may be gone once the reply is answered; only the shared state
    // is touched from here on.
    int64_t nResult = pReply->Wait();
    std::lock_guard lock(pState->mutex);
    std::erase(pState->arrWaiting, pReply);
    return nResult;
}

bool CSendGate::Pass(const std::function<bool()>& fn)
{
    std::shared_ptr<CState> pState = m_pState;
    {
        std::lock_guard lock(pState->mutex);
        if (pState->bClosed)
            return false;
        pState->arrHandingOver.push_back(std::this_thread::get_id());
    }
    bool bResult = fn();
    std::lock_guard lock(pState->mutex);
    auto it = std::find(pState->arrHandingOver.begin(), pState->arrHandingOver.end(),
                        std::this_thread::get_id());
    pState->arrHandingOver.erase(it);
    pState->cv.notify_all();
    return bResult;
}

void CSendGate::Close()
{
    std::vector<std::shared_ptr<CSendReply>> arrWaiting;
    std::unique_lock lock(m_pState->mutex);
    m_pState->bClosed = true;
    // Replies are answered after unlocking; each woken caller then takes the state's mutex to
    // remove itself.
    arrWaiting = m_pState->arrWaiting;
    lock.unlock();
    for (const auto& pReply : arrWaiting)
        pReply->Answer(pReply->ClosedAnswer());
    lock.lock();
    // A hand-over is a queued invocation, over in moments; the calling thread's own hand-overs
    // (Close from inside Queue) are not waited for.
    const std::thread::id idSelf = std::this_thread::get_id();
    // Woken by each Call or Pass leaving its hand-over; entries of the closing thread itself, as
    // when Close runs inside Queue on the receiver's thread, do not hold it back.
    m_pState->cv.wait(lock,
                      [&]
                      {
                          return std::all_of(m_pState->arrHandingOver.begin(),
                                             m_pState->arrHandingOver.end(),
                                             [&](std::thread::id id) { return id == idSelf; });
                      });
}

bool CSendGate::IsClosed() const
{
    std::lock_guard lock(m_pState->mutex);
    return m_pState->bClosed;
}

bool CClosableMessageTarget::Post(const CMessage& msg)
{
    return m_gate.Pass([&] { return Queue(msg, nullptr); });
}

int64_t CClosableMessageTarget::Send(const CMessage& msg)
{
    return m_gate.Call(
        [&](const std::shared_ptr<CSendReply>& pReply) { return Queue(msg, pReply); }, kSendClosed);
}

int ClosedBoxAnswer(unsigned nType)
{
    // The low four bits pick the button set: OK/Cancel and Yes/No/Cancel give IDCANCEL, Yes/No
    // gives IDNO, any other set IDOK.
    switch (nType & 0xF)
    {
    case MB_OKCANCEL:
    case MB_YESNOCANCEL:
        return IDCANCEL;
    case MB_YESNO:
        return IDNO;
    default:
        return IDOK;
    }
}

int CClosableUserInterface::MessageBox(const std::string& strText, unsigned nType)
{
    return static_cast<int>(m_gate.Call([&](const std::shared_ptr<CSendReply>& pReply)
                                        { return QueueMessageBox(strText, nType, pReply); },
                                        ClosedBoxAnswer(nType)));
}
} // namespace qv
