// Do scrapes slow the monitors? Runs what the host console runs with --metrics-listen (monitors
// of the workstation, a publish from their snapshots every second, the HTTP endpoint) and
// alternates rounds without scrapes and with a scraper at a fixed rate over loopback HTTP.
// Each monitor's sample count is watched every 2 ms, so every sample's end is known to 2 ms.
// Prints, per condition, the sample period (median, 95th percentile, maximum, over how many
// periods), the process's CPU per second and the scrapes' rate and wall time. The process's
// CPU includes the scraper's and the watcher's own.
//
//   qv_metrics_scrape_load [-m MONITORS] [-p PAGE_HOSTS] [-r SCRAPES_PER_S] [-t SECONDS]
//                          [-n ROUNDS]
//   Defaults: 10 monitors, the page shows the monitors only, 100 scrapes/s, 20 s rounds, 3 of
//   each condition. -p 1000 pads the page to 1,000 hosts (copies of the monitors' samples).

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "HttpClient.h"
#include "metrics/HostSample.h"
#include "metrics/MetricsServer.h"
#include "monitor/PDH.h"
#include "settings/Settings.h"

using namespace qv;
using Clock = std::chrono::steady_clock;

namespace
{
// The figure is whole-process time, so it includes the monitors, the publisher, the server, the
// scraper and the watching loop.
double CpuSeconds()
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The vector is taken by value, so sorting leaves the caller's data untouched. The index is
// rounded to the nearest element and clamped, and an empty set gives 0. With 5 values, 0.95 gives
// 0.95 * 4 + 0.5 = 4.3, which is index 4, the maximum. With 4 values, the median is index 2, the
// third smallest.
double Percentile(std::vector<double> arr, double dFraction)
{
    if (arr.empty())
        return 0;
    std::sort(arr.begin(), arr.end());
    size_t n = static_cast<size_t>(dFraction * static_cast<double>(arr.size() - 1) + 0.5);
    return arr[std::min(n, arr.size() - 1)];
}

// Holds the results of one round, taken either with or without the scraper.
struct CRound
{
    // Each entry is the time between two consecutive sample-count changes seen for one monitor.
    std::vector<double> arrPeriodsMs;
    double dCpuMsPerS = 0;
    double dScrapesPerS = 0;
    double dScrapeMs = 0;
    int nScrapeFailures = 0;
};

// The periods of all rounds are pooled into one set, while CPU, rate and scrape time keep one
// value per round. Print reports the median of those per-round values.
struct CTotals
{
    std::vector<double> arrPeriodsMs, arrCpu, arrScrapes, arrScrapeMs;
    int nScrapeFailures = 0;
    void Add(const CRound& round)
    {
        arrPeriodsMs.insert(arrPeriodsMs.end(), round.arrPeriodsMs.begin(),
                            round.arrPeriodsMs.end());
        arrCpu.push_back(round.dCpuMsPerS);
        arrScrapes.push_back(round.dScrapesPerS);
        arrScrapeMs.push_back(round.dScrapeMs);
        nScrapeFailures += round.nScrapeFailures;
    }
    void Print(const char* pszName) const
    {
        std::printf("%-16s period median %.0f ms, p95 %.0f ms, max %.0f ms (%zu periods);"
                    " process CPU %.1f ms/s; %.1f scrapes/s of %.1f ms (%d failed)\n",
                    pszName, Percentile(arrPeriodsMs, 0.5), Percentile(arrPeriodsMs, 0.95),
                    Percentile(arrPeriodsMs, 1.0), arrPeriodsMs.size(), Percentile(arrCpu, 0.5),
                    Percentile(arrScrapes, 0.5), Percentile(arrScrapeMs, 0.5), nScrapeFailures);
    }
};
} // namespace

int main(int argc, char** argv)
{
    int nMonitors = 10, nPageHosts = 0, nRate = 100, nSeconds = 20, nRounds = 3;
    // atoi turns an unparsable number into 0, which the clamps below then raise to each option's
    // minimum.
    for (int opt; (opt = getopt(argc, argv, "m:p:r:t:n:")) != -1;)
    {
        int n = std::atoi(optarg);
        switch (opt)
        {
        case 'm':
            nMonitors = std::max(1, n);
            break;
        case 'p':
            nPageHosts = std::max(0, n);
            break;
        case 'r':
            nRate = std::max(1, n);
            break;
        case 't':
            // A round lasts at least 2 s.
            nSeconds = std::max(2, n);
            break;
        case 'n':
            nRounds = std::max(1, n);
            break;
        default:
            std::fprintf(stderr,
                         "usage: %s [-m MONITORS] [-p PAGE_HOSTS] [-r SCRAPES_PER_S] "
                         "[-t SECONDS] [-n ROUNDS]\n",
                         argv[0]);
            return 2;
        }
    }
    // A query interval of 1 makes each monitor sample once a second, which is the period the
    // rounds measure.
    GetSettings().QueryInterval = 1;

    std::vector<std::unique_ptr<CPDH>> arrMonitors;
    for (int i = 0; i < nMonitors; ++i)
    {
        auto pPdh = std::make_unique<CPDH>();
        pPdh->Setup("localhost", "", "", false, false);
        pPdh->StartThread(SM_MONITOR);
        arrMonitors.push_back(std::move(pPdh));
    }
    // This waits at most 300 x 100 ms = 30 s for every monitor to have values, then goes on
    // whether or not they all do.
    for (int i = 0; i < 300; ++i)
    {
        bool bAll = std::all_of(arrMonitors.begin(), arrMonitors.end(),
                                [](const auto& p) { return p->m_bValuesValid.load() != 0; });
        if (bAll)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    metrics::CMetricsServer server;
    // Port 0 lets the system choose a free port, which the scraper later reads through Port().
    if (!server.Start("127.0.0.1:0"))
    {
        std::fprintf(stderr, "cannot listen: %s\n", server.LastError().c_str());
        return 1;
    }
    std::atomic<bool> bStop{false};
    // As the host console: a publish a second from one snapshot of each monitor.
    std::thread publisher(
        [&]
        {
            while (!bStop)
            {
                metrics::CScrape scrape;
                // Each publish is built from one snapshot per monitor.
                for (auto& pPdh : arrMonitors)
                    scrape.arrHosts.push_back(
                        metrics::SampleSnapshot(pPdh->Snapshot(), pPdh->m_nStatusCode));
                // Padding starts at the monitor count and copies monitor i % count. With 10
                // monitors and -p 1000, hosts 10..999 cycle through monitors 0..9, and host 257
                // becomes host257.example.lan at 10.77.1.7. If nPageHosts is at most the monitor
                // count, nothing is added.
                for (size_t i = scrape.arrHosts.size(); i < static_cast<size_t>(nPageHosts); ++i)
                {
                    metrics::CHostSample host = scrape.arrHosts[i % arrMonitors.size()];
                    host.strName = "host" + std::to_string(i) + ".example.lan";
                    host.strAddress =
                        "10.77." + std::to_string(i / 250) + "." + std::to_string(i % 250);
                    scrape.arrHosts.push_back(std::move(host));
                }
                server.Publish(std::move(scrape));
                // Sleeping in 100 ms steps lets bStop end the publisher within about 100 ms
                // instead of after a full second.
                for (int i = 0; i < 10 && !bStop; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });

    auto runRound = [&](bool bScrape)
    {
        CRound round;
        std::atomic<bool> bRoundOver{false};
        std::atomic<int> nScrapes{0}, nFailures{0};
        std::atomic<int64_t> nScrapeNs{0};
        std::thread scraper;
        if (bScrape)
            scraper = std::thread(
                [&]
                {
                    // The schedule advances by a fixed step of 1e9 / nRate ns (10 ms at 100/s)
                    // whatever a request took. After a slow scrape, sleep_until returns at once
                    // until the scraper has caught up with the wanted rate.
                    auto next = Clock::now();
                    const auto step = std::chrono::nanoseconds(1000000000 / nRate);
                    while (!bRoundOver)
                    {
                        auto start = Clock::now();
                        test::CHttpReply reply =
                            test::HttpRequest("127.0.0.1", server.Port(), "GET", "/metrics",
                                              "Accept: application/openmetrics-text;"
                                              "version=1.0.0\r\n",
                                              5000);
                        nScrapeNs += (Clock::now() - start).count();
                        ++nScrapes;
                        if (reply.nStatus != 200)
                            ++nFailures;
                        next += step;
                        std::this_thread::sleep_until(next);
                    }
                });
        // arrLast holds each monitor's sample count at the start of the round. A default time
        // point in arrLastAt means no change has been seen yet.
        std::vector<int32_t> arrLast;
        std::vector<Clock::time_point> arrLastAt;
        auto start = Clock::now();
        for (auto& pPdh : arrMonitors)
        {
            arrLast.push_back(pPdh->m_nSamples.load());
            arrLastAt.push_back(Clock::time_point{});
        }
        double dCpuStart = CpuSeconds();
        auto end = start + std::chrono::seconds(nSeconds);
        while (Clock::now() < end)
        {
            auto now = Clock::now();
            for (size_t i = 0; i < arrMonitors.size(); ++i)
            {
                int32_t nSamples = arrMonitors[i]->m_nSamples.load();
                if (nSamples == arrLast[i])
                    continue;
                // The first change in a round only sets the reference, because the sample before
                // it has no known end. For example, changes seen at 0.300 s and 1.302 s record one
                // period of about 1002 ms.
                if (arrLastAt[i] != Clock::time_point{})
                    round.arrPeriodsMs.push_back(
                        std::chrono::duration<double, std::milli>(now - arrLastAt[i]).count());
                arrLast[i] = nSamples;
                arrLastAt[i] = now;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // CPU and elapsed time are read before the scraper is told to stop, so joining it is not
        // counted. nScrapes is read after the join, so a scrape that finishes late still counts.
        double dElapsed = std::chrono::duration<double>(Clock::now() - start).count();
        round.dCpuMsPerS = (CpuSeconds() - dCpuStart) * 1000 / dElapsed;
        bRoundOver = true;
        if (scraper.joinable())
            scraper.join();
        round.dScrapesPerS = nScrapes / dElapsed;
        // This is the mean wall time per scrape, or 0 when the round had no scrapes.
        round.dScrapeMs = nScrapes ? static_cast<double>(nScrapeNs) / 1e6 / nScrapes : 0;
        round.nScrapeFailures = nFailures;
        return round;
    };

    // Padding only adds hosts, so the page holds the larger of the monitor count and -p.
    std::printf("%d monitors of the workstation at interval 1 s, a page of %zu hosts, "
                "%d scrapes/s wanted, %d rounds of %d s each way\n",
                nMonitors, std::max(arrMonitors.size(), static_cast<size_t>(nPageHosts)), nRate,
                nRounds, nSeconds);
    CTotals quiet, scraped;
    // Quiet and scraped rounds alternate, so any slow drift over the run affects both conditions
    // alike.
    for (int i = 0; i < nRounds; ++i)
    {
        quiet.Add(runRound(false));
        scraped.Add(runRound(true));
    }
    quiet.Print("no scrapes:");
    scraped.Print("scraped:");

    // The publisher is joined before the server stops, so no publish comes after Stop. Every
    // monitor is told to disconnect before any is waited for, so they wind down at the same time.
    bStop = true;
    publisher.join();
    server.Stop();
    for (auto& pPdh : arrMonitors)
        pPdh->Disconnect(false);
    for (auto& pPdh : arrMonitors)
        while (pPdh->m_bRunning)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return 0;
}
