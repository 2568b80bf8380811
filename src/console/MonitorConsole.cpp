/*
 * Runs the host-list console. It parses the words, loads the settings and starts one CPDH monitor
 * thread per host, all posting to one shared inbox. It then loops on snapshots of every monitor.
 * Each tick's snapshots feed both the optional metrics endpoint and the table built by MakeRow and
 * RenderConsoleTable, and failed runs reported through the inbox are printed to err. With --once
 * the loop waits until every host has values or has stopped, prints one table and sets the exit
 * code. Shutdown disconnects the monitors, waits a bounded time and restores the signal handlers.
 */
#include "console/MonitorConsole.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <mutex>
#include <thread>

#include "common/MessageTarget.h"
#include "common/Messages.h"
#include "common/SmallFile.h"
#include "common/Usage.h"
#include "common/Utf8Text.h"
#include "console/ConsoleNotices.h"
#include "console/ConsoleStatus.h"
#include "format/DateTimeFormat.h"
#include "format/ResourceText.h"
#include "format/ValueFormat.h"
#include "metrics/HostSample.h"
#include "metrics/MetricsServer.h"
#include "monitor/PDH.h"
#include "monitor/StatusText.h"
#include "settings/Settings.h"

namespace qv
{
namespace
{
// Set only by the handler and read by the main loop; an atomic keeps the flag well defined across
// the asynchronous signal.
std::atomic<bool> g_bInterrupted{false};

void OnSignal(int)
{
    g_bInterrupted = true;
}

// A password is a line; anything larger is not a password file.

const char* const kHeader[] = {"Host",    "Status",    "CPU",       "Processes",  "Threads",
                               "Memory",  "Page file", "Disk read", "Disk write", "Disk free",
                               "Receive", "Send",      "Link",      "Uptime"};

// The monitors' status messages wait here for the console's loop. Process-long: a monitor thread
// posts its run's last message after letting go of its monitor, maybe after the console returned.
CQueuedMessageTarget& Inbox()
{
    static auto* pInbox = new CQueuedMessageTarget;
    return *pInbox;
}

// Builds one row whose cells line up with kHeader: name, status, then twelve figure cells.
CConsoleRow MakeRow(const CHostSnapshot& snap)
{
    CConsoleRow row;
    row.arrCells.push_back(snap.strName);
    row.arrCells.push_back(ConsoleStatusText(snap));
    // Without valid values every figure cell reads "-", padded out to the header's 14 columns.
    if (!snap.bValuesValid)
    {
        row.arrCells.resize(std::size(kHeader), "-");
        return row;
    }
    // The link speed is read once and shared by both rate cells and the Link cell, so all three
    // use the same figure.
    bool bNetwork = snap.bNetwork;
    int64_t nLink = snap.Value(NetLink, 0);
    row.arrCells.push_back(FormatPercent(snap.Value(CpuLoad, 0)));
    row.arrCells.push_back(FormatCount(snap.Value(CpuProcesses, 0)));
    row.arrCells.push_back(FormatCount(snap.Value(CpuThreads, 0)));
    row.arrCells.push_back(FormatBytes(snap.Value(MemUsed, 0)));
    row.arrCells.push_back(FormatPercent(snap.Value(MemPagefile, 0)));
    row.arrCells.push_back(FormatByteRate(snap.Value(DiskRead, 0)));
    row.arrCells.push_back(FormatByteRate(snap.Value(DiskWrite, 0)));
    row.arrCells.push_back(
        FormatDiskFreeText(snap.bDiskFree, snap.Value(DiskFree, 0), snap.Value(DiskFreePer, 0)));
    row.arrCells.push_back(FormatNetRateText(bNetwork, snap.Value(NetRx, 0), nLink));
    row.arrCells.push_back(FormatNetRateText(bNetwork, snap.Value(NetTx, 0), nLink));
    row.arrCells.push_back(FormatNetLinkText(bNetwork, nLink));
    // Uptime is passed to the formatter as an unsigned count.
    row.arrCells.push_back(FormatUptime(static_cast<uint64_t>(snap.Value(Uptime, 0))));
    return row;
}

void PrintUsage(FILE* err)
{
    std::fprintf(err, "Usage: quorvane %s\n", UsageSynopsis("--console [--interval").c_str());
}
} // namespace

// Works on a copy, so the caller's rows keep their raw text after escaping.
std::string RenderConsoleTable(const std::vector<CConsoleRow>& rowsIn)
{
    // A host name comes from the user or the network: a line break in it must not start a row.
    std::vector<CConsoleRow> rows = rowsIn;
    for (CConsoleRow& row : rows)
        for (std::string& strCell : row.arrCells)
            strCell = EscapeControls(strCell);
    // Each column is as wide as its widest cell, header included; for example, "Host" is 4 wide
    // and a 12-character name widens the column to 12. Cells past the header's count are never
    // measured or printed.
    std::vector<size_t> arrWidths;
    for (const char* psz : kHeader)
        arrWidths.push_back(std::string(psz).size());
    for (const CConsoleRow& row : rows)
        for (size_t i = 0; i < row.arrCells.size() && i < arrWidths.size(); ++i)
            arrWidths[i] = std::max(arrWidths[i], row.arrCells[i].size());
    auto line = [&](const std::vector<std::string>& cells)
    {
        std::string str;
        for (size_t i = 0; i < arrWidths.size(); ++i)
        {
            // A row with fewer cells than the header gets blank cells, which then pad to the
            // column width.
            std::string strCell = i < cells.size() ? cells[i] : "";
            // Names and status read left-aligned, figures right-aligned.
            std::string strPad(arrWidths[i] - std::min(arrWidths[i], strCell.size()), ' ');
            str += i < 2 ? strCell + strPad : strPad + strCell;
            // Two spaces separate columns, with none after the last.
            str += i + 1 < arrWidths.size() ? "  " : "";
        }
        // Left-aligned padding or blank trailing cells would leave spaces at the line's end; they
        // are trimmed.
        while (!str.empty() && str.back() == ' ')
            str.pop_back();
        return str + "\n";
    };
    // The header goes through the same formatter, so its labels share the rows' widths and
    // alignment.
    std::string strTable = line(std::vector<std::string>(std::begin(kHeader), std::end(kHeader)));
    for (const CConsoleRow& row : rows)
        strTable += line(row.arrCells);
    return strTable;
}

int RunMonitorConsole(const std::vector<std::string>& args, FILE* out, FILE* err,
                      const dblog::LogWriter* pActivity, const dblog::LogWriter* pReport)
{
    // -1 means no --interval was given, so the stored query interval stays in force.
    int32_t nInterval = -1;
    std::string strUser, strPasswordFile, strMetricsListen;
    bool bOnce = false;
    std::vector<std::string> arrHosts;
    for (size_t i = 0; i < args.size(); ++i)
    {
        const std::string& strArg = args[i];
        // Consumes the word after an option; it returns false when the option is the last word,
        // and the caller then prints usage and exits 2.
        auto next = [&](std::string& strValue)
        {
            if (i + 1 >= args.size())
                return false;
            strValue = args[++i];
            return true;
        };
        std::string strValue;
        if (strArg == "--interval")
        {
            char* pEnd = nullptr;
            if (!next(strValue))
                return PrintUsage(err), 2;
            // The value is rejected when it is empty, has trailing text, or lies outside 0 to
            // 3600. For example, "10s" and "-5" fail, while "0" passes.
            long n = std::strtol(strValue.c_str(), &pEnd, 10);
            if (strValue.empty() || *pEnd || n < 0 || n > 3600)
            {
                std::fprintf(err, "quorvane: --interval takes whole seconds from 0 to 3600\n");
                return 2;
            }
            nInterval = static_cast<int32_t>(n);
        }
        else if (strArg == "--user")
        {
            if (!next(strUser))
                return PrintUsage(err), 2;
        }
        else if (strArg == "--password-file")
        {
            if (!next(strPasswordFile))
                return PrintUsage(err), 2;
        }
        else if (strArg == "--once")
            bOnce = true;
        else if (strArg == "--metrics-listen")
        {
            if (!next(strMetricsListen))
                return PrintUsage(err), 2;
        }
        else if (!strArg.empty() && strArg[0] == '-')
        {
            std::fprintf(err, "quorvane: unknown option '%s'\n", strArg.c_str());
            return PrintUsage(err), 2;
        }
        else
            arrHosts.push_back(strArg);
    }
    // At least one host is required, and a password file is only accepted together with --user. A
    // user given alone runs with an empty password.
    if (arrHosts.empty() || (!strPasswordFile.empty() && strUser.empty()))
        return PrintUsage(err), 2;
    std::string strPassword;
    if (!strPasswordFile.empty())
    {
        std::string strError;
        const int nRc = ReadPasswordFile(strPasswordFile, strPassword, strError);
        // -1 means the file could not be read. Any other non-zero result carries its own message
        // in strError, and both cases exit with 2.
        if (nRc == -1)
        {
            std::fprintf(err, "quorvane: cannot read the password file: %s\n", strError.c_str());
            return 2;
        }
        if (nRc != 0)
        {
            std::fprintf(err, "quorvane: %s\n", strError.c_str());
            return 2;
        }
    }

    Settings& settings = GetSettings();
    settings.Load();
    PrintSettingsNotices(err);
    // Applied after Load, so the command-line value replaces the stored interval for this run.
    if (nInterval >= 0)
        settings.QueryInterval = nInterval;
    metrics::CMetricsServer metricsServer;
    if (!strMetricsListen.empty())
    {
        if (!metricsServer.Start(strMetricsListen))
        {
            std::fprintf(err, "quorvane: --metrics-listen: %s\n",
                         metricsServer.LastError().c_str());
            // Returns before any monitor is started, so there is nothing to shut down.
            return 1;
        }
        std::fprintf(err, "Metrics at http://%s/metrics\n", metricsServer.BoundAddress().c_str());
        // Flushed so that the address shows up before the first table.
        std::fflush(err);
    }

    // The inbox outlives each run, so messages left over from an earlier run in this process are
    // discarded first.
    Inbox().Take();
    std::vector<std::unique_ptr<CPDH>> arrMonitors;
    for (const std::string& strHost : arrHosts)
    {
        // Each monitor posts its status messages to the shared inbox, which the loop below drains.
        // Credentials are used only when a user was given.
        auto pPdh = std::make_unique<CPDH>(nullptr, &Inbox());
        pPdh->Setup(strHost, strUser, strPassword, !strUser.empty(), false);
        // One table is all --once shows: a failed host is reported, not retried.
        pPdh->m_nReconnectDelay = bOnce ? 0 : settings.HostReconnectDelay();
        arrMonitors.push_back(std::move(pPdh));
    }
    g_bInterrupted = false;
    // The handlers are installed before any thread starts, and the previous ones are kept so they
    // can be restored at the end.
    auto prevInt = std::signal(SIGINT, OnSignal);
    auto prevTerm = std::signal(SIGTERM, OnSignal);
    for (auto& pPdh : arrMonitors)
        pPdh->StartThread(SM_MONITOR);

    // On a terminal each table replaces the last one; otherwise successive tables are separated by
    // a blank line.
    bool bTty = isatty(fileno(out));
    int nExit = 0;
    for (;;)
    {
        // --once polls every 100 ms so that its single table appears soon after the hosts settle;
        // the continuous mode redraws once a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(bOnce ? 100 : 1000));
        if (g_bInterrupted)
            break;
        // The table and the metrics page of one tick show the same samples.
        std::vector<int32_t> arrStatus;
        std::vector<CHostSnapshot> arrSnaps;
        for (auto& pPdh : arrMonitors)
        {
            // arrStatus and arrSnaps are index-aligned with arrMonitors; the later loops rely on
            // this.
            arrStatus.push_back(pPdh->m_nStatusCode);
            arrSnaps.push_back(pPdh->Snapshot());
        }
        if (!strMetricsListen.empty())
        {
            metrics::CScrape scrape;
            for (size_t i = 0; i < arrSnaps.size(); ++i)
                scrape.arrHosts.push_back(metrics::SampleSnapshot(arrSnaps[i], arrStatus[i]));
            scrape.arrWriters = metrics::SampleWriters(pActivity, pReport);
            metricsServer.Publish(std::move(scrape));
        }
        // A failed run says so in its status message; the message finds its monitor by identity.
        for (const CMessage& msg : Inbox().Take())
        {
            // The inbox is drained on every tick even under --once, which reports failures only
            // after its table; every other kind of message is dropped.
            if (bOnce || msg.nId != WM_HOST_STATUS || msg.nWParam != HS_FAILED)
                continue;
            auto it = std::find_if(arrMonitors.begin(), arrMonitors.end(),
                                   [&](const auto& p) { return p->GetId() == msg.nSourceId; });
            if (it == arrMonitors.end())
                continue;
            const CPDH& pdh = **it;
            std::fprintf(err, "%s\n",
                         DescribeFailure(pdh.m_nResult, pdh.m_nPdhStatus, pdh.GetName(),
                                         pdh.m_nReconnectDelay, false, pdh.GetFailureDetail())
                             .strText.c_str());
        }
        // --once keeps waiting while any host is still running without values. For example, with
        // one host up and one still connecting it waits; a failed host stops running because its
        // reconnect delay is 0, and it then counts as done.
        if (bOnce)
        {
            bool bDone = true;
            for (const CHostSnapshot& snap : arrSnaps)
                bDone = bDone && (snap.bValuesValid || !snap.bRunning);
            if (!bDone)
                continue;
        }
        std::vector<CConsoleRow> rows;
        for (const CHostSnapshot& snap : arrSnaps)
            rows.push_back(MakeRow(snap));
        std::string strTable = RenderConsoleTable(rows);
        // Cursor home and clear screen, so that a terminal shows only the latest table.
        if (bTty && !bOnce)
            std::fputs("\033[H\033[2J", out);
        std::fputs(strTable.c_str(), out);
        if (!bTty && !bOnce)
            std::fputs("\n", out);
        std::fflush(out);
        if (bOnce)
        {
            // The exit code says what the table showed.
            for (size_t i = 0; i < arrSnaps.size(); ++i)
            {
                const CHostSnapshot& snap = arrSnaps[i];
                if (snap.bValuesValid)
                    continue;
                nExit = 1;
                std::fprintf(err, "%s\n",
                             DescribeFailure(snap.nResult, snap.nPdhStatus, snap.strName, 0, false,
                                             arrMonitors[i]->GetFailureDetail())
                                 .strText.c_str());
            }
            break;
        }
    }
    // The endpoint stops serving before the monitors are torn down.
    metricsServer.Stop();
    // Asks each monitor to stop. The wait below allows up to 300 × 100 ms, which is 30 seconds.
    for (auto& pPdh : arrMonitors)
        pPdh->Disconnect(false);
    // A monitor stops within about 100 ms, unless it is inside a connect; the bounded wait keeps
    // the console from hanging on a dead host.
    for (int i = 0; i < 300; ++i)
    {
        bool bIdle = true;
        for (auto& pPdh : arrMonitors)
            bIdle = bIdle && !pPdh->m_bRunning;
        if (bIdle)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Checked again, because the wait loop can end by running out rather than by finding every
    // monitor idle.
    bool bAllIdle = true;
    for (auto& pPdh : arrMonitors)
        bAllIdle = bAllIdle && !pPdh->m_bRunning;
    // The handlers are restored only after the wait, so an interrupt during shutdown just sets the
    // flag instead of ending the process.
    std::signal(SIGINT, prevInt);
    std::signal(SIGTERM, prevTerm);
    if (!bAllIdle)
    {
        // A thread still inside a connect owns its object; leave it to the process exit.
        for (auto& pPdh : arrMonitors)
            if (pPdh->m_bRunning)
                pPdh.release();
    }
    return nExit;
}
} // namespace qv
