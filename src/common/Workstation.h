#pragma once

#include <string>
#include <vector>

namespace qv
{
// What this machine calls itself, from the kernel alone: never from a name server.
struct CWorkstationIdentity
{
    std::string strHostName;               // gethostname()
    std::vector<std::string> arrAddresses; // numeric addresses of its interfaces (IPv4 and IPv6)

    static CWorkstationIdentity Current();
};

// The one rule for "is this name the workstation itself", which then is read directly and never
// over the network. True for: an empty name or "."; "localhost", "localhost.localdomain",
// "ip6-localhost", "ip6-loopback"; a loopback address (127.0.0.0/8, ::1, their IPv4-mapped
// forms); an address of one of its interfaces; its host name, or that name's first label when
// the host name is fully qualified (all without regard to case). Addresses are read as the
// resolver reads them ("127.1" is 127.0.0.1; "[::1]" and an IPv6 zone are accepted), a leading
// "\\" (counter-path form) and one trailing dot are ignored. A name is never looked up, so a
// fully qualified form of a short host name ("ws7.example.lan" when the host name is "ws7") is
// not recognised: that host is read over the network like any other.
bool IsWorkstation(const std::string& strName, const CWorkstationIdentity& identity);
bool IsWorkstation(const std::string& strName);
} // namespace qv
