#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/MonitorTypes.h"

namespace qv::metrics
{
// One trigger of a host: its resource, the rule and how often it fired.
struct CTriggerSample
{
    std::string strResource; // "CPU", "Disk Drive", ...
    int32_t nIndex = 0;
    std::string strRuleId;
    std::string strRule;
    uint64_t nFirings = 0;
};

// A host's state and values at one moment, as the monitor keeps them (its units: percent,
// megabytes, bits per second); the exposition converts to base units.
struct CHostSample
{
    std::string strName;
    std::string strAddress;
    bool bValuesValid = false;
    bool bNetwork = false;
    bool bDiskFree = false;
    int32_t nStatus = 0;
    int32_t nResult = 0;
    // Instance lists as the windows name them; position 0 is the aggregate.
    std::vector<std::string> arrCpus;
    std::vector<std::string> arrDisks;
    std::vector<std::string> arrNets;
    // By metric number, one slot per list position (one slot for a metric without a list).
    std::array<std::vector<int64_t>, kMetricCount + 1> arrValues;
    std::vector<CTriggerSample> arrTriggers;
};

struct CWriterSample
{
    std::string strName; // "activity", "report"
    uint64_t nQueued = 0;
    uint64_t nFailedConnects = 0;
};

struct CProcessSample
{
    bool bValid = false;
    double dCpuSeconds = 0;
    double dResidentBytes = 0;
};

// Everything one scrape shows.
struct CScrape
{
    std::vector<CHostSample> arrHosts;
    std::vector<CWriterSample> arrWriters;
};

enum class Format
{
    OpenMetrics,
    Prometheus, // the classic text format 0.0.4
};

// The format a scraper's Accept header prefers: OpenMetrics when it asks for it at least as
// much as for anything else, else the classic text.
Format ChooseFormat(std::string_view strAccept);
const char* ContentType(Format format);

// A label value as the text formats want it: backslash, double quote and line feed escaped,
// invalid UTF-8 replaced by U+FFFD.
void AppendLabelValue(std::string& strOut, std::string_view strValue);
// Invalid UTF-8 sequences replaced by U+FFFD, one per maximal invalid subpart.
std::string ValidUtf8(std::string_view strText);

// The whole page; process figures only when valid.
std::string Render(const CScrape& scrape, const CProcessSample& process, Format format);

// This process's CPU time and resident memory, from /proc/self.
CProcessSample ReadProcessSample();
} // namespace qv::metrics
