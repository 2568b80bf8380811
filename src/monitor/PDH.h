#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "monitor/HostEventLog.h"
#include "monitor/HostSnapshot.h"
#include "monitor/HostValues.h"
#include "monitor/MonitorPlatform.h"
#include "monitor/MonitorTypes.h"

namespace qv
{
class IMessageTarget;

// The long date of a BIOS date in the form MM/DD/YY; empty when it has not that form.
std::string FormatBiosDate(const std::string& strBiosDate);

// The per-host monitor: one worker thread that resolves the host, probes it, connects to its
// counters, reads its system information and inventory, then samples until stopped. Values stay
// in the object and are read by the windows, the triggers and the report writer under
// m_cs. Flags that carry requests between threads are atomic words; a stop request also wakes
// the waits between collections and before a reconnect.
//
// Every monitor has an identity that no other monitor of the process ever has, carried by its
// status messages: a message names its monitor by that, never by address, since a monitor may
// destroy itself and another be built where it was.
class CPDH : public IHostValues
{
public:
    // pPdh null: the real counter service. pTarget null: the process-wide main target.
    explicit CPDH(IMonitorPlatform* pPdh = nullptr, IMessageTarget* pTarget = nullptr);
    ~CPDH() override;

    CPDH(const CPDH&) = delete;
    CPDH& operator=(const CPDH& other);
    bool operator==(const CPDH& other) const;

    // Never 0, never given to another monitor of the process; not copied by operator=.
    uint64_t GetId() const { return m_nId; }
    // Status, result, names, values, averages, process list and system information, all taken
    // under one hold of m_cs.
    CHostSnapshot Snapshot() const;

    void Setup(const std::string& strName, const std::string& strUser,
               const std::string& strPassword, bool bLogin, bool bScrambled);
    std::string GetScrambledPassword() const;
    // Starts the worker thread; false when it could not be created.
    bool StartThread(int32_t nMode);
    // Asks the thread to stop. With bDeleteWhenDone the thread destroys the object when it ends;
    // returns true when it will, false when no thread was running (the caller then owns it).
    bool Disconnect(bool bDeleteWhenDone);
    void SetCounterIndex(int32_t nIndex);
    void EnableProcessList(bool bOn);

    // Readers; each takes m_cs for its copy.
    int64_t GetValue(int nMetric, size_t nPosition) const override;
    int64_t GetAverage(int nMetric, size_t nPosition) const override;
    bool ReadValues(const std::vector<CValueAt>& arrAt,
                    std::vector<int64_t>& arrValues) const override;
    size_t GetInstanceCount(MetricList list) const override;
    std::vector<std::string> GetInstanceNames(MetricList list) const override;
    bool ValuesValid() const override { return m_bValuesValid != 0; }
    bool MonitorRunning() const override { return m_bRunning != 0; }
    bool MonitorFailed() const override { return m_bFailed != 0; }
    int64_t QueryStartTime() const override { return m_timeQueryStart; }
    int64_t StopTime() const override { return m_timeStopped; }
    bool HasNetworkCounters() const override { return m_bNetwork != 0; }
    bool HasDiskFreeCounters() const override { return m_bDiskFree != 0; }
    size_t GetProcessCount() const;
    std::string GetProcessName(size_t nPosition) const;
    int64_t GetProcessValue(size_t nPosition) const;
    std::vector<std::string> GetCpuNames() const;
    std::vector<std::string> GetDiskNames() const;
    std::vector<std::string> GetNetNames() const;
    std::string GetName() const override;
    std::string GetAddress() const override;
    std::string GetStatusText() const;
    // What the counter service said of the last failed run's cause, for the failure notice;
    // empty when the run did not fail or nothing more is known.
    std::string GetFailureDetail() const;
    std::string GetOsName() const;
    std::string GetOsVersion() const;
    std::string GetInstallDate() const;
    std::string GetBiosDate() const;
    // The display names of instance lists as stored (position 0 is the "All" entry).
    static std::vector<std::string> CpuDisplayNames(std::vector<std::string> arr);
    static std::vector<std::string> DiskDisplayNames(std::vector<std::string> arr);
    static std::vector<std::string> NetDisplayNames(std::vector<std::string> arr);

    // Port probes of every monitor still running. A probe that lost the race is not waited for
    // (it may sit in a connect until its time-out), so whoever destroys a platform object that
    // monitors used must first see this reach 0.
    static int RunningProbes();

    // The PDH failure test with the IgnoreMinorErrors setting.
    static bool PdhFailed(PDH_STATUS nStatus);
    // Scrambled password helpers, exposed for the session file's tests.
    static std::string ScramblePassword(const std::string& strPassword, const std::string& strName,
                                        const std::string& strUser);
    static std::string UnscramblePassword(const std::string& strStored, const std::string& strName,
                                          const std::string& strUser);

    // Time a port probe may wait for its connect; matches the original platform's default
    // connect time-out, so a host that drops packets fails within it.
    static constexpr int kProbeTimeoutMs = 21000;
    // The port recorded when the counter transport's own probe answered first.
    static constexpr int32_t kTransportPort = 22;

    mutable std::recursive_mutex m_cs;

    std::string m_strName;
    std::string m_strAddress;
    std::string m_strUser;
    std::string m_strPassword;
    std::atomic<int32_t> m_bLogin{0};
    PDH_HQUERY m_hQuery = nullptr;
    PDH_HQUERY m_hQueryProcessList = nullptr;
    std::atomic<int32_t> m_nSamples{1};
    std::atomic<uint32_t> m_nQueryInterval{1};
    std::atomic<uint32_t> m_nReconnectDelay{0};
    std::atomic<int32_t> m_nCounterIndex{6};
    std::atomic<int32_t> m_nListCounterIndex{6};
    std::atomic<int32_t> m_bProcessList{0};
    std::atomic<int32_t> m_bResetAverages{1};
    std::atomic<int64_t> m_timeAverageStart{0};
    std::atomic<int64_t> m_timeQueryStart{0};
    std::atomic<int64_t> m_timeStopped{0};
    std::atomic<int32_t> m_bRunning{0};
    std::atomic<int32_t> m_bFailed{0};
    std::atomic<int32_t> m_bValuesValid{0};
    std::atomic<int32_t> m_bProcessListValid{0};
    std::atomic<int32_t> m_bStop{0};
    std::atomic<int32_t> m_bDeleteOnExit{0};
    std::atomic<int32_t> m_nStartMode{0};
    std::atomic<int32_t> m_nThreadDepth{0};
    std::atomic<int32_t> m_nPort{0};
    std::atomic<uint32_t> m_nPdhStatus{0};
    std::string m_strStatus = "Disconnected";
    std::atomic<int32_t> m_nResult{0};
    // The last status code the monitor reported (HostStatus), for readers that poll.
    std::atomic<int32_t> m_nStatusCode{HS_DISCONNECTED};

    // Resource inventory (position 0 is "All").
    std::vector<std::string> m_arrCpus;
    std::vector<std::string> m_arrDisks;
    std::vector<std::string> m_arrNets;
    std::vector<std::string> m_arrProcesses;
    std::atomic<int32_t> m_bNetwork{1};
    std::atomic<int32_t> m_bDiskFree{1};
    std::atomic<int32_t> m_nDiskObject{236};

    // System information.
    std::atomic<int32_t> m_nMajorVersion{0};
    std::atomic<int32_t> m_nMinorVersion{0};
    std::string m_strOsName;
    std::string m_strOsVersion;
    std::string m_strInstallDate;
    std::string m_strBiosDate;

    mutable HostEventLog m_log;

protected:
    // Inventory and counters.
    int GetLocalizedPdhName(uint32_t nIndex, std::string& strName);
    int EnumerateInstances(uint32_t nObjectIndex, std::vector<std::string>& arrList);
    int SetupResources();
    int AddCounter(uint32_t nObjectIndex, uint32_t nCounterIndex,
                   const std::optional<std::string>& strInstance, PDH_HCOUNTER& hCounter);
    int AddCounters();
    // Sampling.
    void InitValues();
    // Clears the sums; the averages count from timeStart.
    void InitAvgValues(int64_t timeStart);
    int GetValues();
    int AddProcessList();
    int GetProcessListValues();
    // System information.
    int SetupWindowsVariables();

private:
    void RunThreadInit();
    int RunThread();
    // bOpen: the main query's last collection closed the sample before, and opens this one.
    int TakeSample(bool bOpen);
    int SetupAddress();
    int CheckPorts();
    int SetupThreadImpersonation();
    int ConnectToHost();
    int ReconnectDelay();
    int Close();
    void PostHostStatus(int32_t nCode);
    void SetStatusText(const char* pszText);
    // Waits nTicks of 100 ms; false when a stop was requested.
    bool WaitTicks(uint32_t nTicks);
    bool ReadValue(PDH_HCOUNTER hCounter, const char* pszName, int nPosition, int64_t& nValue,
                   bool bProcess);

    const uint64_t m_nId;
    IMonitorPlatform* m_pPdh;
    IMessageTarget* m_pTarget;
    std::string m_strFailureDetail; // under m_cs
    // Makes a stop request and the thread's end one step or the other: a thread never destroys
    // the object while Disconnect is still inside it.
    std::mutex m_csLife;
    // Wakes WaitTicks when a stop is requested.
    std::mutex m_csWait;
    std::condition_variable m_cvWait;

    // Counter handles and values, indexed by metric number; per-instance metrics have one slot
    // per list position (slot 0 is "All" and has no counter), the others one slot.
    std::vector<PDH_HCOUNTER> m_arrCounters[kMetricCount + 1];
    std::vector<int64_t> m_arrValues[kMetricCount + 1];
    std::vector<int64_t> m_arrSums[kMetricCount + 1];
    std::vector<std::string> m_arrNewProcesses; // the list being sampled, not yet shown
    std::vector<PDH_HCOUNTER> m_arrProcessCounters;
    std::vector<int64_t> m_arrProcessValues;
};
} // namespace qv
