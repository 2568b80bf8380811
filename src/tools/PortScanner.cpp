#include "tools/PortScanner.h"

#include "common/Messages.h"
#include "common/ThreadPriority.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace qv::tools
{
std::atomic<int> CPortScanner::s_nLive{0};

CPortScanner::CPortScanner(int nConnectTimeoutMs) : m_nConnectTimeoutMs(nConnectTimeoutMs)
{
    ++s_nLive;
}

CPortScanner::~CPortScanner()
{
    --s_nLive;
}

int CPortScanner::Start(const std::string& strAddress, const std::vector<uint32_t>& arrPorts,
                        IMessageTarget* pWindow, int nThreadPriority)
{
    std::lock_guard lock(m_mutex);
    if (m_bRunning)
        return -1;
    m_bStop = false;
    m_nNext = 0;
    m_nActive = 0;
    m_bRunning = true;
    m_strAddress = strAddress;
    m_arrPorts = arrPorts;
    m_pWindow = pWindow;
    try
    {
        std::thread(&CPortScanner::Master, this, nThreadPriority).detach();
    }
    catch (const std::system_error&)
    {
        m_bRunning = false;
        return -2;
    }
    return 0;
}

void CPortScanner::Stop()
{
    bool bDestroyNow = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_bRunning)
            m_bStop = true;
        else
            bDestroyNow = true;
    }
    if (bDestroyNow)
        delete this;
}

bool CPortScanner::IsRunning() const
{
    std::lock_guard lock(m_mutex);
    return m_bRunning;
}

void CPortScanner::PostProgress(int64_t nCode, int64_t nValue)
{
    if (m_pWindow)
        m_pWindow->Post({WM_PORTSCAN_PROGRESS, nCode, nValue, {}, this});
}

void CPortScanner::Master(int nThreadPriority)
{
    SetCurrentThreadPriority(nThreadPriority);
    const int32_t nCount = static_cast<int32_t>(m_arrPorts.size());
    while (m_nNext.load() < nCount)
    {
        if (m_nActive.load() < kMaxProbes)
        {
            ++m_nActive;
            try
            {
                std::thread(&CPortScanner::ProbeNext, this).detach();
            }
            catch (const std::system_error&)
            {
                --m_nActive; // no thread now; the next tick tries again
            }
        }
        PostProgress(kScanProgress, m_nNext.load());
        if (m_bStop)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPaceMs));
    }
    // The progress posted in the loop may name an index a slow probe had not taken yet; the
    // window ends its scan only on the last index, so name it once more.
    if (!m_bStop)
        PostProgress(kScanProgress, m_nNext.load());
    while (m_nActive.load() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(kPaceMs));

    bool bDestroy = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_bStop)
            bDestroy = true;
        else
            m_bRunning = false;
    }
    if (bDestroy)
        delete this;
}

void CPortScanner::ProbeNext()
{
    // A probe thread may start after the list is used up when starting threads is slower than the
    // pace; it then has nothing to do.
    int32_t nIndex = m_nNext.fetch_add(1);
    if (nIndex < static_cast<int32_t>(m_arrPorts.size()))
    {
        uint32_t nPort = m_arrPorts[static_cast<size_t>(nIndex)];
        if (Probe(nPort) == 0)
            PostProgress(kScanOpenPort, nPort);
    }
    else
        m_nNext.fetch_sub(1);
    --m_nActive; // last touch of the scanner: the master may destroy it right after
}

int CPortScanner::Probe(uint32_t nPort) const
{
    int hSocket = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (hSocket < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(nPort));
    int nResult = 0;
    if (inet_pton(AF_INET, m_strAddress.c_str(), &addr.sin_addr) != 1)
        nResult = -2;
    else if (connect(hSocket, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    {
        nResult = -2;
        if (errno == EINPROGRESS)
        {
            pollfd pfd{hSocket, POLLOUT, 0};
            int nError = 0;
            socklen_t nLen = sizeof nError;
            if (poll(&pfd, 1, m_nConnectTimeoutMs) == 1 &&
                getsockopt(hSocket, SOL_SOCKET, SO_ERROR, &nError, &nLen) == 0 && nError == 0)
                nResult = 0;
        }
    }
    if (close(hSocket) != 0 && nResult == 0)
        nResult = -3;
    return nResult;
}
} // namespace qv::tools
