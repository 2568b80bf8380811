#include "common/Messages.h"
#include "tools/TraceRoute.h"

#include <arpa/inet.h>
#include <chrono>
#include <deque>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace qv::tools
{
namespace
{
using platform::EchoResult;

// A fake echo service that plays a script of answers, for the hop arithmetic.
class CScriptedIcmp : public platform::CIcmpLibrary
{
public:
    struct CAnswer
    {
        bool bSuccess;
        uint32_t nAddress;
        uint32_t nRtt;
        uint32_t nError;
    };
    CScriptedIcmp() : CIcmpLibrary(platform::IcmpMode::None) {}
    bool SendEcho(const std::string&, uint8_t, uint32_t, uint16_t nDataSize, uint8_t, bool,
                  EchoResult& result) const override
    {
        std::lock_guard lock(m_mutex);
        EXPECT_EQ(32, nDataSize);
        CAnswer answer = m_script.empty() ? CAnswer{false, 0, 0, 11010} : m_script.front();
        if (!m_script.empty())
            m_script.pop_front();
        result = EchoResult{answer.nAddress, answer.nRtt, 0};
        if (!answer.bSuccess)
            SetLastEchoError(answer.nError);
        return answer.bSuccess;
    }
    mutable std::deque<CAnswer> m_script;
    mutable std::mutex m_mutex;
};

constexpr uint32_t kRouter = 0x0102000A; // 10.0.2.1 in network order

TEST(ToolsPingHopTest, MinAvgMaxOverThreeProbes)
{
    CScriptedIcmp icmp;
    icmp.m_script = {{true, kRouter, 10, 0}, {true, kRouter, 20, 0}, {true, kRouter, 31, 0}};
    CHopRecord hop;
    hop.nTtl = 4;
    PingHop(icmp, "10.0.9.9", hop, 1000, 3);
    EXPECT_EQ(0u, hop.nError);
    EXPECT_EQ("10.0.2.1", hop.strAddress);
    EXPECT_EQ(10u, hop.nMin);
    EXPECT_EQ(20u, hop.nAvg) << "61 / 3, truncated";
    EXPECT_EQ(31u, hop.nMax);
    CHopRow row = MakeHopRow(hop);
    EXPECT_EQ("4", row.strHop);
    EXPECT_EQ("Resolving...", row.strName);
    EXPECT_EQ("10 ms", row.strMin);
    EXPECT_EQ("20 ms", row.strAvg);
    EXPECT_EQ("31 ms", row.strMax);
}

TEST(ToolsPingHopTest, FirstFailureEndsTheHopWithStars)
{
    CScriptedIcmp icmp;
    icmp.m_script = {{true, kRouter, 10, 0}, {false, 0, 0, 11010}, {true, kRouter, 5, 0}};
    CHopRecord hop;
    hop.nTtl = 2;
    PingHop(icmp, "10.0.9.9", hop, 1000, 3);
    EXPECT_EQ(11010u, hop.nError);
    EXPECT_EQ("*", hop.strAddress);
    EXPECT_EQ("N/A", hop.strName);
    EXPECT_EQ(1u, icmp.m_script.size()) << "no probe after the failed one";
    EXPECT_EQ(0u, hop.nMin);
    EXPECT_EQ(0u, hop.nAvg);
    EXPECT_EQ(0u, hop.nMax);
    CHopRow row = MakeHopRow(hop);
    EXPECT_EQ("*", row.strMin);
    EXPECT_EQ("*", row.strAvg);
    EXPECT_EQ("*", row.strMax);
    EXPECT_EQ("*", row.strAddress);
}

TEST(ToolsPingHopTest, ForeignDataKeepsTheReplierButFails)
{
    CScriptedIcmp icmp;
    icmp.m_script = {{false, kRouter, 3, platform::ERROR_UNEXP_NET_ERR}};
    CHopRecord hop;
    PingHop(icmp, "10.0.2.1", hop, 1000, 3);
    EXPECT_EQ(platform::ERROR_UNEXP_NET_ERR, hop.nError);
    EXPECT_EQ("10.0.2.1", hop.strAddress);
    EXPECT_EQ("*", MakeHopRow(hop).strAvg);
}

TEST(ToolsIcmpLibraryTest, MissingFacilityFailsEveryEchoWithFileNotFound)
{
    platform::CIcmpLibrary icmp(platform::IcmpMode::None);
    EXPECT_FALSE(icmp.IsAvailable());
    EchoResult result;
    EXPECT_FALSE(icmp.SendEcho("127.0.0.1", 1, 100, 32, 0, false, result));
    EXPECT_EQ(platform::ERROR_FILE_NOT_FOUND, platform::GetLastEchoError());
    EXPECT_EQ(0u, result.nAddress);
}

TEST(ToolsIcmpLibraryTest, LoopbackAnswersWithOurData)
{
    platform::CIcmpLibrary icmp;
    if (!icmp.IsAvailable())
        GTEST_SKIP() << "neither raw nor datagram ICMP sockets are allowed here";
    EchoResult result;
    ASSERT_TRUE(icmp.SendEcho("127.0.0.1", 64, 1000, 32, 0, false, result));
    EXPECT_EQ(platform::IP_SUCCESS, result.nStatus);
    EXPECT_EQ(htonl(INADDR_LOOPBACK), result.nAddress);
}

TEST(ToolsTracerTest, MissingFacilityGivesStarRowsUpToTheMaximum)
{
    platform::CIcmpLibrary icmp(platform::IcmpMode::None);
    CRecordingMessageTarget window;
    auto* pTracer = new CTracer(icmp, 0, [](const std::string&) { return std::string(); });
    ASSERT_EQ(0, pTracer->StartTrace("127.0.0.1", &window, 3, 100, 3));
    ASSERT_TRUE(window.WaitFor(WM_TRACE_PROGRESS, 5000, 3));
    while (!pTracer->IsFinished())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<CHopRow> arrRows = pTracer->Rows();
    ASSERT_EQ(3u, arrRows.size());
    for (size_t i = 0; i < arrRows.size(); ++i)
    {
        EXPECT_EQ(std::to_string(i + 1), arrRows[i].strHop);
        EXPECT_EQ("*", arrRows[i].strAddress);
        EXPECT_EQ("N/A", arrRows[i].strName);
        EXPECT_EQ("*", arrRows[i].strMin);
    }
    for (const CMessage& msg : window.Messages())
        EXPECT_EQ(kTraceHopAdded, msg.nWParam) << "no name lookups for silent hops";
    int nLive = CTracer::LiveCount();
    CTracer::StopTrace(pTracer);
    while (CTracer::LiveCount() >= nLive)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEST(ToolsTracerTest, LoopbackIsReachedInOneHop)
{
    platform::CIcmpLibrary icmp;
    if (!icmp.IsAvailable())
        GTEST_SKIP() << "neither raw nor datagram ICMP sockets are allowed here";
    CRecordingMessageTarget window;
    auto* pTracer =
        new CTracer(icmp, 0,
                    [](const std::string& strAddress) {
                        return strAddress == "127.0.0.1" ? std::string("localhost") : std::string();
                    });
    ASSERT_EQ(0, pTracer->StartTrace("127.0.0.1", &window, 30, 1000, 3));
    ASSERT_TRUE(window.WaitFor(WM_TRACE_PROGRESS, 5000, 2));
    while (!pTracer->IsFinished())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<CHopRow> arrRows = pTracer->Rows();
    ASSERT_EQ(1u, arrRows.size());
    EXPECT_EQ("127.0.0.1", arrRows[0].strAddress);
    EXPECT_EQ("localhost", arrRows[0].strName);
    std::vector<CMessage> arrMessages = window.Messages();
    ASSERT_EQ(2u, arrMessages.size());
    EXPECT_EQ(kTraceHopAdded, arrMessages[0].nWParam);
    EXPECT_EQ(1, arrMessages[0].nLParam);
    EXPECT_EQ(kTraceHopResolved, arrMessages[1].nWParam);
    EXPECT_EQ(0, arrMessages[1].nLParam);
    CTracer::StopTrace(pTracer);
}

TEST(ToolsTracerTest, UnresolvableTargetReportsCodeTwo)
{
    CRecordingMessageTarget window;
    platform::CIcmpLibrary icmp(platform::IcmpMode::None);
    auto* pTracer = new CTracer(icmp);
    // An empty name fails before any lookup leaves the machine.
    ASSERT_EQ(0, pTracer->StartTrace("", &window));
    ASSERT_TRUE(window.WaitFor(WM_TRACE_PROGRESS, 2000));
    EXPECT_EQ(kTraceUnresolved, window.Messages()[0].nWParam);
    // The window must outlive every thread that may still be inside its Send.
    while (!pTracer->IsFinished())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    CTracer::StopTrace(pTracer);
}

TEST(ToolsTracerTest, TitleNamesTheTarget)
{
    EXPECT_EQ("Trace Route [10.1.1.1]", TraceWindowTitle("10.1.1.1"));
}
} // namespace
} // namespace qv::tools
