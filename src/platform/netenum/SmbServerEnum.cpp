#include "platform/netenum/SmbServerEnum.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dlfcn.h>

#include "common/StringFormat.h"

#ifdef QV_HAVE_LIBSMBCLIENT
#include <libsmbclient.h>
// Ties the header's entry-type numbers to the library's, so NetServerEnum's comparisons of nType
// match what readdir reports.
static_assert(qv::platform::kSmbWorkgroup == SMBC_WORKGROUP &&
              qv::platform::kSmbServer == SMBC_SERVER);
#endif

namespace qv::platform
{
namespace
{
// Every listing of the process, whatever the instance: libsmbclient keeps process-wide state.
std::mutex g_csLibrary;

#ifdef QV_HAVE_LIBSMBCLIENT
// Entry points found with dlsym. bLoaded is true only when every required pointer resolved;
// pSetLogCallback and pSetConfiguration may still be null when it is true.
struct CSmbClientApi
{
    bool bLoaded = false;
    decltype(&smbc_new_context) pNewContext = nullptr;
    decltype(&smbc_init_context) pInitContext = nullptr;
    decltype(&smbc_free_context) pFreeContext = nullptr;
    decltype(&smbc_setDebug) pSetDebug = nullptr;
    decltype(&smbc_setTimeout) pSetTimeout = nullptr;
    decltype(&smbc_setOptionUseKerberos) pSetUseKerberos = nullptr;
    decltype(&smbc_setOptionFallbackAfterKerberos) pSetFallbackAfterKerberos = nullptr;
    decltype(&smbc_setOptionUseCCache) pSetUseCCache = nullptr;
    decltype(&smbc_setOptionProtocols) pSetProtocols = nullptr;
    decltype(&smbc_setFunctionAuthDataWithContext) pSetAuth = nullptr;
    decltype(&smbc_setLogCallback) pSetLogCallback = nullptr;
    decltype(&smbc_setConfiguration) pSetConfiguration = nullptr;
    decltype(&smbc_getFunctionOpendir) pGetOpendir = nullptr;
    decltype(&smbc_getFunctionReaddir) pGetReaddir = nullptr;
    decltype(&smbc_getFunctionClosedir) pGetClosedir = nullptr;
};

// Stores the symbol, or null when it is absent, and reports whether it was found. In Api's &&
// chain the first missing symbol stops the lookups, so the pointers after it stay null.
template <typename T> bool Resolve(void* hLibrary, const char* pszName, T& pFunction)
{
    pFunction = reinterpret_cast<T>(dlsym(hLibrary, pszName));
    return pFunction != nullptr;
}

// Called with g_csLibrary held; the library stays loaded for the process.
const CSmbClientApi& Api()
{
    static CSmbClientApi api;
    static bool bTried = false;
    if (bTried)
        return api;
    // Set before the attempt, so a missing library or symbol is looked up only once per process;
    // bLoaded then stays false for good.
    bTried = true;
    void* hLibrary = dlopen("libsmbclient.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!hLibrary)
        return api;
    // Browse lists need NT1 at both ends, which only smbc_setOptionProtocols (Samba 4.7) can
    // ask for; the log callback and configuration file are optional.
    api.bLoaded =
        Resolve(hLibrary, "smbc_new_context", api.pNewContext) &&
        Resolve(hLibrary, "smbc_init_context", api.pInitContext) &&
        Resolve(hLibrary, "smbc_free_context", api.pFreeContext) &&
        Resolve(hLibrary, "smbc_setDebug", api.pSetDebug) &&
        Resolve(hLibrary, "smbc_setTimeout", api.pSetTimeout) &&
        Resolve(hLibrary, "smbc_setOptionUseKerberos", api.pSetUseKerberos) &&
        Resolve(hLibrary, "smbc_setOptionFallbackAfterKerberos", api.pSetFallbackAfterKerberos) &&
        Resolve(hLibrary, "smbc_setOptionUseCCache", api.pSetUseCCache) &&
        Resolve(hLibrary, "smbc_setOptionProtocols", api.pSetProtocols) &&
        Resolve(hLibrary, "smbc_setFunctionAuthDataWithContext", api.pSetAuth) &&
        Resolve(hLibrary, "smbc_getFunctionOpendir", api.pGetOpendir) &&
        Resolve(hLibrary, "smbc_getFunctionReaddir", api.pGetReaddir) &&
        Resolve(hLibrary, "smbc_getFunctionClosedir", api.pGetClosedir);
    // Optional symbols: their results are ignored, and List checks each pointer for null before
    // calling it.
    Resolve(hLibrary, "smbc_setLogCallback", api.pSetLogCallback);
    Resolve(hLibrary, "smbc_setConfiguration", api.pSetConfiguration);
    return api;
}

// Browsing is anonymous: no user, no password.
void AnonymousAuth(SMBCCTX*, const char*, const char*, char*, int, char* pszUser, int nUserLen,
                   char* pszPassword, int nPasswordLen)
{
    // A buffer of zero or negative length is left untouched.
    if (nUserLen > 0)
        pszUser[0] = '\0';
    if (nPasswordLen > 0)
        pszPassword[0] = '\0';
}

// Keeps the library's diagnostics off the console.
void DropLog(void*, int, const char*) {}
#endif
} // namespace

CLibSmbClientBrowser::CLibSmbClientBrowser(std::string strConfigFile, int nTimeoutMs)
    : m_strConfigFile(std::move(strConfigFile)), m_nTimeoutMs(nTimeoutMs)
{
}

// Takes the same lock as List, because the first call triggers the one-time load.
bool CLibSmbClientBrowser::IsAvailable()
{
#ifdef QV_HAVE_LIBSMBCLIENT
    std::lock_guard lock(g_csLibrary);
    return Api().bLoaded;
#else
    return false;
#endif
}

int CLibSmbClientBrowser::List(const std::string& strUrl, std::vector<CSmbBrowseEntry>& arrEntries,
                               std::string& strError)
{
    // Cleared first, so every failure path returns an empty list.
    arrEntries.clear();
#ifdef QV_HAVE_LIBSMBCLIENT
    // Held for the whole listing, network waits included, so one slow listing (up to its timeout
    // per operation) delays every other instance's listing.
    std::lock_guard lock(g_csLibrary);
    const CSmbClientApi& api = Api();
    if (!api.bLoaded)
    {
        strError = "libsmbclient is not installed";
        return -1;
    }
    // Both a missing context and a failed initialisation return -2.
    SMBCCTX* pContext = api.pNewContext();
    if (!pContext)
    {
        strError = "no libsmbclient context";
        return -2;
    }
    api.pSetDebug(pContext, 0);
    if (api.pSetLogCallback)
        api.pSetLogCallback(pContext, nullptr, DropLog);
    // With no file given, or no setter in the library, the library picks its own configuration.
    if (!m_strConfigFile.empty() && api.pSetConfiguration)
        api.pSetConfiguration(pContext, m_strConfigFile.c_str());
    // Kerberos and the credential cache are off, with fallback to other authentication kept on,
    // and NT1 is both the lowest and the highest protocol. Together these give an anonymous SMB1
    // session, which browse lists need.
    api.pSetTimeout(pContext, m_nTimeoutMs);
    api.pSetUseKerberos(pContext, 0);
    api.pSetFallbackAfterKerberos(pContext, 1);
    api.pSetUseCCache(pContext, 0);
    api.pSetProtocols(pContext, "NT1", "NT1");
    api.pSetAuth(pContext, AnonymousAuth);
    // A null result from init means failure; errno holds the reason. The context is then freed
    // here, because the normal path's free further down is never reached.
    if (!api.pInitContext(pContext))
    {
        strError = Format("libsmbclient: %s", strerror(errno));
        api.pFreeContext(pContext, 1);
        return -2;
    }
    int nResult = 0;
    // The library's opendir, readdir and closedir are fetched from the context and then called.
    // Each entry's type, name and comment are copied until readdir returns null.
    if (SMBCFILE* pDir = api.pGetOpendir(pContext)(pContext, strUrl.c_str()))
    {
        while (struct smbc_dirent* pEntry = api.pGetReaddir(pContext)(pContext, pDir))
            arrEntries.push_back({pEntry->smbc_type, pEntry->name, pEntry->comment});
        api.pGetClosedir(pContext)(pContext, pDir);
    }
    else
    {
        // errno from the failed opendir gives the reason; -3 marks a listing that was refused.
        strError = Format("%s: %s", strUrl.c_str(), strerror(errno));
        nResult = -3;
    }
    // Freed on both the success and the -3 path; the shutdown flag is 1.
    api.pFreeContext(pContext, 1);
    return nResult;
#else
    (void)strUrl;
    strError = "built without libsmbclient";
    return -1;
#endif
}

std::string SmbWorkgroupUrl(const std::string& strWorkgroup)
{
    std::string strUrl = "smb://";
    for (unsigned char c : strWorkgroup)
    {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~')
            strUrl += static_cast<char>(c);
        else
            strUrl += Format("%%%02X", c);
    }
    return strUrl + "/";
}

SERVER_INFO_101 MakeSmbServerInfo(const CSmbBrowseEntry& entry)
{
    SERVER_INFO_101 info;
    info.strName = entry.strName;
    info.nType = SV_TYPE_SERVER;
    info.strComment = entry.strComment;
    return info;
}

// With no browser given, a CLibSmbClientBrowser with its default configuration and a 5000 ms
// timeout.
CSmbServerEnumerator::CSmbServerEnumerator(std::shared_ptr<ISmbBrowser> pBrowser)
    : m_pBrowser(pBrowser ? std::move(pBrowser) : std::make_shared<CLibSmbClientBrowser>())
{
}

uint32_t CSmbServerEnumerator::NetServerEnum(uint32_t nServerType, const std::string& strDomain,
                                             std::vector<SERVER_INFO_101>& arrServers)
{
    arrServers.clear();
    // Only exactly SV_TYPE_DOMAIN_ENUM lists domains; any other value, SV_TYPE_ALL included, lists
    // the computers of strDomain.
    const bool bDomains = nServerType == SV_TYPE_DOMAIN_ENUM;
    // An empty name would turn the URL into the workgroup listing.
    if (!bDomains && strDomain.empty())
        return ERROR_NO_BROWSER_SERVERS_FOUND;
    std::vector<CSmbBrowseEntry> arrEntries;
    std::string strError;
    // Every nonzero result of List, a missing library included, becomes
    // ERROR_NO_BROWSER_SERVERS_FOUND, and strError is dropped.
    if (m_pBrowser->List(bDomains ? std::string("smb://") : SmbWorkgroupUrl(strDomain), arrEntries,
                         strError) != 0)
        return ERROR_NO_BROWSER_SERVERS_FOUND;
    // Entries of any other kind are skipped: shares, workgroups in a computer listing and servers
    // in a domain listing. Later entries whose name is already kept are skipped too.
    for (const CSmbBrowseEntry& entry : arrEntries)
    {
        // Several master browsers may each report a workgroup.
        if (entry.strName.empty() || std::any_of(arrServers.begin(), arrServers.end(),
                                                 [&entry](const SERVER_INFO_101& known)
                                                 { return known.strName == entry.strName; }))
            continue;
        // The comment of a workgroup entry names its master browser.
        if (bDomains && entry.nType == kSmbWorkgroup)
        {
            SERVER_INFO_101 info;
            info.strName = entry.strName;
            info.nType = SV_TYPE_DOMAIN_ENUM;
            info.strComment = entry.strComment;
            arrServers.push_back(info);
        }
        else if (!bDomains && entry.nType == kSmbServer)
            arrServers.push_back(MakeSmbServerInfo(entry));
    }
    return NERR_Success;
}

// Holds plain pointers it never deletes, so the sources must outlive this object. Their positions
// are what m_arrDomainSources stores, so the order must not change.
CCombinedServerEnumerator::CCombinedServerEnumerator(std::vector<IServerEnumerator*> arrSources)
    : m_arrSources(std::move(arrSources))
{
}

uint32_t CCombinedServerEnumerator::NetServerEnum(uint32_t nServerType,
                                                  const std::string& strDomain,
                                                  std::vector<SERVER_INFO_101>& arrServers)
{
    arrServers.clear();
    // Returned when no source answers; with no sources at all this is the result.
    uint32_t nLastError = ERROR_NO_BROWSER_SERVERS_FOUND;
    bool bAnswered = false;
    std::vector<SERVER_INFO_101> arrPart;
    // The first source to report a name wins; later records with the same name are dropped.
    auto addUnique = [&arrServers](const SERVER_INFO_101& info)
    {
        for (const SERVER_INFO_101& known : arrServers)
            if (known.strName == info.strName)
                return false;
        arrServers.push_back(info);
        return true;
    };

    if (nServerType == SV_TYPE_DOMAIN_ENUM)
    {
        // Maps each domain name to the indices of the sources that reported it. Sources are
        // visited in order, so checking back() is enough to keep one source that reports a name
        // twice from being listed twice.
        std::vector<std::pair<std::string, std::vector<size_t>>> arrDomainSources;
        for (size_t nSource = 0; nSource < m_arrSources.size(); ++nSource)
        {
            // ERROR_MORE_DATA counts as an answer, like NERR_Success.
            uint32_t nResult = m_arrSources[nSource]->NetServerEnum(nServerType, {}, arrPart);
            if (nResult != NERR_Success && nResult != ERROR_MORE_DATA)
            {
                nLastError = nResult;
                continue;
            }
            bAnswered = true;
            for (const SERVER_INFO_101& info : arrPart)
            {
                addUnique(info);
                auto it = std::find_if(arrDomainSources.begin(), arrDomainSources.end(),
                                       [&info](const auto& entry)
                                       { return entry.first == info.strName; });
                // Example: source 0 reports "WORKGROUP" and "local", and source 1 reports "local".
                // The map becomes WORKGROUP → {0} and local → {0, 1}.
                if (it == arrDomainSources.end())
                    arrDomainSources.push_back({info.strName, {nSource}});
                else if (it->second.back() != nSource)
                    it->second.push_back(nSource);
            }
        }
        // When every source fails, the last failing code is returned and the stored map is left
        // unchanged.
        if (!bAnswered)
            return nLastError;
        // A domain a source stopped reporting keeps its sources: its scan may still run.
        std::lock_guard lock(m_cs);
        // Merges into the member map: unknown domains are appended, and known ones gain any new
        // source indices. Entries are never removed.
        for (auto& entry : arrDomainSources)
        {
            auto it =
                std::find_if(m_arrDomainSources.begin(), m_arrDomainSources.end(),
                             [&entry](const auto& known) { return known.first == entry.first; });
            if (it == m_arrDomainSources.end())
                m_arrDomainSources.push_back(std::move(entry));
            else
                for (size_t nSource : entry.second)
                    if (std::find(it->second.begin(), it->second.end(), nSource) ==
                        it->second.end())
                        it->second.push_back(nSource);
        }
        return NERR_Success;
    }

    // The indices are copied under the lock, so the sources are queried without m_cs held.
    std::vector<size_t> arrSourcesOfDomain;
    {
        std::lock_guard lock(m_cs);
        // A domain that no domain listing has reported yet leaves this empty. No source is then
        // asked, and the result is ERROR_NO_BROWSER_SERVERS_FOUND.
        for (const auto& entry : m_arrDomainSources)
            if (entry.first == strDomain)
                arrSourcesOfDomain = entry.second;
    }
    for (size_t nSource : arrSourcesOfDomain)
    {
        uint32_t nResult = m_arrSources[nSource]->NetServerEnum(nServerType, strDomain, arrPart);
        if (nResult != NERR_Success && nResult != ERROR_MORE_DATA)
        {
            nLastError = nResult;
            continue;
        }
        bAnswered = true;
        for (const SERVER_INFO_101& info : arrPart)
            addUnique(info);
    }
    return bAnswered ? NERR_Success : nLastError;
}
} // namespace qv::platform
