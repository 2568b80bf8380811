/*
 * Shuts down or restarts a remote Unix host over SSH and turns each outcome into a result code and
 * an error text. CRemoteShutdown is used in order: Connect opens the session, CheckRight checks
 * that shutdown may be run, and Initiate runs shutdown. CheckRight does this with sudo -l unless
 * the account is already root. Each failure stores its CPlatformError in m_error through Fail. The
 * free functions build the shell commands, parse the delay text and pick the reason line out of
 * sudo's standard error.
 */
#include "platform/shutdown/RemoteShutdown.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "common/StringFormat.h"

namespace qv::shutdown
{
namespace
{
// sudo's own refusals, as it words them; anything else on standard error is the command's.
constexpr const char* kSudoRefusals[] = {
    "incorrect password",      "password is required",  "no password was provided",
    "not in the sudoers file", "may not run sudo",      "is not allowed to execute",
    "a terminal is required",  "is not in the sudoers", "Sorry, try again",
};

std::string Trimmed(std::string str)
{
    // Trailing CR and LF are removed too, so CRLF output matches like LF output; at the front,
    // only blanks and tabs are removed.
    while (!str.empty() &&
           (str.back() == ' ' || str.back() == '\t' || str.back() == '\r' || str.back() == '\n'))
        str.pop_back();
    size_t n = str.find_first_not_of(" \t");
    return n == std::string::npos ? std::string() : str.substr(n);
}

std::vector<std::string> Lines(const std::string& strText)
{
    std::vector<std::string> arr;
    size_t nStart = 0;
    // Each line is trimmed and empty lines are skipped, so output that is only blank gives an
    // empty list.
    while (nStart < strText.size())
    {
        size_t nEnd = strText.find('\n', nStart);
        if (nEnd == std::string::npos)
            nEnd = strText.size();
        std::string strLine = Trimmed(strText.substr(nStart, nEnd - nStart));
        if (!strLine.empty())
            arr.push_back(strLine);
        nStart = nEnd + 1;
    }
    return arr;
}

bool IsRefusalLine(const std::string& strLine)
{
    // A case-sensitive substring match anywhere in the line.
    return std::any_of(std::begin(kSudoRefusals), std::end(kSudoRefusals),
                       [&](const char* psz) { return strLine.find(psz) != std::string::npos; });
}

// The line that says why: sudo's refusal where there is one (it may follow "Sorry, try
// again."), else the first line the command wrote.
std::string ReasonLine(const std::string& strStderr)
{
    const std::vector<std::string> arrLines = Lines(strStderr);
    // The search runs from the last line backwards, so the final refusal wins; "Sorry, try again"
    // lines are passed over. Example: "Sorry, try again." followed by a line with "incorrect
    // password" gives the second line.
    for (auto it = arrLines.rbegin(); it != arrLines.rend(); ++it)
        if (IsRefusalLine(*it) && it->find("Sorry, try again") == std::string::npos)
            return *it;
    // With no refusal, the first non-empty line stands for the command's own error; a lone "Sorry,
    // try again" line also ends up here.
    return arrLines.empty() ? std::string() : arrLines.front();
}

CPlatformError WithDetail(uint32_t nCode, const std::string& strDetail)
{
    std::string strText = PlatformErrorText(nCode);
    // The detail follows the fixed text after a blank; for a code without a text, the detail
    // stands alone.
    if (!strDetail.empty())
        strText += (strText.empty() ? "" : " ") + strDetail;
    return {nCode, strText};
}
} // namespace

bool ParseShutdownSeconds(const std::string& strText, int& nSeconds, std::string& strError)
{
    const std::string str = Trimmed(strText);
    // At most nine digits, so stol cannot overflow. Signs, inner blanks and decimals fail, while
    // outer blanks were trimmed: " 90 " gives 90 and "1e3" fails.
    const bool bDigits =
        !str.empty() && str.size() <= 9 &&
        std::all_of(str.begin(), str.end(), [](char c) { return c >= '0' && c <= '9'; });
    const long nValue = bDigits ? std::stol(str) : -1;
    if (!bDigits || nValue > kMaxShutdownSeconds)
    {
        strError = Format("The number of seconds must be a whole number from 0 to %d.",
                          kMaxShutdownSeconds);
        return false;
    }
    nSeconds = static_cast<int>(nValue);
    return true;
}

std::vector<std::string> ShutdownArguments(const CShutdownOptions& options)
{
    std::vector<std::string> arr{options.bRestart ? "-r" : "-h"};
    // The delay applies only together with a message; without one the shutdown is "now".
    const int nSeconds =
        options.bMessage ? std::clamp(options.nSeconds, 0, kMaxShutdownSeconds) : 0;
    // shutdown takes whole minutes, so seconds are rounded up: 1 to 60 gives +1, 61 gives +2 and 0
    // gives now.
    arr.push_back(nSeconds == 0 ? std::string("now") : "+" + std::to_string((nSeconds + 59) / 60));
    if (options.bMessage && !options.strMessage.empty())
        arr.push_back(options.strMessage);
    return arr;
}

std::string RightCheckCommand(bool bPassword)
{
    // Root needs no sudo: it prints "root" and exits with 0. With a password, -k drops any cached
    // login so the password on stdin is checked, -S reads that password from stdin, and -p ''
    // silences the prompt. Without a password, -n fails instead of asking.
    return std::string("if [ \"$(id -u)\" = 0 ]; then echo root; else sudo ") +
           (bPassword ? "-k -S -p ''" : "-n") + " -l -- shutdown; fi";
}

std::string ShutdownCommand(const CShutdownOptions& options, bool bPassword)
{
    std::string strArgs;
    // Each argument is shell-quoted, so a message with blanks or quotes stays one argument.
    for (const std::string& str : ShutdownArguments(options))
        strArgs += " " + ssh::ShellQuote(str);
    // exec replaces the remote shell, so the status seen over SSH is that of shutdown or sudo. The
    // -- ends sudo's options.
    return "if [ \"$(id -u)\" = 0 ]; then exec shutdown" + strArgs + "; else exec sudo " +
           (bPassword ? "-k -S -p ''" : "-n") + " -- shutdown" + strArgs + "; fi";
}

std::string PlatformErrorText(uint32_t nCode)
{
    // A code without a text gives an empty string, and WithDetail then uses the detail alone.
    switch (nCode)
    {
    case SDE_ACCESS_DENIED:
        return "Access is denied.";
    case SDE_NETWORK_PATH:
        return "The network path was not found.";
    case SDE_OPERATION_ABORTED:
        return "The I/O operation has been aborted because of either a thread exit or an "
               "application request.";
    case SDE_LOGON_FAILURE:
        return "The user name or password is incorrect.";
    case SDE_TIMEOUT:
        return "This operation returned because the timeout period expired.";
    case SDE_SERVER_UNAVAILABLE:
        return "The RPC server is unavailable.";
    default:
        return {};
    }
}

std::string SystemErrorBoxText(const std::string& strText, const CPlatformError& error)
{
    const std::string strMessage = Trimmed(error.strMessage);
    // The code is printed as eight hex digits, so 42 shows as 0x0000002A; an empty message is
    // replaced by the fixed text.
    return Format("%s\n\n%s (error: 0x%08X)", strText.c_str(),
                  strMessage.empty() ? "No additional error message." : strMessage.c_str(),
                  error.nCode);
}

CPlatformError SshError(int nSshResult, const std::string& strDetail)
{
    switch (nSshResult)
    {
    case ssh::SSHR_E_RESOLVE:
    case ssh::SSHR_E_CONNECT:
        return WithDetail(SDE_NETWORK_PATH, strDetail);
    case ssh::SSHR_E_AUTH:
        return WithDetail(SDE_LOGON_FAILURE, strDetail);
    case ssh::SSHR_E_TIMEOUT:
        return WithDetail(SDE_TIMEOUT, strDetail);
    case ssh::SSHR_E_CANCELLED:
        // A cancellation carries only the fixed text, without detail.
        return WithDetail(SDE_OPERATION_ABORTED, {});
    default:
        // Every other SSH result, I/O failures included, reads as an unavailable server.
        return WithDetail(SDE_SERVER_UNAVAILABLE, strDetail);
    }
}

bool IsSudoRefusal(const std::string& strStderr)
{
    const std::vector<std::string> arrLines = Lines(strStderr);
    return std::any_of(arrLines.begin(), arrLines.end(), IsRefusalLine);
}

CRemoteShutdown::CRemoteShutdown(ssh::CSshTarget target) : m_target(std::move(target)) {}

CRemoteShutdown::~CRemoteShutdown()
{
    m_shell.Close();
    // The stored password is overwritten with zeros when the object is destroyed.
    std::fill(m_target.strPassword.begin(), m_target.strPassword.end(), '\0');
}

int CRemoteShutdown::Fail(int nResult, const CPlatformError& error)
{
    m_error = error;
    return nResult;
}

int CRemoteShutdown::Connect(const std::atomic<int32_t>* pCancel)
{
    // A copy carries the cancel flag and leaves m_target unchanged; the copy's password is zeroed
    // once OpenSession returns.
    ssh::CSshTarget target = m_target;
    target.pCancel = pCancel;
    const int nRc = m_shell.OpenSession(target);
    std::fill(target.strPassword.begin(), target.strPassword.end(), '\0');
    if (nRc == ssh::SSHR_OK)
        return SDR_DONE;
    const CPlatformError error = SshError(nRc, m_shell.LastError());
    if (nRc == ssh::SSHR_E_CANCELLED)
        return Fail(SDR_E_CANCELLED, error);
    // Authentication failures are told apart from every other connection failure.
    return Fail(nRc == ssh::SSHR_E_AUTH ? SDR_E_LOGON : SDR_E_CONNECT, error);
}

int CRemoteShutdown::CheckRight()
{
    ssh::CExecRequest request;
    request.strCommand = RightCheckCommand(m_target.bUsePassword);
    // sudo -S reads the password from standard input, and the newline ends it.
    if (m_target.bUsePassword)
        request.strStdin = m_target.strPassword + "\n";
    ssh::CExecResult result;
    const int nRc = m_shell.Exec(request, result);
    // The request's copy of the password is zeroed right after Exec.
    std::fill(request.strStdin.begin(), request.strStdin.end(), '\0');
    if (nRc != ssh::SSHR_OK)
        return Fail(SDR_E_CONNECT, SshError(nRc, m_shell.LastError()));
    // Status 0 means the account is root, or sudo -l allowed shutdown.
    if (result.bExitStatus && result.nExitStatus == 0)
        return SDR_DONE;
    // No exit status means the channel ended before the check finished, which counts as a
    // connection failure.
    if (!result.bExitStatus)
        return Fail(SDR_E_CONNECT,
                    SshError(ssh::SSHR_E_IO, "the connection ended during the rights check"));
    // sudo -l names no reason when the command is simply not allowed.
    const std::string strReason = ReasonLine(result.strStderr);
    return Fail(SDR_E_RIGHT,
                WithDetail(SDE_ACCESS_DENIED,
                           strReason.empty() ? "The account may not run shutdown." : strReason));
}

int CRemoteShutdown::Initiate(const CShutdownOptions& options)
{
    ssh::CExecRequest request;
    request.strCommand = ShutdownCommand(options, m_target.bUsePassword);
    if (m_target.bUsePassword)
        request.strStdin = m_target.strPassword + "\n";
    ssh::CExecResult result;
    const int nRc = m_shell.Exec(request, result);
    std::fill(request.strStdin.begin(), request.strStdin.end(), '\0');
    if (nRc != ssh::SSHR_OK)
    {
        // Sent, and then the session broke: whether the host took it is unknown.
        if (result.bStarted && (nRc == ssh::SSHR_E_IO || nRc == ssh::SSHR_E_TIMEOUT))
            return Fail(SDR_NOT_CONFIRMED, SshError(nRc, m_shell.LastError()));
        return Fail(SDR_E_FAILED, SshError(nRc, m_shell.LastError()));
    }
    // When the host sent an exit signal, its name goes into the detail.
    if (!result.bExitStatus)
        return Fail(SDR_NOT_CONFIRMED,
                    SshError(ssh::SSHR_E_IO, result.strExitSignal.empty()
                                                 ? "the connection ended without an exit status"
                                                 : "ended by signal " + result.strExitSignal));
    if (result.nExitStatus == 0)
        return SDR_DONE;
    // A sudo refusal maps to access denied; any other nonzero status becomes the error code
    // itself, with the first line of standard error as the message.
    if (IsSudoRefusal(result.strStderr))
        return Fail(SDR_E_FAILED, WithDetail(SDE_ACCESS_DENIED, ReasonLine(result.strStderr)));
    return Fail(SDR_E_FAILED,
                {static_cast<uint32_t>(result.nExitStatus), ReasonLine(result.strStderr)});
}
} // namespace qv::shutdown
