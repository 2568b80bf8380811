/*
 * Runs the monitor against test hosts in network namespaces reached over SSH. Some tests go
 * through the console entry point RunMonitorConsole and read its error stream; others drive a CPDH
 * object on its own thread and read the WM_HOST_STATUS messages kept by a recording target. The
 * CPDH tests follow one order: Setup, any options, StartThread, wait for status messages, check
 * the figures, then Disconnect and WaitIdle. Failure tests change a host's state through the hosts
 * script, and a guard's destructor undoes the change even when an assertion returns early.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "InventoryChange.h"
#include "MonitorWait.h"
#include "TestHosts.h"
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
// Namespace hosts over SSH, with a private HOME so that known_hosts is the test's own.
class RemoteMonitor : public ::testing::Test
{
protected:
    // ASSERT_TRUE returns from SetUp when the host list cannot be loaded, so the environment is
    // not redirected in that case. Settings are process-wide through GetSettings, so every test
    // sets them again instead of relying on what an earlier test left.
    void SetUp() override
    {
        std::string strError;
        ASSERT_TRUE(test::LoadTestHosts(m_hosts, strError)) << strError;
        // The third argument 1 overwrites any earlier value, so each test's HOME is its own fresh
        // temporary directory and SSH finds only the known_hosts that test wrote.
        setenv("HOME", m_home.Path().c_str(), 1);
        setenv("QUORVANE_CONFIG_DIR", m_home.Path().c_str(), 1);
        GetSettings().QueryInterval = 0;
        GetSettings().IgnoreMinorErrors = true;
    }
    test::CTestHosts m_hosts;
    test::CTempDir m_home;
};

// Runs the host console once and returns its exit code and error stream.
int RunConsoleOnce(const std::vector<std::string>& args, std::string& strErr)
{
    // Both streams are anonymous temporary files that vanish on fclose. Standard output is
    // captured only so the console has somewhere to write, and it is then thrown away.
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    int nExit = RunMonitorConsole(args, out, err);
    // The console leaves the position at the end of what it wrote; without the rewind, fread would
    // return 0 and strErr would stay empty.
    std::rewind(err);
    strErr.clear();
    char sz[4096];
    // The loop reads 4096-byte chunks until fread returns 0, so the whole error stream is kept,
    // whatever its length.
    for (size_t n; (n = std::fread(sz, 1, sizeof(sz), err)) > 0;)
        strErr.append(sz, n);
    std::fclose(out);
    std::fclose(err);
    return nExit;
}

// A TCP listener inside a test host's namespace that accepts and never says a word: a host
// whose SSH port answers without an SSH server behind it.
class CSilentListener
{
public:
    // The lambda copies the arguments with [=], so the thread keeps its own copies. The
    // constructor spins until Run sets m_bReady, which Run does whether or not the bind succeeded,
    // so Listening() gives the final outcome as soon as the constructor returns.
    CSilentListener(const std::string& strNamespace, const std::string& strAddress, int nPort)
    {
        m_thread = std::thread([=, this] { Run(strNamespace, strAddress, nPort); });
        while (!m_bReady)
            std::this_thread::yield();
    }
    // Run's loop polls with a 100 ms timeout, so it sees m_bStop within about that time and join
    // returns. The accepted connections stay open until then, so the client sees a live connection
    // that never sends anything.
    ~CSilentListener()
    {
        m_bStop = true;
        m_thread.join();
    }
    bool Listening() const { return m_bListening; }

private:
    // setns changes the namespace of the calling thread only, so the test's own thread stays in
    // its namespace while this one binds inside the host's.
    void Run(const std::string& strNamespace, const std::string& strAddress, int nPort)
    {
        // A thread may enter another network namespace on its own; its sockets stay there.
        int fdNs = open(("/var/run/netns/" + strNamespace).c_str(), O_RDONLY | O_CLOEXEC);
        // If the namespace file cannot be opened or setns fails, fd stays -1; setsockopt, bind and
        // listen then fail on it, and m_bListening ends up false.
        int fd = -1;
        if (fdNs >= 0 && setns(fdNs, CLONE_NEWNET) == 0)
            fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The namespace descriptor is no longer needed once the socket exists, because a socket
        // stays in the namespace it was created in.
        if (fdNs >= 0)
            close(fdNs);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(nPort));
        inet_pton(AF_INET, strAddress.c_str(), &addr.sin_addr);
        int nOne = 1;
        // SO_REUSEADDR lets the bind succeed on the port sshd has just released, even while its
        // old connections linger in TIME_WAIT.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &nOne, sizeof(nOne));
        // This is true only when the socket, bind and listen all succeed. If sshd still held the
        // port, bind would fail and the test's ASSERT on Listening() would stop it.
        m_bListening = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
                       listen(fd, 16) == 0;
        // m_bReady is stored after m_bListening, and both are sequentially consistent atomics, so
        // the waiting constructor always reads the settled m_bListening.
        m_bReady = true;
        // Accepted descriptors are kept and never read or written, so the peer waits for a
        // greeting that never comes.
        std::vector<int> arrAccepted;
        while (m_bListening && !m_bStop)
        {
            pollfd pfd{fd, POLLIN, 0};
            if (poll(&pfd, 1, 100) == 1)
                if (int fdConn = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); fdConn >= 0)
                    arrAccepted.push_back(fdConn);
        }
        for (int fdConn : arrAccepted)
            close(fdConn);
        if (fd >= 0)
            close(fd);
    }

    // m_bReady and m_bListening are written only by the listener thread; m_bStop is written only
    // by the destructor.
    std::atomic<bool> m_bReady{false};
    std::atomic<bool> m_bListening{false};
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};
} // namespace

TEST_F(RemoteMonitor, ChangedHostKeyIsRefusedAndTheNoticeSaysWhereItIsRecorded)
{
    // Host 2's key recorded for host 1, after a comment line.
    std::filesystem::create_directories(m_home / ".ssh");
    const std::string strKnown =
        "# kept as is\n" + m_hosts.strHost1 + " " + test::ReadFile(m_hosts.strHost2PubKey);
    test::WriteFile(m_home / ".ssh" / "known_hosts", strKnown);
    std::string strErr;
    // Exit code 1 marks a failed connection. The argument check in the other test file shows that
    // bad arguments give 2 instead.
    EXPECT_EQ(RunConsoleOnce({"--once", m_hosts.strHost1}, strErr), 1);
    // rfind with position 0 can only match at the start, so comparing with 0 checks that strErr
    // begins with the text.
    EXPECT_EQ(strErr.rfind("Failed to connect to host '", 0), 0u) << strErr;
    EXPECT_NE(strErr.find(m_hosts.strHost1 + ":22: host key changed (ssh-ed25519 SHA256:"),
              std::string::npos)
        << strErr;
    EXPECT_NE(strErr.find("offending ssh-ed25519 key in " +
                          (m_home / ".ssh" / "known_hosts").string() + ":2"),
              std::string::npos)
        << strErr;
    // The file is compared byte for byte, so the refusal must neither drop nor rewrite the
    // mismatched entry or the comment.
    EXPECT_EQ(test::ReadFile(m_home / ".ssh" / "known_hosts"), strKnown);
}

TEST_F(RemoteMonitor, HostWithoutAnSshGreetingIsWordedForWhatHappened)
{
    // The guard is declared before the listener, so it is destroyed after it. The listener's port
    // is therefore closed before sshd is started again.
    struct CSshdGuard
    {
        ~CSshdGuard() { test::RunTestHostsScript("sshd-start qv-host2"); }
    } guard;
    ASSERT_EQ(test::RunTestHostsScript("sshd-stop qv-host2"), 0);
    // The listener takes host 2's own address and SSH port inside its namespace, so the client
    // connects as usual but receives silence.
    CSilentListener listener("qv-host2", m_hosts.strHost2, m_hosts.nPort);
    ASSERT_TRUE(listener.Listening());
    std::string strErr;
    EXPECT_EQ(RunConsoleOnce({"--once", m_hosts.strHost2}, strErr), 1);
    EXPECT_EQ(strErr.rfind("Failed to connect to host '", 0), 0u) << strErr;
    EXPECT_NE(strErr.find(m_hosts.strHost2 + ":22: no SSH greeting"), std::string::npos) << strErr;
    // The notice must not contain the word "registry", so a missing greeting is not reported with
    // that wording.
    EXPECT_EQ(strErr.find("registry"), std::string::npos) << strErr;
}

TEST_F(RemoteMonitor, LinkThatVanishesEndsTheRunAndTheNextRunTakesTheNewSet)
{
    CRecordingMessageTarget target;
    CPDH pdh(nullptr, &target);
    pdh.Setup(m_hosts.strHost1, m_hosts.strUser, m_hosts.strPassword, true, false);
    // The helper receives a function that runs ip commands inside host 1's namespace and returns
    // the status from std::system.
    test::ExpectNextRunFollowsLinks(pdh, target,
                                    [](const std::string& strArgs)
                                    { return std::system(("ip -n qv-host1 " + strArgs).c_str()); });
}

TEST_F(RemoteMonitor, SamplesANamespaceHostWithItsCredentials)
{
    CRecordingMessageTarget target;
    CPDH pdh(nullptr, &target);
    pdh.Setup(m_hosts.strHost1, m_hosts.strUser, m_hosts.strPassword, true, false);
    pdh.EnableProcessList(true);
    ASSERT_TRUE(pdh.StartThread(SM_MONITOR));
    // This waits up to 30 seconds. On failure it prints the status text and m_nResult to show
    // where the run stopped.
    ASSERT_TRUE(target.WaitFor(WM_HOST_STATUS, 30000, 6))
        << pdh.GetStatusText() << " result " << pdh.m_nResult;
    EXPECT_TRUE(pdh.m_bValuesValid);
    EXPECT_EQ(pdh.m_nPort, CPDH::kTransportPort);
    EXPECT_GT(pdh.GetValue(CpuProcesses, 0), 0);
    EXPECT_GT(pdh.GetValue(MemUsed, 0), 0);
    EXPECT_GT(pdh.GetValue(Uptime, 0), 0);
    EXPECT_FALSE(pdh.GetOsName().empty());
    // The host's own sshd is among its processes.
    bool bSshd = false;
    // Every process is scanned; the OR keeps bSshd true once any name equals "sshd".
    for (size_t i = 0; i < pdh.GetProcessCount(); ++i)
        bSshd = bSshd || pdh.GetProcessName(i) == "sshd";
    EXPECT_TRUE(bSshd);
    // Disconnect is followed by WaitIdle, and the result must stay MR_OK, so ending a run on
    // request is not reported as a failure.
    pdh.Disconnect(false);
    ASSERT_TRUE(WaitIdle(pdh, target, 40000));
    EXPECT_EQ(pdh.m_nResult, MR_OK);
}

TEST_F(RemoteMonitor, WrongPasswordIsWordedAsAccessDenied)
{
    CRecordingMessageTarget target;
    CPDH pdh(nullptr, &target);
    // Only the password is wrong. The thread ends by itself, so WaitIdle returns without a
    // Disconnect.
    pdh.Setup(m_hosts.strHost2, m_hosts.strUser, "not-the-password", true, false);
    ASSERT_TRUE(pdh.StartThread(SM_MONITOR));
    ASSERT_TRUE(WaitIdle(pdh, target, 40000));
    EXPECT_EQ(pdh.m_nResult, MR_CONNECT);
    EXPECT_EQ(pdh.m_nPdhStatus, pdh::PDH_ACCESS_DENIED);
    // The last status message must be HS_FAILED, so the failure reaches the message target as well
    // as m_nResult.
    auto arr = target.MessagesWithId(WM_HOST_STATUS);
    ASSERT_FALSE(arr.empty());
    EXPECT_EQ(arr.back().nWParam, HS_FAILED);
}

TEST_F(RemoteMonitor, ConsoleReportsAnUnreachableHostAndExitsNonZero)
{
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    // strUnused names an address that the console is expected to fail to connect to, ending in
    // exit code 1.
    int nExit = RunMonitorConsole({"--once", m_hosts.strUnused}, out, err);
    std::rewind(err);
    char sz[1024] = {};
    // One byte of the buffer stays zero, so at most 1023 bytes are read; a longer message would be
    // cut short and fail the suffix check.
    size_t n = std::fread(sz, 1, sizeof(sz) - 1, err);
    std::fclose(out);
    std::fclose(err);
    EXPECT_EQ(nExit, 1);
    // The host keeps its dotted name or takes its reverse name; the wording is the same.
    std::string strErr(sz, n);
    EXPECT_EQ(strErr.rfind("Failed to connect to port 139, 445 or 22 on host '", 0), 0u) << strErr;
    // If nothing was written, size() - 3 wraps to a huge position, substr throws
    // std::out_of_range, and gtest records the test as failed.
    EXPECT_EQ(strErr.substr(strErr.size() - 3), "'.\n") << strErr;
}

TEST_F(RemoteMonitor, HostThatVanishesMidRunFailsAndIsRetriedUntilItIsBack)
{
    struct CLinkGuard
    {
        ~CLinkGuard() { test::RunTestHostsScript("link-up qv-host2"); }
    } guard;
    CRecordingMessageTarget target;
    CPDH pdh(nullptr, &target);
    pdh.Setup(m_hosts.strHost2, m_hosts.strUser, m_hosts.strPassword, true, false);
    // A reconnect delay of 1 is what makes the retry start a second after the failure, as the
    // comment below relies on.
    pdh.m_nReconnectDelay = 1;
    ASSERT_TRUE(pdh.StartThread(SM_MONITOR));
    ASSERT_TRUE(target.WaitFor(WM_HOST_STATUS, 30000, 5)) << pdh.GetStatusText();

    ASSERT_EQ(test::RunTestHostsScript("link-down qv-host2"), 0);
    // Sampling posts nothing more until the link is missed; the run then ends in one of the
    // sampling steps and the reconnect wait begins with HS_FAILED. The retry starts a second
    // later, so the result read now is the failed run's.
    ASSERT_TRUE(target.WaitFor(WM_HOST_STATUS, 40000, 6));
    int32_t nResult = pdh.m_nResult;
    // The failed result lies between MR_PROCESS_VALUES and MR_COLLECT1 inclusive, which is the
    // range of results for a run that ends in one of its sampling steps.
    EXPECT_LE(nResult, MR_COLLECT1);
    EXPECT_GE(nResult, MR_PROCESS_VALUES);
    EXPECT_EQ(target.MessagesWithId(WM_HOST_STATUS).back().nWParam, HS_FAILED);

    // Back on the network, a retry connects again by itself.
    size_t nBefore = target.MessagesWithId(WM_HOST_STATUS).size();
    ASSERT_EQ(test::RunTestHostsScript("link-up qv-host2"), 0);
    bool bValues = false;
    // 600 polls of 100 ms give the reconnect up to 60 seconds.
    for (int i = 0; i < 600 && !bValues; ++i)
    {
        auto arr = target.MessagesWithId(WM_HOST_STATUS);
        for (size_t k = nBefore; k < arr.size(); ++k)
            bValues = bValues || arr[k].nWParam == HS_VALUES_READY;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(bValues);
    pdh.Disconnect(false);
    ASSERT_TRUE(WaitIdle(pdh, target, 40000));
}

TEST_F(RemoteMonitor, ConsoleShowsLiveValuesOfANamespaceHost)
{
    // The password file ends in a newline, as a file written by hand would.
    test::WriteFile(m_home / "password", m_hosts.strPassword + "\n");
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    int nExit =
        RunMonitorConsole({"--once", "--interval", "0", "--user", m_hosts.strUser,
                           "--password-file", (m_home / "password").string(), m_hosts.strHost1},
                          out, err);
    std::rewind(out);
    char sz[4096] = {};
    // The same 4096-byte buffer serves both streams; each string takes only the n bytes just read,
    // so the first stream's leftovers never reach strErr.
    size_t n = std::fread(sz, 1, sizeof(sz) - 1, out);
    std::string strOut(sz, n);
    std::rewind(err);
    n = std::fread(sz, 1, sizeof(sz) - 1, err);
    std::string strErr(sz, n);
    std::fclose(out);
    std::fclose(err);
    EXPECT_EQ(nExit, 0) << strOut << strErr;
    // The header and the host's row with figures (a percentage and an uptime).
    auto nRow = strOut.find('\n');
    ASSERT_NE(nRow, std::string::npos);
    // Everything after the first newline is the host's row. "Up", " %" and "days" check for its
    // state, a percentage and an uptime.
    std::string strRow = strOut.substr(nRow + 1);
    EXPECT_NE(strRow.find("Up"), std::string::npos) << strOut;
    EXPECT_NE(strRow.find(" %"), std::string::npos) << strOut;
    EXPECT_NE(strRow.find("days"), std::string::npos) << strOut;
}
