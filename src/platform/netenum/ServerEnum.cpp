/*
 * Lists hosts that announce services over mDNS through Avahi, or with SV_TYPE_DOMAIN_ENUM the
 * browse domains. NetServerEnum builds a simple poll loop and a client, then starts one service
 * browser per entry of kAnnouncedServices, or one domain browser. It iterates the loop until every
 * browser has finished and every resolver has returned, or the browse time runs out. All callbacks
 * share one CBrowseState: browsers start resolvers, and resolvers merge results into one
 * CAnnouncedHost per host name. MakeServerInfo then turns each host into a SERVER_INFO_101.
 */
#include "platform/netenum/ServerEnum.h"

#include <algorithm>
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/simple-watch.h>
#include <chrono>
#include <map>
#include <memory>

namespace qv::platform
{
namespace
{
// Shared by every callback of one enumeration. The two counters decide when the loop may stop, and
// keying mapHosts by host name merges a host seen under several service types into one entry.
struct CBrowseState
{
    AvahiClient* pClient = nullptr;
    int nPendingBrowsers = 0;
    int nPendingResolvers = 0;
    std::map<std::string, CAnnouncedHost> mapHosts;
    std::vector<std::string> arrDomains;
};

// One per browser, so that Finish counts a browser down only once even if it reports all-for-now
// and then failure.
struct CBrowserContext
{
    CBrowseState* pState = nullptr;
    bool bDone = false;
};

// Client state changes are ignored; only the pending counters, the deadline and the poll result
// end the loop.
void OnClientState(AvahiClient*, AvahiClientState, void*) {}

void Finish(CBrowserContext* pContext)
{
    if (!pContext->bDone)
    {
        pContext->bDone = true;
        --pContext->pState->nPendingBrowsers;
    }
}

void AddType(CAnnouncedHost& host, const std::string& strType)
{
    if (std::find(host.arrTypes.begin(), host.arrTypes.end(), strType) == host.arrTypes.end())
        host.arrTypes.push_back(strType);
}

void OnResolved(AvahiServiceResolver* pResolver, AvahiIfIndex, AvahiProtocol,
                AvahiResolverEvent event, const char*, const char* pszType, const char*,
                const char* pszHostName, const AvahiAddress*, uint16_t, AvahiStringList* pTxt,
                AvahiLookupResultFlags, void* pUser)
{
    auto* pState = static_cast<CBrowseState*>(pUser);
    // Failed or nameless resolutions add nothing, yet still free the resolver and count it down,
    // so the loop does not wait on them.
    if (event == AVAHI_RESOLVER_FOUND && pszHostName && pszType)
    {
        CAnnouncedHost& host = pState->mapHosts[pszHostName];
        host.strHostName = pszHostName;
        AddType(host, pszType);
        // The TXT record's model value becomes the host's model, and a later resolution replaces
        // an earlier one. Key and value are freed whatever the lookup returned.
        if (AvahiStringList* pModel = avahi_string_list_find(pTxt, "model"))
        {
            char* pszKey = nullptr;
            char* pszValue = nullptr;
            if (avahi_string_list_get_pair(pModel, &pszKey, &pszValue, nullptr) == 0 && pszValue)
                host.strModel = pszValue;
            avahi_free(pszKey);
            avahi_free(pszValue);
        }
    }
    avahi_service_resolver_free(pResolver);
    --pState->nPendingResolvers;
}

void OnService(AvahiServiceBrowser*, AvahiIfIndex nInterface, AvahiProtocol nProtocol,
               AvahiBrowserEvent event, const char* pszName, const char* pszType,
               const char* pszDomain, AvahiLookupResultFlags, void* pUser)
{
    auto* pContext = static_cast<CBrowserContext*>(pUser);
    CBrowseState* pState = pContext->pState;
    switch (event)
    {
    case AVAHI_BROWSER_NEW:
        // Counted only when the resolver was created, so a failed creation cannot keep the loop
        // waiting; resolution is asked for IPv4 only.
        if (avahi_service_resolver_new(pState->pClient, nInterface, nProtocol, pszName, pszType,
                                       pszDomain, AVAHI_PROTO_INET, AvahiLookupFlags(0), OnResolved,
                                       pState))
            ++pState->nPendingResolvers;
        break;
    // Other events, such as removals, are ignored.
    case AVAHI_BROWSER_ALL_FOR_NOW:
    case AVAHI_BROWSER_FAILURE:
        Finish(pContext);
        break;
    default:
        break;
    }
}

void OnDomain(AvahiDomainBrowser*, AvahiIfIndex, AvahiProtocol, AvahiBrowserEvent event,
              const char* pszDomain, AvahiLookupResultFlags, void* pUser)
{
    auto* pContext = static_cast<CBrowserContext*>(pUser);
    if (event == AVAHI_BROWSER_NEW && pszDomain)
    {
        auto& arrDomains = pContext->pState->arrDomains;
        // Keeps the domain list free of duplicates; "local" is already in it before browsing
        // starts.
        if (std::find(arrDomains.begin(), arrDomains.end(), pszDomain) == arrDomains.end())
            arrDomains.push_back(pszDomain);
    }
    else if (event == AVAHI_BROWSER_ALL_FOR_NOW || event == AVAHI_BROWSER_FAILURE)
        Finish(pContext);
}

struct CPollDeleter
{
    void operator()(AvahiSimplePoll* p) const { avahi_simple_poll_free(p); }
};
struct CClientDeleter
{
    void operator()(AvahiClient* p) const { avahi_client_free(p); }
};
} // namespace

// Strips the ".domain" suffix only when something is left before it: "nas.local" with domain
// "local" gives "nas". The comment is the model, then "; ", then the matched services' labels in
// kAnnouncedServices order, for example "M; A, B".
SERVER_INFO_101 MakeServerInfo(const CAnnouncedHost& host, const std::string& strDomain)
{
    SERVER_INFO_101 info;
    info.strName = host.strHostName;
    std::string strSuffix = "." + strDomain;
    if (info.strName.size() > strSuffix.size() &&
        info.strName.compare(info.strName.size() - strSuffix.size(), strSuffix.size(), strSuffix) ==
            0)
        info.strName.resize(info.strName.size() - strSuffix.size());
    // A host that answers mDNS with these service types is a Unix-like system; nothing in the
    // announcements carries an operating system version.
    info.nType = SV_TYPE_SERVER_UNIX;
    std::string strServices;
    for (const CAnnouncedService& service : kAnnouncedServices)
    {
        if (std::find(host.arrTypes.begin(), host.arrTypes.end(), service.pszType) ==
            host.arrTypes.end())
            continue;
        std::string strType = service.pszType;
        if (strType == "_workstation._tcp")
            info.nType |= SV_TYPE_WORKSTATION;
        if (strType == "_smb._tcp")
            info.nType |= SV_TYPE_SERVER;
        if (service.pszLabel)
            strServices += (strServices.empty() ? "" : ", ") + std::string(service.pszLabel);
    }
    info.strComment = host.strModel;
    if (!strServices.empty())
        info.strComment += (info.strComment.empty() ? "" : "; ") + strServices;
    return info;
}

uint32_t CAvahiServerEnumerator::NetServerEnum(uint32_t nServerType, const std::string& strDomain,
                                               std::vector<SERVER_INFO_101>& arrServers)
{
    arrServers.clear();
    // A poll loop or client that cannot be created is reported as no browser servers, not as a
    // separate error.
    std::unique_ptr<AvahiSimplePoll, CPollDeleter> pPoll(avahi_simple_poll_new());
    if (!pPoll)
        return ERROR_NO_BROWSER_SERVERS_FOUND;
    CBrowseState state;
    int nError = 0;
    std::unique_ptr<AvahiClient, CClientDeleter> pClient(avahi_client_new(
        avahi_simple_poll_get(pPoll.get()), AvahiClientFlags(0), OnClientState, nullptr, &nError));
    if (!pClient)
        return ERROR_NO_BROWSER_SERVERS_FOUND;
    state.pClient = pClient.get();

    const bool bDomains = nServerType == SV_TYPE_DOMAIN_ENUM;
    std::vector<std::unique_ptr<CBrowserContext>> arrContexts;
    std::vector<AvahiServiceBrowser*> arrServiceBrowsers;
    AvahiDomainBrowser* pDomainBrowser = nullptr;
    if (bDomains)
    {
        // "local" always comes first, even when the domain browser cannot be created.
        state.arrDomains.push_back("local");
        // Contexts are heap-owned by this vector, so the pointers Avahi holds stay valid until the
        // browsers are freed below.
        arrContexts.push_back(std::make_unique<CBrowserContext>(CBrowserContext{&state}));
        pDomainBrowser = avahi_domain_browser_new(
            pClient.get(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, nullptr,
            AVAHI_DOMAIN_BROWSER_BROWSE, AvahiLookupFlags(0), OnDomain, arrContexts.back().get());
        if (pDomainBrowser)
            ++state.nPendingBrowsers;
    }
    else
    {
        for (const CAnnouncedService& service : kAnnouncedServices)
        {
            arrContexts.push_back(std::make_unique<CBrowserContext>(CBrowserContext{&state}));
            AvahiServiceBrowser* pBrowser = avahi_service_browser_new(
                pClient.get(), AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, service.pszType,
                strDomain.c_str(), AvahiLookupFlags(0), OnService, arrContexts.back().get());
            if (!pBrowser)
                continue;
            arrServiceBrowsers.push_back(pBrowser);
            ++state.nPendingBrowsers;
        }
        // Fails only when no service browser at all could be started.
        if (arrServiceBrowsers.empty())
            return ERROR_NO_BROWSER_SERVERS_FOUND;
    }

    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_nBrowseMs);
    // Each iteration waits at most 100 ms, so the deadline is checked at least that often; a
    // non-zero iterate result, error or quit, stops the wait.
    while ((state.nPendingBrowsers > 0 || state.nPendingResolvers > 0) &&
           std::chrono::steady_clock::now() < deadline)
        if (avahi_simple_poll_iterate(pPoll.get(), 100) != 0)
            break;

    // Browsers and then the client are freed before the contexts and state go out of scope, so no
    // callback can reach freed memory.
    for (AvahiServiceBrowser* pBrowser : arrServiceBrowsers)
        avahi_service_browser_free(pBrowser);
    if (pDomainBrowser)
        avahi_domain_browser_free(pDomainBrowser);
    // Resolvers still pending are freed with the client.
    pClient.reset();

    if (bDomains)
        for (const std::string& strName : state.arrDomains)
        {
            SERVER_INFO_101 info;
            info.strName = strName;
            info.nType = SV_TYPE_DOMAIN_ENUM;
            arrServers.push_back(info);
        }
    else
        for (const auto& [strHost, host] : state.mapHosts)
            arrServers.push_back(MakeServerInfo(host, strDomain));
    return NERR_Success;
}
} // namespace qv::platform
