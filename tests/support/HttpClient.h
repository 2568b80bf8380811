#pragma once

#include <string>

namespace qv::test
{
struct CHttpReply
{
    int nStatus = 0;        // 0 when no answer came
    std::string strHeaders; // the header lines, as received
    std::string strBody;
    // The value of a header (name matched without case), or empty.
    std::string Header(const std::string& strName) const;
};

// One HTTP/1.1 request to a numeric loopback address with "Connection: close"; strExtraHeaders
// are complete lines ("Accept: ...\r\n"). Waits at most nTimeoutMs for the whole answer.
CHttpReply HttpRequest(const std::string& strAddress, int nPort, const std::string& strMethod,
                       const std::string& strPath, const std::string& strExtraHeaders = {},
                       int nTimeoutMs = 10000);
} // namespace qv::test
