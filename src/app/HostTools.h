#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/shell/Spawn.h"

namespace qv
{
class IMessageTarget;

// The host menu's remote tools, by command id.
enum HostTool : int32_t
{
    HT_REMOTE_DESKTOP = 32781,
    HT_EVENT_VIEWER = 32782,
    HT_COMPUTER_MANAGEMENT = 32783,
    HT_SHARED_FOLDERS = 32784,
    HT_SERVICES = 32785,
};

inline constexpr const char* kMsgRdpNotInstalled = "Remote Desktop Connection is not installed.";
inline constexpr const char* kMsgRdpFailed =
    "Failed to execute '%s' for remote desktop connection.";
inline constexpr const char* kMsgEventViewerFailed =
    "Failed to view remote event log for host '%s'.";
inline constexpr const char* kMsgComputerManagementFailed =
    "Failed to open remote computer management for host '%s'.";
inline constexpr const char* kMsgServicesFailed =
    "Failed to open remote service management for host '%s'.";
inline constexpr const char* kMsgSharedFoldersFailed =
    "Failed to open remote shared folder management for host '%s'.";
inline constexpr const char* kMsgCustomCommandFailed = "Failed to execute custom command '%s'.";

// The programs behind the tools; a test puts stand-ins of the same names first on PATH.
inline constexpr const char* kRdpClient = "xfreerdp";
inline constexpr const char* kTerminal = "x-terminal-emulator";
inline constexpr const char* kOpener = "xdg-open";
// The web console's port on the host (its systemd socket's default).
inline constexpr int kWebConsolePort = 9090;

// What a tool needs of a host, copied under the host's lock.
struct CToolHost
{
    std::string strName;
    std::string strAddress;
    bool bLogin = false;
    std::string strUser;
    std::string strPassword;
};

// A host name (RFC 1123 labels, also with '_' as local networks use it) or a numeric IPv4 or
// IPv6 address; nothing that a program could read as an option or a shell as syntax.
bool IsHostText(const std::string& strText);

// A tool's program run, ready to start, with the text shown when it fails.
struct CToolLaunch
{
    shell::CSpawnRequest request;
    // The command line as the user reads it (arguments joined by blanks), for messages.
    std::string strCommandLine;
    std::string strFailure;
    // xdg-open ends once it has handed the address over, and its exit status says whether that
    // worked; the terminal and the remote desktop client run for the session, and theirs do not.
    bool bReportExit = false;
    // The icon of the box that shows a failure known only when the program ends.
    unsigned nFailureIcon = 0x30; // MB_ICONWARNING
};

// Opening a document or address with the desktop's application (xdg-open); strFailure is shown
// when xdg-open cannot start or says it failed.
CToolLaunch OpenLaunch(const std::string& strTarget, const std::string& strFailure,
                       unsigned nFailureIcon);

// Builds the tool's run for the host. strAskpass is the program that hands a password from a
// descriptor to ssh (empty: none, the tool asks itself). False, with the tool's failure text in
// launch.strFailure, when the host's text is refused.
bool BuildToolLaunch(HostTool tool, const CToolHost& host, const std::string& strAskpass,
                     CToolLaunch& launch);

// Splits a command template into words: blanks separate words; "double quotes" keep blanks and
// take \" and \\; 'single quotes' keep everything; a backslash outside quotes takes the next
// character as it is. $NAME and ${NAME} outside single quotes are replaced with the variable's
// value from fnGetEnv (unset: empty). False with strError for an unmatched quote.
bool SplitCommandWords(const std::string& strTemplate,
                       const std::function<const char*(const std::string&)>& fnGetEnv,
                       std::vector<std::string>& arrWords, std::string& strError);

// The custom command: the template split into words (its environment variables expanded), then
// every "#HOSTNAME#" and "#HOSTIP#" inside a word replaced by the host's name and address, so
// host text never splits, quotes or expands. launch.strCommandLine is the template with the
// tags replaced. False with the failure text when the template does not split or the host's
// text is refused.
bool BuildCustomCommand(const std::string& strTemplate, const CToolHost& host,
                        const std::function<const char*(const std::string&)>& fnGetEnv,
                        CToolLaunch& launch);

// Starts a built run. Empty when it started; otherwise the text to show (with a warning icon).
// A failure known only when the program ends (xdg-open's exit status) is posted to pTarget as
// WM_SHOW_ERROR with nLParam the launch's icon (null target: the main target of that moment). A
// run that failed to build is not started.
std::string StartToolLaunch(const CToolLaunch& launch, IMessageTarget* pTarget);
// The Remote Desktop texts: not installed, or the command line that failed.
std::string RemoteDesktopFailure(int nSpawnResult, const std::string& strCommandLine);
} // namespace qv
