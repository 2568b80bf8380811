#include "console/ConsoleStatus.h"

#include "monitor/PDH.h"
#include "monitor/StatusText.h"

namespace qv
{
std::string ConsoleStatusText(const CPDH& pdh)
{
    if (pdh.m_bValuesValid)
        return "Up";
    if (pdh.m_bFailed)
        return DescribeFailure(pdh.m_nResult, pdh.m_nPdhStatus, pdh.GetName(),
                               pdh.m_nReconnectDelay, false)
            .strText;
    return pdh.GetStatusText();
}
} // namespace qv
