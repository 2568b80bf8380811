/*
 * Runs the monitor against the local workstation over loopback with no credentials, both through
 * CPDH and through RunMonitorConsole. Sampled figures are compared with what the system reports
 * itself, such as the online CPU count from sysconf and the seconds in /proc/uptime. The console
 * tests also check that bad arguments and unbounded password files are refused with exit code 2,
 * and that the table's columns line up. The fixture gives each test a private config directory and
 * sets the shared settings again.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "InventoryChange.h"
#include "MonitorWait.h"
#include "TestSupport.h"
#include "common/MessageTarget.h"
#include "common/Messages.h"
#include "console/MonitorConsole.h"
#include "monitor/PDH.h"
#include "settings/Settings.h"

using namespace qv;
using qv::test::WaitIdle;

namespace
{
// The first number in /proc/uptime is the seconds since boot. If the file cannot be read, the
// result stays 0 and the uptime comparison fails.
double ProcUptime()
{
    std::ifstream in("/proc/uptime");
    double d = 0;
    in >> d;
    return d;
}

class WorkstationMonitor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("QUORVANE_CONFIG_DIR", m_dir.Path().c_str(), 1);
        GetSettings().QueryInterval = 0;
        GetSettings().IgnoreMinorErrors = true;
    }
    test::CTempDir m_dir;
};
} // namespace

TEST_F(WorkstationMonitor, SamplesTheWorkstationsOwnFigures)
{
    CRecordingMessageTarget target;
    CPDH pdh(nullptr, &target);
    pdh.Setup("127.0.0.1", "", "", false, false);
    // GetProcessValue below is compared with a byte count, so the chosen counter is read as bytes.
    pdh.SetCounterIndex(180); // Working Set
    pdh.EnableProcessList(true);
    ASSERT_TRUE(pdh.StartThread(SM_MONITOR));
    ASSERT_TRUE(target.WaitFor(WM_HOST_STATUS, 20000, 5)) << pdh.GetStatusText();
    ASSERT_TRUE(target.WaitFor(WM_HOST_STATUS, 20000, 6));
    ASSERT_TRUE(pdh.m_bValuesValid) << "result " << pdh.m_nResult;

    long nCpus = sysconf(_SC_NPROCESSORS_ONLN);
    // There is one name per online CPU plus one more entry; on a 4-CPU machine the list holds 5
    // names.
    EXPECT_EQ(pdh.GetCpuNames().size(), static_cast<size_t>(nCpus) + 1);
    EXPECT_GE(pdh.GetValue(CpuLoad, 0), 0);
    EXPECT_LE(pdh.GetValue(CpuLoad, 0), 100);
    EXPECT_GT(pdh.GetValue(CpuProcesses, 0), 1);
    // Each process has at least one thread, so the thread count can never be below the process
    // count.
    EXPECT_GE(pdh.GetValue(CpuThreads, 0), pdh.GetValue(CpuProcesses, 0));
    EXPECT_GT(pdh.GetValue(MemUsed, 0), 0);
    // The allowed gap of 5 seconds covers the time between sampling and this read of /proc/uptime.
    EXPECT_NEAR(static_cast<double>(pdh.GetValue(Uptime, 0)), ProcUptime(), 5.0);
    EXPECT_GT(pdh.GetDiskNames().size(), 1u);
    EXPECT_GT(pdh.GetValue(DiskFree, 0), 0);
    EXPECT_FALSE(pdh.GetOsName().empty());
    EXPECT_FALSE(pdh.GetOsVersion().empty());
    EXPECT_TRUE(pdh.m_bProcessListValid);
    EXPECT_GT(pdh.GetProcessCount(), 3u);
    // This test's own process shows with a working set of at least a megabyte.
    bool bFound = false;
    // Only the start of the name is compared. 15 characters is the most Linux keeps of a command
    // name, so the match still holds if the reported name is cut short. 1024 * 1024 is one
    // mebibyte in bytes.
    for (size_t i = 0; i < pdh.GetProcessCount(); ++i)
        if (pdh.GetProcessName(i).rfind("qv_monitor_work", 0) == 0)
            bFound = bFound || pdh.GetProcessValue(i) > 1024 * 1024;
    EXPECT_TRUE(bFound);

    pdh.Disconnect(false);
    ASSERT_TRUE(WaitIdle(pdh, target));
    EXPECT_EQ(pdh.m_nResult, MR_OK);
}

TEST_F(WorkstationMonitor, ConsolePrintsOneTableAndExitsZero)
{
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    int nExit = RunMonitorConsole({"--once", "--interval", "0", "127.0.0.1"}, out, err);
    // The lambda closes the file after reading it, so each stream is read exactly once.
    auto read = [](FILE* f)
    {
        std::rewind(f);
        std::string str;
        char sz[4096];
        while (size_t n = std::fread(sz, 1, sizeof(sz), f))
            str.append(sz, n);
        std::fclose(f);
        return str;
    };
    std::string strOut = read(out), strErr = read(err);
    EXPECT_EQ(nExit, 0) << strErr;
    EXPECT_EQ(strOut.rfind("Host", 0), 0u) << strOut;
    // One header and one host row; the dotted name may have become the workstation's name.
    EXPECT_EQ(std::count(strOut.begin(), strOut.end(), '\n'), 2) << strOut;
    EXPECT_NE(strOut.find("  Up  "), std::string::npos) << strOut;
}

TEST(MonitorConsoleUsage, BadArgumentsAreRefused)
{
    // In order, the cases are: no arguments, no host, a missing interval value, a non-numeric
    // interval, an unknown option, and a password file that does not exist, without and with
    // --user. Each must give exit code 2.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--once"},
        {"--interval"},
        {"--interval", "x", "h"},
        {"--bogus", "h"},
        {"--password-file", "/nonexistent", "h"},
        {"--user", "u", "--password-file", "/nonexistent/file", "h"},
    };
    for (const auto& args : cases)
    {
        FILE* err = std::tmpfile();
        EXPECT_EQ(RunMonitorConsole(args, stdout, err), 2);
        std::fclose(err);
    }
}

TEST_F(WorkstationMonitor, LinkThatVanishesEndsTheRunAndTheNextRunTakesTheNewSet)
{
    CRecordingMessageTarget target;
    CPDH pdh(nullptr, &target);
    pdh.Setup("127.0.0.1", "", "", false, false);
    // Here the ip commands run in the test process's own namespace, so the links of the machine
    // running the test are changed.
    test::ExpectNextRunFollowsLinks(pdh, target,
                                    [](const std::string& strArgs)
                                    { return std::system(("ip " + strArgs).c_str()); });
}

// The inputs that once hung or filled the memory: each is refused with what and why, unread.
TEST(MonitorConsoleUsage, EmptyIntervalAndUnboundedPasswordFilesAreRefused)
{
    // Opening a FIFO with no writer would block and /dev/zero never ends, so both must be refused
    // without being read. The 4097-byte file is one byte over the 4096 limit, and a file holding
    // only a newline has no password.
    test::CTempDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    test::WriteFile(dir / "large", std::string(4097, 'p'));
    test::WriteFile(dir / "empty", "\n");
    const struct
    {
        std::vector<std::string> args;
        std::string strError;
    } arrCases[] = {
        {{"--interval", "", "h"}, "--interval takes whole seconds"},
        {{"--user", "u", "--password-file", "/dev/zero", "h"}, "/dev/zero: a device, not read"},
        {{"--user", "u", "--password-file", (dir / "fifo").string(), "h"},
         (dir / "fifo").string() + ": a pipe, not read"},
        {{"--user", "u", "--password-file", (dir / "large").string(), "h"},
         (dir / "large").string() + ": larger than 4096 bytes, not read"},
        {{"--user", "u", "--password-file", (dir / "empty").string(), "h"}, "holds no password"},
    };
    for (const auto& c : arrCases)
    {
        FILE* err = std::tmpfile();
        EXPECT_EQ(RunMonitorConsole(c.args, stdout, err), 2) << c.strError;
        std::rewind(err);
        char sz[1024] = {};
        // The string is built from exactly the bytes fread returned, so a short or empty error
        // stream gives a short or empty string, not garbage.
        std::string strErr(sz, std::fread(sz, 1, sizeof(sz) - 1, err));
        std::fclose(err);
        EXPECT_NE(strErr.find(c.strError), std::string::npos) << strErr;
    }
}

TEST(MonitorConsoleTable, ColumnsAlign)
{
    // "longhostname" is 12 characters and the columns are separated by 2 spaces, so the first
    // column is 14 wide: "a" is followed by 13 spaces before "Failed".
    std::vector<CConsoleRow> rows = {{{"a", "Failed", "-"}},
                                     {{"longhostname", "Querying...", "7 %"}}};
    std::string str = RenderConsoleTable(rows);
    auto nFirst = str.find('\n');
    auto nSecond = str.find('\n', nFirst + 1);
    // This takes the text between the first and second newlines, which is the first data row after
    // the header.
    std::string strRow1 = str.substr(nFirst + 1, nSecond - nFirst - 1);
    EXPECT_EQ(strRow1.rfind("a             Failed", 0), 0u) << str;
    EXPECT_NE(str.find("longhostname  Querying..."), std::string::npos) << str;
}
