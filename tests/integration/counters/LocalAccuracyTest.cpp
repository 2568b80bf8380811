// The workstation's counters against their peers, with tolerances for a busy two-core machine
// shared with other work.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "CounterTestUtil.h"
#include "TestSupport.h"
#include "platform/counters/LocalSource.h"

namespace qv::pdh::test
{
namespace
{

using Clock = std::chrono::steady_clock;

// Seconds from a to b as a double, e.g. 1.25 for 1250 ms.
double Seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// Reads /proc/meminfo as key, number and unit triples, and returns the number for szKey times
// 1024, because the file gives kB. Returns 0 if the key is never found.
std::uint64_t MemInfoBytes(const char* szKey)
{
    std::ifstream in("/proc/meminfo");
    std::string strKey;
    std::uint64_t n = 0;
    std::string strUnit;
    // Example: "Committed_AS:   3145728 kB" matches "Committed_AS" and returns 3145728 × 1024 =
    // 3221225472.
    while (in >> strKey >> n >> strUnit)
        if (strKey == std::string(szKey) + ":")
            return n * 1024;
    return 0;
}

// One unsigned number from a sysfs file, or 0 if the file cannot be read.
std::uint64_t SysfsCounter(const std::string& strPath)
{
    std::ifstream in(strPath);
    std::uint64_t n = 0;
    in >> n;
    return n;
}

TEST(CountersLocalAccuracy, CpuLoadOfABusyLoopAgainstMpstat)
{
    // The busy loop takes processor 1, so the machine needs a second processor.
    if (std::thread::hardware_concurrency() < 2)
        GTEST_SKIP() << "needs two processors";
    CCounterService service;
    CQueryHelper query(service);
    PDH_HCOUNTER hCpu1 = nullptr;
    // Only instance 1 is measured, the processor the busy thread is pinned to.
    ASSERT_EQ(query.Add("\\\\localhost\\Processor(1)\\% Processor Time", hCpu1), ERROR_SUCCESS);

    std::atomic<bool> bStop{false};
    std::thread busy(
        [&bStop]
        {
            // sched_setaffinity with pid 0 applies to the calling thread, so only the busy thread
            // is pinned to processor 1.
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(1, &set);
            sched_setaffinity(0, sizeof(set), &set);
            // volatile keeps the increments from being removed, so the loop really spends
            // processor time until bStop is set.
            volatile std::uint64_t n = 0;
            while (!bStop.load(std::memory_order_relaxed))
                n = n + 1;
        });
    // Gives the busy thread time to be pinned and running before anything is measured.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // mpstat measures one second from its start; our two collections frame the same second.
    auto mpstat = std::async(std::launch::async,
                             [] { return CommandOutput("LC_ALL=C mpstat -P 1 1 1 2>&1"); });
    // mpstat starts 30 ms before the first collection; the second collection, 1000 ms later,
    // closes the same second.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_EQ(query.Collect(), ERROR_SUCCESS);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ASSERT_EQ(query.Collect(), ERROR_SUCCESS);
    const std::string strMpstat = mpstat.get();
    // The loop stops only after both collections and mpstat have finished.
    bStop = true;
    busy.join();

    // The value is the processor's busy share between the two collections.
    const double dOurs = query.Value(hCpu1);
    // "Average:  1  %usr %nice %sys %iowait %irq %soft %steal %guest %gnice %idle"
    double dPeer = -1;
    std::istringstream lines(strMpstat);
    for (std::string strLine; std::getline(lines, strLine);)
        if (strLine.starts_with("Average:"))
        {
            std::istringstream fields(strLine);
            std::vector<std::string> arr;
            for (std::string s; fields >> s;)
                arr.push_back(s);
            // Takes only processor 1's Average row with all columns present; arr[5] is %iowait and
            // the last field is %idle.
            if (arr.size() >= 12 && arr[1] == "1")
                dPeer = 100.0 - std::stod(arr.back()) - std::stod(arr[5]);
        }
    // Example: %idle 1.5 and %iowait 0.5 give 100 − 1.5 − 0.5 = 98. dPeer stays -1 if no row was
    // parsed.
    ASSERT_GE(dPeer, 0) << strMpstat;
    // A pinned busy loop must show at least 85 % and agree with mpstat within 10 points.
    EXPECT_GE(dOurs, 85.0);
    EXPECT_NEAR(dOurs, dPeer, 10.0) << strMpstat;
}

TEST(CountersLocalAccuracy, FreeMegabytesAgainstDf)
{
    CCounterService service;
    CQueryHelper query(service);
    PDH_HCOUNTER hFree = nullptr, hFreePer = nullptr;
    // "/" names the root file system's instance.
    ASSERT_EQ(query.Add("\\\\localhost\\LogicalDisk(/)\\Free Megabytes", hFree), ERROR_SUCCESS);
    ASSERT_EQ(query.Add("\\\\localhost\\LogicalDisk(/)\\% Free Space", hFreePer), ERROR_SUCCESS);
    ASSERT_EQ(query.Collect(), ERROR_SUCCESS);
    // df prints the free space in 1 MiB blocks and the use percentage with a % sign; tail drops
    // the header row.
    const std::string strDf = CommandOutput("LC_ALL=C df -B1M --output=avail,pcent / | tail -n 1");
    std::istringstream in(strDf);
    double dAvail = -1, dUsePer = -1;
    char cPercent = 0;
    in >> dAvail >> dUsePer >> cPercent;
    // The row "51200 37%" gives dAvail 51200, dUsePer 37, and cPercent takes the '%'. With these
    // values the free space may be off by max(32, 512) = 512 MiB, and the free share must be
    // within 1.5 of 63.
    ASSERT_GE(dAvail, 0) << strDf;
    // Other work writes to the same disk meanwhile.
    EXPECT_NEAR(query.Value(hFree), dAvail, std::max(32.0, dAvail * 0.01)) << strDf;
    // df rounds its use percentage up.
    EXPECT_NEAR(query.Value(hFreePer), 100.0 - dUsePer, 1.5) << strDf;
}

TEST(CountersLocalAccuracy, CommittedBytesAgainstMemInfo)
{
    CCounterService service;
    CQueryHelper query(service);
    PDH_HCOUNTER hCommitted = nullptr;
    ASSERT_EQ(query.Add("\\\\localhost\\Memory\\Committed Bytes", hCommitted), ERROR_SUCCESS);
    ASSERT_EQ(query.Collect(), ERROR_SUCCESS);
    // Committed_AS in bytes; a result of 0 means the key was missing.
    const double dPeer = static_cast<double>(MemInfoBytes("Committed_AS"));
    ASSERT_GT(dPeer, 0);
    // Allows 64 MiB of drift between the collection and the read of /proc/meminfo.
    EXPECT_NEAR(query.Value(hCommitted), dPeer, 64.0 * 1048576);
}

TEST(CountersLocalAccuracy, DiskReadBytesOfAReadOfKnownSize)
{
    // 64 MiB, written as 64 chunks of 1 MiB.
    constexpr std::size_t FILE_BYTES = 64u << 20;
    // The pid in the name keeps test processes that run at the same time from sharing a file.
    const std::string strPath = "/var/tmp/qv-counters-read-" + std::to_string(getpid());
    {
        const int nFd = open(strPath.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(nFd, 0);
        std::vector<char> arr(1 << 20);
        for (std::size_t i = 0; i < arr.size(); ++i)
            arr[i] = static_cast<char>(i * 7919 + i / 4096);
        for (std::size_t n = 0; n < FILE_BYTES; n += arr.size())
            ASSERT_EQ(write(nFd, arr.data(), arr.size()), static_cast<ssize_t>(arr.size()));
        // fsync comes first so that no dirty pages remain; the fadvise below can only drop pages
        // that are already written.
        fsync(nFd);
        // Out of the page cache, so the read below reaches the disk.
        posix_fadvise(nFd, 0, 0, POSIX_FADV_DONTNEED);
        close(nFd);
    }
    CCounterService service;
    CQueryHelper query(service);
    PDH_HCOUNTER hRead = nullptr;
    ASSERT_EQ(query.Add("\\\\localhost\\LogicalDisk(/)\\Disk Read Bytes/sec", hRead),
              ERROR_SUCCESS);
    // The service stamps a collection when it starts reading: time the same span.
    const auto timeStart = Clock::now();
    // The first collection opens the measured span, and the read follows it.
    ASSERT_EQ(query.Collect(), ERROR_SUCCESS);
    const int nFd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(nFd, 0);
    std::vector<char> arr(1 << 20);
    std::size_t nTotal = 0;
    // Reads the whole file in 1 MiB chunks until read returns 0 at end of file.
    for (ssize_t n; (n = read(nFd, arr.data(), arr.size())) > 0;)
        nTotal += static_cast<std::size_t>(n);
    close(nFd);
    // Time from just before the first collection to just before the second, the same span the
    // service measures.
    const double dElapsed = Seconds(timeStart, Clock::now());
    ASSERT_EQ(query.Collect(), ERROR_SUCCESS);
    unlink(strPath.c_str());
    ASSERT_EQ(nTotal, FILE_BYTES);
    // Rate times elapsed seconds gives the bytes read in the span.
    const double dBytes = query.Value(hRead) * dElapsed;
    // Read-ahead and other readers may add a little; nothing may be missing.
    EXPECT_GE(dBytes, 0.95 * FILE_BYTES);
    // At least 0.95 × 64 MiB ≈ 60.8 MiB must be counted, and at most 1.3 × 64 + 8 = 91.2 MiB.
    EXPECT_LE(dBytes, 1.3 * FILE_BYTES + (8u << 20));
}

// A veth pair: qv-cnt-a here (10.77.9.1), qv-cnt-b in namespace qv-cnt-b (10.77.9.2).
class CountersLocalNetwork : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Removes any link and namespace left over from an earlier run, which also resets s_bReady
        // to true, before building them again.
        TearDownTestSuite();
        const char* arrCommands[] = {
            "ip netns add qv-cnt-b",
            "ip link add qv-cnt-a type veth peer name qv-cnt-b netns qv-cnt-b",
            "ip addr add 10.77.9.1/24 dev qv-cnt-a",
            "ip link set qv-cnt-a up",
            "ip netns exec qv-cnt-b ip addr add 10.77.9.2/24 dev qv-cnt-b",
            "ip netns exec qv-cnt-b ip link set qv-cnt-b up",
        };
        // && stops at the first command that fails, so the rest are not run and s_bReady stays
        // false.
        for (const char* szCommand : arrCommands)
            s_bReady = s_bReady && std::system(szCommand) == 0;
    }
    static void TearDownTestSuite()
    {
        std::system("ip link del qv-cnt-a 2>/dev/null; ip netns del qv-cnt-b 2>/dev/null");
        // Leaves the flag true for the next time the suite is set up.
        s_bReady = true;
    }
    // Each test fails at once if the link could not be built, instead of measuring an interface
    // that is missing.
    void SetUp() override { ASSERT_TRUE(s_bReady) << "could not build the qv-cnt namespace link"; }
    static bool s_bReady;
};

// Starts true so that the && chain in SetUpTestSuite runs its first command.
bool CountersLocalNetwork::s_bReady = true;

TEST_F(CountersLocalNetwork, BytesSentUnderAKnownRate)
{
    const int nSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(nSocket, 0);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    // Sends to port 9 at the peer's address; only the bytes leaving qv-cnt-a are measured.
    peer.sin_port = htons(9);
    inet_pton(AF_INET, "10.77.9.2", &peer.sin_addr);
    std::vector<char> arrPayload(1000, 'q');
    auto Send = [&]
    {
        return sendto(nSocket, arrPayload.data(), arrPayload.size(), 0,
                      reinterpret_cast<sockaddr*>(&peer), sizeof(peer));
    };
    ASSERT_EQ(Send(), 1000); // resolves the neighbour before the measurement
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    CCounterService service;
    CQueryHelper query(service);
    PDH_HCOUNTER hSent = nullptr, hLink = nullptr;
    ASSERT_EQ(query.Add("\\\\10.77.9.1\\Network Interface(qv-cnt-a)\\Bytes Sent/sec", hSent),
              ERROR_SUCCESS);
    ASSERT_EQ(query.Add("\\\\10.77.9.1\\Network Interface(qv-cnt-a)\\Current Bandwidth", hLink),
              ERROR_SUCCESS);
    // The kernel's tx_bytes for qv-cnt-a gives a second count of the sent bytes, taken apart from
    // the service.
    const std::string strTx = "/sys/class/net/qv-cnt-a/statistics/tx_bytes";
    const std::uint64_t nTxBefore = SysfsCounter(strTx);
    // Timed from just before the first collection, as in the disk test.
    const auto timeStart = Clock::now();
    ASSERT_EQ(query.Collect(), ERROR_SUCCESS);
    // 2000 datagrams of 1000 bytes in 20 bursts over one second: 1042 bytes each on the wire
    // (UDP 8, IPv4 20, Ethernet 14).
    constexpr int DATAGRAMS = 2000;
    // 20 bursts of 100 datagrams, with 50 ms pauses, spread the 2000 datagrams over about one
    // second.
    for (int nBurst = 0; nBurst < 20; ++nBurst)
    {
        for (int i = 0; i < DATAGRAMS / 20; ++i)
            ASSERT_EQ(Send(), 1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const double dElapsed = Seconds(timeStart, Clock::now());
    ASSERT_EQ(query.Collect(), ERROR_SUCCESS);
    const std::uint64_t nTxAfter = SysfsCounter(strTx);
    close(nSocket);

    // Rate × elapsed seconds gives the bytes the service saw leave.
    const double dBytes = query.Value(hSent) * dElapsed;
    // Expected 2000 × 1042 = 2084000 bytes, within 3 % (62520) plus 2048.
    EXPECT_NEAR(dBytes, DATAGRAMS * 1042.0, DATAGRAMS * 1042.0 * 0.03 + 2048);
    // It must also be within 3 % of the tx_bytes count over the same span.
    EXPECT_NEAR(dBytes, static_cast<double>(nTxAfter - nTxBefore), (nTxAfter - nTxBefore) * 0.03);
    EXPECT_EQ(query.Value(hLink), 10000.0 * 1000000); // a veth claims 10 Gbit/s
}

TEST(CountersLocalProcesses, EveryProcessCounterOfThisProcess)
{
    CCounterService service;
    std::uint32_t nCounters = 0, nInstances = 0;
    // With null buffers the call only reports the sizes it needs and returns PDH_MORE_DATA.
    ASSERT_EQ(
        service.EnumObjectItems("localhost", "Process", nullptr, &nCounters, nullptr, &nInstances),
        PDH_MORE_DATA);
    // This process by its pid: the instance whose ID Process is ours.
    std::string strStat;
    ASSERT_TRUE(ReadWholeFile("/proc/self/stat", strStat));
    // The process name is the text between the first '(' and the last ')' of /proc/self/stat,
    // because the name itself may contain parentheses. MangleInstanceName turns it into the form
    // instance names use.
    const std::string strName = MangleInstanceName(
        strStat.substr(strStat.find('(') + 1, strStat.rfind(')') - strStat.find('(') - 1));
    CQueryHelper query(service);
    std::string strInstance;
    // Instances of one name are numbered #0, #1 and so on. The loop tries up to 20 of them and
    // stops at the first number that Add refuses.
    for (int k = 0; k < 20 && strInstance.empty(); ++k)
    {
        PDH_HCOUNTER hId = nullptr;
        const std::string strCandidate = strName + "#" + std::to_string(k);
        if (query.Add("\\\\localhost\\Process(" + strCandidate + ")\\ID Process", hId) !=
            ERROR_SUCCESS)
            break;
        ASSERT_EQ(query.Collect(), ERROR_SUCCESS);
        // The instance whose ID Process equals this pid is this process.
        if (query.Value(hId) == getpid())
            strInstance = strCandidate;
    }
    ASSERT_FALSE(strInstance.empty());
    std::vector<PDH_HCOUNTER> arr;
    // One counter for each entry of s_arrProcessCounters, in the same order, so arr[i] pairs with
    // s_arrProcessCounters[i].
    for (const char* szCounter : s_arrProcessCounters)
    {
        arr.push_back(nullptr);
        ASSERT_EQ(
            query.Add("\\\\localhost\\Process(" + strInstance + ")\\" + szCounter, arr.back()),
            ERROR_SUCCESS)
            << szCounter;
    }
    // First collection; the rates are measured from here to the next one.
    ASSERT_EQ(query.Collect(), ERROR_SUCCESS);
    // Some work to see: reads, writes and CPU time.
    std::string strText;
    const auto timeEnd = Clock::now() + std::chrono::milliseconds(300);
    // About 300 ms of rereading /proc/self/status gives the process processor time and read bytes
    // to count.
    while (Clock::now() < timeEnd)
        ReadWholeFile("/proc/self/status", strText);
    ASSERT_EQ(query.Collect(), ERROR_SUCCESS);
    std::map<std::string, double> map;
    for (std::size_t i = 0; i < arr.size(); ++i)
        map[s_arrProcessCounters[i]] = query.Value(arr[i]);
    EXPECT_EQ(map["ID Process"], getpid());
    // The loop spins for the whole span, so % Processor Time must be above 20.
    EXPECT_GT(map["% Processor Time"], 20);
    EXPECT_GT(map["IO Read Bytes/sec"], 1000);
    // Data bytes include the read bytes, so they can never be fewer.
    EXPECT_GE(map["IO Data Bytes/sec"], map["IO Read Bytes/sec"]);
    EXPECT_GT(map["Working Set"], 1 << 20);
    EXPECT_GE(map["Working Set Peak"], map["Working Set"]);
    EXPECT_GT(map["Private Bytes"], 0);
    EXPECT_GE(map["Thread Count"], 1);
    EXPECT_EQ(map["Priority Base"], 8);
    EXPECT_GE(map["Handle Count"], 3);
    // Elapsed Time is in seconds, so the process must have started less than ten minutes ago.
    EXPECT_LE(map["Elapsed Time"], 600);
}

TEST(CountersLocalProcesses, ProcessThatEndsBetweenTwoCollections)
{
    qv::test::CTempDir dir;
    // The sleeper has its own name, so only its instances carry "qvendslocal".
    const pid_t nChild = StartNamedSleeper(dir.Path(), "qvendslocal");
    ASSERT_GT(nChild, 0);
    // Gives the child time to exec and appear under its new name.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    CCounterService service;
    std::vector<char> arrCounters(102400), arrInstances(102400);
    std::uint32_t nCounters = 102400, nInstances = 102400;
    // Enumerates the Process object's counters and instances into buffers of 102400 bytes each.
    ASSERT_EQ(service.EnumObjectItems("localhost", "Process", arrCounters.data(), &nCounters,
                                      arrInstances.data(), &nInstances),
              ERROR_SUCCESS);
    CQueryHelper query(service);
    PDH_HCOUNTER hChild = nullptr;
    // Tries up to 50 numbered instances. The one whose ID Process is the child's pid gets a %
    // Processor Time counter.
    for (int k = 0; k < 50; ++k)
    {
        PDH_HCOUNTER hId = nullptr;
        const std::string strPath =
            "\\\\localhost\\Process(qvendslocal#" + std::to_string(k) + ")\\";
        if (query.Add(strPath + "ID Process", hId) != ERROR_SUCCESS)
            break;
        ASSERT_EQ(query.Collect(), ERROR_SUCCESS);
        if (query.Value(hId) == nChild)
        {
            ASSERT_EQ(query.Add(strPath + "% Processor Time", hChild), ERROR_SUCCESS);
        }
        // Stops as soon as the child's counter has been added.
        if (hChild != nullptr)
            break;
    }
    ASSERT_NE(hChild, nullptr);
    // One collection while the child is still alive.
    ASSERT_EQ(query.Collect(), ERROR_SUCCESS);
    kill(nChild, SIGKILL);
    // waitpid reaps the child, so its /proc entry is gone before the next collection.
    waitpid(nChild, nullptr, 0);
    // The collection itself still succeeds; only the ended instance's value is invalid.
    ASSERT_EQ(query.Collect(), ERROR_SUCCESS);
    PDH_STATUS nStatus = 0;
    PDH_FMT_COUNTERVALUE value;
    nStatus = service.GetFormattedCounterValue(hChild, PDH_FMT_LARGE, nullptr, &value);
    // The call returns PDH_INVALID_DATA, and CStatus PDH_CSTATUS_NO_INSTANCE gives the reason.
    EXPECT_EQ(nStatus, PDH_INVALID_DATA);
    EXPECT_EQ(value.CStatus, PDH_CSTATUS_NO_INSTANCE);
    // And a path naming no existing instance is refused when it is added.
    PDH_HCOUNTER hGone = nullptr;
    EXPECT_EQ(query.Add("\\\\localhost\\Process(no such process#0)\\ID Process", hGone),
              PDH_CSTATUS_NO_INSTANCE);
}

TEST(CountersLocalSet, TheMonitorsWholeCounterSet)
{
    CCounterService service;
    ASSERT_EQ(service.ConnectMachine("127.0.0.1"), ERROR_SUCCESS);
    CQueryHelper query(service);
    const auto arrPaths = MonitorCounterPaths(service, "127.0.0.1");
    std::vector<PDH_HCOUNTER> arr(arrPaths.size());
    for (std::size_t i = 0; i < arrPaths.size(); ++i)
        ASSERT_EQ(query.Add(arrPaths[i], arr[i]), ERROR_SUCCESS) << arrPaths[i];
    ASSERT_EQ(query.Collect(), ERROR_SUCCESS);
    // Two collections 200 ms apart give the rate counters a span to measure.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(query.Collect(), ERROR_SUCCESS);
    for (std::size_t i = 0; i < arrPaths.size(); ++i)
    {
        PDH_FMT_COUNTERVALUE value;
        EXPECT_EQ(service.GetFormattedCounterValue(arr[i], PDH_FMT_LARGE, nullptr, &value),
                  ERROR_SUCCESS)
            << arrPaths[i];
        // Every counter of the set must read as valid and, as a 64-bit integer, not negative.
        EXPECT_EQ(value.CStatus, PDH_CSTATUS_VALID_DATA) << arrPaths[i];
        EXPECT_GE(value.largeValue, 0) << arrPaths[i];
    }
}

} // namespace
} // namespace qv::pdh::test
