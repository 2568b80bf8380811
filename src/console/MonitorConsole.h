#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace qv
{
namespace dblog
{
class LogWriter;
}

// `quorvane --console [--interval SECONDS] [--user NAME --password-file FILE] [--once]
// [--metrics-listen [ADDR:]PORT] HOST...`: monitors the hosts and redraws a table of their
// figures once a second until interrupted; with --once prints one table after the first values
// and exits; with --metrics-listen serves the figures at /metrics (the writers' queues too).
// args are the words after "--console". Returns the process exit code: 0, 1 when a host failed
// (--once) or the endpoint cannot listen, 2 for bad usage.
int RunMonitorConsole(const std::vector<std::string>& args, FILE* out, FILE* err,
                      const dblog::LogWriter* pActivity = nullptr,
                      const dblog::LogWriter* pReport = nullptr);

// One table row per host, as the console shows it (exposed for tests).
struct CConsoleRow
{
    std::vector<std::string> arrCells;
};
std::string RenderConsoleTable(const std::vector<CConsoleRow>& rows);
} // namespace qv
