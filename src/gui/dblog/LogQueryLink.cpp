#include "gui/dblog/LogQueryLink.h"

#include <QMetaObject>
#include <chrono>

namespace qv::gui
{
namespace
{
constexpr size_t kMaxBlocksAhead = 2;
} // namespace

std::shared_ptr<CLogQueryLink> CLogQueryLink::Create(QObject* pReceiver, MessageHandler fnMessage,
                                                     RowsHandler fnRows)
{
    return std::shared_ptr<CLogQueryLink>(
        new CLogQueryLink(pReceiver, std::move(fnMessage), std::move(fnRows)));
}

CLogQueryLink::CLogQueryLink(QObject* pReceiver, MessageHandler fnMessage, RowsHandler fnRows)
    : m_pReceiver(pReceiver), m_fnMessage(std::move(fnMessage)), m_fnRows(std::move(fnRows))
{
    // The worker calls back through this link, which therefore outlives it (member order).
    m_pWorker = std::make_unique<dblog::CLogQueryWorker>(
        this,
        [this](dblog::CLogRows&& rows)
        {
            // The worker keeps at most two blocks ahead of the window: the event loop delivers
            // every event queued before it turns, so a reader that ran ahead (a database faster
            // than the list) would hold the window up for the whole backlog at once.
            {
                std::unique_lock lock(m_mutex);
                while (m_pReceiver && m_nBlocksAhead >= kMaxBlocksAhead &&
                       !m_pWorker->IsCancelled())
                    m_cvDelivered.wait_for(lock, std::chrono::milliseconds(50));
                ++m_nBlocksAhead;
            }
            auto pRows = std::make_shared<dblog::CLogRows>(std::move(rows));
            Queue(
                [pRows](CLogQueryLink& link)
                {
                    link.m_fnRows(std::move(*pRows));
                    std::lock_guard lock(link.m_mutex);
                    --link.m_nBlocksAhead;
                    link.m_cvDelivered.notify_all();
                });
        });
}

CLogQueryLink::~CLogQueryLink()
{
    // Cancels and waits; by now the run has ended (the reaper waited) or never started.
    m_pWorker.reset();
}

void CLogQueryLink::Detach()
{
    std::lock_guard lock(m_mutex);
    m_pReceiver = nullptr;
    m_cvDelivered.notify_all();
}

bool CLogQueryLink::Queue(std::function<void(CLogQueryLink&)> fnDeliver)
{
    std::lock_guard lock(m_mutex);
    if (!m_pReceiver)
        return false;
    // Queued under the lock, so the receiver cannot detach and go in between; the delivery
    // checks again, since the window may have detached after this was queued.
    std::weak_ptr<CLogQueryLink> pWeak = weak_from_this();
    QMetaObject::invokeMethod(
        m_pReceiver,
        [pWeak, fnDeliver = std::move(fnDeliver)]
        {
            std::shared_ptr<CLogQueryLink> pLink = pWeak.lock();
            if (!pLink)
                return;
            {
                std::lock_guard guard(pLink->m_mutex);
                if (!pLink->m_pReceiver)
                    return;
            }
            fnDeliver(*pLink);
        },
        Qt::QueuedConnection);
    return true;
}

bool CLogQueryLink::Post(const CMessage& msg)
{
    return Queue([msg](CLogQueryLink& link) { link.m_fnMessage(msg); });
}

int64_t CLogQueryLink::Send(const CMessage& msg)
{
    Post(msg);
    return 0;
}

CLogQueryReaper& CLogQueryReaper::Instance()
{
    // Never destroyed: its threads may still run while the program ends.
    static CLogQueryReaper* s_pReaper = new CLogQueryReaper;
    return *s_pReaper;
}

void CLogQueryReaper::Adopt(std::shared_ptr<CLogQueryLink> pLink)
{
    std::vector<std::thread> arrEnded;
    {
        std::lock_guard lock(m_mutex);
        // Threads of workers that ended are joined here, so they do not pile up.
        for (auto it = m_arrReaping.begin(); it != m_arrReaping.end();)
        {
            if (*it->pDone)
            {
                arrEnded.push_back(std::move(it->thread));
                it = m_arrReaping.erase(it);
            }
            else
                ++it;
        }
        ++m_nPending;
        auto pDone = std::make_shared<std::atomic<bool>>(false);
        m_arrReaping.push_back({std::thread(
                                    [this, pDone, pLink = std::move(pLink)]() mutable
                                    {
                                        pLink->Worker().Join();
                                        pLink.reset();
                                        std::lock_guard guard(m_mutex);
                                        --m_nPending;
                                        *pDone = true;
                                    }),
                                pDone});
    }
    // They have ended: joining waits for nothing.
    for (std::thread& thread : arrEnded)
        thread.join();
}

void CLogQueryReaper::WaitAll()
{
    std::vector<CReaping> arrReaping;
    {
        std::lock_guard lock(m_mutex);
        arrReaping.swap(m_arrReaping);
    }
    for (CReaping& reaping : arrReaping)
        reaping.thread.join();
}

size_t CLogQueryReaper::Pending() const
{
    std::lock_guard lock(m_mutex);
    return m_nPending;
}
} // namespace qv::gui
