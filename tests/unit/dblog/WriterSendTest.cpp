#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "common/Messages.h"
#include "common/SendGate.h"
#include "dblog/LogWriter.h"

using namespace qv;
using namespace qv::dblog;

namespace
{
// A window that closes before it gets to the writer's warning: the call is handed over and never
// answered by the window itself.
class CClosingWindow : public CClosableMessageTarget
{
public:
    ~CClosingWindow() override { Close(); }
    bool WaitForWarning()
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(30), [&] { return !m_strText.empty(); });
    }
    std::string Text()
    {
        std::lock_guard lock(m_mutex);
        return m_strText;
    }

protected:
    bool Queue(const CMessage& msg, const std::shared_ptr<CSendReply>& pReply) override
    {
        std::lock_guard lock(m_mutex);
        if (msg.nId == WM_SHOW_ERROR && pReply && m_strText.empty())
            m_strText = msg.strText;
        m_cv.notify_all();
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::string m_strText;
};
} // namespace

// The writer's warning is a blocking Send; a window that closes meanwhile releases it, and the
// writer then stops and ends. Needs no database: the data source does not exist.
TEST(WriterSend, ClosingWindowReleasesTheWriterWaitingInSend)
{
    CClosingWindow window;
    ActivityLogWriter writer(
        [] {
            return LogWriterConfig{1, "QuorvaneNoSuchDataSource", 0, 0};
        },
        &window);
    writer.Start();
    writer.Add("host", "10.77.1.1", 2, "event");
    ASSERT_TRUE(window.WaitForWarning());
    EXPECT_NE(window.Text().find("QuorvaneNoSuchDataSource"), std::string::npos) << window.Text();
    window.Close();
    writer.Stop();
    writer.Join();
    EXPECT_EQ(writer.RowsWritten(), 0u);
    EXPECT_EQ(writer.QueueSize(), 1u);
}
