/*
 * Delivers engine messages to GUI handlers through one process-wide table of sources, guarded by
 * one mutex. Each Attach gets a new generation number, and every queued delivery looks its handler
 * up again through Current with the generation it was queued under, so messages of a source
 * detached or reattached meanwhile are dropped. Send blocks its caller on the condition variable
 * until the queued call or Detach answers the CReply it listed as waiting.
 */
#include "gui/tools/ToolRelay.h"

#include <QThread>
#include <algorithm>

namespace qv::gui
{
CToolRelay& CToolRelay::Instance()
{
    // Never destroyed: detached engine threads may still call it while the program ends.
    static CToolRelay* s_pRelay = new CToolRelay;
    return *s_pRelay;
}

void CToolRelay::Attach(const void* pSource, QObject* pReceiver, Handler fnHandle)
{
    std::lock_guard lock(m_mutex);
    // Replaces any entry of the same source under a new generation: the first attachment gets 1,
    // and a later one at the same address gets 2.
    m_mapEntries[pSource] = {pReceiver, std::make_shared<Handler>(std::move(fnHandle)),
                             m_nNextGeneration++};
}

void CToolRelay::Detach(const void* pSource)
{
    std::lock_guard lock(m_mutex);
    m_mapEntries.erase(pSource);
    // Wakes each Send still waiting on this source with 0, since its queued call will find the
    // entry gone.
    for (const std::shared_ptr<CReply>& pReply : m_arrWaiting)
        if (pReply->pSource == pSource && !pReply->bAnswered)
        {
            pReply->bAnswered = true;
            pReply->nResult = 0;
        }
    m_cv.notify_all();
}

std::shared_ptr<CToolRelay::Handler> CToolRelay::Current(const void* pSource, uint64_t nGeneration)
{
    std::lock_guard lock(m_mutex);
    auto it = m_mapEntries.find(pSource);
    // Another attachment of the same address (a new engine where a freed one was) is not the
    // one the message was queued for.
    if (it == m_mapEntries.end() || it->second.nGeneration != nGeneration)
        return nullptr;
    return it->second.pHandler;
}

bool CToolRelay::Post(const CMessage& msg)
{
    std::lock_guard lock(m_mutex);
    auto it = m_mapEntries.find(msg.pSource);
    if (it == m_mapEntries.end())
        return false;
    const uint64_t nGeneration = it->second.nGeneration;
    // Queued under the lock: the receiver cannot detach and go in between. Qt drops the call if
    // the receiver is destroyed before it runs.
    QMetaObject::invokeMethod(
        it->second.pReceiver,
        [this, msg, nGeneration]
        {
            // The handler runs outside the lock, so it may itself detach or attach sources.
            if (std::shared_ptr<Handler> pHandler = Current(msg.pSource, nGeneration))
                (*pHandler)(msg);
        },
        Qt::QueuedConnection);
    return true;
}

int64_t CToolRelay::Send(const CMessage& msg)
{
    std::unique_lock lock(m_mutex);
    auto it = m_mapEntries.find(msg.pSource);
    if (it == m_mapEntries.end())
        return 0;
    if (QThread::currentThread() == it->second.pReceiver->thread())
    {
        std::shared_ptr<Handler> pHandler = it->second.pHandler;
        // Unlocked before the call, and called here rather than queued: on its own thread, waiting
        // for a queued call would block the very thread that has to run it.
        lock.unlock();
        return (*pHandler)(msg);
    }
    auto pReply = std::make_shared<CReply>();
    pReply->pSource = msg.pSource;
    m_arrWaiting.push_back(pReply);
    const uint64_t nGeneration = it->second.nGeneration;
    QMetaObject::invokeMethod(
        it->second.pReceiver,
        [this, msg, nGeneration, pReply]
        {
            {
                std::lock_guard guard(m_mutex);
                // Already answered by Detach: the handler is not run and the waiting thread has
                // its 0.
                if (pReply->bAnswered)
                    return;
            }
            std::shared_ptr<Handler> pHandler = Current(msg.pSource, nGeneration);
            const int64_t nResult = pHandler ? (*pHandler)(msg) : 0;
            std::lock_guard guard(m_mutex);
            if (!pReply->bAnswered)
            {
                pReply->bAnswered = true;
                pReply->nResult = nResult;
                m_cv.notify_all();
            }
        },
        Qt::QueuedConnection);
    // The wait releases the mutex, so the queued call or Detach can record the answer.
    m_cv.wait(lock, [&] { return pReply->bAnswered; });
    std::erase(m_arrWaiting, pReply);
    return pReply->nResult;
}

void CRelayAttachment::Attach(const void* pSource, QObject* pReceiver, CToolRelay::Handler fnHandle)
{
    // One attachment holds one source, so a previous one is detached first.
    Reset();
    CToolRelay::Instance().Attach(pSource, pReceiver, std::move(fnHandle));
    m_pSource = pSource;
}

void CRelayAttachment::Reset()
{
    if (m_pSource)
        CToolRelay::Instance().Detach(m_pSource);
    m_pSource = nullptr;
}
} // namespace qv::gui
