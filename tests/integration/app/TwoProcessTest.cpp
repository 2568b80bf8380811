#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "TestSupport.h"
#include "app/AppInfo.h"
#include "app/InstanceChecker.h"
#include "platform/registry/RegistryStore.h"

using namespace qv;

namespace
{
// One run of the quorvane executable with its own home, configuration and runtime folders, so
// nothing of the machine's user is touched.
class CProgram
{
public:
    CProgram(const std::filesystem::path& pathHome, const std::vector<std::string>& arrArgs,
             const std::filesystem::path& pathOutput, const std::filesystem::path& pathCwd)
    {
        std::vector<std::string> arrEnv = {
            "HOME=" + pathHome.string(),
            "XDG_CONFIG_HOME=" + (pathHome / "config").string(),
            "XDG_DATA_HOME=" + (pathHome / "data").string(),
            "XDG_RUNTIME_DIR=" + (pathHome / "run").string(),
            "QUORVANE_CONFIG_DIR=" + (pathHome / "qv").string(),
            "PATH=/usr/local/bin:/usr/bin:/bin",
        };
        for (const char* pszName : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
        {
            if (const char* psz = std::getenv(pszName))
                arrEnv.push_back(std::string(pszName) + "=" + psz);
        }
        std::vector<std::string> arrArgv = {QV_QUORVANE_EXE};
        arrArgv.insert(arrArgv.end(), arrArgs.begin(), arrArgs.end());
        std::vector<char*> argv, envp;
        for (auto& str : arrArgv)
            argv.push_back(str.data());
        argv.push_back(nullptr);
        for (auto& str : arrEnv)
            envp.push_back(str.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, pathOutput.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addchdir_np(&actions, pathCwd.c_str());
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~CProgram()
    {
        if (m_pid > 0 && !m_bEnded)
        {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }

    bool Started() const { return m_pid > 0; }
    bool IsRunning() { return !m_bEnded && waitpid(m_pid, &m_nStatus, WNOHANG) == 0; }
    // Its exit code once it ended within nTimeoutMs; -1 when it had to be killed or crashed.
    int Wait(int nTimeoutMs)
    {
        for (int nWaited = 0; nWaited < nTimeoutMs && !m_bEnded; nWaited += 20)
        {
            if (waitpid(m_pid, &m_nStatus, WNOHANG) == m_pid)
                m_bEnded = true;
            else
                usleep(20 * 1000);
        }
        if (!m_bEnded)
            return -1;
        return WIFEXITED(m_nStatus) ? WEXITSTATUS(m_nStatus) : -1;
    }
    void Terminate() { kill(m_pid, SIGTERM); }

private:
    pid_t m_pid = -1;
    int m_nStatus = 0;
    bool m_bEnded = false;
};

// Waits until the file holds the text, at most nTimeoutMs.
bool WaitForText(const std::filesystem::path& path, const std::string& strText, int nTimeoutMs)
{
    for (int nWaited = 0; nWaited < nTimeoutMs; nWaited += 50)
    {
        std::string str;
        try
        {
            str = qv::test::ReadFile(path);
        }
        catch (const std::exception&)
        {
        }
        if (str.find(strText) != std::string::npos)
            return true;
        usleep(50 * 1000);
    }
    return false;
}

constexpr int kStartTimeoutMs = 30000;
constexpr const char* kReady = "waiting for SIGTERM";

class TwoProcessTest : public ::testing::Test
{
protected:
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
    EXPECT_EQ(qv::test::ReadFile(Output("version.txt")), "Quorvane 1.4.2\n");
}

TEST_F(TwoProcessTest, SecondCopyHandsItsArgumentToTheFirstAndEnds)
{
    std::filesystem::create_directories(m_dir / "work");
    CProgram first(m_dir.Path(), {"first.qvf"}, Output("first.txt"), m_dir / "work");
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(WaitForText(Output("first.txt"), kReady, kStartTimeoutMs))
        << qv::test::ReadFile(Output("first.txt"));
    EXPECT_NE(qv::test::ReadFile(Output("first.txt")).find("open session first.qvf"),
              std::string::npos);

    // A relative path reaches the first copy as the path the second copy meant.
    CProgram second(m_dir.Path(), {"lab sessions/site.qvf"}, Output("second.txt"), m_dir.Path());
    EXPECT_EQ(second.Wait(kStartTimeoutMs), 0) << qv::test::ReadFile(Output("second.txt"));
    const std::string strExpected = (m_dir / "lab sessions" / "site.qvf").string();
    EXPECT_TRUE(WaitForText(Output("first.txt"), "received " + strExpected, 5000))
        << qv::test::ReadFile(Output("first.txt"));

    CProgram bare(m_dir.Path(), {}, Output("bare.txt"), m_dir.Path());
    EXPECT_EQ(bare.Wait(kStartTimeoutMs), 0) << qv::test::ReadFile(Output("bare.txt"));
    EXPECT_TRUE(WaitForText(Output("first.txt"), "received (no argument)", 5000));
    // Neither second copy showed anything or opened anything of its own.
    EXPECT_EQ(qv::test::ReadFile(Output("second.txt")), "");
    EXPECT_EQ(qv::test::ReadFile(Output("bare.txt")), "");

    first.Terminate();
    EXPECT_EQ(first.Wait(kStartTimeoutMs), 0);
    reg::CRegistryStore store(m_dir / "qv" / reg::CRegistryStore::kFileName);
    EXPECT_EQ(ReadLastSession(&store), strExpected);
}

TEST_F(TwoProcessTest, SecondCopyWaitsWhileTheFirstIsStillStarting)
{
    // This test process is the first copy, caught in the middle of its start-up.
    CInstanceChecker first(m_dir / "run");
    ASSERT_EQ(first.Lock(1000), 0);
    CProgram second(m_dir.Path(), {"/srv/site.qvf"}, Output("second.txt"), m_dir.Path());
    ASSERT_TRUE(second.Started());
    usleep(500 * 1000);
    EXPECT_TRUE(second.IsRunning());

    std::mutex mutex;
    std::vector<std::string> arrReceived;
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
    for (int i = 0; i < 250 && !received(); ++i)
        usleep(20 * 1000);
    std::lock_guard lock(mutex);
    EXPECT_EQ(arrReceived, (std::vector<std::string>{"/srv/site.qvf"}));
}
