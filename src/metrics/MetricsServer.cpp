/*
 * Serves the published metrics over HTTP through libmicrohttpd. ParseListenAddress turns
 * "[ADDR:]PORT" text into a socket address, and Start hands that to a daemon that polls on its own
 * thread and calls OnRequest for each request. OnRequest defers to CMetricsServer::Answer, which
 * picks the page by path and method and renders the scrape last stored by Publish; Respond turns
 * that answer into a queued response. Publish and Latest share one pointer under m_csScrape, so
 * each request renders whichever complete scrape was current when it read the pointer.
 */
#include "metrics/MetricsServer.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>

namespace qv::metrics
{
namespace
{
// Used when the text names only a port, so a listen without an address stays on the loopback
// interface.
constexpr const char* kDefaultAddress = "127.0.0.1";

// Accepts one to five decimal digits and nothing else: "9100" gives 9100, "65536" passes the digit
// check but fails the range check, and "", "+80" or " 80" fail at once. The length limit keeps the
// number far below what strtol could overflow on.
bool ParsePort(const std::string& strText, uint16_t& nPort)
{
    if (strText.empty() || strText.size() > 5 ||
        strText.find_first_not_of("0123456789") != std::string::npos)
        return false;
    long n = std::strtol(strText.c_str(), nullptr, 10);
    if (n > 65535)
        return false;
    nPort = static_cast<uint16_t>(n);
    return true;
}

MHD_Result Respond(MHD_Connection* pConnection, CMetricsServer::CAnswer&& answer)
{
    // The body is moved onto the heap so it outlives this call; libmicrohttpd frees it through the
    // callback when the response is finally released. Only when creating the response fails is it
    // deleted here.
    auto* pBody = new std::string(std::move(answer.strBody));
    MHD_Response* pResponse = MHD_create_response_from_buffer_with_free_callback_cls(
        pBody->size(), pBody->data(), [](void* p) { delete static_cast<std::string*>(p); }, pBody);
    if (!pResponse)
    {
        delete pBody;
        return MHD_NO;
    }
    MHD_add_response_header(pResponse, MHD_HTTP_HEADER_CONTENT_TYPE, answer.strContentType.c_str());
    // A 405 answer names the methods that Answer accepts, matching its GET/HEAD check.
    if (answer.nStatus == MHD_HTTP_METHOD_NOT_ALLOWED)
        MHD_add_response_header(pResponse, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
    MHD_Result nResult = MHD_queue_response(pConnection, answer.nStatus, pResponse);
    // Drops only this function's reference; the queued response stays with the connection until it
    // is sent.
    MHD_destroy_response(pResponse);
    return nResult;
}

MHD_Result OnRequest(void* pCls, MHD_Connection* pConnection, const char* pszUrl,
                     const char* pszMethod, const char*, const char*, size_t* pnUploadSize,
                     void** ppState)
{
    // The first call only announces the request; a body (none is wanted) would come next.
    static int nSeen;
    // The address of nSeen is only a non-null marker telling later calls that the request was
    // already announced; its value is never read.
    if (*ppState == nullptr)
    {
        *ppState = &nSeen;
        return MHD_YES;
    }
    *pnUploadSize = 0;
    const char* pszAccept =
        MHD_lookup_connection_value(pConnection, MHD_HEADER_KIND, MHD_HTTP_HEADER_ACCEPT);
    const auto* pServer = static_cast<const CMetricsServer*>(pCls);
    return Respond(pConnection, pServer->Answer(pszMethod, pszUrl, pszAccept ? pszAccept : ""));
}
} // namespace

bool ParseListenAddress(const std::string& strText, CListenAddress& address, std::string& strError)
{
    address = {};
    std::string strHost = kDefaultAddress;
    std::string strPort = strText;
    if (!strText.empty() && strText[0] == '[')
    {
        size_t nClose = strText.find("]:");
        if (nClose == std::string::npos)
        {
            strError = "an IPv6 address is written [ADDRESS]:PORT";
            return false;
        }
        strHost = strText.substr(1, nClose - 1);
        strPort = strText.substr(nClose + 2);
    }
    else if (size_t nColon = strText.rfind(':'); nColon != std::string::npos)
    {
        strHost = strText.substr(0, nColon);
        strPort = strText.substr(nColon + 1);
    }
    uint16_t nPort = 0;
    if (!ParsePort(strPort, nPort))
    {
        strError = "'" + strPort + "' is not a port number (0 to 65535)";
        return false;
    }
    // Both views overlay the same sockaddr_storage; only the one whose family is set below means
    // anything.
    auto* pV4 = reinterpret_cast<sockaddr_in*>(&address.addr);
    auto* pV6 = reinterpret_cast<sockaddr_in6*>(&address.addr);
    if (inet_pton(AF_INET, strHost.c_str(), &pV4->sin_addr) == 1)
    {
        pV4->sin_family = AF_INET;
        pV4->sin_port = htons(nPort);
        address.nLength = sizeof(sockaddr_in);
        return true;
    }
    // strText is not empty here, because an empty text leaves an empty port that ParsePort
    // rejects.
    if (inet_pton(AF_INET6, strHost.c_str(), &pV6->sin6_addr) == 1 && strText[0] == '[')
    {
        pV6->sin6_family = AF_INET6;
        pV6->sin6_port = htons(nPort);
        address.nLength = sizeof(sockaddr_in6);
        address.bIpv6 = true;
        return true;
    }
    strError = "'" + strHost + "' is not a numeric IPv4 or [IPv6] address";
    return false;
}

// Starts with an empty scrape, so a request before the first Publish still renders a page.
CMetricsServer::CMetricsServer() : m_pScrape(std::make_shared<CScrape>()) {}

CMetricsServer::~CMetricsServer()
{
    Stop();
}

bool CMetricsServer::Start(const std::string& strListen)
{
    // Stopping first lets Start be called again to move the listener; a failed Start leaves no
    // daemon running.
    Stop();
    CListenAddress address;
    if (!ParseListenAddress(strListen, address, m_strError))
        return false;
    unsigned nFlags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO;
    if (address.bIpv6)
        nFlags |= MHD_USE_IPv6;
    // The socket address decides; the port is given as well so that the bound port can be
    // asked for when it was 0.
    uint16_t nPort =
        ntohs(address.bIpv6 ? reinterpret_cast<const sockaddr_in6*>(&address.addr)->sin6_port
                            : reinterpret_cast<const sockaddr_in*>(&address.addr)->sin_port);
    // this is the OnRequest context, so the server must outlive the daemon, which the destructor's
    // Stop provides. At most 64 connections are held, and idle ones close after 10 seconds.
    m_pDaemon =
        MHD_start_daemon(nFlags, nPort, nullptr, nullptr, &OnRequest, this, MHD_OPTION_SOCK_ADDR,
                         reinterpret_cast<const sockaddr*>(&address.addr),
                         MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(64),
                         MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(10), MHD_OPTION_END);
    if (!m_pDaemon)
    {
        m_strError = "cannot listen on " + strListen + " (address in use or not local?)";
        return false;
    }
    // For port 0 this reads back the port the system picked; when the query yields nothing the
    // port is recorded as 0.
    const MHD_DaemonInfo* pInfo = MHD_get_daemon_info(m_pDaemon, MHD_DAEMON_INFO_BIND_PORT);
    m_nPort = pInfo ? pInfo->port : 0;
    char sz[INET6_ADDRSTRLEN] = {};
    const void* pAddr =
        address.bIpv6
            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(&address.addr)->sin6_addr)
            : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(&address.addr)->sin_addr);
    inet_ntop(address.bIpv6 ? AF_INET6 : AF_INET, pAddr, sz, sizeof(sz));
    // Appended piece by piece: gcc's -O3 -Wrestrict misreads a chain of + on a prvalue.
    m_strBound.clear();
    m_strBound.append(address.bIpv6 ? "[" : "").append(sz).append(address.bIpv6 ? "]:" : ":");
    m_strBound.append(std::to_string(m_nPort));
    return true;
}

void CMetricsServer::Stop()
{
    if (m_pDaemon)
        MHD_stop_daemon(m_pDaemon);
    // A second call finds m_pDaemon null and does nothing.
    m_pDaemon = nullptr;
}

void CMetricsServer::Publish(CScrape scrape)
{
    // The scrape is built outside the lock, so the lock covers only the pointer swap; a request
    // still rendering the previous scrape keeps it alive through its own shared_ptr.
    auto pScrape = std::make_shared<const CScrape>(std::move(scrape));
    std::lock_guard lock(m_csScrape);
    m_pScrape = std::move(pScrape);
}

std::shared_ptr<const CScrape> CMetricsServer::Latest() const
{
    std::lock_guard lock(m_csScrape);
    return m_pScrape;
}

CMetricsServer::CAnswer CMetricsServer::Answer(const std::string& strMethod,
                                               const std::string& strPath,
                                               const std::string& strAccept) const
{
    CAnswer answer;
    answer.strContentType = "text/plain; charset=utf-8";
    // The path is checked before the method, so POST /other answers 404 and POST /metrics answers
    // 405, both as plain text.
    if (strPath != "/metrics")
    {
        answer.nStatus = MHD_HTTP_NOT_FOUND;
        answer.strBody = "Metrics are at /metrics.\n";
        return answer;
    }
    if (strMethod != "GET" && strMethod != "HEAD")
    {
        answer.nStatus = MHD_HTTP_METHOD_NOT_ALLOWED;
        answer.strBody = "Only GET and HEAD.\n";
        return answer;
    }
    Format format = ChooseFormat(strAccept);
    // The page reads the published hosts in place; only the process figures are fresh.
    std::shared_ptr<const CScrape> pScrape = Latest();
    answer.strContentType = ContentType(format);
    answer.strBody = Render(*pScrape, ReadProcessSample(), format);
    return answer;
}
} // namespace qv::metrics
