#pragma once

#include <QObject>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "common/MessageTarget.h"

namespace qv::gui
{
// The message target the tool windows hand to their engines (port scanner, tracer). An engine
// keeps calling its target after the window gave it up: a probe still running posts its open
// port, a name thread sends its hop. So the target is one object for the whole process, never
// destroyed, that delivers a message to the window that attached the message's source (the
// engine, CMessage::pSource) and drops it once that window has detached it.
class CToolRelay : public IMessageTarget
{
public:
    using Handler = std::function<int64_t(const CMessage&)>;

    static CToolRelay& Instance();

    // Messages of pSource go to fnHandle, called on pReceiver's thread while pSource stays
    // attached. pReceiver must detach pSource before it is destroyed.
    void Attach(const void* pSource, QObject* pReceiver, Handler fnHandle);
    // Drops pSource's later and queued messages and answers a Send still waiting with 0; returns
    // at once.
    void Detach(const void* pSource);

    // Queues the message for its source's window; false when the source is not attached.
    bool Post(const CMessage& msg) override;
    // Runs the window's handler and waits for its answer; 0 at once when the source is not
    // attached, or as soon as it is detached. On the receiver's thread the handler runs at once.
    int64_t Send(const CMessage& msg) override;

private:
    CToolRelay() = default;
    struct CEntry
    {
        QObject* pReceiver = nullptr;
        std::shared_ptr<Handler> pHandler;
        uint64_t nGeneration = 0;
    };
    struct CReply
    {
        const void* pSource = nullptr;
        bool bAnswered = false;
        int64_t nResult = 0;
    };
    // The handler of pSource when it is still attached as generation nGeneration.
    std::shared_ptr<Handler> Current(const void* pSource, uint64_t nGeneration);

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::unordered_map<const void*, CEntry> m_mapEntries;
    std::vector<std::shared_ptr<CReply>> m_arrWaiting;
    uint64_t m_nNextGeneration = 1;
};

// Attaches one source to the relay for as long as it lives (or until Reset).
class CRelayAttachment
{
public:
    CRelayAttachment() = default;
    ~CRelayAttachment() { Reset(); }
    CRelayAttachment(const CRelayAttachment&) = delete;
    CRelayAttachment& operator=(const CRelayAttachment&) = delete;

    void Attach(const void* pSource, QObject* pReceiver, CToolRelay::Handler fnHandle);
    void Reset();
    const void* Source() const { return m_pSource; }

private:
    const void* m_pSource = nullptr;
};
} // namespace qv::gui
