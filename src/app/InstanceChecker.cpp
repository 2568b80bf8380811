/*
 * Keeps one copy per user with a lock file and a Unix socket. The expected order is: Lock, then
 * IsPreviousInstanceRunning, then ActivatePrevious in a second copy or TrackFirstInstance in the
 * first, and both of these release the lock. The first copy's listener thread serves one
 * connection at a time. It checks the peer's user, reads a 12-byte header and the argument within
 * a deadline, acknowledges, and then calls the handler.
 */
#include "app/InstanceChecker.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/registry/RegistryStore.h"

namespace qv
{
namespace
{
constexpr char kMagic[4] = {'Q', 'V', 'H', '1'};
constexpr char kAck = 'K';
// A peer that connects and then stays silent must not hold the listener.
constexpr int kPeerTimeoutMs = 2000;

bool MakeAddress(const std::filesystem::path& path, sockaddr_un& addr)
{
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    const std::string& str = path.native();
    // A path too long for sun_path with its terminating NUL is refused rather than cut short.
    if (str.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, str.c_str(), str.size() + 1);
    return true;
}

// Reads or writes exactly nSize bytes before the deadline.
bool Transfer(int fd, char* pData, size_t nSize, bool bWrite,
              std::chrono::steady_clock::time_point timeEnd)
{
    size_t nDone = 0;
    while (nDone < nSize)
    {
        auto nLeft = std::chrono::duration_cast<std::chrono::milliseconds>(
                         timeEnd - std::chrono::steady_clock::now())
                         .count();
        if (nLeft <= 0)
            return false;
        pollfd pfd{fd, static_cast<short>(bWrite ? POLLOUT : POLLIN), 0};
        // Waits at most 100 ms at a time, so the deadline is checked again regularly.
        int nReady = poll(&pfd, 1, static_cast<int>(std::min<long long>(nLeft, 100)));
        if (nReady < 0 && errno != EINTR)
            return false;
        if (nReady <= 0)
            continue;
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the
        // process.
        ssize_t n = bWrite ? send(fd, pData + nDone, nSize - nDone, MSG_NOSIGNAL)
                           : recv(fd, pData + nDone, nSize - nDone, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // A read of 0 means the peer closed before all bytes came.
        if (n <= 0)
            return false;
        nDone += static_cast<size_t>(n);
    }
    return true;
}

std::chrono::steady_clock::time_point Deadline(int nMs)
{
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(nMs);
}
} // namespace

CInstanceChecker::CInstanceChecker(std::filesystem::path pathFolder)
    : m_pathFolder(pathFolder.empty() ? DefaultFolder() : std::move(pathFolder))
{
}

CInstanceChecker::~CInstanceChecker()
{
    // Set before the join, so the listener sees it within one 100 ms poll.
    m_bStop = true;
    if (m_threadListen.joinable())
        m_threadListen.join();
    if (m_fdListen >= 0)
    {
        close(m_fdListen);
        // Only the copy that listened removes the socket file.
        unlink(SocketPath().c_str());
    }
    if (m_fdPeer >= 0)
        close(m_fdPeer);
    Unlock();
}

std::filesystem::path CInstanceChecker::DefaultFolder()
{
    std::error_code ec;
    // Only an absolute path is taken.
    if (const char* psz = std::getenv("XDG_RUNTIME_DIR");
        psz && *psz == '/' && std::filesystem::is_directory(psz, ec))
        return psz;
    return reg::CRegistryStore::DefaultFolder();
}

int CInstanceChecker::Lock(int nTimeoutMs)
{
    if (m_fdLock < 0)
    {
        std::error_code ec;
        if (!std::filesystem::exists(m_pathFolder, ec))
        {
            std::filesystem::create_directories(m_pathFolder, ec);
            std::filesystem::permissions(m_pathFolder, std::filesystem::perms::owner_all, ec);
        }
        // The descriptor is kept, so later Lock calls reuse it.
        m_fdLock = open((m_pathFolder / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fdLock < 0)
            return -1;
    }
    // A negative timeout never ends the wait; 0 means a single try.
    auto timeEnd = Deadline(nTimeoutMs < 0 ? 0 : nTimeoutMs);
    // Polled, not blocking, so a bounded wait needs no signal to end it.
    while (flock(m_fdLock, LOCK_EX | LOCK_NB) != 0)
    {
        if (errno != EWOULDBLOCK && errno != EINTR)
            return -1;
        if (nTimeoutMs >= 0 && std::chrono::steady_clock::now() >= timeEnd)
            return -2;
        usleep(20 * 1000);
    }
    return 0;
}

void CInstanceChecker::Unlock()
{
    if (m_fdLock >= 0)
    {
        flock(m_fdLock, LOCK_UN);
        close(m_fdLock);
        m_fdLock = -1;
    }
}

bool CInstanceChecker::IsPreviousInstanceRunning()
{
    // A connection opened by an earlier call is reused.
    if (m_fdPeer >= 0)
        return true;
    sockaddr_un addr;
    if (!MakeAddress(SocketPath(), addr))
        return false;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // A socket file left by a copy that crashed refuses the connection: no copy runs.
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    {
        close(fd);
        return false;
    }
    m_fdPeer = fd;
    return true;
}

int CInstanceChecker::ActivatePrevious(const std::optional<std::string>& strArgument,
                                       int nTimeoutMs)
{
    if (!IsPreviousInstanceRunning())
        return -1;
    // Header: 4 marker bytes, 4 flag bytes, 4 length bytes; a 3-byte argument makes 15 bytes.
    std::string strMessage(kMagic, sizeof kMagic);
    uint32_t nFlags = strArgument ? 1 : 0;
    uint32_t nLength = strArgument ? static_cast<uint32_t>(strArgument->size()) : 0;
    strMessage.append(reinterpret_cast<const char*>(&nFlags), sizeof nFlags);
    strMessage.append(reinterpret_cast<const char*>(&nLength), sizeof nLength);
    if (strArgument)
        strMessage += *strArgument;
    auto timeEnd = Deadline(nTimeoutMs);
    int nResult = 0;
    char cAck = 0;
    // An argument too long to be accepted is not sent at all.
    if (strArgument && strArgument->size() > kMaxArgument)
        nResult = -2;
    else if (!Transfer(m_fdPeer, strMessage.data(), strMessage.size(), true, timeEnd))
        nResult = -2;
    else if (!Transfer(m_fdPeer, &cAck, 1, false, timeEnd) || cAck != kAck)
        nResult = -3;
    // The connection and the lock are released on every outcome.
    close(m_fdPeer);
    m_fdPeer = -1;
    Unlock();
    return nResult;
}

int CInstanceChecker::TrackFirstInstance(HandOverFn fnHandOver)
{
    if (m_fdListen >= 0)
        return 0;
    sockaddr_un addr;
    if (!MakeAddress(SocketPath(), addr))
        return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    // Under the lock no other copy is binding: a socket file here is a crashed copy's.
    unlink(SocketPath().c_str());
    // The folder is the user's own; peers are also checked by their credentials.
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        chmod(SocketPath().c_str(), 0600) != 0 || listen(fd, 8) != 0)
    {
        close(fd);
        return -1;
    }
    m_fdListen = fd;
    m_fnHandOver = std::move(fnHandOver);
    m_bStop = false;
    m_threadListen = std::thread([this] { ListenLoop(); });
    // The lock is released only once the socket listens, so a second copy waiting in Lock finds it
    // answering.
    Unlock();
    return 0;
}

void CInstanceChecker::ListenLoop()
{
    while (!m_bStop)
    {
        pollfd pfd{m_fdListen, POLLIN, 0};
        if (poll(&pfd, 1, 100) <= 0)
            continue;
        int fd = accept4(m_fdListen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            continue;
        // Serving inline keeps hand-overs one at a time and in order.
        ServeOne(fd);
        close(fd);
    }
}

void CInstanceChecker::ServeOne(int fd)
{
    ucred cred{};
    socklen_t nLen = sizeof cred;
    // Peers running as another user are dropped without an answer.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &nLen) != 0 || cred.uid != geteuid())
        return;
    auto timeEnd = Deadline(kPeerTimeoutMs);
    char header[12];
    if (!Transfer(fd, header, sizeof header, false, timeEnd) ||
        std::memcmp(header, kMagic, sizeof kMagic) != 0)
        return;
    uint32_t nFlags = 0, nLength = 0;
    std::memcpy(&nFlags, header + 4, sizeof nFlags);
    std::memcpy(&nLength, header + 8, sizeof nLength);
    // A length without the argument flag, or one above kMaxArgument, is refused before anything is
    // allocated.
    if (nLength > kMaxArgument || (!(nFlags & 1) && nLength != 0))
        return;
    std::string strArgument(nLength, '\0');
    if (nLength > 0 && !Transfer(fd, strArgument.data(), nLength, false, timeEnd))
        return;
    // Answered before the handler runs: the second copy must not wait behind a message box
    // that opening the session may show here.
    char cAck = kAck;
    // The answer gets a fresh deadline, and its outcome does not stop the handler.
    Transfer(fd, &cAck, 1, true, Deadline(kPeerTimeoutMs));
    if (m_fnHandOver)
        m_fnHandOver((nFlags & 1) ? std::optional<std::string>(strArgument) : std::nullopt);
}
} // namespace qv
