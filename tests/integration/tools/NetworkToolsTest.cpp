// Port scan, ping and trace route against the namespace hosts of scripts/tools/testnet.sh.
#include "Namespace.h"
#include "common/Messages.h"
#include "tools/PortScanner.h"
#include "tools/TraceRoute.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <thread>
#include <unistd.h>

namespace qv::tools
{
namespace
{
using namespace std::chrono_literals;
const std::string kDriver = QV_TOOLS_DRIVER;

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::vector<int64_t> ScanOpenPorts(const std::string& strAddress,
                                   const std::vector<uint32_t>& arrPorts, int nTimeoutMs,
                                   int64_t& nLastProgress)
{
    CRecordingMessageTarget window;
    auto* pScanner = new CPortScanner(nTimeoutMs);
    EXPECT_EQ(0, pScanner->Start(strAddress, arrPorts, &window, 0));
    EXPECT_TRUE(WaitUntil([&] { return !pScanner->IsRunning(); }, 30s));
    pScanner->Stop();
    std::vector<int64_t> arrOpen;
    nLastProgress = -1;
    for (const CMessage& msg : window.MessagesWithId(WM_PORTSCAN_PROGRESS))
        if (msg.nWParam == kScanOpenPort)
            arrOpen.push_back(msg.nLParam);
        else
            nLastProgress = std::max(nLastProgress, msg.nLParam);
    std::sort(arrOpen.begin(), arrOpen.end());
    return arrOpen;
}

class ToolsPortScanTest : public testing::Test
{
protected:
    void SetUp() override
    {
        for (uint16_t nPort : {2001, 2003, 2005})
        {
            int h = test::ListenInNamespace("qv-ping-h", "10.77.6.2", nPort);
            ASSERT_GE(h, 0) << nPort;
            m_arrListeners.push_back(h);
        }
    }
    void TearDown() override
    {
        for (int h : m_arrListeners)
            close(h);
    }
    std::vector<int> m_arrListeners;
};

TEST_F(ToolsPortScanTest, FindsExactlyTheThreeListeningPorts)
{
    std::vector<uint32_t> arrPorts;
    for (uint32_t n = 1995; n <= 2010; ++n)
        arrPorts.push_back(n);
    arrPorts.push_back(22);
    int64_t nLast = 0;
    EXPECT_EQ((std::vector<int64_t>{2001, 2003, 2005}),
              ScanOpenPorts("10.77.6.2", arrPorts, 3000, nLast));
    EXPECT_GE(nLast, static_cast<int64_t>(arrPorts.size()) - 1);
}

TEST_F(ToolsPortScanTest, ConsoleCommandPrintsTheOpenPorts)
{
    std::string strOutput;
    ASSERT_EQ(0, test::RunCommand(kDriver + " --scan-ports 10.77.6.2 2000-2006", strOutput))
        << strOutput;
    EXPECT_NE(std::string::npos, strOutput.find("Scan Ports [10.77.6.2]")) << strOutput;
    EXPECT_NE(std::string::npos, strOutput.find("Number  Name")) << strOutput;
    for (const char* pszPort : {"\n2001 ", "\n2003 ", "\n2005 "})
        EXPECT_NE(std::string::npos, strOutput.find(pszPort)) << pszPort << strOutput;
    EXPECT_EQ(std::string::npos, strOutput.find("\n2002 ")) << strOutput;
}

TEST(ToolsPortScanDropTest, SilentHostEndsWithTheConnectTimeout)
{
    // qv-tr-r2 sends nothing of its own: no SYN-ACK, no reset.
    int64_t nLast = 0;
    auto timeStart = std::chrono::steady_clock::now();
    EXPECT_TRUE(ScanOpenPorts("10.77.3.2", {22, 80, 443}, 500, nLast).empty());
    EXPECT_EQ(nLast, 3) << "the last index was reported";
    EXPECT_LT(std::chrono::steady_clock::now() - timeStart, 10s);
}

TEST(ToolsPortScanConsoleTest, RefusesPortsAboveTheMaximumAndUnresolvableHosts)
{
    std::string strOutput;
    EXPECT_EQ(1, test::RunCommand(kDriver + " --scan-ports 10.77.6.2 1-70000", strOutput));
    EXPECT_EQ("The maximum port number allowed is 65535.\n", strOutput);
    // Inside qv-tr-src names resolve only from its hosts file and a resolver on its loopback.
    EXPECT_EQ(1, test::RunCommand("ip netns exec qv-tr-src " + kDriver +
                                      " --scan-ports no-such-host.test 80",
                                  strOutput));
    EXPECT_EQ("Failed to resolve IP address for host 'no-such-host.test'.\n", strOutput);
}

TEST(ToolsPingTest, RoundTripShowsTheHostsDelay)
{
    platform::CIcmpLibrary icmp(platform::IcmpMode::Raw);
    ASSERT_TRUE(icmp.IsAvailable());
    platform::EchoResult result;
    ASSERT_TRUE(icmp.SendEcho("10.77.6.2", 64, 1000, 32, 0, false, result));
    EXPECT_EQ(platform::IP_SUCCESS, result.nStatus);
    EXPECT_GE(result.nRoundTripMs, 50u) << "the host answers 50 ms late";
    in_addr expected{};
    inet_pton(AF_INET, "10.77.6.2", &expected);
    EXPECT_EQ(expected.s_addr, result.nAddress);
}

TEST(ToolsPingTest, ReplyWithOtherDataFails)
{
    platform::CIcmpLibrary icmp(platform::IcmpMode::Raw);
    platform::EchoResult result;
    EXPECT_FALSE(icmp.SendEcho("10.77.6.3", 64, 1000, 32, 0, false, result));
    EXPECT_EQ(platform::ERROR_UNEXP_NET_ERR, platform::GetLastEchoError());
}

TEST(ToolsPingTest, SilentAddressTimesOut)
{
    platform::CIcmpLibrary icmp(platform::IcmpMode::Raw);
    platform::EchoResult result;
    EXPECT_FALSE(icmp.SendEcho("10.77.3.2", 64, 300, 32, 0, false, result));
    EXPECT_EQ(platform::IP_REQ_TIMED_OUT, platform::GetLastEchoError());
    EXPECT_EQ(0u, result.nAddress);
}

TEST(ToolsPingTest, DatagramSocketInANamespaceThatAllowsIt)
{
    std::string strOutput;
    ASSERT_EQ(0, test::RunCommand("ip netns exec qv-tr-src " + kDriver +
                                      " --ping 10.77.5.2 --count 2 --icmp datagram",
                                  strOutput))
        << strOutput;
    EXPECT_NE(std::string::npos, strOutput.find("Reply from 10.77.5.2: bytes=32")) << strOutput;
    EXPECT_NE(std::string::npos, strOutput.find("Sent = 2, Received = 2, Lost = 0"));
}

// Names of the chain's routers, as the hosts file of qv-tr-src has them; the workstation's own
// resolver must not be asked about test addresses.
std::string ChainName(const std::string& strAddress)
{
    static const std::map<std::string, std::string> names = {{"10.77.2.2", "qv-tr-r1.test"},
                                                             {"10.77.4.2", "qv-tr-r3.test"},
                                                             {"10.77.5.2", "qv-tr-dst.test"}};
    auto it = names.find(strAddress);
    return it == names.end() ? std::string() : it->second;
}

void WaitFinished(CTracer* pTracer)
{
    ASSERT_TRUE(WaitUntil([&] { return pTracer->IsFinished(); }, 30s));
}

TEST(ToolsTraceRouteTest, ShowsEveryHopAndStopsAtTheTarget)
{
    platform::CIcmpLibrary icmp(platform::IcmpMode::Raw);
    CRecordingMessageTarget window;
    auto* pTracer = new CTracer(icmp, 0, ChainName);
    ASSERT_EQ(0, pTracer->StartTrace("10.77.5.2", &window, 30, 500, 3));
    WaitFinished(pTracer);
    std::vector<CHopRow> arrRows = pTracer->Rows();
    ASSERT_EQ(4u, arrRows.size());
    const char* expected[][3] = {{"1", "qv-tr-r1.test", "10.77.2.2"},
                                 {"2", "N/A", "*"},
                                 {"3", "qv-tr-r3.test", "10.77.4.2"},
                                 {"4", "qv-tr-dst.test", "10.77.5.2"}};
    for (size_t i = 0; i < arrRows.size(); ++i)
    {
        EXPECT_EQ(expected[i][0], arrRows[i].strHop);
        EXPECT_EQ(expected[i][1], arrRows[i].strName);
        EXPECT_EQ(expected[i][2], arrRows[i].strAddress);
        bool bSilent = i == 1;
        EXPECT_EQ(bSilent, arrRows[i].strMin == "*") << i;
        if (!bSilent)
        {
            EXPECT_EQ(" ms", arrRows[i].strMax.substr(arrRows[i].strMax.size() - 3));
        }
    }
    // Hop messages in order 1..4, one name message per answering hop.
    std::vector<int64_t> arrAdded;
    int nResolved = 0;
    for (const CMessage& msg : window.MessagesWithId(WM_TRACE_PROGRESS))
        if (msg.nWParam == kTraceHopAdded)
            arrAdded.push_back(msg.nLParam);
        else if (msg.nWParam == kTraceHopResolved)
            ++nResolved;
    EXPECT_EQ((std::vector<int64_t>{1, 2, 3, 4}), arrAdded);
    EXPECT_EQ(3, nResolved);
    CTracer::StopTrace(pTracer);
}

TEST(ToolsTraceRouteTest, UnreachableTargetFillsEveryHop)
{
    // 10.77.4.99 lies behind the silent router: nothing answers from hop 2 on.
    platform::CIcmpLibrary icmp(platform::IcmpMode::Raw);
    auto* pTracer = new CTracer(icmp, 0, ChainName);
    ASSERT_EQ(0, pTracer->StartTrace("10.77.4.99", nullptr, 4, 300, 3));
    WaitFinished(pTracer);
    std::vector<CHopRow> arrRows = pTracer->Rows();
    ASSERT_EQ(4u, arrRows.size());
    EXPECT_EQ("10.77.2.2", arrRows[0].strAddress);
    for (size_t i = 1; i < arrRows.size(); ++i)
        EXPECT_EQ("*", arrRows[i].strAddress) << i;
    CTracer::StopTrace(pTracer);
}

TEST(ToolsTraceRouteTest, RefreshWhileRunningEndsTheOldTraceInTheBackground)
{
    platform::CIcmpLibrary icmp(platform::IcmpMode::Raw);
    int nLiveBefore = CTracer::LiveCount();
    CRecordingMessageTarget oldWindow;
    auto* pOld = new CTracer(icmp, 0, ChainName);
    ASSERT_EQ(0, pOld->StartTrace("10.77.4.99", &oldWindow, 30, 300, 3));
    ASSERT_TRUE(oldWindow.WaitFor(WM_TRACE_PROGRESS, 5000));
    CTracer::StopTrace(pOld);

    CRecordingMessageTarget window;
    auto* pNew = new CTracer(icmp, 0, ChainName);
    ASSERT_EQ(0, pNew->StartTrace("10.77.5.2", &window, 30, 300, 3));
    WaitFinished(pNew);
    EXPECT_EQ(4u, pNew->Rows().size());
    CTracer::StopTrace(pNew);
    ASSERT_TRUE(WaitUntil([&] { return CTracer::LiveCount() == nLiveBefore; }, 5s));
    EXPECT_LT(oldWindow.MessagesWithId(WM_TRACE_PROGRESS).size(), 10u)
        << "the old trace stopped long before 30 hops";
}

TEST(ToolsTraceRouteTest, ConsoleTraceThroughDatagramSocketsWithSystemNames)
{
    std::string strOutput;
    ASSERT_EQ(0, test::RunCommand("ip netns exec qv-tr-src " + kDriver +
                                      " --trace 10.77.5.2 --timeout 500 --icmp datagram",
                                  strOutput))
        << strOutput;
    std::vector<std::string> arrLines;
    size_t nPos = 0;
    while (nPos < strOutput.size())
    {
        size_t nEnd = strOutput.find('\n', nPos);
        // Columns are padded to their widest cell; compare with single blanks.
        std::string strLine;
        for (char c : strOutput.substr(nPos, nEnd - nPos))
            if (c != ' ' || (!strLine.empty() && strLine.back() != ' '))
                strLine += c;
        arrLines.push_back(strLine);
        nPos = nEnd == std::string::npos ? strOutput.size() : nEnd + 1;
    }
    ASSERT_EQ(6u, arrLines.size()) << strOutput;
    EXPECT_EQ("Trace Route [10.77.5.2]", arrLines[0]);
    EXPECT_EQ("Hop Host Name IP Address Min Avg Max", arrLines[1]);
    EXPECT_EQ(0u, arrLines[2].find("1 qv-tr-r1.test 10.77.8.1 ")) << arrLines[2];
    EXPECT_EQ("2 N/A * * * *", arrLines[3]);
    EXPECT_EQ(0u, arrLines[4].find("3 qv-tr-r3.test 10.77.4.2 ")) << arrLines[4];
    EXPECT_EQ(0u, arrLines[5].find("4 qv-tr-dst.test 10.77.5.2 ")) << arrLines[5];
    EXPECT_EQ(" ms", arrLines[5].substr(arrLines[5].size() - 3));
}
} // namespace
} // namespace qv::tools
