#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "settings/SettingsChecks.h"
#include "settings/SettingsPages.h"

namespace qv
{
namespace
{
// A loopback listener; bListen false closes it again, leaving a port nobody listens on.
class CLoopbackPort
{
public:
    explicit CLoopbackPort(bool bListen)
    {
        m_hSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_hSocket, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        socklen_t nLen = sizeof(addr);
        getsockname(m_hSocket, reinterpret_cast<sockaddr*>(&addr), &nLen);
        m_nPort = ntohs(addr.sin_port);
        if (bListen)
            listen(m_hSocket, 4);
        else
        {
            close(m_hSocket);
            m_hSocket = -1;
        }
    }
    ~CLoopbackPort()
    {
        if (m_hSocket >= 0)
            close(m_hSocket);
    }
    int Port() const { return m_nPort; }
    // Waits until a connection is queued; it is never accepted, so nobody ever greets.
    bool WaitForConnection() const
    {
        pollfd fd = {m_hSocket, POLLIN, 0};
        return poll(&fd, 1, 60000) == 1;
    }

private:
    int m_hSocket = -1;
    int m_nPort = 0;
};

TEST(SettingsChecks, SmtpCheckOfAClosedPortIsAFailedConnect)
{
    CLoopbackPort port(false);
    Settings draft;
    draft.SMTPServer = "127.0.0.1";
    draft.SMTPPort = port.Port();
    draft.SMTPLoginRequired = true;
    draft.SMTPLogin = "monitor";
    draft.SMTPPassword = "never shown";
    smtp::CSMTPConnection connection;
    CSmtpCheckResult result = CheckSmtpServer(draft, connection, 5000);
    EXPECT_EQ(result.nMessageId, IDS_SMTP_CONNECT_FAILED);
    EXPECT_EQ(result.strMessage,
              "Failed to connect to SMTP server (127.0.0.1:" + std::to_string(port.Port()) + ").");
    EXPECT_NE(result.strDetail.find("127.0.0.1"), std::string::npos);
    EXPECT_EQ(result.strDetail.find("never shown"), std::string::npos);
}

// Cancel of a check whose server never greets: the job stops counting as busy at once (the
// wait dialog closes), the client is aborted, and the thread ends on its own.
TEST(SettingsChecks, CancelledJobReleasesTheWaitAndEndsOnItsOwn)
{
    CLoopbackPort silent(true);
    auto pDraft = std::make_shared<Settings>();
    pDraft->SMTPServer = "127.0.0.1";
    pDraft->SMTPPort = silent.Port();
    pDraft->SMTPSecurity = 0;
    auto pConnection = std::make_shared<smtp::CSMTPConnection>();
    auto pResult = std::make_shared<CSmtpCheckResult>();
    // Set after the result was written: what the test reads later was written before it.
    auto pDone = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<CBackgroundJob> pWeak;
    {
        std::shared_ptr<CBackgroundJob> pJob = CBackgroundJob::Start(
            [pDraft, pConnection, pResult, pDone](CBackgroundJob& job)
            {
                *pResult = CheckSmtpServer(*pDraft, *pConnection, 3600 * 1000);
                job.SetResult(pResult->nMessageId);
                pDone->store(true);
            },
            [pConnection] { pConnection->Abort(); });
        pWeak = pJob;
        ASSERT_TRUE(silent.WaitForConnection());
        EXPECT_TRUE(pJob->Progress().IsBusy());
        pJob->Cancel();
        EXPECT_FALSE(pJob->Progress().IsBusy());
        EXPECT_TRUE(pJob->IsCancelled());
    }
    // The worker holds the last reference until it is done.
    for (int i = 0; i < 6000 && !(pDone->load() && pWeak.expired()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(pDone->load());
    ASSERT_TRUE(pWeak.expired());
    EXPECT_EQ(pResult->nMessageId, IDS_SMTP_CONNECT_FAILED);
    EXPECT_EQ(pConnection->GetLastError(), ECANCELED);
}
} // namespace
} // namespace qv
