// Shutting down or restarting a host: `shutdown` run over an SSH session of its own, through
// sudo where the account is not root, with the password (when there is one) on the channel's
// standard input and never in a command line.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ssh/SshShell.h"

namespace qv::shutdown
{
// shutdown counts whole minutes; a longer wait than a day is taken for a typing mistake.
inline constexpr int kMaxShutdownSeconds = 86400;

struct CShutdownOptions
{
    bool bRestart = false;
    bool bMessage = false; // show strMessage and wait nSeconds; otherwise at once, no message
    int nSeconds = 0;
    std::string strMessage;
};

// Whole seconds from 0 to kMaxShutdownSeconds, digits only (blanks around are allowed); false
// with a text for the user otherwise.
bool ParseShutdownSeconds(const std::string& strText, int& nSeconds, std::string& strError);

// The arguments after `shutdown`: -r or -h, then "now" or "+MINUTES" (seconds rounded up, so a
// host never goes down before the time announced), then the message when there is one.
std::vector<std::string> ShutdownArguments(const CShutdownOptions& options);

// The command texts sent to the host. Constant apart from the quoted arguments; bPassword: the
// password follows on standard input for sudo -S, else sudo must not ask (-n).
std::string RightCheckCommand(bool bPassword);
std::string ShutdownCommand(const CShutdownOptions& options, bool bPassword);

// A failure as the error box shows it: a code and the text for it.
struct CPlatformError
{
    uint32_t nCode = 0;
    std::string strMessage; // empty: "No additional error message."
};

// The codes this module gives, with their fixed texts.
enum : uint32_t
{
    SDE_ACCESS_DENIED = 5,        // sudo refused, or the account may not run shutdown
    SDE_NETWORK_PATH = 53,        // the host's name does not resolve or its SSH port refuses
    SDE_OPERATION_ABORTED = 995,  // cancelled
    SDE_LOGON_FAILURE = 1326,     // the SSH server refused the credentials
    SDE_TIMEOUT = 1460,           // no answer within the time-out
    SDE_SERVER_UNAVAILABLE = 1722 // any other failure of the SSH session (host key, lost link)
};
std::string PlatformErrorText(uint32_t nCode);

// "%s\n\n%s (error: 0x%08X)": the worker's text, the error's text (or "No additional error
// message."), the code.
std::string SystemErrorBoxText(const std::string& strText, const CPlatformError& error);

// The error of a failed SSH step: its code by kind, the transport's own text after the code's.
CPlatformError SshError(int nSshResult, const std::string& strDetail);

// Whether a command's standard error is sudo refusing (wrong or missing password, no rights),
// as opposed to the command itself failing.
bool IsSudoRefusal(const std::string& strStderr);

enum ShutdownResult : int
{
    SDR_DONE = 0,
    SDR_NOT_CONFIRMED = 1, // the channel ended without an exit status (often: the host went down)
    SDR_E_LOGON = -1,      // the SSH server refused the credentials
    SDR_E_CONNECT = -2,    // no session (unreachable, host key, time-out)
    SDR_E_RIGHT = -3,      // the account may not run shutdown
    SDR_E_FAILED = -4,     // shutdown ran and failed, or sudo refused it
    SDR_E_CANCELLED = -5,
};

// One host's shutdown, step by step on one session: Connect, CheckRight, Initiate. Each step
// returns SDR_* and leaves the failure in LastError(). Not thread-safe; one per host and worker.
class CRemoteShutdown
{
public:
    explicit CRemoteShutdown(ssh::CSshTarget target);
    ~CRemoteShutdown();
    CRemoteShutdown(const CRemoteShutdown&) = delete;
    CRemoteShutdown& operator=(const CRemoteShutdown&) = delete;

    // pCancel ends the wait for a host that has not answered yet within 100 ms.
    int Connect(const std::atomic<int32_t>* pCancel);
    // The account is root, or sudo lets it run shutdown (it is asked, never changed).
    int CheckRight();
    // Runs shutdown to its end: once sent it is not cancelled.
    int Initiate(const CShutdownOptions& options);
    const CPlatformError& LastError() const { return m_error; }

private:
    int Fail(int nResult, const CPlatformError& error);

    ssh::CSshTarget m_target;
    ssh::CSshShell m_shell;
    CPlatformError m_error;
};
} // namespace qv::shutdown
