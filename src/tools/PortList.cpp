#include "tools/PortList.h"

#include "common/StringFormat.h"

#include <arpa/inet.h>
#include <netdb.h>

namespace qv::tools
{
namespace
{
constexpr uint64_t kMaxPort = 65535;

// Leading digits as a number, saturating far above 65535 so that long digit runs still fail the
// maximum check; no digits read as 0.
uint64_t ReadNumber(std::string_view str)
{
    uint64_t n = 0;
    for (char c : str)
    {
        if (c < '0' || c > '9')
            break;
        n = n * 10 + static_cast<uint64_t>(c - '0');
        if (n > 10 * kMaxPort)
            n = 10 * kMaxPort;
    }
    return n;
}
} // namespace

int ParsePortList(std::string_view strText, std::vector<uint32_t>& arrPorts)
{
    arrPorts.clear();
    if (strText.size() > kMaxPortListText)
        return -2;
    std::string strClean;
    for (char c : strText)
        if ((c >= '0' && c <= '9') || c == '-' || c == ',')
            strClean += c;
    if (strClean.empty())
        return 1;

    std::vector<uint32_t> arrResult;
    for (const std::string& strPiece : Split(strClean, ","))
    {
        if (strPiece.empty())
            break;
        size_t nDash = strPiece.find('-');
        if (nDash == std::string::npos)
        {
            uint64_t n = ReadNumber(strPiece);
            if (n > kMaxPort)
                return -1;
            if (arrResult.size() >= kMaxPortListPorts)
                return -3;
            arrResult.push_back(static_cast<uint32_t>(n));
            continue;
        }
        uint64_t a = ReadNumber(std::string_view(strPiece).substr(0, nDash));
        uint64_t b = ReadNumber(std::string_view(strPiece).substr(nDash + 1));
        if (a > kMaxPort || b > kMaxPort)
            return -1;
        if (arrResult.size() + (a < b ? b - a : a - b) + 1 > kMaxPortListPorts)
            return -3;
        if (a < b)
            for (uint64_t n = a; n <= b; ++n)
                arrResult.push_back(static_cast<uint32_t>(n));
        else
            for (uint64_t n = a + 1; n-- > b;)
                arrResult.push_back(static_cast<uint32_t>(n));
    }
    if (arrResult.empty())
        return 1;
    arrPorts = std::move(arrResult);
    return 0;
}

const char* PortListErrorText(int nResult)
{
    switch (nResult)
    {
    case -2:
        return kPortListTooLongText;
    case -3:
        return kTooManyPortsText;
    default:
        return kPortMaximumText;
    }
}

CScanProgress ComputeScanProgress(int nIndex, const std::vector<uint32_t>& arrPorts,
                                  int64_t nElapsedSeconds)
{
    CScanProgress progress;
    int nCount = static_cast<int>(arrPorts.size());
    if (nCount == 0)
        return progress;
    if (nIndex > nCount - 1)
        nIndex = nCount - 1;
    if (nIndex < 0)
        nIndex = 0;
    progress.nIndex = nIndex;
    progress.fPercent = static_cast<float>(nIndex + 1) / static_cast<float>(nCount) * 100.0f;
    progress.nElapsed = nElapsedSeconds;
    if (nElapsedSeconds > 0)
        progress.nRemaining = static_cast<int64_t>(
            static_cast<float>(nElapsedSeconds) / progress.fPercent * (100.0f - progress.fPercent));
    progress.strPort = Format("%d", static_cast<int>(arrPorts[static_cast<size_t>(nIndex)]));
    progress.strElapsed = FormatSpan(progress.nElapsed);
    progress.strRemaining = FormatSpan(progress.nRemaining);
    progress.bLast = nIndex == nCount - 1;
    return progress;
}

std::string FormatSpan(int64_t nSeconds)
{
    if (nSeconds < 0)
        nSeconds = 0;
    return Format("%02lld:%02lld:%02lld", static_cast<long long>(nSeconds / 3600),
                  static_cast<long long>(nSeconds / 60 % 60),
                  static_cast<long long>(nSeconds % 60));
}

std::string ServiceName(uint32_t nPort)
{
    servent entry{};
    servent* pResult = nullptr;
    char szBuffer[1024];
    if (getservbyport_r(static_cast<int>(htons(static_cast<uint16_t>(nPort))), "tcp", &entry,
                        szBuffer, sizeof szBuffer, &pResult) != 0 ||
        !pResult || !pResult->s_name)
        return "-";
    return pResult->s_name;
}

COpenPortRow MakeOpenPortRow(uint32_t nPort)
{
    return {Format("%d", static_cast<int>(nPort)), ServiceName(nPort)};
}

std::string ScanWindowTitle(const std::string& strHostName)
{
    return "Scan Ports" + Format(" [%s]", strHostName.c_str());
}
} // namespace qv::tools
