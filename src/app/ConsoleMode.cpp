#include "app/ConsoleMode.h"

#include "app/LogWriters.h"
#include "common/Usage.h"
#include "common/Version.h"
#include "console/MonitorConsole.h"
#include "console/SessionConsole.h"
#include "settings/Settings.h"
#include "tools/ConsoleTools.h"

namespace qv
{
int RunConsoleMode(const std::vector<std::string>& args, FILE* out, FILE* err)
{
    if (!args.empty())
    {
        std::vector<std::string> arrRest(args.begin() + 1, args.end());
        if (args[0] == "--console")
        {
            // The activity and report logs are written when the settings name a data source;
            // their warnings go to the error stream, as there is no window.
            GetSettings().Load();
            CConsoleLogTarget logTarget(err);
            CLogWriters writers(&logTarget);
            writers.Start();
            int nExit =
                IsSessionConsole(arrRest)
                    ? RunSessionConsole(arrRest, out, err, &writers.Report(), &writers.Activity())
                    : RunMonitorConsole(arrRest, out, err, &writers.Activity(), &writers.Report());
            writers.Stop();
            return nExit;
        }
        int nTool = tools::RunConsoleTool(args[0], arrRest, out, err);
        if (nTool != tools::kNotAToolOption)
            return nTool;
    }
    for (const std::string& strArg : args)
    {
        if (strArg == "--version")
        {
            std::fprintf(out, "%s %s\n", kAppTitle, kVersion);
            return 0;
        }
        if (strArg == "--help" || strArg == "-h")
        {
            std::fputs(HelpText().c_str(), out);
            return 0;
        }
        // "--" options are the program's own; "/" switches and paths are the window's command
        // line.
        if (strArg.rfind("--", 0) == 0)
        {
            std::fprintf(err, "quorvane: unknown option %s\n", strArg.c_str());
            std::fputs(HelpText().c_str(), err);
            return 2;
        }
    }
    return kNotConsoleMode;
}
} // namespace qv
