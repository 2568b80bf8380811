// Shared by the workstation and the namespace-host monitor tests: links that come and go while
// a monitor runs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "MonitorWait.h"
#include "common/MessageTarget.h"
#include "common/Messages.h"
#include "monitor/PDH.h"

namespace qv::test
{
// Runs "ip ..." where the monitored host lives (fixed, trusted arguments); returns the status.
using IpCommand = std::function<int(const std::string& strArgs)>;

inline bool HasNet(const CPDH& pdh, const std::string& strName)
{
    std::vector<std::string> arr = pdh.GetNetNames();
    return std::find(arr.begin(), arr.end(), strName) != arr.end();
}

// Whether an HS_VALUES_READY follows message nFrom within the time.
inline bool WaitForValuesAfter(const CRecordingMessageTarget& target, size_t nFrom, int nTimeoutMs)
{
    return target.WaitUntil(
        [nFrom](const std::vector<CMessage>& arr)
        {
            for (size_t i = nFrom; i < arr.size(); ++i)
                if (arr[i].nId == WM_HOST_STATUS && arr[i].nWParam == HS_VALUES_READY)
                    return true;
            return false;
        },
        nTimeoutMs);
}

// A veth pair present when the run starts is removed, one added during the run: the removal ends
// the run, and the next run's inventory has the new link and not the old one. pdh is set up but
// not started; its reconnect delay is set here.
inline void ExpectNextRunFollowsLinks(CPDH& pdh, CRecordingMessageTarget& target,
                                      const IpCommand& ip)
{
    auto removeLinks = [&ip]
    {
        ip("link del qvinv-old 2>/dev/null");
        ip("link del qvinv-new 2>/dev/null");
    };
    struct CCleanup
    {
        std::function<void()> fn;
        ~CCleanup() { fn(); }
    } cleanup{removeLinks};
    removeLinks(); // a pair left by an aborted run
    ASSERT_EQ(ip("link add qvinv-old type veth peer name qvinv-oldp"), 0);
    ASSERT_EQ(ip("link set qvinv-old up"), 0);
    ASSERT_EQ(ip("link set qvinv-oldp up"), 0);

    pdh.m_nReconnectDelay = 1;
    ASSERT_TRUE(pdh.StartThread(SM_MONITOR));
    ASSERT_TRUE(WaitForValuesAfter(target, 0, 60000)) << pdh.GetStatusText();
    EXPECT_TRUE(HasNet(pdh, "qvinv-old"));
    EXPECT_TRUE(HasNet(pdh, "qvinv-oldp"));

    ASSERT_EQ(ip("link add qvinv-new type veth peer name qvinv-newp"), 0);
    size_t nBefore = target.Messages().size();
    ASSERT_EQ(ip("link del qvinv-old"), 0);
    // The vanished link's counters fail the run; the retry builds a new inventory.
    ASSERT_TRUE(target.WaitUntil(
        [nBefore](const std::vector<CMessage>& arr)
        {
            for (size_t i = nBefore; i < arr.size(); ++i)
                if (arr[i].nId == WM_HOST_STATUS && arr[i].nWParam == HS_FAILED)
                    return true;
            return false;
        },
        60000))
        << pdh.GetStatusText();
    // The run ended in a sampling step; the retry starts a second later, so this is its result.
    int32_t nResult = pdh.m_nResult;
    EXPECT_LE(nResult, MR_COLLECT1);
    EXPECT_GE(nResult, MR_PROCESS_VALUES);
    size_t nFailed = target.Messages().size();
    ASSERT_TRUE(WaitForValuesAfter(target, nFailed, 60000)) << pdh.GetStatusText();
    EXPECT_TRUE(HasNet(pdh, "qvinv-new"));
    EXPECT_TRUE(HasNet(pdh, "qvinv-newp"));
    EXPECT_FALSE(HasNet(pdh, "qvinv-old"));

    pdh.Disconnect(false);
    EXPECT_TRUE(WaitIdle(pdh, target, 40000));
}
} // namespace qv::test
