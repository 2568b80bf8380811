/*
 * Tests the metrics HTTP endpoint. It covers parsing of numeric listen addresses, serving the
 * latest published scrape in the format the Accept header asks for, rejecting other paths and
 * methods, and refusing a port that is already bound. Servers start on port 0 so the system picks
 * a free port. Port() reads that port back, and the client requests use it.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "HttpClient.h"
#include "metrics/MetricsServer.h"

using namespace qv;
using namespace qv::metrics;

TEST(MetricsServer, ListenAddressIsNumericWithLoopbackByDefault)
{
    struct
    {
        const char* pszText;
        bool bOk;
        const char* pszAddress; // as inet_ntop prints it
        int nPort;
    } cases[] = {
        {"9464", true, "127.0.0.1", 9464},
        {"0.0.0.0:9464", true, "0.0.0.0", 9464},
        {"10.77.0.1:0", true, "10.77.0.1", 0},
        {"[::1]:9464", true, "::1", 9464},
        {"::1:9464", false, "", 0},       // IPv6 needs brackets
        {"localhost:9464", false, "", 0}, // a name would need a lookup
        {"127.0.0.1:65536", false, "", 0},
        {"127.0.0.1:", false, "", 0},
        {"", false, "", 0},
        {"12a", false, "", 0},
        {"[::1]9464", false, "", 0},
    };
    // An accepted text is checked by printing the parsed socket address back with inet_ntop and
    // reading its port in host order. A bare port binds to loopback, IPv6 needs brackets, names
    // are refused, and the port must fit 0 to 65535.
    for (const auto& c : cases)
    {
        CListenAddress address;
        std::string strError;
        ASSERT_EQ(ParseListenAddress(c.pszText, address, strError), c.bOk) << c.pszText;
        if (!c.bOk)
        {
            // Every refusal must come with an error text.
            EXPECT_FALSE(strError.empty());
            continue;
        }
        // INET6_ADDRSTRLEN is large enough for both address families.
        char sz[INET6_ADDRSTRLEN] = {};
        int nPort = 0;
        // bIpv6 tells which socket address layout addr holds.
        if (address.bIpv6)
        {
            const auto* p = reinterpret_cast<const sockaddr_in6*>(&address.addr);
            inet_ntop(AF_INET6, &p->sin6_addr, sz, sizeof(sz));
            nPort = ntohs(p->sin6_port);
        }
        else
        {
            const auto* p = reinterpret_cast<const sockaddr_in*>(&address.addr);
            inet_ntop(AF_INET, &p->sin_addr, sz, sizeof(sz));
            nPort = ntohs(p->sin_port);
        }
        EXPECT_STREQ(sz, c.pszAddress) << c.pszText;
        EXPECT_EQ(nPort, c.nPort) << c.pszText;
    }
}

TEST(MetricsServer, ServesTheLatestPublishedScrapeInTheAskedFormat)
{
    CMetricsServer server;
    ASSERT_TRUE(server.Start("127.0.0.1:0")) << server.LastError();
    ASSERT_GT(server.Port(), 0);
    // BoundAddress reports the port actually bound, not the 0 that was asked for.
    EXPECT_EQ(server.BoundAddress(), "127.0.0.1:" + std::to_string(server.Port()));

    test::CHttpReply reply = test::HttpRequest("127.0.0.1", server.Port(), "GET", "/metrics");
    ASSERT_EQ(reply.nStatus, 200);
    EXPECT_EQ(reply.Header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    // Before any Publish, the page has no host series.
    EXPECT_EQ(reply.strBody.find("quorvane_host_up{"), std::string::npos);

    CScrape scrape;
    // A default host sample, whose up value the test expects to render as 0.
    CHostSample host;
    host.strName = "srv1";
    host.strAddress = "10.77.1.10";
    scrape.arrHosts.push_back(host);
    server.Publish(scrape);
    // The Accept header ranks OpenMetrics above text at q=0.5, so the reply is OpenMetrics and
    // ends with # EOF. The server adds the process series on its own.
    reply = test::HttpRequest("127.0.0.1", server.Port(), "GET", "/metrics",
                              "Accept: application/openmetrics-text;version=1.0.0,text/plain;"
                              "version=0.0.4;q=0.5\r\n");
    ASSERT_EQ(reply.nStatus, 200);
    EXPECT_EQ(reply.Header("Content-Type"),
              "application/openmetrics-text; version=1.0.0; charset=utf-8");
    EXPECT_NE(reply.strBody.find("\nquorvane_host_up{host=\"srv1\",address=\"10.77.1.10\"} 0\n"),
              std::string::npos)
        << reply.strBody;
    EXPECT_NE(reply.strBody.find("\nquorvane_process_resident_memory_bytes "), std::string::npos);
    EXPECT_EQ(reply.strBody.substr(reply.strBody.size() - 6), "# EOF\n");

    // Only /metrics is served, and a longer path also gets 404. POST gets 405 with an Allow header
    // naming GET and HEAD.
    EXPECT_EQ(test::HttpRequest("127.0.0.1", server.Port(), "GET", "/").nStatus, 404);
    EXPECT_EQ(test::HttpRequest("127.0.0.1", server.Port(), "GET", "/metrics/x").nStatus, 404);
    test::CHttpReply post =
        test::HttpRequest("127.0.0.1", server.Port(), "POST", "/metrics", "Content-Length: 0\r\n");
    EXPECT_EQ(post.nStatus, 405);
    EXPECT_EQ(post.Header("Allow"), "GET, HEAD");
    server.Stop();
    // After Stop, the test expects status 0 rather than any HTTP code.
    EXPECT_EQ(test::HttpRequest("127.0.0.1", server.Port(), "GET", "/metrics").nStatus, 0);
}

TEST(MetricsServer, TakenPortOrBadAddressIsRefused)
{
    CMetricsServer first;
    ASSERT_TRUE(first.Start("127.0.0.1:0"));
    CMetricsServer second;
    // Binding the port the first server holds must fail and leave an error text. A host name is
    // refused as a listen address.
    EXPECT_FALSE(second.Start("127.0.0.1:" + std::to_string(first.Port())));
    EXPECT_FALSE(second.LastError().empty());
    EXPECT_FALSE(second.Start("somehost:9464"));
}

TEST(MetricsServer, ListensOnIpv6Loopback)
{
    CMetricsServer server;
    // Machines without IPv6 loopback skip the test instead of failing it.
    if (!server.Start("[::1]:0"))
        GTEST_SKIP() << "no IPv6 loopback here: " << server.LastError();
    EXPECT_EQ(server.BoundAddress(), "[::1]:" + std::to_string(server.Port()));
}
