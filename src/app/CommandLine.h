#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qv
{
struct CCommandLine
{
    enum Action
    {
        None,        // no argument, two or more, or an unknown switch
        OpenSession, // one argument that is not a switch: a session file
        StartHidden  // "/i" in any case: the last session, hidden in the tray, hosts connected
    };
    Action action = None;
    std::string strSessionPath;
    // What a second copy hands to the first: only a session path. "/i" and command lines that
    // open nothing only bring the first copy forward; they would be taken for a file there.
    std::optional<std::string> strHandOver;
};

// The program's arguments without the program name.
CCommandLine ParseCommandLine(const std::vector<std::string>& arrArgs);
} // namespace qv
