#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "monitor/MonitorPlatform.h"

namespace qv::test
{
// A scripted fake of the monitor's platform: names, probes, instance lists, counter readings
// and registry values as a test sets them. For what a real host will not do on demand.
class CFakeMonitorPlatform : public IMonitorPlatform
{
public:
    struct CReading
    {
        PDH_STATUS nStatus = 0;
        PDH_STATUS nCStatus = 0;
        int64_t nValue = 0;
    };
    // Reading of a counter path at the given collection count of its query (1, 2, ...).
    using ReadingFn = std::function<CReading(const std::string& strPath, int nCollect)>;

    CFakeMonitorPlatform();

    // Host facts.
    std::map<std::string, std::string> m_mapNames;   // name -> dotted address
    std::map<std::string, std::string> m_mapReverse; // dotted address -> name
    std::map<int, int> m_mapPortResults;             // port -> probe code (missing: 2)
    int m_nMachineProbe = -1;                        // transport probe result
    int m_nProbeDelayMs = 0;
    std::map<std::string, std::vector<std::string>> m_mapInstances; // object name -> instances
    std::map<std::string, std::map<std::string, pdh::CRegValue>> m_mapRegistry;
    PDH_STATUS m_nConnectStatus = 0;
    PDH_STATUS m_nCollectStatus = 0; // returned from the m_nFailCollect-th collection on
    int m_nFailCollect = 0;          // 0: never
    ReadingFn m_fnReading;
    std::function<void(int nCollect, bool bProcessQuery)> m_fnOnCollect;

    std::vector<std::string> AddedPaths() const;
    int Collections() const { return m_nCollects; }

    bool ResolveName(const std::string& strName, std::string& strAddress, int& nError) override;
    bool ReverseLookup(const std::string& strAddress, std::string& strName) override;
    int ProbePort(const std::string& strAddress, int nPort, int nTimeoutMs,
                  std::string& strLog) override;
    PDH_STATUS SetCredentials(const std::string& strMachine,
                              const pdh::CMachineCredentials& credentials) override;
    int ProbeMachine(const std::string& strMachine, int nTimeoutMs) override;
    PDH_STATUS ConnectMachine(const std::string& strMachine) override;
    PDH_STATUS LookupPerfNameByIndex(const std::string& strMachine, uint32_t nIndex,
                                     std::string& strName) override;
    PDH_STATUS EnumObjects(const std::string& strMachine) override;
    PDH_STATUS EnumObjectItems(const std::string& strMachine, const std::string& strObject,
                               std::string& strInstances) override;
    PDH_STATUS OpenQuery(PDH_HQUERY* phQuery) override;
    PDH_STATUS AddCounter(PDH_HQUERY hQuery, const std::string& strPath,
                          PDH_HCOUNTER* phCounter) override;
    PDH_STATUS RemoveCounter(PDH_HCOUNTER hCounter) override;
    PDH_STATUS CollectQueryData(PDH_HQUERY hQuery) override;
    PDH_STATUS GetFormattedLarge(PDH_HCOUNTER hCounter, PDH_STATUS& nCStatus,
                                 int64_t& nValue) override;
    PDH_STATUS CloseQuery(PDH_HQUERY hQuery) override;
    long RegReadKey(const std::string& strMachine, const std::string& strKey,
                    std::map<std::string, pdh::CRegValue>& mapValues) override;

private:
    struct CCounter
    {
        uintptr_t nQuery;
        std::string strPath;
    };
    mutable std::mutex m_mutex;
    uintptr_t m_nNextQuery = 1;
    std::map<uintptr_t, int> m_mapQueryCollects; // query -> its collections
    uintptr_t m_nNextCounter = 1;
    std::map<uintptr_t, CCounter> m_mapCounters;
    std::vector<std::string> m_arrAdded;
    std::atomic<int> m_nCollects{0};
};

// A host with one processor "0", disk "C:", adapter "eth0" and a Windows-like registry.
void SetupSimpleHost(CFakeMonitorPlatform& fake);
} // namespace qv::test
