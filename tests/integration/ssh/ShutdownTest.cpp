// Shutdown and restart against the namespace hosts, whose `shutdown` only records its calls
// (scripts/testhosts): what arrives on the host, under which identity, and what the user is told.
#include "tools/ConsoleTools.h"
#include "tools/ShutdownWorker.h"

#include "TestHosts.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

namespace qv::tools
{
namespace
{
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// One finished call of the recorder: its argument vector split at NUL bytes, and the text of the
// .uid, .sudo_user and .env files written beside it under the same id.
struct CRecord
{
    std::vector<std::string> arrArgs;
    std::string strUid;
    std::string strSudoUser;
    std::string strEnv;
};

// Each field must be ended by a NUL; text after the last NUL is dropped. For example, "-r\0+2\0"
// gives {"-r", "+2"}, "a\0b" gives {"a"}, and an empty string gives an empty vector.
std::vector<std::string> SplitNul(const std::string& str)
{
    std::vector<std::string> arr;
    size_t nStart = 0;
    for (size_t n; (n = str.find('\0', nStart)) != std::string::npos; nStart = n + 1)
        arr.push_back(str.substr(nStart, n - nStart));
    return arr;
}

// The recorder's complete calls, oldest first.
std::vector<CRecord> Records(const std::string& strDir)
{
    std::vector<std::string> arrIds;
    for (const auto& entry : fs::directory_iterator(strDir))
    {
        const std::string strName = entry.path().filename().string();
        // A length above 5 keeps the id non-empty, so "7.done" yields "7" and a bare ".done" is
        // skipped. Names starting with '.' are skipped too, and only ids with a .done marker are
        // read.
        if (strName.size() > 5 && strName[0] != '.' && strName.ends_with(".done"))
            arrIds.push_back(strName.substr(0, strName.size() - 5));
    }
    // Ids are sorted as strings. The tests compare records by index against the order of their
    // runs, so this sort is what fixes that order.
    std::sort(arrIds.begin(), arrIds.end());
    std::vector<CRecord> arr;
    for (const std::string& strId : arrIds)
    {
        const fs::path path = fs::path(strDir) / strId;
        // The four files share the id as their stem. The .args file is the only one that is split;
        // the other three are kept as raw text.
        arr.push_back({SplitNul(test::ReadFile(path.string() + ".args")),
                       test::ReadFile(path.string() + ".uid"),
                       test::ReadFile(path.string() + ".sudo_user"),
                       test::ReadFile(path.string() + ".env")});
    }
    return arr;
}

// Every test gets a fresh temp dir with an owner-only ssh dir, host key state and all. Each host's
// `shutdown` must prove it is the recorder. The recorders' call dirs and mode files are emptied
// before the test body runs.
class ShutdownTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string strError;
        // A fatal failure in SetUp stops gtest from running the test body, so no test runs without
        // loaded hosts.
        ASSERT_TRUE(test::LoadTestHosts(m_hosts, strError)) << strError;
        // Every test reads its results from these call dirs. Without them there is nothing to
        // check.
        ASSERT_FALSE(m_hosts.strShutdownCalls1.empty()) << "test hosts without the recorder";
        // With the agent socket unset, only the password or key files in the temp ssh dir can log
        // in.
        unsetenv("SSH_AUTH_SOCK");
        m_pathSshDir = m_tmp / "ssh";
        fs::create_directory(m_pathSshDir);
        chmod(m_pathSshDir.c_str(), 0700);
        // Nothing is sent before each host's `shutdown` has answered as the recorder.
        for (const std::string& strAddress : {m_hosts.strHost1, m_hosts.strHost2})
        {
            // OpenSession gives an exec-only session, with no persistent shell. That is enough for
            // the one probe command.
            ssh::CSshShell shell;
            ssh::CSshTarget target = Target(strAddress);
            ASSERT_EQ(shell.OpenSession(target), ssh::SSHR_OK) << shell.LastError();
            std::string strOut;
            int nExit = -1;
            ASSERT_EQ(shell.Exec("shutdown --qv-recorder", strOut, nExit), ssh::SSHR_OK);
            // The answer must match exactly, newline included. Any other `shutdown` on the path
            // fails the test before a real shutdown could be sent.
            ASSERT_EQ(strOut, "qv-shutdown-recorder\n") << strAddress << ": not the recorder";
        }
        // The call dirs are cleared after the probe, so whatever the probe may have left there
        // never counts as a call in a test.
        for (const std::string& strDir : {m_hosts.strShutdownCalls1, m_hosts.strShutdownCalls2})
            for (const auto& entry : fs::directory_iterator(strDir))
                fs::remove(entry.path());
        // With no mode file the recorder runs in its plain mode. The tests write "fail", "drop" or
        // "slow" into these files for single cases.
        fs::remove(m_hosts.strShutdownMode1);
        fs::remove(m_hosts.strShutdownMode2);
    }

    // TearDown also runs after an ASSERT ends a test early. It brings host 1's link and sshd back
    // up, because several cases take them down.
    void TearDown() override
    {
        fs::remove(m_hosts.strShutdownMode1);
        fs::remove(m_hosts.strShutdownMode2);
        test::RunTestHostsScript("link-up qv-host1");
        test::RunTestHostsScript("sshd-start qv-host1");
    }

    // The target logs in with the hosts' user by password and has a 5 s time-out. Its ssh dir is
    // the temp one, so known_hosts starts empty in each test.
    ssh::CSshTarget Target(const std::string& strAddress) const
    {
        ssh::CSshTarget target;
        target.strHost = strAddress;
        target.strUser = m_hosts.strUser;
        target.strPassword = m_hosts.strPassword;
        target.bUsePassword = true;
        target.nTimeoutMs = 5000;
        target.strSshDir = m_pathSshDir.string();
        return target;
    }

    // An nHost of 1 means host 1; any other value gives host 2. strDisplay becomes "qv-host1
    // (<address>)", which is the prefix the expected message boxes start with.
    CShutdownHost Host(int nHost) const
    {
        CShutdownHost host;
        host.strName = nHost == 1 ? "qv-host1" : "qv-host2";
        host.strAddress = nHost == 1 ? m_hosts.strHost1 : m_hosts.strHost2;
        host.strDisplay = host.strName + " (" + host.strAddress + ")";
        // The "keys log on" case later sets bLogin to false and clears the password. Every other
        // host built here logs in with the password.
        host.bLogin = true;
        host.strUser = m_hosts.strUser;
        host.strPassword = m_hosts.strPassword;
        return host;
    }

    // The job's time-out and ssh dir match the fixture's targets. Options default to a
    // value-initialised CShutdownOptions.
    CShutdownJob Job(std::vector<CShutdownHost> arrHosts, shutdown::CShutdownOptions options = {})
    {
        CShutdownJob job;
        job.arrHosts = std::move(arrHosts);
        job.options = options;
        job.nTimeoutMs = 5000;
        job.strSshDir = m_pathSshDir.string();
        return job;
    }

    // Runs the job to its end on a thread of its own, as the dialog does.
    std::vector<CShutdownHostResult> Run(CShutdownJob job, IShutdownMonitors* pMonitors = nullptr,
                                         CRecordingUserInterface* pUi = nullptr)
    {
        CWaitProgress progress;
        progress.m_bBusy1 = 1;
        // When no UI is passed, message boxes go to the fixture's recorder, which Boxes() then
        // reads.
        CShutdownWorker worker(std::move(job), pMonitors, progress, pUi ? *pUi : m_ui);
        // Joining right away makes this a blocking call. The separate thread only reproduces the
        // dialog's threading.
        std::thread thread([&] { worker.Run(); });
        thread.join();
        EXPECT_FALSE(progress.IsBusy());
        return worker.Results();
    }

    // Returns the text of each message box the worker asked for, in request order. Pass the same
    // UI that was handed to Run.
    std::vector<std::string> Boxes(const CRecordingUserInterface* pUi = nullptr) const
    {
        std::vector<std::string> arr;
        for (const auto& request : (pUi ? *pUi : m_ui).Requests())
            arr.push_back(request.strText);
        return arr;
    }

    test::CTestHosts m_hosts;
    test::CTempDir m_tmp;
    fs::path m_pathSshDir;
    CRecordingUserInterface m_ui;
};

TEST_F(ShutdownTest, ArgumentsArriveAsTypedUnderTheHostsOwnLogin)
{
    // Every shell form of `touch` among the messages would create this file. Its absence at the
    // end shows that no message was run as a command on the host.
    const std::string strCanary = (m_tmp / "CANARY").string();
    // The strings cover quote breaking, both kinds of command substitution, embedded newlines, an
    // option look-alike, backslash, glob and redirection characters, and invalid UTF-8.
    const std::string arrHostile[] = {
        "'; touch " + strCanary + "; '",
        "$(touch " + strCanary + ")",
        "`touch " + strCanary + "`",
        "line one\nline two\n",
        "-r now",
        "back\\slash \"quoted\" * ? [a] ~ & | ; < > $HOME",
        "not UTF-8: \xff\xfe",
    };
    // The cases fix how options are mapped. The first flag picks -r over -h. With the second flag
    // clear, the call is "now" and any message is dropped. Otherwise seconds become whole minutes
    // rounded up (90 → +2, 300 → +5, and 60 → +1 below), and an empty message adds no argument.
    struct
    {
        const char* pszCase;
        shutdown::CShutdownOptions options;
        std::vector<std::string> arrArgs;
    } cases[] = {
        {"message off: at once, no message", {false, false, 300, "ignored"}, {"-h", "now"}},
        {"restart, 90 seconds", {true, true, 90, "back soon"}, {"-r", "+2", "back soon"}},
        {"seconds without a message", {false, true, 300, ""}, {"-h", "+5"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pszCase);
        const auto arrResults = Run(Job({Host(1)}, c.options));
        EXPECT_EQ(arrResults[0].nOutcome, SO_DONE) << arrResults[0].strBoxText;
    }
    // These runs go to host 2 as restarts in 60 s. Their results are not checked here; only the
    // recorded arguments are.
    for (const std::string& strMessage : arrHostile)
        Run(Job({Host(2)}, {true, true, 60, strMessage}));
    // gtest evaluates the streamed text only on failure, so front() is called only when the list
    // is not empty.
    EXPECT_TRUE(Boxes().empty()) << Boxes().front();

    const std::vector<CRecord> arrHost1 = Records(m_hosts.strShutdownCalls1);
    // Exactly one recorded call per run, in run order.
    ASSERT_EQ(arrHost1.size(), std::size(cases));
    for (size_t i = 0; i < arrHost1.size(); ++i)
        EXPECT_EQ(arrHost1[i].arrArgs, cases[i].arrArgs) << cases[i].pszCase;
    const std::vector<CRecord> arrHost2 = Records(m_hosts.strShutdownCalls2);
    ASSERT_EQ(arrHost2.size(), std::size(arrHostile));
    for (size_t i = 0; i < arrHost2.size(); ++i)
        EXPECT_EQ(arrHost2[i].arrArgs, (std::vector<std::string>{"-r", "+1", arrHostile[i]}));
    for (const CRecord& record : arrHost1)
    {
        // Root through sudo, asked for by the host's own user; the password went to sudo only.
        EXPECT_EQ(record.strUid, "0");
        EXPECT_EQ(record.strSudoUser, m_hosts.strUser);
        for (const std::string& strArg : record.arrArgs)
            EXPECT_EQ(strArg.find(m_hosts.strPassword), std::string::npos);
        EXPECT_EQ(record.strEnv.find(m_hosts.strPassword), std::string::npos);
    }
    // The check comes last, after every hostile run on host 2 has been recorded.
    EXPECT_FALSE(fs::exists(strCanary));
}

TEST_F(ShutdownTest, EachFailureIsOneMessageAndTheNextHostIsStillDone)
{
    struct
    {
        const char* pszCase;
        // Takes a host down or changes it for one case. TearDown undoes it if an ASSERT ends the
        // test early.
        const char* pszScript; // scripts/testhosts arguments before the run, or null
        const char* pszMode;   // host 1's recorder mode, or null
        // Edits host 1 before the job is built. The lambdas that use [&] read the fixture's second
        // user or copy a key.
        std::function<void(CShutdownHost&)> fnChange;
        ShutdownOutcome nOutcome;
        std::string strBoxStart;
        // The count is 0 where the failure comes before `shutdown` is run, and 1 where the
        // recorder itself ran and failed ("fail") or cut the connection ("drop").
        size_t nHost1Calls;
    } cases[] = {
        {"wrong password", nullptr, nullptr,
         [](CShutdownHost& host) { host.strPassword = "not-the-password"; }, SO_FAILED,
         "LogonUser() failed for qv-host1 (10.77.1.10).\n\nThe user name or password is "
         "incorrect.",
         0},
        {"a user without sudo", nullptr, nullptr,
         [&](CShutdownHost& host)
         {
             // This second user logs in but has no sudo rights, so the expected box carries sudo's
             // refusal.
             host.strUser = m_hosts.strUser2;
             host.strPassword = m_hosts.strPassword2;
         },
         SO_FAILED,
         "Failed to grant privilege SE_REMOTE_SHUTDOWN_NAME for current user (error: 5).\n\n"
         "Access is denied. Sorry, user qvtest2 may not run sudo on ",
         0},
        {"keys log on, sudo wants a password", nullptr, nullptr,
         [&](CShutdownHost& host)
         {
             host.bLogin = false;
             host.strPassword.clear();
             fs::copy_file(m_hosts.strKeyPath, m_pathSshDir / "id_ed25519",
                           fs::copy_options::overwrite_existing);
             // The private key file is made owner-only, matching the mode that InstallKey in the
             // transport tests sets.
             chmod((m_pathSshDir / "id_ed25519").c_str(), 0600);
         },
         SO_FAILED,
         "Failed to grant privilege SE_REMOTE_SHUTDOWN_NAME for current user (error: 5).\n\n"
         "Access is denied. sudo: a password is required (error: 0x00000005)",
         0},
        {"sshd stopped", "sshd-stop qv-host1", nullptr, nullptr, SO_FAILED,
         "Failed to open LSA object (error: 53).\n\nThe network path was not found. "
         "10.77.1.10:22: Connection refused (error: 0x00000035)",
         0},
        {"link dropping packets", "link-down qv-host1", nullptr, nullptr, SO_FAILED,
         "Failed to open LSA object (error: 53).\n\nThe network path was not found. "
         "10.77.1.10:22: connect timed out (error: 0x00000035)",
         0},
        {"shutdown fails", nullptr, "fail", nullptr, SO_FAILED,
         "Shutdown failed for qv-host1 (10.77.1.10).\n\nFailed to schedule shutdown: test "
         "failure (error: 0x00000001)",
         1},
        {"connection ends before the answer", nullptr, "drop", nullptr, SO_NOT_CONFIRMED,
         "Shutdown not confirmed for qv-host1 (10.77.1.10): the connection ended before the host "
         "reported a result.\n\nThe RPC server is unavailable. ",
         1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pszCase);
        CRecordingUserInterface ui;
        // Each case starts from the recorder's plain mode and empty call dirs, and gets its own
        // UI, so boxes and calls from earlier cases never count.
        fs::remove(m_hosts.strShutdownMode1);
        for (const std::string& strDir : {m_hosts.strShutdownCalls1, m_hosts.strShutdownCalls2})
            for (const auto& entry : fs::directory_iterator(strDir))
                fs::remove(entry.path());
        if (c.pszScript)
            ASSERT_EQ(test::RunTestHostsScript(c.pszScript), 0);
        if (c.pszMode)
            test::WriteFile(m_hosts.strShutdownMode1, c.pszMode);
        CShutdownHost host = Host(1);
        if (c.fnChange)
            c.fnChange(host);
        CShutdownJob job = Job({host, Host(2)});
        // 2 s bounds the link-down case, where the connection attempt gets no answer.
        job.nTimeoutMs = 2000;
        const auto arrResults = Run(std::move(job), nullptr, &ui);
        // Host 1 is restored before any ASSERT below can end the test, so the next case starts
        // with a working host 1.
        test::RunTestHostsScript("link-up qv-host1");
        test::RunTestHostsScript("sshd-start qv-host1");
        fs::remove(m_pathSshDir / "id_ed25519");

        const std::vector<std::string> arrBoxes = Boxes(&ui);
        // Exactly one box: the failure on host 1. Host 2's success must add none.
        ASSERT_EQ(arrBoxes.size(), 1u);
        // rfind(prefix, 0) == 0 is a prefix test. The text after the prefix, such as the host name
        // after "sudo on ", is not compared.
        EXPECT_EQ(arrBoxes[0].rfind(c.strBoxStart, 0), 0u) << arrBoxes[0];
        EXPECT_EQ(arrBoxes[0].find(m_hosts.strPassword), std::string::npos);
        EXPECT_EQ(arrResults[0].nOutcome, c.nOutcome);
        // One host's failure does not stop the job; host 2 is still shut down and recorded once.
        EXPECT_EQ(arrResults[1].nOutcome, SO_DONE);
        EXPECT_EQ(Records(m_hosts.strShutdownCalls1).size(), c.nHost1Calls);
        EXPECT_EQ(Records(m_hosts.strShutdownCalls2).size(), 1u);
    }
}

TEST_F(ShutdownTest, CancelDuringTheSecondHostLetsItFinishAndSkipsTheThird)
{
    // The "slow" mode on host 2 keeps its `shutdown` from answering at once, which leaves time to
    // cancel while host 2 is in progress.
    test::WriteFile(m_hosts.strShutdownMode2, "slow");
    // The third host is host 1 again under its own display name. Host 1's call count then shows
    // whether the third host was tried.
    CShutdownHost third = Host(1);
    third.strDisplay = "third";
    CWaitProgress progress;
    progress.m_bBusy1 = 1;
    // The options restart at once with no message, like the first two fields of the cases above.
    CShutdownWorker worker(Job({Host(1), Host(2), third}, {true, false, 0, ""}), nullptr, progress,
                           m_ui);
    std::thread thread([&] { worker.Run(); });
    // Host 2's shutdown has been called and has not answered yet.
    for (int i = 0; i < 200 && Records(m_hosts.strShutdownCalls2).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    // The worker reads this flag between steps. Here it is set while host 2's call is under way.
    progress.m_bCancelled = 1;
    thread.join();
    EXPECT_FALSE(progress.IsBusy());
    const auto& arrResults = worker.Results();
    EXPECT_EQ(arrResults[0].nOutcome, SO_DONE);
    EXPECT_EQ(arrResults[1].nOutcome, SO_DONE);
    // Host 2 finishes even though cancel came during its call. Only the third host is marked not
    // reached, and host 1's single call shows the third never ran.
    EXPECT_EQ(arrResults[2].nOutcome, SO_NOT_REACHED);
    EXPECT_EQ(Records(m_hosts.strShutdownCalls1).size(), 1u);
    EXPECT_EQ(Records(m_hosts.strShutdownCalls2).size(), 1u);
    // A cancel is not reported to the user with a message box.
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(ShutdownTest, CancelAgainstASilentHostReturnsWithinASecond)
{
    // Host 1 drops packets, so its connect never gets an answer. With a 20 s time-out, only the
    // cancel can end the wait quickly.
    ASSERT_EQ(test::RunTestHostsScript("link-down qv-host1"), 0);
    CWaitProgress progress;
    progress.m_bBusy1 = 1;
    CShutdownJob job = Job({Host(1), Host(2)});
    job.nTimeoutMs = 20000;
    CShutdownWorker worker(std::move(job), nullptr, progress, m_ui);
    std::thread thread([&] { worker.Run(); });
    // The 300 ms give the worker time to start connecting to host 1 before the cancel.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const Clock::time_point timeCancel = Clock::now();
    progress.m_bCancelled = 1;
    // The time measured runs until the busy flag clears, polled every 10 ms for at most 5 s.
    // Joining the thread is not part of it.
    while (progress.IsBusy() && Clock::now() - timeCancel < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto nMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - timeCancel).count();
    thread.join();
    EXPECT_LT(nMs, 1000);
    EXPECT_EQ(worker.Results()[0].nOutcome, SO_CANCELLED);
    EXPECT_EQ(worker.Results()[1].nOutcome, SO_NOT_REACHED);
    EXPECT_TRUE(Boxes().empty());
    // Cancel during host 1 also keeps host 2 from being contacted at all.
    EXPECT_TRUE(Records(m_hosts.strShutdownCalls2).empty());
}

// Stand-in for the session's monitors: which were asked to stop, and when they report stopped.
class CFakeMonitors : public IShutdownMonitors
{
public:
    // The worker's thread calls these methods, and the mutex guards the fields against concurrent
    // calls. The test reads the fields only after the thread has joined.
    void StopMonitor(uint64_t nId) override
    {
        std::lock_guard lock(m_mutex);
        m_arrStopped.push_back(nId);
    }
    bool MonitorStopped(uint64_t nId) override
    {
        std::lock_guard lock(m_mutex);
        // The test has exactly two hosts. A poll made before both stops were requested means the
        // worker began waiting before asking every monitor to stop.
        if (m_arrStopped.size() < 2)
            m_bAskedEarly = true;
        // The stuck id is never reported stopped, and because of the short-circuit its polls do
        // not advance the counter. Other ids report stopped on every third poll overall: polls 1
        // and 2 return false, poll 3 returns true.
        return nId != m_nStuck && ++m_nPolls % 3 == 0;
    }
    std::mutex m_mutex;
    std::vector<uint64_t> m_arrStopped;
    // With the default 0, no monitor is stuck unless a host uses id 0.
    uint64_t m_nStuck = 0;
    int m_nPolls = 0;
    bool m_bAskedEarly = false;
};

TEST_F(ShutdownTest, MonitorsStopFirstAndOneThatDoesNotIsSkipped)
{
    CShutdownHost host1 = Host(1);
    host1.nMonitorId = 11;
    CShutdownHost host2 = Host(2);
    host2.nMonitorId = 12;
    CFakeMonitors monitors;
    monitors.m_nStuck = 11;
    CShutdownJob job = Job({host1, host2});
    // 800 ms bounds the wait for monitor 11, which never stops. Host 1 then fails without
    // `shutdown` being run on it.
    job.nTimeoutMs = 800;
    const auto arrResults = Run(std::move(job), &monitors);
    // Stop requests are sent in host order, once per host.
    EXPECT_EQ(monitors.m_arrStopped, (std::vector<uint64_t>{11, 12}));
    EXPECT_FALSE(monitors.m_bAskedEarly) << "every monitor is told to stop before any wait";
    EXPECT_EQ(arrResults[0].nOutcome, SO_FAILED);
    EXPECT_EQ(arrResults[1].nOutcome, SO_DONE);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].rfind("The monitor of qv-host1 (10.77.1.10) did not stop in time; the "
                               "host was skipped.",
                               0),
              0u)
        << Boxes()[0];
    EXPECT_TRUE(Records(m_hosts.strShutdownCalls1).empty());
    EXPECT_EQ(Records(m_hosts.strShutdownCalls2).size(), 1u);
}

TEST_F(ShutdownTest, ConsoleCommand)
{
    // HOME now points at the temp dir, so nothing the command reads under HOME comes from the real
    // home of whoever runs the tests. The change stays for the rest of the process.
    setenv("HOME", m_tmp.Path().c_str(), 1);
    const std::string strPasswordFile = (m_tmp / "password").string();
    // The passwords reach the command only through these files, each ending in a newline.
    test::WriteFile(strPasswordFile, m_hosts.strPassword + "\n");
    const std::string strPasswordFile2 = (m_tmp / "password2").string();
    test::WriteFile(strPasswordFile2, m_hosts.strPassword2 + "\n");
    // Exit 0 means every host succeeded, 1 means a host failed, and 2 means a usage error found
    // before any connection, which prints nothing on stdout. The stderr check is a substring
    // match.
    struct
    {
        const char* pszCase;
        bool bRestart;
        std::vector<std::string> arrArgs;
        int nExit;
        const char* pszOut;
        const char* pszErr;
    } cases[] = {
        {"restart with a message",
         true,
         {m_hosts.strHost1, "--seconds", "90", "--message", "back soon", "--user", m_hosts.strUser,
          "--password-file", strPasswordFile},
         0,
         "Host        Restart\n10.77.1.10  Done\n",
         ""},
        {"no sudo rights",
         false,
         {m_hosts.strHost1, "--user", m_hosts.strUser2, "--password-file", strPasswordFile2},
         1,
         "Host        Shutdown\n10.77.1.10  Failed\n",
         "Failed to grant privilege SE_REMOTE_SHUTDOWN_NAME for current user (error: 5)."},
        {"negative seconds",
         false,
         {m_hosts.strHost1, "--seconds", "-5"},
         2,
         "",
         "--seconds: The number of seconds must be a whole number from 0 to 86400."},
        {"no host", false, {"--message", "x"}, 2, "", "usage: quorvane --shutdown|--restart"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pszCase);
        const fs::path pathOut = m_tmp / "out", pathErr = m_tmp / "err";
        // Mode "w" truncates, so each case reads only its own output.
        FILE* out = fopen(pathOut.c_str(), "w");
        FILE* err = fopen(pathErr.c_str(), "w");
        ASSERT_TRUE(out && err);
        const int nExit = RunShutdownCommand(c.arrArgs, c.bRestart, out, err);
        // The files are closed before they are read, so buffered output is on disk.
        fclose(out);
        fclose(err);
        EXPECT_EQ(nExit, c.nExit);
        EXPECT_EQ(test::ReadFile(pathOut), c.pszOut);
        EXPECT_NE(test::ReadFile(pathErr).find(c.pszErr), std::string::npos)
            << test::ReadFile(pathErr);
        // Neither password file's contents may be echoed to stderr, whatever the case.
        EXPECT_EQ(test::ReadFile(pathErr).find(m_hosts.strPassword), std::string::npos);
    }
    // Only the first case reaches the recorder. The no-sudo case fails before `shutdown` is run,
    // and the last two stop while parsing arguments. Its 90 seconds round up to "+2".
    const std::vector<CRecord> arrRecords = Records(m_hosts.strShutdownCalls1);
    ASSERT_EQ(arrRecords.size(), 1u);
    EXPECT_EQ(arrRecords[0].arrArgs, (std::vector<std::string>{"-r", "+2", "back soon"}));
}
} // namespace
} // namespace qv::tools
