/*
 * Tests CInstanceChecker, which lets one copy of the program run per folder. A copy takes a lock
 * with a bounded wait and checks for a running first copy. It then either publishes itself with
 * TrackFirstInstance or hands its optional argument to the first copy with ActivatePrevious.
 * Second copies are forked processes, so they compete for the lock as real copies would.
 * Hand-overs reach the handler on another thread, hence the mutex-guarded recorder.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "TestSupport.h"
#include "app/InstanceChecker.h"

using namespace qv;

namespace
{
// Waits for a child at most nTimeoutMs; its exit code, or -1 (killed) when it did not end.
int WaitChild(pid_t pid, int nTimeoutMs)
{
    // Polls every 20 ms without blocking, so a hung child is killed after the timeout instead of
    // stalling the test.
    for (int nWaited = 0; nWaited < nTimeoutMs; nWaited += 20)
    {
        int nStatus = 0;
        if (waitpid(pid, &nStatus, WNOHANG) == pid)
            return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
        usleep(20 * 1000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

bool IsRunning(pid_t pid)
{
    // WNOHANG returns 0 while the child has not ended; if it has ended, this call reaps it.
    return waitpid(pid, nullptr, WNOHANG) == 0;
}

// A second copy in a process of its own: takes the lock (waiting for the first), hands over.
pid_t StartSecondCopy(const std::filesystem::path& pathFolder,
                      const std::optional<std::string>& strArgument)
{
    // Returns the pid in the parent. The child runs the second-copy steps and leaves with _exit,
    // which skips the handlers and test state copied by fork. Exit codes 10, 11 and 12 tell which
    // step failed.
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    CInstanceChecker checker(pathFolder);
    // The 10 s wait outlasts the time the first copy holds the lock in the tests.
    if (checker.Lock(10000) != 0)
        _exit(10);
    if (!checker.IsPreviousInstanceRunning())
        _exit(11);
    _exit(checker.ActivatePrevious(strArgument) == 0 ? 0 : 12);
}

struct CRecorder
{
    void operator()(const std::optional<std::string>& str)
    {
        std::lock_guard lock(m_mutex);
        m_arrReceived.push_back(str.value_or("<none>"));
    }
    std::vector<std::string> Received()
    {
        std::lock_guard lock(m_mutex);
        return m_arrReceived;
    }
    // The handler runs after the second copy got its answer: wait for it, at most 5 s.
    std::vector<std::string> WaitFor(size_t nCount)
    {
        // 250 polls of 20 ms make up the 5 s bound.
        for (int i = 0; i < 250 && Received().size() < nCount; ++i)
            usleep(20 * 1000);
        return Received();
    }
    std::mutex m_mutex;
    std::vector<std::string> m_arrReceived;
};
} // namespace

TEST(InstanceChecker, SecondCopiesWaitForTheFirstAndHandOverTheirArgument)
{
    qv::test::CTempDir dir;
    CInstanceChecker first(dir.Path());
    ASSERT_EQ(first.Lock(1000), 0);
    EXPECT_FALSE(first.IsPreviousInstanceRunning());

    // Both start while the first is still starting (it holds the lock).
    pid_t pidWithPath = StartSecondCopy(dir.Path(), "/srv/site \xc3\xa9.qvf");
    pid_t pidBare = StartSecondCopy(dir.Path(), std::nullopt);
    ASSERT_GT(pidWithPath, 0);
    ASSERT_GT(pidBare, 0);
    // After 300 ms both children must still be blocked on the lock the first copy holds.
    usleep(300 * 1000);
    EXPECT_TRUE(IsRunning(pidWithPath));
    EXPECT_TRUE(IsRunning(pidBare));

    CRecorder recorder;
    // std::ref makes the handler store into this recorder rather than into a copy of it.
    ASSERT_EQ(first.TrackFirstInstance(std::ref(recorder)), 0);
    EXPECT_TRUE(first.IsFirstInstance());
    EXPECT_EQ(WaitChild(pidWithPath, 15000), 0);
    EXPECT_EQ(WaitChild(pidBare, 15000), 0);
    auto arr = recorder.WaitFor(2);
    // Hand-overs arrive in either order, so the results are sorted before comparing; '/' sorts
    // before '<'.
    std::sort(arr.begin(), arr.end());
    EXPECT_EQ(arr, (std::vector<std::string>{"/srv/site \xc3\xa9.qvf", "<none>"}));
}

TEST(InstanceChecker, SocketLeftByACrashedCopyIsTakenOver)
{
    qv::test::CTempDir dir;
    {
        // Bound and closed without unlinking: what a crashed copy leaves.
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string strPath = (dir / CInstanceChecker::kSocketName).string();
        std::strcpy(addr.sun_path, strPath.c_str());
        // Binding and then closing leaves a socket file with no listener behind it.
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        close(fd);
    }
    CInstanceChecker checker(dir.Path());
    ASSERT_EQ(checker.Lock(1000), 0);
    // The leftover socket does not count as a running copy. Tracking then takes over its path, so
    // the next copy does see this one.
    EXPECT_FALSE(checker.IsPreviousInstanceRunning());
    EXPECT_EQ(checker.TrackFirstInstance(nullptr), 0);
    CInstanceChecker second(dir.Path());
    ASSERT_EQ(second.Lock(1000), 0);
    EXPECT_TRUE(second.IsPreviousInstanceRunning());
    EXPECT_EQ(second.ActivatePrevious(std::nullopt), 0);
}

TEST(InstanceChecker, PeersThatSendJunkOrNothingDoNotBlockHandOvers)
{
    qv::test::CTempDir dir;
    CInstanceChecker first(dir.Path());
    ASSERT_EQ(first.Lock(1000), 0);
    CRecorder recorder;
    ASSERT_EQ(first.TrackFirstInstance(std::ref(recorder)), 0);

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string strPath = (dir / CInstanceChecker::kSocketName).string();
    std::strcpy(addr.sun_path, strPath.c_str());
    int fdJunk = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(connect(fdJunk, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // One peer writes bytes that are not a hand-over and another connects and sends nothing. Both
    // stay open while a real hand-over goes through.
    const char szJunk[] = "GET / HTTP/1.0\r\n\r\n";
    ASSERT_GT(send(fdJunk, szJunk, sizeof szJunk - 1, 0), 0);
    int fdSilent = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(connect(fdSilent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    CInstanceChecker second(dir.Path());
    ASSERT_EQ(second.Lock(1000), 0);
    ASSERT_TRUE(second.IsPreviousInstanceRunning());
    EXPECT_EQ(second.ActivatePrevious("session.qvf"), 0);
    EXPECT_EQ(recorder.WaitFor(1), (std::vector<std::string>{"session.qvf"}));
    close(fdJunk);
    close(fdSilent);

    // Too long an argument is refused by the sender, not cut.
    CInstanceChecker third(dir.Path());
    ASSERT_EQ(third.Lock(1000), 0);
    // One byte over kMaxArgument is refused with -2 before anything is sent, so the recorder still
    // holds a single entry.
    EXPECT_EQ(third.ActivatePrevious(std::string(CInstanceChecker::kMaxArgument + 1, 'x')), -2);
    EXPECT_EQ(recorder.Received().size(), 1u);
}

TEST(InstanceChecker, BoundedLockWaitEnds)
{
    qv::test::CTempDir dir;
    CInstanceChecker first(dir.Path());
    ASSERT_EQ(first.Lock(1000), 0);
    CInstanceChecker second(dir.Path());
    // While first holds the lock, a 100 ms wait ends with -2; after Unlock the next Lock succeeds.
    EXPECT_EQ(second.Lock(100), -2);
    first.Unlock();
    EXPECT_EQ(second.Lock(1000), 0);
}

TEST(InstanceChecker, RuntimeFolderComesFromTheEnvironment)
{
    qv::test::CTempDir dir;
    setenv("XDG_RUNTIME_DIR", dir.Path().c_str(), 1);
    EXPECT_EQ(CInstanceChecker::DefaultFolder(), dir.Path());
    // When XDG_RUNTIME_DIR names a folder that does not exist, the folder comes from the
    // config-folder variable instead.
    setenv("XDG_RUNTIME_DIR", (dir / "missing").c_str(), 1);
    setenv("QUORVANE_CONFIG_DIR", (dir / "cfg").c_str(), 1);
    EXPECT_EQ(CInstanceChecker::DefaultFolder(), dir / "cfg");
}
