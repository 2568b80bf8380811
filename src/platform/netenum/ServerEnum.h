#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Server enumeration: the domains and workgroups of the network and the computers in each,
// reported as level-101 server information. On Linux the computers are the hosts that announce
// DNS-SD services over mDNS (avahi), in the domain "local" and any browse domain avahi knows.
namespace qv::platform
{
inline constexpr uint32_t SV_TYPE_WORKSTATION = 0x00000001;
inline constexpr uint32_t SV_TYPE_SERVER = 0x00000002;
inline constexpr uint32_t SV_TYPE_DOMAIN_CTRL = 0x00000008;
inline constexpr uint32_t SV_TYPE_DOMAIN_BAKCTRL = 0x00000010;
inline constexpr uint32_t SV_TYPE_SERVER_UNIX = 0x00000800;
inline constexpr uint32_t SV_TYPE_NT = 0x00001000;
inline constexpr uint32_t SV_TYPE_SERVER_NT = 0x00008000;
inline constexpr uint32_t SV_TYPE_DOMAIN_ENUM = 0x80000000;
inline constexpr uint32_t SV_TYPE_ALL = 0xFFFFFFFF;

inline constexpr uint32_t PLATFORM_ID_NT = 500;

inline constexpr uint32_t NERR_Success = 0;
inline constexpr uint32_t ERROR_MORE_DATA = 234;
inline constexpr uint32_t ERROR_NO_BROWSER_SERVERS_FOUND = 6118;

struct SERVER_INFO_101
{
    uint32_t nPlatformId = PLATFORM_ID_NT;
    std::string strName;
    uint32_t nVersionMajor = 0;
    uint32_t nVersionMinor = 0;
    uint32_t nType = 0;
    std::string strComment;
};

class IServerEnumerator
{
public:
    virtual ~IServerEnumerator() = default;
    // nServerType SV_TYPE_DOMAIN_ENUM lists domains (strDomain ignored), anything else the
    // computers of strDomain. Returns NERR_Success or an error code.
    virtual uint32_t NetServerEnum(uint32_t nServerType, const std::string& strDomain,
                                   std::vector<SERVER_INFO_101>& arrServers) = 0;
};

// The service types whose announcements make a host a computer of the network, with the text
// the computer's comment names them by.
struct CAnnouncedService
{
    const char* pszType;
    const char* pszLabel;
};
inline constexpr CAnnouncedService kAnnouncedServices[] = {{"_workstation._tcp", "Workstation"},
                                                           {"_ssh._tcp", "SSH"},
                                                           {"_sftp-ssh._tcp", "SFTP"},
                                                           {"_smb._tcp", "SMB"},
                                                           {"_device-info._tcp", nullptr}};

// What the browse of one domain learned about one host.
struct CAnnouncedHost
{
    std::string strHostName;           // "name.local"
    std::vector<std::string> arrTypes; // service types seen, in kAnnouncedServices order
    std::string strModel;              // "model=" of _device-info._tcp
};

// Level-101 information of an announced host: the name without its domain, a Unix server (plus
// workstation and server bits by its services), version 0.0, and a comment naming the model
// and the services.
SERVER_INFO_101 MakeServerInfo(const CAnnouncedHost& host, const std::string& strDomain);

// Talks to the avahi daemon over the system D-Bus (DBUS_SYSTEM_BUS_ADDRESS moves it). Each call
// opens its own client, browses for up to nBrowseMs and closes it, so calls may run on several
// threads at once.
class CAvahiServerEnumerator : public IServerEnumerator
{
public:
    explicit CAvahiServerEnumerator(int nBrowseMs = 2000) : m_nBrowseMs(nBrowseMs) {}
    uint32_t NetServerEnum(uint32_t nServerType, const std::string& strDomain,
                           std::vector<SERVER_INFO_101>& arrServers) override;

private:
    int m_nBrowseMs;
};
} // namespace qv::platform
