#pragma once

#include <QObject>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/MessageTarget.h"
#include "dblog/LogQueryWorker.h"

namespace qv::gui
{
// What a log window shares with its query thread: the worker, and the way from the thread to the
// window. The thread's messages and blocks of rows are queued to the window's thread and handed
// to the window's handlers there, as long as the window is attached. A window that closes
// detaches (its later and queued deliveries are dropped), cancels, and gives the link to
// CLogQueryReaper, which lets the worker end on its own: the window's thread never waits for it.
class CLogQueryLink : public IMessageTarget, public std::enable_shared_from_this<CLogQueryLink>
{
public:
    using MessageHandler = std::function<void(const CMessage& msg)>;
    using RowsHandler = std::function<void(dblog::CLogRows&& rows)>;

    // The handlers run on pReceiver's thread, never after Detach.
    static std::shared_ptr<CLogQueryLink> Create(QObject* pReceiver, MessageHandler fnMessage,
                                                 RowsHandler fnRows);
    ~CLogQueryLink() override;

    dblog::CLogQueryWorker& Worker() { return *m_pWorker; }
    // Drops every later and queued delivery; returns at once. On the receiver's thread.
    void Detach();

    bool Post(const CMessage& msg) override;
    // The worker only posts; a send is queued like a post and answered with 0.
    int64_t Send(const CMessage& msg) override;

private:
    CLogQueryLink(QObject* pReceiver, MessageHandler fnMessage, RowsHandler fnRows);
    // Queues fnDeliver to the receiver, run there while the link is still attached.
    bool Queue(std::function<void(CLogQueryLink&)> fnDeliver);

    std::mutex m_mutex;
    std::condition_variable m_cvDelivered;
    QObject* m_pReceiver;      // null once detached
    size_t m_nBlocksAhead = 0; // blocks of rows queued and not yet delivered
    MessageHandler m_fnMessage;
    RowsHandler m_fnRows;
    std::unique_ptr<dblog::CLogQueryWorker> m_pWorker;
};

// Holds the links of closed windows until their workers have ended, each on a thread of its own
// that waits for the worker's thread and then destroys it.
class CLogQueryReaper
{
public:
    static CLogQueryReaper& Instance();
    void Adopt(std::shared_ptr<CLogQueryLink> pLink);
    // Waits until every adopted worker has ended (program end, tests).
    void WaitAll();
    // Workers adopted and not yet ended.
    size_t Pending() const;

private:
    CLogQueryReaper() = default;
    struct CReaping
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> pDone;
    };
    mutable std::mutex m_mutex;
    std::vector<CReaping> m_arrReaping;
    size_t m_nPending = 0;
};
} // namespace qv::gui
