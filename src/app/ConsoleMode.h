#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace qv
{
inline constexpr int kNotConsoleMode = -1;

// Runs the mode the command line names when it is one without a window: --help, --version, the
// two --console forms and the network tools; refuses an unknown "--" option with the usage (2).
// args are the words after the program name. Returns the exit code, or kNotConsoleMode when the
// arguments are the window's (a session path, "/i", nothing). Asks no question: a box is
// answered by the console user interface, and the window's first-run question is not asked.
int RunConsoleMode(const std::vector<std::string>& args, FILE* out, FILE* err);
} // namespace qv
