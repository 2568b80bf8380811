#include "tools/HostAddress.h"

#include "common/StringFormat.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace qv::tools
{
int ResolveIPv4(const std::string& strHost, std::string& strAddress)
{
    in_addr addr{};
    if (inet_pton(AF_INET, strHost.c_str(), &addr) == 1)
    {
        strAddress = strHost;
        return 0;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* pList = nullptr;
    if (strHost.empty() || getaddrinfo(strHost.c_str(), nullptr, &hints, &pList) != 0 || !pList)
        return -1;
    const auto* pAddr = reinterpret_cast<const sockaddr_in*>(pList->ai_addr);
    const auto* pBytes = reinterpret_cast<const unsigned char*>(&pAddr->sin_addr.s_addr);
    strAddress = Format("%d.%d.%d.%d", pBytes[0], pBytes[1], pBytes[2], pBytes[3]);
    freeaddrinfo(pList);
    return 0;
}

std::string ResolveFailedText(const std::string& strHost)
{
    return Format("Failed to resolve IP address for host '%s'.", strHost.c_str());
}
} // namespace qv::tools
