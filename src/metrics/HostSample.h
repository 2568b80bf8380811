#pragma once

#include <string>
#include <vector>

#include "metrics/Exposition.h"
#include "monitor/HostSnapshot.h"

namespace qv
{
class CPDH;
class CHost;
namespace dblog
{
class LogWriter;
}

namespace metrics
{
// A monitor's state, lists and values, copied under its lock in one step.
CHostSample SampleMonitor(const CPDH& pdh);
// The same from a snapshot already taken, with the monitor's status code read beside it.
CHostSample SampleSnapshot(CHostSnapshot snap, int32_t nStatus);
// The same for a session host, with its triggers' firing counts.
CHostSample SampleHost(const CHost& host);
// The same from a snapshot of the host the caller already took.
CHostSample SampleHost(const CHost& host, CHostSnapshot snap);
// The activity and report writers that exist (either may be null).
std::vector<CWriterSample> SampleWriters(const dblog::LogWriter* pActivity,
                                         const dblog::LogWriter* pReport);
} // namespace metrics
} // namespace qv
