/*
 * Plays a scripted SMTP server on a loopback port for one client connection. The constructor binds
 * and listens, then starts a thread that waits for the client and walks the script step by step.
 * The thread stores the client's lines and message data under a mutex. Lines and MessageData join
 * the thread before reading, so the script has finished. Every wait polls in 100 ms slices and
 * gives up at a fixed deadline or when the destructor sets the stop flag.
 */
#include "FakeSMTPServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace qv::test
{
namespace
{
// No script step waits longer than this, so a broken test cannot hang.
constexpr auto kMaxWait = std::chrono::seconds(10);
} // namespace

CFakeSMTPServer::CFakeSMTPServer(std::vector<CStep> arrScript) : m_arrScript(std::move(arrScript))
{
    m_hListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves port 0, so bind takes a free port, which getsockname then reads
    // back for Port.
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLen = sizeof(addr);
    if (m_hListen < 0 || bind(m_hListen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(m_hListen, 1) != 0 ||
        getsockname(m_hListen, reinterpret_cast<sockaddr*>(&addr), &nLen) != 0)
        throw std::runtime_error("fake SMTP server: cannot listen on loopback");
    m_nPort = ntohs(addr.sin_port);
    // The thread starts last, once m_nPort and the listening socket are set.
    m_thread = std::thread([this] { Run(); });
}

CFakeSMTPServer::~CFakeSMTPServer()
{
    // Setting the flag ends Run's accept loop and any ReadUntil within one poll slice, so the join
    // does not wait out the deadline.
    m_bStop = true;
    if (m_thread.joinable())
        m_thread.join();
    close(m_hListen);
}

std::vector<std::string> CFakeSMTPServer::Lines()
{
    // Joining first means the script has fully played and m_arrLines will not change; once joined,
    // later calls skip the join.
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard lock(m_mutex);
    return m_arrLines;
}

std::string CFakeSMTPServer::MessageData()
{
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard lock(m_mutex);
    return m_strData;
}

bool CFakeSMTPServer::ReadUntil(int hClient, const std::string& strTerminator, std::string& strOut)
{
    auto deadline = std::chrono::steady_clock::now() + kMaxWait;
    for (;;)
    {
        // Bytes past the terminator stay in m_strPending for the next step, for example when the
        // client sends two commands in one segment.
        size_t nPos = m_strPending.find(strTerminator);
        if (nPos != std::string::npos)
        {
            strOut = m_strPending.substr(0, nPos + strTerminator.size());
            m_strPending.erase(0, nPos + strTerminator.size());
            return true;
        }
        // The deadline is set per call, so each reading step may wait up to kMaxWait.
        if (m_bStop || std::chrono::steady_clock::now() > deadline)
            return false;
        pollfd fd = {hClient, POLLIN, 0};
        if (poll(&fd, 1, 100) <= 0)
            continue;
        char buffer[4096];
        ssize_t nRead = recv(hClient, buffer, sizeof(buffer), 0);
        // Zero means the client closed and a negative value is an error; both end the step as a
        // failure.
        if (nRead <= 0)
            return false;
        m_strPending.append(buffer, static_cast<size_t>(nRead));
    }
}

void CFakeSMTPServer::Run()
{
    int hClient = -1;
    auto deadline = std::chrono::steady_clock::now() + kMaxWait;
    // Waits for the single client in 100 ms polls until it connects, stop is set or the deadline
    // passes; with no client the script is not played.
    while (hClient < 0 && !m_bStop && std::chrono::steady_clock::now() < deadline)
    {
        pollfd fd = {m_hListen, POLLIN, 0};
        if (poll(&fd, 1, 100) > 0)
            hClient = accept4(m_hListen, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (hClient < 0)
        return;
    int nOne = 1;
    // TCP_NODELAY sends each SEND step at once instead of holding small writes back to merge them.
    setsockopt(hClient, IPPROTO_TCP, TCP_NODELAY, &nOne, sizeof(nOne));

    for (const CStep& step : m_arrScript)
    {
        bool bOk = true;
        switch (step.kind)
        {
        case CStep::SEND:
            // MSG_NOSIGNAL turns a write to a closed client into an error return rather than
            // SIGPIPE; a short write counts as failure.
            bOk = send(hClient, step.strText.data(), step.strText.size(), MSG_NOSIGNAL) ==
                  static_cast<ssize_t>(step.strText.size());
            break;
        case CStep::PAUSE:
            std::this_thread::sleep_for(std::chrono::milliseconds(step.nMs));
            break;
        case CStep::EXPECT:
        {
            std::string strLine;
            bOk = ReadUntil(hClient, "\r\n", strLine);
            if (bOk)
            {
                std::lock_guard lock(m_mutex);
                // Drops the two CRLF bytes that ReadUntil leaves on the line.
                m_arrLines.push_back(strLine.substr(0, strLine.size() - 2));
            }
            break;
        }
        case CStep::DATA:
        {
            std::string strData;
            bOk = ReadUntil(hClient, "\r\n.\r\n", strData);
            // Stored even when reading failed; strData is then empty because ReadUntil does not
            // write it on failure.
            std::lock_guard lock(m_mutex);
            m_strData = strData;
            break;
        }
        case CStep::CLOSE:
            close(hClient);
            hClient = -1;
            // Nothing further can be sent or read, so the script stops here.
            bOk = false;
            break;
        case CStep::SILENCE:
        {
            std::string strIgnored;
            // The terminator starts with a NUL byte, so the wait ends when the client closes, on
            // stop or at the deadline; the script then goes on.
            ReadUntil(hClient, std::string(1, '\0') + "never", strIgnored);
            break;
        }
        }
        if (!bOk)
            break;
    }
    if (hClient >= 0)
        close(hClient);
}
} // namespace qv::test
