#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "FakeMonitorPlatform.h"
#include "MonitorWait.h"
#include "common/MessageTarget.h"
#include "common/Messages.h"
#include "monitor/PDH.h"
#include "settings/Settings.h"

namespace qv::test
{
// Host status codes posted so far, in order.
inline std::vector<int64_t> StatusCodes(const CRecordingMessageTarget& target)
{
    std::vector<int64_t> arr;
    for (const CMessage& msg : target.MessagesWithId(WM_HOST_STATUS))
        arr.push_back(msg.nWParam);
    return arr;
}

// Waits until no port probe uses a fake platform any more (bounded), before a test destroys it.
inline bool WaitProbesDone(int nTimeoutMs = 10000)
{
    for (int i = 0; i < nTimeoutMs / 10 && CPDH::RunningProbes() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return CPDH::RunningProbes() == 0;
}

// Settings every monitor test starts from: the shortest sampling wait, minor errors ignored.
class CMonitorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        GetSettings().QueryInterval = 0;
        GetSettings().IgnoreMinorErrors = true;
        GetSettings().ActivityLevel = 3;
        SetupSimpleHost(m_fake);
    }
    void TearDown() override
    {
        EXPECT_TRUE(WaitProbesDone());
        GetSettings().IgnoreMinorErrors = true;
    }

    CFakeMonitorPlatform m_fake;
    CRecordingMessageTarget m_target;
};
} // namespace qv::test
