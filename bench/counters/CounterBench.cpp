// What a collection costs, next to its peers.
//   qv_counters_bench                 Google Benchmark micro-benchmarks (parse, local collection)
//   qv_counters_bench --ratios [host] whole-process figures as medians and ratios: the
//                                     workstation's resource collection and resources plus every
//                                     process vs one `top -b -n 1`; with a host (a namespace host
//                                     of scripts/testhosts) the client and host CPU of a remote
//                                     collection, and wall and CPU with 1, 10 and 50 sessions.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/counters/CounterService.h"
#include "platform/counters/LocalSource.h"
#include "platform/counters/Sample.h"

using namespace qv::pdh;

namespace
{

// Returns CPU time used by the calling thread only, in microseconds. A difference taken around a
// call therefore leaves out work done on any other thread of this process.
double ThreadCpuUs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

// Gives monotonic wall time in microseconds. Clock adjustments do not affect it, so the difference
// between two calls is real elapsed time.
double WallUs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

// Takes the vector by value, so sorting leaves the caller's samples alone. An even count returns
// the upper middle element: {4,1,3,2} sorts to {1,2,3,4}, and index 2 gives 3. An empty input
// yields 0.
double Median(std::vector<double> arr)
{
    if (arr.empty())
        return 0;
    std::sort(arr.begin(), arr.end());
    return arr[arr.size() / 2];
}

// Lists the instance names of one counter object on a machine and drops the "_Total" aggregate.
// Both buffers hold 102400 bytes, and their sizes are passed in and out. Any status other than
// ERROR_SUCCESS gives an empty list.
std::vector<std::string> Instances(CCounterService& service, const std::string& strMachine,
                                   const char* szObject)
{
    std::vector<char> arrCounters(102400), arrInstances(102400);
    std::uint32_t nCounters = 102400, nInstances = 102400;
    std::vector<std::string> arr;
    if (service.EnumObjectItems(strMachine.c_str(), szObject, arrCounters.data(), &nCounters,
                                arrInstances.data(), &nInstances) != ERROR_SUCCESS)
        return arr;
    // The instance buffer is a run of NUL-terminated names ended by an empty name. Each step skips
    // one name plus its terminator, so "a\0bc\0\0" yields "a" and then "bc".
    for (const char* p = arrInstances.data(); *p != 0; p += std::strlen(p) + 1)
        if (std::string(p) != "_Total")
            arr.emplace_back(p);
    return arr;
}

// The monitor's main query on a machine.
struct CMonitorQuery
{
    // This is a borrowed reference. The service must outlive the query object, because the
    // destructor closes the query through it.
    CCounterService& service;
    PDH_HQUERY hQuery = nullptr;
    // Holds only the counters whose AddCounter succeeded, since paths the machine rejects are
    // dropped. Its size is therefore the number of counters really collected, and the ratio output
    // prints that size.
    std::vector<PDH_HCOUNTER> arrCounters;

    // Builds every path up front, each prefixed with two backslashes and the machine name. There
    // are six fixed counters, one processor-time counter per CPU instance, six per logical disk
    // and three per network interface. The counter count therefore grows with the machine's
    // hardware.
    CMonitorQuery(CCounterService& s, const std::string& strMachine) : service(s)
    {
        service.OpenQuery(&hQuery);
        const std::string strBase = "\\\\" + strMachine + "\\";
        std::vector<std::string> arrPaths = {
            strBase + "System\\System Up Time", strBase + "System\\Processes",
            strBase + "System\\Threads",        strBase + "Memory\\Committed Bytes",
            strBase + "Memory\\Pages/sec",      strBase + "Paging File(_Total)\\% Usage"};
        for (const auto& s : Instances(service, strMachine, "Processor"))
            arrPaths.push_back(strBase + "Processor(" + s + ")\\% Processor Time");
        for (const auto& s : Instances(service, strMachine, "LogicalDisk"))
            for (const char* c : {"Free Megabytes", "% Free Space", "Disk Read Bytes/sec",
                                  "Disk Write Bytes/sec", "% Disk Read Time", "% Disk Write Time"})
                arrPaths.push_back(strBase + "LogicalDisk(" + s + ")\\" + c);
        for (const auto& s : Instances(service, strMachine, "Network Interface"))
            for (const char* c : {"Current Bandwidth", "Bytes Received/sec", "Bytes Sent/sec"})
                arrPaths.push_back(strBase + "Network Interface(" + s + ")\\" + c);
        for (const std::string& strPath : arrPaths)
        {
            PDH_HCOUNTER h = nullptr;
            if (service.AddCounter(hQuery, strPath.c_str(), &h) == ERROR_SUCCESS)
                arrCounters.push_back(h);
        }
    }
    // Closes the query that the constructor opened.
    ~CMonitorQuery() { service.CloseQuery(hQuery); }
    // Runs one collection round. A single CollectQueryData call gathers every counter, and then
    // each counter is formatted as a PDH_FMT_LARGE value, so formatting is part of the measured
    // cost. The values are discarded. The method returns false only when collection fails; errors
    // from formatting single counters are ignored.
    bool CollectAndRead()
    {
        if (service.CollectQueryData(hQuery) != ERROR_SUCCESS)
            return false;
        PDH_FMT_COUNTERVALUE value;
        for (PDH_HCOUNTER h : arrCounters)
            service.GetFormattedCounterValue(h, PDH_FMT_LARGE, nullptr, &value);
        return true;
    }
};

// One sample of the process list as the monitor takes it: enumerate, add one counter per
// process, collect, read, remove.
bool ProcessListSample(CCounterService& service, const std::string& strMachine,
                       const char* szCounter)
{
    PDH_HQUERY hQuery = nullptr;
    service.OpenQuery(&hQuery);
    std::vector<std::string> arrNames = Instances(service, strMachine, "Process");
    // Sorting puts processes with the same name next to each other, which lets the loop number
    // them.
    std::sort(arrNames.begin(), arrNames.end());
    std::vector<PDH_HCOUNTER> arr;
    for (std::size_t i = 0, k = 0; i < arrNames.size(); ++i)
    {
        // k counts the earlier entries that share this name and gives the "#k" suffix that tells
        // same-named processes apart. For example, {bash, bash, sshd} becomes bash#0, bash#1 and
        // sshd#0.
        k = i > 0 && arrNames[i] == arrNames[i - 1] ? k + 1 : 0;
        const std::string strPath = "\\\\" + strMachine + "\\Process(" + arrNames[i] + "#" +
                                    std::to_string(k) + ")\\" + szCounter;
        PDH_HCOUNTER h = nullptr;
        if (service.AddCounter(hQuery, strPath.c_str(), &h) == ERROR_SUCCESS)
            arr.push_back(h);
    }
    // One collection covers every per-process counter. The query is closed whether or not that
    // collection succeeded, and only the collection status is returned.
    const bool bOk = service.CollectQueryData(hQuery) == ERROR_SUCCESS;
    PDH_FMT_COUNTERVALUE value;
    for (PDH_HCOUNTER h : arr)
        service.GetFormattedCounterValue(h, PDH_FMT_LARGE, nullptr, &value);
    service.CloseQuery(hQuery);
    return bOk;
}

// CPU (µs) of one `top -b -n 1`, from the child's own rusage.
double TopCpuUs()
{
    // The child sends stdout to /dev/null so top's listing never reaches the terminal. If exec
    // fails, _exit(127) ends the child without flushing the stdio buffers it inherited.
    const pid_t nPid = fork();
    if (nPid == 0)
    {
        freopen("/dev/null", "w", stdout);
        execlp("top", "top", "-b", "-n", "1", nullptr);
        _exit(127);
    }
    int nStatus = 0;
    rusage ru{};
    // wait4 reaps the child and fills ru with the child's own usage. Only top's CPU is counted,
    // never this process's. The sum is the seconds of user plus system time times 1e6, plus both
    // microsecond fields.
    wait4(nPid, &nStatus, 0, &ru);
    return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e6 + ru.ru_utime.tv_usec +
           ru.ru_stime.tv_usec;
}

// CPU (µs) of every process of a network namespace, ended children included.
double NamespaceCpuUs(const std::string& strNs)
{
    // The command prints one PID per process in the namespace. PIDs are read until fscanf stops
    // matching an integer, and a failed popen yields 0.
    FILE* pPipe = popen(("ip netns pids " + strNs).c_str(), "r");
    if (pPipe == nullptr)
        return 0;
    // Microseconds per clock tick, because /proc stat times are counted in ticks. At 100 ticks per
    // second each tick is 10000 us.
    const double dTick = 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
    double dTotal = 0;
    int nPid = 0;
    while (fscanf(pPipe, "%d", &nPid) == 1)
    {
        std::string strStat;
        // A process that exits between being listed and being read is skipped.
        if (!ReadWholeFile("/proc/" + std::to_string(nPid) + "/stat", strStat))
            continue;
        CPidStat stat;
        std::string strError;
        // Splits after the last ')' because the command name in parentheses may contain spaces.
        // The +2 skips ") ", so arr[0] is the state field (field 3) and arr[11] is field 14. The
        // totals add up over each process's whole lifetime, so callers subtract an earlier
        // reading.
        std::istringstream fields(strStat.substr(strStat.rfind(')') + 2));
        std::vector<std::string> arr;
        for (std::string s; fields >> s && arr.size() < 15;)
            arr.push_back(s);
        if (arr.size() >= 15)
            for (int i = 11; i <= 14; ++i) // utime, stime, cutime, cstime
                dTotal += std::atof(arr[i].c_str()) * dTick;
    }
    pclose(pPipe);
    return dTotal;
}

// Returns the text after "KEY=" on the first line that starts with it; "QV_TH_USER=bench" gives
// "bench". A missing file or a missing key gives an empty string.
std::string EnvValue(const std::string& strFile, const std::string& strKey)
{
    std::ifstream in(strFile);
    for (std::string strLine; std::getline(in, strLine);)
        if (strLine.starts_with(strKey + "="))
            return strLine.substr(strKey.size() + 1);
    return {};
}

// Runs f nRuns times and returns the median of the per-run thread CPU. Work that f hands to other
// threads is not counted.
template <typename F> double MedianCpuUs(int nRuns, F f)
{
    std::vector<double> arr;
    for (int i = 0; i < nRuns; ++i)
    {
        const double d = ThreadCpuUs();
        f();
        arr.push_back(ThreadCpuUs() - d);
    }
    return Median(arr);
}

// Prints local CPU medians against one top run. When szHost is given it also prints remote
// figures. Returns 0 on success, or 1 if the temporary directory cannot be made or the connection
// fails.
int Ratios(const char* szHost)
{
    std::vector<double> arrTop;
    // The median of 15 top runs is the baseline that each local percentage divides by. A
    // collection of 50 us against 10000 us of top prints 0.50 %.
    for (int i = 0; i < 15; ++i)
        arrTop.push_back(TopCpuUs());
    const double dTop = Median(arrTop);

    CCounterService service;
    CMonitorQuery monitor(service, "localhost");
    // One untimed collection runs first, so the timed runs start from a query that has already
    // collected once.
    monitor.CollectAndRead();
    // Resource collection alone gets 300 runs. The combined cases get 30 each, because each of
    // those runs also builds, collects and closes a whole per-process query.
    const double dResources = MedianCpuUs(300, [&] { monitor.CollectAndRead(); });
    const double dWithStat =
        MedianCpuUs(30,
                    [&]
                    {
                        monitor.CollectAndRead();
                        ProcessListSample(service, "localhost", "% Processor Time");
                    });
    const double dWithStatus =
        MedianCpuUs(30,
                    [&]
                    {
                        monitor.CollectAndRead();
                        ProcessListSample(service, "localhost", "Working Set");
                    });
    // The process count is taken after the measurements and may differ from the count while they
    // ran.
    int nProcesses = static_cast<int>(Instances(service, "localhost", "Process").size());
    std::printf("workstation (%d processes, %zu resource counters), CPU medians:\n", nProcesses,
                monitor.arrCounters.size());
    std::printf("  top -b -n 1                                   %9.1f us\n", dTop);
    std::printf("  resource collection                           %9.1f us  = %5.2f %% of top "
                "(goal <= 1 %%)\n",
                dResources, 100 * dResources / dTop);
    std::printf("  resources + every process (%% Processor Time) %9.1f us  = %5.2f %% of top "
                "(goal <= 25 %%)\n",
                dWithStat, 100 * dWithStat / dTop);
    std::printf("  resources + every process (Working Set)       %9.1f us  = %5.2f %% of top "
                "(goal <= 25 %%)\n",
                dWithStatus, 100 * dWithStatus / dTop);
    if (szHost == nullptr)
        return 0;

    // Credentials come from the env file written by the test-host scripts. A missing key leaves
    // that field empty.
    const std::string strEnv = "/tmp/qv-testhosts/env";
    CMachineCredentials credentials;
    credentials.strUser = EnvValue(strEnv, "QV_TH_USER");
    credentials.strPassword = EnvValue(strEnv, "QV_TH_PASSWORD");
    credentials.bUsePassword = true;
    credentials.nTimeoutMs = 5000;
    // A known-hosts file of its own: the test hosts get new keys whenever they are rebuilt.
    char szSshDir[] = "/tmp/qv-counters-bench-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so szSshDir holds the real path afterwards.
    if (mkdtemp(szSshDir) == nullptr)
        return 1;
    credentials.strSshDir = szSshDir;
    // Selects the namespace whose CPU is charged as host CPU: qv-host2 when the host equals
    // QV_TH_HOST2, and qv-host1 otherwise.
    const std::string strNs =
        std::string(szHost) == EnvValue(strEnv, "QV_TH_HOST2") ? "qv-host2" : "qv-host1";
    {
        // This single session lives in its own block, so it is closed before the concurrent
        // sessions start.
        CCounterService remote;
        remote.SetMachineCredentials(szHost, credentials);
        // Connecting explicitly reports a failure with the machine's own error text and ends the
        // run with 1.
        if (remote.ConnectMachine(szHost) != ERROR_SUCCESS)
        {
            std::printf("%s: %s\n", szHost, remote.MachineErrorText(szHost).c_str());
            return 1;
        }
        CMonitorQuery query(remote, szHost);
        query.CollectAndRead();
        const int nRuns = 200;
        std::vector<double> arrCpu, arrWall;
        // Host CPU is the namespace's CPU difference across the 200 runs, divided per collection.
        // It also includes anything else running in that namespace at the time.
        const double dHostBefore = NamespaceCpuUs(strNs);
        for (int i = 0; i < nRuns; ++i)
        {
            const double dCpu = ThreadCpuUs(), dWall = WallUs();
            query.CollectAndRead();
            arrCpu.push_back(ThreadCpuUs() - dCpu);
            arrWall.push_back(WallUs() - dWall);
        }
        const double dHost = (NamespaceCpuUs(strNs) - dHostBefore) / nRuns;
        std::printf("remote collection of %s (%zu counters, one round trip):\n", szHost,
                    query.arrCounters.size());
        std::printf("  client CPU median %8.1f us (goal <= 500 us), wall median %8.1f us\n",
                    Median(arrCpu), Median(arrWall));
        std::printf("  host CPU mean     %8.1f us (goal <= 1000 us)\n", dHost);
    }
    // For 1, 10 and 50 sessions, each session gets its own service and query to the same host.
    // Each is warmed once before the clock starts, and each thread runs 10 collections.
    for (int nHosts : {1, 10, 50})
    {
        const int nRounds = 10;
        std::vector<std::unique_ptr<CCounterService>> arrServices;
        std::vector<std::unique_ptr<CMonitorQuery>> arrQueries;
        for (int i = 0; i < nHosts; ++i)
        {
            arrServices.push_back(std::make_unique<CCounterService>());
            arrServices.back()->SetMachineCredentials(szHost, credentials);
            arrQueries.push_back(std::make_unique<CMonitorQuery>(*arrServices.back(), szHost));
            arrQueries.back()->CollectAndRead();
        }
        std::atomic<int> nFailures{0};
        // Each thread writes only its own slot i * nRounds + r, so no lock is needed. Thread 2 in
        // round 3 writes index 23.
        std::vector<double> arrWall(static_cast<std::size_t>(nHosts * nRounds));
        rusage before{}, after{};
        // RUSAGE_SELF counts every thread of the process, unlike ThreadCpuUs, so client CPU covers
        // all session threads.
        getrusage(RUSAGE_SELF, &before);
        const double dStart = WallUs();
        std::vector<std::thread> arrThreads;
        for (int i = 0; i < nHosts; ++i)
            arrThreads.emplace_back(
                [&, i]
                {
                    for (int r = 0; r < nRounds; ++r)
                    {
                        const double d = WallUs();
                        if (!arrQueries[i]->CollectAndRead())
                            ++nFailures;
                        arrWall[static_cast<std::size_t>(i * nRounds + r)] = WallUs() - d;
                    }
                });
        for (std::thread& t : arrThreads)
            t.join();
        const double dElapsed = WallUs() - dStart;
        getrusage(RUSAGE_SELF, &after);
        // Seconds and microseconds are differenced separately and then combined, so a negative
        // microsecond part is absorbed. For example, a difference of 1 s and -200000 us gives
        // 800000 us.
        const double dCpu = (after.ru_utime.tv_sec - before.ru_utime.tv_sec +
                             after.ru_stime.tv_sec - before.ru_stime.tv_sec) *
                                1e6 +
                            (after.ru_utime.tv_usec - before.ru_utime.tv_usec +
                             after.ru_stime.tv_usec - before.ru_stime.tv_usec);
        // With 50 sessions of 10 rounds, 500 collections in 2 s of wall time prints 250
        // collections/s.
        std::printf("  %2d sessions at once: wall median %8.1f us per collection, client CPU %7.1f "
                    "us per collection, %5.0f collections/s, %d failures\n",
                    nHosts, Median(arrWall), dCpu / (nHosts * nRounds),
                    nHosts * nRounds / (dElapsed / 1e6), nFailures.load());
        // Each query closes through its service, so the queries are released here, before the
        // services they refer to.
        arrQueries.clear();
    }
    // rmdir removes only an empty directory, so the known_hosts file written there is deleted
    // first.
    std::remove((std::string(szSshDir) + "/known_hosts").c_str());
    rmdir(szSshDir);
    return 0;
}

// Collects one raw snapshot of "/" outside the loop. Each iteration then times only the building
// of a sample from that same snapshot.
void BM_ParseSample(benchmark::State& state)
{
    CLocalSource source;
    CCollectRequest request;
    request.arrMountPoints = {"/"};
    CRawSnapshot raw;
    std::string strError;
    source.Collect(request, raw, strError);
    for (auto _ : state)
    {
        CSample sample;
        benchmark::DoNotOptimize(BuildSample(raw, sample, strError));
    }
}
BENCHMARK(BM_ParseSample);

// Times raw collection alone, reusing one snapshot and one error string across iterations.
void BM_LocalRawCollection(benchmark::State& state)
{
    CLocalSource source;
    CCollectRequest request;
    request.arrMountPoints = {"/"};
    CRawSnapshot raw;
    std::string strError;
    for (auto _ : state)
        benchmark::DoNotOptimize(source.Collect(request, raw, strError));
}
BENCHMARK(BM_LocalRawCollection);

// The query and its counters are built once. Iterations time only collection and reading.
void BM_LocalMonitorCollection(benchmark::State& state)
{
    CCounterService service;
    CMonitorQuery monitor(service, "localhost");
    for (auto _ : state)
        benchmark::DoNotOptimize(monitor.CollectAndRead());
}
BENCHMARK(BM_LocalMonitorCollection);

// Each iteration builds, collects and closes a full per-process query, as ProcessListSample does.
void BM_LocalProcessListSample(benchmark::State& state)
{
    CCounterService service;
    for (auto _ : state)
        benchmark::DoNotOptimize(ProcessListSample(service, "localhost", "% Processor Time"));
}
BENCHMARK(BM_LocalProcessListSample);

} // namespace

// "--ratios" must come first, with an optional host second. That mode never calls
// benchmark::Initialize; any other arguments go to Google Benchmark.
int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--ratios") == 0)
        return Ratios(argc >= 3 ? argv[2] : nullptr);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
