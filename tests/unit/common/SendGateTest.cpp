#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "common/Messages.h"
#include "common/SendGate.h"

using namespace qv;

namespace
{
// A window's target in miniature: Queue puts the call on a list the "window thread" (the test)
// works off, or does not get to before it closes.
class CQueueTarget : public CClosableMessageTarget
{
public:
    ~CQueueTarget() override { Close(); }

    struct CCall
    {
        CMessage msg;
        std::shared_ptr<CSendReply> pReply;
    };
    // Waits until nCount calls were handed over; true when they were.
    bool WaitForCalls(size_t nCount)
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(10),
                             [&] { return m_nHandedOver >= nCount; });
    }
    std::deque<CCall> Take()
    {
        std::lock_guard lock(m_mutex);
        return std::move(m_arrCalls);
    }

    // Set: the call is answered inside Queue, as a window does for a call on its own thread.
    std::function<void(const CCall&)> m_fnInline;

protected:
    bool Queue(const CMessage& msg, const std::shared_ptr<CSendReply>& pReply) override
    {
        if (m_fnInline)
        {
            m_fnInline({msg, pReply});
            return true;
        }
        std::lock_guard lock(m_mutex);
        m_arrCalls.push_back({msg, pReply});
        ++m_nHandedOver;
        m_cv.notify_all();
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<CCall> m_arrCalls;
    size_t m_nHandedOver = 0;
};

class CQueueUi : public CClosableUserInterface
{
public:
    ~CQueueUi() override { Close(); }
    void Balloon(const std::string&, const std::string&, BalloonIcon, unsigned) override {}
    bool WaitForBox()
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(10), [&] { return m_bAsked; });
    }

protected:
    bool QueueMessageBox(const std::string&, unsigned, const std::shared_ptr<CSendReply>&) override
    {
        std::lock_guard lock(m_mutex);
        m_bAsked = true;
        m_cv.notify_all();
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bAsked = false;
};
} // namespace

TEST(SendGate, AnsweredSendReturnsTheReceiversResult)
{
    CQueueTarget target;
    int64_t nResult = 0;
    std::thread worker([&] { nResult = target.Send({WM_SHOW_ERROR, 0, 0, "text", nullptr}); });
    ASSERT_TRUE(target.WaitForCalls(1));
    auto arrCalls = target.Take();
    ASSERT_EQ(arrCalls.size(), 1u);
    EXPECT_EQ(arrCalls[0].msg.strText, "text");
    EXPECT_TRUE(arrCalls[0].pReply->Answer(42));
    worker.join();
    EXPECT_EQ(nResult, 42);
}

TEST(SendGate, ClosingReleasesWaitingSendersAndLaterCallsReturnAtOnce)
{
    CQueueTarget target;
    std::atomic<int64_t> arrResults[2] = {0, 0};
    std::thread workers[2];
    for (int i = 0; i < 2; ++i)
        workers[i] = std::thread(
            [&, i] {
                arrResults[i] = target.Send({WM_SHOW_ERROR, i, 0, {}, nullptr});
            });
    ASSERT_TRUE(target.WaitForCalls(2));
    // The window closes without handling them; only after closing may it wait for the workers.
    target.Close();
    for (std::thread& t : workers)
        t.join();
    EXPECT_EQ(arrResults[0], kSendClosed);
    EXPECT_EQ(arrResults[1], kSendClosed);
    // An answer that comes late changes nothing.
    for (const auto& call : target.Take())
        EXPECT_FALSE(call.pReply->Answer(1));

    EXPECT_TRUE(target.IsClosed());
    EXPECT_EQ(target.Send({WM_SHOW_ERROR, 0, 0, {}, nullptr}), kSendClosed);
    EXPECT_FALSE(target.Post({WM_HOST_STATUS, 0, 0, {}, nullptr}));
    EXPECT_TRUE(target.Take().empty());
}

TEST(SendGate, ACallOnTheReceiversOwnThreadMayCloseIt)
{
    CQueueTarget target;
    target.m_fnInline = [&](const CQueueTarget::CCall& call)
    {
        target.Close();
        call.pReply->Answer(7);
    };
    // The close inside the hand-over answers the call as closed first; it does not wait on itself.
    EXPECT_EQ(target.Send({WM_COPYDATA, 1, 0, {}, nullptr}), kSendClosed);
    EXPECT_EQ(target.Send({WM_COPYDATA, 1, 0, {}, nullptr}), kSendClosed);
}

TEST(SendGate, AQueueThatRefusesAnswersClosed)
{
    CSendGate gate;
    EXPECT_EQ(gate.Call([](const std::shared_ptr<CSendReply>&) { return false; }, -5), -5);
}

TEST(SendGate, ABoxWaitingWhenTheWindowClosesGetsItsClosedAnswer)
{
    struct CCase
    {
        unsigned nType;
        int nAnswer;
    };
    const CCase cases[] = {
        {MB_OK | MB_ICONERROR, IDOK},
        {MB_OKCANCEL, IDCANCEL},
        {MB_YESNO | MB_ICONQUESTION, IDNO},
        {MB_YESNOCANCEL | MB_ICONWARNING, IDCANCEL},
    };
    for (const CCase& c : cases)
    {
        CQueueUi ui;
        int nAnswer = 0;
        std::thread worker([&] { nAnswer = ui.MessageBox("Question?", c.nType); });
        ASSERT_TRUE(ui.WaitForBox());
        ui.Close();
        worker.join();
        EXPECT_EQ(nAnswer, c.nAnswer) << c.nType;
        EXPECT_EQ(ui.MessageBox("Again?", c.nType), c.nAnswer) << c.nType;
    }
}
