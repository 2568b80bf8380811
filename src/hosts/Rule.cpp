/*
 * Holds the rule vocabulary as tables indexed by the enumeration codes of Rule.h, and the rule
 * class that turns entered fields into base-unit values and a sentence. Each table's row order
 * must match its enumeration's numbering, because every lookup indexes the table directly by code;
 * out-of-range codes yield empty text, factor 1, kind -1 or a source that reads nothing. The Add
 * Rule dialog helpers choose which metrics, directions and units are offered, ParseRuleNumber
 * checks typed numbers, and CRule::Set derives threshold, duration in seconds and display text
 * together from the entered fields so the three stay consistent.
 */
#include "hosts/Rule.h"

#include <uuid/uuid.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "common/StringFormat.h"

namespace qv
{
namespace
{
struct CKindRow
{
    const char* pszLabel;
    const char* pszType;
};
// Row i describes ResourceKind i, from CPU at 0 to Connection at 4.
constexpr std::array<CKindRow, kResourceKindCount> kKinds = {{
    {"CPU", "CPU"},
    {"Disk", "Disk Drive"},
    {"Net", "Network Interface"},
    {"Memory", "Memory"},
    {"Connection", "Connection"},
}};

struct CMetricRow
{
    int32_t nKind;
    const char* pszLabel;
    const char* pszRuleText;
    CRuleMetricSource source;
};
using R = RuleRead;
// Rows follow RuleMetric order, RM_CPU_LOAD at 0 to RM_CONNECTION at 12, since the label and
// source functions index by code. Free disk space is read in megabytes and scaled to bytes unless
// the unit is percent; network rates in percent are taken relative to the link speed.
constexpr std::array<CMetricRow, kRuleMetricCount> kMetrics = {{
    {RK_CPU, "load", "'Load'", {CpuLoad, R::Value, CpuLoad, R::Value, true}},
    {RK_CPU, "processes", "'Processes'", {CpuProcesses, R::Value, CpuProcesses, R::Value, false}},
    {RK_CPU, "threads", "'Threads'", {CpuThreads, R::Value, CpuThreads, R::Value, false}},
    {RK_DISK, "read", "'Read'", {DiskRead, R::Value, DiskReadPer, R::Value, true}},
    {RK_DISK, "write", "'Write'", {DiskWrite, R::Value, DiskWritePer, R::Value, true}},
    {RK_DISK, "free", "'Free'", {DiskFree, R::MegabytesAsBytes, DiskFreePer, R::Value, true}},
    {RK_MEMORY, "used", "'Used'", {MemUsed, R::Value, MemUsed, R::Value, false}},
    {RK_MEMORY, "pages/s", "'Pages/s'", {MemPages, R::Value, MemPages, R::Value, false}},
    {RK_MEMORY, "pagefile", "'Pagefile'", {MemPagefile, R::Value, MemPagefile, R::Value, false}},
    {RK_NET, "receive", "'Receive'", {NetRx, R::Value, NetRx, R::PercentOfLink, true}},
    {RK_NET, "send", "'Send'", {NetTx, R::Value, NetTx, R::PercentOfLink, true}},
    {RK_NET, "link", "'Link'", {NetLink, R::Value, NetLink, R::Value, true}},
    {RK_CONNECTION, "connection", "'Connection'", {Uptime, R::None, Uptime, R::None, false}},
}};
// Returned for unknown metric codes: reads nothing and takes no per-instance index.
constexpr CRuleMetricSource kNoSource = {Uptime, R::None, Uptime, R::None, false};

// Indexed by RuleDirection; DirectionsOfKind offers lost and kept only for the connection kind.
constexpr std::array<const char*, 4> kDirections = {"above", "below", "lost", "kept"};

struct CUnitRow
{
    const char* pszText;
    uint64_t nFactor;
};
constexpr uint64_t kKi = 1024;
constexpr uint64_t kK = 1000;
// Rows follow ValueUnit order. Byte units step by 1024 and bit rates by 1000, so MB is 1,048,576
// while Mbps is 1,000,000; the unitless and percent entries multiply by 1.
constexpr std::array<CUnitRow, kValueUnitCount> kUnits = {{
    {"", 1},
    {"%", 1},
    {"B", 1},
    {"kB", kKi},
    {"MB", kKi* kKi},
    {"GB", kKi* kKi* kKi},
    {"TB", kKi* kKi* kKi* kKi},
    {"PB", kKi* kKi* kKi* kKi* kKi},
    {"B/s", 1},
    {"kB/s", kKi},
    {"MB/s", kKi* kKi},
    {"GB/s", kKi* kKi* kKi},
    {"TB/s", kKi* kKi* kKi* kKi},
    {"PB/s", kKi* kKi* kKi* kKi* kKi},
    {"bps", 1},
    {"kbps", kK},
    {"Mbps", kK* kK},
    {"Gbps", kK* kK* kK},
    {"Tbps", kK* kK* kK* kK},
    {"Pbps", kK* kK* kK* kK* kK},
}};

// Rejects negative codes before the unsigned comparison, where -1 would otherwise turn into a huge
// index that passes.
bool InRange(int32_t n, size_t nCount)
{
    return n >= 0 && static_cast<size_t>(n) < nCount;
}
} // namespace

const char* ResourceKindLabel(int32_t nKind)
{
    return InRange(nKind, kKinds.size()) ? kKinds[nKind].pszLabel : "";
}

const char* ResourceTypeText(int32_t nKind)
{
    return InRange(nKind, kKinds.size()) ? kKinds[nKind].pszType : "";
}

const char* RuleMetricLabel(int32_t nMetric)
{
    return InRange(nMetric, kMetrics.size()) ? kMetrics[nMetric].pszLabel : "";
}

const char* RuleMetricRuleText(int32_t nMetric)
{
    return InRange(nMetric, kMetrics.size()) ? kMetrics[nMetric].pszRuleText : "";
}

int32_t RuleMetricKind(int32_t nMetric)
{
    return InRange(nMetric, kMetrics.size()) ? kMetrics[nMetric].nKind : -1;
}

const CRuleMetricSource& RuleMetricSource(int32_t nMetric)
{
    // Returns a reference into static storage, valid for the whole program run.
    return InRange(nMetric, kMetrics.size()) ? kMetrics[nMetric].source : kNoSource;
}

MetricList ResourceKindList(int32_t nKind)
{
    // Memory and connection have no instance list, so they map to None.
    switch (nKind)
    {
    case RK_CPU:
        return MetricList::Cpu;
    case RK_DISK:
        return MetricList::Disk;
    case RK_NET:
        return MetricList::Net;
    default:
        return MetricList::None;
    }
}

const char* RuleDirectionText(int32_t nDirection)
{
    return InRange(nDirection, kDirections.size()) ? kDirections[nDirection] : "";
}

const char* ValueUnitText(int32_t nUnit)
{
    return InRange(nUnit, kUnits.size()) ? kUnits[nUnit].pszText : "";
}

uint64_t ValueUnitFactor(int32_t nUnit)
{
    return InRange(nUnit, kUnits.size()) ? kUnits[nUnit].nFactor : 1;
}

int64_t DurationUnitFactor(int32_t nDurationUnit)
{
    // Unknown duration units count as seconds.
    switch (nDurationUnit)
    {
    case DU_MINUTES:
        return 60;
    case DU_HOURS:
        return 3600;
    default:
        return 1;
    }
}

std::vector<int32_t> MetricsOfKind(int32_t nKind)
{
    std::vector<int32_t> arr;
    // Walks the metric table in code order, so RK_DISK gives 3, 4, 5 and an unknown kind an empty
    // list.
    for (int32_t i = 0; i < kRuleMetricCount; ++i)
        if (kMetrics[i].nKind == nKind)
            arr.push_back(i);
    return arr;
}

std::vector<int32_t> DirectionsOfKind(int32_t nKind)
{
    // Connection rules test losing or keeping the connection; every other kind compares against a
    // threshold.
    if (nKind == RK_CONNECTION)
        return {RD_LOST, RD_KEPT};
    return {RD_ABOVE, RD_BELOW};
}

std::vector<int32_t> UnitsOfMetric(int32_t nMetric)
{
    // The first unit listed is the one the dialog preselects; an unknown metric gets an empty
    // list.
    switch (nMetric)
    {
    case RM_CPU_LOAD:
    case RM_MEM_PAGEFILE:
    case RM_CONNECTION:
        return {VU_PERCENT};
    case RM_CPU_PROCESSES:
    case RM_CPU_THREADS:
    case RM_MEM_PAGES:
        return {VU_NONE};
    case RM_DISK_READ:
    case RM_DISK_WRITE:
    case RM_NET_RECEIVE:
    case RM_NET_SEND:
        return {VU_PERCENT, VU_BPS_BYTES, VU_KBS, VU_MBS, VU_GBS, VU_TBS, VU_PBS};
    case RM_DISK_FREE:
        return {VU_PERCENT, VU_B, VU_KB, VU_MB, VU_GB, VU_TB, VU_PB};
    case RM_NET_LINK:
        return {VU_BITS, VU_KBITS, VU_MBITS, VU_GBITS, VU_TBITS, VU_PBITS};
    case RM_MEM_USED:
        return {VU_B, VU_KB, VU_MB, VU_GB, VU_TB, VU_PB};
    default:
        return {};
    }
}

bool UnitListEnabled(int32_t nMetric)
{
    // These four metrics offer a single unit each, so their list cannot be changed.
    return nMetric != RM_CPU_PROCESSES && nMetric != RM_CPU_THREADS && nMetric != RM_MEM_PAGES &&
           nMetric != RM_CONNECTION;
}

bool ParseRuleNumber(const std::string& strText, uint32_t& nValue)
{
    std::string str = Trim(strText);
    // More than ten characters cannot be a 32-bit value, and the cap also keeps strtoull from
    // reaching its own overflow.
    if (str.empty() || str.size() > 10)
        return false;
    // Only digits pass, so signs, inner spaces and decimal points are refused; zero is accepted.
    for (char c : str)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    unsigned long long n = std::strtoull(str.c_str(), nullptr, 10);
    // Ten digits can still exceed 32 bits: 4294967295 passes, 4294967296 is refused.
    if (n > 0xFFFFFFFFull)
        return false;
    nValue = static_cast<uint32_t>(n);
    return true;
}

// Every new rule gets a fresh id, default-constructed ones included.
CRule::CRule() : m_strId(NewId()) {}

bool CRule::operator==(const CRule& other) const
{
    return m_strId == other.m_strId && m_nKind == other.m_nKind && m_nMetric == other.m_nMetric &&
           m_nDirection == other.m_nDirection && m_nValue == other.m_nValue &&
           m_nUnit == other.m_nUnit && m_nDuration == other.m_nDuration &&
           m_nDurationUnit == other.m_nDurationUnit;
}

bool CRule::SameCondition(const CRule& other) const
{
    // Compares derived values, so 1 MB and 1024 kB on the same metric and direction are the same
    // condition, as are 60 seconds and 1 minute.
    return m_nKind == other.m_nKind && m_nMetric == other.m_nMetric &&
           m_nDirection == other.m_nDirection && m_nThreshold == other.m_nThreshold &&
           m_nDurationSeconds == other.m_nDurationSeconds;
}

void CRule::Set(int32_t nKind, int32_t nMetric, int32_t nDirection, uint32_t nValue, int32_t nUnit,
                uint32_t nDuration, int32_t nDurationUnit, const std::string& strId)
{
    m_nKind = nKind;
    m_nMetric = nMetric;
    m_nDirection = nDirection;
    m_nValue = nValue;
    m_nUnit = nUnit;
    m_nDuration = nDuration;
    m_nDurationUnit = nDurationUnit;
    // The value is widened to 64 bits before scaling: 2 with VU_GB gives 2 * 1024^3 =
    // 2,147,483,648 bytes, and 100 with VU_MBITS gives 100,000,000.
    m_nThreshold = static_cast<uint64_t>(nValue) * ValueUnitFactor(nUnit);
    // 5 with DU_MINUTES gives 300 seconds.
    m_nDurationSeconds = static_cast<int64_t>(nDuration) * DurationUnitFactor(nDurationUnit);
    // Keeping a given id preserves the link from triggers and saved files to this rule.
    m_strId = strId.empty() ? NewId() : strId;
    m_strText = BuildText(nMetric, nDirection, nValue, nUnit, nDuration, nDurationUnit);
}

std::string CRule::NewId()
{
    uuid_t uuid;
    // uuid_unparse_lower writes 36 characters plus the terminator, hence the 37-byte buffer.
    uuid_generate(uuid);
    char sz[37];
    uuid_unparse_lower(uuid, sz);
    return sz;
}

std::string CRule::BuildText(int32_t nMetric, int32_t nDirection, uint32_t nValue, int32_t nUnit,
                             uint32_t nDuration, int32_t nDurationUnit)
{
    std::string str = "Trigger when ";
    str += RuleMetricRuleText(nMetric);
    str += " is ";
    str += RuleDirectionText(nDirection);
    // Value and unit are joined without a space, giving "25%" or "100Mbps".
    str += Format(" %u", nValue);
    str += ValueUnitText(nUnit);
    str += Format(" for %u ", nDuration);
    // Only exactly 1 takes the singular: 1 gives "for 1 hour", while 0 and 2 give "hours".
    bool bOne = nDuration == 1;
    switch (nDurationUnit)
    {
    case DU_MINUTES:
        str += bOne ? "minute" : "minutes";
        break;
    case DU_HOURS:
        str += bOne ? "hour" : "hours";
        break;
    default:
        str += bOne ? "second" : "seconds";
        break;
    }
    return str;
}
} // namespace qv
