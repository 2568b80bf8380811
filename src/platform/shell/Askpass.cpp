/*
 * Passes a password from a descriptor to ssh through its askpass mechanism. The wrapper reads the
 * password and listens on an abstract Unix socket with a random name. It then starts the program
 * with that name and itself as SSH_ASKPASS, and polls the socket while the child runs, handing the
 * password to same-user peers up to kAskpassAnswers times. The askpass run connects to that socket
 * and prints what it reads. Other prompts, a missing socket or an empty answer fall back to asking
 * on /dev/tty.
 */
#include "platform/shell/Askpass.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/shell/Spawn.h"

extern char** environ;

namespace qv::shell
{
namespace
{
void Wipe(std::string& str)
{
    // Writing through a volatile pointer keeps the zeroing from being dropped as a dead store
    // before the clear.
    volatile char* p = str.data();
    for (size_t i = 0; i < str.size(); ++i)
        p[i] = 0;
    str.clear();
}

bool WriteAll(int fd, const std::string& str)
{
    size_t nDone = 0;
    while (nDone < str.size())
    {
        // Loops over partial writes and retries on EINTR; an error or a zero-byte write returns
        // false.
        ssize_t n = write(fd, str.data() + nDone, str.size() - nDone);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        nDone += static_cast<size_t>(n);
    }
    return true;
}

std::string ReadAll(int fd, size_t nLimit)
{
    std::string str;
    char buf[256];
    for (;;)
    {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        // A chunk that would pass nLimit is dropped and reading stops: with nLimit 4096, an input
        // of 4100 bytes returns the first 4096, which are 16 full chunks.
        if (n <= 0 || str.size() + static_cast<size_t>(n) > nLimit)
            break;
        str.append(buf, static_cast<size_t>(n));
    }
    std::memset(buf, 0, sizeof buf);
    return str;
}

// An abstract socket address (Linux): no file is made, the name goes with the last close.
socklen_t AbstractAddress(const std::string& strName, sockaddr_un& addr)
{
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // sun_path[0] stays 0, which marks the abstract namespace, and the name follows, cut to fit.
    // The returned length counts exactly the family, the leading 0 and the name, because trailing
    // bytes would become part of the name.
    const size_t n = std::min(strName.size(), sizeof addr.sun_path - 1);
    std::memcpy(addr.sun_path + 1, strName.data(), n);
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

bool SameUser(int fd)
{
    ucred cred{};
    socklen_t nLen = sizeof cred;
    // SO_PEERCRED gives the credentials of the connecting process; only a peer with the same real
    // user id is accepted.
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &nLen) == 0 && cred.uid == getuid();
}

// The question asked on the terminal; echo off for a password.
int AskOnTerminal(const std::string& strPrompt)
{
    // /dev/tty reaches the user even though standard output goes back to ssh; with no terminal,
    // the run fails with 1.
    int fd = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return 1;
    WriteAll(fd, strPrompt);
    termios saved{};
    const bool bSecret = IsPasswordPrompt(strPrompt) && tcgetattr(fd, &saved) == 0;
    if (bSecret)
    {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also discards input typed before the prompt. Echo is turned off only when the
        // old settings could be saved for restoring.
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    std::string strAnswer;
    char c = 0;
    while (read(fd, &c, 1) == 1 && c != '\n')
        strAnswer += c;
    if (bSecret)
    {
        tcsetattr(fd, TCSAFLUSH, &saved);
        // The user's Enter was not echoed, so a newline is written to move past the prompt.
        WriteAll(fd, "\n");
    }
    close(fd);
    const bool bOk = WriteAll(1, strAnswer + "\n");
    Wipe(strAnswer);
    return bOk ? 0 : 1;
}
} // namespace

bool IsPasswordPrompt(const std::string& strPrompt)
{
    std::string str;
    for (char c : strPrompt)
        str += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // "user@host's password: " and the keyboard-interactive "Password: ".
    return str.find("password") != std::string::npos && str.find("yes/no") == std::string::npos;
}

int RunAskpassWrapper(int nFd, const std::string& strSelf,
                      const std::vector<std::string>& arrProgram)
{
    std::string strPassword = ReadAll(nFd, 4096);
    close(nFd);
    if (arrProgram.empty())
    {
        Wipe(strPassword);
        return 254;
    }
    // 16 random bytes become 32 hex digits, so other processes cannot guess the socket name.
    unsigned char bytes[16];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        return 254;
    std::string strName = "quorvane-askpass-";
    for (unsigned char b : bytes)
    {
        char sz[3];
        std::snprintf(sz, sizeof sz, "%02x", b);
        strName += sz;
    }
    int fdListen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr;
    const socklen_t nLen = AbstractAddress(strName, addr);
    if (fdListen < 0 || bind(fdListen, reinterpret_cast<sockaddr*>(&addr), nLen) != 0 ||
        listen(fdListen, 4) != 0)
    {
        Wipe(strPassword);
        return 254;
    }

    CSpawnRequest request;
    request.arrArgs = arrProgram;
    request.arrEnv = {std::string(kAskpassSocketVar) + "=" + strName, "SSH_ASKPASS=" + strSelf,
                      "SSH_ASKPASS_REQUIRE=force"};
    // ssh talks to the user in this terminal: standard input stays ours, not a pipe.
    std::vector<std::string> arrEnv = MergeEnvironment(request.arrEnv);
    std::vector<char*> argv, envp;
    for (const std::string& str : request.arrArgs)
        argv.push_back(const_cast<char*>(str.c_str()));
    argv.push_back(nullptr);
    for (std::string& str : arrEnv)
        envp.push_back(str.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp searches PATH for argv[0]. With no file actions, the child inherits this
    // process's standard descriptors.
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
    {
        close(fdListen);
        Wipe(strPassword);
        return 255;
    }
    int nAnswers = 0;
    int nStatus = 0;
    for (;;)
    {
        pollfd pfd{fdListen, POLLIN, 0};
        // The 200 ms timeout makes the loop check the child about five times a second even when
        // nobody connects.
        if (poll(&pfd, 1, 200) > 0)
        {
            int fd = accept4(fdListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
            {
                // Another user's process may find the name; it gets nothing.
                if (SameUser(fd) && nAnswers < kAskpassAnswers)
                {
                    ++nAnswers;
                    WriteAll(fd, strPassword);
                }
                close(fd);
                // Once the answers are used up, the password is wiped, so later connections read
                // nothing and the client asks on the terminal.
                if (nAnswers >= kAskpassAnswers)
                    Wipe(strPassword);
            }
        }
        const pid_t r = waitpid(pid, &nStatus, WNOHANG);
        // The loop ends when the child is reaped or when waitpid fails for a reason other than
        // EINTR.
        if (r == pid || (r < 0 && errno != EINTR))
            break;
    }
    close(fdListen);
    Wipe(strPassword);
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 255;
}

int RunAskpassClient(const std::string& strPrompt)
{
    const char* pszName = std::getenv(kAskpassSocketVar);
    // Only password prompts use the socket; a host key question, or a run outside the wrapper,
    // goes to the terminal.
    if (!IsPasswordPrompt(strPrompt) || !pszName || !*pszName)
        return AskOnTerminal(strPrompt);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr;
    const socklen_t nLen = AbstractAddress(pszName, addr);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), nLen) != 0)
    {
        if (fd >= 0)
            close(fd);
        return AskOnTerminal(strPrompt);
    }
    std::string strPassword = ReadAll(fd, 4096);
    close(fd);
    // The wrapper has answered already (a wrong password): the user types it.
    if (strPassword.empty())
        return AskOnTerminal(strPrompt);
    const bool bOk = WriteAll(1, strPassword + "\n");
    Wipe(strPassword);
    return bOk ? 0 : 1;
}
} // namespace qv::shell
