/*
 * Starts copies of the built program against one temporary home and checks that a later copy hands
 * its argument to the first copy and ends with no output of its own. The argument is resolved
 * against the later copy's working directory. The first copy is either the program, which prints
 * kReady while it waits for SIGTERM and stores the last received session on termination, or this
 * test process holding the CInstanceChecker lock. A window copy under Qt's offscreen platform is
 * followed through the socket it creates and an inotify watch on the session file it reads.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>

#include <fstream>
#include <mutex>

#include "ProgramRun.h"
#include "TestSupport.h"
#include "app/AppInfo.h"
#include "app/InstanceChecker.h"
#include "app/Startup.h"
#include "common/Version.h"
#include "platform/registry/RegistryKey.h"
#include "platform/registry/RegistryStore.h"
#include "settings/RegistryPaths.h"

using namespace qv;

namespace
{
// Fixes the executable to the built program and passes the rest, arrEnv included, on to
// CProgramRun.
class CProgram : public qv::test::CProgramRun
{
public:
    CProgram(const std::filesystem::path& pathHome, const std::vector<std::string>& arrArgs,
             const std::filesystem::path& pathOutput, const std::filesystem::path& pathCwd,
             const std::vector<std::string>& arrEnv = {})
        : CProgramRun(QV_QUORVANE_EXE, pathHome, arrArgs, pathOutput, pathCwd, arrEnv)
    {
    }
};
using qv::test::WaitForText;

constexpr int kStartTimeoutMs = 30000;
// Text the first copy prints once it is started and waiting; tests wait for it before starting a
// second copy.
constexpr const char* kReady = "waiting for SIGTERM";

class TwoProcessTest : public ::testing::Test
{
protected:
    // The run directory holds what CInstanceChecker uses, the hand-over socket included.
    void SetUp() override { std::filesystem::create_directories(m_dir / "run"); }
    std::filesystem::path Output(const char* pszName) const { return m_dir / pszName; }

    qv::test::CTempDir m_dir;
};
} // namespace

TEST_F(TwoProcessTest, VersionIsPrinted)
{
    CProgram program(m_dir.Path(), {"--version"}, Output("version.txt"), m_dir.Path());
    ASSERT_TRUE(program.Started());
    EXPECT_EQ(program.Wait(kStartTimeoutMs), 0);
    // The whole output must match, trailing newline included.
    EXPECT_EQ(qv::test::ReadFile(Output("version.txt")), "Quorvane 1.4.2\n");
}

TEST_F(TwoProcessTest, SecondCopyHandsItsArgumentToTheFirstAndEnds)
{
    std::filesystem::create_directories(m_dir / "work");
    // The first copy works in work/ while the second copy works in the home directory, so the two
    // copies resolve a relative path to different files.
    CProgram first(m_dir.Path(), {"first.qvf"}, Output("first.txt"), m_dir / "work");
    ASSERT_TRUE(first.Started());
    // A second copy started before this text appears could itself become the first copy.
    ASSERT_TRUE(WaitForText(Output("first.txt"), kReady, kStartTimeoutMs))
        << qv::test::ReadFile(Output("first.txt"));
    EXPECT_NE(qv::test::ReadFile(Output("first.txt")).find("open session first.qvf"),
              std::string::npos);
    // A first run without a window leaves the file-type question to the window.
    EXPECT_EQ(qv::test::ReadFile(Output("first.txt")).find(kMsgAssociate), std::string::npos);

    // A relative path reaches the first copy as the path the second copy meant.
    CProgram second(m_dir.Path(), {"lab sessions/site.qvf"}, Output("second.txt"), m_dir.Path());
    // The second copy exits with code 0 once its argument has been handed over.
    EXPECT_EQ(second.Wait(kStartTimeoutMs), 0) << qv::test::ReadFile(Output("second.txt"));
    // "lab sessions/site.qvf" resolved against the second copy's working directory, space
    // included.
    const std::string strExpected = (m_dir / "lab sessions" / "site.qvf").string();
    EXPECT_TRUE(WaitForText(Output("first.txt"), "received " + strExpected, 5000))
        << qv::test::ReadFile(Output("first.txt"));

    // A copy started with no argument also hands over; the first copy reports it as "(no
    // argument)".
    CProgram bare(m_dir.Path(), {}, Output("bare.txt"), m_dir.Path());
    EXPECT_EQ(bare.Wait(kStartTimeoutMs), 0) << qv::test::ReadFile(Output("bare.txt"));
    EXPECT_TRUE(WaitForText(Output("first.txt"), "received (no argument)", 5000));
    // Neither second copy showed anything or opened anything of its own.
    EXPECT_EQ(qv::test::ReadFile(Output("second.txt")), "");
    EXPECT_EQ(qv::test::ReadFile(Output("bare.txt")), "");

    first.Terminate();
    EXPECT_EQ(first.Wait(kStartTimeoutMs), 0);
    reg::CRegistryStore store(m_dir / "qv" / reg::CRegistryStore::kFileName);
    // The stored last session is still the second copy's path, because the bare copy brought none.
    EXPECT_EQ(ReadLastSession(&store), strExpected);
}

TEST_F(TwoProcessTest, SecondCopyWaitsWhileTheFirstIsStillStarting)
{
    // This test process is the first copy, caught in the middle of its start-up.
    CInstanceChecker first(m_dir / "run");
    // Taking the lock here makes this test process the first copy, so the program started next
    // must act as a second copy.
    ASSERT_EQ(first.Lock(1000), 0);
    CProgram second(m_dir.Path(), {"/srv/site.qvf"}, Output("second.txt"), m_dir.Path());
    ASSERT_TRUE(second.Started());
    // For half a second the second copy finds the lock held and no first copy answering, and it
    // must keep waiting rather than end.
    usleep(500 * 1000);
    EXPECT_TRUE(second.IsRunning());

    std::mutex mutex;
    std::vector<std::string> arrReceived;
    // Once tracking starts, the waiting second copy's path reaches the handler. The handler and
    // the test read and write arrReceived only under the mutex.
    ASSERT_EQ(first.TrackFirstInstance(
                  [&](const std::optional<std::string>& str)
                  {
                      std::lock_guard lock(mutex);
                      arrReceived.push_back(str.value_or("<none>"));
                  }),
              0);
    EXPECT_EQ(second.Wait(kStartTimeoutMs), 0) << qv::test::ReadFile(Output("second.txt"));
    // The handler runs once the second copy has its answer.
    auto received = [&]
    {
        std::lock_guard lock(mutex);
        return !arrReceived.empty();
    };
    // Polls up to 250 × 20 ms = 5 s, because the second copy can exit before the handler has run.
    for (int i = 0; i < 250 && !received(); ++i)
        usleep(20 * 1000);
    std::lock_guard lock(mutex);
    // Exactly one hand-over, with the absolute path unchanged.
    EXPECT_EQ(arrReceived, (std::vector<std::string>{"/srv/site.qvf"}));
}

TEST_F(TwoProcessTest, WindowCopyOpensWhatASecondCopyHandsOverAndStoresItAtSigterm)
{
    // Settings of a user who ran this version before and checks for updates by hand, so the
    // windows ask nothing and nothing leaves the machine.
    std::filesystem::create_directories(m_dir / "qv");
    {
        // Seeds the store with this version and CheckUpdates 0. The block ends the store's and the
        // keys' lifetime before the first copy starts.
        reg::CRegistryStore store(m_dir / "qv" / reg::CRegistryStore::kFileName);
        reg::RegistryKey info(&store);
        ASSERT_EQ(reg::ERROR_SUCCESS,
                  info.Create(reg::RootKey::CurrentUser, kInfoKeyFormat, kMakerName, kProductName));
        info.WriteString("Version", kVersion);
        reg::RegistryKey application(&store);
        ASSERT_EQ(reg::ERROR_SUCCESS,
                  application.Create(reg::RootKey::CurrentUser, kSettingsKeyFormat, kMakerName,
                                     kProductName, "Application"));
        application.WriteDword("CheckUpdates", 0);
    }
    std::filesystem::create_directories(m_dir / "work");
    const std::filesystem::path pathOther = m_dir / "work" / "other.qvf";
    // A minimal session document for the first copy to read.
    std::ofstream(pathOther) << "<?xml version=\"1.0\"?>\n<SESSION version=\"001\">\n</SESSION>\n";
    // Qt's offscreen platform lets the window copy run without a display.
    const std::vector<std::string> arrEnv = {"QT_QPA_PLATFORM=offscreen"};

    CProgram first(m_dir.Path(), {}, Output("first.txt"), m_dir.Path(), arrEnv);
    ASSERT_TRUE(first.Started());
    // The socket exists once the window takes hand-overs.
    const std::filesystem::path pathSocket = m_dir / "run" / CInstanceChecker::kSocketName;
    // Up to kStartTimeoutMs / 20 = 1500 polls of 20 ms, about 30 s.
    for (int i = 0; i < kStartTimeoutMs / 20 && !std::filesystem::exists(pathSocket); ++i)
        usleep(20 * 1000);
    ASSERT_TRUE(std::filesystem::exists(pathSocket)) << qv::test::ReadFile(Output("first.txt"));

    // The second copy only passes the path on; the first copy reading the file is the open.
    int fdNotify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(fdNotify, 0);
    // IN_CLOSE_NOWRITE fires when a process that opened the file without writing closes it. The
    // first copy's read of the session does exactly that.
    ASSERT_GE(inotify_add_watch(fdNotify, pathOther.c_str(), IN_CLOSE_NOWRITE), 0);
    // Started in work/, so "other.qvf" names pathOther.
    CProgram second(m_dir.Path(), {"other.qvf"}, Output("second.txt"), m_dir / "work", arrEnv);
    EXPECT_EQ(second.Wait(kStartTimeoutMs), 0) << qv::test::ReadFile(Output("second.txt"));
    pollfd poll_fd{fdNotify, POLLIN, 0};
    // poll returns 1 once the watch reports a close, and 0 if the timeout passes first.
    EXPECT_EQ(1, poll(&poll_fd, 1, kStartTimeoutMs)) << "the first copy never read the session";
    close(fdNotify);
    // Opening a handed-over session does not end the window copy.
    EXPECT_TRUE(first.IsRunning());

    first.Terminate();
    EXPECT_EQ(first.Wait(kStartTimeoutMs), 0) << qv::test::ReadFile(Output("first.txt"));
    reg::CRegistryStore store(m_dir / "qv" / reg::CRegistryStore::kFileName);
    // At SIGTERM the window copy stores the absolute path it opened.
    EXPECT_EQ(ReadLastSession(&store), pathOther.string());
}
