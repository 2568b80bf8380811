#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace qv
{
// A message from a worker thread to a window. The text travels by value, so a posted message
// never points into memory the sender may already have freed.
struct CMessage
{
    uint32_t nId = 0;
    int64_t nWParam = 0;
    int64_t nLParam = 0;
    std::string strText;
    const void* pSource = nullptr; // the object the message is about (a host, a scan), if any
    // The identity of that object where it has one (a host's CPDH::GetId). A receiver finds the
    // object by this, not by pSource: the object may be gone and another built at its address.
    uint64_t nSourceId = 0;
};

// Where worker threads deliver their messages: the main window queues them into its event loop,
// tests record them, the console front end logs them.
class IMessageTarget
{
public:
    virtual ~IMessageTarget() = default;
    // Queues the message and returns at once; false when the target no longer takes messages.
    virtual bool Post(const CMessage& msg) = 0;
    // Delivers the message and waits until the target has handled it.
    virtual int64_t Send(const CMessage& msg) = 0;
};

// The process-wide target that stands for "the main window". May be null (no window yet, or
// gone); callers then drop their message.
IMessageTarget* GetMainTarget();
void SetMainTarget(IMessageTarget* pTarget);

// Queues every message for a loop of the receiver's own that takes them in turn; thread-safe.
// Send does not wait: the receiver answers nothing.
class CQueuedMessageTarget : public IMessageTarget
{
public:
    bool Post(const CMessage& msg) override;
    int64_t Send(const CMessage& msg) override;
    // The messages queued since the last call, oldest first.
    std::vector<CMessage> Take();

private:
    std::mutex m_mutex;
    std::vector<CMessage> m_arrMessages;
};

// Records every message; thread-safe. Send answers with m_nSendResult.
class CRecordingMessageTarget : public IMessageTarget
{
public:
    bool Post(const CMessage& msg) override;
    int64_t Send(const CMessage& msg) override;

    std::vector<CMessage> Messages() const;
    std::vector<CMessage> MessagesWithId(uint32_t nId) const;
    // Waits until a message with this id has arrived, at most nTimeoutMs; true when it has.
    bool WaitFor(uint32_t nId, int nTimeoutMs, size_t nCount = 1) const;
    // Waits until fn holds for the messages so far, at most nTimeoutMs; true when it does. Once
    // it returns true, the sender of the message that made it hold is done with this object.
    bool WaitUntil(const std::function<bool(const std::vector<CMessage>&)>& fn,
                   int nTimeoutMs) const;
    void Clear();

    int64_t m_nSendResult = 0;

private:
    void Record(const CMessage& msg);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    std::vector<CMessage> m_arrMessages;
};
} // namespace qv
