#pragma once

#include <string>
#include <vector>

namespace qv::shell
{
// Hands a password to ssh without an argument, environment variable or file carrying it. ssh
// closes every inherited descriptor above 2 when it starts, so a helper cannot read the pipe
// itself when ssh runs it; instead this wrapper reads the pipe, runs ssh with itself as
// SSH_ASKPASS and answers the askpass run over a Unix socket of its own that only the same user
// may use.
//
//   quorvane-askpass --fd N -- ssh [args...]    wrapper: password on descriptor N
//   quorvane-askpass "<prompt>"                 askpass run started by ssh

// The socket's name travels in this variable (a name, never the password).
inline constexpr const char* kAskpassSocketVar = "QUORVANE_ASKPASS_SOCKET";
// How often the wrapper answers; a wrong password is asked for in the terminal afterwards.
inline constexpr int kAskpassAnswers = 1;

// The wrapper: reads the password from nFd to its end, starts arrProgram with the askpass
// variables set to strSelf, answers password prompts and returns the program's exit code (255
// when it could not be started, 254 on a failure of its own).
int RunAskpassWrapper(int nFd, const std::string& strSelf,
                      const std::vector<std::string>& arrProgram);
// The askpass run: a password prompt is answered from the wrapper's socket; anything else (a
// host key question, a prompt after the answer ran out) is asked on the terminal. The answer
// goes to standard output. Returns the exit code.
int RunAskpassClient(const std::string& strPrompt);
// Whether ssh asks for a password (not a host key or other question).
bool IsPasswordPrompt(const std::string& strPrompt);
} // namespace qv::shell
