#include "platform/wmi/HelperRunner.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "common/StringFormat.h"
#include "platform/wmi/WmiHelper.h"

extern char** environ;

namespace qv::wmi
{
namespace
{
using Clock = std::chrono::steady_clock;
constexpr int kSliceMs = 100;
constexpr size_t kStderrKeep = 16 * 1024;
// How long a helper told TERM gets before its group is killed.
constexpr int kTermGraceMs = 1000;

class CFd
{
public:
    CFd() = default;
    explicit CFd(int fd) : m_fd(fd) {}
    ~CFd() { Reset(); }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int Get() const { return m_fd; }
    void Reset(int fd = -1)
    {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

bool MakePipe(CFd& readEnd, CFd& writeEnd)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    readEnd.Reset(fds[0]);
    writeEnd.Reset(fds[1]);
    return true;
}

// Whether a process of the group still runs. Its members that ended are zombies until their
// new parent reaps them, which some containers' init does late; they run nothing.
bool GroupRuns(pid_t nGroup)
{
    DIR* pDir = opendir("/proc");
    if (!pDir)
        return false;
    bool bRuns = false;
    while (const dirent* pEntry = readdir(pDir))
    {
        if (pEntry->d_name[0] < '1' || pEntry->d_name[0] > '9')
            continue;
        char szPath[300];
        snprintf(szPath, sizeof szPath, "/proc/%s/stat", pEntry->d_name);
        const int fd = open(szPath, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char szStat[1024];
        const ssize_t n = read(fd, szStat, sizeof szStat - 1);
        close(fd);
        if (n <= 0)
            continue;
        szStat[n] = '\0';
        // "pid (name) state ppid pgrp ...": the name ends at the last parenthesis.
        const char* pszRest = strrchr(szStat, ')');
        char cState = 0;
        int nPpid = 0, nPgrp = 0;
        if (pszRest && sscanf(pszRest + 1, " %c %d %d", &cState, &nPpid, &nPgrp) == 3 &&
            nPgrp == nGroup && cState != 'Z' && cState != 'X')
        {
            bRuns = true;
            break;
        }
    }
    closedir(pDir);
    return bRuns;
}

// Waits for the child; after a cancel or time-out its group had TERM and gets KILL when it
// lingers, so the call never outlives the helper by more than the grace time.
void Reap(pid_t pid, bool bEnding, CHelperRun& run)
{
    int nStatus = 0;
    const auto timeKill = Clock::now() + std::chrono::milliseconds(kTermGraceMs);
    bool bKilled = false;
    for (;;)
    {
        const pid_t nDone = waitpid(pid, &nStatus, bEnding && !bKilled ? WNOHANG : 0);
        if (nDone == pid)
            break;
        if (nDone < 0 && errno != EINTR)
            return;
        if (nDone == 0)
        {
            if (Clock::now() >= timeKill)
            {
                kill(-pid, SIGKILL);
                bKilled = true;
            }
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (WIFEXITED(nStatus))
    {
        run.bExitStatus = true;
        run.nExitStatus = WEXITSTATUS(nStatus);
    }
    // The helper's own children (find, stat) had the signal too; the call returns once none of
    // the group runs, so a cancelled search leaves nothing behind.
    const auto timeGiveUp = timeKill + std::chrono::milliseconds(kTermGraceMs);
    while (bEnding && GroupRuns(pid) && Clock::now() < timeGiveUp)
    {
        if (Clock::now() >= timeKill)
            kill(-pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
} // namespace

int CLocalHelperRunner::Run(const std::string& strRequest,
                            const std::function<void(const char*, size_t)>& fnStdout,
                            const std::atomic<int32_t>* pCancel, int nTimeoutMs, CHelperRun& run)
{
    run = CHelperRun();
    m_strLastError.clear();
    auto fnCancelled = [pCancel] { return pCancel && pCancel->load() != 0; };
    if (fnCancelled())
    {
        m_strLastError = "cancelled";
        return ssh::SSHR_E_CANCELLED;
    }
    CFd inRead, inWrite, outRead, outWrite, errRead, errWrite;
    if (!MakePipe(inRead, inWrite) || !MakePipe(outRead, outWrite) || !MakePipe(errRead, errWrite))
    {
        m_strLastError = Format("pipe: %s", strerror(errno));
        return ssh::SSHR_E_CHANNEL;
    }
    // The request is written before the helper starts; it must fit the pipe, which a request of
    // a few paths does by far.
    fcntl(inWrite.Get(), F_SETFL, O_NONBLOCK);
    if (write(inWrite.Get(), strRequest.data(), strRequest.size()) !=
        static_cast<ssize_t>(strRequest.size()))
    {
        m_strLastError = "the request does not fit the helper's input pipe";
        return ssh::SSHR_E_CHANNEL;
    }
    inWrite.Reset();

    const std::vector<std::string> arrArgs = HelperArguments();
    std::vector<char*> argv;
    for (const std::string& str : arrArgs)
        argv.push_back(const_cast<char*>(str.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inRead.Get(), 0);
    posix_spawn_file_actions_adddup2(&actions, outWrite.Get(), 1);
    posix_spawn_file_actions_adddup2(&actions, errWrite.Get(), 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A group of its own, so a cancel reaches find and every other process of the helper; the
    // signals a caller may ignore (a broken pipe) act as usual in the helper.
    sigset_t setDefault, setEmpty;
    sigemptyset(&setEmpty);
    sigemptyset(&setDefault);
    for (int nSignal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP})
        sigaddset(&setDefault, nSignal);
    posix_spawnattr_setsigdefault(&attr, &setDefault);
    posix_spawnattr_setsigmask(&attr, &setEmpty);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                        POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    const int nError = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    inRead.Reset();
    outWrite.Reset();
    errWrite.Reset();
    if (nError != 0)
    {
        m_strLastError = Format("%s: %s", argv[0], strerror(nError));
        return ssh::SSHR_E_CHANNEL;
    }
    run.bStarted = true;

    const bool bBounded = nTimeoutMs >= 0;
    const auto timeEnd = Clock::now() + std::chrono::milliseconds(bBounded ? nTimeoutMs : 0);
    std::vector<char> arrBuffer(64 * 1024);
    int nResult = ssh::SSHR_OK;
    bool bOut = true, bErr = true;
    while (bOut || bErr)
    {
        if (fnCancelled())
        {
            m_strLastError = "cancelled";
            nResult = ssh::SSHR_E_CANCELLED;
            break;
        }
        if (bBounded && Clock::now() >= timeEnd)
        {
            m_strLastError = "the helper did not finish within the time-out";
            nResult = ssh::SSHR_E_TIMEOUT;
            break;
        }
        pollfd fds[2] = {{bOut ? outRead.Get() : -1, POLLIN, 0},
                         {bErr ? errRead.Get() : -1, POLLIN, 0}};
        if (poll(fds, 2, kSliceMs) < 0)
        {
            if (errno == EINTR)
                continue;
            m_strLastError = Format("poll: %s", strerror(errno));
            nResult = ssh::SSHR_E_IO;
            break;
        }
        if (bOut && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
        {
            const ssize_t n = read(outRead.Get(), arrBuffer.data(), arrBuffer.size());
            if (n > 0)
                fnStdout(arrBuffer.data(), static_cast<size_t>(n));
            else if (n == 0 || errno != EINTR)
                bOut = false;
        }
        if (bErr && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
        {
            const ssize_t n = read(errRead.Get(), arrBuffer.data(), arrBuffer.size());
            if (n > 0)
                run.strStderr.append(
                    arrBuffer.data(),
                    std::min(static_cast<size_t>(n),
                             kStderrKeep - std::min(kStderrKeep, run.strStderr.size())));
            else if (n == 0 || errno != EINTR)
                bErr = false;
        }
    }
    const bool bEnding = nResult != ssh::SSHR_OK;
    if (bEnding)
        kill(-pid, SIGTERM);
    outRead.Reset();
    errRead.Reset();
    Reap(pid, bEnding, run);
    return nResult;
}

CSshHelperRunner::CSshHelperRunner(std::unique_ptr<ssh::CSshShell> pShell)
    : m_pShell(std::move(pShell))
{
}

CSshHelperRunner::~CSshHelperRunner()
{
    m_pShell->Close();
}

int CSshHelperRunner::Run(const std::string& strRequest,
                          const std::function<void(const char*, size_t)>& fnStdout,
                          const std::atomic<int32_t>* pCancel, int nTimeoutMs, CHelperRun& run)
{
    run = CHelperRun();
    ssh::CExecRequest request;
    request.strCommand = HelperCommand();
    request.strStdin = strRequest;
    request.fnStdout = fnStdout;
    request.pCancel = pCancel;
    // 0 would mean the session's own time-out; a bounded wait of 0 ms is never asked for.
    request.nTimeoutMs = nTimeoutMs < 0 ? -1 : std::max(1, nTimeoutMs);
    ssh::CExecResult result;
    const int nRc = m_pShell->Exec(request, result);
    run.bStarted = result.bStarted;
    run.bExitStatus = result.bExitStatus;
    run.nExitStatus = result.nExitStatus;
    run.strStderr = std::move(result.strStderr);
    return nRc;
}

std::string CSshHelperRunner::LastError() const
{
    return m_pShell->LastError();
}
} // namespace qv::wmi
