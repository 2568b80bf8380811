/*
 * Chooses the console Status cell from a host snapshot: valid values win over a failed run, and a
 * failed run wins over the monitor's status text.
 */
#include "console/ConsoleStatus.h"

#include "monitor/HostSnapshot.h"
#include "monitor/StatusText.h"

namespace qv
{
std::string ConsoleStatusText(const CHostSnapshot& host)
{
    if (host.bValuesValid)
        return "Up";
    if (host.bFailed)
        return DescribeFailure(host.nResult, host.nPdhStatus, host.strName, host.nReconnectDelay,
                               false)
            .strText;
    return host.strStatus;
}
} // namespace qv
