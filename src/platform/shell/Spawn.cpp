#include "platform/shell/Spawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

extern char** environ;

namespace qv::shell
{
namespace
{
// A pipe whose read end the program gets; the text is in it and the write end closed before
// the program starts, so the program reads the text and then end of file.
class CFilledPipe
{
public:
    ~CFilledPipe()
    {
        if (m_fdRead >= 0)
            close(m_fdRead);
    }
    bool Fill(const std::string& strText)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return false;
        m_fdRead = fds[0];
        // Non-blocking: a text larger than the pipe's buffer fails here instead of hanging.
        fcntl(fds[1], F_SETFL, O_NONBLOCK);
        size_t nDone = 0;
        while (nDone < strText.size())
        {
            ssize_t n = write(fds[1], strText.data() + nDone, strText.size() - nDone);
            if (n <= 0)
                break;
            nDone += static_cast<size_t>(n);
        }
        close(fds[1]);
        return nDone == strText.size();
    }
    int ReadEnd() const { return m_fdRead; }

private:
    int m_fdRead = -1;
};

std::string NameOf(const std::string& strEntry)
{
    return strEntry.substr(0, strEntry.find('='));
}
} // namespace

std::vector<std::string> MergeEnvironment(const std::vector<std::string>& arrEnv)
{
    std::vector<std::string> arr;
    for (char** pp = environ; pp && *pp; ++pp)
    {
        std::string str = *pp;
        bool bReplaced = false;
        for (const std::string& strEntry : arrEnv)
            bReplaced = bReplaced || NameOf(strEntry) == NameOf(str);
        if (!bReplaced)
            arr.push_back(std::move(str));
    }
    arr.insert(arr.end(), arrEnv.begin(), arrEnv.end());
    return arr;
}

int SpawnProgram(const CSpawnRequest& request, std::function<void(int nStatus)> fnExit)
{
    if (request.arrArgs.empty() || request.arrArgs[0].empty())
        return SP_NO_PROGRAM;
    if (request.nInputFd >= 0 && request.nInputFd < 3)
        return SP_PIPE;
    CFilledPipe stdinPipe, inputPipe;
    if (request.bStdinPipe && !stdinPipe.Fill(request.strStdin))
        return SP_PIPE;
    if (request.nInputFd >= 0 && !inputPipe.Fill(request.strFdInput))
        return SP_PIPE;

    std::vector<std::string> arrEnv = MergeEnvironment(request.arrEnv);
    std::vector<char*> argv, envp;
    for (const std::string& str : request.arrArgs)
        argv.push_back(const_cast<char*>(str.c_str()));
    argv.push_back(nullptr);
    for (std::string& str : arrEnv)
        envp.push_back(str.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (request.bStdinPipe)
        posix_spawn_file_actions_adddup2(&actions, stdinPipe.ReadEnd(), 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // dup2 clears close-on-exec on the copy.
    if (request.nInputFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, inputPipe.ReadEnd(), request.nInputFd);
    // Only the descriptors named here reach the program: one a library or our own parent left
    // open without close-on-exec would otherwise be inherited too.
    const int nFirstClosed = request.nInputFd >= 0 ? request.nInputFd + 1 : 3;
    for (int fd = 3; fd < nFirstClosed - 1; ++fd)
        posix_spawn_file_actions_addclose(&actions, fd);
    posix_spawn_file_actions_addclosefrom_np(&actions, nFirstClosed);
    // A session of its own: our terminal (if any) is not its terminal, and its signals do not reach
    // it.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int nError = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (nError != 0)
        return nError == ENOENT || nError == EACCES || nError == ENOTDIR ? SP_NOT_FOUND : SP_START;
    // The tool may run for hours (a terminal, a remote desktop); its thread only waits for it.
    try
    {
        std::thread(
            [pid, fnExit = std::move(fnExit)]
            {
                int nStatus = 0;
                while (waitpid(pid, &nStatus, 0) < 0 && errno == EINTR)
                {
                }
                if (fnExit)
                    fnExit(WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : kSpawnSignalled);
            })
            .detach();
    }
    catch (const std::system_error&)
    {
        // Started all the same; without a thread it stays a zombie until the program ends.
    }
    return SP_OK;
}
} // namespace qv::shell
