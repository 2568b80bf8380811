// The real helper run on the workstation (the same script and protocol a host runs), confined
// to a temporary folder given as the only drive, and processes this test starts under names of
// their own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "TestSupport.h"
#include "platform/wmi/WbemServices.h"

using namespace qv::wmi;
namespace fs = std::filesystem;

namespace
{
using Clock = std::chrono::steady_clock;

// Eight hex digits from one random_device draw, added to process and search names so that each
// run's names are unlikely to match anything else on the machine.
std::string Token()
{
    std::random_device rd;
    char sz[16];
    snprintf(sz, sizeof sz, "%08x", rd());
    return sz;
}

// Whether any process's command line holds the text: the helper's processes carry their request
// (the name searched for) as arguments. A process may end while it is read: it holds nothing then.
bool ProcessWithArgument(const std::string& strText)
{
    // If /proc cannot be opened, the error code leaves the loop empty and the answer is false.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec))
    {
        const std::string strName = entry.path().filename().string();
        // Only all-digit entries of /proc are processes; the other entries are skipped.
        if (strName.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // cmdline holds the arguments separated by NUL bytes; reading it in 4096-byte pieces until
        // read returns 0 gathers long command lines whole.
        const int fd = open((entry.path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        std::string strCmdline;
        char sz[4096];
        for (ssize_t n; (n = read(fd, sz, sizeof sz)) > 0;)
            strCmdline.append(sz, static_cast<size_t>(n));
        close(fd);
        if (strCmdline.find(strText) != std::string::npos)
            return true;
    }
    return false;
}

// Each test gets a fresh temporary folder as the single root of services backed by the real local
// helper. Children started by StartNamed are tracked so that TearDown can end any a test left
// running.
class LocalHelperTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_strRoot = m_tmp.Path().string();
        // The vector holds just the one root, so the helper's only drive is the temporary folder,
        // which queries name C:.
        m_pServices = std::make_unique<CWbemServices>(std::make_unique<CLocalHelperRunner>(),
                                                      std::vector<std::string>{m_strRoot}, 10000);
    }
    void TearDown() override
    {
        // Only children not already reaped by EndSignal remain here. SIGKILL followed by waitpid
        // ends and reaps each one, so no 60-second sleep or zombie outlives the test.
        for (pid_t pid : m_arrChildren)
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // Writes the file under the temporary folder, creating any missing parent folders, and returns
    // its full path for the expectations.
    std::string Make(const std::string& strRelative, const std::string& strContent)
    {
        const fs::path path = m_tmp / strRelative;
        fs::create_directories(path.parent_path());
        qv::test::WriteFile(path, strContent);
        return path.string();
    }

    std::vector<CWbemObject> Query(const std::string& strQuery, uint32_t& nResult)
    {
        std::vector<CWbemObject> arr;
        // Every delivered batch is appended, so the result is all objects however they were split;
        // nResult is the call's own code.
        nResult = m_pServices->ExecQuery(
            "WQL", strQuery, 0x30,
            [&](std::vector<CWbemObject>&& batch)
            { arr.insert(arr.end(), batch.begin(), batch.end()); },
            nullptr);
        return arr;
    }

    static std::string Text(const CWbemObject& object, const char* pszName)
    {
        CVariant value;
        object.Get(pszName, value);
        // A property with no condition text reads as "<null>", which no expected value here
        // equals.
        return value.ConditionText().value_or("<null>");
    }

    // A sleep whose process name (comm) is strName: exec through a link of that name.
    pid_t StartNamed(const std::string& strName, bool bIgnoreTerm = false)
    {
        // create_symlink throws if the name already exists in the folder, so each name can be
        // started only once per test.
        const std::string strLink = (m_tmp / strName).string();
        fs::create_symlink("/bin/sleep", strLink);
        const char* argv[] = {strLink.c_str(), "60", nullptr};
        const pid_t pid = fork();
        if (pid == 0)
        {
            // An ignored signal disposition survives execv, so the sleep itself ignores SIGTERM.
            if (bIgnoreTerm)
                signal(SIGTERM, SIG_IGN);
            execv(strLink.c_str(), const_cast<char* const*>(argv));
            // Reached only if execv failed; _exit keeps the child from running the rest of the
            // test.
            _exit(127);
        }
        // Recorded before the wait below, so TearDown ends the child even if a later check fails.
        m_arrChildren.push_back(pid);
        // Until the exec has named it.
        for (int i = 0; i < 200; ++i)
        {
            // Polls comm up to 200 times at 5 ms, about one second. If the name never appears, the
            // pid is still returned and a name query will not find it.
            std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
            std::string strComm;
            std::getline(in, strComm);
            if (strComm == strName)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return pid;
    }

    // How a child ended: its terminating signal, 0 for an exit, -1 while it runs.
    int EndSignal(pid_t pid, int nWaitMs = 0)
    {
        // WNOHANG makes each check immediate. With nWaitMs 0 the first check is also the last, so
        // a running child gives -1 at once.
        int nStatus = 0;
        const auto timeEnd = Clock::now() + std::chrono::milliseconds(nWaitMs);
        for (;;)
        {
            if (waitpid(pid, &nStatus, WNOHANG) == pid)
            {
                // Once reaped, the pid leaves the list, so TearDown does not signal a pid that may
                // by then belong to another process.
                std::erase(m_arrChildren, pid);
                return WIFSIGNALED(nStatus) ? WTERMSIG(nStatus) : 0;
            }
            if (Clock::now() >= timeEnd)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    uint32_t Terminate(pid_t pid, const CWbemObject& inParams)
    {
        CWbemObject outParams;
        // The object path keys the process by its pid as Handle. A failed call breaks the
        // expectation, while the method's own outcome comes back in ReturnValue.
        const uint32_t nResult =
            m_pServices->ExecMethod("Win32_Process.Handle=\"" + std::to_string(pid) + "\"",
                                    "Terminate", inParams, outParams);
        EXPECT_EQ(nResult, WBEM_S_NO_ERROR) << m_pServices->LastErrorDetail();
        CVariant value;
        outParams.Get("ReturnValue", value);
        return static_cast<uint32_t>(value.nValue);
    }

    qv::test::CTempDir m_tmp;
    std::string m_strRoot;
    std::unique_ptr<CWbemServices> m_pServices;
    std::vector<pid_t> m_arrChildren;
};

TEST_F(LocalHelperTest, FindsExactlyTheNamedItemsWithTheirFileData)
{
    // The five bytes of content give the FileSize checked at the end. ab.txt and a*.txt.old are
    // decoys that a pattern reading of a* would also return.
    const std::string strStar = Make("d/a*.txt", "12345");
    Make("d/ab.txt", "x");
    Make("d/a*.txt.old", "x");
    const std::string strBreak = Make("d/evil\nfake.txt", "");
    const std::string strDash = Make("-lead.txt", "xy");
    const std::string strBytes = Make("d/bad\xff\xfe.txt", "xyz");
    fs::create_directories(m_tmp / "d/my.dir");
    const struct
    {
        const char* pszCase;
        std::string strQuery;
        std::vector<std::string> arrNames;
    } arrCases[] = {
        {"a star is a character",
         "SELECT Name FROM CIM_DataFile WHERE FileName = \"a*\" AND Extension = \"txt\"",
         {strStar}},
        {"a line break, a leading dash and other bytes are name characters",
         "SELECT Name FROM CIM_DataFile WHERE FileName = \"evil\nfake\"",
         {strBreak}},
        {"leading dash", "SELECT Name FROM CIM_DataFile WHERE FileName = \"-lead\"", {strDash}},
        {"not UTF-8", "SELECT Name FROM CIM_DataFile WHERE FileName = \"bad\xff\xfe\"", {strBytes}},
        {"folders by their whole name",
         "SELECT Name FROM Win32_Directory WHERE FileName = \"my.dir\"",
         {(m_tmp / "d/my.dir").string()}},
        {"the drive is the temporary folder",
         "SELECT Name FROM CIM_DataFile WHERE FileName = \"ab\" AND Drive = \"C:\"",
         {(m_tmp / "d/ab.txt").string()}},
        {"no second drive",
         "SELECT Name FROM CIM_DataFile WHERE FileName = \"ab\" AND Drive = \"D:\"",
         {}},
    };
    // Names are sorted so the comparison does not depend on the helper's walk order.
    for (const auto& c : arrCases)
    {
        uint32_t nResult = 0;
        std::vector<std::string> arrNames;
        for (const CWbemObject& object : Query(c.strQuery, nResult))
            arrNames.push_back(Text(object, "Name"));
        std::sort(arrNames.begin(), arrNames.end());
        EXPECT_EQ(nResult, WBEM_S_NO_ERROR) << c.pszCase << ": " << m_pServices->LastErrorDetail();
        EXPECT_EQ(arrNames, c.arrNames) << c.pszCase;
    }

    uint32_t nResult = 0;
    const auto arr = Query("SELECT * FROM CIM_DataFile WHERE FileName = \"a*\" AND Extension = "
                           "\"txt\"",
                           nResult);
    ASSERT_EQ(arr.size(), 1u);
    // lstat reads the star file's own times, which the helper must report through CimDateText to
    // the same second.
    struct stat st
    {
    };
    ASSERT_EQ(lstat(strStar.c_str(), &st), 0);
    EXPECT_EQ(Text(arr[0], "FileSize"), "5");
    EXPECT_EQ(Text(arr[0], "LastModified"), CimDateText(st.st_mtim.tv_sec));
    EXPECT_EQ(Text(arr[0], "LastAccessed"), CimDateText(st.st_atim.tv_sec));
    EXPECT_EQ(Text(arr[0], "Drive"), "C:");
    EXPECT_EQ(Text(arr[0], "Hidden"), "FALSE");
}

TEST_F(LocalHelperTest, DeleteRemovesExactlyTheItemAndNeverAFullFolder)
{
    const std::string strFile = Make("d/a*.txt", "1");
    Make("d/ab.txt", "2");
    Make("full/inner.txt", "3");
    fs::create_directories(m_tmp / "empty");
    // Made as a file and then replaced by a folder of the same name, so a CIM_DataFile delete
    // names an item whose kind has changed and must leave it.
    const std::string strKind = Make("was-a-file", "4");
    fs::remove(strKind);
    fs::create_directory(strKind);
    const struct
    {
        const char* pszCase;
        std::string strPath;
        uint32_t nReturnValue;
        bool bGone;
    } arrCases[] = {
        {"a file whose name is a pattern", "CIM_DataFile.Name=\"" + WqlEscape(strFile) + "\"", 0,
         true},
        {"a folder with something in it",
         "Win32_Directory.Name=\"" + WqlEscape((m_tmp / "full").string()) + "\"", 14, false},
        {"an empty folder",
         "Win32_Directory.Name=\"" + WqlEscape((m_tmp / "empty").string()) + "\"", 0, true},
        {"a file that became a folder", "CIM_DataFile.Name=\"" + WqlEscape(strKind) + "\"", 9,
         false},
        {"a file that is gone",
         "CIM_DataFile.Name=\"" + WqlEscape((m_tmp / "d/none").string()) + "\"", 9, true},
    };
    // The cases share one folder and run in order. Each call must itself succeed, and the outcome
    // is only in ReturnValue: 0 when removed, 14 for the folder with content, and 9 for the
    // changed kind or the missing file.
    for (const auto& c : arrCases)
    {
        CWbemObject outParams;
        ASSERT_EQ(m_pServices->ExecMethod(c.strPath, "Delete", CWbemObject(), outParams),
                  WBEM_S_NO_ERROR)
            << c.pszCase;
        CVariant value;
        outParams.Get("ReturnValue", value);
        EXPECT_EQ(value.nValue, c.nReturnValue) << c.pszCase;
    }
    EXPECT_FALSE(fs::exists(strFile));
    EXPECT_TRUE(fs::exists(m_tmp / "d/ab.txt")) << "the item only, not what its name matches";
    EXPECT_TRUE(fs::exists(m_tmp / "full/inner.txt"));
    EXPECT_FALSE(fs::exists(m_tmp / "empty"));
    EXPECT_TRUE(fs::is_directory(strKind));
}

TEST_F(LocalHelperTest, ProcessesAreFoundAndTerminatedOnlyWhileTheyAreTheOnesSeen)
{
    // The random suffix makes the Name query match only this test's child.
    const std::string strName = "qvw" + Token();
    const pid_t pid = StartNamed(strName);
    uint32_t nResult = 0;
    const auto arr = Query("SELECT * FROM Win32_Process WHERE Name = \"" + strName + "\"", nResult);
    ASSERT_EQ(nResult, WBEM_S_NO_ERROR) << m_pServices->LastErrorDetail();
    ASSERT_EQ(arr.size(), 1u);
    EXPECT_EQ(Text(arr[0], "ProcessId"), std::to_string(pid));
    EXPECT_EQ(Text(arr[0], "Handle"), std::to_string(pid));
    // The link only renames the process; the reported executable is the sleep binary itself, and
    // canonical also resolves any links on the way to /bin/sleep.
    EXPECT_EQ(Text(arr[0], "ExecutablePath"), fs::canonical("/bin/sleep").string());
    EXPECT_NE(Text(arr[0], "WorkingSetSize"), "0");
    const std::string strCreation = Text(arr[0], "CreationDate");
    const std::optional<int64_t> timeCreation = ParseCimDate(strCreation);
    ASSERT_TRUE(timeCreation.has_value()) << strCreation;
    // The creation date must parse back with ParseCimDate and lie within a minute of now, since
    // the child was just started.
    EXPECT_LE(std::abs(*timeCreation - static_cast<int64_t>(time(nullptr))), 60);

    // A name with an extra character, and a creation date five seconds early, are each refused
    // with 9, and the child keeps running.
    CWbemObject wrongName("__PARAMETERS");
    wrongName.Put("ExpectedName", CVariant::FromString(strName + "x"));
    EXPECT_EQ(Terminate(pid, wrongName), 9u);
    CWbemObject wrongStart("__PARAMETERS");
    wrongStart.Put("ExpectedName", CVariant::FromString(strName));
    wrongStart.Put("ExpectedCreationDate", CVariant::FromString(CimDateText(*timeCreation - 5)));
    EXPECT_EQ(Terminate(pid, wrongStart), 9u);
    EXPECT_EQ(EndSignal(pid), -1) << "still running after refused terminates";

    // Matching both the name and the exact creation text the query returned lets the signal
    // through. The child dies by SIGTERM, and a second call on the now reaped pid finds no
    // process.
    CWbemObject seen("__PARAMETERS");
    seen.Put("ExpectedName", CVariant::FromString(strName));
    seen.Put("ExpectedCreationDate", CVariant::FromString(strCreation));
    EXPECT_EQ(Terminate(pid, seen), 0u);
    EXPECT_EQ(EndSignal(pid, 2000), SIGTERM);
    EXPECT_EQ(Terminate(pid, CWbemObject()), 9u) << "gone";
}

TEST_F(LocalHelperTest, AProcessThatIgnoresTermIsKilled)
{
    // With SIGTERM ignored, the call still returns 0 and the child ends by SIGKILL within two
    // seconds.
    const pid_t pid = StartNamed("qvi" + Token(), true);
    EXPECT_EQ(Terminate(pid, CWbemObject()), 0u);
    EXPECT_EQ(EndSignal(pid, 2000), SIGKILL);
}

TEST_F(LocalHelperTest, CancelEndsTheHelperAndItsSearch)
{
    // The whole root file system: a walk that takes longer than the cancel.
    CWbemServices services(std::make_unique<CLocalHelperRunner>(), {"/"}, 10000);
    // The search name shows up among the helper's arguments, which is how the canceller tells that
    // the search has started.
    const std::string strName = "qvcancel" + Token();
    std::atomic<int32_t> bCancel{0};
    Clock::time_point timeCancel;
    std::thread canceller(
        [&]
        {
            // Waits up to 500 times 5 ms for the helper; if it is never seen, the flag is still
            // set after about 2.5 seconds.
            for (int i = 0; i < 500 && !ProcessWithArgument(strName); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            timeCancel = Clock::now();
            bCancel = 1;
        });
    const uint32_t nResult = services.ExecQuery(
        "WQL", "SELECT Name FROM CIM_DataFile WHERE FileName = \"" + strName + "\"", 0,
        [](std::vector<CWbemObject>&&) {}, &bCancel);
    // Timed from the moment the flag was set, not from the start of the query, so only the
    // reaction to the cancel is measured.
    const auto nMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - timeCancel).count();
    // Joined after measuring, so the join is not timed; timeCancel is written before the flag and
    // read only after the query has returned.
    canceller.join();
    EXPECT_EQ(nResult, WBEM_E_CALL_CANCELLED);
    EXPECT_LT(nMs, 1000);
    EXPECT_FALSE(ProcessWithArgument(strName)) << "the helper's processes were all reaped";
}
} // namespace
