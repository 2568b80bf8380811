#pragma once

#include <sys/socket.h>

#include <memory>
#include <mutex>
#include <string>

#include "metrics/Exposition.h"

struct MHD_Daemon;

namespace qv::metrics
{
// A listening address "[ADDR:]PORT": ADDR a numeric IPv4 address or a bracketed IPv6 address
// (never a name, so nothing is looked up); 127.0.0.1 when left out. Port 0 takes a free one.
struct CListenAddress
{
    sockaddr_storage addr = {};
    socklen_t nLength = 0;
    bool bIpv6 = false;
};
bool ParseListenAddress(const std::string& strText, CListenAddress& address, std::string& strError);

// The HTTP endpoint: GET /metrics answers with the page built from the latest published
// scrape, in the format the scraper's Accept header prefers. Requests run on the server's own
// thread and read only what was published, so a scrape never waits for a monitor.
class CMetricsServer
{
public:
    CMetricsServer();
    ~CMetricsServer();
    CMetricsServer(const CMetricsServer&) = delete;
    CMetricsServer& operator=(const CMetricsServer&) = delete;

    // Starts listening; false with LastError() when the address is bad or taken.
    bool Start(const std::string& strListen);
    void Stop();
    // Replaces what scrapes show; the process's own figures are read at each scrape.
    void Publish(CScrape scrape);

    // "ADDR:PORT" (IPv6 in brackets) as bound, with the port the system chose for port 0.
    std::string BoundAddress() const { return m_strBound; }
    int Port() const { return m_nPort; }
    const std::string& LastError() const { return m_strError; }

    // The answer to one request (exposed for tests and the benchmark): status, content type
    // and body.
    struct CAnswer
    {
        unsigned nStatus = 200;
        std::string strContentType;
        std::string strBody;
    };
    CAnswer Answer(const std::string& strMethod, const std::string& strPath,
                   const std::string& strAccept) const;

private:
    std::shared_ptr<const CScrape> Latest() const;

    MHD_Daemon* m_pDaemon = nullptr;
    mutable std::mutex m_csScrape;
    std::shared_ptr<const CScrape> m_pScrape;
    std::string m_strBound;
    int m_nPort = 0;
    std::string m_strError;
};
} // namespace qv::metrics
