#pragma once

#include <cstdint>
#include <string>

namespace qv
{
// How a failed run is worded for the user: the balloon title and the notice text, chosen by the
// run's result and, for the connection steps, by the last counter-service status. The retry
// sentence follows the text after a blank (log) or on a new line (balloon) when the host will
// try again. strDetail, what the counter service said of the cause (a changed host key and
// where it is recorded, a host that sent no greeting), replaces the guess from the status.
struct CFailureText
{
    std::string strTitle;
    std::string strText;
};
// When no port answered, the text names 139, 445 and nTransportPort, the port the counter
// transport's own probe tried (the host's SSH port).
CFailureText DescribeFailure(int32_t nResult, uint32_t nPdhStatus, const std::string& strName,
                             uint32_t nReconnectDelay, bool bBalloon, const std::string& strDetail,
                             int32_t nTransportPort);
// As above, with the port the monitor's probe tries.
CFailureText DescribeFailure(int32_t nResult, uint32_t nPdhStatus, const std::string& strName,
                             uint32_t nReconnectDelay, bool bBalloon,
                             const std::string& strDetail = {});

// The activity-log line written for a host status code; empty for codes without one.
std::string DescribeHostStatus(int32_t nCode, const std::string& strName);
} // namespace qv
