#include "tools/ConsoleTools.h"

#include "common/Messages.h"
#include "common/SmallFile.h"
#include "common/StringFormat.h"
#include "common/Usage.h"
#include "common/Version.h"
#include "format/DateTimeFormat.h"
#include "format/ValueFormat.h"
#include "platform/netenum/SmbServerEnum.h"
#include "tools/ComputerScan.h"
#include "tools/HostAddress.h"
#include "tools/PortList.h"
#include "tools/PortScanner.h"
#include "tools/ShutdownWorker.h"
#include "tools/TraceRoute.h"
#include "tools/WmiOperation.h"
#include "update/UpdateCheck.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace qv::tools
{
namespace
{
using Clock = std::chrono::steady_clock;

// The in-place progress line: only on a terminal, cleared before results are printed.
class CProgressLine
{
public:
    explicit CProgressLine(FILE* out) : m_out(out), m_bTty(isatty(fileno(out)) == 1) {}
    void Show(const std::string& strText)
    {
        if (!m_bTty)
            return;
        std::string strLine = strText;
        if (strLine.size() < m_nWidth)
            strLine.append(m_nWidth - strLine.size(), ' ');
        m_nWidth = strText.size();
        fprintf(m_out, "\r%s", strLine.c_str());
        fflush(m_out);
    }
    void Clear()
    {
        if (!m_bTty || m_nWidth == 0)
            return;
        fprintf(m_out, "\r%s\r", std::string(m_nWidth, ' ').c_str());
        fflush(m_out);
        m_nWidth = 0;
    }

private:
    FILE* m_out;
    bool m_bTty;
    size_t m_nWidth = 0;
};

void PrintTable(FILE* out, const std::vector<std::string>& arrHeader,
                const std::vector<std::vector<std::string>>& arrRows)
{
    std::vector<size_t> arrWidth(arrHeader.size(), 0);
    auto measure = [&](const std::vector<std::string>& row)
    {
        for (size_t i = 0; i < row.size() && i < arrWidth.size(); ++i)
            arrWidth[i] = std::max(arrWidth[i], row[i].size());
    };
    measure(arrHeader);
    for (const auto& row : arrRows)
        measure(row);
    auto print = [&](const std::vector<std::string>& row)
    {
        std::string strLine;
        for (size_t i = 0; i < row.size(); ++i)
        {
            strLine += row[i];
            if (i + 1 < row.size())
                strLine += std::string(arrWidth[i] - row[i].size() + 2, ' ');
        }
        fprintf(out, "%s\n", strLine.c_str());
    };
    print(arrHeader);
    for (const auto& row : arrRows)
        print(row);
}

// Options "--name value" after the positional arguments.
struct CArguments
{
    std::vector<std::string> arrPositional;
    std::vector<std::pair<std::string, std::string>> arrOptions;
    std::string strError;

    const std::string* Option(const std::string& strName) const
    {
        for (const auto& [strKey, strValue] : arrOptions)
            if (strKey == strName)
                return &strValue;
        return nullptr;
    }
    // The option as a number within [nMin, nMax]; nDefault when absent, false when malformed.
    bool Number(const std::string& strName, long nMin, long nMax, long nDefault, long& nValue)
    {
        nValue = nDefault;
        const std::string* pValue = Option(strName);
        if (!pValue)
            return true;
        char* pEnd = nullptr;
        nValue = std::strtol(pValue->c_str(), &pEnd, 10);
        if (pValue->empty() || *pEnd || nValue < nMin || nValue > nMax)
        {
            strError = Format("%s needs a number from %ld to %ld.", strName.c_str(), nMin, nMax);
            return false;
        }
        return true;
    }
};

bool ParseArguments(const std::vector<std::string>& args, const std::vector<std::string>& arrKnown,
                    CArguments& parsed)
{
    for (size_t i = 0; i < args.size(); ++i)
    {
        if (args[i].rfind("--", 0) != 0)
        {
            parsed.arrPositional.push_back(args[i]);
            continue;
        }
        if (std::find(arrKnown.begin(), arrKnown.end(), args[i]) == arrKnown.end() ||
            i + 1 >= args.size())
        {
            parsed.strError = Format("Unknown option or missing value: %s", args[i].c_str());
            return false;
        }
        parsed.arrOptions.emplace_back(args[i], args[i + 1]);
        ++i;
    }
    return true;
}

// pszUsage names the mode as the usage table's synopsis starts ("--trace").
int Usage(FILE* err, const char* pszUsage, const std::string& strError)
{
    if (!strError.empty())
        fprintf(err, "%s\n", strError.c_str());
    fprintf(err, "usage: quorvane %s\n", UsageSynopsis(pszUsage).c_str());
    return 2;
}

bool ReadIcmpMode(const CArguments& parsed, platform::IcmpMode& mode)
{
    mode = platform::IcmpMode::Auto;
    const std::string* pMode = parsed.Option("--icmp");
    if (!pMode || *pMode == "auto")
        return true;
    if (*pMode == "raw")
        mode = platform::IcmpMode::Raw;
    else if (*pMode == "datagram")
        mode = platform::IcmpMode::Datagram;
    else
        return false;
    return true;
}

void SleepMs(int nMs)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(nMs));
}
} // namespace

int RunScanPortsCommand(const std::vector<std::string>& args, FILE* out, FILE* err)
{
    const char* pszUsage = "--scan-ports";
    CArguments parsed;
    long nTimeoutMs = 0;
    if (!ParseArguments(args, {"--timeout"}, parsed) ||
        !parsed.Number("--timeout", 1, 600000, CPortScanner::kDefaultConnectTimeoutMs, nTimeoutMs))
        return Usage(err, pszUsage, parsed.strError);
    if (parsed.arrPositional.size() != 2)
        return Usage(err, pszUsage, {});
    const std::string& strHost = parsed.arrPositional[0];
    std::string strAddress;
    if (ResolveIPv4(strHost, strAddress) != 0)
    {
        fprintf(err, "%s\n", ResolveFailedText(strHost).c_str());
        return 1;
    }
    std::vector<uint32_t> arrPorts;
    int nParsed = ParsePortList(parsed.arrPositional[1], arrPorts);
    if (nParsed < 0)
    {
        fprintf(err, "%s\n", PortListErrorText(nParsed));
        return 1;
    }
    if (nParsed > 0)
        return Usage(err, pszUsage, "The port list names no port.");

    CQueuedMessageTarget target;
    auto* pScanner = new CPortScanner(static_cast<int>(nTimeoutMs));
    auto timeStart = Clock::now();
    if (pScanner->Start(strAddress, arrPorts, &target, 0) != 0)
    {
        pScanner->Stop();
        fprintf(err, "The port scan could not be started.\n");
        return 1;
    }
    CProgressLine progress(out);
    std::vector<uint32_t> arrOpen;
    bool bRunning = true;
    while (bRunning)
    {
        bRunning = pScanner->IsRunning();
        for (const CMessage& msg : target.Take())
        {
            if (msg.nWParam == kScanOpenPort)
            {
                arrOpen.push_back(static_cast<uint32_t>(msg.nLParam));
                continue;
            }
            int64_t nElapsed =
                std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - timeStart).count();
            CScanProgress p =
                ComputeScanProgress(static_cast<int>(msg.nLParam), arrPorts, nElapsed);
            progress.Show(Format("Scanning Port: %s  Elapsed: %s  Remaining: %s  %3.0f%%",
                                 p.strPort.c_str(), p.strElapsed.c_str(), p.strRemaining.c_str(),
                                 p.fPercent));
        }
        if (bRunning)
            SleepMs(50);
    }
    pScanner->Stop();
    progress.Clear();

    fprintf(out, "%s\n", ScanWindowTitle(strHost).c_str());
    if (arrOpen.empty())
    {
        fprintf(out, "%s\n", kNoOpenPortsText);
        return 0;
    }
    std::vector<std::vector<std::string>> arrRows;
    for (uint32_t nPort : arrOpen)
    {
        COpenPortRow row = MakeOpenPortRow(nPort);
        arrRows.push_back({row.strNumber, row.strName});
    }
    PrintTable(out, {"Number", "Name"}, arrRows);
    return 0;
}

int RunTraceCommand(const std::vector<std::string>& args, FILE* out, FILE* err)
{
    const char* pszUsage = "--trace";
    CArguments parsed;
    long nTimeoutMs = 0;
    long nMaxHops = 0;
    platform::IcmpMode mode{};
    if (!ParseArguments(args, {"--timeout", "--max-hops", "--icmp"}, parsed) ||
        !parsed.Number("--timeout", 1, 60000, kTraceTimeoutMs, nTimeoutMs) ||
        !parsed.Number("--max-hops", 1, 255, kTraceMaxHops, nMaxHops))
        return Usage(err, pszUsage, parsed.strError);
    if (parsed.arrPositional.size() != 1 || !ReadIcmpMode(parsed, mode))
        return Usage(err, pszUsage, {});
    const std::string& strHost = parsed.arrPositional[0];
    std::string strAddress;
    if (ResolveIPv4(strHost, strAddress) != 0)
    {
        fprintf(err, "%s\n", ResolveFailedText(strHost).c_str());
        return 1;
    }
    platform::CIcmpLibrary icmp(mode);
    CQueuedMessageTarget target;
    auto* pTracer = new CTracer(icmp, 0);
    if (pTracer->StartTrace(strAddress, &target, static_cast<uint8_t>(nMaxHops),
                            static_cast<uint32_t>(nTimeoutMs), kTraceProbesPerHop) != 0)
    {
        CTracer::StopTrace(pTracer);
        fprintf(err, "The trace could not be started.\n");
        return 1;
    }
    CProgressLine progress(out);
    progress.Show("Hop 1...");
    while (!pTracer->IsFinished())
    {
        for (const CMessage& msg : target.Take())
            if (msg.nWParam == kTraceHopAdded)
            {
                std::vector<CHopRow> arrRows = pTracer->Rows();
                const CHopRow& last = arrRows.back();
                progress.Show(Format("Hop %s: %s  %s  %s  %s", last.strHop.c_str(),
                                     last.strAddress.c_str(), last.strMin.c_str(),
                                     last.strAvg.c_str(), last.strMax.c_str()));
            }
        SleepMs(50);
    }
    progress.Clear();
    std::vector<std::vector<std::string>> arrTable;
    for (const CHopRow& row : pTracer->Rows())
        arrTable.push_back(
            {row.strHop, row.strName, row.strAddress, row.strMin, row.strAvg, row.strMax});
    CTracer::StopTrace(pTracer);
    while (CTracer::LiveCount() > 0)
        SleepMs(20);
    fprintf(out, "%s\n", TraceWindowTitle(strHost).c_str());
    PrintTable(out, {"Hop", "Host Name", "IP Address", "Min", "Avg", "Max"}, arrTable);
    return 0;
}

int RunPingCommand(const std::vector<std::string>& args, FILE* out, FILE* err)
{
    const char* pszUsage = "--ping";
    CArguments parsed;
    long nCount = 0;
    long nTimeoutMs = 0;
    platform::IcmpMode mode{};
    if (!ParseArguments(args, {"--count", "--timeout", "--icmp"}, parsed) ||
        !parsed.Number("--count", 1, 1000, 4, nCount) ||
        !parsed.Number("--timeout", 1, 60000, kTraceTimeoutMs, nTimeoutMs))
        return Usage(err, pszUsage, parsed.strError);
    if (parsed.arrPositional.size() != 1 || !ReadIcmpMode(parsed, mode))
        return Usage(err, pszUsage, {});
    const std::string& strHost = parsed.arrPositional[0];
    std::string strAddress;
    if (ResolveIPv4(strHost, strAddress) != 0)
    {
        fprintf(err, "%s\n", ResolveFailedText(strHost).c_str());
        return 1;
    }
    platform::CIcmpLibrary icmp(mode);
    fprintf(out, "Pinging %s [%s] with %d bytes of data:\n", strHost.c_str(), strAddress.c_str(),
            kTraceDataSize);
    long nReceived = 0;
    uint32_t nMin = 0xFFFFFFFF, nMax = 0;
    uint64_t nTotal = 0;
    for (long i = 0; i < nCount; ++i)
    {
        auto timeSent = Clock::now();
        platform::EchoResult result;
        bool bReply = icmp.SendEcho(strAddress, 128, static_cast<uint32_t>(nTimeoutMs),
                                    kTraceDataSize, 0, false, result);
        if (bReply && result.nStatus == platform::IP_SUCCESS)
        {
            ++nReceived;
            nTotal += result.nRoundTripMs;
            nMin = std::min(nMin, result.nRoundTripMs);
            nMax = std::max(nMax, result.nRoundTripMs);
            in_addr from{result.nAddress};
            char szFrom[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &from, szFrom, sizeof szFrom);
            fprintf(out, "Reply from %s: bytes=%d time=%ums\n", szFrom, kTraceDataSize,
                    result.nRoundTripMs);
        }
        else if (!icmp.IsAvailable())
            fprintf(out, "No ICMP facility: ping sockets are not allowed for this user "
                         "(net.ipv4.ping_group_range) and raw sockets need root.\n");
        else if (platform::GetLastEchoError() == platform::ERROR_UNEXP_NET_ERR)
            fprintf(out, "Reply with wrong data.\n");
        else if (bReply)
            fprintf(out, "Destination unreachable (status %u).\n", result.nStatus);
        else
            fprintf(out, "Request timed out.\n");
        fflush(out);
        // One echo a second, as ping tools do.
        auto timeNext = timeSent + std::chrono::seconds(1);
        if (i + 1 < nCount && Clock::now() < timeNext)
            std::this_thread::sleep_until(timeNext);
    }
    fprintf(out, "Packets: Sent = %ld, Received = %ld, Lost = %ld\n", nCount, nReceived,
            nCount - nReceived);
    if (nReceived > 0)
        fprintf(out, "Minimum = %ums, Maximum = %ums, Average = %ums\n", nMin, nMax,
                static_cast<unsigned>(nTotal / static_cast<uint64_t>(nReceived)));
    return nReceived > 0 ? 0 : 1;
}

int RunFindComputersCommand(const std::vector<std::string>& args, FILE* out, FILE* err)
{
    const char* pszUsage = "--find-computers";
    CArguments parsed;
    long nSeconds = 0;
    if (!ParseArguments(args, {"--seconds"}, parsed) ||
        !parsed.Number("--seconds", 1, 3600, 10, nSeconds))
        return Usage(err, pszUsage, parsed.strError);
    if (!parsed.arrPositional.empty())
        return Usage(err, pszUsage, {});
    platform::CAvahiServerEnumerator avahi;
    platform::CSmbServerEnumerator smb;
    platform::CCombinedServerEnumerator enumerator({&avahi, &smb});
    CComputerScan scan(enumerator, 0);
    scan.Start();
    CProgressLine progress(out);
    auto timeEnd = Clock::now() + std::chrono::seconds(nSeconds);
    while (Clock::now() < timeEnd)
    {
        auto nLeft = std::chrono::duration_cast<std::chrono::seconds>(timeEnd - Clock::now());
        size_t nComputers = 0;
        std::vector<CDomainSnapshot> arrDomains = scan.Snapshot();
        for (const CDomainSnapshot& domain : arrDomains)
            nComputers += domain.arrComputers.size();
        progress.Show(Format("%s %zu domains, %zu computers (%lld s)", kFindingComputersText,
                             arrDomains.size(), nComputers, static_cast<long long>(nLeft.count())));
        SleepMs(250);
    }
    std::vector<CDomainSnapshot> arrDomains = scan.Snapshot();
    scan.Stop();
    progress.Clear();
    std::vector<CComputerRow> arrRows = BuildComputerRows(arrDomains, {});
    if (arrRows.empty())
    {
        fprintf(out,
                "No computers were found (is avahi-daemon running, or a Samba master browser?).\n");
        return 1;
    }
    std::vector<std::vector<std::string>> arrTable;
    for (const CComputerRow& row : arrRows)
        arrTable.push_back({row.strComputer, row.strDomain, row.strWindows, row.strComment});
    PrintTable(out, {"Computer", "Domain/Workgroup", "Windows", "Description"}, arrTable);
    return 0;
}

int RunCheckUpdatesCommand(const std::vector<std::string>& args, FILE* out, FILE* err)
{
    const char* pszUsage = "--check-updates";
    CArguments parsed;
    long nTimeoutMs = 0;
    update::CServerConfig server;
    if (!ParseArguments(args, {"--server", "--timeout"}, parsed) ||
        !parsed.Number("--timeout", 1, 600000, server.nTimeoutMs, nTimeoutMs))
        return Usage(err, pszUsage, parsed.strError);
    if (!parsed.arrPositional.empty())
        return Usage(err, pszUsage, {});
    if (const std::string* pServer = parsed.Option("--server"))
        server.strBase = *pServer;
    server.nTimeoutMs = nTimeoutMs;
    update::CHttpReply reply;
    std::string strError;
    if (update::PostForm(server, update::UpdateRequestBody(), reply, strError) != 0)
    {
        fprintf(err, "The update check failed: %s\n", strError.c_str());
        return 1;
    }
    if (reply.nStatus < 200 || reply.nStatus > 299)
    {
        fprintf(err, "The update check failed: the server answered with status %ld.\n",
                reply.nStatus);
        return 1;
    }
    std::string strLatest;
    if (!update::ReadLatestVersion(reply.strBody, strLatest))
    {
        fprintf(err, "The update check failed: the server's reply names no version.\n");
        return 1;
    }
    if (strLatest == kVersion)
        fprintf(out, "%s %s is the newest version.\n", kAppTitle, kVersion);
    else
        fprintf(out, "Version %s is available for download.\nMore information: %s\n",
                strLatest.c_str(), update::SupportUrl(server).c_str());
    return 0;
}

namespace
{
// Boxes of the shutdown worker as lines on standard error; the progress line is cleared first so
// the two never share a line.
class CShutdownConsoleUi : public IUserInterface
{
public:
    CShutdownConsoleUi(FILE* err, CProgressLine& progress, std::mutex& mutex)
        : m_err(err), m_progress(progress), m_mutex(mutex)
    {
    }
    int MessageBox(const std::string& strText, unsigned) override
    {
        std::lock_guard lock(m_mutex);
        m_progress.Clear();
        fprintf(m_err, "%s\n", strText.c_str());
        fflush(m_err);
        return IDOK;
    }
    void Balloon(const std::string&, const std::string&, BalloonIcon, unsigned) override {}
    bool CanAsk() const override { return false; }

private:
    FILE* m_err;
    CProgressLine& m_progress;
    std::mutex& m_mutex;
};

const char* OutcomeText(ShutdownOutcome nOutcome)
{
    switch (nOutcome)
    {
    case SO_DONE:
        return "Done";
    case SO_NOT_CONFIRMED:
        return "Not confirmed";
    case SO_FAILED:
        return "Failed";
    case SO_CANCELLED:
        return "Cancelled";
    default:
        return "Not reached";
    }
}
} // namespace

int RunShutdownCommand(const std::vector<std::string>& args, bool bRestart, FILE* out, FILE* err)
{
    const char* pszUsage = bRestart ? "--restart" : "--shutdown";
    CArguments parsed;
    if (!ParseArguments(args, {"--seconds", "--message", "--user", "--password-file", "--timeout"},
                        parsed))
        return Usage(err, pszUsage, parsed.strError);
    long nTimeoutMs = 0;
    if (!parsed.Number("--timeout", 1, 600000, 10000, nTimeoutMs))
        return Usage(err, pszUsage, parsed.strError);
    if (parsed.arrPositional.empty() ||
        std::any_of(parsed.arrPositional.begin(), parsed.arrPositional.end(),
                    [](const std::string& str) { return str.empty(); }))
        return Usage(err, pszUsage, {});
    CShutdownJob job;
    job.nTimeoutMs = static_cast<int>(nTimeoutMs);
    job.options.bRestart = bRestart;
    const std::string* pSeconds = parsed.Option("--seconds");
    const std::string* pMessage = parsed.Option("--message");
    job.options.bMessage = pSeconds || pMessage;
    job.options.nSeconds = 300;
    if (pSeconds)
    {
        std::string strError;
        if (!shutdown::ParseShutdownSeconds(*pSeconds, job.options.nSeconds, strError))
            return Usage(err, pszUsage, "--seconds: " + strError);
    }
    if (pMessage)
        job.options.strMessage = *pMessage;
    const std::string* pUser = parsed.Option("--user");
    const std::string* pPasswordFile = parsed.Option("--password-file");
    if (pPasswordFile && !pUser)
        return Usage(err, pszUsage, "--password-file needs --user.");
    std::string strPassword;
    if (pPasswordFile)
    {
        std::string strError;
        if (ReadPasswordFile(*pPasswordFile, strPassword, strError) != 0)
        {
            fprintf(err, "Cannot read the password: %s\n", strError.c_str());
            return 2;
        }
    }
    for (const std::string& strHost : parsed.arrPositional)
    {
        CShutdownHost host;
        host.strName = strHost;
        host.strAddress = strHost;
        host.strDisplay = strHost;
        host.strUser = pUser ? *pUser : std::string();
        host.bLogin = pPasswordFile != nullptr;
        host.strPassword = strPassword;
        job.arrHosts.push_back(std::move(host));
    }
    std::fill(strPassword.begin(), strPassword.end(), '\0');

    CWaitProgress progress;
    progress.m_bBusy1 = 1;
    progress.SetMessage(kMsgPreparingAction);
    CProgressLine progressLine(out);
    std::mutex mutexOutput;
    CShutdownConsoleUi ui(err, progressLine, mutexOutput);
    CShutdownWorker worker(std::move(job), nullptr, progress, ui);
    std::thread thread([&worker] { worker.Run(); });
    while (progress.IsBusy())
    {
        {
            std::lock_guard lock(mutexOutput);
            progressLine.Show(progress.Message());
        }
        SleepMs(100);
    }
    thread.join();
    progressLine.Clear();

    std::vector<std::vector<std::string>> arrTable;
    bool bFailed = false;
    bool bUnconfirmed = false;
    for (size_t i = 0; i < parsed.arrPositional.size(); ++i)
    {
        const ShutdownOutcome nOutcome = worker.Results()[i].nOutcome;
        bFailed |= nOutcome != SO_DONE && nOutcome != SO_NOT_CONFIRMED;
        bUnconfirmed |= nOutcome == SO_NOT_CONFIRMED;
        arrTable.push_back({parsed.arrPositional[i], OutcomeText(nOutcome)});
    }
    PrintTable(out, {"Host", bRestart ? "Restart" : "Shutdown"}, arrTable);
    return bFailed ? 1 : bUnconfirmed ? 3 : 0;
}

namespace
{
// The host's credentials from --user and --password-file, as the shutdown command reads them.
int ReadCredentials(const CArguments& parsed, FILE* err, const char* pszUsage, CWmiHost& host)
{
    const std::string* pUser = parsed.Option("--user");
    const std::string* pPasswordFile = parsed.Option("--password-file");
    if (pPasswordFile && !pUser)
        return Usage(err, pszUsage, "--password-file needs --user.");
    host.strUser = pUser ? *pUser : std::string();
    if (pPasswordFile)
    {
        std::string strError;
        if (ReadPasswordFile(*pPasswordFile, host.strPassword, strError) != 0)
        {
            fprintf(err, "Cannot read the password: %s\n", strError.c_str());
            return 2;
        }
    }
    return 0;
}

// "C", "c:", "all" as the search window's drive list names them: "C:" or "all"; empty when the
// text names no drive.
std::string DriveOption(const std::string* pDrive)
{
    if (!pDrive || *pDrive == "all")
        return "all";
    const std::string& str = *pDrive;
    const char c = str.empty() ? '\0' : static_cast<char>(str[0] & ~0x20);
    if (c < 'A' || c > 'Z' || str.size() > 2 || (str.size() == 2 && str[1] != ':'))
        return {};
    return std::string(1, c) + ":";
}

const char* WmiStatusText(const CWmiOperationBase& operation)
{
    if (!operation.Ended())
        return operation.Status() == WMIS_NONE ? "Connecting..." : "Searching...";
    switch (operation.Status())
    {
    case WMIS_CANCELLED:
        return "Cancelled";
    case WMIS_FAILED:
        return "Failed";
    default:
        return "Completed";
    }
}

std::string TimeText(const std::optional<int64_t>& time)
{
    return time ? FormatLocalTime(*time, "%x %X") : std::string();
}

// Returns once every operation's worker has ended; fnLine's text is the progress line meanwhile.
void WaitForOperations(const std::vector<std::shared_ptr<CWmiOperationBase>>& arrOperations,
                       CProgressLine& progressLine, std::mutex& mutexOutput,
                       const std::function<std::string()>& fnLine)
{
    for (;;)
    {
        const bool bEnded = std::all_of(arrOperations.begin(), arrOperations.end(),
                                        [](const auto& pOperation) { return pOperation->Ended(); });
        if (bEnded)
            break;
        {
            std::lock_guard lock(mutexOutput);
            progressLine.Show(fnLine());
        }
        SleepMs(100);
    }
    std::lock_guard lock(mutexOutput);
    progressLine.Clear();
}
} // namespace

int RunSearchCommand(const std::vector<std::string>& args, FILE* out, FILE* err)
{
    const char* pszUsage = "--search";
    // The search type is a switch without a value.
    int nType = WFK_FILE;
    bool bProcesses = false;
    int nTypes = 0;
    std::vector<std::string> arrRest;
    for (const std::string& strArg : args)
    {
        if (strArg == "--files" || strArg == "--folders" || strArg == "--processes")
        {
            ++nTypes;
            nType = strArg == "--folders" ? WFK_FOLDER : WFK_FILE;
            bProcesses = strArg == "--processes";
        }
        else
            arrRest.push_back(strArg);
    }
    CArguments parsed;
    long nTimeoutMs = 0;
    if (!ParseArguments(arrRest, {"--drive", "--user", "--password-file", "--timeout"}, parsed) ||
        !parsed.Number("--timeout", 1, 600000, 10000, nTimeoutMs))
        return Usage(err, pszUsage, parsed.strError);
    if (nTypes > 1)
        return Usage(err, pszUsage, "Give one of --files, --folders and --processes.");
    const std::string strDrive = DriveOption(parsed.Option("--drive"));
    if (strDrive.empty())
        return Usage(err, pszUsage, "--drive needs all or a letter from A to Z.");
    if (parsed.arrPositional.size() < 2 ||
        std::any_of(parsed.arrPositional.begin(), parsed.arrPositional.end(),
                    [](const std::string& str) { return str.empty(); }))
        return Usage(err, pszUsage, {});
    CWmiHost hostTemplate;
    hostTemplate.nTimeoutMs = static_cast<int>(nTimeoutMs);
    if (const int nRc = ReadCredentials(parsed, err, pszUsage, hostTemplate); nRc != 0)
        return nRc;
    const std::string strTarget = parsed.arrPositional.back();
    const std::vector<std::string> arrHosts(parsed.arrPositional.begin(),
                                            parsed.arrPositional.end() - 1);

    CProgressLine progressLine(out);
    std::mutex mutexOutput;
    CShutdownConsoleUi ui(err, progressLine, mutexOutput);
    std::vector<std::shared_ptr<CWmiOperationBase>> arrOperations;
    std::vector<std::shared_ptr<CFoundList<CFoundFile>>> arrFiles;
    std::vector<std::shared_ptr<CFoundList<CFoundProcess>>> arrProcesses;
    for (const std::string& strHost : arrHosts)
    {
        CWmiHost host = hostTemplate;
        host.strAddress = strHost;
        if (bProcesses)
        {
            arrProcesses.push_back(std::make_shared<CFoundList<CFoundProcess>>());
            auto pOperation =
                CWmiProcessOperation::Create(host, strTarget, arrProcesses.back(), nullptr, 0, ui);
            pOperation->StartSearch();
            arrOperations.push_back(pOperation);
        }
        else
        {
            arrFiles.push_back(std::make_shared<CFoundList<CFoundFile>>());
            auto pOperation = CWmiOperation::Create(host, strTarget, nType, strDrive,
                                                    arrFiles.back(), nullptr, 0, ui);
            pOperation->StartSearch();
            arrOperations.push_back(pOperation);
        }
        std::fill(host.strPassword.begin(), host.strPassword.end(), '\0');
    }
    std::fill(hostTemplate.strPassword.begin(), hostTemplate.strPassword.end(), '\0');
    WaitForOperations(arrOperations, progressLine, mutexOutput,
                      [&]
                      {
                          std::string strLine;
                          for (const auto& pOperation : arrOperations)
                              strLine +=
                                  Format("%s%s: %s %lld", strLine.empty() ? "" : "  ",
                                         pOperation->Address().c_str(), WmiStatusText(*pOperation),
                                         static_cast<long long>(pOperation->Found()));
                          return strLine;
                      });

    std::vector<std::vector<std::string>> arrRows;
    for (size_t i = 0; i < arrHosts.size(); ++i)
    {
        if (bProcesses)
            for (const CFoundProcess& process : arrProcesses[i]->Copy())
                arrRows.push_back(
                    {arrHosts[i], DisplayText(process.strName), TimeText(process.timeCreation),
                     DisplayText(process.strExecutablePath), std::to_string(process.nProcessId),
                     FormatPriority(process.nPriority),
                     FormatBytes(static_cast<int64_t>(process.nWorkingSet)),
                     FormatBytes(static_cast<int64_t>(process.nPeakWorkingSet))});
        else
            for (const CFoundFile& file : arrFiles[i]->Copy())
                arrRows.push_back({arrHosts[i], DisplayText(file.strName),
                                   FormatBytes(static_cast<int64_t>(file.nSize)),
                                   TimeText(file.timeCreation), TimeText(file.timeModified),
                                   TimeText(file.timeAccessed), FormatYesNo(file.bHidden)});
    }
    if (!arrRows.empty())
    {
        if (bProcesses)
            PrintTable(out,
                       {"Host", "Name", "Creation Time", "Executable Path", "Process ID",
                        "Priority", "Memory", "Peak Memory"},
                       arrRows);
        else
            PrintTable(out,
                       {"Host", "Name", "File Size", "Creation Time", "Last Modified",
                        "Last Accessed", "Hidden"},
                       arrRows);
        fprintf(out, "\n");
    }
    std::vector<std::vector<std::string>> arrSummary;
    bool bAllCompleted = true;
    for (const auto& pOperation : arrOperations)
    {
        const bool bCompleted = pOperation->Status() == WMIS_COMPLETED;
        bAllCompleted &= bCompleted;
        arrSummary.push_back({pOperation->Address(),
                              bCompleted ? std::to_string(pOperation->Found()) : "-",
                              WmiStatusText(*pOperation)});
    }
    PrintTable(out, {"Name", "Found", "Status"}, arrSummary);
    return bAllCompleted ? 0 : 1;
}

int RunTerminateCommand(const std::vector<std::string>& args, FILE* out, FILE* err)
{
    const char* pszUsage = "--terminate";
    CArguments parsed;
    long nTimeoutMs = 0;
    if (!ParseArguments(args, {"--user", "--password-file", "--timeout"}, parsed) ||
        !parsed.Number("--timeout", 1, 600000, 10000, nTimeoutMs))
        return Usage(err, pszUsage, parsed.strError);
    if (parsed.arrPositional.size() != 2 || parsed.arrPositional[0].empty() ||
        parsed.arrPositional[1].empty())
        return Usage(err, pszUsage, {});
    CWmiHost host;
    host.strAddress = parsed.arrPositional[0];
    host.nTimeoutMs = static_cast<int>(nTimeoutMs);
    if (const int nRc = ReadCredentials(parsed, err, pszUsage, host); nRc != 0)
        return nRc;
    CProgressLine progressLine(out);
    std::mutex mutexOutput;
    CShutdownConsoleUi ui(err, progressLine, mutexOutput);
    auto pOperation =
        CWmiProcessOperation::Create(host, parsed.arrPositional[1], nullptr, nullptr, 0, ui);
    std::fill(host.strPassword.begin(), host.strPassword.end(), '\0');
    pOperation->StartTerminate();
    WaitForOperations({pOperation}, progressLine, mutexOutput,
                      [&] { return pOperation->WaitMessage(); });
    PrintTable(
        out, {"Host", "Process", "Status"},
        {{host.strAddress, DisplayText(parsed.arrPositional[1]), WmiStatusText(*pOperation)}});
    return pOperation->Status() == WMIS_COMPLETED ? 0 : 1;
}

int RunDeleteCommand(const std::vector<std::string>& args, FILE* out, FILE* err)
{
    const char* pszUsage = "--delete";
    CArguments parsed;
    long nTimeoutMs = 0;
    if (!ParseArguments(args, {"--user", "--password-file", "--timeout"}, parsed) ||
        !parsed.Number("--timeout", 1, 600000, 10000, nTimeoutMs))
        return Usage(err, pszUsage, parsed.strError);
    if (parsed.arrPositional.size() != 2 || parsed.arrPositional[0].empty() ||
        !parsed.arrPositional[1].starts_with("/"))
        return Usage(err, pszUsage, parsed.arrPositional.size() == 2 ? "PATH is a full path." : "");
    CWmiHost host;
    host.strAddress = parsed.arrPositional[0];
    host.nTimeoutMs = static_cast<int>(nTimeoutMs);
    if (const int nRc = ReadCredentials(parsed, err, pszUsage, host); nRc != 0)
        return nRc;
    const std::string& strPath = parsed.arrPositional[1];
    CProgressLine progressLine(out);
    std::mutex mutexOutput;
    CShutdownConsoleUi ui(err, progressLine, mutexOutput);
    // What the path is on the host decides between rm and rmdir, as a found item would.
    auto pResults = std::make_shared<CFoundList<CFoundFile>>();
    auto pLookup =
        CWmiOperation::Create(host, strPath, WFK_BY_PATH, "all", pResults, nullptr, 0, ui);
    pLookup->StartSearch();
    WaitForOperations({pLookup}, progressLine, mutexOutput,
                      [&] { return Format(kMsgDeleting, DisplayText(strPath).c_str()); });
    if (pLookup->Status() != WMIS_COMPLETED)
        return 1;
    const std::vector<CFoundFile> arrFound = pResults->Copy();
    if (arrFound.empty())
    {
        fprintf(err, "%s\n",
                Format(kMsgDeleteFailed, DisplayText(strPath).c_str(), host.strAddress.c_str(),
                       DeleteReturnText(wmi::kReturnInvalidObject).c_str(),
                       wmi::kReturnInvalidObject)
                    .c_str());
        return 1;
    }
    auto pDelete = CWmiOperation::Create(host, strPath, WFK_FILE, "all", nullptr, nullptr, 0, ui);
    std::fill(host.strPassword.begin(), host.strPassword.end(), '\0');
    pDelete->StartDelete(arrFound.front());
    WaitForOperations({pDelete}, progressLine, mutexOutput, [&] { return pDelete->WaitMessage(); });
    const bool bDone = pDelete->Status() == WMIS_COMPLETED && pDelete->ReturnValue() == 0;
    // A refusal without a designed text still ends the command as failed, with its value.
    if (pDelete->Status() == WMIS_COMPLETED && pDelete->ReturnValue() != 0 &&
        pDelete->Message().empty())
        fprintf(err, "The host refused the delete (return value %u).\n", pDelete->ReturnValue());
    PrintTable(out, {"Host", "Name", "Status"},
               {{host.strAddress, DisplayText(strPath), bDone ? "Deleted" : "Not deleted"}});
    return bDone ? 0 : 1;
}

int RunConsoleTool(const std::string& strOption, const std::vector<std::string>& args, FILE* out,
                   FILE* err)
{
    if (strOption == "--scan-ports")
        return RunScanPortsCommand(args, out, err);
    if (strOption == "--trace")
        return RunTraceCommand(args, out, err);
    if (strOption == "--ping")
        return RunPingCommand(args, out, err);
    if (strOption == "--find-computers")
        return RunFindComputersCommand(args, out, err);
    if (strOption == "--check-updates")
        return RunCheckUpdatesCommand(args, out, err);
    if (strOption == "--shutdown" || strOption == "--restart")
        return RunShutdownCommand(args, strOption == "--restart", out, err);
    if (strOption == "--search")
        return RunSearchCommand(args, out, err);
    if (strOption == "--terminate")
        return RunTerminateCommand(args, out, err);
    if (strOption == "--delete")
        return RunDeleteCommand(args, out, err);
    return kNotAToolOption;
}
} // namespace qv::tools
