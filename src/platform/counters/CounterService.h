// The counter service behind the Pdh* functions: machines (one source and one inventory each,
// shared by every query that names them), queries and counters behind opaque handles.
// Thread-safe: the handle tables have one lock, every machine and every query its own; no lock is
// held across another machine's I/O.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/counters/CounterTable.h"
#include "platform/counters/Pdh.h"
#include "platform/counters/Registry.h"
#include "platform/counters/Snapshot.h"

namespace qv::pdh
{

class CCounterService
{
public:
    // Makes the source of a machine: bLocal for the workstation itself.
    using SourceFactory = std::function<std::unique_ptr<ISnapshotSource>(
        const std::string& strMachine, bool bLocal, const CMachineCredentials& credentials)>;

    CCounterService();
    explicit CCounterService(SourceFactory factory);
    ~CCounterService();
    CCounterService(const CCounterService&) = delete;
    CCounterService& operator=(const CCounterService&) = delete;

    PDH_STATUS SetMachineCredentials(const char* szMachine, const CMachineCredentials& credentials);
    PDH_STATUS ConnectMachine(const char* szMachine);
    PDH_STATUS LookupPerfNameByIndex(const char* szMachine, std::uint32_t nIndex, char* szBuffer,
                                     std::uint32_t* pcchBuffer);
    PDH_STATUS EnumObjects(const char* szMachine, char* mszObjects, std::uint32_t* pcchObjects,
                           bool bRefresh);
    PDH_STATUS EnumObjectItems(const char* szMachine, const char* szObject, char* mszCounters,
                               std::uint32_t* pcchCounters, char* mszInstances,
                               std::uint32_t* pcchInstances);
    PDH_STATUS OpenQuery(PDH_HQUERY* phQuery);
    PDH_STATUS AddCounter(PDH_HQUERY hQuery, const char* szPath, PDH_HCOUNTER* phCounter);
    PDH_STATUS RemoveCounter(PDH_HCOUNTER hCounter);
    PDH_STATUS CollectQueryData(PDH_HQUERY hQuery);
    PDH_STATUS GetFormattedCounterValue(PDH_HCOUNTER hCounter, std::uint32_t nFormat,
                                        std::uint32_t* pnType, PDH_FMT_COUNTERVALUE* pValue);
    PDH_STATUS CloseQuery(PDH_HQUERY hQuery);
    std::string MachineErrorText(const char* szMachine);
    int ProbeMachine(const char* szMachine, int nTimeoutMs);
    long ReadRegistryKey(const char* szMachine, const char* szKeyPath,
                         std::map<std::string, CRegValue>& mapValues);

private:
    struct CMachine;
    struct CQuery;
    struct CCounter;

    std::shared_ptr<CMachine> GetMachine(const char* szMachine);
    PDH_STATUS EnsureConnected(CMachine& machine);
    PDH_STATUS CollectMachine(CMachine& machine, const CCollectRequest& request,
                              std::shared_ptr<const CSample>& pSample);
    PDH_STATUS RefreshInventory(CMachine& machine, bool bProcesses);
    std::shared_ptr<CQuery> FindQuery(PDH_HQUERY hQuery);

    SourceFactory m_factory;
    std::mutex m_lock; // the tables below
    std::map<std::string, std::shared_ptr<CMachine>> m_mapMachines;
    std::unordered_map<std::uintptr_t, std::shared_ptr<CQuery>> m_mapQueries;
    std::unordered_map<std::uintptr_t, std::uintptr_t> m_mapCounterQuery; // counter -> query
    std::uintptr_t m_nNextHandle = 1;
};

// The process-wide service the Pdh* functions use.
CCounterService& GetCounterService();

// Parses "\\machine\Object(instance)\Counter" (machine and instance optional).
bool ParseCounterPath(const std::string& strPath, std::string& strMachine, std::string& strObject,
                      bool& bInstance, std::string& strInstance, std::string& strCounter);

} // namespace qv::pdh
