#include "console/SessionConsole.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include "common/MessageTarget.h"
#include "common/Messages.h"
#include "common/StringFormat.h"
#include "common/Usage.h"
#include "common/UserInterface.h"
#include "common/Utf8Text.h"
#include "console/ConsoleNotices.h"
#include "console/ConsoleStatus.h"
#include "console/SessionReport.h"
#include "format/DateTimeFormat.h"
#include "hosts/Session.h"
#include "metrics/HostSample.h"
#include "metrics/MetricsServer.h"
#include "monitor/HostEventLog.h"
#include "monitor/StatusText.h"
#include "notify/Notification.h"
#include "notify/NotificationWorkers.h"
#include "settings/Settings.h"

namespace qv
{
namespace
{
std::atomic<int> g_nSignal{0};

void OnStopSignal(int nSignal)
{
    g_nSignal = nSignal;
}

std::string Stamp()
{
    return FormatLocalTime(static_cast<int64_t>(std::time(nullptr)), "%Y-%m-%d %H:%M:%S");
}

// One line per event on the output, shared by the workers, the log and the monitors. Lines
// carry host names and servers' texts: escaped, a line break in them cannot forge a line.
class CLinePrinter
{
public:
    void Set(FILE* out) { m_out.store(out); }
    void Print(const std::string& strLine)
    {
        const std::string strSafe = EscapeControls(strLine);
        std::lock_guard lock(m_mutex);
        if (FILE* out = m_out.load())
        {
            std::fprintf(out, "%s %s\n", Stamp().c_str(), strSafe.c_str());
            std::fflush(out);
        }
    }

private:
    std::atomic<FILE*> m_out{nullptr};
    std::mutex m_mutex;
};

// Lives as long as the process: a notification worker or a monitor thread may still report
// after the console returned; by then its stream is unset and the line is dropped.
CLinePrinter& Printer()
{
    static auto* pPrinter = new CLinePrinter;
    return *pPrinter;
}

// Visual notifications and message boxes as lines; boxes are answered with their default.
class CLineUserInterface : public IUserInterface, public ITriggeredDialogPresenter
{
public:
    int MessageBox(const std::string& strText, unsigned nType) override
    {
        std::string str = strText;
        std::replace(str.begin(), str.end(), '\n', ' ');
        Printer().Print("Message: " + str);
        unsigned nButtons = nType & 0xF;
        return nButtons == MB_YESNO || nButtons == MB_YESNOCANCEL ? IDNO : IDOK;
    }
    void Balloon(const std::string& strTitle, const std::string& strText, BalloonIcon,
                 unsigned) override
    {
        std::string str = strText;
        std::replace(str.begin(), str.end(), '\n', ' ');
        Printer().Print("Alert: " + strTitle + ": " + str);
    }
    void ShowTriggeredDialog(const CTriggeredDialog& dialog) override
    {
        Printer().Print("Resource Triggered: " + dialog.strTitle + "; host " + dialog.strHost +
                        "; resource " + dialog.strResource + "; " + dialog.strRule + "; " +
                        dialog.strValues);
    }
    bool CanAsk() const override { return false; }
};

// Activity-log lines on the output, handed on to the database writer when there is one.
class CLineSink : public IActivitySink
{
public:
    explicit CLineSink(IActivitySink* pNext) : m_pNext(pNext) {}
    void Add(const std::string& strHost, const std::string& strAddress, int32_t nLevel,
             const std::string& strMessage) override
    {
        if (nLevel <= LOG_INFO)
            Printer().Print(Format("%s %s: %s",
                                   nLevel == LOG_ERROR  ? "ERROR"
                                   : nLevel == LOG_WARN ? "WARN"
                                                        : "INFO",
                                   strHost.c_str(), strMessage.c_str()));
        if (m_pNext)
            m_pNext->Add(strHost, strAddress, nLevel, strMessage);
    }

private:
    IActivitySink* m_pNext;
};

// The hosts' status messages wait here for the console's loop. Process-long: a monitor thread
// may post its run's last message after the console returned.
CQueuedMessageTarget& Inbox()
{
    static auto* pInbox = new CQueuedMessageTarget;
    return *pInbox;
}

// Prints the failure of every host whose status message says its run failed. A message whose
// host has left the session is dropped: its identity is no longer found, even when another host
// now lives at its address.
void ReportFailures(const CSession& session)
{
    for (const CMessage& msg : Inbox().Take())
    {
        if (msg.nId != WM_HOST_STATUS || msg.nWParam != HS_FAILED)
            continue;
        const CHost* pHost = session.FindHostById(msg.nSourceId);
        if (!pHost)
            continue;
        Printer().Print(DescribeFailure(pHost->m_nResult, pHost->m_nPdhStatus, pHost->GetName(),
                                        pHost->m_nReconnectDelay, false, pHost->GetFailureDetail())
                            .strText);
    }
}

std::string RenderTable(const CSession& session)
{
    std::vector<std::vector<std::string>> rows = {
        {"Host", "Status", "Triggers", "Alerts", "Last event"}};
    for (size_t i = 0; i < session.GetHostCount(); ++i)
    {
        const CHost* pHost = session.GetHost(i);
        std::vector<std::string> history = pHost->m_notification.History();
        rows.push_back(
            {pHost->GetDisplayText(),
             pHost->m_bTriggersActive ? ConsoleStatusText(pHost->Snapshot()) : "Triggers off",
             std::to_string(pHost->GetTriggerCount()),
             std::to_string(pHost->m_notification.m_nExecuted.load()),
             history.empty() ? "" : history.back()});
    }
    // Names and events may hold line breaks from the session file or the network.
    for (auto& row : rows)
        for (std::string& strCell : row)
            strCell = EscapeControls(strCell);
    std::vector<size_t> widths(rows[0].size(), 0);
    for (const auto& row : rows)
        for (size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    std::string str;
    for (const auto& row : rows)
    {
        for (size_t i = 0; i < row.size(); ++i)
        {
            str += row[i];
            if (i + 1 < row.size())
                str += std::string(widths[i] - row[i].size() + 2, ' ');
        }
        str += "\n";
    }
    return str;
}

void Usage(FILE* err)
{
    std::fprintf(err, "Usage: quorvane %s\n", UsageSynopsis("--console [--no-table]").c_str());
}
} // namespace

bool IsSessionConsole(const std::vector<std::string>& args)
{
    for (const std::string& str : args)
        if (str.size() > 4 && EqualsNoCase(str.substr(str.size() - 4), ".qvf"))
            return true;
    return false;
}

int RunSessionConsole(const std::vector<std::string>& args, FILE* out, FILE* err,
                      dblog::ReportLogWriter* pReport, const dblog::LogWriter* pActivity)
{
    bool bTable = true;
    int nDuration = 0;
    std::string strPath, strMetricsListen;
    for (size_t i = 0; i < args.size(); ++i)
    {
        if (args[i] == "--no-table")
            bTable = false;
        else if (args[i] == "--duration" && i + 1 < args.size())
        {
            char* pEnd = nullptr;
            long n = std::strtol(args[++i].c_str(), &pEnd, 10);
            if (!pEnd || *pEnd || n <= 0 || n > 86400 * 365)
            {
                std::fprintf(err, "--duration needs a number of seconds\n");
                Usage(err);
                return 2;
            }
            nDuration = static_cast<int>(n);
        }
        else if (args[i] == "--metrics-listen" && i + 1 < args.size())
            strMetricsListen = args[++i];
        else if (!args[i].empty() && args[i][0] != '-' && strPath.empty())
            strPath = args[i];
        else
        {
            std::fprintf(err, "Unknown argument '%s'\n", args[i].c_str());
            Usage(err);
            return 2;
        }
    }
    if (strPath.empty())
    {
        Usage(err);
        return 2;
    }

    // The user's settings: SMTP server, quiet hours, stop after N, audio and visual choices.
    GetSettings().Load();
    PrintSettingsNotices(err);
    metrics::CMetricsServer metricsServer;
    if (!strMetricsListen.empty() && !metricsServer.Start(strMetricsListen))
    {
        std::fprintf(err, "--metrics-listen: %s\n", metricsServer.LastError().c_str());
        return 1;
    }
    Printer().Set(out);
    // Process-long: a worker still running after the return may yet ask it for a box.
    static auto* pUi = new CLineUserInterface;
    CLineUserInterface& ui = *pUi;
    SetUserInterface(&ui);
    SetTriggeredDialogPresenter(&ui);
    IActivitySink* pPrevSink = GetActivitySink();
    CLineSink sink(pPrevSink);
    SetActivitySink(&sink);
    auto restore = [&]
    {
        SetActivitySink(pPrevSink);
        SetTriggeredDialogPresenter(nullptr);
        SetUserInterface(nullptr);
        Printer().Set(nullptr);
    };

    int nResult = 0;
    {
        Inbox().Take();
        CSession session(nullptr, &Inbox());
        session.m_pUi = &ui;
        int32_t nOpen = session.Open(strPath, false);
        if (nOpen != CSession::SR_OK)
        {
            std::fprintf(err, "Cannot use the session file %s.\n", strPath.c_str());
            restore();
            return 1;
        }
        if (std::string strReadError = session.GetReadError(); !strReadError.empty())
            std::fprintf(err, "%s: damaged at %s; only what comes before was read.\n",
                         strPath.c_str(), strReadError.c_str());
        session.SetReconnectDelay(GetSettings().HostReconnectDelay());
        size_t nStarted = 0;
        for (size_t i = 0; i < session.GetHostCount(); ++i)
        {
            CHost* pHost = session.GetHost(i);
            if (!pHost->m_bTriggersActive)
                continue;
            if (pHost->StartMonitoring())
                ++nStarted;
            else
                std::fprintf(err, "Cannot start monitoring %s.\n", pHost->GetName().c_str());
        }
        Printer().Print(Format("Session %s: %zu host(s), %zu monitored, %zu rule(s).",
                               strPath.c_str(), session.GetHostCount(), nStarted,
                               session.GetRuleCount()));
        if (!strMetricsListen.empty())
            Printer().Print("Metrics at http://" + metricsServer.BoundAddress() + "/metrics");
        if (nStarted == 0)
        {
            std::fprintf(err, "No host of the session has its triggers active.\n");
            nResult = 1;
        }

        g_nSignal = 0;
        struct sigaction action = {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        struct sigaction prevInt = {};
        struct sigaction prevTerm = {};
        sigaction(SIGINT, &action, &prevInt);
        sigaction(SIGTERM, &action, &prevTerm);

        bool bTty = isatty(fileno(out));
        auto timeEnd = std::chrono::steady_clock::now() + std::chrono::seconds(nDuration);
        for (int nTick = 0; nStarted > 0 && !g_nSignal; ++nTick)
        {
            ReportFailures(session);
            if (!strMetricsListen.empty())
            {
                // Monitored hosts only: a host with triggers off has nothing to show.
                metrics::CScrape scrape;
                for (size_t i = 0; i < session.GetHostCount(); ++i)
                    if (session.GetHost(i)->m_bTriggersActive)
                        scrape.arrHosts.push_back(metrics::SampleHost(*session.GetHost(i)));
                scrape.arrWriters = metrics::SampleWriters(pActivity, pReport);
                metricsServer.Publish(std::move(scrape));
            }
            if (nDuration > 0 && std::chrono::steady_clock::now() >= timeEnd)
                break;
            if (pReport && nTick % 10 == 0)
                pReport->ProduceRows(CSessionReportSource(session),
                                     GetSettings().ReportInterval.load());
            if (bTable && nTick % 10 == 0)
            {
                std::string strTable = RenderTable(session);
                if (bTty)
                    std::fputs("\033[H\033[2J", out);
                std::fputs(strTable.c_str(), out);
                std::fflush(out);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (g_nSignal)
            Printer().Print(Format("Stopping on signal %d.", g_nSignal.load()));
        // Triggers first, then the monitors; the session file is left as it was.
        metricsServer.Stop();
        session.StopAll(10000);
        sigaction(SIGINT, &prevInt, nullptr);
        sigaction(SIGTERM, &prevTerm, nullptr);
    }
    // Workers that are still sending get a bounded time to finish.
    if (!WaitForNotificationWorkers(15000))
        std::fprintf(err, "%d notification(s) still running at exit.\n",
                     RunningNotificationWorkers());
    restore();
    return nResult;
}
} // namespace qv
