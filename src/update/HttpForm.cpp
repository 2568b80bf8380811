/*
 * Sends the program's form requests through libcurl, which is opened with dlopen on first use and
 * resolved into a table of function pointers. Curl() builds that table once. UrlEncode and
 * PostForm fail softly when the library is missing, and the deleters free curl's objects through
 * the table. PostForm feeds the reply body from the write callback and ties the progress callback
 * to the caller's abort flag.
 */
#include "update/HttpForm.h"

#include <atomic>
#include <curl/curl.h>
#include <dlfcn.h>
#include <ifaddrs.h>
#include <memory>
#include <mutex>
#include <net/if.h>
#include <sys/socket.h>

namespace qv::update
{
namespace
{
// libcurl is loaded at the first request: with its protocol and TLS libraries it is a dozen
// libraries that console runs, which never send one, need not map.
struct CCurlApi
{
    // False when the library or any of its functions could not be found; the pointers are used
    // only when this is true.
    bool bLoaded = false;
    std::string strError;
    decltype(&curl_global_init) pGlobalInit = nullptr;
    decltype(&curl_easy_init) pInit = nullptr;
    decltype(&curl_easy_setopt) pSetOpt = nullptr;
    decltype(&curl_easy_perform) pPerform = nullptr;
    decltype(&curl_easy_getinfo) pGetInfo = nullptr;
    decltype(&curl_easy_strerror) pStrError = nullptr;
    decltype(&curl_easy_cleanup) pCleanup = nullptr;
    decltype(&curl_easy_escape) pEscape = nullptr;
    decltype(&curl_free) pFree = nullptr;
    decltype(&curl_slist_append) pSlistAppend = nullptr;
    decltype(&curl_slist_free_all) pSlistFreeAll = nullptr;
};

template <typename T> bool Resolve(void* hLibrary, const char* pszName, T& pFunction)
{
    pFunction = reinterpret_cast<T>(dlsym(hLibrary, pszName));
    return pFunction != nullptr;
}

// Loaded and initialised once for the process (static initialisation is thread-safe).
const CCurlApi& Curl()
{
    static const CCurlApi api = []
    {
        CCurlApi a;
        const char* pszLibrary = "libcurl.so.4";
        // RTLD_NOW resolves all symbols at load time, so a broken install fails here and not in
        // the middle of a request. The handle is never closed, because the pointers need the
        // library to stay mapped.
        void* hLibrary = dlopen(pszLibrary, RTLD_NOW | RTLD_LOCAL);
        // The chain stops at the first name that is missing, and dlerror then describes that
        // lookup, not the load.
        a.bLoaded = hLibrary && Resolve(hLibrary, "curl_global_init", a.pGlobalInit) &&
                    Resolve(hLibrary, "curl_easy_init", a.pInit) &&
                    Resolve(hLibrary, "curl_easy_setopt", a.pSetOpt) &&
                    Resolve(hLibrary, "curl_easy_perform", a.pPerform) &&
                    Resolve(hLibrary, "curl_easy_getinfo", a.pGetInfo) &&
                    Resolve(hLibrary, "curl_easy_strerror", a.pStrError) &&
                    Resolve(hLibrary, "curl_easy_cleanup", a.pCleanup) &&
                    Resolve(hLibrary, "curl_easy_escape", a.pEscape) &&
                    Resolve(hLibrary, "curl_free", a.pFree) &&
                    Resolve(hLibrary, "curl_slist_append", a.pSlistAppend) &&
                    Resolve(hLibrary, "curl_slist_free_all", a.pSlistFreeAll);
        if (!a.bLoaded)
        {
            const char* pszError = dlerror();
            a.strError = std::string("The web client library ") + pszLibrary + " cannot be loaded" +
                         (pszError ? std::string(": ") + pszError : "");
            return a;
        }
        // Global setup runs once per process, before the first curl_easy_init made through this
        // table.
        a.pGlobalInit(CURL_GLOBAL_DEFAULT);
        return a;
    }();
    return api;
}

size_t OnData(char* pData, size_t nSize, size_t nCount, void* pUser)
{
    // Returning less than the whole count makes libcurl abort the transfer with a write error.
    static_cast<std::string*>(pUser)->append(pData, nSize * nCount);
    return nSize * nCount;
}

struct CCurlDeleter
{
    void operator()(CURL* p) const { Curl().pCleanup(p); }
};
struct CListDeleter
{
    void operator()(curl_slist* p) const { Curl().pSlistFreeAll(p); }
};
} // namespace

std::string UrlEncode(std::string_view strValue)
{
    const CCurlApi& curl = Curl();
    // The result is empty for empty input and also when the library is absent or escaping fails.
    // libcurl keeps only unreserved characters, so a space becomes %20, not +.
    if (!curl.bLoaded)
        return {};
    // Since curl 7.82 the handle argument is unused.
    char* pszEscaped = curl.pEscape(nullptr, strValue.data(), static_cast<int>(strValue.size()));
    if (!pszEscaped)
        return {};
    std::string strOut = pszEscaped;
    curl.pFree(pszEscaped);
    return strOut;
}

static int XferInfo(void* pUser, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* pAbort = static_cast<const std::atomic<bool>*>(pUser);
    // A nonzero return makes libcurl abort the transfer, which PostForm reports as -2; with no
    // flag given, the transfer is never aborted.
    return pAbort && pAbort->load() ? 1 : 0;
}

int PostForm(const CServerConfig& config, const std::string& strBody, CHttpReply& reply,
             std::string& strError, const std::atomic<bool>* pAbort)
{
    // Cleared first, so a failed request never leaves an earlier reply's status or body behind.
    reply = CHttpReply{};
    const CCurlApi& curl = Curl();
    if (!curl.bLoaded)
    {
        strError = curl.strError;
        return -1;
    }
    std::unique_ptr<CURL, CCurlDeleter> pCurl(curl.pInit());
    if (!pCurl)
    {
        strError = "The web client could not be set up.";
        return -1;
    }
    std::unique_ptr<curl_slist, CListDeleter> pHeaders(
        curl.pSlistAppend(nullptr, "Content-Type: application/x-www-form-urlencoded"));
    std::string strUrl = config.strBase + config.strScriptPath;
    char szError[CURL_ERROR_SIZE] = {};
    CURL* h = pCurl.get();
    curl.pSetOpt(h, CURLOPT_URL, strUrl.c_str());
    curl.pSetOpt(h, CURLOPT_POST, 1L);
    // libcurl does not copy a body passed this way, so strBody must live until perform returns.
    // The explicit size means the body is not measured with strlen.
    curl.pSetOpt(h, CURLOPT_POSTFIELDS, strBody.c_str());
    curl.pSetOpt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(strBody.size()));
    curl.pSetOpt(h, CURLOPT_HTTPHEADER, pHeaders.get());
    curl.pSetOpt(h, CURLOPT_WRITEFUNCTION, OnData);
    curl.pSetOpt(h, CURLOPT_WRITEDATA, &reply.strBody);
    curl.pSetOpt(h, CURLOPT_TIMEOUT_MS, config.nTimeoutMs);
    // Stops libcurl from using signals for its timeouts, which matters when a request runs on a
    // worker thread.
    curl.pSetOpt(h, CURLOPT_NOSIGNAL, 1L);
    curl.pSetOpt(h, CURLOPT_ERRORBUFFER, szError);
    curl.pSetOpt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // The progress callback runs only when progress is switched on, so without this line the abort
    // flag would have no effect.
    curl.pSetOpt(h, CURLOPT_NOPROGRESS, 0L);
    curl.pSetOpt(h, CURLOPT_XFERINFOFUNCTION, XferInfo);
    curl.pSetOpt(h, CURLOPT_XFERINFODATA, pAbort);
    CURLcode code = curl.pPerform(h);
    if (code != CURLE_OK)
    {
        // Uses libcurl's detailed text when the error buffer holds one, and otherwise the generic
        // text for the code.
        strError = szError[0] ? szError : curl.pStrError(code);
        return -2;
    }
    // Any status the server answers with counts as success here; callers decide what a status
    // outside 200..299 means.
    curl.pGetInfo(h, CURLINFO_RESPONSE_CODE, &reply.nStatus);
    return 0;
}

bool IsInternetConnected()
{
    ifaddrs* pList = nullptr;
    if (getifaddrs(&pList) != 0)
        return false;
    bool bConnected = false;
    // Stops at the first interface that qualifies; entries with no address are skipped.
    for (ifaddrs* p = pList; p && !bConnected; p = p->ifa_next)
        bConnected = p->ifa_addr &&
                     (p->ifa_addr->sa_family == AF_INET || p->ifa_addr->sa_family == AF_INET6) &&
                     (p->ifa_flags & IFF_UP) && (p->ifa_flags & IFF_RUNNING) &&
                     !(p->ifa_flags & IFF_LOOPBACK);
    freeifaddrs(pList);
    return bConnected;
}
} // namespace qv::update
