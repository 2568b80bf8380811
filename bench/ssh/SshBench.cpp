// Client CPU, wall time and host CPU per remote collection over SSH, for the three ways of
// collecting (persistent sh channel, exec channel per collection, connection per collection) and
// for 1, 10 and 50 sessions at once. Needs 'scripts/testhosts up' (root).
//
// Usage: qv_ssh_bench [collections per mode, default 200] [collection script]
#include "platform/ssh/SshShell.h"

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
using qv::ssh::CSshShell;
using qv::ssh::CSshTarget;

// The default collection reads five /proc files with one cat. A second argument replaces it, and
// the same command line with "qv_" in front is the builtin variant used by the qv_cat modes.
const char* const kDefaultScript =
    "cat /proc/stat /proc/meminfo /proc/diskstats /proc/net/dev /proc/uptime";

// Gives the clock's reading in microseconds; for example, 2 s and 500000 ns give 2000500. With
// CLOCK_THREAD_CPUTIME_ID it counts only the calling thread, so client CPU is measured per session
// thread.
double NowUs(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

// Takes its argument by value so the sort leaves the caller's samples in order. For an even count
// it returns the upper middle value, so {1,2,3,4} gives 3; an empty vector gives 0.
double Median(std::vector<double> arr)
{
    if (arr.empty())
        return 0;
    std::sort(arr.begin(), arr.end());
    return arr[arr.size() / 2];
}

// Sums user and system CPU of every thread in the process, in µs, unlike the per-thread clock that
// Measure reads.
double ProcessCpuUs()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e6 + ru.ru_utime.tv_usec +
           ru.ru_stime.tv_usec;
}

// CPU time (µs) of every process in a network namespace, children that ended included: the host's
// sshd, the sessions, sh and what sh started.
double NamespaceCpuUs(const std::string& strNs)
{
    std::string strCommand = "ip netns pids " + strNs;
    FILE* pPipe = popen(strCommand.c_str(), "r");
    if (!pPipe)
        return 0;
    // The /proc stat times are in clock ticks, and dTick is one tick in µs, for example 10000 at
    // 100 ticks per second.
    const double dTick = 1e6 / sysconf(_SC_CLK_TCK);
    double dTotal = 0;
    int nPid;
    while (fscanf(pPipe, "%d", &nPid) == 1)
    {
        std::ifstream in("/proc/" + std::to_string(nPid) + "/stat");
        std::string strStat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Searches from the end because the command name inside the parentheses may itself contain
        // ')'. Skipping ") " makes arr[0] the state (field 3), so arr[i] is field i+3 and indexes
        // 11 to 14 are fields 14 to 17.
        size_t nParen = strStat.rfind(')');
        if (nParen == std::string::npos)
            continue;
        // proc(5): after ") state", utime is field 14, stime 15, cutime 16, cstime 17.
        std::istringstream fields(strStat.substr(nParen + 2));
        std::vector<std::string> arr;
        std::string str;
        // Sixteen tokens are enough to reach cstime at index 14, and the size check of at least 15
        // makes sure that index exists.
        while (fields >> str && arr.size() < 16)
            arr.push_back(str);
        if (arr.size() >= 15)
            for (int i = 11; i <= 14; ++i)
                dTotal += std::atof(arr[i].c_str()) * dTick;
    }
    pclose(pPipe);
    return dTotal;
}

// Holds one wall time and one thread CPU time, in µs, for each attempted collection, failed ones
// included.
struct CResult
{
    std::vector<double> arrWallUs;
    std::vector<double> arrCpuUs;
    int nFailures = 0;
};

// Host CPU is only known as one total per mode, so it is shown as a mean per collection, and 0 is
// shown when there were no collections. The flush makes each line appear at once when output goes
// to a pipe.
void Report(const char* pszMode, const CResult& result, double dHostCpuUs, size_t nCollections)
{
    printf(
        "%-34s n=%5zu  wall median %9.1f us  client CPU median %8.1f us  host CPU mean %8.1f us  "
        "failures %d\n",
        pszMode, nCollections, Median(result.arrWallUs), Median(result.arrCpuUs),
        nCollections ? dHostCpuUs / nCollections : 0, result.nFailures);
    fflush(stdout);
}

// A failed call is counted and its times are still recorded, so the medians include failures.
template <typename F> void Measure(CResult& result, F&& f)
{
    double dWall = NowUs(CLOCK_MONOTONIC);
    double dCpu = NowUs(CLOCK_THREAD_CPUTIME_ID);
    if (!f())
        ++result.nFailures;
    result.arrCpuUs.push_back(NowUs(CLOCK_THREAD_CPUTIME_ID) - dCpu);
    result.arrWallUs.push_back(NowUs(CLOCK_MONOTONIC) - dWall);
}
} // namespace

int main(int argc, char** argv)
{
    // The count is raised to at least 10 and is 200 without an argument; an argument that is not a
    // number gives 0, which becomes 10.
    const int nCollections = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
    const char* const kScript = argc > 2 ? argv[2] : kDefaultScript;
    const char* pszDir = getenv("QV_TESTHOSTS_DIR");
    // Reads KEY=VALUE lines from the test hosts' env file. Lines without '=' are ignored, and when
    // a key repeats the last value wins.
    std::ifstream in(std::string(pszDir && *pszDir ? pszDir : "/tmp/qv-testhosts") + "/env");
    std::map<std::string, std::string> mapEnv;
    for (std::string strLine; std::getline(in, strLine);)
        if (size_t nEq = strLine.find('='); nEq != std::string::npos)
            mapEnv[strLine.substr(0, nEq)] = strLine.substr(nEq + 1);
    // operator[] inserts an empty value for a missing key, so a missing file and a missing key
    // both end here.
    if (mapEnv["QV_TH_HOST1"].empty())
    {
        fprintf(stderr, "qv_ssh_bench: test hosts not up; run 'scripts/testhosts up' as root\n");
        return 2;
    }
    // mkdtemp replaces the XXXXXX in place, which gives each run its own directory for the SSH
    // client's files; it is removed with rm -rf at the end.
    char szSshDir[] = "/tmp/qv-ssh-bench-XXXXXX";
    if (!mkdtemp(szSshDir))
        return 2;
    CSshTarget target;
    target.strHost = mapEnv["QV_TH_HOST1"];
    target.strUser = mapEnv["QV_TH_USER"];
    target.strPassword = mapEnv["QV_TH_PASSWORD"];
    target.bUsePassword = true;
    target.nTimeoutMs = 10000;
    target.strSshDir = szSshDir;
    const std::string strNs = "qv-host1";

    std::string strOutput;
    int nExit = 0;
    const std::string strBuiltinScript = "qv_" + std::string(kScript);
    CResult persistent, builtin, empty, exec, fresh;
    double dHostPersistent = 0, dHostBuiltin = 0, dHostEmpty = 0, dHostExec = 0, dHostFresh = 0;
    {
        // The shell is scoped so that this session closes before the connection-per-collection
        // mode runs.
        CSshShell shell;
        if (shell.Open(target) != qv::ssh::SSHR_OK)
        {
            fprintf(stderr, "qv_ssh_bench: %s\n", shell.LastError().c_str());
            return 2;
        }
        // This first run is not timed and its result is not checked; it warms the channel and
        // gives the output size that is printed.
        shell.Run(kScript, strOutput);
        printf("collection script: %s (%zu bytes of output)\n\n", kScript, strOutput.size());

        // Each mode is bracketed by two namespace CPU readings, so dHost holds all CPU used in the
        // namespace during the loop, sshd's included.
        auto runMode = [&](CResult& result, double& dHost, auto&& f)
        {
            dHost = NamespaceCpuUs(strNs);
            for (int i = 0; i < nCollections; ++i)
                Measure(result, f);
            dHost = NamespaceCpuUs(strNs) - dHost;
        };
        runMode(persistent, dHostPersistent,
                [&] { return shell.Run(kScript, strOutput) == qv::ssh::SSHR_OK; });
        runMode(builtin, dHostBuiltin,
                [&] { return shell.Run(strBuiltinScript, strOutput) == qv::ssh::SSHR_OK; });
        runMode(empty, dHostEmpty,
                [&] { return shell.Run("true", strOutput) == qv::ssh::SSHR_OK; });
        runMode(exec, dHostExec,
                [&] { return shell.Exec(kScript, strOutput, nExit) == qv::ssh::SSHR_OK; });
    }
    // This mode runs a tenth of the count, but at least 10; for example, 200 collections per mode
    // give 20 here.
    const int nFresh = std::max(10, nCollections / 10);
    dHostFresh = NamespaceCpuUs(strNs);
    for (int i = 0; i < nFresh; ++i)
        Measure(fresh,
                [&]
                {
                    CSshShell shell;
                    bool bOk = shell.Open(target) == qv::ssh::SSHR_OK &&
                               shell.Run(kScript, strOutput) == qv::ssh::SSHR_OK;
                    // Close runs inside the timed call, so the cost of tearing down the connection
                    // counts toward each collection.
                    shell.Close();
                    return bOk;
                });
    dHostFresh = NamespaceCpuUs(strNs) - dHostFresh;

    Report("persistent channel, cat", persistent, dHostPersistent, nCollections);
    Report("persistent channel, qv_cat", builtin, dHostBuiltin, nCollections);
    Report("persistent channel, empty script", empty, dHostEmpty, nCollections);
    Report("exec channel per collection, cat", exec, dHostExec, nCollections);
    Report("connection per collection, cat", fresh, dHostFresh, nFresh);
    printf("ratios to the persistent channel (cat): exec channel wall x%.1f client CPU x%.1f; "
           "connection wall x%.1f client CPU x%.1f\n",
           Median(exec.arrWallUs) / Median(persistent.arrWallUs),
           Median(exec.arrCpuUs) / Median(persistent.arrCpuUs),
           Median(fresh.arrWallUs) / Median(persistent.arrWallUs),
           Median(fresh.arrCpuUs) / Median(persistent.arrCpuUs));

    // Several sessions at once, one thread each, as the monitor's threads would use them.
    printf("\n");
    for (int nSessions : {1, 10, 50})
    {
        // Each thread runs a quarter of the count, but at least 10. With 200 and 50 sessions that
        // is 50 rounds, or 2500 collections.
        const int nRounds = std::max(10, nCollections / 4);
        std::vector<CSshShell> arrShells(nSessions);
        bool bOpen = true;
        // All sessions are opened before timing starts, so setting up connections is not measured.
        // After the first failure, && skips opening the rest and this size is skipped.
        for (auto& shell : arrShells)
            bOpen = bOpen && shell.Open(target) == qv::ssh::SSHR_OK;
        if (!bOpen)
        {
            fprintf(stderr, "qv_ssh_bench: cannot open %d sessions\n", nSessions);
            continue;
        }
        // Each thread fills its own CResult and merges it once under this lock, so the timed calls
        // never wait on the mutex.
        std::mutex lock;
        CResult all;
        double dCpu = ProcessCpuUs();
        double dWall = NowUs(CLOCK_MONOTONIC);
        double dHost = NamespaceCpuUs(strNs);
        std::vector<std::thread> arrThreads;
        for (int s = 0; s < nSessions; ++s)
        {
            arrThreads.emplace_back(
                [&, s]
                {
                    CResult mine;
                    std::string strOut;
                    for (int r = 0; r < nRounds; ++r)
                        Measure(mine,
                                [&] {
                                    // Each thread uses only the shell at its own index s.
                                    return arrShells[s].Run(strBuiltinScript, strOut) ==
                                           qv::ssh::SSHR_OK;
                                });
                    std::lock_guard<std::mutex> guard(lock);
                    all.arrWallUs.insert(all.arrWallUs.end(), mine.arrWallUs.begin(),
                                         mine.arrWallUs.end());
                    all.arrCpuUs.insert(all.arrCpuUs.end(), mine.arrCpuUs.begin(),
                                        mine.arrCpuUs.end());
                    all.nFailures += mine.nFailures;
                });
        }
        for (auto& thread : arrThreads)
            thread.join();
        const double dHostUs = NamespaceCpuUs(strNs) - dHost;
        // The total counts every attempted collection, failed ones included.
        const double dTotal = static_cast<double>(nSessions) * nRounds;
        char szMode[64];
        snprintf(szMode, sizeof(szMode), "%d session(s) in parallel, qv_cat", nSessions);
        Report(szMode, all, dHostUs, static_cast<size_t>(dTotal));
        // Process CPU covers all threads, so it can differ from the per-thread medians above. The
        // wall time includes starting and joining the threads.
        printf("%-34s process CPU per collection %.1f us, collections per second %.0f\n", "",
               (ProcessCpuUs() - dCpu) / dTotal, dTotal / ((NowUs(CLOCK_MONOTONIC) - dWall) / 1e6));
    }
    // The exit status is 1 only when removing the temporary directory fails.
    std::string strRm = std::string("rm -rf ") + szSshDir;
    return system(strRm.c_str()) == 0 ? 0 : 1;
}
