#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace qv
{
namespace dblog
{
class LogWriter;
class ReportLogWriter;
} // namespace dblog

// `quorvane --console [--no-table] [--duration SECONDS] [--metrics-listen [ADDR:]PORT]
// SESSION.qvf`: opens the session, starts
// every host whose triggers are active and runs its rules and notifications headless (e-mail,
// audio where a device exists, visual notifications and activity-log lines printed to out),
// redrawing a table of the hosts and their alert state once a second unless --no-table. Stops
// on SIGINT or SIGTERM (or after --duration seconds), stopping triggers and monitors, and
// stores nothing. args are the words after "--console". Returns 0, 1 when the session cannot
// be used, 2 for bad usage. With pReport, the hosts' report rows are queued to it when due.
// --metrics-listen serves the hosts' figures, the triggers' firings and the writers' queues at
// /metrics, refreshed every 100 ms tick.
int RunSessionConsole(const std::vector<std::string>& args, FILE* out, FILE* err,
                      dblog::ReportLogWriter* pReport = nullptr,
                      const dblog::LogWriter* pActivity = nullptr);

// Whether the console words name a session file rather than hosts: a single path ending in
// ".qvf" (any case) among them.
bool IsSessionConsole(const std::vector<std::string>& args);
} // namespace qv
