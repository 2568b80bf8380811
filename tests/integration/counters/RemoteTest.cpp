// The counter service over SSH against the namespace hosts of scripts/testhosts: the whole
// counter set, the process counters, the registry view and every failure the monitor words.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "CounterTestUtil.h"
#include "TestHosts.h"
#include "TestSupport.h"
#include "common/Workstation.h"
#include "platform/ssh/SshShell.h"

namespace qv::pdh::test
{
namespace
{

using Clock = std::chrono::steady_clock;

// Fixture for every remote test. Google Test builds a new fixture per test, so each test gets its
// own temporary SSH directory, and a known_hosts written by one test never reaches another.
class CountersRemote : public ::testing::Test
{
protected:
    // Every test names hosts from the loaded host list, so a load failure stops the test before
    // anything else runs.
    void SetUp() override
    {
        std::string strError;
        ASSERT_TRUE(qv::test::LoadTestHosts(m_hosts, strError)) << strError;
        // Removes the agent socket so no SSH agent of the workstation takes part, leaving the
        // password in the credentials as the login these tests exercise.
        unsetenv("SSH_AUTH_SOCK");
        m_pathSshDir = m_tmp / "ssh";
        std::filesystem::create_directory(m_pathSshDir);
        // Owner-only mode, like an ordinary ~/.ssh directory.
        chmod(m_pathSshDir.c_str(), 0700);
    }

    // Password login with a 3000 ms timeout; the timeout tests allow this figure plus 2000 ms. An
    // empty argument means the host list's own password, so a test passes one only to make the
    // login fail.
    CMachineCredentials Credentials(const std::string& strPassword = "") const
    {
        CMachineCredentials credentials;
        credentials.strUser = m_hosts.strUser;
        credentials.strPassword = strPassword.empty() ? m_hosts.strPassword : strPassword;
        credentials.bUsePassword = true;
        credentials.nTimeoutMs = 3000;
        credentials.strSshDir = m_pathSshDir.string();
        return credentials;
    }

    // Measured on the steady clock, so a wall-clock change during a test cannot skew the timeout
    // checks.
    static long long ElapsedMs(Clock::time_point time)
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - time).count();
    }

    qv::test::CTestHosts m_hosts;
    qv::test::CTempDir m_tmp;
    // Set in SetUp; ChangedHostKeyStopsBeforeLoggingIn writes its known_hosts here before
    // connecting.
    std::filesystem::path m_pathSshDir;
};

// The host's files are read by the file reader, or, on a host without perl, by the shell.
class CountersRemoteWays : public CountersRemote, public ::testing::WithParamInterface<const char*>
{
};

// Each parameterised test runs twice: with the real perl, and with a perl command that does not
// exist, so the shell reads the files. The name generator labels the runs reader and shell by
// their index.
INSTANTIATE_TEST_SUITE_P(Perl, CountersRemoteWays, ::testing::Values("perl", "qv-no-such-perl"),
                         [](const ::testing::TestParamInfo<const char*>& info)
                         { return std::string(info.index == 0 ? "reader" : "shell"); });

TEST_P(CountersRemoteWays, WholeCounterSetAndEveryProcessCounter)
{
    CCounterService service;
    const std::string strHost = m_hosts.strHost1;
    // Guards against the host being treated as the workstation, which would test the local path
    // instead of SSH.
    ASSERT_FALSE(qv::IsWorkstation(strHost));
    CMachineCredentials credentials = Credentials();
    credentials.strPerl = GetParam();
    ASSERT_EQ(service.SetMachineCredentials(strHost.c_str(), credentials), ERROR_SUCCESS);
    ASSERT_EQ(service.ConnectMachine(strHost.c_str()), ERROR_SUCCESS)
        << service.MachineErrorText(strHost.c_str());

    CQueryHelper query(service);
    // The paths the monitor itself would add for this host; every one of them must be addable.
    const auto arrPaths = MonitorCounterPaths(service, strHost);
    std::vector<PDH_HCOUNTER> arr(arrPaths.size());
    for (std::size_t i = 0; i < arrPaths.size(); ++i)
        ASSERT_EQ(query.Add(arrPaths[i], arr[i]), ERROR_SUCCESS) << arrPaths[i];
    // The host's own network link, not the workstation's.
    EXPECT_NE(std::find(arrPaths.begin(), arrPaths.end(),
                        "\\\\" + strHost + "\\Network Interface(eth0)\\Bytes Received/sec"),
              arrPaths.end());

    // The process counters of the host's sshd, as the monitor's process list adds them.
    CQueryHelper processes(service);
    std::vector<PDH_HCOUNTER> arrProcess;
    for (const char* szCounter : s_arrProcessCounters)
    {
        // An empty slot is pushed first, so Add fills the vector's last element in place.
        arrProcess.push_back(nullptr);
        ASSERT_EQ(
            processes.Add("\\\\" + strHost + "\\Process(sshd#0)\\" + szCounter, arrProcess.back()),
            ERROR_SUCCESS)
            << szCounter;
    }
    // Two collections 300 ms apart, because rate counters such as Bytes Received/sec need two
    // samples before they give a value.
    for (int i = 0; i < 2; ++i)
    {
        ASSERT_EQ(query.Collect(), ERROR_SUCCESS) << service.MachineErrorText(strHost.c_str());
        ASSERT_EQ(processes.Collect(), ERROR_SUCCESS);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    for (std::size_t i = 0; i < arrPaths.size(); ++i)
        EXPECT_GE(query.Value(arr[i]), 0) << arrPaths[i];
    for (std::size_t i = 0; i < arrProcess.size(); ++i)
        EXPECT_GE(processes.Value(arrProcess[i]), 0) << s_arrProcessCounters[i];
    // Index 10 of s_arrProcessCounters is ID Process, as the trailing comment says; a running sshd
    // must have a process id above 1.
    EXPECT_GT(processes.Value(arrProcess[10]), 1); // ID Process

    // The namespace host shares the workstation's kernel: its memory figures are ours.
    PDH_HCOUNTER hCommitted = nullptr;
    CQueryHelper memory(service);
    ASSERT_EQ(memory.Add("\\\\" + strHost + "\\Memory\\Committed Bytes", hCommitted),
              ERROR_SUCCESS);
    ASSERT_EQ(memory.Collect(), ERROR_SUCCESS);
    // Committed_AS is given in kB and turned into bytes, e.g. 2,000,000 kB becomes 2,048,000,000
    // bytes.
    std::ifstream in("/proc/meminfo");
    std::string strKey, strUnit;
    double dPeer = 0, d = 0;
    while (in >> strKey >> d >> strUnit)
        if (strKey == "Committed_AS:")
            dPeer = d * 1024;
    // Memory moves between the two readings, so they may differ by up to 64 MiB.
    EXPECT_NEAR(memory.Value(hCommitted), dPeer, 64.0 * 1048576);
}

TEST_F(CountersRemote, RegistryViewOverSsh)
{
    CCounterService service;
    ASSERT_EQ(service.SetMachineCredentials(m_hosts.strHost1.c_str(), Credentials()),
              ERROR_SUCCESS);
    std::map<std::string, CRegValue> map;
    ASSERT_EQ(service.ReadRegistryKey(m_hosts.strHost1.c_str(),
                                      "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", map),
              REG_ERROR_SUCCESS);
    // The registry view answers a Windows key from the Linux host: ProductName carries the
    // distribution name.
    EXPECT_NE(map["ProductName"].strValue.find("Debian"), std::string::npos);
    // The host shares this kernel, so the local uname -r is its release. pop_back drops the
    // newline the command prints.
    std::string strRelease = CommandOutput("uname -r");
    strRelease.pop_back();
    // The two values joined by a dot must give back the whole release string, e.g. "6.1" + "." +
    // "0-18-amd64" for 6.1.0-18-amd64.
    EXPECT_EQ(map["CurrentVersion"].strValue + "." + map["CurrentBuildNumber"].strValue,
              strRelease);
}

TEST_F(CountersRemote, WrongPasswordIsAccessDenied)
{
    CCounterService service;
    ASSERT_EQ(
        service.SetMachineCredentials(m_hosts.strHost1.c_str(), Credentials("wrong-password")),
        ERROR_SUCCESS);
    // A rejected password is reported as access denied, not as an unreachable machine, both here
    // and in the registry's own error code below.
    EXPECT_EQ(service.ConnectMachine(m_hosts.strHost1.c_str()), PDH_ACCESS_DENIED);
    std::map<std::string, CRegValue> map;
    EXPECT_EQ(
        service.ReadRegistryKey(m_hosts.strHost1.c_str(), "HARDWARE\\DESCRIPTION\\System", map),
        REG_ERROR_ACCESS_DENIED);
    // The right credentials afterwards connect.
    ASSERT_EQ(service.SetMachineCredentials(m_hosts.strHost1.c_str(), Credentials()),
              ERROR_SUCCESS);
    // Setting the credentials again replaces the rejected ones, so the earlier denial does not
    // block this connect.
    EXPECT_EQ(service.ConnectMachine(m_hosts.strHost1.c_str()), ERROR_SUCCESS);
}

TEST_F(CountersRemote, ChangedHostKeyStopsBeforeLoggingIn)
{
    // host2's key recorded for host1: the key host1 shows has changed.
    const std::string strKnown =
        m_hosts.strHost1 + " " + qv::test::ReadFile(m_hosts.strHost2PubKey);
    // The line reads "host1 <host2's public key>", so the key host1 presents does not match the
    // recorded one.
    qv::test::WriteFile(m_pathSshDir / "known_hosts", strKnown);
    CCounterService service;
    ASSERT_EQ(service.SetMachineCredentials(m_hosts.strHost1.c_str(), Credentials()),
              ERROR_SUCCESS);
    EXPECT_EQ(service.ConnectMachine(m_hosts.strHost1.c_str()), PDH_CANNOT_CONNECT_MACHINE);
    EXPECT_NE(service.MachineErrorText(m_hosts.strHost1.c_str()).find("host key"),
              std::string::npos)
        << service.MachineErrorText(m_hosts.strHost1.c_str());
    // The file is unchanged byte for byte: the key host1 presents is not written over the recorded
    // one.
    EXPECT_EQ(qv::test::ReadFile(m_pathSshDir / "known_hosts"), strKnown);
}

TEST_F(CountersRemote, StoppedSshdIsNoMachineWithinTheTimeOut)
{
    CCounterService service;
    ASSERT_EQ(service.SetMachineCredentials(m_hosts.strHost2.c_str(), Credentials()),
              ERROR_SUCCESS);
    CQueryHelper query(service);
    PDH_HCOUNTER hUptime = nullptr;
    ASSERT_EQ(query.Add("\\\\" + m_hosts.strHost2 + "\\System\\System Up Time", hUptime),
              ERROR_SUCCESS);
    // This first collection opens the session that the sshd kill below breaks.
    ASSERT_EQ(query.Collect(), ERROR_SUCCESS);

    ASSERT_EQ(qv::test::RunTestHostsScript("sshd-kill qv-host2"), 0);
    const auto timeStart = Clock::now();
    EXPECT_EQ(query.Collect(), PDH_CSTATUS_NO_MACHINE);
    // The failure must come within the 3000 ms credential timeout plus 2000 ms of slack.
    EXPECT_LT(ElapsedMs(timeStart), 3000 + 2000);
    PDH_STATUS nStatus = 0;
    // After the failed collection the counter itself holds no valid data.
    query.Value(hUptime, &nStatus);
    EXPECT_EQ(nStatus, PDH_INVALID_DATA);
    // A new service with no earlier session also gets no machine on connect while sshd is down.
    CCounterService fresh;
    ASSERT_EQ(fresh.SetMachineCredentials(m_hosts.strHost2.c_str(), Credentials()), ERROR_SUCCESS);
    EXPECT_EQ(fresh.ConnectMachine(m_hosts.strHost2.c_str()), PDH_CSTATUS_NO_MACHINE);
    // Nonzero means the probe failed within its 1000 ms.
    EXPECT_NE(fresh.ProbeMachine(m_hosts.strHost2.c_str(), 1000), 0);
    ASSERT_EQ(qv::test::RunTestHostsScript("sshd-start qv-host2"), 0);

    // Back again: the same query collects through a new session.
    EXPECT_EQ(fresh.ProbeMachine(m_hosts.strHost2.c_str(), 1000), 0);
    // The query from before the kill collects again without being rebuilt.
    EXPECT_EQ(query.Collect(), ERROR_SUCCESS);
}

TEST_F(CountersRemote, SilentHostIsNoMachineWithinTheTimeOut)
{
    CCounterService service;
    ASSERT_EQ(service.SetMachineCredentials(m_hosts.strHost2.c_str(), Credentials()),
              ERROR_SUCCESS);
    ASSERT_EQ(service.ConnectMachine(m_hosts.strHost2.c_str()), ERROR_SUCCESS);
    // With the link down the host stays silent instead of refusing, so only the timeout can end
    // the wait.
    ASSERT_EQ(qv::test::RunTestHostsScript("link-down qv-host2"), 0);
    CQueryHelper query(service);
    PDH_HCOUNTER hUptime = nullptr;
    const auto timeStart = Clock::now();
    // Adding a counter needs the host, so the wait and the failure happen inside Add.
    const PDH_STATUS nAdd =
        query.Add("\\\\" + m_hosts.strHost2 + "\\Processor(0)\\% Processor Time", hUptime);
    const long long nMs = ElapsedMs(timeStart);
    // The link is restored before the checks, so a failed expectation cannot leave host2 down for
    // later tests.
    ASSERT_EQ(qv::test::RunTestHostsScript("link-up qv-host2"), 0);
    EXPECT_EQ(nAdd, PDH_CSTATUS_NO_MACHINE);
    EXPECT_LT(nMs, 3000 + 2000);
}

TEST_F(CountersRemote, ProcessThatEndsBetweenTwoCollections)
{
    // The namespace hosts share the workstation's processes: a child of ours is theirs too.
    qv::test::CTempDir dir;
    // The sleeper's process name is what the Process instance names below match.
    const pid_t nChild = StartNamedSleeper(dir.Path(), "qvendsremote");
    ASSERT_GT(nChild, 0);
    // Gives the new process time to show up in the host's process list.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    CCounterService service;
    const std::string strHost = m_hosts.strHost1;
    ASSERT_EQ(service.SetMachineCredentials(strHost.c_str(), Credentials()), ERROR_SUCCESS);
    CQueryHelper query(service);
    PDH_HCOUNTER hChild = nullptr;
    // Processes of one name are numbered #0, #1 and so on. The loop tries up to 50 and stops at
    // the one whose ID Process equals the child's pid, adding its Working Set. A failed Add ends
    // the walk early and leaves hChild null, so the assertion after the loop fails.
    for (int k = 0; k < 50 && hChild == nullptr; ++k)
    {
        PDH_HCOUNTER hId = nullptr;
        const std::string strPath =
            "\\\\" + strHost + "\\Process(qvendsremote#" + std::to_string(k) + ")\\";
        if (query.Add(strPath + "ID Process", hId) != ERROR_SUCCESS)
            break;
        ASSERT_EQ(query.Collect(), ERROR_SUCCESS);
        if (query.Value(hId) == nChild)
        {
            ASSERT_EQ(query.Add(strPath + "Working Set", hChild), ERROR_SUCCESS);
        }
    }
    ASSERT_NE(hChild, nullptr);
    ASSERT_EQ(query.Collect(), ERROR_SUCCESS);
    kill(nChild, SIGKILL);
    // Reaping the child makes sure its pid is gone before the next collection.
    waitpid(nChild, nullptr, 0);
    // The collection as a whole still succeeds; only the vanished instance's counter reports the
    // loss.
    ASSERT_EQ(query.Collect(), ERROR_SUCCESS);
    PDH_FMT_COUNTERVALUE value;
    EXPECT_EQ(service.GetFormattedCounterValue(hChild, PDH_FMT_LARGE, nullptr, &value),
              PDH_INVALID_DATA);
    // The counter's status tells the caller that the instance is gone, not that the machine is.
    EXPECT_EQ(value.CStatus, PDH_CSTATUS_NO_INSTANCE);
}

// Monitor threads of several hosts at once, two of them on the same host.
TEST_F(CountersRemote, ManyThreadsOverSsh)
{
    CCounterService service;
    for (const std::string& strHost : {m_hosts.strHost1, m_hosts.strHost2})
        ASSERT_EQ(service.SetMachineCredentials(strHost.c_str(), Credentials()), ERROR_SUCCESS);
    // Threads report failures through Fail, which appends to strFailures under the mutex, so the
    // final message lists every one of them.
    std::atomic<int> nFailures{0};
    std::mutex lock;
    std::string strFailures;
    auto Fail = [&](const std::string& strHost, const char* szStep, PDH_STATUS nStatus)
    {
        std::lock_guard guard(lock);
        strFailures += strHost + " " + szStep + " " + std::to_string(nStatus) + ": " +
                       service.MachineErrorText(strHost.c_str()) + "\n";
        ++nFailures;
    };
    std::vector<std::thread> arrThreads;
    // t % 3 picks host1, host2 or localhost, so each target gets two threads (t and t + 3), all
    // sharing one service.
    for (int t = 0; t < 6; ++t)
        arrThreads.emplace_back(
            [&, t]
            {
                const std::string strHost =
                    t % 3 == 0 ? m_hosts.strHost1 : (t % 3 == 1 ? m_hosts.strHost2 : "localhost");
                // Each thread builds its own query on the shared service.
                CQueryHelper query(service);
                PDH_HCOUNTER hCpu = nullptr, hMem = nullptr;
                PDH_STATUS nStatus =
                    query.Add("\\\\" + strHost + "\\Processor(_Total)\\% Processor Time", hCpu);
                if (nStatus == ERROR_SUCCESS)
                    nStatus = query.Add("\\\\" + strHost + "\\Memory\\Committed Bytes", hMem);
                if (nStatus != ERROR_SUCCESS)
                    return Fail(strHost, "add", nStatus);
                // All four collections run even after a failure, and each failure is counted.
                for (int i = 0; i < 4; ++i)
                    if ((nStatus = query.Collect()) != ERROR_SUCCESS)
                        Fail(strHost, "collect", nStatus);
                // A negative CPU value or a bad status on the last sample both count as one
                // failure.
                if (query.Value(hCpu, &nStatus) < 0 || nStatus != ERROR_SUCCESS)
                    Fail(strHost, "value", nStatus);
            });
    for (std::thread& thread : arrThreads)
        thread.join();
    EXPECT_EQ(nFailures.load(), 0) << strFailures;
}

} // namespace
} // namespace qv::pdh::test
