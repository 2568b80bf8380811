/*
 * Checks ParseCommandLine against a table of argument lists. Exactly one argument either opens
 * that session file or, as /i in either case, starts hidden. No arguments, an unknown switch, an
 * empty argument or two arguments all give None. Only the session case carries a hand-over value.
 */
#include <gtest/gtest.h>

#include "app/CommandLine.h"

using namespace qv;

TEST(CommandLine, OneArgumentOpensOrHidesTwoOpenNothing)
{
    struct
    {
        std::vector<std::string> arrArgs;
        CCommandLine::Action action;
        std::string strPath;
        bool bHandOver;
    } const kCases[] = {
        {{}, CCommandLine::None, "", false},
        {{"site.qvf"}, CCommandLine::OpenSession, "site.qvf", true},
        {{"/home/admin/site.qvf"}, CCommandLine::OpenSession, "/home/admin/site.qvf", true},
        {{"/i"}, CCommandLine::StartHidden, "", false},
        {{"/I"}, CCommandLine::StartHidden, "", false},
        {{"/min"}, CCommandLine::None, "", false},
        {{""}, CCommandLine::None, "", false},
        {{"/home/my", "site.qvf"}, CCommandLine::None, "", false},
        {{"/i", "/i"}, CCommandLine::None, "", false},
    };
    for (const auto& c : kCases)
    {
        // Each failure is labelled with the first argument, or "(none)" for the empty list, so the
        // broken row can be found.
        std::string strCase = c.arrArgs.empty() ? "(none)" : c.arrArgs[0];
        CCommandLine cmd = ParseCommandLine(c.arrArgs);
        EXPECT_EQ(cmd.action, c.action) << strCase;
        EXPECT_EQ(cmd.strSessionPath, c.strPath) << strCase;
        EXPECT_EQ(cmd.strHandOver.has_value(), c.bHandOver) << strCase;
    }
}
