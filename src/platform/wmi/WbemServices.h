// Management instrumentation on Linux: the locator connects to a host's namespace
// "\\HOST\ROOT\CIMV2" (an SSH session of the operation's own, or the workstation itself), and
// the services answer the WQL subset and the two methods remote actions use:
//   CIM_DataFile, Win32_Directory   Name (full path), FileName, Extension, Drive, FileSize,
//                                   Hidden (a leading "."), CreationDate (birth time where the
//                                   file system keeps one), LastModified, LastAccessed; Delete
//   Win32_Process                   Name (as the process list shows it), ProcessId, Handle,
//                                   ExecutablePath, Priority, WorkingSetSize (VmRSS, bytes),
//                                   PeakWorkingSetSize (VmHWM, bytes), CreationDate; Terminate
// Drives: "C:" is the first file system of the counter service's LogicalDisk list, "D:" the
// next, and so on; a file search walks each of them without crossing into another file system.
// "=" compares bytes exactly; FileName and Extension split a file's name at its last dot, a
// folder's FileName is its whole name.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/wmi/HelperRunner.h"
#include "platform/wmi/WbemTypes.h"
#include "platform/wmi/WmiHelper.h"
#include "platform/wmi/Wql.h"

namespace qv::wmi
{
inline constexpr uint32_t WBEM_E_INVALID_NAMESPACE = 0x8004100E;
// Objects a query hands over at a time, as an enumerator's Next returns them.
inline constexpr size_t kQueryBatch = 10;

using CObjectSink = std::function<void(std::vector<CWbemObject>&& arrBatch)>;

class IWbemServices
{
public:
    virtual ~IWbemServices() = default;
    // Runs the query on the calling thread and hands the objects to fnSink in batches of at most
    // kQueryBatch as the host finds them. pCancel ends it within about 100 ms (the host's search
    // ends with it) and gives WBEM_E_CALL_CANCELLED.
    virtual uint32_t ExecQuery(const std::string& strLanguage, const std::string& strQuery,
                               int32_t nFlags, const CObjectSink& fnSink,
                               const std::atomic<int32_t>* pCancel) = 0;
    // The method on the object the path names; its output parameters (ReturnValue) in outParams.
    virtual uint32_t ExecMethod(const std::string& strObjectPath, const std::string& strMethod,
                                const CWbemObject& inParams, CWbemObject& outParams) = 0;
    // What and where for the last failure, for a log; the user sees the code's text.
    virtual std::string LastErrorDetail() const = 0;
};

class IWbemLocator
{
public:
    virtual ~IWbemLocator() = default;
    // A non-empty password logs on with user and password; otherwise the user's agent and keys
    // (as strUser, or the name ~/.ssh/config or the login gives). pCancel ends the wait for a
    // host that has not answered yet.
    virtual uint32_t ConnectServer(const std::string& strNamespace, const std::string& strUser,
                                   const std::string& strPassword, int32_t nFlags,
                                   const std::atomic<int32_t>* pCancel,
                                   std::unique_ptr<IWbemServices>& pServices) = 0;
    virtual std::string LastErrorDetail() const = 0;
};

// Transport settings the namespace text does not carry.
struct CLocatorOptions
{
    int nPort = 0;          // 0: ~/.ssh/config, else 22
    int nTimeoutMs = 10000; // each connect and bounded answer
    std::string strSshDir;  // empty: $HOME/.ssh
};

class CWbemLocator : public IWbemLocator
{
public:
    explicit CWbemLocator(CLocatorOptions options = {}) : m_options(std::move(options)) {}
    uint32_t ConnectServer(const std::string& strNamespace, const std::string& strUser,
                           const std::string& strPassword, int32_t nFlags,
                           const std::atomic<int32_t>* pCancel,
                           std::unique_ptr<IWbemServices>& pServices) override;
    std::string LastErrorDetail() const override { return m_strLastError; }

private:
    CLocatorOptions m_options;
    std::string m_strLastError;
};

// The host part of "\\HOST\ROOT\CIMV2"; false for any other namespace.
bool ParseNamespace(const std::string& strNamespace, std::string& strHost);

// The services over a runner, with the host's LogicalDisk mount points in list order.
class CWbemServices : public IWbemServices
{
public:
    CWbemServices(std::unique_ptr<IHelperRunner> pRunner, std::vector<std::string> arrDiskRoots,
                  int nTimeoutMs);
    uint32_t ExecQuery(const std::string& strLanguage, const std::string& strQuery, int32_t nFlags,
                       const CObjectSink& fnSink, const std::atomic<int32_t>* pCancel) override;
    uint32_t ExecMethod(const std::string& strObjectPath, const std::string& strMethod,
                        const CWbemObject& inParams, CWbemObject& outParams) override;
    std::string LastErrorDetail() const override { return m_strLastError; }

private:
    uint32_t QueryFiles(const CWqlQuery& query, bool bDirectories, const CObjectSink& fnSink,
                        const std::atomic<int32_t>* pCancel);
    uint32_t QueryProcesses(const CWqlQuery& query, const CObjectSink& fnSink,
                            const std::atomic<int32_t>* pCancel);
    uint32_t Terminate(const std::string& strHandle, const CWbemObject& inParams,
                       CWbemObject& outParams);
    uint32_t Delete(bool bDirectory, const std::string& strPath, CWbemObject& outParams);
    // Runs one request to its end and collects its records; 0 or a result code.
    uint32_t RunCollect(const std::vector<std::string>& arrRequest, int nTimeoutMs,
                        const std::atomic<int32_t>* pCancel, std::vector<CHelperRecord>& arr);
    uint32_t Fail(uint32_t nCode, std::string strDetail);

    std::unique_ptr<IHelperRunner> m_pRunner;
    std::vector<std::string> m_arrDiskRoots;
    int m_nTimeoutMs;
    std::string m_strLastError;
};

// Seconds a process told TERM gets before KILL.
inline constexpr int kTerminateGraceTenths = 30;
} // namespace qv::wmi
