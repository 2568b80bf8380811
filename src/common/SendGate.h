#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/MessageTarget.h"
#include "common/UserInterface.h"

// The receiver's side of the blocking calls workers make into the user interface (Send, message
// boxes). A sender waits until the receiver's thread has handled its call; were that thread ever
// to wait for the sender (join it, stop it and wait), both would wait for ever. The rule
// (docs/threads.md): the GUI thread never joins or waits for a thread that may be inside Send,
// unless it has closed the receiver first. Closing answers every waiting sender with a defined
// "closed" answer, and every later call returns that answer at once.
//
// A window builds its message target on CClosableMessageTarget and its user-interface service on
// CClosableUserInterface. It implements Queue/QueueMessageBox: hand the call to the window's
// thread (a queued invocation, say) and answer it there through the reply; a call made on the
// window's own thread is handled and answered inside Queue, so it never waits on itself. Its close
// sequence calls Close() before it stops any worker, and its destructor calls Close() (the base
// class's own Close runs too late: the derived part that Queue uses is gone by then).
namespace qv
{
// What Send returns when the receiver is closed, or closed while the sender waited.
inline constexpr int64_t kSendClosed = std::numeric_limits<int64_t>::min();

// One waiting call. Answered once: by the receiver with its result, or by the gate with the
// call's closed answer; later answers are ignored. Thread-safe.
class CSendReply
{
public:
    explicit CSendReply(int64_t nClosedAnswer) : m_nClosedAnswer(nClosedAnswer) {}
    // False when the call was already answered (closed meanwhile).
    bool Answer(int64_t nResult);
    bool IsAnswered() const;
    int64_t Wait() const;
    int64_t ClosedAnswer() const { return m_nClosedAnswer; }

private:
    const int64_t m_nClosedAnswer;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    bool m_bAnswered = false;
    int64_t m_nResult = 0;
};

// Counts the callers between the "closed?" check and the hand-over, and keeps the calls that
// wait for an answer, so Close can release them all.
class CSendGate
{
public:
    CSendGate() = default;
    ~CSendGate() { Close(); }
    CSendGate(const CSendGate&) = delete;
    CSendGate& operator=(const CSendGate&) = delete;

    // Hands a call over with fnQueue and waits for its answer. Returns nClosedAnswer at once when
    // closed, when fnQueue returns false, or when the gate closes while the caller waits.
    int64_t Call(const std::function<bool(const std::shared_ptr<CSendReply>&)>& fnQueue,
                 int64_t nClosedAnswer);
    // Runs fn (a hand-over that needs no answer) unless closed; false when closed.
    bool Pass(const std::function<bool()>& fn);
    // From now on calls return their closed answer at once; calls waiting now are answered with
    // it. Returns when no other thread is inside a hand-over any more, so the receiver may be
    // destroyed afterwards (callers still holding a pointer to it are the owner's business: clear
    // published pointers such as SetMainTarget first). Never waits for the receiver's own thread,
    // and may be called from inside a hand-over. Idempotent.
    void Close();
    bool IsClosed() const;

private:
    struct CState
    {
        std::mutex mutex;
        std::condition_variable cv;
        bool bClosed = false;
        std::vector<std::shared_ptr<CSendReply>> arrWaiting;
        std::vector<std::thread::id> arrHandingOver;
    };
    // Shared with the callers, which touch it after their answer came.
    std::shared_ptr<CState> m_pState = std::make_shared<CState>();
};

// A message target whose Send a closing window releases. Post returns false and Send
// kSendClosed once closed.
class CClosableMessageTarget : public IMessageTarget
{
public:
    bool Post(const CMessage& msg) final;
    int64_t Send(const CMessage& msg) final;
    void Close() { m_gate.Close(); }
    bool IsClosed() const { return m_gate.IsClosed(); }

protected:
    // Hands msg to the receiver's thread; pReply is null for a post, else answer it once the
    // message is handled. False when the message cannot be taken (Send then answers
    // kSendClosed). A message handed over just before Close may still arrive afterwards: the
    // receiver drops what reaches it when IsClosed().
    virtual bool Queue(const CMessage& msg, const std::shared_ptr<CSendReply>& pReply) = 0;

private:
    CSendGate m_gate;
};

// The answer a box gets when its receiver closed: what dismissing it without a choice means,
// No where there is no Cancel.
int ClosedBoxAnswer(unsigned nType);

// A user-interface service whose message boxes a closing window releases with ClosedBoxAnswer.
class CClosableUserInterface : public IUserInterface
{
public:
    int MessageBox(const std::string& strText, unsigned nType) final;
    void Close() { m_gate.Close(); }
    bool IsClosed() const { return m_gate.IsClosed(); }

protected:
    // As CClosableMessageTarget::Queue, for a box; answer with the button chosen (IDOK ...).
    virtual bool QueueMessageBox(const std::string& strText, unsigned nType,
                                 const std::shared_ptr<CSendReply>& pReply) = 0;

private:
    CSendGate m_gate;
};
} // namespace qv
