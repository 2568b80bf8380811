/*
 * Checks which text ConsoleStatusText puts in a host's status cell. Valid values show as "Up". A
 * failed host shows a message built from its result code, host name and retry delay. Any other
 * host shows the monitor's own status text unchanged.
 */
#include <gtest/gtest.h>

#include "console/ConsoleStatus.h"
#include "monitor/HostSnapshot.h"
#include "monitor/MonitorTypes.h"

using namespace qv;

TEST(ConsoleStatus, ValuesOverFailureOverTheMonitorsText)
{
    struct CCase
    {
        bool bValuesValid;
        bool bFailed;
        int32_t nResult;
        uint32_t nDelay;
        const char* pszStatus;
        const char* pszCell;
    };
    // Each row shows one precedence rule. bValuesValid wins over the status text, and so does
    // bFailed. A non-OK result without bFailed still shows the status text. A delay of 0 leaves
    // out the retry sentence.
    const CCase cases[] = {
        {true, false, MR_OK, 0, "Querying...", "Up"},
        {false, false, MR_OK, 0, "Querying...", "Querying..."},
        {false, false, MR_OK, 0, "Connecting...", "Connecting..."},
        {false, true, MR_PORTS, 15, "Failed",
         "Failed to connect to port 139, 445 or 22 on host 'db01'. Retrying in 15 seconds."},
        {false, true, MR_RESOLVE, 0, "Failed", "Failed to resolve address for host 'db01'."},
        {false, false, MR_PORTS, 0, "Disconnected", "Disconnected"},
    };
    for (const CCase& c : cases)
    {
        CHostSnapshot host;
        host.strName = "db01";
        host.bValuesValid = c.bValuesValid;
        host.bFailed = c.bFailed;
        host.nResult = c.nResult;
        host.nReconnectDelay = c.nDelay;
        host.strStatus = c.pszStatus;
        EXPECT_EQ(ConsoleStatusText(host), c.pszCell) << c.pszStatus << " " << c.nResult;
    }
}
