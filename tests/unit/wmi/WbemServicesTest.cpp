// The services over a scripted runner: what is asked of the helper for each query and method,
// how its answers become objects, return values and result codes.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "platform/wmi/WbemServices.h"

using namespace qv::wmi;

namespace
{
// Uses the request encoding for the scripted helper output as well, so records and requests share
// one field format here.
std::string Nul(std::initializer_list<std::string> arrFields)
{
    return EncodeRequest(std::vector<std::string>(arrFields));
}

// Splits at each NUL and drops any text after the last one, so a field, the last included, is kept
// only if a NUL ends it.
std::vector<std::string> Decode(const std::string& strRequest)
{
    std::vector<std::string> arr;
    size_t nStart = 0;
    for (size_t n; (n = strRequest.find('\0', nStart)) != std::string::npos; nStart = n + 1)
        arr.push_back(strRequest.substr(nStart, n - nStart));
    return arr;
}

// One scripted run: the transport code Run returns, the bytes sent to stdout, and whether an exit
// status came back and which one.
struct CAnswer
{
    int nRc = qv::ssh::SSHR_OK;
    std::string strOutput;
    bool bExitStatus = true;
    int nExitStatus = 0;
};

// Plays one answer per request, in order, and keeps the requests (decoded) it was given.
class CScriptedRunner : public IHelperRunner
{
public:
    // m_arrLog refers to the fixture's log, which outlives every services object a test builds.
    CScriptedRunner(std::vector<CAnswer> arrAnswers, std::vector<std::vector<std::string>>& arrLog)
        : m_arrAnswers(std::move(arrAnswers)), m_arrLog(arrLog)
    {
    }
    int Run(const std::string& strRequest, const std::function<void(const char*, size_t)>& fnStdout,
            const std::atomic<int32_t>* pCancel, int, CHelperRun& run) override
    {
        // The request is logged before the answers are checked, so a request with no answer left
        // still appears in the log and then fails with SSHR_E_IO.
        m_arrLog.push_back(Decode(strRequest));
        // Reset first so nothing from an earlier run carries into this one.
        run = CHelperRun();
        if (m_nNext >= m_arrAnswers.size())
            return qv::ssh::SSHR_E_IO;
        const CAnswer& answer = m_arrAnswers[m_nNext++];
        run.bStarted = true;
        run.bExitStatus = answer.bExitStatus;
        run.nExitStatus = answer.nExitStatus;
        // In small pieces, as a channel delivers them, after the field every run starts with.
        const std::string strOutput = Nul({kHelperStart}) + answer.strOutput;
        // Seven-byte pieces split fields and records across calls, so the reader must join them;
        // for example, a 20-byte output arrives as 7, 7 and 6 bytes.
        for (size_t i = 0; i < strOutput.size(); i += 7)
            fnStdout(strOutput.data() + i, std::min<size_t>(7, strOutput.size() - i));
        // Checked after all output has been delivered, so a set flag turns even a complete run
        // into SSHR_E_CANCELLED.
        if (pCancel && pCancel->load() != 0)
            return qv::ssh::SSHR_E_CANCELLED;
        return answer.nRc;
    }
    std::string LastError() const override { return "scripted"; }

private:
    std::vector<CAnswer> m_arrAnswers;
    std::vector<std::vector<std::string>>& m_arrLog;
    size_t m_nNext = 0;
};

// A file record is kind F, the size, three times and the path. The property test shows the times
// are creation, modification and access, in that order.
std::string FileRecord(const std::string& strPath, const std::string& strSize = "5")
{
    return Nul({"F", strSize, "1700000000", "1700000100", "1700000200", strPath});
}

class WbemServicesTest : public ::testing::Test
{
protected:
    // Roots default to / and /home, which queries name as drives C: and D: in that order. The
    // runner shares m_arrLog, so each test can inspect exactly what was asked.
    CWbemServices Services(std::vector<CAnswer> arrAnswers,
                           std::vector<std::string> arrRoots = {"/", "/home"})
    {
        return CWbemServices(std::make_unique<CScriptedRunner>(std::move(arrAnswers), m_arrLog),
                             std::move(arrRoots), 1000);
    }
    // Runs the query and returns the Name of every object, with the batch sizes seen.
    uint32_t Query(CWbemServices& services, const std::string& strQuery,
                   std::vector<std::string>& arrNames, std::vector<size_t>* pBatches = nullptr,
                   const std::atomic<int32_t>* pCancel = nullptr)
    {
        // Cleared so names from an earlier query on the same vector do not remain.
        arrNames.clear();
        return services.ExecQuery(
            "WQL", strQuery, 0x30,
            [&](std::vector<CWbemObject>&& arrBatch)
            {
                if (pBatches)
                    pBatches->push_back(arrBatch.size());
                for (const CWbemObject& object : arrBatch)
                {
                    CVariant value;
                    object.Get("Name", value);
                    arrNames.push_back(value.strValue);
                }
            },
            pCancel);
    }

    std::vector<std::vector<std::string>> m_arrLog;
};

TEST_F(WbemServicesTest, FileQueriesAskTheHelperForAPatternAndFilterExactly)
{
    const struct
    {
        const char* pszCase;
        std::string strQuery;
        std::vector<std::string> arrRequest;
        std::string strOutput;
        std::vector<std::string> arrNames;
    } arrCases[] = {
        {"a star is a character of the name, not a pattern",
         "SELECT Name FROM CIM_DataFile WHERE FileName = \"a*\" AND Extension = \"txt\"",
         {"find", "f", "a\\*.txt", "100000", "/", "/home"},
         Nul({"R", "/"}) + FileRecord("/x/a*.txt") + FileRecord("/x/ab.txt") +
             FileRecord("/x/a*.txt.bak") + Nul({"R", "/home"}) + Nul({"Z"}),
         {"/x/a*.txt"}},
        {"file name alone: any extension, but the name before the last dot exactly",
         "SELECT Name FROM CIM_DataFile WHERE FileName = \"notes\"",
         {"find", "f", "notes*", "100000", "/", "/home"},
         Nul({"R", "/"}) + FileRecord("/a/notes") + FileRecord("/a/notes.txt") +
             FileRecord("/a/notes.tar.gz") + FileRecord("/a/notesX") + Nul({"Z"}),
         {"/a/notes", "/a/notes.txt"}},
        {"a folder's file name is its whole name",
         "SELECT Name FROM Win32_Directory WHERE FileName = \"my.dir\"",
         {"find", "d", "my.dir", "100000", "/", "/home"},
         Nul({"R", "/"}) + FileRecord("/srv/my.dir") + Nul({"Z"}),
         {"/srv/my.dir"}},
        {"a line break in a name is part of the name",
         "SELECT Name FROM CIM_DataFile WHERE Extension = \"txt\"",
         {"find", "f", "*.txt", "100000", "/", "/home"},
         Nul({"R", "/"}) + FileRecord("/x/evil\n/etc/passwd.txt") + Nul({"Z"}),
         {"/x/evil\n/etc/passwd.txt"}},
        {"one drive: only its file system is walked",
         "SELECT Name FROM CIM_DataFile WHERE Extension = \"txt\" AND Drive = \"D:\"",
         {"find", "f", "*.txt", "100000", "/home"},
         Nul({"R", "/home"}) + FileRecord("/home/u/a.txt") + Nul({"Z"}),
         {"/home/u/a.txt"}},
        {"a full name is looked at alone",
         "SELECT Name FROM Win32_Directory WHERE Name = \"/home/u/d\"",
         {"find", "d", "*", "0", "/home/u/d"},
         Nul({"R", "/home/u/d"}) + FileRecord("/home/u/d") + Nul({"Z"}),
         {"/home/u/d"}},
        {"another drive's mount point is reported by its own walk only",
         "SELECT Name FROM Win32_Directory WHERE FileName = \"home\"",
         {"find", "d", "home", "100000", "/", "/home"},
         Nul({"R", "/"}) + FileRecord("/home") + Nul({"R", "/home"}) + FileRecord("/home") +
             Nul({"Z"}),
         {"/home"}},
    };
    // Each case must produce exactly one request: find, the kind f or d, a pattern with any star
    // escaped, a number, then the roots to walk. The pattern only narrows the walk, and the exact
    // match is applied to the returned records. That is why a*.txt.bak, notes.tar.gz (name before
    // the last dot is notes.tar) and notesX are dropped, while FileName alone allows any
    // extension. A mount point seen from both / and /home is reported once.
    for (const auto& c : arrCases)
    {
        m_arrLog.clear();
        // A fresh services object per case keeps one case's answers out of the next. In the
        // full-name case the path itself is the only root, the pattern is *, and the number is 0.
        CWbemServices services = Services({{qv::ssh::SSHR_OK, c.strOutput}});
        std::vector<std::string> arrNames;
        EXPECT_EQ(Query(services, c.strQuery, arrNames), WBEM_S_NO_ERROR) << c.pszCase;
        ASSERT_EQ(m_arrLog.size(), 1u) << c.pszCase;
        EXPECT_EQ(m_arrLog[0], c.arrRequest) << c.pszCase;
        EXPECT_EQ(arrNames, c.arrNames) << c.pszCase;
    }
}

TEST_F(WbemServicesTest, FileObjectsCarryTheirPropertiesAndDrive)
{
    // This record's creation time is 0 and comes back null, while the other two times convert
    // through CimDateText.
    CWbemServices services =
        Services({{qv::ssh::SSHR_OK,
                   Nul({"R", "/home"}) +
                       Nul({"F", "123", "0", "1700000100", "1700000200", "/home/u/.hidden.txt"}) +
                       Nul({"Z"})}});
    std::vector<CWbemObject> arrObjects;
    ASSERT_EQ(services.ExecQuery(
                  "WQL", "SELECT * FROM CIM_DataFile WHERE Extension = \"txt\"", 0,
                  [&](std::vector<CWbemObject>&& arr)
                  { arrObjects.insert(arrObjects.end(), arr.begin(), arr.end()); },
                  nullptr),
              WBEM_S_NO_ERROR);
    ASSERT_EQ(arrObjects.size(), 1u);
    const CWbemObject& object = arrObjects[0];
    CVariant value;
    const struct
    {
        const char* pszProperty;
        std::optional<std::string> strText;
    } arrExpected[] = {
        {"Name", "/home/u/.hidden.txt"},
        {"FileName", ".hidden"},
        {"Extension", "txt"},
        {"Drive", "D:"},
        {"FileSize", "123"},
        {"Hidden", "TRUE"},
        {"CreationDate", std::nullopt}, // stat's 0: the file system keeps no birth time
        {"LastModified", CimDateText(1700000100)},
        {"LastAccessed", CimDateText(1700000200)},
    };
    // FileName is the text before the last dot with the leading dot kept (".hidden"). Hidden is
    // TRUE for this dot-named file, and Drive is D: because /home is the second root.
    for (const auto& c : arrExpected)
    {
        ASSERT_EQ(object.Get(c.pszProperty, value), WBEM_S_NO_ERROR) << c.pszProperty;
        EXPECT_EQ(value.ConditionText(), c.strText) << c.pszProperty;
    }
}

TEST_F(WbemServicesTest, ObjectsComeInBatchesOfTenAtMost)
{
    // 25 records in one run. With batches of at most kQueryBatch the split could be 10, 10 and 5,
    // but only the per-batch bounds and the total are asserted.
    std::string strOutput = Nul({"R", "/"});
    for (int i = 0; i < 25; ++i)
        strOutput += FileRecord("/d/f" + std::to_string(i) + ".txt");
    strOutput += Nul({"Z"});
    CWbemServices services = Services({{qv::ssh::SSHR_OK, strOutput}});
    std::vector<std::string> arrNames;
    std::vector<size_t> arrBatches;
    ASSERT_EQ(Query(services, "SELECT Name FROM CIM_DataFile WHERE Extension = \"txt\"", arrNames,
                    &arrBatches),
              WBEM_S_NO_ERROR);
    EXPECT_EQ(arrNames.size(), 25u);
    size_t nTotal = 0;
    for (size_t n : arrBatches)
    {
        EXPECT_GE(n, 1u);
        EXPECT_LE(n, kQueryBatch);
        nTotal += n;
    }
    EXPECT_EQ(nTotal, 25u);
}

TEST_F(WbemServicesTest, NothingIsAskedOfTheHostWhenNoDriveMatches)
{
    // E: lies beyond the two roots (C: and D:), "all" is no drive letter, and a relative Name
    // matches no root. Each query therefore succeeds with no objects and sends no request at all.
    for (const char* pszQuery :
         {"SELECT Name FROM CIM_DataFile WHERE FileName = \"a\" AND Drive = \"E:\"",
          "SELECT Name FROM CIM_DataFile WHERE FileName = \"a\" AND Drive = \"all\"",
          "SELECT Name FROM CIM_DataFile WHERE Name = \"relative/path\""})
    {
        m_arrLog.clear();
        CWbemServices services = Services({});
        std::vector<std::string> arrNames;
        EXPECT_EQ(Query(services, pszQuery, arrNames), WBEM_S_NO_ERROR) << pszQuery;
        EXPECT_TRUE(arrNames.empty());
        EXPECT_TRUE(m_arrLog.empty()) << pszQuery;
    }
}

TEST_F(WbemServicesTest, HowARunEndsGivesTheResultCode)
{
    const struct
    {
        const char* pszCase;
        CAnswer answer;
        uint32_t nResult;
    } arrCases[] = {
        {"complete", {qv::ssh::SSHR_OK, Nul({"R", "/", "Z"}), true, 0}, WBEM_S_NO_ERROR},
        {"the session broke",
         {qv::ssh::SSHR_E_IO, Nul({"R", "/"}), false, -1},
         WBEM_E_TRANSPORT_FAILURE},
        {"cut off without the end record",
         {qv::ssh::SSHR_OK, Nul({"R", "/"}), false, -1},
         WBEM_E_TRANSPORT_FAILURE},
        {"no helper on the host", {qv::ssh::SSHR_OK, "", true, 127}, REGDB_E_CLASSNOTREG},
        {"the helper refused",
         {qv::ssh::SSHR_OK, Nul({"E", "bad find request", "Z"}), true, 0},
         WBEM_E_FAILED},
        {"not its record format",
         {qv::ssh::SSHR_OK, std::string("garbage\0Z\0", 10), true, 0},
         WBEM_E_FAILED},
    };
    // The outcomes are as follows. A broken session or a missing Z end record gives a transport
    // failure. Empty output with exit 127 gives REGDB_E_CLASSNOTREG. An E record, or output not in
    // the record format, gives WBEM_E_FAILED.
    for (const auto& c : arrCases)
    {
        CWbemServices services = Services({c.answer});
        std::vector<std::string> arrNames;
        EXPECT_EQ(Query(services, "SELECT Name FROM CIM_DataFile WHERE FileName = \"a\"", arrNames),
                  c.nResult)
            << c.pszCase;
    }
    // The flag is already set, so the runner returns SSHR_E_CANCELLED after delivering an
    // unfinished R record, and the query reports WBEM_E_CALL_CANCELLED.
    std::atomic<int32_t> bCancel{1};
    CWbemServices services = Services({{qv::ssh::SSHR_OK, Nul({"R", "/"})}});
    std::vector<std::string> arrNames;
    EXPECT_EQ(Query(services, "SELECT Name FROM CIM_DataFile WHERE FileName = \"a\"", arrNames,
                    nullptr, &bCancel),
              WBEM_E_CALL_CANCELLED);
}

TEST_F(WbemServicesTest, QueriesTheLayerDoesNotKnow)
{
    const struct
    {
        const char* pszLanguage;
        const char* pszQuery;
        uint32_t nResult;
    } arrCases[] = {
        {"WQL", "SELECT Name FROM Win32_Service", WBEM_E_INVALID_CLASS},
        {"WQL", "SELECT Owner FROM Win32_Process", WBEM_E_INVALID_QUERY},
        {"WQL", "SELECT Name FROM CIM_DataFile WHERE Owner = \"x\"", WBEM_E_INVALID_QUERY},
        {"WQL", "SELECT Name FROM CIM_DataFile WHERE FileName = \"open", WBEM_E_INVALID_QUERY},
        {"SQL", "SELECT Name FROM Win32_Process", WBEM_E_INVALID_QUERY_TYPE},
    };
    // Each query is rejected before any request: an unknown class, a property the class does not
    // offer in SELECT or WHERE, an unclosed string, or a language other than WQL.
    for (const auto& c : arrCases)
    {
        m_arrLog.clear();
        CWbemServices services = Services({});
        EXPECT_EQ(services.ExecQuery(
                      c.pszLanguage, c.pszQuery, 0, [](std::vector<CWbemObject>&&) {}, nullptr),
                  c.nResult)
            << c.pszQuery;
        EXPECT_TRUE(m_arrLog.empty());
    }
}

// stat of pid 4321: name "worker", start time 4242 ticks.
std::string ProcessAnswer(const std::string& strComm = "worker")
{
    // The stat line follows the @stat field. It puts the command name between parentheses, so
    // passing another strComm models a different process now holding pid 4321.
    return Nul({"H", "1700000000", "100", "@stat",
                "/proc/4321/stat:4321 (" + strComm +
                    ") S 1 1 1 0 -1 4194560 10 0 0 0 5 6 0 0 20 0 1 0 4242 1000 50 "
                    "18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 1 0 0 0 0 0\n",
                "Z"});
}

// The method's outcome lives in the out parameters; ExecMethod's own code only says the call went
// through.
uint32_t ReturnValueOf(const CWbemObject& out)
{
    CVariant value;
    out.Get("ReturnValue", value);
    return static_cast<uint32_t>(value.nValue);
}

TEST_F(WbemServicesTest, TerminateSignalsOnlyTheProcessTheCallerSaw)
{
    // 1700000000 + 42 seconds plus 420000 sub-second units matches the 4242 start ticks divided by
    // the answer's 100 and added to its 1700000000. The later case that expects plain 1700000000
    // is therefore 42.42 seconds off and refused.
    const std::string strCreation = CimDateText(1700000000 + 42, 420000);
    const struct
    {
        const char* pszCase;
        std::vector<std::pair<const char*, std::string>> arrExpected;
        std::vector<CAnswer> arrAnswers;
        uint32_t nReturnValue;
        bool bKillSent;
    } arrCases[] = {
        {"no expectations: the id alone",
         {},
         {{qv::ssh::SSHR_OK, ProcessAnswer()}, {qv::ssh::SSHR_OK, Nul({"K", "done", "", "Z"})}},
         0,
         true},
        {"the name still matches",
         {{"ExpectedName", "worker"}, {"ExpectedCreationDate", strCreation}},
         {{qv::ssh::SSHR_OK, ProcessAnswer()}, {qv::ssh::SSHR_OK, Nul({"K", "done", "", "Z"})}},
         0,
         true},
        {"another process has the id now",
         {{"ExpectedName", "worker"}},
         {{qv::ssh::SSHR_OK, ProcessAnswer("other")}},
         9,
         false},
        {"same name, started at another time",
         {{"ExpectedName", "worker"}, {"ExpectedCreationDate", CimDateText(1700000000)}},
         {{qv::ssh::SSHR_OK, ProcessAnswer()}},
         9,
         false},
        {"no process has the id",
         {},
         {{qv::ssh::SSHR_OK, Nul({"H", "1700000000", "100", "@stat", "Z"})}},
         9,
         false},
        {"not allowed to signal it",
         {},
         {{qv::ssh::SSHR_OK, ProcessAnswer()},
          {qv::ssh::SSHR_OK, Nul({"K", "error", "sh: 1: kill: Operation not permitted", "Z"})}},
         2,
         true},
        {"ended before the signal",
         {},
         {{qv::ssh::SSHR_OK, ProcessAnswer()}, {qv::ssh::SSHR_OK, Nul({"K", "missing", "", "Z"})}},
         9,
         true},
        {"outlived KILL",
         {},
         {{qv::ssh::SSHR_OK, ProcessAnswer()}, {qv::ssh::SSHR_OK, Nul({"K", "alive", "", "Z"})}},
         8,
         true},
    };
    // The first request is always procs with the pid. A kill request follows only when a process
    // was found and the expectations match, and it carries the start time 4242 from the stat line.
    for (const auto& c : arrCases)
    {
        m_arrLog.clear();
        CWbemServices services = Services(c.arrAnswers);
        CWbemObject inParams("__PARAMETERS"), outParams;
        // Reason is accepted among the parameters but appears in neither request.
        inParams.Put("Reason", CVariant::FromUInt(1));
        for (const auto& [pszName, strValue] : c.arrExpected)
            inParams.Put(pszName, CVariant::FromString(strValue));
        ASSERT_EQ(
            services.ExecMethod("Win32_Process.Handle=\"4321\"", "Terminate", inParams, outParams),
            WBEM_S_NO_ERROR)
            << c.pszCase;
        // Traced by the cases: 0 after done, 2 when kill reports Operation not permitted, 9 when
        // the process is missing or does not match, and 8 when it outlived KILL.
        EXPECT_EQ(ReturnValueOf(outParams), c.nReturnValue) << c.pszCase;
        ASSERT_EQ(m_arrLog.size(), c.bKillSent ? 2u : 1u) << c.pszCase;
        EXPECT_EQ(m_arrLog[0], (std::vector<std::string>{"procs", "4321"})) << c.pszCase;
        if (c.bKillSent)
        {
            EXPECT_EQ(m_arrLog[1], (std::vector<std::string>{"kill", "4321", "4242", "30"}))
                << "the start time guards every signal: " << c.pszCase;
        }
    }
}

TEST_F(WbemServicesTest, DeleteAsksForExactlyTheItemAndItsKind)
{
    const struct
    {
        const char* pszPath;
        std::vector<std::string> arrRequest;
        std::string strOutput;
        uint32_t nReturnValue;
    } arrCases[] = {
        {"CIM_DataFile.Name=\"/tmp/a\\\"b\"",
         {"delete", "f", "/tmp/a\"b"},
         Nul({"D", "done", "", "Z"}),
         0},
        {"Win32_Directory.Name=\"/tmp/d\"",
         {"delete", "d", "/tmp/d"},
         Nul({"D", "error", "rmdir: failed to remove '/tmp/d': Directory not empty", "Z"}),
         14},
        {"CIM_DataFile.Name=\"/tmp/-f\"",
         {"delete", "f", "/tmp/-f"},
         Nul({"D", "error", "rm: cannot remove '/tmp/-f': Permission denied", "Z"}),
         2},
        {"CIM_DataFile.Name=\"/tmp/now-a-folder\"",
         {"delete", "f", "/tmp/now-a-folder"},
         Nul({"D", "kind", "", "Z"}),
         9},
        {"Win32_Directory.Name=\"/mnt\"",
         {"delete", "d", "/mnt"},
         Nul({"D", "error", "rmdir: failed to remove '/mnt': Device or resource busy", "Z"}),
         15},
        {"CIM_DataFile.Name=\"/tmp/gone\"",
         {"delete", "f", "/tmp/gone"},
         Nul({"D", "error", "rm: cannot remove '/tmp/gone': No such file or directory", "Z"}),
         9},
    };
    // The quoted name is unescaped before sending, so \" in the path becomes a plain quote, and
    // the class picks f or d. In the D record, done gives 0 and kind gives 9. For error the
    // message decides: Directory not empty 14, Permission denied 2, Device or resource busy 15, No
    // such file or directory 9.
    for (const auto& c : arrCases)
    {
        m_arrLog.clear();
        CWbemServices services = Services({{qv::ssh::SSHR_OK, c.strOutput}});
        CWbemObject outParams;
        ASSERT_EQ(services.ExecMethod(c.pszPath, "Delete", CWbemObject(), outParams),
                  WBEM_S_NO_ERROR)
            << c.pszPath;
        EXPECT_EQ(ReturnValueOf(outParams), c.nReturnValue) << c.pszPath;
        ASSERT_EQ(m_arrLog.size(), 1u);
        EXPECT_EQ(m_arrLog[0], c.arrRequest) << c.pszPath;
    }
}

TEST_F(WbemServicesTest, MethodsOnPathsTheLayerDoesNotKnow)
{
    const struct
    {
        const char* pszPath;
        const char* pszMethod;
        uint32_t nResult;
    } arrCases[] = {
        {"Win32_Process.Handle=\"12ab\"", "Terminate", WBEM_E_INVALID_OBJECT_PATH},
        {"Win32_Process.Handle=\"0\"", "Terminate", WBEM_E_INVALID_OBJECT_PATH},
        {"Win32_Process.Name=\"sshd\"", "Terminate", WBEM_E_INVALID_OBJECT_PATH},
        {"Win32_Process.Handle=\"12\"", "Delete", WBEM_E_INVALID_METHOD},
        {"CIM_DataFile.Name=\"relative\"", "Delete", WBEM_E_INVALID_OBJECT_PATH},
        {"CIM_DataFile.Name=\"/tmp/a\"", "Rename", WBEM_E_INVALID_METHOD},
        {"Win32_Service.Name=\"x\"", "StopService", WBEM_E_INVALID_CLASS},
        {"CIM_DataFile", "Delete", WBEM_E_INVALID_OBJECT_PATH},
    };
    // Each is rejected before the helper is asked: a non-numeric or zero handle, a key other than
    // Handle, a method the class lacks, a relative file name, an unknown class, or a path with no
    // key.
    for (const auto& c : arrCases)
    {
        m_arrLog.clear();
        CWbemServices services = Services({});
        CWbemObject outParams;
        EXPECT_EQ(services.ExecMethod(c.pszPath, c.pszMethod, CWbemObject(), outParams), c.nResult)
            << c.pszPath;
        EXPECT_TRUE(m_arrLog.empty()) << c.pszPath;
    }
}

TEST(ParseNamespace, TheHostOfRootCimv2)
{
    std::string strHost;
    // The namespace matches regardless of case, and the host is the text between the leading
    // double backslash and the next backslash.
    EXPECT_TRUE(ParseNamespace("\\\\10.77.1.10\\ROOT\\CIMV2", strHost));
    EXPECT_EQ(strHost, "10.77.1.10");
    EXPECT_TRUE(ParseNamespace("\\\\ws7\\root\\cimv2", strHost));
    EXPECT_EQ(strHost, "ws7");
    // Rejected in turn: another namespace, no leading backslashes, an empty host, and a host with
    // no namespace after it.
    for (const char* pszBad :
         {"\\\\ws7\\ROOT\\DEFAULT", "ws7\\ROOT\\CIMV2", "\\\\\\ROOT\\CIMV2", "\\\\ws7"})
        EXPECT_FALSE(ParseNamespace(pszBad, strHost)) << pszBad;
}

TEST(WbemLocator, TheWorkstationWithCredentialsIsRefused)
{
    CWbemLocator locator;
    std::unique_ptr<IWbemServices> pServices;
    // Credentials for the workstation itself are refused, and pServices stays empty.
    EXPECT_EQ(locator.ConnectServer("\\\\localhost\\ROOT\\CIMV2", "someone", "secret", 0, nullptr,
                                    pServices),
              WBEM_E_LOCAL_CREDENTIALS);
    EXPECT_FALSE(pServices);
    // A namespace other than ROOT\CIMV2 is refused even with empty credentials.
    EXPECT_EQ(locator.ConnectServer("\\\\127.0.0.1\\ROOT\\DEFAULT", "", "", 0, nullptr, pServices),
              WBEM_E_INVALID_NAMESPACE);
}
} // namespace
