// The remote path's collection script and the cutting of its output, run with the local /bin/sh
// on this machine's real files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "platform/counters/LocalSource.h"
#include "platform/counters/Sample.h"
#include "platform/counters/ShellSource.h"

namespace qv::pdh
{
namespace
{

// The hosts' shell is bash in POSIX mode where present (files read by the built-in), else sh
// (files printed by head); where the host has perl, the file reader takes every collection
// that needs no stat -f.
struct CWay
{
    const char* szName;
    const char* szShell;
    bool bReader;
};

void PrintTo(const CWay& way, std::ostream* pStream)
{
    *pStream << way.szName;
}

class CountersShellSourceShells : public ::testing::TestWithParam<CWay>
{
protected:
    // The source, and how many collections its runner answered with the reader.
    CShellSource MakeSource()
    {
        auto pRunner = std::make_unique<CLocalShellRunner>(GetParam().szShell, GetParam().bReader);
        m_pRunner = pRunner.get();
        return CShellSource(std::move(pRunner));
    }
    int Reads() const { return m_pRunner->Reads(); }

private:
    CLocalShellRunner* m_pRunner = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Shells, CountersShellSourceShells,
                         ::testing::Values(CWay{"sh", "/bin/sh", false},
                                           CWay{"bash", "/bin/bash --posix --norc --noprofile",
                                                false},
                                           CWay{"reader", "/bin/sh", true}),
                         [](const ::testing::TestParamInfo<CWay>& info)
                         { return std::string(info.param.szName); });

TEST_P(CountersShellSourceShells, ScriptOutputGivesTheSameSnapshotAsTheLocalFiles)
{
    CCollectRequest request;
    request.arrMountPoints = {"/", "/no/such/mount"};
    request.bLinkSpeeds = true;
    request.bProcesses = true;
    request.arrPids = {1, getpid(), 999999999};
    request.bProcStatus = request.bProcIo = request.bProcFd = true;

    CShellSource shell = MakeSource();
    CLocalSource local;
    CRawSnapshot rawShell, rawLocal;
    std::string strError;
    ASSERT_EQ(shell.Connect(strError), ERROR_SUCCESS) << strError;
    // The first collection asks for free space (the shell's), the second repeats it.
    ASSERT_EQ(shell.Collect(request, rawShell, strError), ERROR_SUCCESS) << strError;
    EXPECT_EQ(Reads(), 0);
    ASSERT_EQ(shell.Collect(request, rawShell, strError), ERROR_SUCCESS) << strError;
    EXPECT_EQ(Reads(), GetParam().bReader ? 1 : 0);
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
    CShellSource shell = MakeSource();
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
        EXPECT_EQ(Reads(), GetParam().bReader ? nRun : 0);
    }
}

TEST_P(CountersShellSourceShells, EveryProcessWhenNoPidsAreNamed)
{
    CCollectRequest request;
    request.bProcesses = true;
    CShellSource shell = MakeSource();
    CRawSnapshot raw;
    std::string strError;
    ASSERT_EQ(shell.Connect(strError), ERROR_SUCCESS) << strError;
    ASSERT_EQ(shell.Collect(request, raw, strError), ERROR_SUCCESS) << strError;
    // The shell and its tail are counted too; both have ended by now.
    EXPECT_GE(static_cast<int>(raw.arrProcesses.size()), raw.nProcessCount - 3);
    EXPECT_TRUE(std::any_of(raw.arrProcesses.begin(), raw.arrProcesses.end(),
                            [](const CRawProcess& p) { return p.nPid == getpid(); }));
    EXPECT_EQ(Reads(), GetParam().bReader ? 1 : 0);
}

// A monitor's main query asks for free space, its process list does not: taking turns, only the
// first collection runs stat -f (the shell's), the rest are the reader's.
TEST(CountersShellSource, QueriesWithoutFreeSpaceKeepTheFreeSpaceFigures)
{
    auto pRunner = std::make_unique<CLocalShellRunner>("/bin/sh", true);
    const CLocalShellRunner& runner = *pRunner;
    CShellSource shell(std::move(pRunner));
    CCollectRequest main, processes;
    main.arrMountPoints = {"/"};
    processes.bProcesses = true;
    processes.arrPids = {getpid()};
    std::string strError;
    ASSERT_EQ(shell.Connect(strError), ERROR_SUCCESS) << strError;
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        CRawSnapshot raw;
        ASSERT_EQ(shell.Collect(main, raw, strError), ERROR_SUCCESS) << strError;
        ASSERT_EQ(raw.arrFs.size(), 1u);
        EXPECT_TRUE(raw.arrFs[0].bValid);
        ASSERT_EQ(shell.Collect(processes, raw, strError), ERROR_SUCCESS) << strError;
        EXPECT_EQ(raw.arrProcesses.size(), 1u);
    }
    EXPECT_EQ(runner.Reads(), 5);
}

// The reader's items on a small tree: globs expanded per component as sh does (sorted, no dot
// names, regular-expression characters literal), files that cannot be opened left out, a key
// filter, and directory counts.
TEST(CountersFileReader, ItemsAnswerAsTheShellScriptWould)
{
    char szDir[] = "/tmp/qv-reader-XXXXXX";
    ASSERT_NE(mkdtemp(szDir), nullptr);
    const std::string D = szDir;
    const std::pair<const char*, const char*> arrFiles[] = {
        {"a", "A\n"},
        {"b", "B"},
        {".h", "H\n"},
        {"p+q(1)", "P\n"},
        {"1/stat", "1 (x)\n"},
        {"22/stat", "22 (y)\n"},
        {"x/stat", "x\n"},
        {"1/fd/0", ""},
        {"1/fd/1", ""},
        {"1/fd/2", ""},
        {"k", "K1 1\nK2 2\nK10 3\nK1x 4\nK3 5"}};
    for (const auto& [szName, szText] : arrFiles)
    {
        const std::string strPath = D + "/" + szName;
        for (std::size_t n = strPath.find('/', D.size() + 1); n != std::string::npos;
             n = strPath.find('/', n + 1))
            mkdir(strPath.substr(0, n).c_str(), 0700);
        FILE* pFile = fopen(strPath.c_str(), "w");
        ASSERT_NE(pFile, nullptr) << strPath;
        fputs(szText, pFile);
        fclose(pFile);
    }
    mkdir((D + "/22/fd").c_str(), 0700);
    mkdir((D + "/3").c_str(), 0700); // a process without the files asked for

    const std::pair<std::string, std::string> arrCases[] = {
        {D + "/a", "\n==> D/a <==\nA\n"},
        {D + "/b " + D + "/missing " + D + "/a", "\n==> D/b <==\nB\n==> D/a <==\nA\n"},
        {D + "/[0-9]*/stat", "\n==> D/1/stat <==\n1 (x)\n\n==> D/22/stat <==\n22 (y)\n"},
        {D + "/[ab]", "\n==> D/a <==\nA\n\n==> D/b <==\nB"},
        {D + "/*(1)", "\n==> D/p+q(1) <==\nP\n"},
        {D + "/*h", ""},
        {D + "/.h", "\n==> D/.h <==\nH\n"},
        {D + "/k=K1,K3", "\n==> D/k <==\nK1 1\nK3 5"},
        {D + "/k=K1*", "\n==> D/k <==\nK1 1\nK10 3\nK1x 4\n"},
        {D + "/k=K.,*2", "\n==> D/k <==\nK2 2\n"},
        {"@fd=" + D + "/[0-9]*/fd," + D + "/9/fd", "\n==> @fd <==\nD/1 3\nD/22 0\nD/9 0\n"},
        {"@count", ""}, // checked below: only its form
    };
    CLocalShellRunner runner("/bin/sh", true);
    for (const auto& [strItems, strExpected] : arrCases)
    {
        SCOPED_TRACE(strItems);
        std::string strOutput, strError;
        PDH_STATUS nStatus = PDH_NO_DATA;
        ASSERT_TRUE(runner.Read(strItems, strOutput, nStatus, strError));
        ASSERT_EQ(nStatus, ERROR_SUCCESS) << strError;
        if (strItems == "@count")
        {
            const std::string strHeader = "\n==> @count <==\n";
            ASSERT_TRUE(strOutput.starts_with(strHeader)) << strOutput;
            EXPECT_GT(std::atoi(strOutput.c_str() + strHeader.size()), 1) << strOutput;
            continue;
        }
        std::string strWant = strExpected;
        for (std::size_t n = 0; (n = strWant.find("D/", n)) != std::string::npos; n += D.size())
            strWant.replace(n, 1, D);
        EXPECT_EQ(strOutput, strWant);
    }
    std::filesystem::remove_all(D);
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
