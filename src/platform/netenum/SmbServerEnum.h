#pragma once

#include "platform/netenum/ServerEnum.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

// SMB workgroups and their computers from the browse lists of the network's master browsers,
// through libsmbclient (loaded on first use; without it there are simply no workgroups).
namespace qv::platform
{
// Entry types of a browse listing, as libsmbclient numbers them.
inline constexpr unsigned kSmbWorkgroup = 1;
inline constexpr unsigned kSmbServer = 2;

struct CSmbBrowseEntry
{
    unsigned nType = 0; // kSmbWorkgroup, kSmbServer or a share type
    std::string strName;
    std::string strComment; // a workgroup's master browser, a server's description
};

// Lists one smb:// URL: "smb://" the workgroups, "smb://WORKGROUP/" its computers.
class ISmbBrowser
{
public:
    virtual ~ISmbBrowser() = default;
    // 0, or a negative code: -1 no library, -2 no session context, -3 listing refused
    // (nothing answered, no master browser); strError then says why.
    virtual int List(const std::string& strUrl, std::vector<CSmbBrowseEntry>& arrEntries,
                     std::string& strError) = 0;
};

// libsmbclient, opened with dlopen on the first listing. Browse lists exist only over SMB1, so
// every session is NT1 for both ends and anonymous (no Kerberos, no credential cache). Its
// contexts and process-wide state are not thread-safe: listings of all instances run one at a
// time.
class CLibSmbClientBrowser : public ISmbBrowser
{
public:
    // strConfigFile empty: libsmbclient's own choice (~/.smb/smb.conf, else the system's
    // smb.conf). nTimeoutMs bounds each network operation.
    explicit CLibSmbClientBrowser(std::string strConfigFile = {}, int nTimeoutMs = 5000);
    int List(const std::string& strUrl, std::vector<CSmbBrowseEntry>& arrEntries,
             std::string& strError) override;
    // Whether the library could be opened (opens it).
    static bool IsAvailable();

private:
    std::string m_strConfigFile;
    int m_nTimeoutMs;
};

// "smb://" plus the workgroup with every byte but letters, digits and "-._~" percent-encoded,
// plus "/".
std::string SmbWorkgroupUrl(const std::string& strWorkgroup);

// Level-101 information of a computer in an SMB browse list: the name and comment as listed,
// a server (listing does not carry the announced version or type bits, so version 0.0).
SERVER_INFO_101 MakeSmbServerInfo(const CSmbBrowseEntry& entry);

class CSmbServerEnumerator : public IServerEnumerator
{
public:
    // With no browser given, libsmbclient.
    explicit CSmbServerEnumerator(std::shared_ptr<ISmbBrowser> pBrowser = nullptr);
    uint32_t NetServerEnum(uint32_t nServerType, const std::string& strDomain,
                           std::vector<SERVER_INFO_101>& arrServers) override;

private:
    std::shared_ptr<ISmbBrowser> m_pBrowser;
};

// Several sources as one: the domain list is the sources' lists in source order (a name two
// sources report appears once), and the computers of a domain come from the sources that
// reported it, so that a workgroup is never looked up as a DNS-SD domain or the other way
// round. Thread-safe when the sources are.
class CCombinedServerEnumerator : public IServerEnumerator
{
public:
    explicit CCombinedServerEnumerator(std::vector<IServerEnumerator*> arrSources);
    uint32_t NetServerEnum(uint32_t nServerType, const std::string& strDomain,
                           std::vector<SERVER_INFO_101>& arrServers) override;

private:
    std::vector<IServerEnumerator*> m_arrSources;
    std::mutex m_cs;
    std::vector<std::pair<std::string, std::vector<size_t>>> m_arrDomainSources;
};
} // namespace qv::platform
