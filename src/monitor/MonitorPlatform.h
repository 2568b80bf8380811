#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/counters/Pdh.h"
#include "platform/counters/Registry.h"

namespace qv
{
using pdh::PDH_HCOUNTER;
using pdh::PDH_HQUERY;
using pdh::PDH_STATUS;

// The platform calls of the monitor: name resolution, port probes and the counter service. The
// real one forwards to the platform; tests that must provoke what a real host will not do on
// demand (a warning status, a name that does not resolve) use a scripted fake.
class IMonitorPlatform
{
public:
    virtual ~IMonitorPlatform() = default;
    // Forward lookup of an IPv4 address; false when the name does not resolve (nError: the
    // resolver's code).
    virtual bool ResolveName(const std::string& strName, std::string& strAddress, int& nError) = 0;
    // Reverse lookup of a dotted address; false when it has no name.
    virtual bool ReverseLookup(const std::string& strAddress, std::string& strName) = 0;
    // TCP connect probe: 0, or 1 (socket), 2 (connect), 3 (close) with the failure text.
    virtual int ProbePort(const std::string& strAddress, int nPort, int nTimeoutMs,
                          std::string& strLog) = 0;
    virtual PDH_STATUS SetCredentials(const std::string& strMachine,
                                      const pdh::CMachineCredentials& credentials) = 0;
    virtual int ProbeMachine(const std::string& strMachine, int nTimeoutMs) = 0;
    virtual PDH_STATUS ConnectMachine(const std::string& strMachine) = 0;
    // What the service knows of the machine's last failure, naming the defect ("10.77.1.10:22:
    // host key changed ..."); empty when it knows nothing more than the status.
    virtual std::string MachineErrorText(const std::string&) { return {}; }
    virtual PDH_STATUS LookupPerfNameByIndex(const std::string& strMachine, uint32_t nIndex,
                                             std::string& strName) = 0;
    virtual PDH_STATUS EnumObjects(const std::string& strMachine) = 0;
    // Instance names as the service lists them (zero-terminated texts ended by an empty text).
    virtual PDH_STATUS EnumObjectItems(const std::string& strMachine, const std::string& strObject,
                                       std::string& strInstances) = 0;
    virtual PDH_STATUS OpenQuery(PDH_HQUERY* phQuery) = 0;
    virtual PDH_STATUS AddCounter(PDH_HQUERY hQuery, const std::string& strPath,
                                  PDH_HCOUNTER* phCounter) = 0;
    virtual PDH_STATUS RemoveCounter(PDH_HCOUNTER hCounter) = 0;
    virtual PDH_STATUS CollectQueryData(PDH_HQUERY hQuery) = 0;
    virtual PDH_STATUS GetFormattedLarge(PDH_HCOUNTER hCounter, PDH_STATUS& nCStatus,
                                         int64_t& nValue) = 0;
    virtual PDH_STATUS CloseQuery(PDH_HQUERY hQuery) = 0;
    // Every value of a key of the host's registry view (HKEY_LOCAL_MACHINE); REG_ERROR_* results.
    virtual long RegReadKey(const std::string& strMachine, const std::string& strKey,
                            std::map<std::string, pdh::CRegValue>& mapValues) = 0;
};

// The process-wide service backed by the platform's counter layer.
IMonitorPlatform& GetRealMonitorPlatform();
} // namespace qv
