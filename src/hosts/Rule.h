#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "monitor/MonitorTypes.h"

namespace qv
{
// Stored enumerations of a rule; the numbers are written to session files.
enum ResourceKind : int32_t
{
    RK_CPU = 0,
    RK_DISK = 1,
    RK_NET = 2,
    RK_MEMORY = 3,
    RK_CONNECTION = 4,
};
inline constexpr int kResourceKindCount = 5;

enum RuleMetric : int32_t
{
    RM_CPU_LOAD = 0,
    RM_CPU_PROCESSES = 1,
    RM_CPU_THREADS = 2,
    RM_DISK_READ = 3,
    RM_DISK_WRITE = 4,
    RM_DISK_FREE = 5,
    RM_MEM_USED = 6,
    RM_MEM_PAGES = 7,
    RM_MEM_PAGEFILE = 8,
    RM_NET_RECEIVE = 9,
    RM_NET_SEND = 10,
    RM_NET_LINK = 11,
    RM_CONNECTION = 12,
};
inline constexpr int kRuleMetricCount = 13;

enum RuleDirection : int32_t
{
    RD_ABOVE = 0,
    RD_BELOW = 1,
    RD_LOST = 2,
    RD_KEPT = 3,
};

enum ValueUnit : int32_t
{
    VU_NONE = 0,
    VU_PERCENT = 1,
    VU_B = 2,
    VU_KB = 3,
    VU_MB = 4,
    VU_GB = 5,
    VU_TB = 6,
    VU_PB = 7,
    VU_BPS_BYTES = 8, // "B/s"
    VU_KBS = 9,
    VU_MBS = 10,
    VU_GBS = 11,
    VU_TBS = 12,
    VU_PBS = 13,
    VU_BITS = 14, // "bps"
    VU_KBITS = 15,
    VU_MBITS = 16,
    VU_GBITS = 17,
    VU_TBITS = 18,
    VU_PBITS = 19,
};
inline constexpr int kValueUnitCount = 20;

enum DurationUnit : int32_t
{
    DU_SECONDS = 0,
    DU_MINUTES = 1,
    DU_HOURS = 2,
};

// Texts and factors of the enumerations; an out-of-range code gives an empty text (factor 1,
// kind -1).
const char* ResourceKindLabel(int32_t nKind);    // "CPU", "Disk", "Net", "Memory", "Connection"
const char* ResourceTypeText(int32_t nKind);     // "CPU", "Disk Drive", "Network Interface", ...
const char* RuleMetricLabel(int32_t nMetric);    // the Add Rule dialog's "load", "receive", ...
const char* RuleMetricRuleText(int32_t nMetric); // "'Load'", "'Receive'", ...
int32_t RuleMetricKind(int32_t nMetric);
// The list a resource kind's index runs over (MetricList::None for memory and connection).
MetricList ResourceKindList(int32_t nKind);
const char* RuleDirectionText(int32_t nDirection); // "above", "below", "lost", "kept"
const char* ValueUnitText(int32_t nUnit);          // "", "%", "B", "kB", ... "Pbps"
// Bit rates scale by 1000 per step, as link speeds are reported and shown, so a rule typed as
// "100 Mbps" compares with the 100,000,000 bits/s a 100 Mbps adapter reports. Byte sizes and
// byte rates scale by 1024.
uint64_t ValueUnitFactor(int32_t nUnit);
int64_t DurationUnitFactor(int32_t nDurationUnit);

// How a rule's metric is read from the host's monitor: which monitor metric, turned into the
// rule's base unit how, at which position. One row per rule metric, beside its kind and texts.
enum class RuleRead
{
    None,             // nothing to read (the connection rule tests the connection itself)
    Value,            // the value as the monitor keeps it
    MegabytesAsBytes, // the monitor keeps megabytes; rules compare bytes
    PercentOfLink,    // a byte rate as a share of the adapter's link speed (NetRatePercent)
};
struct CRuleMetricSource
{
    MonitorMetric nMetric; // read when the rule's unit is not "%"
    RuleRead read;
    MonitorMetric nPercentMetric; // read when it is
    RuleRead readPercent;
    // The trigger's index selects the instance; otherwise the host has one value (position 0)
    // and the index only has to name an instance of the kind's list.
    bool bPerInstance;
};
// The row of a rule metric; an out-of-range code gives a row that reads nothing.
const CRuleMetricSource& RuleMetricSource(int32_t nMetric);

// What the Add Rule dialog offers: the metrics of a kind, the directions of a metric, the units
// of a metric (first one selected) and whether the unit list can be changed.
std::vector<int32_t> MetricsOfKind(int32_t nKind);
std::vector<int32_t> DirectionsOfKind(int32_t nKind);
std::vector<int32_t> UnitsOfMetric(int32_t nMetric);
bool UnitListEnabled(int32_t nMetric);
// Reads a threshold or duration field: an unsigned 32-bit whole number, nothing else. False
// means the dialog shows kMsgPositiveInteger.
bool ParseRuleNumber(const std::string& strText, uint32_t& nValue);
inline constexpr const char* kMsgPositiveInteger = "Please enter a positive integer.";
inline constexpr const char* kMsgRuleDuplicate =
    "This rule has already been defined. It cannot be added twice.";

// One rule: a threshold on one metric of one kind of resource, held for a time. Identified by a
// UUID text; triggers and session files refer to it by that id.
class CRule
{
public:
    CRule();
    virtual ~CRule() = default;
    CRule(const CRule&) = default;
    CRule& operator=(const CRule&) = default;

    // Equal when the id and the seven entered fields are; text and derived values do not count.
    bool operator==(const CRule& other) const;
    // Same condition in base units (the duplicate test of the Add Rule dialog): kind, metric,
    // direction, threshold and durationSeconds.
    bool SameCondition(const CRule& other) const;

    // Stores the entered fields, derives threshold, durationSeconds and text; an empty id makes
    // a new one.
    void Set(int32_t nKind, int32_t nMetric, int32_t nDirection, uint32_t nValue, int32_t nUnit,
             uint32_t nDuration, int32_t nDurationUnit, const std::string& strId = {});

    static std::string NewId();
    // "Trigger when 'Receive' is above 25% for 5 minutes"
    static std::string BuildText(int32_t nMetric, int32_t nDirection, uint32_t nValue,
                                 int32_t nUnit, uint32_t nDuration, int32_t nDurationUnit);

    std::string m_strId;
    int32_t m_nKind = 0;
    int32_t m_nMetric = 0;
    int32_t m_nDirection = 0;
    uint32_t m_nValue = 0;
    int32_t m_nUnit = 0;
    uint32_t m_nDuration = 0;
    int32_t m_nDurationUnit = 0;
    std::string m_strText;
    uint64_t m_nThreshold = 0;
    int64_t m_nDurationSeconds = 0;
};

// Where a running trigger finds its rule: the session's rule list under the session's lock.
class IRuleSource
{
public:
    virtual ~IRuleSource() = default;
    // Position of the rule with this id, or -1.
    virtual int FindRule(const std::string& strId) const = 0;
    // Copies the rule with this id; false when it is gone.
    virtual bool CopyRule(const std::string& strId, CRule& rule) const = 0;
};
} // namespace qv
