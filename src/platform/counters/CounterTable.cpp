#include "platform/counters/CounterTable.h"

#include <algorithm>
#include <cmath>

#include "platform/counters/PerfNames.h"

namespace qv::pdh
{

namespace
{

// USER_HZ, the unit of the tick counts in /proc/stat and /proc/<pid>/stat, is 100 on every
// architecture Linux runs on today (and the kernel keeps it so for user space).
constexpr std::int64_t USER_HZ = 100;
constexpr std::int64_t SECTOR_BYTES = 512; // /proc/diskstats sectors are always 512 bytes

std::int64_t I(std::uint64_t n)
{
    return static_cast<std::int64_t>(n);
}

const CCpuTimes* FindCpu(const CSample& sample, const CInstanceRef& instance)
{
    for (const CCpuTimes& cpu : sample.stat.arrCpus)
        if (cpu.strInstance == instance.strName)
            return &cpu;
    return nullptr;
}

const CNetDevStats* FindNet(const CSample& sample, const CInstanceRef& instance)
{
    for (const CNetDevStats& net : sample.arrNets)
        if (net.strName == instance.strName)
            return &net;
    return nullptr;
}

const CProcessSample* FindProcess(const CSample& sample, const CInstanceRef& instance)
{
    const auto it = sample.mapProcesses.find(instance.nPid);
    if (it == sample.mapProcesses.end() || it->second.stat.nStartTime != instance.nStartTime)
        return nullptr;
    return &it->second;
}

// Disk statistics of a LogicalDisk or PhysicalDisk instance; "_Total" sums the object's devices.
bool ReadDisk(const CSample& sample, const CInstanceRef& instance, bool bLogical, CDiskStats& total)
{
    total = CDiskStats();
    bool bFound = false;
    auto Add = [&](const std::string& strDevice)
    {
        if (const CDiskStats* p = sample.FindDiskStats(strDevice))
        {
            total.nSectorsRead += p->nSectorsRead;
            total.nSectorsWritten += p->nSectorsWritten;
            total.nMsReading += p->nMsReading;
            total.nMsWriting += p->nMsWriting;
            bFound = true;
        }
    };
    const bool bTotal = instance.strName == "_Total";
    if (bLogical)
    {
        for (const CLogicalDisk& logical : sample.arrLogicalDisks)
            if (bTotal || logical.strInstance == instance.strName)
                Add(logical.strDevice);
    }
    else
        for (const std::string& strDevice : sample.arrPhysicalDisks)
            if (bTotal || strDevice == instance.strName)
                Add(strDevice);
    const bool bNone = bLogical ? sample.arrLogicalDisks.empty() : sample.arrPhysicalDisks.empty();
    return bFound || (bTotal && bNone);
}

// Free space of a LogicalDisk instance as (available, size visible to users) in bytes: the
// "Avail" and "Used + Avail" of df, which excludes the blocks reserved for root.
bool ReadFs(const CSample& sample, const CInstanceRef& instance, std::int64_t& nAvail,
            std::int64_t& nSize)
{
    nAvail = nSize = 0;
    bool bFound = false;
    for (const CLogicalDisk& logical : sample.arrLogicalDisks)
        if (logical.bFs &&
            (instance.strName == "_Total" || logical.strInstance == instance.strName))
        {
            nAvail += I(logical.fs.nBavail * logical.fs.nFrsize);
            nSize += I((logical.fs.nBlocks - logical.fs.nBfree + logical.fs.nBavail) *
                       logical.fs.nFrsize);
            bFound = true;
        }
    return bFound || instance.strName == "_Total";
}

#define READ [](const CSample& s, const CInstanceRef& inst, CRawValue& r) -> bool

constexpr std::uint32_t PROC = NEED_PROCESS;

const std::vector<CCounterDef> s_arrCounters = {
    // System
    {PERF_SYSTEM, PERF_SYSTEM_UP_TIME, ECounterKind::Gauge, 1, 1, NEED_NONE, "seconds",
     "/proc/uptime first field, whole seconds", READ{(void)inst;
r.a = I(s.nUptimeMs / 1000);
return true;
} // namespace
} // namespace qv::pdh
, {PERF_SYSTEM, PERF_PROCESSES, ECounterKind::Gauge, 1, 1, NEED_NONE, "count",
   "number of /proc/<pid> folders (ps -e | wc -l)", READ{(void)inst;
r.a = s.nProcessCount;
return true;
}
}
, {PERF_SYSTEM, PERF_THREADS, ECounterKind::Gauge, 1, 1, NEED_NONE, "count",
   "/proc/loadavg fourth field after '/': threads in existence (ps -eL | wc -l)", READ{(void)inst;
r.a = I(s.load.nThreads);
return true;
}
}
,
    // Objects (the same figures, where older hosts keep them)
    {PERF_OBJECTS, PERF_PROCESSES, ECounterKind::Gauge, 1, 1, NEED_NONE, "count",
     "as System\\Processes", READ{(void)inst;
r.a = s.nProcessCount;
return true;
}
}
, {PERF_OBJECTS, PERF_THREADS, ECounterKind::Gauge, 1, 1, NEED_NONE, "count", "as System\\Threads",
   READ{(void)inst;
r.a = I(s.load.nThreads);
return true;
}
}
,
    // Processor
    {PERF_PROCESSOR, PERF_PROCESSOR_TIME, ECounterKind::DeltaPercent, 1, 1, NEED_NONE, "percent",
     "/proc/stat cpuN: 100 x delta(all - idle - iowait) / delta(all) (mpstat: 100 - %idle - "
     "%iowait)",
     READ{const CCpuTimes* p = FindCpu(s, inst);
if (p == nullptr)
    return false;
r.a = I(p->Total() - p->Idle());
r.b = I(p->Total());
return true;
}
}
, {PERF_PROCESSOR, PERF_USER_TIME, ECounterKind::DeltaPercent, 1, 1, NEED_NONE, "percent",
   "/proc/stat cpuN: 100 x delta(user + nice) / delta(all) (mpstat %usr + %nice)",
   READ{const CCpuTimes* p = FindCpu(s, inst);
if (p == nullptr)
    return false;
r.a = I(p->UserMode());
r.b = I(p->Total());
return true;
}
}
, {PERF_PROCESSOR, PERF_PRIVILEGED_TIME, ECounterKind::DeltaPercent, 1, 1, NEED_NONE, "percent",
   "/proc/stat cpuN: 100 x delta(system + irq + softirq) / delta(all) (mpstat %sys + %irq + "
   "%soft)",
   READ{const CCpuTimes* p = FindCpu(s, inst);
if (p == nullptr)
    return false;
r.a = I(p->Privileged());
r.b = I(p->Total());
return true;
}
}
,
    // Memory
    {PERF_MEMORY, PERF_COMMITTED_BYTES, ECounterKind::Gauge, 1, 1, NEED_NONE, "bytes",
     "/proc/meminfo Committed_AS x 1024", READ{(void)inst;
r.a = I(s.mem.nCommittedAs);
return true;
}
}
, {PERF_MEMORY, PERF_COMMIT_LIMIT, ECounterKind::Gauge, 1, 1, NEED_NONE, "bytes",
   "/proc/meminfo CommitLimit x 1024", READ{(void)inst;
r.a = I(s.mem.nCommitLimit);
return true;
}
}
, {PERF_MEMORY, PERF_AVAILABLE_BYTES, ECounterKind::Gauge, 1, 1, NEED_NONE, "bytes",
   "/proc/meminfo MemAvailable x 1024 (free -b 'available')", READ{(void)inst;
r.a = I(s.mem.nMemAvailable);
return true;
}
}
, {PERF_MEMORY, PERF_PAGES_SEC, ECounterKind::Rate, 1, 1, NEED_NONE, "pages per second",
   "/proc/vmstat delta(pgmajfault + pswpin + pswpout) per second (vmstat si + so in pages, plus "
   "major faults)",
   READ{(void)inst;
r.a = I(s.vm.nPgMajFault + s.vm.nPswpIn + s.vm.nPswpOut);
return true;
}
}
, {PERF_MEMORY, PERF_PAGE_FAULTS_SEC, ECounterKind::Rate, 1, 1, NEED_NONE, "faults per second",
   "/proc/vmstat delta(pgfault) per second", READ{(void)inst;
r.a = I(s.vm.nPgFault);
return true;
}
}
,
    // Paging File
    {PERF_PAGING_FILE, PERF_USAGE, ECounterKind::GaugePercent, 1, 1, NEED_NONE, "percent",
     "/proc/meminfo 100 x (SwapTotal - SwapFree) / SwapTotal, 0 without swap (free: swap used / "
     "total)",
     READ{if (inst.strName != "_Total") return false;
r.a = I(s.mem.nSwapTotal - std::min(s.mem.nSwapFree, s.mem.nSwapTotal));
r.b = I(s.mem.nSwapTotal);
return true;
}
}
,
    // LogicalDisk (mount points)
    {PERF_LOGICAL_DISK, PERF_FREE_MEGABYTES, ECounterKind::Gauge, 1, 1, NEED_FS, "megabytes",
     "statvfs f_bavail x f_frsize / 1048576 (df -m 'Available')",
     READ{std::int64_t nAvail = 0, nSize = 0;
if (!ReadFs(s, inst, nAvail, nSize))
    return false;
r.a = nAvail / 1048576;
return true;
}
}
, {PERF_LOGICAL_DISK, PERF_FREE_SPACE, ECounterKind::GaugePercent, 1, 1, NEED_FS, "percent",
   "statvfs 100 x f_bavail / (f_blocks - f_bfree + f_bavail) (df: 100 - 'Use%')",
   READ{std::int64_t nAvail = 0, nSize = 0;
if (!ReadFs(s, inst, nAvail, nSize))
    return false;
r.a = nAvail;
r.b = nSize;
return true;
}
}
, {PERF_LOGICAL_DISK, PERF_DISK_READ_BYTES_SEC, ECounterKind::Rate, 1, 1, NEED_NONE,
   "bytes per second",
   "/proc/diskstats of the mount's device: delta(sectors read) x 512 per second (iostat -x rkB/s "
   "x 1024)",
   READ{CDiskStats d;
if (!ReadDisk(s, inst, true, d))
    return false;
r.a = I(d.nSectorsRead) * SECTOR_BYTES;
return true;
}
}
, {PERF_LOGICAL_DISK, PERF_DISK_WRITE_BYTES_SEC, ECounterKind::Rate, 1, 1, NEED_NONE,
   "bytes per second",
   "/proc/diskstats of the mount's device: delta(sectors written) x 512 per second (iostat -x "
   "wkB/s x 1024)",
   READ{CDiskStats d;
if (!ReadDisk(s, inst, true, d))
    return false;
r.a = I(d.nSectorsWritten) * SECTOR_BYTES;
return true;
}
}
, {PERF_LOGICAL_DISK, PERF_DISK_READ_TIME, ECounterKind::TimePercent, 1, 1, NEED_NONE, "percent",
   "/proc/diskstats: 100 x delta(ms reading) / elapsed ms, at most 100 (iostat -x r/s x r_await "
   "/ 10)",
   READ{CDiskStats d;
if (!ReadDisk(s, inst, true, d))
    return false;
r.a = I(d.nMsReading);
return true;
}
}
, {PERF_LOGICAL_DISK, PERF_DISK_WRITE_TIME, ECounterKind::TimePercent, 1, 1, NEED_NONE, "percent",
   "/proc/diskstats: 100 x delta(ms writing) / elapsed ms, at most 100 (iostat -x w/s x "
   "w_await / 10)",
   READ{CDiskStats d;
if (!ReadDisk(s, inst, true, d))
    return false;
r.a = I(d.nMsWriting);
return true;
}
}
,
    // PhysicalDisk (whole devices)
    {PERF_PHYSICAL_DISK, PERF_DISK_READ_BYTES_SEC, ECounterKind::Rate, 1, 1, NEED_NONE,
     "bytes per second", "/proc/diskstats: delta(sectors read) x 512 per second", READ{CDiskStats d;
if (!ReadDisk(s, inst, false, d))
    return false;
r.a = I(d.nSectorsRead) * SECTOR_BYTES;
return true;
}
}
, {PERF_PHYSICAL_DISK, PERF_DISK_WRITE_BYTES_SEC, ECounterKind::Rate, 1, 1, NEED_NONE,
   "bytes per second", "/proc/diskstats: delta(sectors written) x 512 per second",
   READ{CDiskStats d;
if (!ReadDisk(s, inst, false, d))
    return false;
r.a = I(d.nSectorsWritten) * SECTOR_BYTES;
return true;
}
}
, {PERF_PHYSICAL_DISK, PERF_DISK_READ_TIME, ECounterKind::TimePercent, 1, 1, NEED_NONE, "percent",
   "/proc/diskstats: 100 x delta(ms reading) / elapsed ms, at most 100", READ{CDiskStats d;
if (!ReadDisk(s, inst, false, d))
    return false;
r.a = I(d.nMsReading);
return true;
}
}
, {PERF_PHYSICAL_DISK, PERF_DISK_WRITE_TIME, ECounterKind::TimePercent, 1, 1, NEED_NONE, "percent",
   "/proc/diskstats: 100 x delta(ms writing) / elapsed ms, at most 100", READ{CDiskStats d;
if (!ReadDisk(s, inst, false, d))
    return false;
r.a = I(d.nMsWriting);
return true;
}
}
,
    // Network Interface (without the loopback)
    {PERF_NETWORK_INTERFACE, PERF_BYTES_RECEIVED_SEC, ECounterKind::Rate, 1, 1, NEED_NONE,
     "bytes per second", "/proc/net/dev receive bytes, delta per second (ip -s link RX bytes)",
     READ{const CNetDevStats* p = FindNet(s, inst);
if (p == nullptr)
    return false;
r.a = I(p->nRxBytes);
return true;
}
}
, {PERF_NETWORK_INTERFACE, PERF_BYTES_SENT_SEC, ECounterKind::Rate, 1, 1, NEED_NONE,
   "bytes per second", "/proc/net/dev transmit bytes, delta per second (ip -s link TX bytes)",
   READ{const CNetDevStats* p = FindNet(s, inst);
if (p == nullptr)
    return false;
r.a = I(p->nTxBytes);
return true;
}
}
, {PERF_NETWORK_INTERFACE, PERF_BYTES_TOTAL_SEC, ECounterKind::Rate, 1, 1, NEED_NONE,
   "bytes per second", "/proc/net/dev receive + transmit bytes, delta per second",
   READ{const CNetDevStats* p = FindNet(s, inst);
if (p == nullptr)
    return false;
r.a = I(p->nRxBytes + p->nTxBytes);
return true;
}
}
, {PERF_NETWORK_INTERFACE, PERF_CURRENT_BANDWIDTH, ECounterKind::Gauge, 1, 1, NEED_LINK_SPEED,
   "bits per second",
   "/sys/class/net/<if>/speed (Mbit/s) x 1000000; 0 when the link reports none (ethtool Speed)",
   READ{if (FindNet(s, inst) == nullptr) return false;
const auto it = s.mapLinkMbps.find(inst.strName);
r.a = it == s.mapLinkMbps.end() ? 0 : it->second * 1000000;
return true;
}
}
,
    // Process (name#k); tick counts are USER_HZ
    {PERF_PROCESS, PERF_PROCESSOR_TIME, ECounterKind::Rate, 100, USER_HZ, PROC,
     "percent of one CPU",
     "/proc/<pid>/stat delta(utime + stime) ticks per second x 100 / USER_HZ (top %CPU)",
     READ{const CProcessSample* p = FindProcess(s, inst);
if (p == nullptr)
    return false;
r.a = I(p->stat.nUtime + p->stat.nStime);
return true;
}
}
, {PERF_PROCESS, PERF_USER_TIME, ECounterKind::Rate, 100, USER_HZ, PROC, "percent of one CPU",
   "/proc/<pid>/stat delta(utime) ticks per second x 100 / USER_HZ",
   READ{const CProcessSample* p = FindProcess(s, inst);
if (p == nullptr)
    return false;
r.a = I(p->stat.nUtime);
return true;
}
}
, {PERF_PROCESS, PERF_PRIVILEGED_TIME, ECounterKind::Rate, 100, USER_HZ, PROC, "percent of one CPU",
   "/proc/<pid>/stat delta(stime) ticks per second x 100 / USER_HZ",
   READ{const CProcessSample* p = FindProcess(s, inst);
if (p == nullptr)
    return false;
r.a = I(p->stat.nStime);
return true;
}
}
, {PERF_PROCESS, PERF_PAGE_FAULTS_SEC, ECounterKind::Rate, 1, 1, PROC, "faults per second",
   "/proc/<pid>/stat delta(minflt + majflt) per second",
   READ{const CProcessSample* p = FindProcess(s, inst);
if (p == nullptr)
    return false;
r.a = I(p->stat.nMinFlt + p->stat.nMajFlt);
return true;
}
}
, {PERF_PROCESS, PERF_WORKING_SET_PEAK, ECounterKind::Gauge, 1, 1, PROC | NEED_PROC_STATUS, "bytes",
   "/proc/<pid>/status VmHWM x 1024 (0 for kernel threads)",
   READ{const CProcessSample* p = FindProcess(s, inst);
if (p == nullptr)
    return false;
r.a = I(p->status.nVmHwm);
return true;
}
}
, {PERF_PROCESS, PERF_WORKING_SET, ECounterKind::Gauge, 1, 1, PROC | NEED_PROC_STATUS, "bytes",
   "/proc/<pid>/status VmRSS x 1024 (top RES)", READ{const CProcessSample* p = FindProcess(s, inst);
if (p == nullptr)
    return false;
r.a = I(p->status.nVmRss);
return true;
}
}
, {PERF_PROCESS, PERF_PAGE_FILE_BYTES, ECounterKind::Gauge, 1, 1, PROC | NEED_PROC_STATUS, "bytes",
   "/proc/<pid>/status VmSwap x 1024 (top SWAP)",
   READ{const CProcessSample* p = FindProcess(s, inst);
if (p == nullptr)
    return false;
r.a = I(p->status.nVmSwap);
return true;
}
}
, {PERF_PROCESS, PERF_PRIVATE_BYTES, ECounterKind::Gauge, 1, 1, PROC | NEED_PROC_STATUS, "bytes",
   "/proc/<pid>/status (VmData + VmStk) x 1024: private writable memory, the process's share of "
   "Committed_AS (top DATA)",
   READ{const CProcessSample* p = FindProcess(s, inst);
if (p == nullptr)
    return false;
r.a = I(p->status.nVmData + p->status.nVmStk);
return true;
}
}
, {PERF_PROCESS, PERF_THREAD_COUNT, ECounterKind::Gauge, 1, 1, PROC, "count",
   "/proc/<pid>/stat num_threads (field 20; ps -o nlwp)",
   READ{const CProcessSample* p = FindProcess(s, inst);
if (p == nullptr)
    return false;
r.a = p->stat.nThreads;
return true;
}
}
, {PERF_PROCESS, PERF_PRIORITY_BASE, ECounterKind::Gauge, 1, 1, PROC, "base priority",
   "/proc/<pid>/stat nice (field 19) and rt_priority: real-time 24, nice <= -10 13, < 0 10, 0 "
   "8, < 10 6, else 4",
   READ{const CProcessSample* p = FindProcess(s, inst);
if (p == nullptr)
    return false;
r.a = BasePriority(p->stat.nNice, p->stat.nRtPriority);
return true;
}
}
, {PERF_PROCESS, PERF_ELAPSED_TIME, ECounterKind::Gauge, 1, 1, PROC, "seconds",
   "/proc/uptime - /proc/<pid>/stat starttime / USER_HZ (ps -o etimes)",
   READ{const CProcessSample* p = FindProcess(s, inst);
if (p == nullptr)
    return false;
r.a = std::max<std::int64_t>(0, I(s.nUptimeMs / 1000) - I(p->stat.nStartTime) / USER_HZ);
return true;
}
}
, {PERF_PROCESS, PERF_ID_PROCESS, ECounterKind::Gauge, 1, 1, PROC, "process id", "the pid",
   READ{if (FindProcess(s, inst) == nullptr) return false;
r.a = inst.nPid;
return true;
}
}
, {PERF_PROCESS, PERF_HANDLE_COUNT, ECounterKind::Gauge, 1, 1, PROC | NEED_PROC_FD, "count",
   "entries of /proc/<pid>/fd (ls /proc/<pid>/fd | wc -l); 0 where not readable",
   READ{const CProcessSample* p = FindProcess(s, inst);
if (p == nullptr)
    return false;
r.a = std::max(0, p->nFdCount);
return true;
}
}
, {PERF_PROCESS, PERF_IO_READ_BYTES_SEC, ECounterKind::Rate, 1, 1, PROC | NEED_PROC_IO,
   "bytes per second",
   "/proc/<pid>/io delta(rchar) per second: all reads (files, pipes, sockets); 0 where not "
   "readable",
   READ{const CProcessSample* p = FindProcess(s, inst);
if (p == nullptr)
    return false;
r.a = I(p->io.nRchar);
return true;
}
}
, {PERF_PROCESS, PERF_IO_WRITE_BYTES_SEC, ECounterKind::Rate, 1, 1, PROC | NEED_PROC_IO,
   "bytes per second", "/proc/<pid>/io delta(wchar) per second; 0 where not readable",
   READ{const CProcessSample* p = FindProcess(s, inst);
if (p == nullptr)
    return false;
r.a = I(p->io.nWchar);
return true;
}
}
, {PERF_PROCESS, PERF_IO_DATA_BYTES_SEC, ECounterKind::Rate, 1, 1, PROC | NEED_PROC_IO,
   "bytes per second", "/proc/<pid>/io delta(rchar + wchar) per second; 0 where not readable",
   READ{const CProcessSample* p = FindProcess(s, inst);
if (p == nullptr)
    return false;
r.a = I(p->io.nRchar + p->io.nWchar);
return true;
}
}
,
}
;

#undef READ

const std::vector<CObjectDef> s_arrObjects = {
    {PERF_SYSTEM, EInstances::None, false},
    {PERF_MEMORY, EInstances::None, false},
    {PERF_PROCESS, EInstances::Processes, false},
    {PERF_PHYSICAL_DISK, EInstances::Named, true},
    {PERF_LOGICAL_DISK, EInstances::Named, true},
    {PERF_PROCESSOR, EInstances::Named, true},
    {PERF_OBJECTS, EInstances::None, false},
    {PERF_NETWORK_INTERFACE, EInstances::Named, false},
    {PERF_PAGING_FILE, EInstances::Named, true},
};

} // namespace

const std::vector<CObjectDef>& ObjectTable()
{
    return s_arrObjects;
}

const std::vector<CCounterDef>& CounterTable()
{
    return s_arrCounters;
}

const CObjectDef* FindObject(std::uint32_t nObject)
{
    for (const CObjectDef& object : s_arrObjects)
        if (object.nObject == nObject)
            return &object;
    return nullptr;
}

const CCounterDef* FindCounter(std::uint32_t nObject, std::uint32_t nCounter)
{
    for (const CCounterDef& def : s_arrCounters)
        if (def.nObject == nObject && def.nCounter == nCounter)
            return &def;
    return nullptr;
}

std::vector<std::string> ListInstances(const CObjectDef& object, const CSample& sample)
{
    std::vector<std::string> arr;
    if (object.bTotal)
        arr.emplace_back("_Total");
    switch (object.nObject)
    {
    case PERF_PROCESSOR:
        for (const CCpuTimes& cpu : sample.stat.arrCpus)
            if (cpu.strInstance != "_Total")
                arr.push_back(cpu.strInstance);
        break;
    case PERF_LOGICAL_DISK:
        for (const CLogicalDisk& logical : sample.arrLogicalDisks)
            arr.push_back(logical.strInstance);
        break;
    case PERF_PHYSICAL_DISK:
        arr.insert(arr.end(), sample.arrPhysicalDisks.begin(), sample.arrPhysicalDisks.end());
        break;
    case PERF_NETWORK_INTERFACE:
        for (const CNetDevStats& net : sample.arrNets)
            arr.push_back(net.strName);
        break;
    default:
        break;
    }
    return arr;
}

PDH_STATUS ComputeValue(const CCounterDef& def, const CRawValue* pPrev, const CRawValue& cur,
                        std::int64_t nElapsedNs, double& dValue)
{
    dValue = 0;
    switch (def.eKind)
    {
    case ECounterKind::Gauge:
        dValue = static_cast<double>(cur.a);
        return PDH_CSTATUS_VALID_DATA;
    case ECounterKind::GaugePercent:
        dValue = cur.b > 0 ? 100.0 * static_cast<double>(cur.a) / static_cast<double>(cur.b) : 0;
        return PDH_CSTATUS_VALID_DATA;
    default:
        break;
    }
    if (pPrev == nullptr)
        return PDH_CSTATUS_INVALID_DATA;
    if (nElapsedNs <= 0)
        return PDH_CALC_NEGATIVE_TIMEBASE;
    // A counter that went back (a device re-plugged, a 32-bit wrap on an old kernel) gives no
    // meaningful step: show 0 rather than a huge or negative rate.
    const double dDelta = cur.a >= pPrev->a ? static_cast<double>(cur.a - pPrev->a) : 0.0;
    const double dSeconds = static_cast<double>(nElapsedNs) / 1e9;
    switch (def.eKind)
    {
    case ECounterKind::Rate:
        dValue = dDelta / dSeconds * static_cast<double>(def.nScaleNum) /
                 static_cast<double>(def.nScaleDen);
        break;
    case ECounterKind::DeltaPercent:
    {
        const double dBase = cur.b > pPrev->b ? static_cast<double>(cur.b - pPrev->b) : 0.0;
        dValue = dBase > 0 ? std::min(100.0, 100.0 * dDelta / dBase) : 0.0;
        break;
    }
    case ECounterKind::TimePercent:
        dValue = std::min(100.0, 100.0 * dDelta / (dSeconds * 1000.0));
        break;
    default:
        break;
    }
    return PDH_CSTATUS_VALID_DATA;
}

std::int64_t BasePriority(std::int64_t nNice, std::uint64_t nRtPriority)
{
    if (nRtPriority > 0)
        return 24;
    if (nNice <= -10)
        return 13;
    if (nNice < 0)
        return 10;
    if (nNice == 0)
        return 8;
    if (nNice < 10)
        return 6;
    return 4;
}

} // namespace qv::pdh
