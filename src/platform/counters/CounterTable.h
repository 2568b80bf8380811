// The objects and counters of the service, one row each: how a counter is read from a sample,
// how its formatted value is derived, and its unit. docs/counters.md shows the same table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/counters/Pdh.h"
#include "platform/counters/Sample.h"

namespace qv::pdh
{

// How the formatted value comes from the raw values (a, b) of the last two collections.
enum class ECounterKind
{
    Gauge,        // a of the last collection
    GaugePercent, // a x 100 / b of the last collection (0 when b is 0)
    Rate,         // (a1 - a0) / elapsed seconds x scale (negative steps count as 0)
    DeltaPercent, // (a1 - a0) x 100 / (b1 - b0)
    TimePercent,  // (a1 - a0) milliseconds x 100 / elapsed milliseconds, at most 100
};

enum ENeeds : std::uint32_t
{
    NEED_NONE = 0,
    NEED_FS = 1,          // statvfs of the mount points
    NEED_LINK_SPEED = 2,  // /sys/class/net/*/speed
    NEED_PROCESS = 4,     // /proc/<pid>/stat
    NEED_PROC_STATUS = 8, // /proc/<pid>/status
    NEED_PROC_IO = 16,    // /proc/<pid>/io
    NEED_PROC_FD = 32,    // /proc/<pid>/fd/
    NEED_PROC_STATM = 64, // /proc/<pid>/statm
};

// What a counter's instance stands for: a name, or a process (pid and start time, so a reused
// pid is not taken for the process the counter was added for).
struct CInstanceRef
{
    std::string strName;
    int nPid = 0;
    std::uint64_t nStartTime = 0;
};

struct CRawValue
{
    std::int64_t a = 0;
    std::int64_t b = 0;
};

using FnReadRaw = bool (*)(const CSample& sample, const CInstanceRef& instance, CRawValue& raw);

struct CCounterDef
{
    std::uint32_t nObject;
    std::uint32_t nCounter;
    ECounterKind eKind;
    std::int64_t nScaleNum, nScaleDen; // Rate: value = delta / seconds x num / den
    std::uint32_t nNeeds;
    const char* szUnit;
    const char* szDerivation;
    FnReadRaw pfnRead;
};

enum class EInstances
{
    None,     // System, Memory, Objects
    Named,    // from the sample's lists
    Processes // name#k
};

struct CObjectDef
{
    std::uint32_t nObject;
    EInstances eInstances;
    bool bTotal; // has a "_Total" instance
};

const std::vector<CObjectDef>& ObjectTable();
const std::vector<CCounterDef>& CounterTable();
const CObjectDef* FindObject(std::uint32_t nObject);
const CCounterDef* FindCounter(std::uint32_t nObject, std::uint32_t nCounter);

// Instance names of a Named object in a sample, "_Total" first where the object has one.
std::vector<std::string> ListInstances(const CObjectDef& object, const CSample& sample);

// The one place where formatted values are derived. cur is the last collection's raw value, prev
// the one before (null after the first collection).
PDH_STATUS ComputeValue(const CCounterDef& def, const CRawValue* pPrev, const CRawValue& cur,
                        std::int64_t nElapsedNs, double& dValue);

// The platform's base priority of a process scheduled with the nice value (and real-time class).
std::int64_t BasePriority(std::int64_t nNice, std::uint64_t nRtPriority);

} // namespace qv::pdh
