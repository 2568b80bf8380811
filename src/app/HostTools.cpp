/*
 * Builds and starts the programs behind the host menu's tools and the user's custom command. Each
 * builder fills a CToolLaunch with arguments, display text and failure text. It checks the host
 * text with IsHostText only after the failure text is set, so a refused host can still be
 * reported. StartToolLaunch spawns the arguments. It returns a failure at once, or, for runs that
 * report their exit, posts it later as WM_SHOW_ERROR.
 */
#include "app/HostTools.h"

#include <arpa/inet.h>

#include <cctype>

#include "common/MessageTarget.h"
#include "common/Messages.h"
#include "common/StringFormat.h"
#include "common/UserInterface.h"

namespace qv
{
namespace
{
// An id outside the five tools falls back to the custom command's text.
const char* FailureFormat(HostTool tool)
{
    switch (tool)
    {
    case HT_REMOTE_DESKTOP:
        return kMsgRdpFailed;
    case HT_EVENT_VIEWER:
        return kMsgEventViewerFailed;
    case HT_COMPUTER_MANAGEMENT:
        return kMsgComputerManagementFailed;
    case HT_SERVICES:
        return kMsgServicesFailed;
    case HT_SHARED_FOLDERS:
        return kMsgSharedFoldersFailed;
    }
    return kMsgCustomCommandFailed;
}

bool IsNumericAddress(const std::string& strText)
{
    // Sixteen bytes hold an IPv6 address, the larger of the two results.
    unsigned char buf[16];
    return inet_pton(AF_INET, strText.c_str(), buf) == 1 ||
           inet_pton(AF_INET6, strText.c_str(), buf) == 1;
}

// An address in a URL: IPv6 in brackets (RFC 3986 section 3.2.2).
std::string UrlHost(const std::string& strHost)
{
    // Any colon marks IPv6: "fe80::1" becomes "[fe80::1]", while names and IPv4 addresses pass
    // unchanged.
    return strHost.find(':') != std::string::npos ? "[" + strHost + "]" : strHost;
}

// RFC 3986 userinfo: unreserved characters stay, everything else is percent-encoded.
std::string UrlEncodeUser(const std::string& strUser)
{
    std::string out;
    // Reading bytes as unsigned gives two hex digits for any byte: "a b@c" becomes "a%20b%40c".
    for (unsigned char c : strUser)
    {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
            out += static_cast<char>(c);
        else
            out += Format("%%%02X", c);
    }
    return out;
}

std::string JoinWords(const std::vector<std::string>& arrWords)
{
    std::string str;
    // Words holding blanks are not quoted, so the result serves only for display.
    for (const std::string& strWord : arrWords)
        str += (str.empty() ? "" : " ") + strWord;
    return str;
}

std::string ReplaceAll(std::string str, const std::string& strTag, const std::string& strValue)
{
    // The search resumes after the inserted value, so a value that contains the tag is not
    // expanded again.
    for (size_t n = 0; (n = str.find(strTag, n)) != std::string::npos; n += strValue.size())
        str.replace(n, strTag.size(), strValue);
    return str;
}

bool IsNameStart(char c)
{
    // Digits may follow in a variable name but cannot begin it.
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
} // namespace

bool IsHostText(const std::string& strText)
{
    // 253 characters is the longest text taken.
    if (strText.empty() || strText.size() > 253)
        return false;
    if (IsNumericAddress(strText))
        return true;
    // The first character must be a letter or digit, so text starting with '-' cannot pass as an
    // option.
    if (!std::isalnum(static_cast<unsigned char>(strText[0])))
        return false;
    char cLast = 0;
    for (char c : strText)
    {
        const bool bLetter = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
        // A dot is allowed only after a non-dot: "a..b" fails at the second dot, while "host.lan"
        // and "my_pc" pass.
        if (!bLetter && !(c == '.' && cLast != '.'))
            return false;
        cLast = c;
    }
    return true;
}

bool BuildToolLaunch(HostTool tool, const CToolHost& host, const std::string& strAskpass,
                     CToolLaunch& launch)
{
    // Reset, so a refused build leaves no arguments from an earlier launch.
    launch = {};
    // An empty address falls back to the name; remote desktop always takes the name.
    const std::string strAddress = host.strAddress.empty() ? host.strName : host.strAddress;
    const std::string& strHost = tool == HT_REMOTE_DESKTOP ? host.strName : strAddress;
    std::vector<std::string>& arr = launch.request.arrArgs;
    switch (tool)
    {
    case HT_REMOTE_DESKTOP:
        // Started without the host's credentials: the client asks for them itself.
        arr = {kRdpClient, "/v:" + strHost};
        break;
    case HT_EVENT_VIEWER:
        arr = {kTerminal, "-e"};
        // The password goes through the helper only when both a login and a helper exist;
        // otherwise ssh asks in the terminal.
        if (host.bLogin && !strAskpass.empty())
        {
            // The password reaches the helper on a pipe only; ssh asks the helper for it.
            arr.insert(arr.end(), {strAskpass, "--fd", "3", "--"});
            launch.request.nInputFd = 3;
            launch.request.strFdInput = host.strPassword;
        }
        // New host keys are recorded and changed ones refused, as the monitor's own sessions do.
        arr.insert(arr.end(), {"ssh", "-t", "-o", "StrictHostKeyChecking=accept-new"});
        if (host.bLogin)
            arr.insert(arr.end(), {"-l", host.strUser});
        // "--" ends ssh's options, so the host word is never read as one.
        arr.insert(arr.end(), {"--", strHost, "journalctl", "-e"});
        break;
    case HT_COMPUTER_MANAGEMENT:
    case HT_SERVICES:
        // The web console logs on in its own page; a browser takes no password from us.
        arr = {kOpener, Format("https://%s:%d/%s", UrlHost(strHost).c_str(), kWebConsolePort,
                               tool == HT_SERVICES ? "system/services" : "system")};
        launch.bReportExit = true;
        break;
    case HT_SHARED_FOLDERS:
        // The user name may go in the address; the file manager asks for the password.
        arr = {kOpener,
               "smb://" +
                   (host.bLogin && !host.strUser.empty() ? UrlEncodeUser(host.strUser) + "@"
                                                         : std::string()) +
                   UrlHost(strHost) + "/"};
        launch.bReportExit = true;
        break;
    default:
        // Leaves launch empty, with no failure text.
        return false;
    }
    launch.strCommandLine = JoinWords(arr);
    // The remote desktop text names the command line; the other texts name the host.
    launch.strFailure = tool == HT_REMOTE_DESKTOP
                            ? Format(kMsgRdpFailed, launch.strCommandLine.c_str())
                            : Format(FailureFormat(tool), strHost.c_str());
    // Emptying the arguments makes StartToolLaunch show strFailure without spawning anything.
    if (!IsHostText(strHost))
    {
        launch.request.arrArgs.clear();
        return false;
    }
    return true;
}

bool SplitCommandWords(const std::string& strTemplate,
                       const std::function<const char*(const std::string&)>& fnGetEnv,
                       std::vector<std::string>& arrWords, std::string& strError)
{
    arrWords.clear();
    std::string strWord;
    // bInWord keeps a quoted empty word: `a "" b` splits into three words, the middle one empty.
    bool bInWord = false;
    char cQuote = 0;
    // Returns false to keep a literal '$'. On success, i is left on the last character consumed so
    // the loop's ++i goes on after it: in "$HOME/x", i ends on 'E', then '/' follows.
    auto expand = [&](size_t& i)
    {
        // At '$': ${NAME} or $NAME; anything else keeps the '$'.
        size_t nStart = i + 1, nEnd = nStart;
        bool bBraced = nStart < strTemplate.size() && strTemplate[nStart] == '{';
        if (bBraced)
            nEnd = ++nStart;
        // "$1", "$ " or a final '$' keep the '$'.
        if (nEnd >= strTemplate.size() || !IsNameStart(strTemplate[nEnd]))
            return false;
        while (nEnd < strTemplate.size() &&
               (IsNameStart(strTemplate[nEnd]) ||
                std::isdigit(static_cast<unsigned char>(strTemplate[nEnd]))))
            ++nEnd;
        // "${A" with no closing brace keeps '$', and the rest is then copied as plain text.
        if (bBraced && (nEnd >= strTemplate.size() || strTemplate[nEnd] != '}'))
            return false;
        // A missing fnGetEnv or an unset variable expands to nothing.
        const char* pszValue =
            fnGetEnv ? fnGetEnv(strTemplate.substr(nStart, nEnd - nStart)) : nullptr;
        strWord += pszValue ? pszValue : "";
        i = bBraced ? nEnd : nEnd - 1;
        return true;
    };
    for (size_t i = 0; i < strTemplate.size(); ++i)
    {
        const char c = strTemplate[i];
        // Inside single quotes everything up to the closing quote is copied, with no escapes or
        // variables.
        if (cQuote == '\'')
        {
            if (c == '\'')
                cQuote = 0;
            else
                strWord += c;
            continue;
        }
        if (cQuote == '"')
        {
            if (c == '"')
                cQuote = 0;
            else if (c == '\\' && i + 1 < strTemplate.size() &&
                     (strTemplate[i + 1] == '"' || strTemplate[i + 1] == '\\'))
                strWord += strTemplate[++i];
            else if (!(c == '$' && expand(i)))
                strWord += c;
            continue;
        }
        // Only blanks and tabs separate words.
        if (c == ' ' || c == '\t')
        {
            if (bInWord)
                arrWords.push_back(std::move(strWord));
            strWord.clear();
            bInWord = false;
            continue;
        }
        bInWord = true;
        if (c == '"' || c == '\'')
            cQuote = c;
        else if (c == '\\' && i + 1 < strTemplate.size())
            strWord += strTemplate[++i];
        else if (!(c == '$' && expand(i)))
            strWord += c;
    }
    if (cQuote)
    {
        // Example: "a 'b" gives "unmatched '".
        strError = Format("unmatched %c", cQuote);
        return false;
    }
    if (bInWord)
        arrWords.push_back(std::move(strWord));
    return true;
}

bool BuildCustomCommand(const std::string& strTemplate, const CToolHost& host,
                        const std::function<const char*(const std::string&)>& fnGetEnv,
                        CToolLaunch& launch)
{
    static const std::string kName = "#HOSTNAME#", kIp = "#HOSTIP#";
    launch = {};
    // The display text replaces tags in the raw template. The words get theirs only after
    // splitting, so a host name with blanks or quotes stays one word.
    launch.strCommandLine =
        ReplaceAll(ReplaceAll(strTemplate, kName, host.strName), kIp, host.strAddress);
    launch.strFailure = Format(kMsgCustomCommandFailed, launch.strCommandLine.c_str());
    std::vector<std::string> arrWords;
    std::string strError;
    // strFailure is already set, so a template that does not split or is empty can still be
    // reported.
    if (!SplitCommandWords(strTemplate, fnGetEnv, arrWords, strError) || arrWords.empty())
        return false;
    bool bUsesName = false, bUsesIp = false;
    for (std::string& strWord : arrWords)
    {
        // Tags are searched after expansion, so a tag that came from a variable's value is also
        // replaced and checked.
        bUsesName = bUsesName || strWord.find(kName) != std::string::npos;
        bUsesIp = bUsesIp || strWord.find(kIp) != std::string::npos;
        strWord = ReplaceAll(ReplaceAll(strWord, kName, host.strName), kIp, host.strAddress);
    }
    // Only host text that is actually used is checked; a used #HOSTIP# with an empty address is
    // refused.
    if ((bUsesName && !IsHostText(host.strName)) || (bUsesIp && !IsHostText(host.strAddress)))
        return false;
    launch.request.arrArgs = std::move(arrWords);
    return true;
}

CToolLaunch OpenLaunch(const std::string& strTarget, const std::string& strFailure,
                       unsigned nFailureIcon)
{
    CToolLaunch launch;
    launch.request.arrArgs = {kOpener, strTarget};
    launch.strCommandLine = JoinWords(launch.request.arrArgs);
    launch.strFailure = strFailure;
    // The opener's exit status is reported, since it ends once the handover is done.
    launch.bReportExit = true;
    launch.nFailureIcon = nFailureIcon;
    return launch;
}

std::string RemoteDesktopFailure(int nSpawnResult, const std::string& strCommandLine)
{
    return nSpawnResult == shell::SP_NOT_FOUND ? kMsgRdpNotInstalled
                                               : Format(kMsgRdpFailed, strCommandLine.c_str());
}

std::string StartToolLaunch(const CToolLaunch& launch, IMessageTarget* pTarget)
{
    if (launch.request.arrArgs.empty())
        return launch.strFailure;
    std::function<void(int)> fnExit;
    // Only runs that report their exit get a callback; a zero status posts nothing.
    if (launch.bReportExit)
        fnExit = [pTarget, strFailure = launch.strFailure, nIcon = launch.nFailureIcon](int nStatus)
        {
            // The main target is looked up when the program ends: the window may be gone.
            IMessageTarget* p = pTarget ? pTarget : GetMainTarget();
            if (nStatus != 0 && p)
                p->Post({WM_SHOW_ERROR, 0, nIcon, strFailure, nullptr, 0});
        };
    const int nResult = shell::SpawnProgram(launch.request, std::move(fnExit));
    if (nResult == shell::SP_OK)
        return {};
    // The remote desktop client is recognized by its first argument, so a missing client gets the
    // not-installed text.
    if (launch.request.arrArgs[0] == kRdpClient)
        return RemoteDesktopFailure(nResult, launch.strCommandLine);
    return launch.strFailure;
}
} // namespace qv
