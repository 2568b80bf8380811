/*
 * Defines every object and counter the service can report on a Linux host and turns raw readings
 * into displayed values. Each counter entry pairs an object and counter index with a kind, a
 * scale, the data the collection must gather, a unit, a description and a reader lambda; the
 * reader pulls one raw value (a, and for percent kinds a base b) for one instance out of one
 * CSample, or returns false when that instance is absent. ComputeValue then turns the current raw
 * value, the previous one and the elapsed time into a number according to the kind: gauges need
 * one sample, while rates and delta percents need two. ListInstances names an object's instances
 * from a sample, and the Find functions are linear scans over the two static tables.
 */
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

// Converts an unsigned kernel counter to the signed 64-bit type that the raw value fields and the
// ReadFs outputs use, so readers can store it directly.
std::int64_t I(std::uint64_t n)
{
    return static_cast<std::int64_t>(n);
}

// Matches by name only, so "_Total" resolves to the sample's aggregate CPU entry when the sample
// carries one under that name; ListInstances skips that entry so it is not listed twice.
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

// Looks up by pid, then also requires the same start time, so a pid reused by a new process after
// the old one exited counts as a missing instance rather than continuing the old one's deltas.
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
    // The output is reset first because the device figures are added into it.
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
    // For "_Total", every device of the object is added; otherwise only the one whose instance
    // name matches.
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
    // A total over an object with no devices at all still succeeds and reads zero, whereas a named
    // instance, or a total whose devices all lack diskstats entries, reports not found.
    const bool bNone = bLogical ? sample.arrLogicalDisks.empty() : sample.arrPhysicalDisks.empty();
    return bFound || (bTotal && bNone);
}

// Free space of a LogicalDisk instance as (available, size visible to users) in bytes: the
// "Avail" and "Used + Avail" of df, which excludes the blocks reserved for root.
bool ReadFs(const CSample& sample, const CInstanceRef& instance, std::int64_t& nAvail,
            std::int64_t& nSize)
{
    // Sums across matching mounts; only mounts with statvfs data (bFs) take part.
    nAvail = nSize = 0;
    bool bFound = false;
    for (const CLogicalDisk& logical : sample.arrLogicalDisks)
        if (logical.bFs &&
            (instance.strName == "_Total" || logical.strInstance == instance.strName))
        {
            // Example: nBavail 250 blocks of nFrsize 4096 gives 1,024,000 bytes available.
            nAvail += I(logical.fs.nBavail * logical.fs.nFrsize);
            // Blocks minus free plus available is used plus available. For 1000 blocks, 300 free
            // and 250 available this is 950 blocks, so Free Space reads 250 / 950 = 26.3 percent.
            nSize += I((logical.fs.nBlocks - logical.fs.nBfree + logical.fs.nBavail) *
                       logical.fs.nFrsize);
            bFound = true;
        }
    // "_Total" succeeds even with no filesystems, giving a and b of 0, which GaugePercent shows as
    // 0.
    return bFound || instance.strName == "_Total";
}

// Readers of the raw values of one instance in one sample. False: the instance is not there.
using R = CRawValue;
using S = CSample;
using N = CInstanceRef;

// The reader helpers below share one shape: find the instance, return false if absent, otherwise
// fill r.a through the given lambda.
template <typename F> bool ProcessRead(const S& s, const N& n, R& r, F f)
{
    const CProcessSample* p = FindProcess(s, n);
    if (p == nullptr)
        return false;
    r.a = f(*p);
    return true;
}

template <typename F> bool DiskRead(const S& s, const N& n, R& r, bool bLogical, F f)
{
    CDiskStats d;
    if (!ReadDisk(s, n, bLogical, d))
        return false;
    r.a = f(d);
    return true;
}

// CPU readers also fill r.b with the CPU's total ticks, which DeltaPercent uses as the base of the
// percentage.
template <typename F> bool CpuRead(const S& s, const N& n, R& r, F f)
{
    const CCpuTimes* p = FindCpu(s, n);
    if (p == nullptr)
        return false;
    r.a = f(*p);
    r.b = I(p->Total());
    return true;
}

template <typename F> bool NetRead(const S& s, const N& n, R& r, F f)
{
    const CNetDevStats* p = FindNet(s, n);
    if (p == nullptr)
        return false;
    r.a = f(*p);
    return true;
}

// Short aliases so the table rows fit; PROC marks the counters that need the per-process data
// collected.
constexpr std::uint32_t PROC = NEED_PROCESS;
constexpr ECounterKind GAUGE = ECounterKind::Gauge;
constexpr ECounterKind GAUGE_PERCENT = ECounterKind::GaugePercent;
constexpr ECounterKind RATE = ECounterKind::Rate;
constexpr ECounterKind DELTA_PERCENT = ECounterKind::DeltaPercent;
constexpr ECounterKind TIME_PERCENT = ECounterKind::TimePercent;

// Row order is object, counter, kind, scale numerator, scale denominator, needed data, unit,
// description, reader. FindCounter returns the first row with a given object and counter pair, so
// a repeated pair would shadow the later row.
const std::vector<CCounterDef> s_arrCounters = {
    // System
    {PERF_SYSTEM, PERF_SYSTEM_UP_TIME, GAUGE, 1, 1, NEED_NONE, "seconds",
     "/proc/uptime first field, whole seconds",
     [](const S& s, const N&, R& r) { return r.a = I(s.nUptimeMs / 1000), true; }},
    {PERF_SYSTEM, PERF_PROCESSES, GAUGE, 1, 1, NEED_NONE, "count",
     "number of /proc/<pid> folders (ps -e | wc -l)",
     [](const S& s, const N&, R& r) { return r.a = s.nProcessCount, true; }},
    {PERF_SYSTEM, PERF_THREADS, GAUGE, 1, 1, NEED_NONE, "count",
     "/proc/loadavg fourth field after '/': threads in existence (ps -eL | wc -l)",
     [](const S& s, const N&, R& r) { return r.a = I(s.load.nThreads), true; }},
    // Objects (the same figures, where older hosts keep them)
    {PERF_OBJECTS, PERF_PROCESSES, GAUGE, 1, 1, NEED_NONE, "count", "as System\\Processes",
     [](const S& s, const N&, R& r) { return r.a = s.nProcessCount, true; }},
    {PERF_OBJECTS, PERF_THREADS, GAUGE, 1, 1, NEED_NONE, "count", "as System\\Threads",
     [](const S& s, const N&, R& r) { return r.a = I(s.load.nThreads), true; }},
    // Processor
    {PERF_PROCESSOR, PERF_PROCESSOR_TIME, DELTA_PERCENT, 1, 1, NEED_NONE, "percent",
     "/proc/stat cpuN: 100 x delta(all - idle - iowait) / delta(all) (mpstat: 100 - %idle - "
     "%iowait)",
     [](const S& s, const N& n, R& r)
     { return CpuRead(s, n, r, [](const CCpuTimes& c) { return I(c.Total() - c.Idle()); }); }},
    {PERF_PROCESSOR, PERF_USER_TIME, DELTA_PERCENT, 1, 1, NEED_NONE, "percent",
     "/proc/stat cpuN: 100 x delta(user + nice) / delta(all) (mpstat %usr + %nice)",
     [](const S& s, const N& n, R& r)
     { return CpuRead(s, n, r, [](const CCpuTimes& c) { return I(c.UserMode()); }); }},
    {PERF_PROCESSOR, PERF_PRIVILEGED_TIME, DELTA_PERCENT, 1, 1, NEED_NONE, "percent",
     "/proc/stat cpuN: 100 x delta(system + irq + softirq) / delta(all) (mpstat %sys + %irq + "
     "%soft)",
     [](const S& s, const N& n, R& r)
     { return CpuRead(s, n, r, [](const CCpuTimes& c) { return I(c.Privileged()); }); }},
    // Memory
    {PERF_MEMORY, PERF_COMMITTED_BYTES, GAUGE, 1, 1, NEED_NONE, "bytes",
     "/proc/meminfo Committed_AS x 1024",
     [](const S& s, const N&, R& r) { return r.a = I(s.mem.nCommittedAs), true; }},
    {PERF_MEMORY, PERF_COMMIT_LIMIT, GAUGE, 1, 1, NEED_NONE, "bytes",
     "/proc/meminfo CommitLimit x 1024",
     [](const S& s, const N&, R& r) { return r.a = I(s.mem.nCommitLimit), true; }},
    {PERF_MEMORY, PERF_AVAILABLE_BYTES, GAUGE, 1, 1, NEED_NONE, "bytes",
     "/proc/meminfo MemAvailable x 1024 (free -b 'available')",
     [](const S& s, const N&, R& r) { return r.a = I(s.mem.nMemAvailable), true; }},
    {PERF_MEMORY, PERF_PAGES_SEC, RATE, 1, 1, NEED_NONE, "pages per second",
     "/proc/vmstat delta(pgmajfault + pswpin + pswpout) per second (vmstat si + so in pages, "
     "plus major faults)",
     [](const S& s, const N&, R& r)
     { return r.a = I(s.vm.nPgMajFault + s.vm.nPswpIn + s.vm.nPswpOut), true; }},
    {PERF_MEMORY, PERF_PAGE_FAULTS_SEC, RATE, 1, 1, NEED_NONE, "faults per second",
     "/proc/vmstat delta(pgfault) per second",
     [](const S& s, const N&, R& r) { return r.a = I(s.vm.nPgFault), true; }},
    // Paging File
    {PERF_PAGING_FILE, PERF_USAGE, GAUGE_PERCENT, 1, 1, NEED_NONE, "percent",
     "/proc/meminfo 100 x (SwapTotal - SwapFree) / SwapTotal, 0 without swap (free: swap used / "
     "total)",
     [](const S& s, const N& n, R& r)
     {
         // The paging file exposes only its "_Total" instance; any other name is reported as not
         // there.
         if (n.strName != "_Total")
             return false;
         // Clamping free to total keeps the unsigned subtraction from wrapping. Example: 2048
         // total and 512 free gives a = 1536, b = 2048, shown as 75 percent.
         r.a = I(s.mem.nSwapTotal - std::min(s.mem.nSwapFree, s.mem.nSwapTotal));
         r.b = I(s.mem.nSwapTotal);
         return true;
     }},
    // LogicalDisk (mount points)
    {PERF_LOGICAL_DISK, PERF_FREE_MEGABYTES, GAUGE, 1, 1, NEED_FS, "megabytes",
     "statvfs f_bavail x f_frsize / 1048576 (df -m 'Available')",
     [](const S& s, const N& n, R& r)
     {
         std::int64_t nAvail = 0, nSize = 0;
         if (!ReadFs(s, n, nAvail, nSize))
             return false;
         // Integer division truncates to whole megabytes: 1,572,863 bytes reads as 1.
         r.a = nAvail / 1048576;
         return true;
     }},
    {PERF_LOGICAL_DISK, PERF_FREE_SPACE, GAUGE_PERCENT, 1, 1, NEED_FS, "percent",
     "statvfs 100 x f_bavail / (f_blocks - f_bfree + f_bavail) (df: 100 - 'Use%')",
     [](const S& s, const N& n, R& r) { return ReadFs(s, n, r.a, r.b); }},
    {PERF_LOGICAL_DISK, PERF_DISK_READ_BYTES_SEC, RATE, 1, 1, NEED_NONE, "bytes per second",
     "/proc/diskstats of the mount's device: delta(sectors read) x 512 per second (iostat -x "
     "rkB/s x 1024)",
     [](const S& s, const N& n, R& r)
     {
         // The true argument selects mount points, so the device is the one behind the mount and
         // "_Total" sums all mounted devices.
         return DiskRead(s, n, r, true,
                         [](const CDiskStats& d) { return I(d.nSectorsRead) * SECTOR_BYTES; });
     }},
    {PERF_LOGICAL_DISK, PERF_DISK_WRITE_BYTES_SEC, RATE, 1, 1, NEED_NONE, "bytes per second",
     "/proc/diskstats of the mount's device: delta(sectors written) x 512 per second (iostat -x "
     "wkB/s x 1024)",
     [](const S& s, const N& n, R& r)
     {
         return DiskRead(s, n, r, true,
                         [](const CDiskStats& d) { return I(d.nSectorsWritten) * SECTOR_BYTES; });
     }},
    {PERF_LOGICAL_DISK, PERF_DISK_READ_TIME, TIME_PERCENT, 1, 1, NEED_NONE, "percent",
     "/proc/diskstats: 100 x delta(ms reading) / elapsed ms, at most 100 (iostat -x r/s x "
     "r_await / 10)",
     [](const S& s, const N& n, R& r)
     { return DiskRead(s, n, r, true, [](const CDiskStats& d) { return I(d.nMsReading); }); }},
    {PERF_LOGICAL_DISK, PERF_DISK_WRITE_TIME, TIME_PERCENT, 1, 1, NEED_NONE, "percent",
     "/proc/diskstats: 100 x delta(ms writing) / elapsed ms, at most 100 (iostat -x w/s x "
     "w_await / 10)",
     [](const S& s, const N& n, R& r)
     { return DiskRead(s, n, r, true, [](const CDiskStats& d) { return I(d.nMsWriting); }); }},
    // PhysicalDisk (whole devices)
    {PERF_PHYSICAL_DISK, PERF_DISK_READ_BYTES_SEC, RATE, 1, 1, NEED_NONE, "bytes per second",
     "/proc/diskstats: delta(sectors read) x 512 per second",
     [](const S& s, const N& n, R& r)
     {
         return DiskRead(s, n, r, false,
                         [](const CDiskStats& d) { return I(d.nSectorsRead) * SECTOR_BYTES; });
     }},
    {PERF_PHYSICAL_DISK, PERF_DISK_WRITE_BYTES_SEC, RATE, 1, 1, NEED_NONE, "bytes per second",
     "/proc/diskstats: delta(sectors written) x 512 per second",
     [](const S& s, const N& n, R& r)
     {
         return DiskRead(s, n, r, false,
                         [](const CDiskStats& d) { return I(d.nSectorsWritten) * SECTOR_BYTES; });
     }},
    {PERF_PHYSICAL_DISK, PERF_DISK_READ_TIME, TIME_PERCENT, 1, 1, NEED_NONE, "percent",
     "/proc/diskstats: 100 x delta(ms reading) / elapsed ms, at most 100",
     [](const S& s, const N& n, R& r)
     { return DiskRead(s, n, r, false, [](const CDiskStats& d) { return I(d.nMsReading); }); }},
    {PERF_PHYSICAL_DISK, PERF_DISK_WRITE_TIME, TIME_PERCENT, 1, 1, NEED_NONE, "percent",
     "/proc/diskstats: 100 x delta(ms writing) / elapsed ms, at most 100",
     [](const S& s, const N& n, R& r)
     { return DiskRead(s, n, r, false, [](const CDiskStats& d) { return I(d.nMsWriting); }); }},
    // Network Interface (without the loopback)
    {PERF_NETWORK_INTERFACE, PERF_BYTES_RECEIVED_SEC, RATE, 1, 1, NEED_NONE, "bytes per second",
     "/proc/net/dev receive bytes, delta per second (ip -s link RX bytes)",
     [](const S& s, const N& n, R& r)
     { return NetRead(s, n, r, [](const CNetDevStats& d) { return I(d.nRxBytes); }); }},
    {PERF_NETWORK_INTERFACE, PERF_BYTES_SENT_SEC, RATE, 1, 1, NEED_NONE, "bytes per second",
     "/proc/net/dev transmit bytes, delta per second (ip -s link TX bytes)",
     [](const S& s, const N& n, R& r)
     { return NetRead(s, n, r, [](const CNetDevStats& d) { return I(d.nTxBytes); }); }},
    {PERF_NETWORK_INTERFACE, PERF_BYTES_TOTAL_SEC, RATE, 1, 1, NEED_NONE, "bytes per second",
     "/proc/net/dev receive + transmit bytes, delta per second",
     [](const S& s, const N& n, R& r) {
         return NetRead(s, n, r, [](const CNetDevStats& d) { return I(d.nRxBytes + d.nTxBytes); });
     }},
    {PERF_NETWORK_INTERFACE, PERF_CURRENT_BANDWIDTH, GAUGE, 1, 1, NEED_LINK_SPEED,
     "bits per second",
     "/sys/class/net/<if>/speed (Mbit/s) x 1000000; 0 when the link reports none (ethtool "
     "Speed)",
     [](const S& s, const N& n, R& r)
     {
         // The interface must exist in /proc/net/dev to count as present; only the speed may be
         // missing, and then it reads 0.
         if (FindNet(s, n) == nullptr)
             return false;
         const auto it = s.mapLinkMbps.find(n.strName);
         // Example: a link reporting 1000 Mbit/s gives 1,000,000,000.
         r.a = it == s.mapLinkMbps.end() ? 0 : it->second * 1000000;
         return true;
     }},
    // Process (name#k); tick counts are USER_HZ
    {PERF_PROCESS, PERF_PROCESSOR_TIME, RATE, 100, USER_HZ, PROC, "percent of one CPU",
     "/proc/<pid>/stat delta(utime + stime) ticks per second x 100 / USER_HZ (top %CPU)",
     [](const S& s, const N& n, R& r)
     {
         // With scale 100 / USER_HZ, 50 ticks over one second gives 50 x 100 / 100 = 50 percent of
         // one CPU; a process using two full CPUs reads 200.
         return ProcessRead(
             s, n, r, [](const CProcessSample& p) { return I(p.stat.nUtime + p.stat.nStime); });
     }},
    {PERF_PROCESS, PERF_USER_TIME, RATE, 100, USER_HZ, PROC, "percent of one CPU",
     "/proc/<pid>/stat delta(utime) ticks per second x 100 / USER_HZ",
     [](const S& s, const N& n, R& r)
     { return ProcessRead(s, n, r, [](const CProcessSample& p) { return I(p.stat.nUtime); }); }},
    {PERF_PROCESS, PERF_PRIVILEGED_TIME, RATE, 100, USER_HZ, PROC, "percent of one CPU",
     "/proc/<pid>/stat delta(stime) ticks per second x 100 / USER_HZ",
     [](const S& s, const N& n, R& r)
     { return ProcessRead(s, n, r, [](const CProcessSample& p) { return I(p.stat.nStime); }); }},
    {PERF_PROCESS, PERF_PAGE_FAULTS_SEC, RATE, 1, 1, PROC, "faults per second",
     "/proc/<pid>/stat delta(minflt + majflt) per second",
     [](const S& s, const N& n, R& r)
     {
         return ProcessRead(
             s, n, r, [](const CProcessSample& p) { return I(p.stat.nMinFlt + p.stat.nMajFlt); });
     }},
    {PERF_PROCESS, PERF_WORKING_SET_PEAK, GAUGE, 1, 1, PROC | NEED_PROC_STATUS, "bytes",
     "/proc/<pid>/status VmHWM x 1024 (0 for kernel threads), never below the Working Set read "
     "in the same collection",
     [](const S& s, const N& n, R& r)
     {
         // Example: VmHWM of 8,000,000 bytes and 2500 resident pages of 4096 bytes gives the
         // larger value, 10,240,000.
         return ProcessRead(
             s, n, r,
             [&s](const CProcessSample& p)
             { return std::max(I(p.status.nVmHwm), I(p.statm.nResident * s.nPageSize)); });
     }},
    {PERF_PROCESS, PERF_WORKING_SET, GAUGE, 1, 1, PROC | NEED_PROC_STATM, "bytes",
     "/proc/<pid>/statm resident x page size (status VmRSS; top RES)",
     [](const S& s, const N& n, R& r)
     {
         return ProcessRead(
             s, n, r, [&s](const CProcessSample& p) { return I(p.statm.nResident * s.nPageSize); });
     }},
    {PERF_PROCESS, PERF_PAGE_FILE_BYTES, GAUGE, 1, 1, PROC | NEED_PROC_STATUS, "bytes",
     "/proc/<pid>/status VmSwap x 1024 (top SWAP)",
     [](const S& s, const N& n, R& r)
     { return ProcessRead(s, n, r, [](const CProcessSample& p) { return I(p.status.nVmSwap); }); }},
    {PERF_PROCESS, PERF_PRIVATE_BYTES, GAUGE, 1, 1, PROC | NEED_PROC_STATM, "bytes",
     "/proc/<pid>/statm data x page size (status VmData + VmStk): private writable memory, the "
     "process's share of Committed_AS (top DATA)",
     [](const S& s, const N& n, R& r)
     {
         return ProcessRead(
             s, n, r, [&s](const CProcessSample& p) { return I(p.statm.nData * s.nPageSize); });
     }},
    {PERF_PROCESS, PERF_THREAD_COUNT, GAUGE, 1, 1, PROC, "count",
     "/proc/<pid>/stat num_threads (field 20; ps -o nlwp)",
     [](const S& s, const N& n, R& r)
     { return ProcessRead(s, n, r, [](const CProcessSample& p) { return p.stat.nThreads; }); }},
    {PERF_PROCESS, PERF_PRIORITY_BASE, GAUGE, 1, 1, PROC, "base priority",
     "/proc/<pid>/stat nice (field 19) and rt_priority: real-time 24, nice <= -10 13, < 0 10, "
     "0 8, < 10 6, else 4",
     [](const S& s, const N& n, R& r)
     {
         return ProcessRead(s, n, r,
                            [](const CProcessSample& p)
                            { return BasePriority(p.stat.nNice, p.stat.nRtPriority); });
     }},
    {PERF_PROCESS, PERF_ELAPSED_TIME, GAUGE, 1, 1, PROC, "seconds",
     "/proc/uptime - /proc/<pid>/stat starttime / USER_HZ (ps -o etimes)",
     [](const S& s, const N& n, R& r)
     {
         // Uptime is truncated to whole seconds and start ticks are divided down, so a
         // just-started process could come out at minus one; the clamp keeps it at 0. Example:
         // uptime 5000.9 s gives 5000, and starttime 499,950 ticks gives 4999, so the process has
         // run 1 second.
         return ProcessRead(s, n, r,
                            [&s](const CProcessSample& p) {
                                return std::max<std::int64_t>(
                                    0, I(s.nUptimeMs / 1000) - I(p.stat.nStartTime) / USER_HZ);
                            });
     }},
    {PERF_PROCESS, PERF_ID_PROCESS, GAUGE, 1, 1, PROC, "process id", "the pid",
     [](const S& s, const N& n, R& r) {
         // The value comes from the instance reference rather than the sample, but it still goes
         // through ProcessRead so a process that has exited reports not found.
         return ProcessRead(s, n, r, [&n](const CProcessSample&) { return std::int64_t(n.nPid); });
     }},
    {PERF_PROCESS, PERF_HANDLE_COUNT, GAUGE, 1, 1, PROC | NEED_PROC_FD, "count",
     "entries of /proc/<pid>/fd (ls /proc/<pid>/fd | wc -l); 0 where not readable",
     [](const S& s, const N& n, R& r)
     {
         // A negative descriptor count, meaning the folder could not be read, is shown as 0.
         return ProcessRead(s, n, r,
                            [](const CProcessSample& p)
                            { return std::int64_t(std::max(0, p.nFdCount)); });
     }},
    {PERF_PROCESS, PERF_IO_READ_BYTES_SEC, RATE, 1, 1, PROC | NEED_PROC_IO, "bytes per second",
     "/proc/<pid>/io delta(rchar) per second: all reads (files, pipes, sockets); 0 where not "
     "readable",
     [](const S& s, const N& n, R& r)
     { return ProcessRead(s, n, r, [](const CProcessSample& p) { return I(p.io.nRchar); }); }},
    {PERF_PROCESS, PERF_IO_WRITE_BYTES_SEC, RATE, 1, 1, PROC | NEED_PROC_IO, "bytes per second",
     "/proc/<pid>/io delta(wchar) per second; 0 where not readable",
     [](const S& s, const N& n, R& r)
     { return ProcessRead(s, n, r, [](const CProcessSample& p) { return I(p.io.nWchar); }); }},
    {PERF_PROCESS, PERF_IO_DATA_BYTES_SEC, RATE, 1, 1, PROC | NEED_PROC_IO, "bytes per second",
     "/proc/<pid>/io delta(rchar + wchar) per second; 0 where not readable",
     [](const S& s, const N& n, R& r)
     {
         return ProcessRead(s, n, r,
                            [](const CProcessSample& p) { return I(p.io.nRchar + p.io.nWchar); });
     }},
};

// Row order is object, how its instances are enumerated, and whether "_Total" is offered. Network
// Interface offers no total, so its instances are only the devices in the sample.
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

// Returns null for an object index the table does not know.
const CObjectDef* FindObject(std::uint32_t nObject)
{
    for (const CObjectDef& object : s_arrObjects)
        if (object.nObject == nObject)
            return &object;
    return nullptr;
}

// Linear scan returning the first matching row, or null when the object has no such counter.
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
    // "_Total" goes first, so it leads the list for every object that offers it.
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
    // Objects without named instances here, including Process, get only what bTotal added, which
    // for these rows is nothing.
    default:
        break;
    }
    return arr;
}

PDH_STATUS ComputeValue(const CCounterDef& def, const CRawValue* pPrev, const CRawValue& cur,
                        std::int64_t nElapsedNs, double& dValue)
{
    // Zeroed first so every failing return leaves the value at 0.
    dValue = 0;
    switch (def.eKind)
    {
    // Gauge kinds use the current sample alone and succeed even on the first collection.
    case ECounterKind::Gauge:
        dValue = static_cast<double>(cur.a);
        return PDH_CSTATUS_VALID_DATA;
    case ECounterKind::GaugePercent:
        // A zero base, such as a host without swap, shows 0 instead of dividing by zero.
        dValue = cur.b > 0 ? 100.0 * static_cast<double>(cur.a) / static_cast<double>(cur.b) : 0;
        return PDH_CSTATUS_VALID_DATA;
    default:
        break;
    }
    // The first collection of a delta kind has no previous sample, so it reports invalid data and
    // the caller gets no number until the next collection.
    if (pPrev == nullptr)
        return PDH_CSTATUS_INVALID_DATA;
    // A zero or negative interval between samples cannot form a rate.
    if (nElapsedNs <= 0)
        return PDH_CALC_NEGATIVE_TIMEBASE;
    // A counter that went back (a device re-plugged, a 32-bit wrap on an old kernel) gives no
    // meaningful step: show 0 rather than a huge or negative rate.
    const double dDelta = cur.a >= pPrev->a ? static_cast<double>(cur.a - pPrev->a) : 0.0;
    const double dSeconds = static_cast<double>(nElapsedNs) / 1e9;
    switch (def.eKind)
    {
    case ECounterKind::Rate:
        // Example: bytes rising from 1,000,000 to 3,000,000 over 2e9 ns gives 2,000,000 / 2 x 1 /
        // 1 = 1,000,000 bytes per second.
        dValue = dDelta / dSeconds * static_cast<double>(def.nScaleNum) /
                 static_cast<double>(def.nScaleDen);
        break;
    case ECounterKind::DeltaPercent:
    {
        // The base is the growth of the CPU's total ticks. Example: 150 busy ticks out of 400
        // total gives 37.5 percent; if the total did not grow, the value is 0.
        const double dBase = cur.b > pPrev->b ? static_cast<double>(cur.b - pPrev->b) : 0.0;
        dValue = dBase > 0 ? std::min(100.0, 100.0 * dDelta / dBase) : 0.0;
        break;
    }
    case ECounterKind::TimePercent:
        // Milliseconds busy over milliseconds elapsed: 250 ms of reading in one second gives 25
        // percent. The cap matters because "_Total" adds the busy time of several devices, which
        // can exceed the wall time.
        dValue = std::min(100.0, 100.0 * dDelta / (dSeconds * 1000.0));
        break;
    // Gauge kinds returned earlier, so no other kind reaches this point.
    default:
        break;
    }
    return PDH_CSTATUS_VALID_DATA;
}

// Tests run in order, so any real-time priority wins regardless of nice. Examples: nice -15 gives
// 13, nice -5 gives 10, nice 0 gives 8, nice 5 gives 6, and nice 19 gives 4.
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
