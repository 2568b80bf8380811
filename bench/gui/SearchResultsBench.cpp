// A search that finds 100,000 files, as the user runs it: the search window over the workstation
// (the helper runs locally, so no test hosts are needed) and then the details window of its
// result, offscreen. A heartbeat timer on the GUI thread measures how long the event loop went
// without turning (the longest freeze of each phase); the details window's own steps (opening,
// sorting by a text and by a figure, scrolling to the end) are timed as the blocks they are, with
// the resident size they add per result.
//
//   qv_search_results_bench [FILES]     (default 100000; a tree under /tmp, removed after)
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "BenchSupport.h"
#include "gui/common/HistoryComboBox.h"
#include "gui/tools/DetailsDlg.h"
#include "gui/tools/FoundModel.h"
#include "gui/tools/SearchDlg.h"
#include "settings/Settings.h"

using namespace qv;
using namespace qv::gui;
using qv::bench::CHeartbeat;
using qv::bench::RssKb;
namespace fs = std::filesystem;

namespace
{
// Longest time the GUI thread's event loop did not turn, since the last Take().
double ThreadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

template <class Fn> bool Pump(Fn fn, int nTimeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!fn())
    {
        if (timer.elapsed() > nTimeoutMs)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Lets queued paints and posted events run for a moment.
void Settle(int nMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < nMs)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Times a synchronous step and the event processing it leaves behind (layout, the first paint).
template <class Fn> double Block(Fn fn)
{
    QElapsedTimer timer;
    timer.start();
    fn();
    QApplication::processEvents();
    return timer.nsecsElapsed() / 1e6;
}
} // namespace

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const int nFiles = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
    char szRoot[] = "/tmp/qv-bench-results.XXXXXX";
    if (mkdtemp(szRoot) == nullptr)
        return 1;
    const fs::path root = szRoot;
    setenv("QUORVANE_CONFIG_DIR", (root / "config").c_str(), 1);
    fs::create_directories(root / "config");
    const std::string strTarget = "qvbench-" + std::to_string(getpid()) + ".dat";
    // Every file is named as the target, in a folder of its own, a thousand folders per parent.
    for (int i = 0; i < nFiles; ++i)
    {
        const fs::path folder =
            root / "tree" / ("d" + std::to_string(i / 1000)) / ("x" + std::to_string(i % 1000));
        fs::create_directories(folder);
        std::ofstream(folder / strTarget).put('x');
    }

    QApplication app(argc, argv);
    CHeartbeat heartbeat;
    std::printf("%d files named %s under %s\n", nFiles, strTarget.c_str(), root.c_str());

    tools::CWmiHost local;
    local.strAddress = "127.0.0.1";
    auto* pSearch = new CSearchDlg({{"localhost", local}});
    pSearch->show();
    Settle(200);
    pSearch->TypeBox()->setCurrentIndex(ST_FILES);
    pSearch->CriteriaBox()->setEditText(QString::fromStdString(strTarget));
    heartbeat.TakeMaxMs();
    const double dCpu0 = ThreadCpuMs();
    QElapsedTimer wall;
    wall.start();
    pSearch->SearchButton()->click();
    if (!Pump([&] { return pSearch->SearchButton()->isEnabled(); }, 600000))
    {
        std::fprintf(stderr, "the search did not end\n");
        return 1;
    }
    const double dSearchMs = wall.nsecsElapsed() / 1e6;
    const double dSearchGuiCpu = ThreadCpuMs() - dCpu0;
    const double dSearchGap = heartbeat.TakeMaxMs();
    const auto pOperation = pSearch->Operation(0);
    std::printf("search: %.0f ms wall, GUI thread %.0f ms CPU, longest GUI freeze %.1f ms, "
                "status %d\n",
                dSearchMs, dSearchGuiCpu, dSearchGap, pOperation ? pOperation->Status() : -1);

    Settle(100);
    heartbeat.TakeMaxMs();
    const long nRss0 = RssKb();
    CDetailsDlg* pDetails = nullptr;
    const double dOpen = Block([&] { pDetails = pSearch->ShowDetails(0); });
    if (pDetails == nullptr)
    {
        std::fprintf(stderr, "no details window\n");
        return 1;
    }
    Settle(100);
    const double dOpenGap = heartbeat.TakeMaxMs();
    const int nRows = pDetails->Model()->rowCount();
    const long nRss1 = RssKb();
    std::printf("details: %d rows, opening %.0f ms (longest freeze %.0f ms), %.0f bytes resident "
                "per row\n",
                nRows, dOpen, dOpenGap, nRows > 0 ? (nRss1 - nRss0) * 1024.0 / nRows : 0.0);

    const double dSortName = Block([&] { pDetails->List()->sortByColumn(0, Qt::DescendingOrder); });
    const double dSortSize = Block([&] { pDetails->List()->sortByColumn(1, Qt::AscendingOrder); });
    const double dSortTime = Block([&] { pDetails->List()->sortByColumn(3, Qt::DescendingOrder); });
    const double dScroll = Block(
        [&]
        {
            QScrollBar* pBar = pDetails->List()->verticalScrollBar();
            pBar->setValue(pBar->maximum());
        });
    std::printf("details: sort by name %.0f ms, by size %.0f ms, by modified time %.0f ms, "
                "scroll to the end %.0f ms\n",
                dSortName, dSortSize, dSortTime, dScroll);

    const double dClose = Block(
        [&]
        {
            pDetails->close();
            pSearch->close();
        });
    Settle(100);
    std::printf("closing both windows %.0f ms\n", dClose);
    fs::remove_all(root);
    return nRows == nFiles ? 0 : 1;
}
