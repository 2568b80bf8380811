// SSH transport to a remote Linux host: one long-lived session per host with a persistent shell
// channel, plus a TCP reachability probe and shell quoting for commands built from user text.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace qv::ssh
{

// Prefixed SSHR_: libssh defines SSH_OK, SSH_ERROR and SSH_AGAIN as macros.
enum SshResult : int
{
    SSHR_OK = 0,
    SSHR_E_RESOLVE = -1,            // host name does not resolve
    SSHR_E_CONNECT = -2,            // refused / unreachable / connect time-out
    SSHR_E_HOSTKEY_CHANGED = -3,    // known host, different key: refused, known_hosts untouched
    SSHR_E_HOSTKEY_OTHER_TYPE = -4, // known host, key of another type: refused
    SSHR_E_KNOWNHOSTS_UNREADABLE = -5,
    SSHR_E_AUTH = -6,    // credentials refused
    SSHR_E_CHANNEL = -7, // channel/shell could not be opened
    SSHR_E_IO = -8,      // read/write failed, connection lost
    SSHR_E_TIMEOUT = -9, // no answer within the time-out
    SSHR_E_NOT_OPEN = -10,
    SSHR_E_CANCELLED = -11, // the caller's cancel flag was set; the channel was closed
    SSHR_E_NO_READER = -12, // the host cannot run the file reader (no perl): use Run()
};

struct CSshTarget
{
    std::string strHost;       // name or address
    int nPort = 0;             // 0: from ~/.ssh/config, else 22
    std::string strUser;       // empty: from ~/.ssh/config, else the current user
    std::string strPassword;   // used only when bUsePassword
    bool bUsePassword = false; // the host's login flag: user+password; else agent, then ~/.ssh keys
    int nTimeoutMs = 10000;
    std::string strSshDir; // empty: $HOME/.ssh (config, known_hosts, keys); tests set a temp dir
    // The file reader's interpreter, found in the host's PATH; tests name one the host lacks.
    std::string strPerl = "perl";
    // Set by another thread to give up on a host whose port has not answered yet: seen within
    // 100 ms (SSHR_E_CANCELLED). A host that answered is talked to until done or the time-out.
    const std::atomic<int32_t>* pCancel = nullptr;
};

// A one-shot command on an exec channel of its own. The command text is run by the remote user's
// shell: it must be constant text or built with ShellQuote; anything else travels on stdin.
struct CExecRequest
{
    std::string strCommand;
    std::string strStdin; // written whole, then end of file (a password for sudo -S, a request)
    // Standard output as it arrives, chunk by chunk; null: collected in CExecResult::strStdout.
    std::function<void(const char* pData, size_t nSize)> fnStdout;
    // Set by another thread to end the command: the remote process is sent TERM, the channel
    // closed, and Exec returns SSHR_E_CANCELLED within about 100 ms.
    const std::atomic<int32_t>* pCancel = nullptr;
    // 0: the target's time-out; negative: none (a long search ends by itself or by cancel).
    int nTimeoutMs = 0;
};

struct CExecResult
{
    bool bStarted = false; // the host took the command: after a failure it may have run
    std::string strStdout; // only without fnStdout
    std::string strStderr; // the first kExecStderrKeep bytes
    // The host reported how the command ended. A channel that closed without it (the host went
    // down, the session was killed) is not the same as status 0.
    bool bExitStatus = false;
    int nExitStatus = -1;
    // Set when the command was ended by a signal (its name, e.g. "KILL"); no exit status then.
    std::string strExitSignal;
};

inline constexpr size_t kExecStderrKeep = 16 * 1024;

// One long-lived session per host with one persistent /bin/sh channel (no login start-up files).
// Run() writes the script (once: the shell keeps recent scripts as functions and later runs
// call them), then reads its standard output up to an end-marker line. A broken
// channel or session is reopened transparently once per Run(). Thread-safe (internal lock), though
// normally used by one monitor thread.
// The shell is bash in POSIX mode where the host has it, else /bin/sh, in the C locale. It defines
// `qv_cat FILE...`, which prints text files like cat but without starting a process under bash
// (a fork of cat costs the host several times a whole collection); stops at a NUL byte, so binary
// files such as /proc/PID/cmdline need cat. A script must not call `exit`; its standard input is
// /dev/null and its standard error is kept apart from the output.
class CSshShell
{
public:
    CSshShell();
    ~CSshShell();
    CSshShell(const CSshShell&) = delete;
    CSshShell& operator=(const CSshShell&) = delete;

    int Open(const CSshTarget& target);
    // The session alone, without the persistent shell: for exec channels only (remote actions,
    // each on a session of its own so that a long command never stalls a monitor).
    int OpenSession(const CSshTarget& target);
    int Run(const std::string& strScript, std::string& strOutput);
    // Files and directory counts without the shell, from a second persistent channel on the same
    // session that runs FileReaderProgram() under the host's perl: a fraction of the host's cost
    // of the same work in a shell script. strItems is one line of space-separated items, each one
    //   PATH          every file the path names (globs: * ? [..] in any component, never
    //                 matching a dot name), as
    //                 "\n==> FILE <==\n" and its text; a file that cannot be opened is left out
    //   PATH=K1,K2    the same with only the lines whose first word is one of the keys (a *
    //                 in a key stands for any characters)
    //   @count        "\n==> @count <==\nN\n": the entries of /proc whose name starts with a digit
    //   @block        "\n==> @block <==\n" and /sys/block/* space-separated (the pattern when none)
    //   @fd=D1,D2     "\n==> @fd <==\n" and a line "DIR N" per directory the globs name, DIR
    //                 without its /fd, N its entries (0 when it cannot be listed)
    // SSHR_E_NO_READER when the host has no perl (remembered for the session); the caller then
    // uses Run() with a script of the same output.
    int Read(const std::string& strItems, std::string& strOutput);
    // A one-shot command on its own exec channel. SSHR_OK when the command ran to the end of its
    // channel (whether it reported an exit status is in the result); the session is reopened
    // once when it was found broken before anything was sent.
    int Exec(const CExecRequest& request, CExecResult& result);
    // The short form: stdout and exit status (-1 when the host reported none).
    int Exec(const std::string& strCommand, std::string& strStdout, int& nExitStatus);
    void Close();
    bool IsOpen() const;
    std::string
    LastError() const; // what and where, e.g. "10.77.1.10:22: host key changed (ssh-ed25519)"

private:
    struct CImpl;
    mutable std::recursive_mutex m_lock;
    std::unique_ptr<CImpl> m_pImpl;
};

// Non-blocking TCP connect with a time-out: 0 when the port accepted, negative otherwise
// (SSHR_E_CANCELLED within 100 ms of pCancel being set).
int ProbeTcpPort(const std::string& strAddress, int nPort, int nTimeoutMs,
                 const std::atomic<int32_t>* pCancel = nullptr);

// The transport's reachability probe: an immediate success for the workstation itself
// (qv::IsWorkstation), which needs no network, else ProbeTcpPort on the SSH port (nPort 0: 22).
int ProbeSshReachable(const std::string& strHost, int nPort, int nTimeoutMs);

// The reader program Read() runs: one line of perl, which reads requests "ID ITEM..." from
// standard input and answers each with the items' sections and "\nID\n", in one write.
const char* FileReaderProgram();

// Quotes a text for a POSIX shell command line (single quotes), so user text never changes a
// command.
std::string ShellQuote(const std::string& str);

} // namespace qv::ssh
