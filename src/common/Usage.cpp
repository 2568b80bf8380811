/*
 * Holds one table of the program's start-up modes and one of their options, each ended by a null
 * entry. --help is built from both, and a single mode's synopsis is looked up by prefix for usage
 * errors. Every function walks the arrays up to the null sentinel, so an entry added before it
 * shows up in both the help text and the lookup with no other change. The help text lists the
 * synopses first, then a Modes and an Options section. Both sections are aligned to one column
 * width taken from the longest label or option.
 */
#include "common/Usage.h"

#include <algorithm>
#include <cstring>

namespace qv
{
namespace
{
// Each entry is label, synopsis, text; the order here is the order --help prints, and
// UsageSynopsis returns the first entry whose synopsis matches, so two modes sharing a prefix must
// keep distinct leading words.
const CUsageMode g_arrModes[] = {
    {"SESSION.qvf, /i", "[SESSION.qvf | /i]",
     "Opens the window with this session file, or hidden in the tray with the last session (/i)."},
    {"--console SESSION.qvf",
     "--console [--no-table] [--duration SECONDS] [--metrics-listen [ADDR:]PORT] SESSION.qvf",
     "Runs the session's rules and notifications without a window."},
    {"--console HOST...",
     "--console [--interval SECONDS] [--user NAME --password-file FILE] [--once]"
     " [--metrics-listen [ADDR:]PORT] HOST...",
     "Shows the hosts' figures in a table without a window."},
    {"--scan-ports", "--scan-ports HOST PORTS [--timeout MS]",
     "Lists the open TCP ports of a host (PORTS: 1-1024,3389 ...)."},
    {"--trace", "--trace HOST [--timeout MS] [--max-hops N] [--icmp auto|raw|datagram]",
     "Traces the route to a host."},
    {"--ping", "--ping HOST [--count N] [--timeout MS] [--icmp auto|raw|datagram]",
     "Pings a host."},
    {"--find-computers", "--find-computers [--seconds N]",
     "Lists the computers found on the local network."},
    {"--check-updates", "--check-updates [--server URL] [--timeout MS]",
     "Asks the update server for a newer version."},
    {"--shutdown, --restart",
     "--shutdown|--restart HOST... [--seconds N] [--message TEXT] [--user NAME"
     " [--password-file FILE]] [--timeout MS]",
     "Shuts down or restarts hosts over SSH (exit 3: sent, not confirmed)."},
    {"--search",
     "--search HOST... [--files|--folders|--processes] [--drive D] TARGET [--user NAME"
     " [--password-file FILE]] [--timeout MS]",
     "Searches hosts for files, folders or processes by name."},
    {"--terminate", "--terminate HOST TARGET [--user NAME [--password-file FILE]] [--timeout MS]",
     "Ends the processes of a name, or the process with an id, on a host."},
    {"--delete", "--delete HOST PATH [--user NAME [--password-file FILE]] [--timeout MS]",
     "Deletes a file or an empty folder on a host."},
    {"--version, --help", "--version | --help", "Prints the version, or this text."},
    {nullptr, nullptr, nullptr},
};

// Options are shared across modes, so their texts say which mode a meaning belongs to, as
// --seconds does for --shutdown; the list has no per-mode grouping.
const CUsageOption g_arrOptions[] = {
    {"--no-table", "print events only, no table of the hosts"},
    {"--duration SECONDS", "stop after this many seconds (default: on SIGINT or SIGTERM)"},
    {"--interval SECONDS", "seconds between samples, 0 to 3600 (default: the settings')"},
    {"--user NAME", "log on to the hosts as this user"},
    {"--password-file FILE", "read the password from the first line of this file"},
    {"--once", "print one table after the first values, then exit (1 when a host failed)"},
    {"--metrics-listen [ADDR:]PORT",
     "serve the hosts' figures to Prometheus at /metrics (address 127.0.0.1 unless given)"},
    {"--timeout MS", "time to wait for each connect or answer"},
    {"--max-hops N", "give up after N hops (default 30)"},
    {"--icmp auto|raw|datagram", "the kind of ICMP socket to use (default auto)"},
    {"--count N", "echo requests to send (default 4)"},
    {"--seconds N",
     "how long to look (default 10); with --shutdown: the wait before going down, 0 to 86400"
     " (default 300 with --message, else at once)"},
    {"--message TEXT", "the message shown on the hosts before they go down"},
    {"--server URL", "the update server to ask"},
    {"--files, --folders, --processes", "what --search looks for (default --files)"},
    {"--drive D",
     "where --search looks for files: all (default) or a letter, C for the first disk"},
    {nullptr, nullptr},
};
} // namespace

const CUsageMode* UsageModes()
{
    return g_arrModes;
}

const CUsageOption* UsageOptions()
{
    return g_arrOptions;
}

std::string UsageSynopsis(const std::string& strPrefix)
{
    // The match is a prefix test with strncmp over strPrefix's length: "--console [--no-table]"
    // picks the session mode, "--console [--interval" the host mode, and "--console" alone the
    // first of them. An empty prefix matches the first entry.
    for (const CUsageMode* p = g_arrModes; p->pszSynopsis; ++p)
        if (std::strncmp(p->pszSynopsis, strPrefix.c_str(), strPrefix.size()) == 0)
            return p->pszSynopsis;
    return {};
}

std::string HelpText()
{
    std::string str;
    // The first synopsis line starts with "Usage: quorvane " and later ones with seven spaces in
    // its place, so all synopses start in the same column.
    for (const CUsageMode* p = g_arrModes; p->pszSynopsis; ++p)
        str += (p == g_arrModes ? "Usage: quorvane " : "       quorvane ") +
               std::string(p->pszSynopsis) + "\n";
    str += "\nWatches and manages the computers of a local network.\n\n";
    // One width serves both sections so their texts line up; with the present tables the widest
    // left column is "--files, --folders, --processes" at 31 characters.
    size_t nWidth = 0;
    for (const CUsageMode* p = g_arrModes; p->pszSynopsis; ++p)
        nWidth = std::max(nWidth, std::strlen(p->pszLabel));
    for (const CUsageOption* p = g_arrOptions; p->pszOption; ++p)
        nWidth = std::max(nWidth, std::strlen(p->pszOption));
    auto row = [&](const char* pszLeft, const char* pszText)
    {
        // Each row is two spaces, the left text, then padding to nWidth plus two: with width 31,
        // "--once" (6 characters) gets 27 spaces and every text starts at column 35.
        str += "  " + std::string(pszLeft) + std::string(nWidth - std::strlen(pszLeft) + 2, ' ') +
               pszText + "\n";
    };
    str += "Modes:\n";
    for (const CUsageMode* p = g_arrModes; p->pszSynopsis; ++p)
        row(p->pszLabel, p->pszText);
    str += "\nOptions:\n";
    for (const CUsageOption* p = g_arrOptions; p->pszOption; ++p)
        row(p->pszOption, p->pszText);
    return str;
}
} // namespace qv
