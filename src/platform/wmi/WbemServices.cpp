/*
 * Turns WQL queries and the Terminate and Delete methods into requests for a helper process, and
 * turns its tagged records back into CWbemObject values. ConnectServer parses the namespace, picks
 * a local or SSH runner, and runs a "connect" request. The mount and disk records of that answer
 * become the drive roots that CWbemServices keeps. ExecQuery checks the class and property names,
 * then QueryFiles streams "find" records or QueryProcesses reads a "procs" list; each object is
 * filtered by Matches, trimmed by Project and handed to the sink in batches. Method calls report
 * the helper's outcome record as ReturnValue, and every failure detail lands in m_strLastError.
 */
#include "platform/wmi/WbemServices.h"

#include <climits>

#include "common/StringFormat.h"
#include "common/Workstation.h"
#include "platform/counters/CounterTable.h"
#include "platform/counters/Sample.h"

namespace qv::wmi
{
namespace
{
// These spellings are the class names the built objects carry; incoming class names are matched
// against them with EqualsNoCase.
constexpr const char* kClassDataFile = "CIM_DataFile";
constexpr const char* kClassDirectory = "Win32_Directory";
constexpr const char* kClassProcess = "Win32_Process";
// Deeper than any path can go (PATH_MAX allows 2048 levels).
constexpr const char* kUnlimitedDepth = "100000";
// What the helper's kill waits after KILL, beside the TERM grace.
constexpr int kKillWaitMs = 5000;

// The only property names a file query may select or test; any other name makes ExecQuery fail
// with WBEM_E_INVALID_QUERY before the helper runs. FileObject puts exactly these nine.
constexpr const char* kFileProperties[] = {
    "Name",   "FileName",     "Extension",    "Drive",        "FileSize",
    "Hidden", "CreationDate", "LastModified", "LastAccessed",
};
// Same rule for Win32_Process queries; ProcessObject fills each of these eight.
constexpr const char* kProcessProperties[] = {
    "Name",           "ProcessId",          "Handle",       "ExecutablePath", "Priority",
    "WorkingSetSize", "PeakWorkingSetSize", "CreationDate",
};

// Case-insensitive membership test, so "filesize" in a query passes for "FileSize".
template <size_t N> bool Known(const char* const (&arr)[N], const std::string& strName)
{
    for (const char* psz : arr)
        if (EqualsNoCase(psz, strName))
            return true;
    return false;
}

// Both the select list and every WHERE property must be known; an empty select list with no WHERE
// passes trivially.
template <size_t N> bool QueryNamesKnown(const char* const (&arr)[N], const CWqlQuery& query)
{
    for (const std::string& str : query.arrProperties)
        if (!Known(arr, str))
            return false;
    for (const CWqlCondition& condition : query.arrWhere)
        if (!Known(arr, condition.strProperty))
            return false;
    return true;
}

// First WHERE condition on the property, its name compared without case; the pointer is into query
// and lives only as long as query. A second condition on the same property is not seen here, but
// Matches still checks it.
const std::string* Condition(const CWqlQuery& query, const char* pszProperty)
{
    for (const CWqlCondition& condition : query.arrWhere)
        if (EqualsNoCase(condition.strProperty, pszProperty))
            return &condition.strValue;
    return nullptr;
}

// "=" is exact, byte for byte; only the drive letter is read without regard to case.
bool Matches(const CWbemObject& object, const CWqlQuery& query)
{
    // Every condition must hold. A property with no condition text ends the match, and so does a
    // differing value, so an empty WHERE matches everything; for example, WHERE Drive = "c:" still
    // matches an object whose Drive is "C:".
    for (const CWqlCondition& condition : query.arrWhere)
    {
        CVariant value;
        object.Get(condition.strProperty, value);
        const std::optional<std::string> strText = value.ConditionText();
        if (!strText)
            return false;
        const bool bDrive = EqualsNoCase(condition.strProperty, "Drive");
        if (bDrive ? !EqualsNoCase(*strText, condition.strValue) : *strText != condition.strValue)
            return false;
    }
    return true;
}

// The selected properties and the class's key, as a query returns them.
CWbemObject Project(const CWbemObject& object, const CWqlQuery& query, const char* pszKey)
{
    // No selected properties means the whole object goes out unchanged.
    if (query.arrProperties.empty())
        return object;
    CWbemObject result(object.Class());
    for (const std::string& strName : query.arrProperties)
    {
        CVariant value;
        object.Get(strName, value);
        result.Put(strName, std::move(value));
    }
    // The key is added only when the select list left it out, so a query for FileSize alone still
    // yields Name; the Has check keeps it from being put twice.
    if (!result.Has(pszKey))
    {
        CVariant value;
        object.Get(pszKey, value);
        result.Put(pszKey, std::move(value));
    }
    return result;
}

// Accepts decimal digits only, with no sign or spaces, and at most 19 of them. The largest
// accepted value, 9999999999999999999, stays below 2^64, so the multiply never wraps. On a bad
// character the partial value stays: "12a" leaves nValue 12 and returns false.
bool ToUInt(std::string_view str, uint64_t& nValue)
{
    nValue = 0;
    if (str.empty() || str.size() > 19)
        return false;
    for (char c : str)
    {
        if (c < '0' || c > '9')
            return false;
        nValue = nValue * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

// Text that is not plain decimal, such as "-5" or an empty field, becomes 0, which DateValue turns
// into a Null date.
int64_t ToTime(const std::string& str)
{
    uint64_t n = 0;
    return ToUInt(str, n) ? static_cast<int64_t>(n) : 0;
}

CVariant DateValue(int64_t timeValue)
{
    // 0 is how stat reports a birth time the file system does not keep.
    if (timeValue <= 0)
        return CVariant();
    // An empty text from CimDateText also gives Null rather than an empty string.
    std::string str = CimDateText(timeValue);
    return str.empty() ? CVariant() : CVariant::FromString(std::move(str));
}

// F record: size, birth, mtime, atime, path.
CWbemObject FileObject(const CHelperRecord& record, bool bDirectory, const std::string& strDrive)
{
    // The path is the fifth field. The base name is what follows the last slash, or the whole path
    // when it has none: "/var/log/syslog.1" gives "syslog.1".
    const std::string& strPath = record.arrFields[4];
    const size_t nSlash = strPath.rfind('/');
    const std::string strBase = nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
    std::string strFileName, strExtension;
    if (bDirectory)
        strFileName = strBase;
    else
        SplitFileName(strBase, strFileName, strExtension);
    uint64_t nSize = 0;
    // A size that does not parse leaves 0 rather than failing the record.
    ToUInt(record.arrFields[0], nSize);
    CWbemObject object(bDirectory ? kClassDirectory : kClassDataFile);
    object.Put("Name", CVariant::FromString(strPath));
    object.Put("FileName", CVariant::FromString(strFileName));
    object.Put("Extension", CVariant::FromString(strExtension));
    // A path that lies on no known drive gets a Null Drive.
    object.Put("Drive", strDrive.empty() ? CVariant() : CVariant::FromString(strDrive));
    object.Put("FileSize", CVariant::FromUInt(nSize));
    // Hidden is a leading dot in the base name, for files and folders alike.
    object.Put("Hidden", CVariant::FromBool(strBase.starts_with(".")));
    object.Put("CreationDate", DateValue(ToTime(record.arrFields[1])));
    object.Put("LastModified", DateValue(ToTime(record.arrFields[2])));
    object.Put("LastAccessed", DateValue(ToTime(record.arrFields[3])));
    return object;
}

CWbemObject ProcessObject(const CHelperProcess& process, const CHelperProcesses& all)
{
    CWbemObject object(kClassProcess);
    // The command name goes through the same mangling as the counter instance names, so Name
    // matches what the process list shows.
    object.Put("Name", CVariant::FromString(pdh::MangleInstanceName(process.strComm)));
    object.Put("ProcessId", CVariant::FromUInt(static_cast<uint64_t>(process.nPid)));
    // Handle is the pid as decimal text; it is the key Project keeps and the key ExecMethod paths
    // use.
    object.Put("Handle", CVariant::FromString(std::to_string(process.nPid)));
    object.Put("ExecutablePath",
               process.strExe.empty() ? CVariant() : CVariant::FromString(process.strExe));
    object.Put("Priority", CVariant::FromUInt(static_cast<uint64_t>(
                               pdh::BasePriority(process.nNice, process.nRtPriority))));
    object.Put("WorkingSetSize", CVariant::FromUInt(process.nRssBytes));
    object.Put("PeakWorkingSetSize", CVariant::FromUInt(process.nHwmBytes));
    // Start ticks since boot split into seconds and a fraction: with nHz 100 and 12345 ticks,
    // timeStart is timeBoot + 123 and the microseconds are 45 * 1000000 / 100 = 450000.
    const int64_t timeStart = all.timeBoot + static_cast<int64_t>(process.nStartTicks / all.nHz);
    const auto nMicro = static_cast<uint32_t>((process.nStartTicks % all.nHz) * 1000000 / all.nHz);
    std::string strDate = CimDateText(timeStart, nMicro);
    object.Put("CreationDate",
               strDate.empty() ? CVariant() : CVariant::FromString(std::move(strDate)));
    return object;
}

// First record with that exact, case-sensitive tag, or null.
const CHelperRecord* FindRecord(const std::vector<CHelperRecord>& arr, const char* pszTag)
{
    for (const CHelperRecord& record : arr)
        if (record.strTag == pszTag)
            return &record;
    return nullptr;
}

// How a run ended, as a result code: cut off, refused, not there at all.
uint32_t RunResult(int nRc, const IHelperRunner& runner, const CHelperReader& reader,
                   const CHelperRun& run, const CHelperRecord* pRefusal, std::string& strDetail)
{
    // Order matters. A cancelled run or a broken transport also leaves the reader unfinished, so
    // those causes are checked before the record stream. A refusal counts only when the answer
    // ended properly.
    if (nRc == ssh::SSHR_E_CANCELLED)
    {
        strDetail = "cancelled";
        return WBEM_E_CALL_CANCELLED;
    }
    if (nRc != ssh::SSHR_OK)
    {
        strDetail = runner.LastError();
        return WBEM_E_TRANSPORT_FAILURE;
    }
    if (reader.Malformed())
    {
        strDetail = "the helper's answer is not in its record format";
        return WBEM_E_FAILED;
    }
    // Not Ended means the reader never saw the answer finish; the stderr excerpt kept in
    // CHelperRun carries the helper's own words.
    if (!reader.Ended())
    {
        strDetail = "the helper ended early: " + Trim(run.strStderr);
        // 127: the shell found no xargs or sh, so nothing of the helper can run there.
        return run.bExitStatus && run.nExitStatus == 127 ? REGDB_E_CLASSNOTREG
                                                         : WBEM_E_TRANSPORT_FAILURE;
    }
    if (pRefusal)
    {
        strDetail = "the helper refused the request: " + pRefusal->arrFields[0];
        return WBEM_E_FAILED;
    }
    return WBEM_S_NO_ERROR;
}

uint32_t RunAndCollect(IHelperRunner& runner, const std::vector<std::string>& arrRequest,
                       int nTimeoutMs, const std::atomic<int32_t>* pCancel,
                       std::vector<CHelperRecord>& arrRecords, std::string& strDetail)
{
    // Records accumulate over all output chunks, so the whole answer is held before RunResult
    // looks for an E record.
    arrRecords.clear();
    CHelperReader reader;
    CHelperRun run;
    const int nRc = runner.Run(
        EncodeRequest(arrRequest),
        [&](const char* p, size_t n) { reader.Feed(std::string_view(p, n), arrRecords); }, pCancel,
        nTimeoutMs, run);
    return RunResult(nRc, runner, reader, run, FindRecord(arrRecords, "E"), strDetail);
}

// The LogicalDisk list, read with the connect request.
uint32_t ReadDiskRoots(IHelperRunner& runner, int nTimeoutMs, const std::atomic<int32_t>* pCancel,
                       std::vector<std::string>& arrRoots, std::string& strError)
{
    std::vector<CHelperRecord> arrRecords;
    // The connect request doubles as a test that the helper runs at all; any run failure is
    // returned as is, before the records are read.
    const uint32_t nResult =
        RunAndCollect(runner, {"connect"}, nTimeoutMs, pCancel, arrRecords, strError);
    if (nResult != WBEM_S_NO_ERROR)
        return nResult;
    // Only the first field of the first M and S records is used; LogicalDiskRoots turns the two
    // into the ordered root list whose positions give the drive letters.
    const CHelperRecord* pMounts = FindRecord(arrRecords, "M");
    const CHelperRecord* pDisks = FindRecord(arrRecords, "S");
    if (!pMounts || !pDisks)
    {
        strError = "the helper sent no mount table";
        return WBEM_E_FAILED;
    }
    return LogicalDiskRoots(pMounts->arrFields[0], pDisks->arrFields[0], arrRoots, strError)
               ? WBEM_S_NO_ERROR
               : WBEM_E_FAILED;
}
uint32_t ConnectResult(int nSshResult)
{
    // Authentication failure maps to access denied and cancellation to cancelled; every other
    // SshResult code reads as the server being unavailable.
    switch (nSshResult)
    {
    case ssh::SSHR_E_AUTH:
        return E_ACCESSDENIED;
    case ssh::SSHR_E_CANCELLED:
        return WBEM_E_CALL_CANCELLED;
    default:
        return HRESULT_RPC_S_SERVER_UNAVAILABLE;
    }
}

// Methods report their own result in a ReturnValue property while the call itself returns success.
CWbemObject ReturnValue(uint32_t nValue)
{
    CWbemObject out("__PARAMETERS");
    out.Put("ReturnValue", CVariant::FromUInt(nValue));
    return out;
}

// K and D records: done, missing, kind (a delete's item changed its kind), error TEXT, alive (a
// process that outlived KILL), bad (the helper found the request malformed).
uint32_t OutcomeValue(const CHelperRecord& record)
{
    // The first field is the outcome word. For "error" the second field holds message text, from
    // which an errno is recovered and mapped. Any other word, including an empty one, gives
    // kReturnUnknownFailure.
    const std::string& strOutcome = record.arrFields[0];
    if (strOutcome == "done")
        return kReturnSuccess;
    if (strOutcome == "missing" || strOutcome == "kind")
        return kReturnInvalidObject;
    if (strOutcome == "error")
        return ReturnValueForErrno(ErrnoFromMessage(record.arrFields[1]));
    if (strOutcome == "bad")
        return kReturnInvalidParameter;
    return kReturnUnknownFailure;
}
} // namespace

// Needs a leading double backslash, a non-empty host and exactly ROOT\CIMV2 after the next
// backslash, in any case. For example, "\\srv\root\cimv2" gives host "srv", while "\\\ROOT\CIMV2"
// fails on the empty host.
bool ParseNamespace(const std::string& strNamespace, std::string& strHost)
{
    if (!strNamespace.starts_with("\\\\"))
        return false;
    const size_t nSlash = strNamespace.find('\\', 2);
    if (nSlash == std::string::npos || nSlash == 2 ||
        !EqualsNoCase(strNamespace.substr(nSlash + 1), "ROOT\\CIMV2"))
        return false;
    strHost = strNamespace.substr(2, nSlash - 2);
    return true;
}

uint32_t CWbemLocator::ConnectServer(const std::string& strNamespace, const std::string& strUser,
                                     const std::string& strPassword, int32_t,
                                     const std::atomic<int32_t>* pCancel,
                                     std::unique_ptr<IWbemServices>& pServices)
{
    // Both outputs are reset first, so every failure leaves pServices null with a fresh error
    // detail.
    pServices.reset();
    m_strLastError.clear();
    std::string strHost;
    if (!ParseNamespace(strNamespace, strHost))
    {
        m_strLastError = "not a namespace of the form \\\\HOST\\ROOT\\CIMV2: " + strNamespace;
        return WBEM_E_INVALID_NAMESPACE;
    }
    std::unique_ptr<IHelperRunner> pRunner;
    if (IsWorkstation(strHost))
    {
        // The workstation is this process's own user; it cannot log on as another.
        if (!strUser.empty() || !strPassword.empty())
        {
            m_strLastError = strHost + ": credentials given for the workstation itself";
            return WBEM_E_LOCAL_CREDENTIALS;
        }
        pRunner = std::make_unique<CLocalHelperRunner>();
    }
    else
    {
        auto pShell = std::make_unique<ssh::CSshShell>();
        ssh::CSshTarget target;
        target.strHost = strHost;
        target.nPort = m_options.nPort;
        target.strUser = strUser;
        // An empty password means key or agent logon; the SSH layer is told this by bUsePassword,
        // not by the string.
        target.bUsePassword = !strPassword.empty();
        target.strPassword = strPassword;
        target.nTimeoutMs = m_options.nTimeoutMs;
        target.strSshDir = m_options.strSshDir;
        target.pCancel = pCancel;
        const int nRc = pShell->OpenSession(target);
        // Overwrites the target's copy of the password once the session attempt is over, whether
        // or not it opened; the caller's string is left as it was.
        std::fill(target.strPassword.begin(), target.strPassword.end(), '\0');
        if (nRc != ssh::SSHR_OK)
        {
            m_strLastError = pShell->LastError();
            return ConnectResult(nRc);
        }
        pRunner = std::make_unique<CSshHelperRunner>(std::move(pShell));
    }
    std::vector<std::string> arrRoots;
    // The services object is built only after the helper has answered a connect request. A host
    // where the helper cannot run fails here, with its result code returned and m_strLastError
    // holding the detail.
    const uint32_t nResult =
        ReadDiskRoots(*pRunner, m_options.nTimeoutMs, pCancel, arrRoots, m_strLastError);
    if (nResult != WBEM_S_NO_ERROR)
        return nResult;
    pServices = std::make_unique<CWbemServices>(std::move(pRunner), std::move(arrRoots),
                                                m_options.nTimeoutMs);
    return WBEM_S_NO_ERROR;
}

CWbemServices::CWbemServices(std::unique_ptr<IHelperRunner> pRunner,
                             std::vector<std::string> arrDiskRoots, int nTimeoutMs)
    : m_pRunner(std::move(pRunner)), m_arrDiskRoots(std::move(arrDiskRoots)),
      m_nTimeoutMs(nTimeoutMs)
{
}

// Records the detail and passes the code through, so each error return reads as one expression.
uint32_t CWbemServices::Fail(uint32_t nCode, std::string strDetail)
{
    m_strLastError = std::move(strDetail);
    return nCode;
}

uint32_t CWbemServices::RunCollect(const std::vector<std::string>& arrRequest, int nTimeoutMs,
                                   const std::atomic<int32_t>* pCancel,
                                   std::vector<CHelperRecord>& arr)
{
    return RunAndCollect(*m_pRunner, arrRequest, nTimeoutMs, pCancel, arr, m_strLastError);
}

uint32_t CWbemServices::ExecQuery(const std::string& strLanguage, const std::string& strQuery,
                                  int32_t, const CObjectSink& fnSink,
                                  const std::atomic<int32_t>* pCancel)
{
    // Cleared first, so a successful query leaves no stale detail from an earlier call.
    m_strLastError.clear();
    if (!EqualsNoCase(strLanguage, "WQL"))
        return Fail(WBEM_E_INVALID_QUERY_TYPE, "query language " + strLanguage);
    CWqlQuery query;
    const int nParsed = ParseWql(strQuery, query);
    if (nParsed != WQLP_OK)
        return Fail(WBEM_E_INVALID_QUERY, Format("query text not understood (%d)", nParsed));
    // Both file classes share one path; the only difference is whether folders or files are
    // searched.
    if (EqualsNoCase(query.strClass, kClassDataFile) ||
        EqualsNoCase(query.strClass, kClassDirectory))
    {
        if (!QueryNamesKnown(kFileProperties, query))
            return Fail(WBEM_E_INVALID_QUERY, "a property the class does not have");
        return QueryFiles(query, EqualsNoCase(query.strClass, kClassDirectory), fnSink, pCancel);
    }
    if (EqualsNoCase(query.strClass, kClassProcess))
    {
        if (!QueryNamesKnown(kProcessProperties, query))
            return Fail(WBEM_E_INVALID_QUERY, "a property the class does not have");
        return QueryProcesses(query, fnSink, pCancel);
    }
    return Fail(WBEM_E_INVALID_CLASS, "no class " + query.strClass);
}

uint32_t CWbemServices::QueryFiles(const CWqlQuery& query, bool bDirectories,
                                   const CObjectSink& fnSink, const std::atomic<int32_t>* pCancel)
{
    // Which file systems to walk: the one a full name lies on, one drive, or all of them.
    std::vector<std::string> arrRoots;
    std::vector<int> arrRootDisks;
    std::string strDepth = kUnlimitedDepth;
    // A Name condition pins the search to that single path at depth 0. A relative name can match
    // nothing, so it ends with success and no objects. Name wins over Drive when both are given;
    // Matches still checks the Drive condition.
    if (const std::string* pName = Condition(query, "Name"))
    {
        if (!pName->starts_with("/"))
            return WBEM_S_NO_ERROR;
        arrRoots.push_back(*pName);
        // A negative disk index here gives the objects a Null Drive.
        arrRootDisks.push_back(DiskIndexForPath(m_arrDiskRoots, *pName));
        strDepth = "0";
    }
    else if (const std::string* pDrive = Condition(query, "Drive"))
    {
        // An unknown letter, or one beyond the disk list, leaves no roots, and the query succeeds
        // with no objects.
        const int nDisk = DiskIndexFor(*pDrive);
        if (nDisk >= 0 && static_cast<size_t>(nDisk) < m_arrDiskRoots.size())
        {
            arrRoots.push_back(m_arrDiskRoots[static_cast<size_t>(nDisk)]);
            arrRootDisks.push_back(nDisk);
        }
    }
    else
        for (size_t i = 0; i < m_arrDiskRoots.size(); ++i)
        {
            arrRoots.push_back(m_arrDiskRoots[i]);
            arrRootDisks.push_back(static_cast<int>(i));
        }
    if (arrRoots.empty())
        return WBEM_S_NO_ERROR;

    // Request layout: verb, kind letter, name pattern, depth, then every root to walk.
    std::vector<std::string> arrRequest = {"find", bDirectories ? "d" : "f",
                                           NamePatternFor(query, bDirectories), strDepth};
    arrRequest.insert(arrRequest.end(), arrRoots.begin(), arrRoots.end());
    CHelperReader reader;
    CHelperRun run;
    std::vector<CHelperRecord> arrRecords;
    std::vector<CWbemObject> arrBatch;
    std::string strRefusal;
    bool bRefused = false;
    // Index into arrRoots of the walk the current records belong to. It is -1 until an R record
    // names a known root, and F records seen while it is -1 are dropped.
    int nRoot = -1;
    auto fnStdout = [&](const char* p, size_t n)
    {
        // arrRecords holds only this chunk's records; for that reason a refusal is kept in
        // strRefusal rather than searched for after the run.
        arrRecords.clear();
        reader.Feed(std::string_view(p, n), arrRecords);
        for (const CHelperRecord& record : arrRecords)
        {
            if (record.strTag == "R")
            {
                nRoot = -1;
                for (size_t i = 0; i < arrRoots.size() && nRoot < 0; ++i)
                    if (arrRoots[i] == record.arrFields[0])
                        nRoot = static_cast<int>(i);
                continue;
            }
            if (record.strTag == "E")
            {
                bRefused = true;
                strRefusal = record.arrFields[0];
                continue;
            }
            if (record.strTag != "F" || nRoot < 0)
                continue;
            // The mount point of another drive shows in its parent's walk too: it belongs to
            // its own.
            const std::string& strPath = record.arrFields[4];
            // With roots "/" and "/home", the walk of "/" lists "/home" itself. It is skipped
            // there because it equals root 1, so it comes out once, in the walk of "/home".
            bool bOtherRoot = false;
            for (size_t i = 0; i < arrRoots.size(); ++i)
                bOtherRoot |= static_cast<int>(i) != nRoot && arrRoots[i] == strPath;
            if (bOtherRoot)
                continue;
            const int nDisk = arrRootDisks[static_cast<size_t>(nRoot)];
            CWbemObject object =
                FileObject(record, bDirectories, nDisk < 0 ? std::string() : DriveLetterFor(nDisk));
            // Filtering happens after the object is built, so every WHERE condition, Name and
            // Drive included, is checked here too.
            if (!Matches(object, query))
                continue;
            arrBatch.push_back(Project(object, query, "Name"));
            // Full batches of kQueryBatch go out as they fill, and whatever is left is flushed at
            // the end of each chunk, so a sink can get batches smaller than 10 in the middle of a
            // search.
            if (arrBatch.size() == kQueryBatch)
                fnSink(std::exchange(arrBatch, {}));
        }
        if (!arrBatch.empty())
            fnSink(std::exchange(arrBatch, {}));
    };
    // No timeout: a search runs until it ends or pCancel is set.
    const int nRc = m_pRunner->Run(EncodeRequest(arrRequest), fnStdout, pCancel, -1, run);
    // The refusal is rebuilt as a record because no record list still holds it when the run
    // returns.
    CHelperRecord refusal{"E", {strRefusal}};
    return RunResult(nRc, *m_pRunner, reader, run, bRefused ? &refusal : nullptr, m_strLastError);
}

uint32_t CWbemServices::QueryProcesses(const CWqlQuery& query, const CObjectSink& fnSink,
                                       const std::atomic<int32_t>* pCancel)
{
    std::vector<CHelperRecord> arrRecords;
    // The whole process list is read before any filtering; there is no timeout, so only pCancel
    // ends it early.
    const uint32_t nResult = RunCollect({"procs"}, -1, pCancel, arrRecords);
    if (nResult != WBEM_S_NO_ERROR)
        return nResult;
    CHelperProcesses processes;
    // Start times need the boot time and clock rate records, so without them no object can be
    // built.
    if (!CollectProcesses(arrRecords, processes))
        return Fail(WBEM_E_FAILED, "the helper sent no boot time and clock rate");
    std::vector<CWbemObject> arrBatch;
    for (const CHelperProcess& process : processes.arrProcesses)
    {
        CWbemObject object = ProcessObject(process, processes);
        if (!Matches(object, query))
            continue;
        arrBatch.push_back(Project(object, query, "Handle"));
        if (arrBatch.size() == kQueryBatch)
            fnSink(std::exchange(arrBatch, {}));
    }
    if (!arrBatch.empty())
        fnSink(std::move(arrBatch));
    return WBEM_S_NO_ERROR;
}

uint32_t CWbemServices::ExecMethod(const std::string& strObjectPath, const std::string& strMethod,
                                   const CWbemObject& inParams, CWbemObject& outParams)
{
    m_strLastError.clear();
    // outParams is reset before any check, so every failure return leaves it an empty __PARAMETERS
    // object.
    outParams = CWbemObject("__PARAMETERS");
    std::string strClass, strKey, strValue;
    if (!ParseObjectPath(strObjectPath, strClass, strKey, strValue))
        return Fail(WBEM_E_INVALID_OBJECT_PATH, "object path not understood");
    if (EqualsNoCase(strClass, kClassProcess))
    {
        if (!EqualsNoCase(strKey, "Handle"))
            return Fail(WBEM_E_INVALID_OBJECT_PATH, "Win32_Process is keyed by Handle");
        if (!EqualsNoCase(strMethod, "Terminate"))
            return Fail(WBEM_E_INVALID_METHOD, "Win32_Process has no method " + strMethod);
        return Terminate(strValue, inParams, outParams);
    }
    if (EqualsNoCase(strClass, kClassDataFile) || EqualsNoCase(strClass, kClassDirectory))
    {
        // A file is addressed only by its absolute path, under key Name.
        if (!EqualsNoCase(strKey, "Name") || !strValue.starts_with("/"))
            return Fail(WBEM_E_INVALID_OBJECT_PATH, "a file is named by its full path");
        if (!EqualsNoCase(strMethod, "Delete"))
            return Fail(WBEM_E_INVALID_METHOD, strClass + " has no method " + strMethod);
        return Delete(EqualsNoCase(strClass, kClassDirectory), strValue, outParams);
    }
    return Fail(WBEM_E_INVALID_CLASS, "no class " + strClass);
}

uint32_t CWbemServices::Terminate(const std::string& strHandle, const CWbemObject& inParams,
                                  CWbemObject& outParams)
{
    uint64_t nPid = 0;
    // The handle must be a plain decimal pid in 1..INT_MAX, so "0", "-1" and "12x" are rejected
    // before any helper call.
    if (!ToUInt(strHandle, nPid) || nPid == 0 || nPid > INT_MAX)
        return Fail(WBEM_E_INVALID_OBJECT_PATH, "a process handle is its id");
    // The id may belong to another process by now: the one to end is the one that still has
    // the name and start the caller saw, and its start time guards every signal.
    std::vector<CHelperRecord> arrRecords;
    // No cancel pointer is passed: a method call is bounded by m_nTimeoutMs alone.
    uint32_t nResult = RunCollect({"procs", strHandle}, m_nTimeoutMs, nullptr, arrRecords);
    if (nResult != WBEM_S_NO_ERROR)
        return nResult;
    CHelperProcesses processes;
    if (!CollectProcesses(arrRecords, processes))
        return Fail(WBEM_E_FAILED, "the helper sent no boot time and clock rate");
    const CHelperProcess* pProcess = nullptr;
    // If the pid is listed more than once, the last entry wins.
    for (const CHelperProcess& process : processes.arrProcesses)
        if (process.nPid == static_cast<int>(nPid))
            pProcess = &process;
    // A process that is gone is a method-level result, not a call failure.
    if (!pProcess)
    {
        outParams = ReturnValue(kReturnInvalidObject);
        return WBEM_S_NO_ERROR;
    }
    const CWbemObject object = ProcessObject(*pProcess, processes);
    // Each Expected property that is present and not Null must equal the current value by its
    // condition text. A missing one is not checked, so a caller passing neither ends whatever now
    // holds the pid.
    for (const char* pszExpected : {"Name", "CreationDate"})
    {
        CVariant expected, actual;
        if (inParams.Get(std::string("Expected") + pszExpected, expected) != WBEM_S_NO_ERROR ||
            expected.nType == CVariant::Null)
            continue;
        object.Get(pszExpected, actual);
        if (actual.ConditionText() != expected.ConditionText())
        {
            outParams = ReturnValue(kReturnInvalidObject);
            return WBEM_S_NO_ERROR;
        }
    }
    // The wait covers the normal timeout, the TERM grace counted in tenths of a second, and the
    // KILL wait: 10000 ms, 30 tenths and 5000 ms give 18000 ms.
    const int nWaitMs = m_nTimeoutMs + kTerminateGraceTenths * 100 + kKillWaitMs;
    // arrRecords is reused; RunAndCollect clears it before the kill answer is read.
    nResult = RunCollect({"kill", strHandle, std::to_string(pProcess->nStartTicks),
                          std::to_string(kTerminateGraceTenths)},
                         nWaitMs, nullptr, arrRecords);
    if (nResult != WBEM_S_NO_ERROR)
        return nResult;
    const CHelperRecord* pOutcome = FindRecord(arrRecords, "K");
    if (!pOutcome)
        return Fail(WBEM_E_FAILED, "the helper sent no outcome");
    outParams = ReturnValue(OutcomeValue(*pOutcome));
    // A non-empty second field replaces the detail even when the outcome is done.
    if (!pOutcome->arrFields[1].empty())
        m_strLastError = pOutcome->arrFields[1];
    return WBEM_S_NO_ERROR;
}

uint32_t CWbemServices::Delete(bool bDirectory, const std::string& strPath, CWbemObject& outParams)
{
    std::vector<CHelperRecord> arrRecords;
    // The kind letter tells the helper whether a folder or a file is expected; a mismatch comes
    // back as "kind" and reads as an invalid object.
    const uint32_t nResult =
        RunCollect({"delete", bDirectory ? "d" : "f", strPath}, m_nTimeoutMs, nullptr, arrRecords);
    if (nResult != WBEM_S_NO_ERROR)
        return nResult;
    const CHelperRecord* pOutcome = FindRecord(arrRecords, "D");
    if (!pOutcome)
        return Fail(WBEM_E_FAILED, "the helper sent no outcome");
    outParams = ReturnValue(OutcomeValue(*pOutcome));
    // As with Terminate, the call succeeds whenever an outcome arrived; the method's own result is
    // only in ReturnValue.
    if (!pOutcome->arrFields[1].empty())
        m_strLastError = pOutcome->arrFields[1];
    return WBEM_S_NO_ERROR;
}

} // namespace qv::wmi
