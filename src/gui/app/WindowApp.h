#pragma once

#include "app/CommandLine.h"

namespace qv
{
class CQuorvaneApp;
class CLogWriters;

namespace gui
{
// Whether a window can be shown: a display, or a Qt platform named explicitly.
bool HasDisplay();

// Runs the main window until it closes: the tray, the user-interface service and message
// target on the GUI thread, the command line's session, hand-overs from later copies. SIGINT
// and SIGTERM (blocked in every thread by the caller) and the end of the desktop session close
// it without the save question. Returns the exit code.
int RunWindowApp(CQuorvaneApp& app, const CCommandLine& cmd, int& argc, char** argv,
                 CLogWriters* pWriters);
} // namespace gui
} // namespace qv
