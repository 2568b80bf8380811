// A parsed collection: the raw counters of one moment of one machine, with the instance lists
// that the objects derive from them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/counters/ProcParsers.h"
#include "platform/counters/Snapshot.h"

namespace qv::pdh
{

struct CProcessSample
{
    CPidStat stat;
    CPidStatus status; // zero when not read or for a kernel thread
    CPidIo io;         // zero when not read or not readable
    CPidStatm statm;   // zero when not read
    int nFdCount = -1;
};

struct CLogicalDisk
{
    std::string strInstance; // mount point, as an instance name
    std::string strMountPoint;
    std::string strDevice; // its /proc/diskstats name
    bool bFs = false;
    CFsStats fs;
};

struct CSample
{
    std::int64_t nTimeNs = 0;
    std::uint64_t nUptimeMs = 0;
    CProcStat stat;
    CMemInfo mem;
    CVmStat vm;
    CLoadAvg load;
    int nProcessCount = 0;
    std::vector<CDiskStats> arrDiskStats;
    std::vector<std::string> arrPhysicalDisks; // whole devices with their own statistics
    std::vector<CLogicalDisk> arrLogicalDisks;
    std::vector<CNetDevStats> arrNets; // without the loopback
    std::map<std::string, std::int64_t> mapLinkMbps;
    std::uint64_t nPageSize = 4096;
    bool bProcesses = false;
    std::unordered_map<int, CProcessSample> mapProcesses;

    const CDiskStats* FindDiskStats(std::string_view strDevice) const;
};

// Parses every text of the snapshot. The mount points whose statvfs the snapshot lacks keep
// bFs false; the logical-disk list itself comes from mountinfo.
bool BuildSample(const CRawSnapshot& raw, CSample& sample, std::string& strError);

// Instance names may not hold the path's own delimiters: '(' and ')' become '[' and ']', '#' and
// '\' become '_' (as the platform does for its process names).
std::string MangleInstanceName(std::string_view strName);

// Mount points worth a LogicalDisk instance: backed by a block device that has statistics, one
// per device (the first mount, so bind mounts do not repeat it).
void SelectLogicalDisks(const std::vector<CMountInfo>& arrMounts,
                        const std::vector<CDiskStats>& arrDisks,
                        std::vector<CLogicalDisk>& arrLogical);

} // namespace qv::pdh
