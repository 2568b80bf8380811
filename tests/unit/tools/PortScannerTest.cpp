#include "tools/PortScanner.h"
#include "LoopbackPorts.h"
#include "common/Messages.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace qv::tools
{
namespace
{
using test::CClosedPort;
using test::CListener;

bool WaitUntil(const std::function<bool()>& done, int nTimeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(ToolsPortScannerTest, ProbeTellsOpenFromClosed)
{
    CListener open;
    CClosedPort closed;
    ASSERT_NE(0u, open.Port());
    auto* pScanner = new CPortScanner(1000);
    ASSERT_EQ(0, pScanner->Start("127.0.0.1", {}, nullptr, 0));
    ASSERT_TRUE(WaitUntil([&] { return !pScanner->IsRunning(); }, 2000));
    EXPECT_EQ(0, pScanner->Probe(open.Port()));
    EXPECT_EQ(-2, pScanner->Probe(closed.Port()));
    pScanner->Stop();
}

TEST(ToolsPortScannerTest, ReportsEveryOpenPortInListOrderAndEndsAtTheLastIndex)
{
    CListener open;
    CClosedPort closed;
    CRecordingMessageTarget window;
    int nLiveBefore = CPortScanner::LiveCount();
    auto* pScanner = new CPortScanner(1000);
    std::vector<uint32_t> arrPorts{open.Port(), closed.Port(), open.Port()};
    ASSERT_EQ(0, pScanner->Start("127.0.0.1", arrPorts, &window, 0));
    ASSERT_TRUE(WaitUntil([&] { return !pScanner->IsRunning(); }, 5000));

    std::vector<int64_t> arrOpen;
    std::vector<int64_t> arrProgress;
    for (const CMessage& msg : window.MessagesWithId(WM_PORTSCAN_PROGRESS))
    {
        EXPECT_EQ(pScanner, msg.pSource);
        (msg.nWParam == kScanOpenPort ? arrOpen : arrProgress).push_back(msg.nLParam);
    }
    // Duplicates are scanned twice.
    EXPECT_EQ((std::vector<int64_t>{open.Port(), open.Port()}), arrOpen);
    ASSERT_FALSE(arrProgress.empty());
    EXPECT_TRUE(std::is_sorted(arrProgress.begin(), arrProgress.end()));
    EXPECT_GE(arrProgress.back(), 2) << "the window learns that the last index was reached";
    // An idle scanner is destroyed at once by Stop.
    pScanner->Stop();
    EXPECT_EQ(nLiveBefore, CPortScanner::LiveCount());
}

TEST(ToolsPortScannerTest, StopWhileRunningLeavesDestructionToTheMaster)
{
    CClosedPort closed;
    CRecordingMessageTarget window;
    int nLiveBefore = CPortScanner::LiveCount();
    auto* pScanner = new CPortScanner(1000);
    std::vector<uint32_t> arrPorts(200, closed.Port());
    ASSERT_EQ(0, pScanner->Start("127.0.0.1", arrPorts, &window, 0));
    ASSERT_TRUE(window.WaitFor(WM_PORTSCAN_PROGRESS, 2000, 2));
    pScanner->Stop();
    EXPECT_EQ(nLiveBefore + 1, CPortScanner::LiveCount()) << "the master still runs";
    ASSERT_TRUE(WaitUntil([&] { return CPortScanner::LiveCount() == nLiveBefore; }, 3000));
    // The master left its loop early: far fewer than 200 progress messages.
    EXPECT_LT(window.MessagesWithId(WM_PORTSCAN_PROGRESS).size(), 20u);
}

TEST(ToolsPortScannerTest, SecondStartWhileRunningIsRefused)
{
    CClosedPort closed;
    int nLiveBefore = CPortScanner::LiveCount();
    auto* pScanner = new CPortScanner(1000);
    std::vector<uint32_t> arrPorts(5, closed.Port());
    ASSERT_EQ(0, pScanner->Start("127.0.0.1", arrPorts, nullptr, 0));
    EXPECT_EQ(-1, pScanner->Start("127.0.0.1", arrPorts, nullptr, 0));
    pScanner->Stop();
    // The master frees the scanner when it ends; the test must not end the process before
    // (a thread still starting at exit reads as a leak).
    ASSERT_TRUE(WaitUntil([&] { return CPortScanner::LiveCount() == nLiveBefore; }, 3000));
}
} // namespace
} // namespace qv::tools
