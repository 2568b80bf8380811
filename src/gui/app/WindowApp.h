#pragma once

#include <memory>

#include "app/CommandLine.h"
#include "common/UserInterface.h"

class QApplication;

namespace qv
{
class CQuorvaneApp;
class CLogWriters;
class CBackgroundWork;

namespace gui
{
// Whether a window can be shown: a display, or a Qt platform named explicitly.
bool HasDisplay();
// The application object of the windows, made before start-up so that its questions are boxes.
std::unique_ptr<QApplication> MakeApplication(int& argc, char** argv);

// Start-up's questions as boxes on the main thread, before the window and its bridge exist.
class CStartupUserInterface : public IUserInterface
{
public:
    int MessageBox(const std::string& strText, unsigned nType) override;
    void Balloon(const std::string&, const std::string&, BalloonIcon, unsigned) override {}
};

// Runs the main window until it closes: the tray, the user-interface service and message
// target on the GUI thread, the command line's session, hand-overs from later copies. SIGINT
// and SIGTERM (blocked in every thread by the caller) and the end of the desktop session close
// it without the save question. The weekly update check of pWork starts once its question can
// be asked; pWork is stopped with the writers. Returns the exit code.
// Needs the QApplication of MakeApplication.
int RunWindowApp(CQuorvaneApp& app, const CCommandLine& cmd, CLogWriters* pWriters,
                 CBackgroundWork* pWork = nullptr);
} // namespace gui
} // namespace qv
