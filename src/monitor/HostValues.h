#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "monitor/MonitorTypes.h"

namespace qv
{
// One current value a reader wants: a metric at a list position.
struct CValueAt
{
    int nMetric;
    size_t nPosition;
};

// What the readers of a host's figures (triggers, the report source) may see of its monitor:
// read-only, each call consistent in itself. The monitor (CPDH) is the real one; tests feed a fake.
class IHostValues
{
public:
    virtual ~IHostValues() = default;

    virtual std::string GetName() const = 0;
    virtual std::string GetAddress() const = 0;
    // The current value and the average since the last reset; 0 past the end of the list.
    virtual int64_t GetValue(int nMetric, size_t nPosition) const = 0;
    virtual int64_t GetAverage(int nMetric, size_t nPosition) const = 0;
    // Current values at the given places, all of one sample, into arrValues (resized); false,
    // and nothing read, when the monitor has no valid values.
    virtual bool ReadValues(const std::vector<CValueAt>& arrAt,
                            std::vector<int64_t>& arrValues) const = 0;
    // Entries of an instance list, "All" included (1 for MetricList::None); display names.
    virtual size_t GetInstanceCount(MetricList list) const = 0;
    virtual std::vector<std::string> GetInstanceNames(MetricList list) const = 0;

    // At least one sample taken in the current run (what "connected" means to rules).
    virtual bool ValuesValid() const = 0;
    // A monitor thread runs for the host.
    virtual bool MonitorRunning() const = 0;
    // The last run ended with an error.
    virtual bool MonitorFailed() const = 0;
    virtual int64_t QueryStartTime() const = 0; // when the current run began sampling
    virtual int64_t StopTime() const = 0;       // when the last run with samples ended
    virtual bool HasNetworkCounters() const = 0;
    virtual bool HasDiskFreeCounters() const = 0;
};
} // namespace qv
