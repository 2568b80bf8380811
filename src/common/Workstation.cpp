/*
 * Decides whether a typed host name means this machine, using only the kernel's host name and
 * interface addresses, never a lookup. Addresses are parsed into one 16-byte form, with IPv4 in
 * its IPv4-mapped IPv6 layout. An IPv4 and an IPv6 spelling of the same address then compare equal
 * byte for byte. The one-argument IsWorkstation gathers a fresh identity on every call; passing
 * one in reuses it for many names.
 */
#include "common/Workstation.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstring>

#include "common/StringFormat.h"

namespace qv
{
namespace
{
using CAddress = std::array<unsigned char, 16>; // IPv4 in its IPv4-mapped IPv6 form

// Bytes 0 to 9 stay zero and 10 and 11 become FF, giving ::ffff:a.b.c.d with the IPv4 address in
// the last four bytes in network order.
CAddress Mapped(const in_addr& addr4)
{
    CAddress addr{};
    addr[10] = addr[11] = 0xFF;
    std::memcpy(addr.data() + 12, &addr4, 4);
    return addr;
}

// An address literal as the resolver reads it; false for a name.
bool ParseAddress(std::string str, CAddress& addr)
{
    if (str.size() > 2 && str.front() == '[' && str.back() == ']')
        str = str.substr(1, str.size() - 2);
    // The whitespace test comes before either parser, and the zone is cut before inet_pton, which
    // accepts neither: "fe80::1%eth0" parses as fe80::1.
    for (char c : str)
        if (std::isspace(static_cast<unsigned char>(c)))
            return false; // inet_aton would accept "127.0.0.1 junk"
    in6_addr addr6{};
    if (str.find(':') != std::string::npos)
    {
        if (const size_t nZone = str.find('%'); nZone != std::string::npos)
            str.resize(nZone);
        if (inet_pton(AF_INET6, str.c_str(), &addr6) != 1)
            return false;
        std::memcpy(addr.data(), &addr6, addr.size());
        return true;
    }
    in_addr addr4{};
    // inet_aton takes the shorthand forms the resolver takes, so "127.1" parses as 127.0.0.1.
    if (str.empty() || inet_aton(str.c_str(), &addr4) == 0)
        return false;
    addr = Mapped(addr4);
    return true;
}

bool IsLoopback(const CAddress& addr)
{
    static const CAddress kLoopback6 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const bool bMapped = std::memcmp(addr.data(), Mapped(in_addr{}).data(), 12) == 0;
    return addr == kLoopback6 || (bMapped && addr[12] == 127);
}
} // namespace

CWorkstationIdentity CWorkstationIdentity::Current()
{
    CWorkstationIdentity identity;
    char szName[256] = {};
    // Passing one byte less than the buffer keeps the last byte zero, so the name stays terminated
    // even when truncated; on failure the name stays empty and never matches.
    if (gethostname(szName, sizeof(szName) - 1) == 0)
        identity.strHostName = szName;
    ifaddrs* pList = nullptr;
    if (getifaddrs(&pList) != 0)
        return identity;
    for (const ifaddrs* p = pList; p != nullptr; p = p->ifa_next)
    {
        char szAddress[INET6_ADDRSTRLEN] = {};
        if (p->ifa_addr == nullptr)
            continue;
        if (p->ifa_addr->sa_family == AF_INET)
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(p->ifa_addr)->sin_addr,
                      szAddress, sizeof(szAddress));
        else if (p->ifa_addr->sa_family == AF_INET6)
            inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(p->ifa_addr)->sin6_addr,
                      szAddress, sizeof(szAddress));
        // Entries of other families, such as link-layer ones, leave the buffer empty and are
        // skipped; the same address may be listed more than once.
        if (*szAddress)
            identity.arrAddresses.emplace_back(szAddress);
    }
    freeifaddrs(pList);
    return identity;
}

bool IsWorkstation(const std::string& strName, const CWorkstationIdentity& identity)
{
    std::string str = Trim(strName);
    // Every leading backslash is removed, so the counter-path form "\\ws7" becomes "ws7".
    while (str.starts_with('\\'))
        str.erase(0, 1);
    if (str.empty() || str == ".")
        return true;
    CAddress addr{};
    if (ParseAddress(str, addr))
    {
        if (IsLoopback(addr))
            return true;
        for (const std::string& strOwn : identity.arrAddresses)
        {
            CAddress addrOwn{};
            if (ParseAddress(strOwn, addrOwn) && addrOwn == addr)
                return true;
        }
        return false;
    }
    if (str.ends_with('.'))
        str.pop_back();
    str = ToLower(str);
    if (str == "localhost" || str == "localhost.localdomain" || str == "ip6-localhost" ||
        str == "ip6-loopback")
        return true;
    const std::string strHost = ToLower(identity.strHostName);
    if (strHost.empty())
        return false;
    // When the host name has no dot, find gives npos and the whole name is compared twice; for
    // "WS7.corp.lan", both "ws7.corp.lan" and "ws7" match.
    return str == strHost || str == strHost.substr(0, strHost.find('.'));
}

bool IsWorkstation(const std::string& strName)
{
    return IsWorkstation(strName, CWorkstationIdentity::Current());
}
} // namespace qv
