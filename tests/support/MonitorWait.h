#pragma once

#include <chrono>
#include <thread>
#include <vector>

#include "common/MessageTarget.h"
#include "common/Messages.h"
#include "monitor/PDH.h"

namespace qv::test
{
// Waits until a monitor's thread has let go of the monitor and, with its last status message,
// of the target; bounded. Only then may a test destroy either.
inline bool WaitIdle(const CPDH& pdh, const CRecordingMessageTarget& target, int nTimeoutMs = 15000)
{
    for (int i = 0; i < nTimeoutMs / 10 && pdh.m_bRunning; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (pdh.m_bRunning)
        return false;
    return target.WaitUntil(
        [&pdh](const std::vector<CMessage>& arr)
        {
            for (auto it = arr.rbegin(); it != arr.rend(); ++it)
                if (it->nId == WM_HOST_STATUS && it->nSourceId == pdh.GetId())
                    return it->nWParam == HS_DISCONNECTED || it->nWParam == HS_FAILED;
            return false;
        },
        nTimeoutMs);
}
} // namespace qv::test
