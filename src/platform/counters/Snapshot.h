// A collection: the raw texts of the files the counters are derived from, taken at one moment,
// plus a monotonic timestamp. Sources fill it; Sample.h parses it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/counters/ProcParsers.h"
#include "platform/counters/Registry.h"

namespace qv::pdh
{

struct CRawProcess
{
    int nPid = 0;
    std::string strStat;   // empty: the process ended while it was read
    std::string strStatus; // empty when not asked for or not readable
    std::string strIo;     // empty when not asked for or not readable (another user's process)
    std::string strStatm;  // empty when not asked for
    int nFdCount = -1;     // -1 when not asked for or not readable
};

struct CRawFs
{
    std::string strMountPoint;
    bool bValid = false;
    CFsStats stats;
};

struct CRawSnapshot
{
    std::int64_t nMonotonicNs = 0;
    std::string strStat, strMemInfo, strVmStat, strDiskStats, strNetDev, strUptime, strLoadAvg,
        strMountInfo;
    std::vector<std::string> arrBlockDevices;                       // names under /sys/block
    std::vector<std::pair<std::string, std::string>> arrLinkSpeeds; // interface, text of speed
    std::vector<CRawFs> arrFs;
    int nProcessCount = 0;
    std::vector<CRawProcess> arrProcesses;
    std::uint64_t nPageSize = 4096; // unit of /proc/<pid>/statm
};

// What one collection has to read beyond the system files.
struct CCollectRequest
{
    std::vector<std::string> arrMountPoints; // statvfs of these (free-space counters)
    bool bLinkSpeeds = false;
    bool bProcesses = false;  // read /proc/<pid>/stat ...
    std::vector<int> arrPids; // ... of these, or of every process when empty
    bool bProcStatus = false; // ... and status
    bool bProcStatm = false;  // ... and statm
    bool bProcIo = false;     // ... and io
    bool bProcFd = false;     // ... and count the entries of fd/
};

// Where a machine's collections come from: the workstation's own files, or a remote host's.
class ISnapshotSource
{
public:
    virtual ~ISnapshotSource() = default;
    // 0 on success, else a PDH status (PDH_CSTATUS_NO_MACHINE, PDH_ACCESS_DENIED...) with a text.
    virtual std::uint32_t Connect(std::string& strError) = 0;
    virtual std::uint32_t Collect(const CCollectRequest& request, CRawSnapshot& snapshot,
                                  std::string& strError) = 0;
    // The files behind the registry view (Registry.h).
    virtual std::uint32_t ReadRegistryTexts(CRegistryTexts& texts, std::string& strError) = 0;
    virtual bool IsLocal() const = 0;
};

} // namespace qv::pdh
