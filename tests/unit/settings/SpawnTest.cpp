/*
 * Runs small recorded programs through SpawnProgram and checks what each one actually received:
 * its arguments, environment, standard input and an extra descriptor, plus the status handed to
 * the completion. The fixture points PATH at the recorder's own bin directory for each test and
 * restores it afterwards, so bare program names resolve there. Completions arrive on another
 * thread, so CExitRecorder collects their statuses under a mutex. Each test waits for a count of
 * statuses before it reads what the program recorded.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "RecordingProgram.h"
#include "TestSupport.h"
#include "platform/shell/Spawn.h"

using namespace qv::shell;
using qv::test::CRecordingPrograms;

namespace
{
// Upper bound for each WaitFor, so a completion that never comes fails the test instead of hanging
// it.
constexpr int kTimeoutMs = 20000;

// Exit statuses handed to SpawnProgram's completion, waited for by count.
class CExitRecorder
{
public:
    // The returned callback refers to this recorder, so the recorder has to outlive the spawned
    // program's completion; notify_all wakes any WaitFor that is checking the count.
    std::function<void(int)> Callback()
    {
        return [this](int nStatus)
        {
            std::lock_guard lock(m_mutex);
            m_arrStatus.push_back(nStatus);
            m_cv.notify_all();
        };
    }
    std::vector<int> WaitFor(size_t nCount)
    {
        std::unique_lock lock(m_mutex);
        // Returns whatever has arrived by the timeout, even fewer than nCount, so the caller's
        // comparison reports a short vector rather than blocking.
        m_cv.wait_for(lock, std::chrono::milliseconds(kTimeoutMs),
                      [&] { return m_arrStatus.size() >= nCount; });
        return m_arrStatus;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<int> m_arrStatus;
};

class SpawnTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const char* psz = std::getenv("PATH"))
            m_strOldPath = psz;
        // The third argument 1 overwrites any PATH, so during the test only the recorded programs
        // can be found by name.
        setenv("PATH", m_programs.Bin().c_str(), 1);
    }
    void TearDown() override { setenv("PATH", m_strOldPath.c_str(), 1); }

    qv::test::CTempDir m_dir;
    // Built from m_dir's path, which is ready because members are initialised in declaration order
    // and m_dir comes first.
    CRecordingPrograms m_programs{m_dir.Path()};
    std::string m_strOldPath;
    CExitRecorder m_exits;
};
} // namespace

TEST_F(SpawnTest, ArgumentsReachTheProgramAsTheyAre)
{
    m_programs.Add("tool");
    // Shell metacharacters, quotes, an empty string and a glob must each arrive as one unchanged
    // argument; a file X appearing afterwards would mean a shell had interpreted them.
    const std::vector<std::string> arrArgs = {
        "tool", "a;touch X", "$(touch X)", "-oProxyCommand=touch X", "two words", "'q\"", "", "*"};
    ASSERT_EQ(SpawnProgram({arrArgs, {}, false, {}, -1, {}}, m_exits.Callback()), SP_OK);
    ASSERT_EQ(m_exits.WaitFor(1), std::vector<int>{0});
    const auto arrRuns = m_programs.Runs("tool");
    ASSERT_EQ(arrRuns.size(), 1u);
    // The first element names the program, so the recorded arguments are compared with the rest.
    EXPECT_EQ(CRecordingPrograms::Args(arrRuns[0]),
              std::vector<std::string>(arrArgs.begin() + 1, arrArgs.end()));
    EXPECT_FALSE(std::filesystem::exists("X"));
    EXPECT_FALSE(std::filesystem::exists(m_dir / "X"));
    // With the stdin flag false and the descriptor -1, the program gets an empty standard input
    // and no descriptor 3.
    EXPECT_EQ(qv::test::ReadFile(arrRuns[0] / "stdin"), "");
    EXPECT_FALSE(std::filesystem::exists(arrRuns[0] / "fd3"));
}

TEST_F(SpawnTest, EnvironmentEntriesReplaceAndAdd)
{
    m_programs.Add("tool");
    setenv("QV_SPAWN_KEPT", "kept", 1);
    setenv("QV_SPAWN_REPLACED", "old", 1);
    ASSERT_EQ(
        SpawnProgram({{"tool"}, {"QV_SPAWN_REPLACED=new", "QV_SPAWN_ADDED=x y"}, false, {}, -1, {}},
                     m_exits.Callback()),
        SP_OK);
    // The variables are unset only after the completion, so the child saw them; unsetting them
    // before the assertions keeps a failure from leaking them into later tests.
    m_exits.WaitFor(1);
    unsetenv("QV_SPAWN_KEPT");
    unsetenv("QV_SPAWN_REPLACED");
    ASSERT_EQ(m_programs.Runs("tool").size(), 1u);
    const std::string strEnv = qv::test::ReadFile(m_programs.Runs("tool")[0] / "env");
    // Each match is wrapped in newlines, so it has to be a whole line of the recorded environment
    // and not part of another entry.
    EXPECT_NE(strEnv.find("\nQV_SPAWN_KEPT=kept\n"), std::string::npos) << strEnv;
    EXPECT_NE(strEnv.find("\nQV_SPAWN_REPLACED=new\n"), std::string::npos);
    EXPECT_EQ(strEnv.find("QV_SPAWN_REPLACED=old"), std::string::npos);
    EXPECT_NE(strEnv.find("\nQV_SPAWN_ADDED=x y\n"), std::string::npos);
}

TEST_F(SpawnTest, PipesCarryTheirTextOnly)
{
    m_programs.Add("tool");
    // The request fields here are the arguments, the environment entries, whether stdin gets a
    // pipe, its text, the extra descriptor number and the text written to it.
    ASSERT_EQ(SpawnProgram({{"tool", "--fd", "3"}, {}, true, "on stdin\n", 3, "secret on 3"},
                           m_exits.Callback()),
              SP_OK);
    m_exits.WaitFor(1);
    const auto arrRuns = m_programs.Runs("tool");
    ASSERT_EQ(arrRuns.size(), 1u);
    EXPECT_EQ(qv::test::ReadFile(arrRuns[0] / "stdin"), "on stdin\n");
    EXPECT_EQ(qv::test::ReadFile(arrRuns[0] / "fd3"), "secret on 3");
    // Text sent on descriptor 3 must reach the program only through that descriptor, never through
    // its environment or arguments.
    EXPECT_EQ(qv::test::ReadFile(arrRuns[0] / "env").find("secret"), std::string::npos);
    EXPECT_EQ(qv::test::ReadFile(arrRuns[0] / "args").find("secret"), std::string::npos);
}

TEST_F(SpawnTest, ExitStatusReachesTheCompletion)
{
    struct CCase
    {
        const char* pszName;
        int nExit;
    };
    const CCase arrCases[] = {{"ok", 0}, {"syntax", 1}, {"notfound", 2}, {"failed", 4}};
    for (const CCase& c : arrCases)
    {
        // The second argument to Add is the exit status the recorded program ends with; each case
        // gets a fresh recorder so statuses from earlier cases do not mix in.
        m_programs.Add(c.pszName, c.nExit);
        CExitRecorder exits;
        ASSERT_EQ(SpawnProgram({{c.pszName}, {}, false, {}, -1, {}}, exits.Callback()), SP_OK);
        EXPECT_EQ(exits.WaitFor(1), std::vector<int>{c.nExit}) << c.pszName;
    }
    // A program that dies of a signal.
    qv::test::WriteFile(m_programs.Bin() / "killed", "#!/bin/sh\nkill -9 $$\n");
    // Made executable so it runs; the script kills its own shell with SIGKILL, which the
    // completion reports as kSpawnSignalled rather than as an exit code.
    chmod((m_programs.Bin() / "killed").c_str(), 0755);
    CExitRecorder exits;
    ASSERT_EQ(SpawnProgram({{"killed"}, {}, false, {}, -1, {}}, exits.Callback()), SP_OK);
    EXPECT_EQ(exits.WaitFor(1), std::vector<int>{kSpawnSignalled});
}

TEST_F(SpawnTest, FailuresToStart)
{
    // Written with no chmod, unlike killed, and listed below as SP_NOT_FOUND.
    qv::test::WriteFile(m_programs.Bin() / "notexec", "#!/bin/sh\n");
    struct CCase
    {
        CSpawnRequest request;
        int nResult;
    };
    const CCase arrCases[] = {
        {{{}, {}, false, {}, -1, {}}, SP_NO_PROGRAM},
        {{{""}, {}, false, {}, -1, {}}, SP_NO_PROGRAM},
        {{{"missing-program"}, {}, false, {}, -1, {}}, SP_NOT_FOUND},
        {{{"notexec"}, {}, false, {}, -1, {}}, SP_NOT_FOUND},
        {{{"tool"}, {}, false, {}, 1, "x"}, SP_PIPE},                       // a standard one
        {{{"tool"}, {}, true, std::string(1 << 20, 'x'), -1, {}}, SP_PIPE}, // larger than a pipe
    };
    // Added before the loop, so tool exists for the two SP_PIPE cases, unlike missing-program.
    m_programs.Add("tool");
    for (const CCase& c : arrCases)
        EXPECT_EQ(SpawnProgram(c.request), c.nResult)
            << (c.request.arrArgs.empty() ? "" : c.request.arrArgs[0]);
    // None of the failing requests may get as far as running a recorded program.
    EXPECT_EQ(m_programs.Started(), 0u);
}
