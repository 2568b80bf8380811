// Remote search, terminate and delete without a host: the query texts, the worker frame over a
// scripted instrumentation layer, the messages and statuses the windows and consoles see.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "common/Messages.h"
#include "tools/WmiOperation.h"

using namespace qv;
using namespace qv::tools;

namespace
{
using Clock = std::chrono::steady_clock;

TEST(WmiQueryText, FileSearchByTheTargetsForm)
{
    // The same alphabetical column list comes before the class name for files and folders alike,
    // so each expected query is this prefix plus the class and WHERE clause.
    const char* kColumns =
        "SELECT CreationDate, FileSize, Hidden, LastAccessed, LastModified, Name FROM ";
    // The cases trace how the target is split: "report.2023.pdf" splits at the last dot into
    // FileName "report.2023" and Extension "pdf", a leading dot (".tar.gz") gives only an
    // Extension of everything after it, a trailing dot ("notes.") keeps the whole text as
    // FileName, and folders ("my.folder") never split.
    const struct
    {
        const char* pszTarget;
        bool bFiles;
        const char* pszDrive;
        std::string strQuery;
    } arrCases[] = {
        {"notes", true, "all", std::string(kColumns) + "CIM_DataFile WHERE FileName = \"notes\""},
        {"notes.", true, "all", std::string(kColumns) + "CIM_DataFile WHERE FileName = \"notes.\""},
        {".txt", true, "all", std::string(kColumns) + "CIM_DataFile WHERE Extension = \"txt\""},
        {".tar.gz", true, "all",
         std::string(kColumns) + "CIM_DataFile WHERE Extension = \"tar.gz\""},
        {"report.2023.pdf", true, "all",
         std::string(kColumns) +
             "CIM_DataFile WHERE FileName = \"report.2023\" AND Extension = \"pdf\""},
        {"a.txt", true, "D:",
         std::string(kColumns) +
             "CIM_DataFile WHERE FileName = \"a\" AND Extension = \"txt\" AND Drive = \"D:\""},
        {"my.folder", false, "all",
         std::string(kColumns) + "Win32_Directory WHERE FileName = \"my.folder\""},
        {"src", false, "C:",
         std::string(kColumns) + "Win32_Directory WHERE FileName = \"src\" AND Drive = \"C:\""},
        {"x\" OR Name = \"y", true, "all",
         std::string(kColumns) + "CIM_DataFile WHERE FileName = \"x\\\" OR Name = \\\"y\""},
        {"back\\slash", false, "all",
         std::string(kColumns) + "Win32_Directory WHERE FileName = \"back\\\\slash\""},
    };
    // The last two cases show a double quote written as \" and a backslash as \\, so the target
    // stays inside one quoted literal and cannot add its own OR condition.
    for (const auto& c : arrCases)
        EXPECT_EQ(FileSearchQuery(c.pszTarget, c.bFiles, c.pszDrive), c.strQuery) << c.pszTarget;
}

TEST(WmiQueryText, OnlyADriveLetterAddsADriveCondition)
{
    // None of these is a bare letter with a colon: "C" lacks the colon, "C:\\" has a trailing
    // backslash, "CC:" has two letters, and "all" and the empty text mean every drive.
    for (const char* pszDrive : {"all", "", "C", "C:\\", "CC:"})
        EXPECT_EQ(FileSearchQuery("a.txt", true, pszDrive).find("Drive"), std::string::npos)
            << pszDrive;
    EXPECT_NE(FileSearchQuery("a.txt", true, "Z:").find(" AND Drive = \"Z:\""), std::string::npos);
}

TEST(WmiQueryText, ProcessesAndObjectPaths)
{
    // Processes use their own alphabetical column list from Win32_Process; a name with nothing to
    // escape passes through unchanged.
    EXPECT_EQ(ProcessSearchQuery("sshd"),
              "SELECT CreationDate, ExecutablePath, Name, PeakWorkingSetSize, Priority, ProcessId, "
              "WorkingSetSize FROM Win32_Process WHERE Name = \"sshd\"");
    // The terminate-by-name query selects only Handle, the key the later Terminate object paths
    // use, and escapes a quote in the name as file queries do.
    EXPECT_EQ(TerminateNameQuery("a\"b"),
              "SELECT Handle FROM Win32_Process WHERE Name = \"a\\\"b\"");
    // The backslash is doubled and the quote escaped: /tmp/x\y"z becomes "/tmp/x\\y\"z"; true
    // picks CIM_DataFile and false Win32_Directory.
    EXPECT_EQ(DeleteObjectPath("/tmp/x\\y\"z", true), "CIM_DataFile.Name=\"/tmp/x\\\\y\\\"z\"");
    EXPECT_EQ(DeleteObjectPath("/tmp/d", false), "Win32_Directory.Name=\"/tmp/d\"");
    EXPECT_EQ(TerminateObjectPath("1234"), "Win32_Process.Handle=\"1234\"");
    // IsProcessId accepts the texts made only of digits here, including "0"; a sign, a leading
    // blank, a letter or the empty text makes it a name.
    const struct
    {
        const char* pszTarget;
        bool bId;
    } arrIds[] = {{"1234", true}, {"0", true},    {"", false},    {"12a", false},
                  {"-1", false},  {" 12", false}, {"sshd", false}};
    for (const auto& c : arrIds)
        EXPECT_EQ(IsProcessId(c.pszTarget), c.bId) << c.pszTarget;
}

// Both 1722 and 0x800706BA map to the same firewall text, and a code with no entry, such as
// 0x80041032 or 0, falls back to "No additional error message"; the texts carry no final period
// because the boxes append ". (error: ...)".
TEST(WmiTexts, ErrorAndReturnValueTexts)
{
    const struct
    {
        uint32_t nResult;
        const char* pszText;
    } arrErrors[] = {
        {1722,
         "The RPC server is unavailable. If you are connecting through a firewall,\nplease read "
         "about configuring DCOM for firewalls in the documentation"},
        {0x800706BA,
         "The RPC server is unavailable. If you are connecting through a firewall,\nplease read "
         "about configuring DCOM for firewalls in the documentation"},
        {0x80041003, "Access denied"},
        {0x80070005, "Access denied"},
        {0x80070057, "Invalid argument"},
        {0x80041008, "Invalid parameter"},
        {0x80041015, "RPC transport failure"},
        {0x80041064, "Cannot use login credentials for local connections"},
        {0x80040154, "Windows Management Instrumentation (WMI) has not been installed"},
        {0x80041032, "No additional error message"},
        {0, "No additional error message"},
    };
    for (const auto& c : arrErrors)
        EXPECT_EQ(WmiErrorText(c.nResult), c.pszText) << std::hex << c.nResult;
    // Each table returns an empty text for a value it has no meaning for, and the two tables
    // differ: 14 has a delete text but none for terminate; the operation tests show an empty text
    // raises no box.
    EXPECT_EQ(DeleteReturnText(14), "Directory not empty");
    EXPECT_EQ(DeleteReturnText(12), "Platform not Windows NT or Windows 2000");
    EXPECT_EQ(DeleteReturnText(5), "");
    EXPECT_EQ(TerminateReturnText(9), "Path not found");
    EXPECT_EQ(TerminateReturnText(3), "Insufficient privilege");
    EXPECT_EQ(TerminateReturnText(14), "");
}

// Each byte that is not part of valid UTF-8, and each control character such as newline or tab,
// becomes U+FFFD (EF BF BD); the cut sequence "\xe2\x82" yields two of them, while the complete
// "\xc3\xa9" passes unchanged.
TEST(DisplayText, BytesThatAreNotUtf8AndControlsBecomeReplacementCharacters)
{
    const struct
    {
        std::string strIn;
        std::string strOut;
    } arrCases[] = {
        {"plain", "plain"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"bad\xff\xfe", "bad\xef\xbf\xbd\xef\xbf\xbd"},
        {"x\n/etc/passwd", "x\xef\xbf\xbd/etc/passwd"},
        {"tab\there", "tab\xef\xbf\xbdhere"},
        {"cut \xe2\x82", "cut \xef\xbf\xbd\xef\xbf\xbd"},
        {"", ""},
    };
    for (const auto& c : arrCases)
        EXPECT_EQ(DisplayText(c.strIn), c.strOut) << c.strIn;
}

// What the scripted layer was asked, in order.
struct CCallLog
{
    // The scripted layer is called from the operation's worker while the test thread reads the
    // log, so this lock guards both vectors.
    std::mutex mutex;
    std::vector<std::string> arrCalls;
    // Only ExecMethod passes in parameters, so index 0 here is the first method call, not the
    // first entry of arrCalls.
    std::vector<wmi::CWbemObject> arrInParams;
    int nConnects = 0;
    void Add(std::string str, const wmi::CWbemObject* pIn = nullptr)
    {
        std::lock_guard lock(mutex);
        arrCalls.push_back(std::move(str));
        if (pIn)
            arrInParams.push_back(*pIn);
    }
    // Returns a copy made under the lock so the caller can compare it without holding the mutex.
    std::vector<std::string> Calls()
    {
        std::lock_guard lock(mutex);
        return arrCalls;
    }
};

// One script is shared by the locator and every services object it creates; tests set its fields
// before starting an operation.
struct CScript
{
    // Any value other than WBEM_S_NO_ERROR is returned from ConnectServer as is and no services
    // object is handed out.
    uint32_t nConnect = wmi::WBEM_S_NO_ERROR;
    // Query text -> objects in batches, and the result.
    std::function<uint32_t(const std::string&, const wmi::CObjectSink&,
                           const std::atomic<int32_t>*)>
        fnQuery;
    // Object path -> return value, or a result code in the second member when not 0.
    std::function<std::pair<uint32_t, uint32_t>(const std::string&)> fnMethod;
};

class CScriptedServices : public wmi::IWbemServices
{
public:
    CScriptedServices(std::shared_ptr<CScript> pScript, std::shared_ptr<CCallLog> pLog)
        : m_pScript(std::move(pScript)), m_pLog(std::move(pLog))
    {
    }
    // The query is logged before the script runs, so it appears in the log even when the script
    // reports a failure.
    uint32_t ExecQuery(const std::string&, const std::string& strQuery, int32_t,
                       const wmi::CObjectSink& fnSink, const std::atomic<int32_t>* pCancel) override
    {
        m_pLog->Add("query " + strQuery);
        // With no fnQuery the query succeeds and delivers no objects; in TerminateOutcomes this
        // makes the name "nothing" match no process, so no Terminate is called and the operation
        // completes.
        return m_pScript->fnQuery ? m_pScript->fnQuery(strQuery, fnSink, pCancel)
                                  : wmi::WBEM_S_NO_ERROR;
    }
    uint32_t ExecMethod(const std::string& strPath, const std::string& strMethod,
                        const wmi::CWbemObject& inParams, wmi::CWbemObject& outParams) override
    {
        // The entry reads "<method> <path>", e.g. "Delete Win32_Directory.Name=\"/t/d\"", which
        // the delete and terminate tests compare directly.
        m_pLog->Add(strMethod + " " + strPath, &inParams);
        const auto [nValue, nResult] =
            m_pScript->fnMethod ? m_pScript->fnMethod(strPath) : std::make_pair(0u, 0u);
        // A nonzero second member fails the call itself and leaves no ReturnValue; otherwise the
        // first member becomes the method's ReturnValue.
        if (nResult != 0)
            return nResult;
        outParams.Put("ReturnValue", wmi::CVariant::FromUInt(nValue));
        return wmi::WBEM_S_NO_ERROR;
    }
    std::string LastErrorDetail() const override { return {}; }

private:
    std::shared_ptr<CScript> m_pScript;
    std::shared_ptr<CCallLog> m_pLog;
};

class CScriptedLocator : public wmi::IWbemLocator
{
public:
    CScriptedLocator(std::shared_ptr<CScript> pScript, std::shared_ptr<CCallLog> pLog)
        : m_pScript(std::move(pScript)), m_pLog(std::move(pLog))
    {
    }
    uint32_t ConnectServer(const std::string& strNamespace, const std::string& strUser,
                           const std::string&, int32_t, const std::atomic<int32_t>*,
                           std::unique_ptr<wmi::IWbemServices>& pServices) override
    {
        m_pLog->Add("connect " + strNamespace + " " + strUser);
        if (m_pScript->nConnect != wmi::WBEM_S_NO_ERROR)
            return m_pScript->nConnect;
        // Each successful connection gets new services that share the same script and log.
        pServices = std::make_unique<CScriptedServices>(m_pScript, m_pLog);
        return wmi::WBEM_S_NO_ERROR;
    }
    std::string LastErrorDetail() const override { return {}; }

private:
    std::shared_ptr<CScript> m_pScript;
    std::shared_ptr<CCallLog> m_pLog;
};

// Builds a file result with a fixed size of 42 and no creation date, so tests can check that an
// empty value leaves timeCreation unset while the other times are read from their CIM date texts.
wmi::CWbemObject FileObject(const std::string& strName)
{
    wmi::CWbemObject object("CIM_DataFile");
    object.Put("Name", wmi::CVariant::FromString(strName));
    object.Put("FileSize", wmi::CVariant::FromUInt(42));
    object.Put("Hidden", wmi::CVariant::FromBool(false));
    object.Put("CreationDate", wmi::CVariant());
    object.Put("LastModified", wmi::CVariant::FromString(wmi::CimDateText(1700000000)));
    object.Put("LastAccessed", wmi::CVariant::FromString(wmi::CimDateText(1700000100)));
    return object;
}

// Carries only Handle, the one property a terminate-by-name run reads from its query results.
wmi::CWbemObject HandleObject(const std::string& strHandle)
{
    wmi::CWbemObject object("Win32_Process");
    object.Put("Handle", wmi::CVariant::FromString(strHandle));
    return object;
}

class WmiOperationTest : public ::testing::Test
{
protected:
    // Waits up to 500 rounds of 10 ms, five seconds in all, for the workers to end before the
    // fixture's members are destroyed.
    void TearDown() override
    {
        // Every worker ends; none outlives the test's objects.
        for (int i = 0; i < 500 && CWmiOperationBase::LiveWorkers() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(CWmiOperationBase::LiveWorkers(), 0);
    }

    CWmiHost Host() const
    {
        CWmiHost host;
        host.strAddress = "127.0.0.1"; // the workstation: the probe answers at once
        return host;
    }
    // The lambda captures the shared_ptrs by value, so every locator the operation creates keeps
    // the script and log alive however long its worker runs.
    CLocatorFactory Factory()
    {
        return [pScript = m_pScript, pLog = m_pLog](const CWmiHost&)
        { return std::make_unique<CScriptedLocator>(pScript, pLog); };
    }
    // Polls every 5 ms for up to ten seconds; the ASSERT only leaves this helper on timeout, and
    // the caller's later checks then fail.
    static void WaitEnded(const CWmiOperationBase& operation)
    {
        const auto timeEnd = Clock::now() + std::chrono::seconds(10);
        while (!operation.Ended() && Clock::now() < timeEnd)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(operation.Ended());
    }
    // Collects the wParam of each WM_SEARCH_STATUS message in arrival order, checking that the 7
    // given to Create comes back as lParam.
    std::vector<int64_t> Statuses() const
    {
        std::vector<int64_t> arr;
        for (const CMessage& msg : m_target.MessagesWithId(WM_SEARCH_STATUS))
        {
            EXPECT_EQ(msg.nLParam, 7) << "the window parameter comes back";
            arr.push_back(msg.nWParam);
        }
        return arr;
    }
    // The boxes shown, from the nFrom-th on.
    std::vector<std::string> Boxes(size_t nFrom = 0) const
    {
        std::vector<std::string> arr;
        // nFrom lets a looped test skip boxes raised by earlier cases, and every box is expected
        // to be an OK box with a warning icon.
        const auto arrRequests = m_ui.Requests();
        for (size_t i = nFrom; i < arrRequests.size(); ++i)
        {
            const auto& request = arrRequests[i];
            EXPECT_EQ(request.nType, MB_OK | MB_ICONWARNING);
            arr.push_back(request.strText);
        }
        return arr;
    }
    std::shared_ptr<CWmiOperation> FileOperation(const std::string& strTarget, int nKind,
                                                 const std::string& strDrive = "all")
    {
        // The 7 is the window parameter that Statuses expects back in every status message.
        return CWmiOperation::Create(Host(), strTarget, nKind, strDrive, m_pFiles, &m_target, 7,
                                     m_ui, Factory());
    }
    std::shared_ptr<CWmiProcessOperation> ProcessOperation(const std::string& strTarget)
    {
        return CWmiProcessOperation::Create(Host(), strTarget, m_pProcesses, &m_target, 7, m_ui,
                                            Factory());
    }

    // A new fixture is built for each test, so every test starts with an empty script, log, lists
    // and recorders.
    std::shared_ptr<CScript> m_pScript = std::make_shared<CScript>();
    std::shared_ptr<CCallLog> m_pLog = std::make_shared<CCallLog>();
    std::shared_ptr<CFoundList<CFoundFile>> m_pFiles = std::make_shared<CFoundList<CFoundFile>>();
    std::shared_ptr<CFoundList<CFoundProcess>> m_pProcesses =
        std::make_shared<CFoundList<CFoundProcess>>();
    CRecordingMessageTarget m_target;
    CRecordingUserInterface m_ui;
};

TEST_F(WmiOperationTest, SearchHandsOverBatchesAndCompletes)
{
    m_pScript->fnQuery =
        [](const std::string&, const wmi::CObjectSink& fnSink, const std::atomic<int32_t>*)
    {
        // Two sink calls give two WMIS_PROGRESS statuses, one per batch, between started and
        // completed, and three found items in all.
        fnSink({FileObject("/a/x.txt"), FileObject("/b/x.txt")});
        fnSink({FileObject("/c/x.txt")});
        return wmi::WBEM_S_NO_ERROR;
    };
    auto pOperation = FileOperation("x.txt", WFK_FILE, "C:");
    ASSERT_TRUE(pOperation->StartSearch());
    WaitEnded(*pOperation);
    EXPECT_EQ(pOperation->Status(), WMIS_COMPLETED);
    EXPECT_FALSE(pOperation->IsBusy());
    EXPECT_EQ(pOperation->Found(), 3);
    EXPECT_EQ(Statuses(),
              (std::vector<int64_t>{WMIS_STARTED, WMIS_PROGRESS, WMIS_PROGRESS, WMIS_COMPLETED}));
    EXPECT_TRUE(Boxes().empty());
    const std::vector<CFoundFile> arrFound = m_pFiles->Copy();
    ASSERT_EQ(arrFound.size(), 3u);
    EXPECT_EQ(arrFound[2].strName, "/c/x.txt");
    EXPECT_EQ(arrFound[0].nSize, 42u);
    EXPECT_FALSE(arrFound[0].timeCreation.has_value());
    EXPECT_EQ(arrFound[0].timeModified, 1700000000);
    // Copy(2) returns the items from index 2 on, here only "/c/x.txt".
    EXPECT_EQ(m_pFiles->Copy(2).size(), 1u);
    // The namespace is built as \\<address>\ROOT\CIMV2, and the only query is the one
    // FileSearchQuery builds for the target and drive.
    EXPECT_EQ(m_pLog->Calls(),
              (std::vector<std::string>{"connect \\\\127.0.0.1\\ROOT\\CIMV2 ",
                                        "query " + FileSearchQuery("x.txt", true, "C:")}));
}

// Box texts follow "<what> failed ... '<address>'.\n\n<error text>. (error: 0x%08X)", with eight
// uppercase hex digits; the search target "a\nb" goes through DisplayText, so its newline appears
// as U+FFFD.
TEST_F(WmiOperationTest, FailuresAreShownOnceWithTheirTexts)
{
    const struct
    {
        const char* pszCase;
        uint32_t nConnect;
        uint32_t nQuery;
        std::string strBox;
    } arrCases[] = {
        {"connect refused", 0x80070005, 0,
         "Failed to open connection to '127.0.0.1'.\n\nAccess denied. (error: 0x80070005)"},
        {"host unreachable", 0x800706BA, 0,
         "Failed to open connection to '127.0.0.1'.\n\nThe RPC server is unavailable. If you are "
         "connecting through a firewall,\nplease read about configuring DCOM for firewalls in the "
         "documentation. (error: 0x800706BA)"},
        {"the session broke during the search", 0, 0x80041015,
         "Searching for \"a\xef\xbf\xbd"
         "b\" failed on '127.0.0.1'.\n\nRPC transport failure. "
         "(error: 0x80041015)"},
    };
    for (const auto& c : arrCases)
    {
        // Counting the boxes already shown and clearing the target makes Boxes and
        // Statuses().back() refer to this case alone; in the connect cases nQuery is never used.
        const size_t nBoxes = m_ui.Requests().size();
        m_target.Clear();
        m_pScript->nConnect = c.nConnect;
        m_pScript->fnQuery = [&c](const std::string&, const wmi::CObjectSink&,
                                  const std::atomic<int32_t>*) { return c.nQuery; };
        auto pOperation = FileOperation("a\nb", WFK_FILE);
        ASSERT_TRUE(pOperation->StartSearch());
        WaitEnded(*pOperation);
        EXPECT_EQ(pOperation->Status(), WMIS_FAILED) << c.pszCase;
        EXPECT_EQ(Boxes(nBoxes), std::vector<std::string>{c.strBox}) << c.pszCase;
        EXPECT_EQ(Statuses().back(), WMIS_FAILED) << c.pszCase;
    }
}

// The script blocks until the cancel flag turns nonzero, and the test waits for bQuerying so
// Cancel lands while the query runs; no batch arrives, so no WMIS_PROGRESS appears.
TEST_F(WmiOperationTest, CancelDuringTheQueryEndsAsCancelledWithoutABox)
{
    std::atomic<bool> bQuerying{false};
    m_pScript->fnQuery =
        [&](const std::string&, const wmi::CObjectSink&, const std::atomic<int32_t>* pCancel)
    {
        bQuerying = true;
        while (pCancel->load() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return wmi::WBEM_E_CALL_CANCELLED;
    };
    auto pOperation = FileOperation("a", WFK_FOLDER);
    ASSERT_TRUE(pOperation->StartSearch());
    while (!bQuerying)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(pOperation->IsBusy());
    pOperation->Cancel();
    WaitEnded(*pOperation);
    EXPECT_EQ(pOperation->Status(), WMIS_CANCELLED);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(Statuses(), (std::vector<int64_t>{WMIS_STARTED, WMIS_CANCELLED}));
}

// A delete ends as WMIS_COMPLETED for every return value here; a value with a text (14, 2) only
// adds one box, and ReturnValue reports the raw value.
TEST_F(WmiOperationTest, DeleteReturnValues)
{
    const struct
    {
        uint32_t nValue;
        std::vector<std::string> arrBoxes;
    } arrCases[] = {
        {0, {}},
        {14,
         {"Failed to delete \"/t/d\" on '127.0.0.1'.\n\nDirectory not empty. (error: "
          "0x0000000E)"}},
        {2, {"Failed to delete \"/t/d\" on '127.0.0.1'.\n\nAccess denied. (error: 0x00000002)"}},
        // A value without a meaning says nothing, and the delete still completes.
        {5, {}},
    };
    for (const auto& c : arrCases)
    {
        const size_t nBoxes = m_ui.Requests().size();
        m_pScript->fnMethod = [&c](const std::string&) { return std::make_pair(c.nValue, 0u); };
        // The target is empty because a delete acts on the item passed to StartDelete; bFolder
        // true selects the Win32_Directory path.
        auto pOperation = FileOperation("", WFK_FILE);
        CFoundFile item;
        item.strName = "/t/d";
        item.bFolder = true;
        ASSERT_TRUE(pOperation->StartDelete(item));
        // The wait text is set as soon as StartDelete returns, before the worker ends.
        EXPECT_EQ(pOperation->WaitMessage(), "Deleting \"/t/d\"...");
        WaitEnded(*pOperation);
        EXPECT_EQ(pOperation->Status(), WMIS_COMPLETED) << c.nValue;
        EXPECT_EQ(pOperation->ReturnValue(), c.nValue);
        EXPECT_EQ(Boxes(nBoxes), c.arrBoxes) << c.nValue;
    }
    EXPECT_EQ(m_pLog->Calls().back(), "Delete Win32_Directory.Name=\"/t/d\"");
}

// A failure of the call itself, unlike a nonzero return value, makes the delete WMIS_FAILED; the
// box shows the name unescaped while the logged object path escapes its quote.
TEST_F(WmiOperationTest, DeleteWhoseCallFailsIsAFailure)
{
    m_pScript->fnMethod = [](const std::string&)
    { return std::make_pair(0u, wmi::WBEM_E_TRANSPORT_FAILURE); };
    auto pOperation = FileOperation("", WFK_FILE);
    CFoundFile item;
    item.strName = "/t/a\"b";
    ASSERT_TRUE(pOperation->StartDelete(item));
    WaitEnded(*pOperation);
    EXPECT_EQ(pOperation->Status(), WMIS_FAILED);
    EXPECT_EQ(Boxes(),
              std::vector<std::string>{"Failed to delete \"/t/a\"b\" on '127.0.0.1'.\n\nRPC "
                                       "transport failure. (error: 0x80041015)"});
    EXPECT_EQ(m_pLog->Calls().back(), "Delete CIM_DataFile.Name=\"/t/a\\\"b\"");
}

// A numeric target goes straight to the Terminate call, so the log holds only the connection and
// that call, and the in parameters carry the expected name and creation date given to
// StartTerminate plus a Reason.
TEST_F(WmiOperationTest, TerminateByIdAsksNoNameQuery)
{
    auto pOperation = ProcessOperation("1234");
    ASSERT_TRUE(pOperation->StartTerminate("worker", "20231114221320.000000+000"));
    EXPECT_EQ(pOperation->WaitMessage(), "Terminating process \"1234\"...");
    WaitEnded(*pOperation);
    EXPECT_EQ(pOperation->Status(), WMIS_COMPLETED);
    const std::vector<std::string> arrCalls = m_pLog->Calls();
    ASSERT_EQ(arrCalls.size(), 2u);
    EXPECT_EQ(arrCalls[1], "Terminate Win32_Process.Handle=\"1234\"");
    const wmi::CWbemObject& inParams = m_pLog->arrInParams.at(0);
    wmi::CVariant value;
    EXPECT_EQ(inParams.Get("Reason", value), wmi::WBEM_S_NO_ERROR);
    ASSERT_EQ(inParams.Get("ExpectedName", value), wmi::WBEM_S_NO_ERROR);
    EXPECT_EQ(value.strValue, "worker");
    ASSERT_EQ(inParams.Get("ExpectedCreationDate", value), wmi::WBEM_S_NO_ERROR);
    EXPECT_EQ(value.strValue, "20231114221320.000000+000");
}

// Every handle from the query is terminated even after 12 refuses with 2, yet only the first
// refusal raises a box and the run ends as WMIS_FAILED, unlike a delete, where such a value still
// completes.
TEST_F(WmiOperationTest, TerminateByNameTriesEveryProcessAndReportsTheFirstRefusal)
{
    m_pScript->fnQuery =
        [](const std::string&, const wmi::CObjectSink& fnSink, const std::atomic<int32_t>*)
    {
        fnSink({HandleObject("11"), HandleObject("12"), HandleObject("13")});
        return wmi::WBEM_S_NO_ERROR;
    };
    m_pScript->fnMethod = [](const std::string& strPath)
    { return std::make_pair(strPath.find("\"12\"") != std::string::npos ? 2u : 0u, 0u); };
    auto pOperation = ProcessOperation("wor\"ker");
    ASSERT_TRUE(pOperation->StartTerminate());
    WaitEnded(*pOperation);
    EXPECT_EQ(pOperation->Status(), WMIS_FAILED);
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Failed to terminate process \"wor\"ker\" on "
                                                "'127.0.0.1'.\n\nAccess denied. (error: "
                                                "0x00000002)"});
    EXPECT_EQ(m_pLog->Calls(),
              (std::vector<std::string>{
                  "connect \\\\127.0.0.1\\ROOT\\CIMV2 ",
                  "query SELECT Handle FROM Win32_Process WHERE Name = \"wor\\\"ker\"",
                  "Terminate Win32_Process.Handle=\"11\"", "Terminate Win32_Process.Handle=\"12\"",
                  "Terminate Win32_Process.Handle=\"13\""}));
    wmi::CVariant value;
    ASSERT_EQ(m_pLog->arrInParams.at(0).Get("ExpectedName", value), wmi::WBEM_S_NO_ERROR);
    EXPECT_EQ(value.strValue, "wor\"ker") << "the host checks the name again before the signal";
}

// The tracing: "nothing" runs a query that finds no process and completes; "999" is an id, so
// value 9 with a text fails with a box, while 5 with no text completes silently.
TEST_F(WmiOperationTest, TerminateOutcomes)
{
    const struct
    {
        const char* pszCase;
        const char* pszTarget;
        uint32_t nValue;
        int nStatus;
        std::vector<std::string> arrBoxes;
    } arrCases[] = {
        {"a name nothing has", "nothing", 0, WMIS_COMPLETED, {}},
        {"an id that is gone",
         "999",
         9,
         WMIS_FAILED,
         {"Failed to terminate process \"999\" on '127.0.0.1'.\n\nPath not found. (error: "
          "0x00000009)"}},
        {"a value without a meaning", "999", 5, WMIS_COMPLETED, {}},
    };
    for (const auto& c : arrCases)
    {
        const size_t nBoxes = m_ui.Requests().size();
        m_pScript->fnMethod = [&c](const std::string&) { return std::make_pair(c.nValue, 0u); };
        auto pOperation = ProcessOperation(c.pszTarget);
        ASSERT_TRUE(pOperation->StartTerminate());
        WaitEnded(*pOperation);
        EXPECT_EQ(pOperation->Status(), c.nStatus) << c.pszCase;
        EXPECT_EQ(Boxes(nBoxes), c.arrBoxes) << c.pszCase;
    }
}

// Each property lands in its CFoundProcess field, and CreationDate is kept both as parsed seconds
// and as its original text.
TEST_F(WmiOperationTest, ProcessSearchReadsEveryColumn)
{
    m_pScript->fnQuery =
        [](const std::string&, const wmi::CObjectSink& fnSink, const std::atomic<int32_t>*)
    {
        wmi::CWbemObject object("Win32_Process");
        object.Put("Name", wmi::CVariant::FromString("sshd"));
        object.Put("ExecutablePath", wmi::CVariant::FromString("/usr/sbin/sshd"));
        object.Put("ProcessId", wmi::CVariant::FromUInt(785));
        object.Put("Handle", wmi::CVariant::FromString("785"));
        object.Put("Priority", wmi::CVariant::FromUInt(8));
        object.Put("WorkingSetSize", wmi::CVariant::FromUInt(4096));
        object.Put("PeakWorkingSetSize", wmi::CVariant::FromUInt(8192));
        object.Put("CreationDate", wmi::CVariant::FromString(wmi::CimDateText(1700000000)));
        fnSink({object});
        return wmi::WBEM_S_NO_ERROR;
    };
    auto pOperation = ProcessOperation("sshd");
    ASSERT_TRUE(pOperation->StartSearch());
    WaitEnded(*pOperation);
    ASSERT_EQ(pOperation->Status(), WMIS_COMPLETED);
    const std::vector<CFoundProcess> arr = m_pProcesses->Copy();
    ASSERT_EQ(arr.size(), 1u);
    EXPECT_EQ(arr[0].strName, "sshd");
    EXPECT_EQ(arr[0].strExecutablePath, "/usr/sbin/sshd");
    EXPECT_EQ(arr[0].nProcessId, 785u);
    EXPECT_EQ(arr[0].nPriority, 8);
    EXPECT_EQ(arr[0].nWorkingSet, 4096u);
    EXPECT_EQ(arr[0].nPeakWorkingSet, 8192u);
    EXPECT_EQ(arr[0].timeCreation, 1700000000);
    EXPECT_EQ(arr[0].strCreationDate, wmi::CimDateText(1700000000));
}

// A lookup by path asks the file class first, then the directory class; the one hit came from the
// Win32_Directory query although its object says CIM_DataFile, so bFolder follows the query that
// found it.
TEST_F(WmiOperationTest, LookupByPathAsksBothClasses)
{
    m_pScript->fnQuery =
        [](const std::string& strQuery, const wmi::CObjectSink& fnSink, const std::atomic<int32_t>*)
    {
        if (strQuery.find("Win32_Directory") != std::string::npos)
            fnSink({FileObject("/t/d")});
        return wmi::WBEM_S_NO_ERROR;
    };
    auto pOperation = FileOperation("/t/d", WFK_BY_PATH);
    ASSERT_TRUE(pOperation->StartSearch());
    WaitEnded(*pOperation);
    const std::vector<CFoundFile> arr = m_pFiles->Copy();
    ASSERT_EQ(arr.size(), 1u);
    EXPECT_TRUE(arr[0].bFolder);
    const std::vector<std::string> arrCalls = m_pLog->Calls();
    ASSERT_EQ(arrCalls.size(), 3u);
    EXPECT_EQ(arrCalls[1], "query " + PathLookupQuery("/t/d", true));
    EXPECT_EQ(arrCalls[2], "query " + PathLookupQuery("/t/d", false));
}

// No factory is passed, so Create uses its default layer; the local address with credentials fails
// at connection with 0x80041064 and its text.
TEST_F(WmiOperationTest, TheWorkstationWithCredentialsIsRefusedByTheRealLayer)
{
    CWmiHost host;
    host.strAddress = "localhost";
    host.strUser = "someone";
    host.strPassword = "secret";
    auto pOperation =
        CWmiOperation::Create(host, "a", WFK_FILE, "all", m_pFiles, &m_target, 7, m_ui);
    ASSERT_TRUE(pOperation->StartSearch());
    WaitEnded(*pOperation);
    EXPECT_EQ(pOperation->Status(), WMIS_FAILED);
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Failed to open connection to 'localhost'.\n\n"
                                                "Cannot use login credentials for local "
                                                "connections. (error: 0x80041064)"});
}

// The worker holds the operation, so leaving the block does not destroy it; a second StartSearch
// during the run is refused, and results still reach m_pFiles after the test drops its pointer.
TEST_F(WmiOperationTest, AnOperationOutlivesItsCreatorUntilItsWorkerEnds)
{
    std::atomic<bool> bRelease{false};
    m_pScript->fnQuery =
        [&](const std::string&, const wmi::CObjectSink& fnSink, const std::atomic<int32_t>* pCancel)
    {
        while (!bRelease && pCancel->load() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        fnSink({FileObject("/late")});
        return wmi::WBEM_S_NO_ERROR;
    };
    std::weak_ptr<CWmiOperation> pWeak;
    {
        auto pOperation = FileOperation("late", WFK_FILE);
        ASSERT_TRUE(pOperation->StartSearch());
        EXPECT_FALSE(pOperation->StartSearch()) << "one run at a time";
        pWeak = pOperation;
    }
    EXPECT_FALSE(pWeak.expired()) << "the worker holds it";
    bRelease = true;
    for (int i = 0; i < 500 && CWmiOperationBase::LiveWorkers() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(pWeak.expired());
    EXPECT_EQ(m_pFiles->Size(), 1u) << "the list the window kept got the results";
}
} // namespace
