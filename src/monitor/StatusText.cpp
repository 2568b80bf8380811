/*
 * Turns a host's result and status codes into user-facing text. DescribeFailure chooses a title
 * and message from the result code, refines connection-stage failures using the PDH status and any
 * detail text, and appends a retry note when a reconnect delay is set. The shorter overload
 * supplies CPDH::kTransportPort as the third port. DescribeHostStatus gives one line for each
 * known status code and empty text for any other.
 */
#include "monitor/StatusText.h"

#include "common/StringFormat.h"
#include "monitor/MonitorTypes.h"
#include "monitor/PDH.h"
#include "platform/counters/Pdh.h"

namespace qv
{
CFailureText DescribeFailure(int32_t nResult, uint32_t nPdhStatus, const std::string& strName,
                             uint32_t nReconnectDelay, bool bBalloon, const std::string& strDetail,
                             int32_t nTransportPort)
{
    const char* pszName = strName.c_str();
    CFailureText text;
    if (nResult == MR_RESOLVE)
        text = {"Address Resolve Failed",
                Format("Failed to resolve address for host '%s'.", pszName)};
    else if (nResult == MR_PORTS)
        text = {"Failed To Connect",
                Format("Failed to connect to port 139, 445 or %d on host '%s'.",
                       static_cast<int>(nTransportPort), pszName)};
    else if (nResult <= MR_LOGON && nResult >= MR_ADD_COUNTERS)
    {
        text.strTitle = "Failed To Connect";
        if (nPdhStatus == pdh::PDH_ACCESS_DENIED)
            text.strText = Format("Access denied logging on to host '%s'.", pszName);
        else if (!strDetail.empty())
            text.strText =
                Format("Failed to connect to host '%s': %s.", pszName, strDetail.c_str());
        else if (nPdhStatus == pdh::PDH_CSTATUS_NO_MACHINE)
            text.strText = Format("Failed to open registry on host '%s'.", pszName);
        else
            text.strText = Format("Failed to connect to host '%s'.", pszName);
    }
    else if (!strDetail.empty())
        text = {"Connection Failed",
                Format("Connection to host '%s' failed: %s.", pszName, strDetail.c_str())};
    else
        text = {"Connection Failed", Format("Connection to host '%s' failed.", pszName)};
    if (nReconnectDelay != 0)
    {
        // Balloon text puts the retry note on its own line; otherwise it follows after a space, as
        // in "Connection to host 'a' failed. Retrying in 30 seconds."
        text.strText += bBalloon ? '\n' : ' ';
        text.strText += Format("Retrying in %d seconds.", static_cast<int>(nReconnectDelay));
    }
    return text;
}

CFailureText DescribeFailure(int32_t nResult, uint32_t nPdhStatus, const std::string& strName,
                             uint32_t nReconnectDelay, bool bBalloon, const std::string& strDetail)
{
    return DescribeFailure(nResult, nPdhStatus, strName, nReconnectDelay, bBalloon, strDetail,
                           CPDH::kTransportPort);
}

std::string DescribeHostStatus(int32_t nCode, const std::string& strName)
{
    const char* pszFormat = nullptr;
    switch (nCode)
    {
    case HS_INITIALIZING:
        pszFormat = "Host '%s' initializing";
        break;
    case HS_RESOLVED:
        pszFormat = "Host '%s' initialized";
        break;
    case HS_CONNECTING:
        pszFormat = "Host '%s' connecting";
        break;
    case HS_QUERYING:
        pszFormat = "Host '%s' querying";
        break;
    case HS_VALUES_READY:
        pszFormat = "Data available for host '%s'";
        break;
    case HS_DISCONNECTING:
        pszFormat = "Host '%s' disconnecting";
        break;
    case HS_DISCONNECTED:
        pszFormat = "Host '%s' disconnected";
        break;
    default:
        // Codes not listed here, HS_PROCESSES_READY among them, give empty text.
        return {};
    }
    return Format(pszFormat, strName.c_str());
}
} // namespace qv
