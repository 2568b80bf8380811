// The remote path's collection script and the cutting of its output, run with the local /bin/sh
// on this machine's real files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include "platform/counters/LocalSource.h"
#include "platform/counters/Sample.h"
#include "platform/counters/ShellSource.h"

namespace qv::pdh
{
namespace
{

// The hosts' shell is bash in POSIX mode where present (files read by the built-in), else sh
// (files printed by head).
class CountersShellSourceShells : public ::testing::TestWithParam<const char*>
{
};

INSTANTIATE_TEST_SUITE_P(Shells, CountersShellSourceShells,
                         ::testing::Values("/bin/sh", "/bin/bash --posix --norc --noprofile"));

TEST_P(CountersShellSourceShells, ScriptOutputGivesTheSameSnapshotAsTheLocalFiles)
{
    CCollectRequest request;
    request.arrMountPoints = {"/", "/no/such/mount"};
    request.bLinkSpeeds = true;
    request.bProcesses = true;
    request.arrPids = {1, getpid(), 999999999};
    request.bProcStatus = request.bProcIo = request.bProcFd = true;

    CShellSource shell(std::make_unique<CLocalShellRunner>(GetParam()));
    CLocalSource local;
    CRawSnapshot rawShell, rawLocal;
    std::string strError;
    ASSERT_EQ(shell.Connect(strError), ERROR_SUCCESS) << strError;
    ASSERT_EQ(shell.Collect(request, rawShell, strError), ERROR_SUCCESS) << strError;
    ASSERT_EQ(local.Collect(request, rawLocal, strError), ERROR_SUCCESS) << strError;

    CSample shellSample, localSample;
    ASSERT_TRUE(BuildSample(rawShell, shellSample, strError)) << strError;
    ASSERT_TRUE(BuildSample(rawLocal, localSample, strError)) << strError;
    EXPECT_EQ(shellSample.stat.arrCpus.size(), localSample.stat.arrCpus.size());
    EXPECT_EQ(shellSample.mem.nMemTotal, localSample.mem.nMemTotal);
    EXPECT_EQ(shellSample.arrPhysicalDisks, localSample.arrPhysicalDisks);
    ASSERT_EQ(shellSample.arrLogicalDisks.size(), localSample.arrLogicalDisks.size());
    ASSERT_FALSE(shellSample.arrLogicalDisks.empty());
    EXPECT_EQ(shellSample.arrLogicalDisks[0].strMountPoint, "/");
    ASSERT_TRUE(shellSample.arrLogicalDisks[0].bFs);
    EXPECT_EQ(shellSample.arrLogicalDisks[0].fs.nBlocks, localSample.arrLogicalDisks[0].fs.nBlocks);
    EXPECT_EQ(shellSample.mapLinkMbps.size(), localSample.mapLinkMbps.size());
    EXPECT_NEAR(shellSample.nProcessCount, localSample.nProcessCount, 10);
    // The pid that does not exist is simply absent; pid 1 and this process are there with all
    // their files.
    EXPECT_EQ(shellSample.mapProcesses.size(), 2u);
    ASSERT_EQ(shellSample.mapProcesses.count(getpid()), 1u);
    const CProcessSample& self = shellSample.mapProcesses.at(getpid());
    EXPECT_EQ(self.stat.nStartTime, localSample.mapProcesses.at(getpid()).stat.nStartTime);
    EXPECT_TRUE(self.status.bHasMemory);
    EXPECT_GT(self.io.nRchar, 0u);
    EXPECT_GE(self.nFdCount, 3);
}

// The monitor's own collection (no process files): under bash one padded text, cut back into
// the same snapshot, twice in a row as the slow parts come and go.
TEST_P(CountersShellSourceShells, ResourceScriptGivesTheSameSnapshotAsTheLocalFiles)
{
    CCollectRequest request;
    request.arrMountPoints = {"/"};
    request.bLinkSpeeds = true;
    CShellSource shell(std::make_unique<CLocalShellRunner>(GetParam()));
    CLocalSource local;
    std::string strError;
    ASSERT_EQ(shell.Connect(strError), ERROR_SUCCESS) << strError;
    for (int nRun = 0; nRun < 2; ++nRun)
    {
        SCOPED_TRACE(nRun);
        CRawSnapshot rawShell, rawLocal;
        ASSERT_EQ(shell.Collect(request, rawShell, strError), ERROR_SUCCESS) << strError;
        ASSERT_EQ(local.Collect(request, rawLocal, strError), ERROR_SUCCESS) << strError;
        CSample shellSample, localSample;
        ASSERT_TRUE(BuildSample(rawShell, shellSample, strError)) << strError;
        ASSERT_TRUE(BuildSample(rawLocal, localSample, strError)) << strError;
        EXPECT_EQ(shellSample.stat.arrCpus.size(), localSample.stat.arrCpus.size());
        EXPECT_EQ(shellSample.mem.nMemTotal, localSample.mem.nMemTotal);
        EXPECT_EQ(shellSample.arrDiskStats.size(), localSample.arrDiskStats.size());
        EXPECT_EQ(shellSample.arrNets.size(), localSample.arrNets.size());
        EXPECT_EQ(shellSample.load.nThreads > 0, localSample.load.nThreads > 0);
        EXPECT_EQ(shellSample.mapLinkMbps, localSample.mapLinkMbps);
        EXPECT_EQ(shellSample.arrPhysicalDisks, localSample.arrPhysicalDisks);
        ASSERT_FALSE(shellSample.arrLogicalDisks.empty());
        EXPECT_TRUE(shellSample.arrLogicalDisks[0].bFs);
        EXPECT_NEAR(shellSample.nProcessCount, localSample.nProcessCount, 10);
        EXPECT_TRUE(rawShell.arrProcesses.empty());
    }
}

TEST_P(CountersShellSourceShells, EveryProcessWhenNoPidsAreNamed)
{
    CCollectRequest request;
    request.bProcesses = true;
    CShellSource shell(std::make_unique<CLocalShellRunner>(GetParam()));
    CRawSnapshot raw;
    std::string strError;
    ASSERT_EQ(shell.Connect(strError), ERROR_SUCCESS) << strError;
    ASSERT_EQ(shell.Collect(request, raw, strError), ERROR_SUCCESS) << strError;
    // The shell and its tail are counted too; both have ended by now.
    EXPECT_GE(static_cast<int>(raw.arrProcesses.size()), raw.nProcessCount - 3);
    EXPECT_TRUE(std::any_of(raw.arrProcesses.begin(), raw.arrProcesses.end(),
                            [](const CRawProcess& p) { return p.nPid == getpid(); }));
}

TEST(CountersShellSource, OutputCutAtHeadersOnly)
{
    // A process that ended between the glob and its read leaves no section; a file without a
    // final newline keeps its text exactly.
    const std::string strOutput = "==> /proc/stat <==\ncpu  1 2 3 4 5 6 7 8\n"
                                  "\n==> /proc/uptime <==\n12.50 3.00"
                                  "\n==> /proc/42/stat <==\n42 (==> x <==) S 1\n"
                                  "\n==> /sys/class/net/eth0/speed <==\n"
                                  "\n==> @count <==\n97\n"
                                  "\n==> @block <==\n/sys/block/vda /sys/block/loop0\n"
                                  "\n==> @statvfs <==\n100 50 40 4096 /mnt/my disk\n"
                                  "\n==> @fd <==\n/proc/42 7\n";
    CCollectRequest request;
    CRawSnapshot raw;
    std::string strError;
    ASSERT_TRUE(ParseCollectOutput(strOutput, request, raw, strError)) << strError;
    EXPECT_EQ(raw.strStat, "cpu  1 2 3 4 5 6 7 8\n");
    EXPECT_EQ(raw.strUptime, "12.50 3.00");
    EXPECT_EQ(raw.nProcessCount, 97);
    EXPECT_EQ(raw.arrBlockDevices, (std::vector<std::string>{"vda", "loop0"}));
    EXPECT_TRUE(raw.arrLinkSpeeds.empty()); // eth0 answered no speed
    ASSERT_EQ(raw.arrFs.size(), 1u);
    EXPECT_EQ(raw.arrFs[0].strMountPoint, "/mnt/my disk");
    EXPECT_TRUE(raw.arrFs[0].bValid);
    EXPECT_EQ(raw.arrFs[0].stats.nBavail, 40u);
    ASSERT_EQ(raw.arrProcesses.size(), 1u);
    EXPECT_EQ(raw.arrProcesses[0].strStat, "42 (==> x <==) S 1\n");
    EXPECT_EQ(raw.arrProcesses[0].nFdCount, 7);
}

TEST(CountersShellSource, TruncatedOutputIsAnError)
{
    CCollectRequest request;
    CRawSnapshot raw;
    std::string strError;
    EXPECT_FALSE(
        ParseCollectOutput("==> /proc/stat <==\ncpu  1 2 3 4 5 6 7 8\n", request, raw, strError));
    EXPECT_NE(strError.find("process count"), std::string::npos) << strError;
}

TEST(CountersShellSource, MountPointsAreQuotedInTheScript)
{
    CCollectRequest request;
    request.arrMountPoints = {"/mnt/a'b; touch /tmp/qv-counters-injected"};
    const std::string strScript = BuildCollectScript(request);
    EXPECT_NE(strScript.find("'/mnt/a'\\''b; touch /tmp/qv-counters-injected'"), std::string::npos)
        << strScript;
    CShellSource shell(std::make_unique<CLocalShellRunner>());
    CRawSnapshot raw;
    std::string strError;
    ASSERT_EQ(shell.Collect(request, raw, strError), ERROR_SUCCESS) << strError;
    EXPECT_NE(access("/tmp/qv-counters-injected", F_OK), 0);
}

} // namespace
} // namespace qv::pdh
