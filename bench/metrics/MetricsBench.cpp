// Cost of one scrape of 1,000 hosts: the workstation's values are recorded once from a real
// monitor, then shown as 1,000 hosts with their own names and addresses. Measures building the
// page (what the server's thread spends per scrape) and a whole scrape over loopback HTTP.
// Goal: under 20 ms CPU per scrape.
//
//   qv_metrics_bench [benchmark options]

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "HttpClient.h"
#include "metrics/HostSample.h"
#include "metrics/MetricsServer.h"
#include "monitor/PDH.h"

using namespace qv;
using namespace qv::metrics;

namespace
{
CHostSample RecordWorkstation()
{
    CPDH pdh;
    pdh.Setup("localhost", "", "", false, false);
    pdh.StartThread(SM_MONITOR);
    for (int i = 0; i < 300 && !pdh.m_bValuesValid; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    CHostSample sample = SampleMonitor(pdh);
    pdh.Disconnect(false);
    while (pdh.m_bRunning)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return sample;
}

const CScrape& Scrape()
{
    static const CScrape scrape = []
    {
        CHostSample recorded = RecordWorkstation();
        if (!recorded.bValuesValid)
            std::fprintf(stderr, "the workstation gave no values\n");
        CScrape s;
        for (int i = 0; i < 1000; ++i)
        {
            CHostSample host = recorded;
            host.strName = "host" + std::to_string(i) + ".example.lan";
            host.strAddress = "10.77." + std::to_string(i / 250) + "." + std::to_string(i % 250);
            host.arrTriggers.push_back(
                {"CPU", 0, "3f2a9c1e-0000-4000-8000-00000000000" + std::to_string(i % 10),
                 "Trigger when 'Load' is above 90% for 5 minutes", 2});
            s.arrHosts.push_back(std::move(host));
        }
        s.arrWriters = {{"activity", 3, 0}, {"report", 0, 1}};
        return s;
    }();
    return scrape;
}

void BM_RenderOpenMetrics1000Hosts(benchmark::State& state)
{
    const CScrape& scrape = Scrape();
    size_t nBytes = 0;
    for (auto _ : state)
    {
        std::string str = Render(scrape, ReadProcessSample(), Format::OpenMetrics);
        nBytes = str.size();
        benchmark::DoNotOptimize(str);
    }
    state.counters["page_bytes"] = static_cast<double>(nBytes);
}
BENCHMARK(BM_RenderOpenMetrics1000Hosts)->Unit(benchmark::kMillisecond);

void BM_ScrapeOverHttp1000Hosts(benchmark::State& state)
{
    CMetricsServer server;
    if (!server.Start("127.0.0.1:0"))
    {
        state.SkipWithError(server.LastError().c_str());
        return;
    }
    server.Publish(Scrape());
    for (auto _ : state)
    {
        test::CHttpReply reply =
            test::HttpRequest("127.0.0.1", server.Port(), "GET", "/metrics",
                              "Accept: application/openmetrics-text;version=1.0.0\r\n");
        if (reply.nStatus != 200)
            state.SkipWithError("scrape failed");
        benchmark::DoNotOptimize(reply);
    }
}
// Wall time: the page is built on the server's thread, which this thread's CPU does not see.
BENCHMARK(BM_ScrapeOverHttp1000Hosts)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
