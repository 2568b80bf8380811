/*
 * Holds the process-wide main target in an atomic pointer and implements two mutex-guarded
 * targets: a queue drained by Take, and a recorder whose condition variable wakes WaitFor and
 * WaitUntil each time a message is recorded.
 */
#include "common/MessageTarget.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <utility>

namespace qv
{
namespace
{
std::atomic<IMessageTarget*> g_pMainTarget{nullptr};
}

IMessageTarget* GetMainTarget()
{
    return g_pMainTarget.load();
}

void SetMainTarget(IMessageTarget* pTarget)
{
    g_pMainTarget.store(pTarget);
}

bool CQueuedMessageTarget::Post(const CMessage& msg)
{
    std::lock_guard lock(m_mutex);
    m_arrMessages.push_back(msg);
    return true;
}

// Queues like Post and answers 0 at once; nothing waits for the message to be handled.
int64_t CQueuedMessageTarget::Send(const CMessage& msg)
{
    Post(msg);
    return 0;
}

std::vector<CMessage> CQueuedMessageTarget::Take()
{
    std::lock_guard lock(m_mutex);
    // Swaps in an empty vector under the lock, so each message is taken exactly once even while
    // posters keep adding.
    return std::exchange(m_arrMessages, {});
}

bool CRecordingMessageTarget::Post(const CMessage& msg)
{
    Record(msg);
    return true;
}

int64_t CRecordingMessageTarget::Send(const CMessage& msg)
{
    Record(msg);
    return m_nSendResult;
}

void CRecordingMessageTarget::Record(const CMessage& msg)
{
    // Notified under the lock, so a waiter that saw the message may destroy this object.
    std::lock_guard lock(m_mutex);
    m_arrMessages.push_back(msg);
    m_cv.notify_all();
}

std::vector<CMessage> CRecordingMessageTarget::Messages() const
{
    std::lock_guard lock(m_mutex);
    return m_arrMessages;
}

std::vector<CMessage> CRecordingMessageTarget::MessagesWithId(uint32_t nId) const
{
    std::lock_guard lock(m_mutex);
    std::vector<CMessage> arr;
    std::copy_if(m_arrMessages.begin(), m_arrMessages.end(), std::back_inserter(arr),
                 [nId](const CMessage& m) { return m.nId == nId; });
    return arr;
}

bool CRecordingMessageTarget::WaitFor(uint32_t nId, int nTimeoutMs, size_t nCount) const
{
    std::unique_lock lock(m_mutex);
    // The predicate is checked before the first wait, so messages recorded before the call count;
    // on timeout the result is the predicate's last value.
    return m_cv.wait_for(lock, std::chrono::milliseconds(nTimeoutMs),
                         [&]
                         {
                             // Counts every matching message since construction or the last Clear,
                             // so with nCount 2 and one earlier match, one more match suffices.
                             return static_cast<size_t>(
                                        std::count_if(m_arrMessages.begin(), m_arrMessages.end(),
                                                      [nId](const CMessage& m)
                                                      { return m.nId == nId; })) >= nCount;
                         });
}

bool CRecordingMessageTarget::WaitUntil(const std::function<bool(const std::vector<CMessage>&)>& fn,
                                        int nTimeoutMs) const
{
    std::unique_lock lock(m_mutex);
    // fn runs with m_mutex held, so it must not call this object's locking members such as
    // Messages, which would block on the same mutex.
    return m_cv.wait_for(lock, std::chrono::milliseconds(nTimeoutMs),
                         [&] { return fn(m_arrMessages); });
}

void CRecordingMessageTarget::Clear()
{
    std::lock_guard lock(m_mutex);
    m_arrMessages.clear();
}
} // namespace qv
