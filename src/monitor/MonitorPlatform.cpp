/*
 * Implements the monitor's platform interface with real calls: IPv4 forward and reverse lookups, a
 * TCP connect probe bounded by a timeout, and thin forwards to the pdh counter and registry layer.
 * GetRealMonitorPlatform hands out one shared instance without members, so every monitor thread
 * uses the same object. Where a pdh call fills a buffer, the wrapper copies the result into a
 * std::string only when the status's top four bits are zero.
 */
#include "monitor/MonitorPlatform.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/StringFormat.h"

namespace qv
{
namespace
{
// socket / connect / close with the texts of the owner's log; exit codes 1, 2, 3 as the owner
// expects them.
int ProbeTcp(const std::string& strAddress, int nPort, int nTimeoutMs, std::string& strLog)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(nPort));
    addr.sin_addr.s_addr = inet_addr(strAddress.c_str());

    // Non-blocking, so connect returns at once and the wait is bounded by poll rather than by the
    // system's connect timeout.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
    {
        strLog = Format("socket(%d), error: 0x%08X", nPort, static_cast<unsigned>(errno));
        return 1;
    }
    int nError = 0;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
    {
        nError = errno;
        // EINPROGRESS means the attempt is pending: poll waits up to nTimeoutMs for the socket to
        // turn writable, and SO_ERROR then gives the outcome, 0 on success. A poll result of 0
        // counts as ETIMEDOUT and a failed poll keeps its errno; any other connect error is kept
        // as it is.
        if (nError == EINPROGRESS)
        {
            pollfd pfd{fd, POLLOUT, 0};
            int n = poll(&pfd, 1, nTimeoutMs);
            if (n == 1)
            {
                socklen_t nLen = sizeof(nError);
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &nError, &nLen);
            }
            else
                nError = n == 0 ? ETIMEDOUT : errno;
        }
    }
    // The error is printed in hex: a timed-out probe of port 22 logs "connect(22), error:
    // 0x0000006E", ETIMEDOUT being 110 on Linux.
    if (nError != 0)
    {
        strLog = Format("connect(%d), error: 0x%08X", nPort, static_cast<unsigned>(nError));
        close(fd);
        return 2;
    }
    // Only a successful connect reaches here; a failing close is still reported, as 3.
    if (close(fd) != 0)
    {
        strLog = Format("closesocket(%d), error: 0x%08X", nPort, static_cast<unsigned>(errno));
        return 3;
    }
    return 0;
}

class CRealMonitorPlatform : public IMonitorPlatform
{
public:
    bool ResolveName(const std::string& strName, std::string& strAddress, int& nError) override
    {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* pResult = nullptr;
        // Only IPv4 stream results are asked for and only the first is used; nError is
        // getaddrinfo's code, which stays 0 when the call succeeds without results.
        nError = getaddrinfo(strName.c_str(), nullptr, &hints, &pResult);
        if (nError != 0 || !pResult)
            return false;
        char szAddress[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(pResult->ai_addr)->sin_addr, szAddress,
                  sizeof(szAddress));
        freeaddrinfo(pResult);
        strAddress = szAddress;
        return true;
    }
    bool ReverseLookup(const std::string& strAddress, std::string& strName) override
    {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        // Text that is not a dotted IPv4 address fails before any lookup is made.
        if (inet_pton(AF_INET, strAddress.c_str(), &sa.sin_addr) != 1)
            return false;
        char szHost[NI_MAXHOST];
        // NI_NAMEREQD makes an address without a name fail instead of coming back as its own
        // numeric text.
        if (getnameinfo(reinterpret_cast<sockaddr*>(&sa), sizeof(sa), szHost, sizeof(szHost),
                        nullptr, 0, NI_NAMEREQD) != 0)
            return false;
        strName = szHost;
        return true;
    }
    int ProbePort(const std::string& strAddress, int nPort, int nTimeoutMs,
                  std::string& strLog) override
    {
        return ProbeTcp(strAddress, nPort, nTimeoutMs, strLog);
    }
    PDH_STATUS SetCredentials(const std::string& strMachine,
                              const pdh::CMachineCredentials& credentials) override
    {
        return pdh::PdhSetMachineCredentials(strMachine.c_str(), credentials);
    }
    int ProbeMachine(const std::string& strMachine, int nTimeoutMs) override
    {
        return pdh::PdhProbeMachine(strMachine.c_str(), nTimeoutMs);
    }
    PDH_STATUS ConnectMachine(const std::string& strMachine) override
    {
        return pdh::PdhConnectMachine(strMachine.c_str());
    }
    std::string MachineErrorText(const std::string& strMachine) override
    {
        return pdh::PdhGetMachineErrorText(strMachine.c_str());
    }
    PDH_STATUS LookupPerfNameByIndex(const std::string& strMachine, uint32_t nIndex,
                                     std::string& strName) override
    {
        char szName[1024] = {};
        uint32_t nSize = sizeof(szName);
        PDH_STATUS nStatus =
            pdh::PdhLookupPerfNameByIndex(strMachine.c_str(), nIndex, szName, &nSize);
        // The name is kept only when the status's top four bits are zero; any other status leaves
        // strName empty.
        strName = (nStatus >> 28) == 0 ? std::string(szName) : std::string();
        return nStatus;
    }
    PDH_STATUS EnumObjects(const std::string& strMachine) override
    {
        uint32_t nSize = 0;
        // No buffer is passed and nSize is 0, so only the returned status is of use.
        return pdh::PdhEnumObjects(nullptr, strMachine.c_str(), nullptr, &nSize,
                                   pdh::PERF_DETAIL_WIZARD, 1);
    }
    PDH_STATUS EnumObjectItems(const std::string& strMachine, const std::string& strObject,
                               std::string& strInstances) override
    {
        // The buffers of 102,400 bytes the monitor has always passed.
        std::vector<char> counters(102400), instances(102400);
        uint32_t nCounters = static_cast<uint32_t>(counters.size());
        uint32_t nInstances = static_cast<uint32_t>(instances.size());
        // The counter list is filled and then discarded; only the instance list is returned, cut
        // to the reported size and never past the buffer.
        PDH_STATUS nStatus = pdh::PdhEnumObjectItems(nullptr, strMachine.c_str(), strObject.c_str(),
                                                     counters.data(), &nCounters, instances.data(),
                                                     &nInstances, pdh::PERF_DETAIL_WIZARD, 0);
        strInstances.clear();
        if ((nStatus >> 28) == 0)
            strInstances.assign(instances.data(), std::min<size_t>(nInstances, instances.size()));
        return nStatus;
    }
    PDH_STATUS OpenQuery(PDH_HQUERY* phQuery) override
    {
        return pdh::PdhOpenQuery(nullptr, 0, phQuery);
    }
    PDH_STATUS AddCounter(PDH_HQUERY hQuery, const std::string& strPath,
                          PDH_HCOUNTER* phCounter) override
    {
        return pdh::PdhAddCounter(hQuery, strPath.c_str(), 0, phCounter);
    }
    PDH_STATUS RemoveCounter(PDH_HCOUNTER hCounter) override
    {
        return pdh::PdhRemoveCounter(hCounter);
    }
    PDH_STATUS CollectQueryData(PDH_HQUERY hQuery) override
    {
        return pdh::PdhCollectQueryData(hQuery);
    }
    PDH_STATUS GetFormattedLarge(PDH_HCOUNTER hCounter, PDH_STATUS& nCStatus,
                                 int64_t& nValue) override
    {
        pdh::PDH_FMT_COUNTERVALUE value;
        PDH_STATUS nStatus =
            pdh::PdhGetFormattedCounterValue(hCounter, pdh::PDH_FMT_LARGE, nullptr, &value);
        // The counter's status and value are copied out whatever the call returned, so callers
        // must judge them by both statuses.
        nCStatus = value.CStatus;
        nValue = value.largeValue;
        return nStatus;
    }
    PDH_STATUS CloseQuery(PDH_HQUERY hQuery) override { return pdh::PdhCloseQuery(hQuery); }
    long RegReadKey(const std::string& strMachine, const std::string& strKey,
                    std::map<std::string, pdh::CRegValue>& mapValues) override
    {
        return pdh::RegReadRemoteKey(strMachine.c_str(), strKey.c_str(), mapValues);
    }
};
} // namespace

IMonitorPlatform& GetRealMonitorPlatform()
{
    // Built on the first call; the language makes that initialisation thread-safe, and the object
    // lives until the process exits.
    static CRealMonitorPlatform api;
    return api;
}
} // namespace qv
