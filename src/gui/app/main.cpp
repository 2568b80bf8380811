#include <signal.h>

#include <clocale>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QApplication>

#include "app/AppInfo.h"
#include "app/BackgroundWork.h"
#include "app/ConsoleMode.h"
#include "app/DefaultLogSource.h"
#include "app/LogWriters.h"
#include "app/QuorvaneApp.h"
#include "common/MessageTarget.h"
#include "common/Messages.h"
#include "dblog/DataSourceSetup.h"
#include "gui/app/WindowApp.h"

namespace
{
// Without a display the running copy reports on standard output what it would do; it ends on
// SIGINT or SIGTERM and stores the last session.
class CConsoleMainTarget : public qv::IMessageTarget
{
public:
    bool Post(const qv::CMessage& msg) override
    {
        Handle(msg);
        return true;
    }
    int64_t Send(const qv::CMessage& msg) override
    {
        Handle(msg);
        return 1;
    }
    void OpenSession(const std::string& strPath)
    {
        std::lock_guard lock(m_mutex);
        m_strSession = strPath;
        std::printf("quorvane: open session %s\n", strPath.c_str());
        std::fflush(stdout);
    }
    std::string Session()
    {
        std::lock_guard lock(m_mutex);
        return m_strSession;
    }

private:
    void Handle(const qv::CMessage& msg)
    {
        if (msg.nId == qv::WM_SHOW_ERROR)
        {
            // The log writers' warnings, driver texts and spool counts: one line each.
            std::lock_guard lock(m_mutex);
            std::fprintf(stderr, "quorvane: %s\n", msg.strText.c_str());
            std::fflush(stderr);
            return;
        }
        if (msg.nId != qv::WM_COPYDATA)
            return;
        {
            std::lock_guard lock(m_mutex);
            std::printf("quorvane: received %s\n",
                        msg.nLParam ? msg.strText.c_str() : "(no argument)");
            std::fflush(stdout);
        }
        if (msg.nLParam)
            OpenSession(msg.strText);
    }

    std::mutex m_mutex;
    std::string m_strSession;
};

int RunWithoutWindow(qv::CQuorvaneApp& app, const qv::CCommandLine& cmd, CConsoleMainTarget& target)
{
    if (cmd.action == qv::CCommandLine::OpenSession)
        target.OpenSession(cmd.strSessionPath);
    else if (cmd.action == qv::CCommandLine::StartHidden)
    {
        std::string strLast = qv::ReadLastSession(app.Store());
        if (!strLast.empty())
            target.OpenSession(strLast);
    }
    if (app.PublishInstance() != 0)
        std::fprintf(stderr, "quorvane: cannot take hand-overs from other copies\n");
    std::printf("quorvane: running without a main window; waiting for SIGTERM\n");
    std::fflush(stdout);

    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    int nSignal = 0;
    sigwait(&set, &nSignal);

    qv::StoreLastSession(target.Session(), app.Store());
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    // Times and short dates follow the user's locale.
    std::setlocale(LC_ALL, "");
    qv::dblog::FollowHomeForUserDataSources();
    std::vector<std::string> arrArgs(argv + 1, argv + argc);
    int nConsole = qv::RunConsoleMode(arrArgs, stdout, stderr);
    if (nConsole != qv::kNotConsoleMode)
        return nConsole;

    // Blocked before any thread starts, so every thread inherits the mask and sigwait gets them.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    CConsoleMainTarget target;
    qv::SetMainTarget(&target);
    qv::CLogWriters writers;
    // With a display, the start-up questions (first run, refusals) are boxes the user answers.
    std::unique_ptr<QApplication> pQtApp;
    qv::gui::CStartupUserInterface startupUi;
    qv::CAppServices services;
    if (qv::gui::HasDisplay())
    {
        pQtApp = qv::gui::MakeApplication(argc, argv);
        services.pUi = &startupUi;
    }
    // The update check and the computer scan serve the window; without one they stay off.
    std::unique_ptr<qv::CBackgroundWork> pWork;
    services.fnStartWorkers = [&](qv::CQuorvaneApp& app)
    {
        // Before the writers read the record: it may name the new source for both logs.
        std::string strError;
        if (qv::PrepareDefaultLogSource(app.GetAppSettings(), app.Store(), strError) < 0)
            std::fprintf(stderr, "quorvane: %s\n", strError.c_str());
        writers.Start();
        if (pQtApp)
        {
            pWork = std::make_unique<qv::CBackgroundWork>(app.GetAppSettings(), app.Store());
            pWork->ApplyScanSetting();
        }
    };
    services.fnRunMainWindow = [&](qv::CQuorvaneApp& app, const qv::CCommandLine& cmd)
    {
        if (!pQtApp)
            return RunWithoutWindow(app, cmd, target);
        qv::SetMainTarget(nullptr);
        return qv::gui::RunWindowApp(app, cmd, &writers, pWork.get());
    };
    int nExit = 0;
    {
        qv::CQuorvaneApp app(std::move(services));
        nExit = app.InitInstance(arrArgs);
    }
    qv::SetMainTarget(nullptr);
    pWork.reset();
    writers.Stop();
    return nExit;
}
