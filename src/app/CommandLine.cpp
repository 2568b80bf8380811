#include "app/CommandLine.h"

#include "common/StringFormat.h"

namespace qv
{
namespace
{
// Absolute paths begin with "/" here, so a switch is "/" and letters only ("/i", "/min"); any
// other argument is a path.
bool IsSwitch(const std::string& strArg)
{
    if (strArg.size() < 2 || strArg[0] != '/')
        return false;
    for (size_t i = 1; i < strArg.size(); ++i)
    {
        char c = strArg[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    }
    return true;
}
} // namespace

CCommandLine ParseCommandLine(const std::vector<std::string>& arrArgs)
{
    CCommandLine cmd;
    // Two arguments are most often a path with a blank that was not quoted: neither half is
    // opened.
    if (arrArgs.size() != 1)
        return cmd;
    const std::string& strArg = arrArgs[0];
    if (strArg.empty())
        return cmd;
    if (EqualsNoCase(strArg, "/i"))
        cmd.action = CCommandLine::StartHidden;
    else if (!IsSwitch(strArg))
    {
        cmd.action = CCommandLine::OpenSession;
        cmd.strSessionPath = strArg;
        cmd.strHandOver = strArg;
    }
    return cmd;
}
} // namespace qv
