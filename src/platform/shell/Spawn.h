#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qv::shell
{
// A program to start without waiting for it, never through a shell: the argument vector goes to
// the program as it is, so a host name can only ever be one argument.
struct CSpawnRequest
{
    std::vector<std::string> arrArgs; // [0] is looked up in PATH
    // NAME=value entries that replace or add to the caller's environment.
    std::vector<std::string> arrEnv;
    // Standard input: the text through a pipe closed after it, or /dev/null.
    bool bStdinPipe = false;
    std::string strStdin;
    // A further pipe the program inherits as descriptor nInputFd (>= 3), holding strFdInput;
    // for helpers that read a secret from a descriptor named on their command line.
    int nInputFd = -1;
    std::string strFdInput;
};

// SpawnProgram results.
enum SpawnResult : int
{
    SP_OK = 0,
    SP_NO_PROGRAM = -1, // empty argument vector
    SP_NOT_FOUND = -2,  // the program is not on PATH (or not executable)
    SP_START = -3,      // any other reason it could not be started
    SP_PIPE = -4,       // a pipe could not be made or filled
};
// The exit status handed to the completion: the program's exit code, or this when it died of a
// signal.
inline constexpr int kSpawnSignalled = -1;

// Starts the program and returns at once. A thread of its own reaps it and then calls fnExit
// (when given) with its exit status, on that thread. Texts for the pipes are written before
// the program starts, so they must fit a pipe's buffer (64 KiB); larger ones give SP_PIPE.
int SpawnProgram(const CSpawnRequest& request, std::function<void(int nStatus)> fnExit = {});

// The environment of the calling process with arrEnv's entries replacing or adding their names.
std::vector<std::string> MergeEnvironment(const std::vector<std::string>& arrEnv);
} // namespace qv::shell
