// The main window's refresh (row model update and repaint of the host list) with 100 and 1,000
// monitored hosts, and what the running window costs with 100 hosts over 30 s: its GUI thread
// and the whole process. Hosts are monitors of the workstation itself (real /proc reads), so the
// rows show real values. Runs offscreen with a private settings folder.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/MessageTarget.h"
#include "gui/app/GuiBridge.h"
#include "gui/app/MainWindow.h"
#include "gui/common/ListModel.h"
#include "hosts/Session.h"
#include "settings/Settings.h"

using namespace qv;
using namespace qv::gui;

namespace
{
int64_t ThreadCpuNs(pid_t nTid)
{
    std::ifstream file("/proc/self/task/" + std::to_string(nTid) + "/schedstat");
    int64_t nNs = 0;
    file >> nNs;
    return nNs;
}

int64_t ProcessCpuUs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000LL + usage.ru_utime.tv_usec +
           usage.ru_stime.tv_usec;
}

// Runs the event loop until fn holds or nTimeoutMs passed.
template <class Fn> bool Pump(Fn fn, int nTimeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!fn())
    {
        if (timer.elapsed() > nTimeoutMs)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

struct CWindow
{
    CGuiBridge bridge;
    CQtUserInterface ui{bridge, nullptr};
    CSession session;
    std::unique_ptr<CQuorvaneDlg> pWindow;
    std::unique_ptr<CQtMessageTarget> pTarget;

    explicit CWindow(int nHosts)
    {
        session.m_pUi = &ui;
        pWindow = std::make_unique<CQuorvaneDlg>(session, nullptr, nullptr);
        ui.SetParentWindow(pWindow.get());
        pTarget = std::make_unique<CQtMessageTarget>(
            bridge, [this](const CMessage& msg) { return pWindow->HandleMessage(msg); },
            [this](const std::vector<CMessage>& arr) { pWindow->HandleMessages(arr); });
        SetMainTarget(pTarget.get());
        pWindow->resize(1280, 900);
        pWindow->show();
        for (int i = 0; i < nHosts; ++i)
        {
            CHost host;
            host.Setup("localhost", "", "", false, false);
            session.AddHost(host)->StartMonitoring();
        }
        pWindow->Rebuild();
    }
    ~CWindow()
    {
        bridge.Close();
        SetMainTarget(nullptr);
        session.StopAll();
        pWindow.reset();
    }
    int RowsWithValues() const
    {
        QAbstractItemModel* pModel = pWindow->HostView()->model();
        int nRows = 0;
        for (int i = 0; i < pModel->rowCount(); ++i)
            nRows += pModel->index(i, 1).data().toString().contains('%') ? 1 : 0;
        return nRows;
    }
};

double Percentile(std::vector<double> arr, double dFraction)
{
    std::sort(arr.begin(), arr.end());
    return arr[static_cast<size_t>(dFraction * static_cast<double>(arr.size() - 1))];
}

void MeasureRefresh(int nHosts, int nQueryInterval)
{
    GetSettings().QueryInterval = nQueryInterval;
    CWindow window(nHosts);
    if (!Pump([&] { return window.RowsWithValues() == nHosts; }, 120000))
    {
        std::printf("%d hosts: only %d rows showed values in 120 s\n", nHosts,
                    window.RowsWithValues());
        return;
    }
    std::vector<double> arrMs;
    for (int i = 0; i < 60; ++i)
    {
        QApplication::processEvents();
        auto timeStart = std::chrono::steady_clock::now();
        window.pWindow->Refresh();
        window.pWindow->HostView()->viewport()->repaint();
        arrMs.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - timeStart)
                .count());
    }
    std::printf("refresh, %4d hosts: median %.2f ms, p95 %.2f ms, max %.2f ms (60 refreshes, "
                "model update + repaint)\n",
                nHosts, Percentile(arrMs, 0.5), Percentile(arrMs, 0.95), Percentile(arrMs, 1.0));
}

void MeasureIdle(int nHosts, int nSeconds)
{
    GetSettings().QueryInterval = 1;
    CWindow window(nHosts);
    if (!Pump([&] { return window.RowsWithValues() == nHosts; }, 60000))
    {
        std::printf("idle: only %d rows showed values\n", window.RowsWithValues());
        return;
    }
    // Nothing selected: no process list is sampled, as when the user only watches the list.
    const pid_t nTid = static_cast<pid_t>(syscall(SYS_gettid));
    const int64_t nGuiStart = ThreadCpuNs(nTid);
    const int64_t nProcessStart = ProcessCpuUs();
    QElapsedTimer timer;
    timer.start();
    // A local loop: quitting the application would close the window with its save question.
    QEventLoop loop;
    QTimer::singleShot(nSeconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    const double dWallMs = static_cast<double>(timer.elapsed());
    const double dGuiMs = static_cast<double>(ThreadCpuNs(nTid) - nGuiStart) / 1e6;
    const double dProcessMs = static_cast<double>(ProcessCpuUs() - nProcessStart) / 1e3;
    std::printf("idle window, %d hosts, %d s: GUI thread %.2f %% of a core; whole process %.2f "
                "%% (monitors included, %.3f ms CPU per host and second)\n",
                nHosts, nSeconds, 100.0 * dGuiMs / dWallMs, 100.0 * dProcessMs / dWallMs,
                (dProcessMs - dGuiMs) / (dWallMs / 1000.0) / nHosts);
}
} // namespace

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("qv-refresh-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    setenv("QUORVANE_CONFIG_DIR", dir.c_str(), 1);
    QApplication app(argc, argv);
    GetSettings().BalloonTips = false;
    GetSettings().ConnectAdd = true;

    int nSeconds = argc > 1 ? std::atoi(argv[1]) : 30;
    MeasureRefresh(100, 1);
    // A thousand monitors of one workstation at one second would measure the collection; the
    // window's refresh does not depend on how fresh the values are.
    MeasureRefresh(1000, 10);
    MeasureIdle(100, nSeconds > 0 ? nSeconds : 30);
    std::filesystem::remove_all(dir);
    return 0;
}
