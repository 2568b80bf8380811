#include "update/HttpForm.h"

#include <atomic>
#include <curl/curl.h>
#include <ifaddrs.h>
#include <memory>
#include <mutex>
#include <net/if.h>
#include <sys/socket.h>

namespace qv::update
{
namespace
{
void InitCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t OnData(char* pData, size_t nSize, size_t nCount, void* pUser)
{
    static_cast<std::string*>(pUser)->append(pData, nSize * nCount);
    return nSize * nCount;
}

struct CCurlDeleter
{
    void operator()(CURL* p) const { curl_easy_cleanup(p); }
};
struct CListDeleter
{
    void operator()(curl_slist* p) const { curl_slist_free_all(p); }
};
} // namespace

std::string UrlEncode(std::string_view strValue)
{
    InitCurlOnce();
    // Since curl 7.82 the handle argument is unused.
    char* pszEscaped =
        curl_easy_escape(nullptr, strValue.data(), static_cast<int>(strValue.size()));
    if (!pszEscaped)
        return {};
    std::string strOut = pszEscaped;
    curl_free(pszEscaped);
    return strOut;
}

static int XferInfo(void* pUser, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* pAbort = static_cast<const std::atomic<bool>*>(pUser);
    return pAbort && pAbort->load() ? 1 : 0;
}

int PostForm(const CServerConfig& config, const std::string& strBody, CHttpReply& reply,
             std::string& strError, const std::atomic<bool>* pAbort)
{
    InitCurlOnce();
    reply = CHttpReply{};
    std::unique_ptr<CURL, CCurlDeleter> pCurl(curl_easy_init());
    if (!pCurl)
    {
        strError = "The web client could not be set up.";
        return -1;
    }
    std::unique_ptr<curl_slist, CListDeleter> pHeaders(
        curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded"));
    std::string strUrl = config.strBase + config.strScriptPath;
    char szError[CURL_ERROR_SIZE] = {};
    CURL* h = pCurl.get();
    curl_easy_setopt(h, CURLOPT_URL, strUrl.c_str());
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, strBody.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(strBody.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, pHeaders.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnData);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply.strBody);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, config.nTimeoutMs);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, szError);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, XferInfo);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, pAbort);
    CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK)
    {
        strError = szError[0] ? szError : curl_easy_strerror(code);
        return -2;
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.nStatus);
    return 0;
}

bool IsInternetConnected()
{
    ifaddrs* pList = nullptr;
    if (getifaddrs(&pList) != 0)
        return false;
    bool bConnected = false;
    for (ifaddrs* p = pList; p && !bConnected; p = p->ifa_next)
        bConnected = p->ifa_addr &&
                     (p->ifa_addr->sa_family == AF_INET || p->ifa_addr->sa_family == AF_INET6) &&
                     (p->ifa_flags & IFF_UP) && (p->ifa_flags & IFF_RUNNING) &&
                     !(p->ifa_flags & IFF_LOOPBACK);
    freeifaddrs(pList);
    return bConnected;
}
} // namespace qv::update
