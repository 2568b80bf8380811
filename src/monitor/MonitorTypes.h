#pragma once

#include <cstdint>

// The host status codes (HS_*) are part of the message vocabulary.
#include "common/Messages.h"

namespace qv
{
// Result of one monitor run; the main window words its failure notice from it.
enum MonitorResult : int32_t
{
    MR_OK = 0,
    MR_RESOLVE = -1,
    MR_PORTS = -2,
    MR_LOGON = -3,
    MR_CONNECT = -4,
    MR_SYSTEM_INFO = -5,
    MR_RESOURCES = -6,
    MR_OPEN_QUERY = -7,
    MR_OPEN_PROCESS_QUERY = -8,
    MR_ADD_COUNTERS = -9,
    MR_ADD_PROCESS_COUNTERS = -10,
    MR_COLLECT1 = -11,
    MR_COLLECT1_PROCESSES = -12,
    MR_COLLECT2 = -13,
    MR_COLLECT2_PROCESSES = -14,
    MR_VALUES = -15,
    MR_PROCESS_VALUES = -16,
};

enum StartMode : int32_t
{
    SM_MONITOR = 0,
    SM_INVENTORY = 1,
    SM_RESOLVE = 2,
};

// The sixteen sampled metrics; the number is the metric's position in the counter set and,
// negated, the result of GetValues when reading it fails.
enum MonitorMetric : int32_t
{
    Uptime = 1,
    CpuLoad,
    CpuProcesses,
    CpuThreads,
    MemUsed,
    MemPages,
    MemPagefile,
    DiskFree,
    DiskFreePer,
    DiskRead,
    DiskWrite,
    DiskReadPer,
    DiskWritePer,
    NetLink,
    NetRx,
    NetTx,
};
inline constexpr int kMetricCount = 16;

// Which instance list a metric runs over.
enum class MetricList
{
    None,
    Cpu,
    Disk,
    Net
};

struct CMetricInfo
{
    MonitorMetric nMetric;
    const char* pszName; // the identifier, as log texts print it
    MetricList list;
    bool bAveraged;
};

// Indexed by metric number (entry 0 unused).
const CMetricInfo& GetMetricInfo(int nMetric);
} // namespace qv
