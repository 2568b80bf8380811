// Whole-process measure of the monitor's cost: N monitors sample their hosts at a 1-second
// interval for a while; the process's CPU time over the samples they took gives the CPU of one
// sample per host, with and without the process list, and how many hosts one workstation can
// watch within a quarter of one core.
//
//   qv_monitor_bench SECONDS HOSTS ADDRESS [ADDRESS...] [--user U --password P]
//
// Addresses are used in turn; several monitors of one address use separate counter sessions
// only when the addresses differ, so give the workstation and the namespace hosts.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "monitor/PDH.h"
#include "settings/Settings.h"

using namespace qv;

namespace
{
double CpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Returns CPU seconds per sample over the measuring window, or a negative value on failure.
double Measure(int nSeconds, int nHosts, const std::vector<std::string>& arrAddresses,
               const std::string& strUser, const std::string& strPassword, bool bProcessList)
{
    std::vector<std::unique_ptr<CPDH>> arr;
    for (int i = 0; i < nHosts; ++i)
    {
        auto p = std::make_unique<CPDH>();
        const std::string& strAddress = arrAddresses[static_cast<size_t>(i) % arrAddresses.size()];
        bool bLogin = !strUser.empty() && strAddress != "127.0.0.1" && strAddress != "localhost";
        p->Setup(strAddress, strUser, strPassword, bLogin, false);
        p->EnableProcessList(bProcessList);
        p->StartThread(SM_MONITOR);
        arr.push_back(std::move(p));
    }
    // Warm up until every host samples.
    for (int i = 0; i < 300; ++i)
    {
        bool bAll = true;
        for (auto& p : arr)
            bAll = bAll && p->m_bValuesValid;
        if (bAll)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    auto samples = [&]
    {
        long n = 0;
        for (auto& p : arr)
            n += p->m_nSamples;
        return n;
    };
    long nStart = samples();
    double dCpuStart = CpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(nSeconds));
    double dCpu = CpuSeconds() - dCpuStart;
    long nSamples = samples() - nStart;
    for (auto& p : arr)
        p->Disconnect(false);
    for (auto& p : arr)
        while (p->m_bRunning)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return nSamples > 0 ? dCpu / static_cast<double>(nSamples) : -1.0;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
    {
        std::fprintf(stderr, "usage: %s SECONDS HOSTS ADDRESS... [--user U --password P]\n",
                     argv[0]);
        return 2;
    }
    int nSeconds = std::atoi(argv[1]);
    int nHosts = std::atoi(argv[2]);
    std::vector<std::string> arrAddresses;
    std::string strUser, strPassword;
    for (int i = 3; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--user") == 0 && i + 1 < argc)
            strUser = argv[++i];
        else if (std::strcmp(argv[i], "--password") == 0 && i + 1 < argc)
            strPassword = argv[++i];
        else
            arrAddresses.emplace_back(argv[i]);
    }
    GetSettings().QueryInterval = 1;
    for (bool bList : {false, true})
    {
        double dPerSample = Measure(nSeconds, nHosts, arrAddresses, strUser, strPassword, bList);
        if (dPerSample < 0)
        {
            std::printf("no samples were taken\n");
            return 1;
        }
        // A host samples about once per interval plus a tick; a quarter core buys this many.
        double dHosts = 0.25 / (dPerSample * (1.0 / 1.1));
        std::printf("%-22s %d hosts: %.3f ms CPU per sample; about %.0f hosts fit in 25%% of "
                    "one core at a 1 s interval\n",
                    bList ? "with process list" : "resources only", nHosts, dPerSample * 1000.0,
                    dHosts);
    }
    return 0;
}
