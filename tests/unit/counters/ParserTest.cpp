// Parsers of the procfs texts, fed with files captured on a real machine and cut to one quirk
// each.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/counters/ProcParsers.h"

namespace qv::pdh
{
namespace
{

// Reads a captured file from the fixtures folder under the data path that QV_TEST_DATA_DIR
// supplies.
std::string Fixture(const std::string& strName)
{
    return test::ReadFile(std::string(QV_TEST_DATA_DIR) + "/fixtures/" + strName);
}

// The aggregate cpu line comes first as "_Total", and the numbered CPUs follow.
TEST(CountersParser, ProcStatGivesTheAggregateFirstAndEveryCpu)
{
    CProcStat stat;
    std::string strError;
    ASSERT_TRUE(ParseProcStat(Fixture("proc_stat_two_cpus.txt"), stat, strError)) << strError;
    ASSERT_EQ(stat.arrCpus.size(), 3u);
    EXPECT_EQ(stat.arrCpus[0].strInstance, "_Total");
    EXPECT_EQ(stat.arrCpus[2].strInstance, "1");
    // cpu1 20795 0 10569 97523 441 0 274 0 0 0
    EXPECT_EQ(stat.arrCpus[2].Total(), 20795u + 10569 + 97523 + 441 + 274);
    // Idle is idle plus iowait.
    EXPECT_EQ(stat.arrCpus[2].Idle(), 97523u + 441);
    EXPECT_EQ(stat.nBootTime, 1797062104u);
}

// Each case feeds a broken text and checks that the error names the file and, where given, the
// defect.
TEST(CountersParser, MalformedTextsAreRejectedWithFileAndDefect)
{
    struct CCase
    {
        const char* szName;
        // Captureless lambdas convert to this pointer, so each case can wrap a parser that has its
        // own output type.
        bool (*pfn)(const std::string&, std::string&);
        const char* szText;
        const char* szErrorPart;
    };
    const CCase arrCases[] = {
        {"stat short cpu line",
         [](const std::string& s, std::string& e)
         {
             CProcStat x;
             return ParseProcStat(s, x, e);
         },
         "cpu  1 2 3\n", "/proc/stat: line 'cpu  1 2 3' has 4 fields"},
        {"stat without cpu",
         [](const std::string& s, std::string& e)
         {
             CProcStat x;
             return ParseProcStat(s, x, e);
         },
         "intr 1 2\n", "no 'cpu' line"},
        {"meminfo without Committed_AS",
         [](const std::string& s, std::string& e)
         {
             CMemInfo x;
             return ParseMemInfo(s, x, e);
         },
         "MemTotal: 10 kB\n", "/proc/meminfo"},
        {"diskstats cut line",
         [](const std::string& s, std::string& e)
         {
             std::vector<CDiskStats> x;
             return ParseDiskStats(s, x, e);
         },
         " 254 0 vda 1 2 3\n", "/proc/diskstats: line"},
        {"net/dev cut line",
         [](const std::string& s, std::string& e)
         {
             std::vector<CNetDevStats> x;
             return ParseNetDev(s, x, e);
         },
         "  eth0: 1 2 3\n", "/proc/net/dev"},
        {"uptime not a number",
         [](const std::string& s, std::string& e)
         {
             std::uint64_t n;
             return ParseUptime(s, n, e);
         },
         "abc\n", "/proc/uptime"},
        {"pid stat without name",
         [](const std::string& s, std::string& e)
         {
             CPidStat x;
             return ParsePidStat(s, x, e);
         },
         "", "/proc/<pid>/stat"},
        {"pid stat cut after the name",
         [](const std::string& s, std::string& e)
         {
             CPidStat x;
             return ParsePidStat(s, x, e);
         },
         "42 (bash) S 1 2", "/proc/42/stat: 3 fields"},
    };
    for (const CCase& c : arrCases)
    {
        std::string strError;
        EXPECT_FALSE(c.pfn(c.szText, strError)) << c.szName;
        EXPECT_NE(strError.find(c.szErrorPart), std::string::npos) << c.szName << ": " << strError;
    }
}

// Meminfo values given in kB come back in bytes, multiplied by 1024. A file without swap gives a
// swap total of 0.
TEST(CountersParser, MemInfoInBytesWithoutSwap)
{
    CMemInfo mem;
    std::string strError;
    ASSERT_TRUE(ParseMemInfo(Fixture("meminfo_no_swap.txt"), mem, strError)) << strError;
    EXPECT_EQ(mem.nCommittedAs, 2209496ull * 1024);
    EXPECT_EQ(mem.nCommitLimit, 12341784ull * 1024);
    EXPECT_EQ(mem.nSwapTotal, 0u);
}

// Every device line is kept in file order, loop and zram included, and vda is the second of three.
// Sectors and milliseconds are the 3rd and 4th counters for reads and the 7th and 8th for writes.
TEST(CountersParser, DiskStatsKeepEveryDeviceLine)
{
    std::vector<CDiskStats> arr;
    std::string strError;
    ASSERT_TRUE(ParseDiskStats(Fixture("diskstats_whole_disk_loop_and_zram.txt"), arr, strError));
    ASSERT_EQ(arr.size(), 3u);
    // 254 0 vda 71578 13831 4939058 12118 46603 17180 2588792 9371 0 9300 ...
    EXPECT_EQ(arr[1].strName, "vda");
    EXPECT_EQ(arr[1].nMajor, 254u);
    EXPECT_EQ(arr[1].nSectorsRead, 4939058u);
    EXPECT_EQ(arr[1].nMsReading, 12118u);
    EXPECT_EQ(arr[1].nSectorsWritten, 2588792u);
    EXPECT_EQ(arr[1].nMsWriting, 9371u);
}

// Header lines give no entries, and lo is the first interface kept.
TEST(CountersParser, NetDevSkipsHeadersAndKeepsLoopback)
{
    std::vector<CNetDevStats> arr;
    std::string strError;
    ASSERT_TRUE(ParseNetDev(Fixture("net_dev_loopback_and_virtual.txt"), arr, strError));
    ASSERT_GE(arr.size(), 2u);
    EXPECT_EQ(arr[0].strName, "lo");
    EXPECT_EQ(arr[0].nRxBytes, arr[0].nTxBytes); // loopback sends what it receives
}

// The name ends at the colon even when no space comes before the first counter. Received bytes is
// the first counter and sent bytes the ninth.
TEST(CountersParser, NetDevNameTouchingTheCounters)
{
    std::vector<CNetDevStats> arr;
    std::string strError;
    ASSERT_TRUE(ParseNetDev("veth1234abcd:123 4 0 0 0 0 0 0 567 8 0 0 0 0 0 0\n", arr, strError));
    ASSERT_EQ(arr.size(), 1u);
    EXPECT_EQ(arr[0].strName, "veth1234abcd");
    EXPECT_EQ(arr[0].nRxBytes, 123u);
    EXPECT_EQ(arr[0].nTxBytes, 567u);
}

// Root is the third of six mounts.
TEST(CountersParser, MountInfoFieldsAndEscapes)
{
    std::vector<CMountInfo> arr;
    std::string strError;
    ASSERT_TRUE(
        ParseMountInfo(Fixture("mountinfo_root_on_whole_disk_and_bind.txt"), arr, strError));
    ASSERT_EQ(arr.size(), 6u);
    EXPECT_EQ(arr[2].strMountPoint, "/");
    EXPECT_EQ(arr[2].nMajor, 254u);
    EXPECT_EQ(arr[2].strFsType, "ext4");
    EXPECT_EQ(arr[2].strSource, "/dev/vda");
    // Optional fields ("shared:1") stand before the separator.
    EXPECT_EQ(arr[4].strRoot, "/run/netns");
    EXPECT_EQ(arr[4].strFsType, "ext4");
    // Octal escapes are decoded: \040 becomes a space and \134 a backslash.
    EXPECT_EQ(UnescapeMountField("/media/My\\040Disk\\134x"), "/media/My Disk\\x");
}

// The command name runs from the first '(' to the last ')'. So a name holding ") (" stays whole,
// and the fields after it keep their positions.
TEST(CountersParser, PidStatCommWithParenthesesAndSpace)
{
    CPidStat stat;
    std::string strError;
    ASSERT_TRUE(ParsePidStat(Fixture("pid_stat_comm_with_parens_and_space.txt"), stat, strError))
        << strError;
    EXPECT_EQ(stat.nPid, 25886);
    EXPECT_EQ(stat.strComm, "x) (y");
    EXPECT_EQ(stat.cState, 'S');
    EXPECT_EQ(stat.nMinFlt, 139u);
    EXPECT_EQ(stat.nThreads, 1);
    EXPECT_EQ(stat.nStartTime, 129748u);
}

// A kernel thread's status has no memory lines, so bHasMemory is false.
TEST(CountersParser, PidStatusOfKernelThreadHasNoMemory)
{
    CPidStatus status;
    std::string strError;
    ASSERT_TRUE(ParsePidStatus(Fixture("pid_status_kernel_thread_no_vm.txt"), status, strError));
    EXPECT_FALSE(status.bHasMemory);
    // The same object is reused and must come back true, so each call sets the flag.
    ASSERT_TRUE(ParsePidStatus(Fixture("pid_status_user_process.txt"), status, strError));
    EXPECT_TRUE(status.bHasMemory);
    EXPECT_GT(status.nVmRss, 0u);
    EXPECT_GE(status.nVmHwm, status.nVmRss);
}

// The io and loadavg fixtures only need to parse and give plausible relations.
TEST(CountersParser, PidIoAndSmallFiles)
{
    CPidIo io;
    std::string strError;
    ASSERT_TRUE(ParsePidIo(Fixture("pid_io.txt"), io, strError)) << strError;
    EXPECT_GT(io.nRchar, 0u);
    CLoadAvg load;
    ASSERT_TRUE(ParseLoadAvg(Fixture("loadavg.txt"), load, strError)) << strError;
    EXPECT_GT(load.nThreads, load.nRunnable);
    std::uint64_t nUptimeMs = 0;
    // The first uptime number, in seconds, becomes milliseconds: 1306.53 gives 1306530. The second
    // number is ignored.
    ASSERT_TRUE(ParseUptime("1306.53 1994.24\n", nUptimeMs, strError));
    EXPECT_EQ(nUptimeMs, 1306530u);
}

// A negative speed, an empty text or a text that isn't a number gives 0.
TEST(CountersParser, LinkSpeedUnknownIsZero)
{
    const std::pair<const char*, std::int64_t> arrCases[] = {
        {"10000\n", 10000}, {"-1\n", 0}, {"", 0}, {"garbage", 0}};
    for (const auto& [szText, nExpected] : arrCases)
        EXPECT_EQ(ParseLinkSpeedMbps(szText), nExpected) << szText;
}

} // namespace
} // namespace qv::pdh
