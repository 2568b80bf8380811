// Remote search, terminate and delete against the namespace hosts. The hosts share this
// machine's files and processes, so every item searched for or deleted lies in a folder tree
// the test makes under /tmp, and every process signalled is one the test started under a name
// of its own.
#include "platform/wmi/WmiHelper.h"
#include "tools/ConsoleTools.h"
#include "tools/WmiOperation.h"

#include "TestHosts.h"
#include "TestSupport.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace qv::tools
{
namespace
{
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

std::string Token()
{
    std::random_device rd;
    char sz[16];
    snprintf(sz, sizeof sz, "%08x", rd());
    return sz;
}

long long MsSince(Clock::time_point time)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - time).count();
}

// Whether any process's command line holds the text: the helper's processes carry their request
// (the name searched for) as arguments. A process may end while it is read: it holds nothing then.
bool ProcessWithArgument(const std::string& strText)
{
    // Errors are reported through ec instead of thrown, so a /proc that cannot be listed simply
    // yields false.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec))
    {
        const std::string strName = entry.path().filename().string();
        // Only /proc entries whose names are all digits are processes; the rest are skipped.
        if (strName.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // A process that ended after being listed has no cmdline to open, so it is skipped.
        const int fd = open((entry.path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        std::string strCmdline;
        char sz[4096];
        // cmdline holds the arguments separated by NUL bytes. Reading it in chunks and searching
        // the whole text finds strText inside any one argument.
        for (ssize_t n; (n = read(fd, sz, sizeof sz)) > 0;)
            strCmdline.append(sz, static_cast<size_t>(n));
        close(fd);
        if (strCmdline.find(strText) != std::string::npos)
            return true;
    }
    return false;
}

// Every path under the folder, relative to it.
std::set<std::string> Listing(const fs::path& root)
{
    std::set<std::string> set;
    // Paths are made relative to root, so they compare directly with the relative names the delete
    // cases remove. Because the iterator is given no error_code, a missing root throws.
    for (const auto& entry : fs::recursive_directory_iterator(root))
        set.insert(fs::relative(entry.path(), root).string());
    return set;
}

struct CSearch
{
    // One operation's outcome: its final status, what it found, and the message-box texts it
    // raised. Searches fill in files or processes, while deletes and terminates leave those empty.
    int nStatus = WMIS_NONE;
    std::vector<CFoundFile> arrFiles;
    std::vector<CFoundProcess> arrProcesses;
    std::vector<std::string> arrBoxes;
};

class RemoteSearchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string strError;
        ASSERT_TRUE(test::LoadTestHosts(m_hosts, strError)) << strError;
        // Removing SSH_AUTH_SOCK means the operations cannot pick up an agent socket from the
        // environment this test runs in.
        unsetenv("SSH_AUTH_SOCK");
        m_pathSshDir = m_tmp / "ssh";
        fs::create_directory(m_pathSshDir);
        // The ssh folder under the test's temp dir is kept private to its owner; Host() hands it
        // to every operation.
        chmod(m_pathSshDir.c_str(), 0700);
        const passwd* pUser = getpwnam(m_hosts.strUser.c_str());
        ASSERT_NE(pUser, nullptr) << m_hosts.strUser;
        m_nUid = pUser->pw_uid;
        m_nGid = pUser->pw_gid;
        // The canary in the test user's home is recorded before the test, so TearDown only flags a
        // CANARY that a shell created during the test.
        m_pathCanary = fs::path(pUser->pw_dir) / "CANARY";
        m_bCanaryBefore = fs::exists(m_pathCanary);
        // Under /tmp itself, which the hosts' mount namespaces share with this one; owned by the
        // test user, who may then delete in it.
        char szTemplate[] = "/tmp/qv-search-XXXXXX";
        ASSERT_NE(mkdtemp(szTemplate), nullptr);
        m_pathRoot = szTemplate;
        // mkdtemp creates the folder as 0700. Widening it to 0755 and handing it to the test user
        // lets the hosts, logged in as that user, walk it and delete inside it.
        chmod(m_pathRoot.c_str(), 0755);
        Own(m_pathRoot);
        m_strToken = Token();
        // The token is 8 hex digits, for example "1a2b3c4d", which gives the extension
        // "qv1a2b3c4d". Every fixture file carries it, so a search by extension finds only this
        // test's files.
        m_strExt = "qv" + m_strToken;
    }

    void TearDown() override
    {
        // Children still listed were never reaped by EndSignal, so they are killed and reaped
        // here.
        for (pid_t pid : m_arrChildren)
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        // Only tests that took qv-host1's link down or stopped its sshd set m_bHostChanged. Both
        // changes are undone so the next test finds the host reachable.
        if (m_bHostChanged)
        {
            test::RunTestHostsScript("link-up qv-host1");
            test::RunTestHostsScript("sshd-start qv-host1");
        }
        // No name ever reached a shell.
        EXPECT_FALSE(fs::exists(m_pathRoot / "CANARY"));
        if (!m_bCanaryBefore)
        {
            EXPECT_FALSE(fs::exists(m_pathCanary)) << "a name ran as a command on the host";
        }
        EXPECT_FALSE(fs::exists("CANARY"));
        std::error_code ec;
        fs::remove_all(m_pathRoot, ec);
        // Worker threads may outlive an ended operation for a short time, so the wait allows up to
        // 500 × 10 ms = 5 s for them to finish before expecting none.
        for (int i = 0; i < 500 && CWmiOperationBase::LiveWorkers() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(CWmiOperationBase::LiveWorkers(), 0);
    }

    // lchown changes the link itself rather than what it points to. A failure here ends only this
    // helper, and is reported as a fatal failure.
    void Own(const fs::path& path) { ASSERT_EQ(lchown(path.c_str(), m_nUid, m_nGid), 0) << path; }

    // A file of the fixture, owned by the test user, nBytes long.
    fs::path MakeFile(const std::string& strRelative, size_t nBytes)
    {
        const fs::path path = m_pathRoot / strRelative;
        // The content is nBytes copies of 'x', so the size a search reports must equal nBytes.
        test::WriteFile(path, std::string(nBytes, 'x'));
        Own(path);
        return path;
    }
    fs::path MakeFolder(const std::string& strRelative)
    {
        const fs::path path = m_pathRoot / strRelative;
        fs::create_directory(path);
        Own(path);
        return path;
    }

    // Every operation gets the test user's credentials, a 5-second timeout, and the test's own ssh
    // folder.
    CWmiHost Host(const std::string& strAddress) const
    {
        CWmiHost host;
        host.strAddress = strAddress;
        host.strUser = m_hosts.strUser;
        host.strPassword = m_hosts.strPassword;
        host.nTimeoutMs = 5000;
        host.strSshDir = m_pathSshDir.string();
        return host;
    }

    // Polls every 10 ms until the operation ends or nSeconds pass. The final assert fails if it is
    // still running.
    static void WaitEnded(const CWmiOperationBase& operation, int nSeconds = 60)
    {
        const auto timeEnd = Clock::now() + std::chrono::seconds(nSeconds);
        while (!operation.Ended() && Clock::now() < timeEnd)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(operation.Ended());
    }

    // m_ui keeps every box request in order, so the entries from index nFrom onward are the boxes
    // of the operation started after nFrom was read.
    std::vector<std::string> BoxesSince(size_t nFrom) const
    {
        std::vector<std::string> arr;
        const auto arrRequests = m_ui.Requests();
        for (size_t i = nFrom; i < arrRequests.size(); ++i)
            arr.push_back(arrRequests[i].strText);
        return arr;
    }

    CSearch SearchFiles(const std::string& strAddress, const std::string& strTarget, int nKind,
                        const std::string& strDrive = "all")
    {
        CSearch search;
        // The box count is taken before the operation starts; BoxesSince then returns only the
        // boxes this search raised.
        const size_t nBoxes = m_ui.Requests().size();
        auto pResults = std::make_shared<CFoundList<CFoundFile>>();
        auto pOperation = CWmiOperation::Create(Host(strAddress), strTarget, nKind, strDrive,
                                                pResults, &m_target, 1, m_ui);
        EXPECT_TRUE(pOperation->StartSearch());
        WaitEnded(*pOperation);
        search.nStatus = pOperation->Status();
        search.arrFiles = pResults->Copy();
        search.arrBoxes = BoxesSince(nBoxes);
        return search;
    }

    CSearch SearchProcesses(const std::string& strAddress, const std::string& strTarget)
    {
        CSearch search;
        const size_t nBoxes = m_ui.Requests().size();
        auto pResults = std::make_shared<CFoundList<CFoundProcess>>();
        auto pOperation =
            CWmiProcessOperation::Create(Host(strAddress), strTarget, pResults, &m_target, 1, m_ui);
        EXPECT_TRUE(pOperation->StartSearch());
        WaitEnded(*pOperation);
        search.nStatus = pOperation->Status();
        search.arrProcesses = pResults->Copy();
        search.arrBoxes = BoxesSince(nBoxes);
        return search;
    }

    // Status, return value and boxes of one delete.
    CSearch Delete(const std::string& strAddress, const CFoundFile& item, uint32_t& nReturnValue)
    {
        CSearch result;
        const size_t nBoxes = m_ui.Requests().size();
        // A delete needs no result list and no search target; the item it is given carries the
        // path and whether that path is a folder.
        auto pOperation = CWmiOperation::Create(Host(strAddress), {}, WFK_FILE, "all", nullptr,
                                                &m_target, 1, m_ui);
        EXPECT_TRUE(pOperation->StartDelete(item));
        WaitEnded(*pOperation);
        result.nStatus = pOperation->Status();
        nReturnValue = pOperation->ReturnValue();
        result.arrBoxes = BoxesSince(nBoxes);
        return result;
    }

    CSearch Terminate(const std::string& strAddress, const std::string& strTarget,
                      const std::string& strExpectedName = {},
                      const std::string& strExpectedCreation = {})
    {
        CSearch result;
        const size_t nBoxes = m_ui.Requests().size();
        auto pOperation =
            CWmiProcessOperation::Create(Host(strAddress), strTarget, nullptr, &m_target, 1, m_ui);
        // With both expectations empty, the process is chosen by strTarget alone. The stale-id
        // case passes a name and creation time, and expects failure when they do not match the
        // running process.
        EXPECT_TRUE(pOperation->StartTerminate(strExpectedName, strExpectedCreation));
        WaitEnded(*pOperation);
        result.nStatus = pOperation->Status();
        result.arrBoxes = BoxesSince(nBoxes);
        return result;
    }

    // A sleep named strName (its process name, through a link of that name), as the test user
    // or, with bRoot, as root; optionally deaf to TERM.
    pid_t StartNamed(const std::string& strName, bool bRoot = false, bool bIgnoreTerm = false)
    {
        // Each child gets its own folder, bin-N, where N is the number of children started so far;
        // the third child, for example, gets bin-2. This lets several processes share one link
        // name.
        const fs::path pathLink = m_pathRoot / ("bin-" + std::to_string(m_arrChildren.size()));
        fs::create_directory(pathLink);
        chmod(pathLink.c_str(), 0755);
        const std::string strLink = (pathLink / strName).string();
        // Executing through a link named strName makes that name the process's comm, which is what
        // a search by name matches. comm holds at most 15 characters, so names must stay that
        // short; "q\" *" plus the 8-character token, for example, is 12.
        fs::create_symlink("/bin/sleep", strLink);
        const char* argv[] = {strLink.c_str(), "120", nullptr};
        // Everything the child uses is prepared before fork, so after fork the child only makes
        // system calls and does not allocate.
        const uid_t nUid = m_nUid;
        const gid_t nGid = m_nGid;
        const pid_t pid = fork();
        if (pid == 0)
        {
            // setgroups and setgid have to come before setuid, because once the child has dropped
            // to the test user it may no longer change its groups. A failed drop exits with 126; a
            // failed exec exits with 127.
            if (!bRoot && (setgroups(0, nullptr) != 0 || setgid(nGid) != 0 || setuid(nUid) != 0))
                _exit(126);
            if (bIgnoreTerm)
                signal(SIGTERM, SIG_IGN);
            execv(strLink.c_str(), const_cast<char* const*>(argv));
            _exit(127);
        }
        // The pid is recorded before the wait, so TearDown kills the child even if it never shows
        // its name.
        m_arrChildren.push_back(pid);
        // Until execv runs, comm still shows the test binary's name. The loop waits up to 400 × 5
        // ms = 2 s for the link name to appear.
        for (int i = 0; i < 400; ++i)
        {
            std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
            std::string strComm;
            std::getline(in, strComm);
            if (strComm == strName)
                return pid;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "the process never took its name " << strName;
        return pid;
    }

    // The signal that ended the child, 0 for an exit, -1 while it still runs after nWaitMs.
    int EndSignal(pid_t pid, int nWaitMs = 0)
    {
        // With the default nWaitMs of 0 there is exactly one check, so a still-running child gives
        // -1 at once.
        const auto timeEnd = Clock::now() + std::chrono::milliseconds(nWaitMs);
        for (;;)
        {
            int nStatus = 0;
            if (waitpid(pid, &nStatus, WNOHANG) == pid)
            {
                // A reaped pid is dropped from the list, so TearDown does not signal a pid the
                // system may already have reused.
                std::erase(m_arrChildren, pid);
                return WIFSIGNALED(nStatus) ? WTERMSIG(nStatus) : 0;
            }
            if (Clock::now() >= timeEnd)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    test::CTestHosts m_hosts;
    test::CTempDir m_tmp;
    fs::path m_pathSshDir;
    fs::path m_pathRoot;
    fs::path m_pathCanary;
    bool m_bCanaryBefore = false;
    // Set before a test stops sshd or takes qv-host1's link down, so TearDown restores the host
    // even if that test fails partway.
    bool m_bHostChanged = false;
    uid_t m_nUid = 0;
    gid_t m_nGid = 0;
    std::string m_strToken;
    std::string m_strExt; // an extension no other file of the disk has
    std::vector<pid_t> m_arrChildren;
    CRecordingMessageTarget m_target;
    CRecordingUserInterface m_ui;
};

TEST_F(RemoteSearchTest, SearchesFindExactlyTheFixtureItemsWithTheirFileData)
{
    const std::string& x = m_strExt;
    MakeFolder("sub dir");
    // The names test quotes, a blank, pattern characters, a line break, a leading dash, invalid
    // UTF-8, shell substitution, a leading dot and a subfolder. Sizes 1 to 11 let each found file
    // be checked against its own stat.
    const std::vector<fs::path> arrFiles = {
        MakeFile("blank name." + x, 1),
        MakeFile("quo\"te'." + x, 2),
        MakeFile("a*." + x, 3),
        MakeFile("ab." + x, 4),
        MakeFile("back\\slash." + x, 5),
        MakeFile("$(touch CANARY)." + x, 6),
        MakeFile("line\nbreak." + x, 7),
        MakeFile("-lead." + x, 8),
        MakeFile("bad\xff\xfe." + x, 9),
        MakeFile(".hidden." + x, 10),
        MakeFile("sub dir/inner." + x, 11),
    };
    const std::string& strHost = m_hosts.strHost1;
    const CSearch byExtension = SearchFiles(strHost, "." + x, WFK_FILE);
    ASSERT_EQ(byExtension.nStatus, WMIS_COMPLETED);
    EXPECT_TRUE(byExtension.arrBoxes.empty());
    std::set<std::string> setFound;
    for (const CFoundFile& file : byExtension.arrFiles)
        setFound.insert(file.strName);
    std::set<std::string> setExpected;
    for (const fs::path& path : arrFiles)
        setExpected.insert(path.string());
    EXPECT_EQ(setFound, setExpected);
    // The set comparison would hide duplicates, so the count must also match: each file appears
    // exactly once.
    EXPECT_EQ(byExtension.arrFiles.size(), arrFiles.size()) << "each item once";
    for (const CFoundFile& file : byExtension.arrFiles)
    {
        SCOPED_TRACE(file.strName);
        struct statx stx
        {
        };
        // AT_SYMLINK_NOFOLLOW stats the entry itself. The birth time is compared only when the
        // filesystem reports one; otherwise the result must carry no creation time at all.
        ASSERT_EQ(statx(AT_FDCWD, file.strName.c_str(), AT_SYMLINK_NOFOLLOW,
                        STATX_BASIC_STATS | STATX_BTIME, &stx),
                  0);
        EXPECT_EQ(file.nSize, stx.stx_size);
        EXPECT_EQ(file.timeModified, stx.stx_mtime.tv_sec);
        EXPECT_EQ(file.timeAccessed, stx.stx_atime.tv_sec);
        if (stx.stx_mask & STATX_BTIME)
        {
            EXPECT_EQ(file.timeCreation, stx.stx_btime.tv_sec);
        }
        else
        {
            EXPECT_FALSE(file.timeCreation.has_value());
        }
        // A file counts as hidden exactly when its own name starts with a dot, as ".hidden." does.
        EXPECT_EQ(file.bHidden, fs::path(file.strName).filename().string().starts_with("."));
        EXPECT_FALSE(file.bFolder);
    }

    // Names with pattern characters and quotes are found as they are, and nothing else is.
    const struct
    {
        std::string strTarget;
        std::string strFound;
    } arrExact[] = {
        {"a*." + x, (m_pathRoot / ("a*." + x)).string()},
        {"quo\"te'." + x, (m_pathRoot / ("quo\"te'." + x)).string()},
        {"back\\slash." + x, (m_pathRoot / ("back\\slash." + x)).string()},
    };
    // "a*.ext" must match only itself and not "ab.ext", which shows that the star is taken
    // literally. The quote and backslash names are likewise found exactly once.
    for (const auto& c : arrExact)
    {
        const CSearch search = SearchFiles(strHost, c.strTarget, WFK_FILE);
        EXPECT_EQ(search.nStatus, WMIS_COMPLETED) << c.strTarget;
        ASSERT_EQ(search.arrFiles.size(), 1u) << c.strTarget;
        EXPECT_EQ(search.arrFiles[0].strName, c.strFound);
    }

    const CSearch folders = SearchFiles(strHost, "sub dir", WFK_FOLDER);
    std::vector<std::string> arrFolders;
    // Other folders named "sub dir" may exist elsewhere on the disk, so only results under the
    // fixture root are compared.
    for (const CFoundFile& file : folders.arrFiles)
        if (file.strName.starts_with(m_pathRoot.string()))
            arrFolders.push_back(file.strName);
    EXPECT_EQ(arrFolders, std::vector<std::string>{(m_pathRoot / "sub dir").string()});

    // The drive the fixture lies on by the counter service's disk list, and one past the list.
    std::vector<std::string> arrRoots;
    std::string strError;
    ASSERT_TRUE(wmi::LogicalDiskRoots(test::ReadFile("/proc/self/mountinfo"),
                                      test::ReadFile("/proc/diskstats"), arrRoots, strError))
        << strError;
    // The fixture's drive letter comes from the index of its disk among the logical disk roots.
    // Searching on that drive alone must find the same files.
    const int nDisk = wmi::DiskIndexForPath(arrRoots, m_pathRoot.string());
    ASSERT_GE(nDisk, 0);
    const CSearch onItsDrive =
        SearchFiles(strHost, "." + x, WFK_FILE, wmi::DriveLetterFor(static_cast<size_t>(nDisk)));
    EXPECT_EQ(onItsDrive.arrFiles.size(), arrFiles.size());
    // The letter one past the last disk names no disk. A search there must complete and find
    // nothing. It runs only when there are fewer than 24 roots.
    if (arrRoots.size() < 24)
    {
        const CSearch beyond =
            SearchFiles(strHost, "." + x, WFK_FILE, wmi::DriveLetterFor(arrRoots.size()));
        EXPECT_EQ(beyond.nStatus, WMIS_COMPLETED);
        EXPECT_TRUE(beyond.arrFiles.empty());
    }
}

TEST_F(RemoteSearchTest, DeleteRemovesExactlyTheChosenItem)
{
    const std::string& x = m_strExt;
    MakeFile("a*." + x, 1);
    MakeFile("ab." + x, 1);
    MakeFile("line\nbreak." + x, 1);
    // The "line" file must survive the delete of "line\nbreak.ext", which shows the name is not
    // cut at its line break.
    MakeFile("line", 1); // what a line-based reader would take the item above for
    MakeFile("-lead." + x, 1);
    MakeFile("kind." + x, 1);
    MakeFolder("full");
    MakeFile("full/inner." + x, 1);
    MakeFolder("empty");
    const std::string& strHost = m_hosts.strHost2;
    const CSearch search = SearchFiles(strHost, "." + x, WFK_FILE);
    ASSERT_EQ(search.nStatus, WMIS_COMPLETED);
    auto fnFound = [&](const std::string& strRelative)
    {
        for (const CFoundFile& file : search.arrFiles)
            if (file.strName == (m_pathRoot / strRelative).string())
                return file;
        ADD_FAILURE() << "not found: " << strRelative;
        return CFoundFile();
    };
    // Folder items are built by hand, because the search was for files. Only the path and the
    // folder flag matter to Delete.
    auto fnFolder = [&](const std::string& strRelative)
    {
        CFoundFile folder;
        folder.strName = (m_pathRoot / strRelative).string();
        folder.bFolder = true;
        return folder;
    };
    // The kind changes after the search: a folder now sits where the file was.
    fs::remove(m_pathRoot / ("kind." + x));
    MakeFolder("kind." + x);

    const struct
    {
        const char* pszCase;
        CFoundFile item;
        uint32_t nReturnValue;
        std::set<std::string> setRemoved;
        std::string strBox;
    } arrCases[] = {
        {"a name that is a pattern", fnFound("a*." + x), 0, {"a*." + x}, ""},
        {"a name with a line break", fnFound("line\nbreak." + x), 0, {"line\nbreak." + x}, ""},
        {"a name that looks like an option", fnFound("-lead." + x), 0, {"-lead." + x}, ""},
        {"a folder with something in it",
         fnFolder("full"),
         14,
         {},
         "Failed to delete \"" + (m_pathRoot / "full").string() + "\" on '" + strHost +
             "'.\n\nDirectory not empty. (error: 0x0000000E)"},
        {"an empty folder", fnFolder("empty"), 0, {"empty"}, ""},
        {"a file that became a folder",
         fnFound("kind." + x),
         9,
         {},
         "Failed to delete \"" + (m_pathRoot / ("kind." + x)).string() + "\" on '" + strHost +
             "'.\n\nInvalid object. (error: 0x00000009)"},
    };
    // The cases run in order on one tree, so each case's "before" listing already reflects earlier
    // deletes. Only the names a case removes may disappear; the refused cases remove nothing.
    for (const auto& c : arrCases)
    {
        SCOPED_TRACE(c.pszCase);
        const std::set<std::string> setBefore = Listing(m_pathRoot);
        uint32_t nReturnValue = 0;
        const CSearch result = Delete(strHost, c.item, nReturnValue);
        // A refusal with a known meaning is told, and the delete still completes.
        EXPECT_EQ(result.nStatus, WMIS_COMPLETED);
        EXPECT_EQ(nReturnValue, c.nReturnValue);
        EXPECT_EQ(result.arrBoxes, c.strBox.empty() ? std::vector<std::string>{}
                                                    : std::vector<std::string>{c.strBox});
        std::set<std::string> setExpected = setBefore;
        for (const std::string& str : c.setRemoved)
            setExpected.erase(str);
        EXPECT_EQ(Listing(m_pathRoot), setExpected);
    }
}

TEST_F(RemoteSearchTest, TerminateByNameEndsAllTheProcessesOfThatNameAndNoOther)
{
    // A quote, a blank and a star in the name: one condition value all the same.
    const std::string strName = "q\" *" + m_strToken;
    // Three processes share one name. A fourth has the same name plus "x", and a fifth has a
    // different name; only the first three may be found or ended.
    const pid_t arrNamed[] = {StartNamed(strName), StartNamed(strName), StartNamed(strName)};
    const pid_t nLonger = StartNamed(strName + "x");
    const pid_t nOther = StartNamed("qo" + m_strToken);
    const std::string& strHost = m_hosts.strHost1;

    const CSearch search = SearchProcesses(strHost, strName);
    ASSERT_EQ(search.nStatus, WMIS_COMPLETED);
    std::set<uint32_t> setPids;
    for (const CFoundProcess& process : search.arrProcesses)
    {
        setPids.insert(process.nProcessId);
        EXPECT_EQ(process.strName, strName);
        EXPECT_EQ(process.strExecutablePath, fs::canonical("/bin/sleep").string());
        EXPECT_GT(process.nWorkingSet, 0u);
        EXPECT_GE(process.nPeakWorkingSet, process.nWorkingSet);
        // The start as the kernel counts it: boot time plus clock ticks.
        std::ifstream stat("/proc/" + std::to_string(process.nProcessId) + "/stat");
        std::string strStat((std::istreambuf_iterator<char>(stat)),
                            std::istreambuf_iterator<char>());
        // The comm field can hold blanks and parentheses, so fields are read after the last ')'.
        // Skipping two characters passes ") " and lands on field 3.
        std::istringstream fields(strStat.substr(strStat.rfind(')') + 2));
        std::string strField;
        // Reading fields 3 to 22 leaves strField holding field 22, the start time in clock ticks
        // since boot.
        for (int i = 3; i <= 22 && fields >> strField; ++i)
        {
        }
        std::ifstream procStat("/proc/stat");
        std::string strLine;
        int64_t timeBoot = 0;
        while (std::getline(procStat, strLine))
            if (strLine.starts_with("btime "))
                timeBoot = std::stoll(strLine.substr(6));
        // Example: a btime of B and 123456 ticks at 100 ticks per second give a creation time of B
        // + 1234 seconds. The division is integer, so the result is whole seconds.
        EXPECT_EQ(process.timeCreation,
                  timeBoot + static_cast<int64_t>(std::stoull(strField) /
                                                  static_cast<uint64_t>(sysconf(_SC_CLK_TCK))));
    }
    EXPECT_EQ(setPids, (std::set<uint32_t>(std::begin(arrNamed), std::end(arrNamed))));

    const CSearch result = Terminate(strHost, strName);
    EXPECT_EQ(result.nStatus, WMIS_COMPLETED);
    EXPECT_TRUE(result.arrBoxes.empty());
    for (pid_t pid : arrNamed)
        EXPECT_EQ(EndSignal(pid, 2000), SIGTERM) << pid;
    EXPECT_EQ(EndSignal(nLonger), -1) << "a longer name is another name";
    EXPECT_EQ(EndSignal(nOther), -1);

    // By id: only while it is still the process the user saw.
    const CSearch stale =
        Terminate(strHost, std::to_string(nOther), "qo" + m_strToken, wmi::CimDateText(1000000000));
    EXPECT_EQ(stale.nStatus, WMIS_FAILED);
    EXPECT_EQ(stale.arrBoxes,
              std::vector<std::string>{"Failed to terminate process \"" + std::to_string(nOther) +
                                       "\" on '" + strHost +
                                       "'.\n\nPath not found. (error: 0x00000009)"});
    EXPECT_EQ(EndSignal(nOther), -1);
    EXPECT_EQ(Terminate(strHost, std::to_string(nOther)).nStatus, WMIS_COMPLETED);
    EXPECT_EQ(EndSignal(nOther, 2000), SIGTERM);
}

TEST_F(RemoteSearchTest, AProcessThatIgnoresTermStillEnds)
{
    const std::string strName = "qi" + m_strToken;
    const pid_t pid = StartNamed(strName, false, true);
    const CSearch result = Terminate(m_hosts.strHost2, strName);
    EXPECT_EQ(result.nStatus, WMIS_COMPLETED);
    // The process ignores TERM, yet the terminate still completes and the process ends with KILL.
    EXPECT_EQ(EndSignal(pid, 2000), SIGKILL);
}

TEST_F(RemoteSearchTest, ARootProcessIsAccessDenied)
{
    const std::string strName = "qr" + m_strToken;
    // The root process cannot be signalled by the test user, so the terminate fails with "Access
    // denied" and the process keeps running.
    const pid_t pid = StartNamed(strName, true);
    const CSearch result = Terminate(m_hosts.strHost1, strName);
    EXPECT_EQ(result.nStatus, WMIS_FAILED);
    EXPECT_EQ(result.arrBoxes, std::vector<std::string>{
                                   "Failed to terminate process \"" + strName + "\" on '" +
                                   m_hosts.strHost1 + "'.\n\nAccess denied. (error: 0x00000002)"});
    EXPECT_EQ(EndSignal(pid), -1);
}

TEST_F(RemoteSearchTest, ClosedPortsFailWithoutAConnectionAttempt)
{
    m_bHostChanged = true;
    ASSERT_EQ(test::RunTestHostsScript("sshd-stop qv-host1"), 0);
    std::atomic<int> nLocators{0};
    const size_t nBoxes = m_ui.Requests().size();
    // The locator factory counts its calls. A count of zero shows the closed port was detected
    // before any locator was made, and the box names port 135.
    auto pOperation =
        CWmiOperation::Create(Host(m_hosts.strHost1), "anything", WFK_FILE, "all",
                              std::make_shared<CFoundList<CFoundFile>>(), &m_target, 1, m_ui,
                              [&](const CWmiHost& host)
                              {
                                  ++nLocators;
                                  return MakeWbemLocator(host);
                              });
    ASSERT_TRUE(pOperation->StartSearch());
    WaitEnded(*pOperation);
    EXPECT_EQ(pOperation->Status(), WMIS_FAILED);
    EXPECT_EQ(BoxesSince(nBoxes),
              std::vector<std::string>{"Failed to connect to port 135 on host '" +
                                       m_hosts.strHost1 + "'."});
    EXPECT_EQ(nLocators, 0);
}

TEST_F(RemoteSearchTest, CancelAgainstADroppingHostReturnsWithinASecond)
{
    m_bHostChanged = true;
    ASSERT_EQ(test::RunTestHostsScript("link-down qv-host1"), 0);
    const size_t nBoxes = m_ui.Requests().size();
    auto pOperation = CWmiOperation::Create(Host(m_hosts.strHost1), "anything", WFK_FILE, "all",
                                            nullptr, &m_target, 1, m_ui);
    ASSERT_TRUE(pOperation->StartSearch());
    // The 300 ms pause gives the operation time to start connecting to the host whose link is
    // down. IsBusy confirms it is still waiting when Cancel is called.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(pOperation->IsBusy()) << "the host answers nothing";
    const auto timeCancel = Clock::now();
    pOperation->Cancel();
    WaitEnded(*pOperation);
    EXPECT_LT(MsSince(timeCancel), 1000);
    EXPECT_EQ(pOperation->Status(), WMIS_CANCELLED);
    EXPECT_TRUE(BoxesSince(nBoxes).empty());
}

TEST_F(RemoteSearchTest, CancelDuringALargeSearchLeavesNoHelperProcess)
{
    // No such file: the walk covers the whole disk, longer than the wait for its process.
    const std::string strName = "qvcancel" + m_strToken;
    const size_t nBoxes = m_ui.Requests().size();
    auto pOperation = CWmiOperation::Create(Host(m_hosts.strHost2), strName, WFK_FILE, "all",
                                            nullptr, &m_target, 1, m_ui);
    ASSERT_TRUE(pOperation->StartSearch());
    bool bSeen = false;
    // The loop waits until a helper process carrying the name appears, and stops early if the
    // operation ends first. The cancel must come while the walk is running.
    for (int i = 0; i < 1000 && !bSeen && !pOperation->Ended(); ++i)
    {
        bSeen = ProcessWithArgument(strName);
        if (!bSeen)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(bSeen) << "the host's search never showed";
    const auto timeCancel = Clock::now();
    pOperation->Cancel();
    WaitEnded(*pOperation);
    EXPECT_LT(MsSince(timeCancel), 1000);
    EXPECT_EQ(pOperation->Status(), WMIS_CANCELLED);
    EXPECT_TRUE(BoxesSince(nBoxes).empty());
    // After the cancel, helper processes may take a moment to go. Until 1500 ms after the cancel,
    // the loop waits for the last one to disappear.
    while (ProcessWithArgument(strName) && MsSince(timeCancel) < 1500)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(ProcessWithArgument(strName)) << "a helper process outlived the cancel";
}

TEST_F(RemoteSearchTest, ConsoleCommands)
{
    const fs::path pathFile = MakeFile("console '$(touch CANARY)'." + m_strExt, 3);
    const fs::path pathPassword = m_tmp / "password";
    test::WriteFile(pathPassword, m_hosts.strPassword + "\n");
    chmod(pathPassword.c_str(), 0600);
    // These login arguments are appended to each command, and the password is read from a 0600
    // file rather than passed on the command line.
    const std::vector<std::string> arrLogin = {
        "--user", m_hosts.strUser, "--password-file", pathPassword.string(), "--timeout", "5000"};
    // The console keeps host keys where ssh does: a home of the test's own.
    const char* pszHome = getenv("HOME");
    const std::string strHome = pszHome ? pszHome : "";
    // HOME is pointed at the test's temp dir, so the console's ssh host keys go to m_tmp/.ssh. The
    // old value, or its absence, is restored at the end.
    setenv("HOME", m_tmp.Path().c_str(), 1);
    fs::create_directory(m_tmp / ".ssh");
    chmod((m_tmp / ".ssh").c_str(), 0700);
    auto fnRun = [&](int (*pfnCommand)(const std::vector<std::string>&, FILE*, FILE*),
                     std::vector<std::string> args, std::string& strOut, std::string& strErr)
    {
        args.insert(args.end(), arrLogin.begin(), arrLogin.end());
        // The command writes to two temporary files, which are rewound and read back into strOut
        // and strErr. Both strings are cleared before each run.
        FILE* out = tmpfile();
        FILE* err = tmpfile();
        const int nRc = pfnCommand(args, out, err);
        for (auto [file, pstr] : {std::pair{out, &strOut}, std::pair{err, &strErr}})
        {
            rewind(file);
            pstr->clear();
            char sz[4096];
            for (size_t n; (n = fread(sz, 1, sizeof sz, file)) > 0;)
                pstr->append(sz, n);
            fclose(file);
        }
        return nRc;
    };
    std::string strOut, strErr;
    EXPECT_EQ(fnRun(RunSearchCommand,
                    {m_hosts.strHost1, m_hosts.strHost2, "--files", pathFile.filename().string()},
                    strOut, strErr),
              0)
        << strErr;
    // Each host must list the file on a line made of the host and the full path, joined by two
    // blanks. The summary line for the first host must show one found item and "Completed".
    EXPECT_NE(strOut.find(m_hosts.strHost1 + "  " + pathFile.string()), std::string::npos)
        << strOut;
    EXPECT_NE(strOut.find(m_hosts.strHost2 + "  " + pathFile.string()), std::string::npos)
        << strOut;
    EXPECT_NE(strOut.find(m_hosts.strHost1 + "  1      Completed"), std::string::npos) << strOut;

    EXPECT_EQ(fnRun(RunDeleteCommand, {m_hosts.strHost2, pathFile.string()}, strOut, strErr), 0)
        << strErr;
    EXPECT_FALSE(fs::exists(pathFile));
    // Once the file is gone, the same delete exits with 1 and prints the box text to stderr, with
    // a newline after it.
    EXPECT_EQ(fnRun(RunDeleteCommand, {m_hosts.strHost2, pathFile.string()}, strOut, strErr), 1);
    EXPECT_EQ(strErr, "Failed to delete \"" + pathFile.string() + "\" on '" + m_hosts.strHost2 +
                          "'.\n\nInvalid object. (error: 0x00000009)\n");

    const std::string strName = "qc" + m_strToken;
    const pid_t pid = StartNamed(strName);
    EXPECT_EQ(fnRun(RunTerminateCommand, {m_hosts.strHost1, strName}, strOut, strErr), 0) << strErr;
    EXPECT_EQ(EndSignal(pid, 2000), SIGTERM);
    const pid_t nRoot = StartNamed("qd" + m_strToken, true);
    // Ending a root process by id exits with 1 and reports "Access denied".
    EXPECT_EQ(fnRun(RunTerminateCommand, {m_hosts.strHost1, std::to_string(nRoot)}, strOut, strErr),
              1);
    EXPECT_NE(strErr.find("Access denied. (error: 0x00000002)"), std::string::npos) << strErr;
    if (pszHome)
        setenv("HOME", strHome.c_str(), 1);
    else
        unsetenv("HOME");
}
} // namespace
} // namespace qv::tools
