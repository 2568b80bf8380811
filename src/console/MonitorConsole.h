#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace qv
{
// `quorvane --console [--interval SECONDS] [--user NAME --password-file FILE] [--once] HOST...`:
// monitors the hosts and redraws a table of their figures once a second until interrupted;
// with --once prints one table after the first values and exits. args are the words after
// "--console". Returns the process exit code: 0, 1 when a host failed (--once), 2 for bad usage.
int RunMonitorConsole(const std::vector<std::string>& args, FILE* out, FILE* err);

// One table row per host, as the console shows it (exposed for tests).
struct CConsoleRow
{
    std::vector<std::string> arrCells;
};
std::string RenderConsoleTable(const std::vector<CConsoleRow>& rows);
} // namespace qv
