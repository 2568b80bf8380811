// The transport against a scripted fake peer on the loopback: the ways a server can misbehave
// before SSH is established (silence, early close, a foreign protocol). The real sshd cases are in
// tests/integration/ssh.
#include "platform/ssh/SshShell.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace qv::ssh
{
namespace
{
using Clock = std::chrono::steady_clock;

// Accepts one connection on 127.0.0.1, sends its greeting, then either closes or stays silent
// until stopped. The thread polls its stop flag in 100 ms ticks.
class CFakePeer
{
public:
    // Binds port 0 on the loopback and keeps the chosen port only if bind, listen and getsockname
    // all succeed; otherwise Port() stays 0, which the tests assert against. The thread starts
    // last, after every member Serve reads has been set.
    CFakePeer(std::string strGreeting, bool bCloseAfterGreeting)
        : m_strGreeting(std::move(strGreeting)), m_bClose(bCloseAfterGreeting)
    {
        m_nListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t nLen = sizeof(addr);
        if (bind(m_nListen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
            listen(m_nListen, 4) == 0 &&
            getsockname(m_nListen, reinterpret_cast<sockaddr*>(&addr), &nLen) == 0)
            m_nPort = ntohs(addr.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    // Setting the flag lets Serve leave within one 100 ms poll tick; joining before closing the
    // listener keeps the thread from polling a closed descriptor.
    ~CFakePeer()
    {
        m_bStop = true;
        m_thread.join();
        close(m_nListen);
    }
    int Port() const { return m_nPort; }

private:
    // Waits in 100 ms polls for one connection and returns without one if stopped; an empty
    // greeting sends nothing. MSG_NOSIGNAL turns a send to a closed client into an error return
    // instead of SIGPIPE.
    void Serve()
    {
        int fd = -1;
        while (!m_bStop && fd < 0)
        {
            pollfd pfd{m_nListen, POLLIN, 0};
            if (poll(&pfd, 1, 100) > 0)
                fd = accept(m_nListen, nullptr, nullptr);
        }
        if (fd < 0)
            return;
        if (!m_strGreeting.empty() &&
            send(fd, m_strGreeting.data(), m_strGreeting.size(), MSG_NOSIGNAL) < 0)
            perror("fake peer: send");
        // In the silent mode it drains input until stopped, or until read returns 0 or less,
        // meaning the client closed or the read failed.
        while (!m_bClose && !m_bStop)
        {
            // Reads and drops what the client sends, answering nothing.
            pollfd pfd{fd, POLLIN, 0};
            char szBuf[4096];
            if (poll(&pfd, 1, 100) > 0 && read(fd, szBuf, sizeof(szBuf)) <= 0)
                break;
        }
        close(fd);
    }

    std::string m_strGreeting;
    bool m_bClose;
    int m_nListen = -1;
    int m_nPort = 0;
    // Atomic because the destructor writes it on the test thread while Serve reads it on its own
    // thread.
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

// Each misbehaving peer must make Open fail with the listed code within the timeout plus one
// second: silence ends in SSHR_E_TIMEOUT, a close in SSHR_E_CONNECT. The error text must name host
// and port and must not hold the password. No known_hosts file may appear in the temporary ssh
// directory.
TEST(SshPeerTest, MisbehavingPeersFailInTime)
{
    constexpr int kTimeoutMs = 1000;
    struct
    {
        const char* pszCase;
        std::string strGreeting;
        bool bClose;
        int nExpected;
    } cases[] = {
        {"silent after accept", "", false, SSHR_E_TIMEOUT},
        {"greeting, then silence", "SSH-2.0-QvFake\r\n", false, SSHR_E_TIMEOUT},
        {"closes at once", "", true, SSHR_E_CONNECT},
        {"another protocol", "HTTP/1.1 400 Bad Request\r\n\r\n", true, SSHR_E_CONNECT},
        {"greeting, then close", "SSH-2.0-QvFake\r\n", true, SSHR_E_CONNECT},
    };
    qv::test::CTempDir tmp;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pszCase);
        CFakePeer peer(c.strGreeting, c.bClose);
        // Zero means the peer's listener could not be set up.
        ASSERT_GT(peer.Port(), 0);
        CSshTarget target;
        target.strHost = "127.0.0.1";
        target.nPort = peer.Port();
        target.strUser = "qvtest";
        target.strPassword = "secret-not-shown";
        target.bUsePassword = true;
        target.nTimeoutMs = kTimeoutMs;
        target.strSshDir = tmp.Path().string();
        CSshShell shell;
        auto timeStart = Clock::now();
        EXPECT_EQ(shell.Open(target), c.nExpected) << shell.LastError();
        auto nMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - timeStart).count();
        EXPECT_LT(nMs, kTimeoutMs + 1000);
        EXPECT_NE(shell.LastError().find("127.0.0.1:" + std::to_string(peer.Port()) + ": "),
                  std::string::npos)
            << shell.LastError();
        EXPECT_EQ(shell.LastError().find("secret-not-shown"), std::string::npos);
        EXPECT_FALSE(shell.IsOpen());
        // Nothing was learnt about the peer's key, so nothing was written.
        EXPECT_FALSE(std::filesystem::exists(tmp / "known_hosts"));
    }
}

TEST(SshPeerTest, ProbeTcpPortOnTheLoopback)
{
    CFakePeer peer("", true);
    // The peer accepts and then closes, which is enough for the probe. Port 1 is expected to have
    // no listener, 70000 is beyond the 16-bit port range, and an empty host fails to resolve.
    EXPECT_EQ(ProbeTcpPort("127.0.0.1", peer.Port(), 1000), SSHR_OK);
    EXPECT_EQ(ProbeTcpPort("127.0.0.1", 1, 1000), SSHR_E_CONNECT);
    EXPECT_EQ(ProbeTcpPort("127.0.0.1", 70000, 1000), SSHR_E_CONNECT);
    EXPECT_EQ(ProbeTcpPort("", 22, 1000), SSHR_E_RESOLVE);
}

// Each string is quoted, passed through the shell to printf '%s' and read back. Output equal to
// the input shows nothing was expanded, split or dropped. This includes the empty string, a lone
// newline and -n, which reaches printf as an argument after the format.
TEST(SshPeerTest, ShellQuoteRoundTripsThroughTheLocalShell)
{
    const std::string arrNasty[] = {"",   "'", "a b", "$(echo x)", "`echo x`", "\\",
                                    "\"", "*", "\n",  "-n",        "x'y'z"};
    for (const std::string& str : arrNasty)
    {
        SCOPED_TRACE(str);
        const std::string strCommand = "printf '%s' " + ShellQuote(str);
        FILE* pPipe = popen(strCommand.c_str(), "r");
        ASSERT_NE(pPipe, nullptr);
        std::string strOutput;
        char szBuf[256];
        size_t n;
        // Reads the whole output in 256-byte chunks; pclose returning 0 means the shell exited
        // with status 0.
        while ((n = fread(szBuf, 1, sizeof(szBuf), pPipe)) > 0)
            strOutput.append(szBuf, n);
        EXPECT_EQ(pclose(pPipe), 0);
        EXPECT_EQ(strOutput, str);
    }
}
} // namespace
} // namespace qv::ssh
