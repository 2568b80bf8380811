#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Console front ends of the network tools: each runs its tool's engine, shows progress as one
// line updated in place when out is a terminal, prints the result table and returns the exit
// code (0 success, 1 failure with the tool's message on err, 2 bad arguments).
namespace qv::tools
{
inline constexpr int kNotAToolOption = -1;

// "--scan-ports HOST PORTS [--timeout MS]"
int RunScanPortsCommand(const std::vector<std::string>& args, FILE* out, FILE* err);
// "--trace HOST [--timeout MS] [--max-hops N] [--icmp auto|raw|datagram]"
int RunTraceCommand(const std::vector<std::string>& args, FILE* out, FILE* err);
// "--ping HOST [--count N] [--timeout MS] [--icmp auto|raw|datagram]"
int RunPingCommand(const std::vector<std::string>& args, FILE* out, FILE* err);
// "--find-computers [--seconds N]"
int RunFindComputersCommand(const std::vector<std::string>& args, FILE* out, FILE* err);
// "--check-updates [--server URL] [--timeout MS]"
int RunCheckUpdatesCommand(const std::vector<std::string>& args, FILE* out, FILE* err);

// "--shutdown|--restart HOST... [--seconds N] [--message TEXT] [--user NAME [--password-file
// FILE]] [--timeout MS]"; exit 3 when a host's shutdown was sent but not confirmed.
int RunShutdownCommand(const std::vector<std::string>& args, bool bRestart, FILE* out, FILE* err);

// "--search HOST... [--files|--folders|--processes] [--drive D] TARGET [--user NAME
// [--password-file FILE]] [--timeout MS]": the found items of every host, then a row per host.
int RunSearchCommand(const std::vector<std::string>& args, FILE* out, FILE* err);
// "--terminate HOST TARGET [...]": every process of the name, or the process with the id.
int RunTerminateCommand(const std::vector<std::string>& args, FILE* out, FILE* err);
// "--delete HOST PATH [...]": the file, or the empty folder, at the full path.
int RunDeleteCommand(const std::vector<std::string>& args, FILE* out, FILE* err);

// Runs the command named by strOption ("--scan-ports", ...) with the arguments after it;
// kNotAToolOption when strOption names none of them.
int RunConsoleTool(const std::string& strOption, const std::vector<std::string>& args, FILE* out,
                   FILE* err);
} // namespace qv::tools
