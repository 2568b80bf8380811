#include "gui/app/WindowApp.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <cstdlib>

#include "app/BackgroundWork.h"
#include "app/LogWriters.h"
#include "app/QuorvaneApp.h"
#include "common/MessageTarget.h"
#include "gui/app/GuiBridge.h"
#include "gui/app/MainWindow.h"
#include "gui/app/Tray.h"
#include "gui/common/Icons.h"
#include "gui/common/ToolTips.h"
#include "gui/dblog/LogQueryLink.h"
#include "gui/tools/ShutdownDlg.h"
#include "hosts/Session.h"
#include "notify/NotificationWorkers.h"

namespace qv::gui
{
bool HasDisplay()
{
    auto set = [](const char* psz)
    {
        const char* pszValue = std::getenv(psz);
        return pszValue && *pszValue;
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
}

std::unique_ptr<QApplication> MakeApplication(int& argc, char** argv)
{
    auto pApp = std::make_unique<QApplication>(argc, argv);
    QApplication::setApplicationName("Quorvane");
    QApplication::setWindowIcon(AppIcon());
    // Hidden in the tray is still running.
    QApplication::setQuitOnLastWindowClosed(false);
    InstallToolTips();
    return pApp;
}

int CStartupUserInterface::MessageBox(const std::string& strText, unsigned nType)
{
    return CQtUserInterface::ShowBox(nullptr, strText, nType);
}

int RunWindowApp(CQuorvaneApp& app, const CCommandLine& cmd, CLogWriters* pWriters,
                 CBackgroundWork* pWork)
{
    QApplication& qapp = *qApp;

    int nExit = 0;
    {
        CGuiBridge bridge;
        CTray tray;
        CQtUserInterface ui(bridge, &tray);
        SetUserInterface(&ui);
        SetTriggeredDialogPresenter(&ui);
        CSession session;
        session.m_pUi = &ui;
        CQuorvaneDlg window(session, &tray, pWriters);
        if (pWork)
            window.SetScanControl([pWork] { pWork->ApplyScanSetting(); });
        window.SetBackgroundWork(pWork);
        ui.SetParentWindow(&window);
        CQtMessageTarget target(
            bridge, [&window](const CMessage& msg) { return window.HandleMessage(msg); },
            [&window](const std::vector<CMessage>& arr) { window.HandleMessages(arr); });
        SetMainTarget(&target);

        // Signals arrive as a readable descriptor on the GUI thread: nothing runs in a handler.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        int fdSignal = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
        std::unique_ptr<QSocketNotifier> pNotifier;
        if (fdSignal >= 0)
        {
            pNotifier = std::make_unique<QSocketNotifier>(fdSignal, QSocketNotifier::Read);
            QObject::connect(pNotifier.get(), &QSocketNotifier::activated, &window,
                             [&window, fdSignal]
                             {
                                 signalfd_siginfo info;
                                 while (read(fdSignal, &info, sizeof info) == sizeof info)
                                 {
                                 }
                                 window.CloseWithoutQuestion();
                             });
        }
        QObject::connect(&qapp, &QGuiApplication::commitDataRequest, &window,
                         [&window](QSessionManager&) { window.CloseWithoutQuestion(); });
        QObject::connect(&window, &CQuorvaneDlg::Closed, &qapp, &QApplication::quit,
                         Qt::QueuedConnection);

        if (cmd.action != CCommandLine::StartHidden)
            window.show();
        window.HandleCommandLine(cmd, app.Store());
        if (app.PublishInstance() != 0)
            ui.MessageBox("Cannot take hand-overs from other copies of Quorvane.",
                          MB_OK | MB_ICONWARNING);
        if (pWork)
            pWork->StartUpdateCheck(&ui, &target);
        nExit = QApplication::exec();

        // Workers blocked in a call to the window are released before anyone waits for them.
        bridge.Close();
        SetMainTarget(nullptr);
        if (pWork)
            pWork->Stop();
        if (pWriters)
            pWriters->Stop();
        session.StopAll();
        WaitForNotificationWorkers(5000);
        // A closed window cancelled its shutdown worker; one that had sent its command already
        // still waits for the host's answer, at most the transport's time-out.
        WaitForShutdownWorkers(tools::CShutdownJob{}.nTimeoutMs + 1000);
        SetTriggeredDialogPresenter(nullptr);
        SetUserInterface(nullptr);
        pNotifier.reset();
        if (fdSignal >= 0)
            close(fdSignal);
    }
    // The log windows' query threads were cancelled as their windows closed; they end on their
    // own, before the drivers they use are unloaded.
    CLogQueryReaper::Instance().WaitAll();
    return nExit;
}
} // namespace qv::gui
