// Parsers of the procfs/sysfs texts the counters are derived from. They take text, never a path,
// so the workstation's files, a remote host's files fetched over SSH and fixture files go through
// the same code. Each returns false with a text naming the file and the defect.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::pdh
{

// One "cpu"/"cpuN" line of /proc/stat, in USER_HZ ticks.
struct CCpuTimes
{
    std::string strInstance; // "_Total" for the aggregate line, "0", "1"... for cpuN
    std::uint64_t nUser = 0, nNice = 0, nSystem = 0, nIdle = 0, nIowait = 0, nIrq = 0, nSoftirq = 0,
                  nSteal = 0;

    std::uint64_t Idle() const { return nIdle + nIowait; }
    std::uint64_t Total() const
    {
        return nUser + nNice + nSystem + nIdle + nIowait + nIrq + nSoftirq + nSteal;
    }
    std::uint64_t Privileged() const { return nSystem + nIrq + nSoftirq; }
    std::uint64_t UserMode() const { return nUser + nNice; }
};

struct CProcStat
{
    std::vector<CCpuTimes> arrCpus; // the aggregate first, then cpuN in file order
    std::uint64_t nBootTime = 0;    // btime, seconds since 1970
};

struct CMemInfo
{
    // Bytes (the file's kB times 1024).
    std::uint64_t nMemTotal = 0, nMemAvailable = 0, nCommittedAs = 0, nCommitLimit = 0,
                  nSwapTotal = 0, nSwapFree = 0;
};

struct CVmStat
{
    std::uint64_t nPgFault = 0, nPgMajFault = 0, nPswpIn = 0, nPswpOut = 0;
};

// One line of /proc/diskstats (Documentation/admin-guide/iostats.rst).
struct CDiskStats
{
    unsigned nMajor = 0, nMinor = 0;
    std::string strName;
    std::uint64_t nReads = 0, nSectorsRead = 0, nMsReading = 0;
    std::uint64_t nWrites = 0, nSectorsWritten = 0, nMsWriting = 0;
    std::uint64_t nMsIo = 0;
};

struct CNetDevStats
{
    std::string strName;
    std::uint64_t nRxBytes = 0, nRxPackets = 0, nTxBytes = 0, nTxPackets = 0;
};

// One line of /proc/<pid>/mountinfo (proc(5)).
struct CMountInfo
{
    unsigned nMajor = 0, nMinor = 0;
    std::string strRoot, strMountPoint, strFsType, strSource;
};

struct CLoadAvg
{
    std::uint64_t nRunnable = 0, nThreads = 0;
};

// /proc/<pid>/stat (proc(5) fields 1 to 22).
struct CPidStat
{
    int nPid = 0;
    std::string strComm;
    char cState = '?';
    std::uint64_t nMinFlt = 0, nMajFlt = 0, nUtime = 0, nStime = 0;
    std::int64_t nPriority = 0, nNice = 0, nThreads = 0;
    std::uint64_t nStartTime = 0; // ticks after boot
    std::uint64_t nRtPriority = 0, nPolicy = 0;
};

// /proc/<pid>/status memory lines, in bytes; absent for kernel threads.
struct CPidStatus
{
    bool bHasMemory = false;
    std::uint64_t nVmHwm = 0, nVmRss = 0, nVmData = 0, nVmStk = 0, nVmSwap = 0;
};

// /proc/<pid>/statm, in pages.
struct CPidStatm
{
    std::uint64_t nSize = 0, nResident = 0, nShared = 0, nText = 0, nData = 0;
};

struct CPidIo
{
    std::uint64_t nRchar = 0, nWchar = 0, nReadBytes = 0, nWriteBytes = 0;
};

// statvfs(3) figures of one mount point.
struct CFsStats
{
    std::uint64_t nBlocks = 0, nBfree = 0, nBavail = 0, nFrsize = 0;
};

bool ParseProcStat(std::string_view strText, CProcStat& stat, std::string& strError);
bool ParseMemInfo(std::string_view strText, CMemInfo& mem, std::string& strError);
bool ParseVmStat(std::string_view strText, CVmStat& vm, std::string& strError);
// The first words of the lines ParseProcStat, ParseMemInfo and ParseVmStat read (comma-separated,
// * for any characters): a remote host sends only these lines.
inline constexpr const char* STAT_KEYS = "cpu*,btime";
inline constexpr const char* MEMINFO_KEYS =
    "MemTotal:,MemAvailable:,Committed_AS:,CommitLimit:,SwapTotal:,SwapFree:";
inline constexpr const char* VMSTAT_KEYS = "pgfault,pgmajfault,pswpin,pswpout";
bool ParseDiskStats(std::string_view strText, std::vector<CDiskStats>& arrDisks,
                    std::string& strError);
bool ParseNetDev(std::string_view strText, std::vector<CNetDevStats>& arrNets,
                 std::string& strError);
bool ParseMountInfo(std::string_view strText, std::vector<CMountInfo>& arrMounts,
                    std::string& strError);
bool ParseUptime(std::string_view strText, std::uint64_t& nUptimeMs, std::string& strError);
bool ParseLoadAvg(std::string_view strText, CLoadAvg& load, std::string& strError);
bool ParsePidStat(std::string_view strText, CPidStat& stat, std::string& strError);
bool ParsePidStatus(std::string_view strText, CPidStatus& status, std::string& strError);
bool ParsePidIo(std::string_view strText, CPidIo& io, std::string& strError);
bool ParsePidStatm(std::string_view strText, CPidStatm& statm, std::string& strError);
// /sys/class/net/<if>/speed: megabits per second; -1 or an empty text (virtual links answer
// EINVAL) mean unknown, given as 0.
std::int64_t ParseLinkSpeedMbps(std::string_view strText);
// Output line of `stat -f -c '%b %f %a %S'`.
bool ParseStatfsLine(std::string_view strText, CFsStats& fs, std::string& strError);

// Undoes the octal escapes (\040 for a space...) of mountinfo fields.
std::string UnescapeMountField(std::string_view str);

} // namespace qv::pdh
