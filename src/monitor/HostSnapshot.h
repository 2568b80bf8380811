#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "monitor/MonitorTypes.h"

namespace qv
{
// Everything a reader shows of one host, copied from its monitor under one lock: never two
// samples mixed, never a pointer into the monitor, so it may be kept after the host is gone.
struct CHostSnapshot
{
    uint64_t nId = 0; // the monitor's identity (CPDH::GetId)
    std::string strName;
    std::string strAddress;
    std::string strStatus;
    int32_t nResult = 0;     // MonitorResult of the last run
    uint32_t nPdhStatus = 0; // status of the last counter call
    int32_t nPort = 0;       // the port that answered the last port check
    uint32_t nReconnectDelay = 0;
    bool bRunning = false;
    bool bFailed = false;
    bool bValuesValid = false;
    bool bProcessListValid = false;
    bool bNetwork = true;  // the host has network counters
    bool bDiskFree = true; // the host has disk free-space counters

    // Display names; position 0 is the "All" entry.
    std::vector<std::string> arrCpus;
    std::vector<std::string> arrDisks;
    std::vector<std::string> arrNets;
    // Indexed by metric number, then list position (metrics without a list have one slot).
    std::array<std::vector<int64_t>, kMetricCount + 1> arrValues;
    std::array<std::vector<int64_t>, kMetricCount + 1> arrAverages;
    int32_t nSamples = 0;
    std::vector<std::string> arrProcesses;
    std::vector<int64_t> arrProcessValues;
    int32_t nListCounterIndex = 0; // the process counter the process values are of

    std::string strOsName;
    std::string strOsVersion;
    std::string strInstallDate;
    std::string strBiosDate;
    int64_t timeAverageStart = 0;
    int64_t timeQueryStart = 0;
    int64_t timeStopped = 0;

    // As CPDH::GetValue and GetAverage: 0 past the end of the list.
    int64_t Value(int nMetric, size_t nPosition) const;
    int64_t Average(int nMetric, size_t nPosition) const;
};
} // namespace qv
