/*
 * Holds the platform helpers of the shell code: the XDG folders taken from the environment, the
 * program's own path, starting programs, and whole-file reads and atomic writes. RunProgram and
 * ShellOpen both start programs through Spawn. Spawn gives the child /dev/null for stdin and
 * stderr, and either /dev/null or a given descriptor for stdout. RunProgram waits with a deadline
 * and collects output, while ShellOpen reaps its child on a detached thread.
 */
#include "platform/shell/Shell.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace qv::shell
{
namespace
{
std::filesystem::path Home()
{
    const char* psz = std::getenv("HOME");
    // An unset or empty HOME falls back to the root folder, so the defaults become /.config and
    // /.local/share.
    return psz && *psz ? psz : "/";
}

std::filesystem::path EnvFolder(const char* pszName, const std::filesystem::path& pathDefault)
{
    // XDG base directories must be absolute; a relative one is ignored.
    const char* psz = std::getenv(pszName);
    return psz && *psz == '/' ? std::filesystem::path(psz) : pathDefault;
}

int Spawn(const std::vector<std::string>& arrArgs, int nStdoutFd, pid_t& pid)
{
    if (arrArgs.empty())
        return -1;
    std::vector<char*> argv;
    for (const std::string& str : arrArgs)
        argv.push_back(const_cast<char*>(str.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (nStdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, nStdoutFd, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // posix_spawnp searches PATH for argv[0] and returns an error number rather than setting
    // errno; every failure maps to -1.
    int nRc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return nRc == 0 ? 0 : -1;
}
} // namespace

CXdgDirs CXdgDirs::FromEnvironment()
{
    return {EnvFolder("XDG_CONFIG_HOME", Home() / ".config"),
            EnvFolder("XDG_DATA_HOME", Home() / ".local" / "share")};
}

std::string GetProgramPath()
{
    std::error_code ec;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Any error, for example when /proc is not mounted, gives the empty string.
    return ec ? std::string() : path.string();
}

int RunProgram(const std::vector<std::string>& arrArgs, int nTimeoutMs, std::string* pOutput)
{
    int fds[2] = {-1, -1};
    // The pipe is made only when output is wanted; O_CLOEXEC keeps both ends out of the child
    // except for the dup2 copy.
    if (pOutput && pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = 0;
    int nRc = Spawn(arrArgs, pOutput ? fds[1] : -1, pid);
    // The parent closes its write end at once, so the read end reaches end of file when the
    // child's copy is gone.
    if (pOutput)
        close(fds[1]);
    if (nRc != 0)
    {
        if (pOutput)
            close(fds[0]);
        return -1;
    }
    // The deadline uses the steady clock, so changes of the wall clock neither shorten nor extend
    // it.
    auto timeEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    int nStatus = 0;
    bool bKilled = false;
    bool bPipeOpen = pOutput != nullptr;
    for (;;)
    {
        if (bPipeOpen)
        {
            pollfd pfd{fds[0], POLLIN, 0};
            // Waits up to 50 ms for output; reading while waiting keeps a child that has filled
            // the pipe from blocking forever.
            if (poll(&pfd, 1, 50) > 0)
            {
                char buf[4096];
                ssize_t n = read(fds[0], buf, sizeof buf);
                if (n > 0)
                    pOutput->append(buf, static_cast<size_t>(n));
                else
                    bPipeOpen = false;
            }
        }
        // WNOHANG keeps the loop reading and watching the deadline, and the loop ends only when
        // the child is reaped.
        pid_t r = waitpid(pid, &nStatus, WNOHANG);
        if (r == pid)
            break;
        if (std::chrono::steady_clock::now() > timeEnd && !bKilled)
        {
            // After SIGKILL the loop keeps waiting until the child is reaped, so no zombie is
            // left.
            kill(pid, SIGKILL);
            bKilled = true;
        }
        // With no pipe to poll, each round sleeps 10 ms so the loop does not spin.
        if (!bPipeOpen)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (pOutput)
    {
        // What the program wrote just before it ended.
        char buf[4096];
        ssize_t n;
        int nFlags = fcntl(fds[0], F_GETFL);
        // Non-blocking, so the last drain stops when the pipe is empty. It does not wait for a
        // process that still holds the write end, such as one the program started.
        fcntl(fds[0], F_SETFL, nFlags | O_NONBLOCK);
        while (bPipeOpen && (n = read(fds[0], buf, sizeof buf)) > 0)
            pOutput->append(buf, static_cast<size_t>(n));
        close(fds[0]);
    }
    // A child reaped after the kill reports -2, even if it exited normally.
    if (bKilled || !WIFEXITED(nStatus))
        return -2;
    return WEXITSTATUS(nStatus);
}

int ShellOpen(const std::string& strTarget)
{
    pid_t pid = 0;
    if (Spawn({"xdg-open", strTarget}, -1, pid) != 0)
        return -1;
    // xdg-open hands the target over and ends soon; reap it on a thread of its own so no zombie
    // stays behind and the caller (a window) does not wait.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    return 0;
}

int WriteFileAtomic(const std::filesystem::path& path, const std::string& strContent)
{
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec)
        return -1;
    std::filesystem::path pathTemp = path;
    // The pid suffix keeps two processes writing the same file from sharing one temporary file.
    // Beside the target, the temporary file stays on the same filesystem for rename.
    pathTemp += ".tmp-" + std::to_string(getpid());
    int fd = open(pathTemp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return -2;
    size_t nDone = 0;
    while (nDone < strContent.size())
    {
        ssize_t n = write(fd, strContent.data() + nDone, strContent.size() - nDone);
        // A zero or failed write stops the loop, and the short count then fails the size check
        // below.
        if (n <= 0)
            break;
        nDone += static_cast<size_t>(n);
    }
    // fsync puts the content on disk before the rename makes it visible.
    bool bOk = nDone == strContent.size() && fsync(fd) == 0;
    close(fd);
    if (!bOk)
    {
        unlink(pathTemp.c_str());
        return -2;
    }
    // POSIX rename replaces the target in one step, which gives readers the old or the new file.
    if (rename(pathTemp.c_str(), path.c_str()) != 0)
    {
        unlink(pathTemp.c_str());
        return -3;
    }
    return 0;
}

bool ReadTextFile(const std::filesystem::path& path, std::string& strContent)
{
    // Binary mode keeps the bytes as they are; an existing empty file gives an empty string and
    // true.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    strContent = ss.str();
    return true;
}
} // namespace qv::shell
