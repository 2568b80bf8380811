/*
 * Gives tests an IHostValues whose values, averages and instance names they set directly. The
 * setters and readers of those tables share one mutex. The status flags are atomics that a test
 * assigns directly, and the name and address strings are returned as they are. Values and averages
 * are indexed by metric number and position, and reads out of range give 0.
 */
#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "monitor/HostValues.h"

namespace qv::test
{
// A host's figures as a test sets them, for readers that take IHostValues (triggers, the report
// source) when exact values matter more than a monitor thread. Thread-safe: a test may change
// figures while trigger threads read them.
class CFakeHostValues : public IHostValues
{
public:
    // Each default name list begins with an entry that stands for all instances. GetInstanceCount
    // counts these names, so Cpu has 3 instances and Disk 2 until SetNames replaces them.
    CFakeHostValues()
    {
        m_arrNames[static_cast<size_t>(MetricList::Cpu)] = {"All CPUs", "CPU #1", "CPU #2"};
        m_arrNames[static_cast<size_t>(MetricList::Disk)] = {"All Disk Drives", "Drive C:"};
        m_arrNames[static_cast<size_t>(MetricList::Net)] = {"All Network Adapters", "eth0"};
    }

    // A write goes to the given position even for a metric without a list, but At reads such a
    // metric only at position 0. So SetValue(m, 2, 5) on such a metric is never read back.
    void SetValue(int nMetric, size_t nPosition, int64_t nValue)
    {
        Set(m_arrValues, nMetric, nPosition, nValue);
    }
    void SetAverage(int nMetric, size_t nPosition, int64_t nValue)
    {
        Set(m_arrAverages, nMetric, nPosition, nValue);
    }
    void SetNames(MetricList list, std::vector<std::string> arrNames)
    {
        std::lock_guard lock(m_mutex);
        m_arrNames[static_cast<size_t>(list)] = std::move(arrNames);
    }

    std::atomic<bool> m_bValuesValid{true};
    std::atomic<bool> m_bRunning{true};
    std::atomic<bool> m_bFailed{false};
    std::atomic<int64_t> m_timeQueryStart{1119630000};
    std::atomic<int64_t> m_timeStopped{0};
    std::string m_strName = "web01";
    std::string m_strAddress = "10.0.0.1";

    std::string GetName() const override { return m_strName; }
    std::string GetAddress() const override { return m_strAddress; }
    int64_t GetValue(int nMetric, size_t nPosition) const override
    {
        std::lock_guard lock(m_mutex);
        return At(m_arrValues, nMetric, nPosition);
    }
    int64_t GetAverage(int nMetric, size_t nPosition) const override
    {
        std::lock_guard lock(m_mutex);
        return At(m_arrAverages, nMetric, nPosition);
    }
    // All values are read under one lock, so they come from one state of the table. When values
    // are invalid, the call returns false and leaves arrValues as it was.
    bool ReadValues(const std::vector<CValueAt>& arrAt,
                    std::vector<int64_t>& arrValues) const override
    {
        std::lock_guard lock(m_mutex);
        if (!m_bValuesValid)
            return false;
        arrValues.clear();
        for (const CValueAt& at : arrAt)
            arrValues.push_back(At(m_arrValues, at.nMetric, at.nPosition));
        return true;
    }
    // MetricList::None counts as a single instance. The lock is taken inside GetInstanceNames, not
    // here.
    size_t GetInstanceCount(MetricList list) const override
    {
        return list == MetricList::None ? 1 : GetInstanceNames(list).size();
    }
    std::vector<std::string> GetInstanceNames(MetricList list) const override
    {
        std::lock_guard lock(m_mutex);
        return m_arrNames[static_cast<size_t>(list)];
    }
    bool ValuesValid() const override { return m_bValuesValid; }
    bool MonitorRunning() const override { return m_bRunning; }
    bool MonitorFailed() const override { return m_bFailed; }
    int64_t QueryStartTime() const override { return m_timeQueryStart; }
    int64_t StopTime() const override { return m_timeStopped; }
    bool HasNetworkCounters() const override { return true; }
    bool HasDiskFreeCounters() const override { return true; }

private:
    using Table = std::array<std::vector<int64_t>, kMetricCount + 1>;
    // Grows the metric's vector as needed; positions skipped over read as 0.
    void Set(Table& table, int nMetric, size_t nPosition, int64_t nValue)
    {
        std::lock_guard lock(m_mutex);
        auto& arr = table[static_cast<size_t>(nMetric)];
        if (arr.size() <= nPosition)
            arr.resize(nPosition + 1);
        arr[nPosition] = nValue;
    }
    // As the monitor: metrics without a list have one value, at position 0. Under m_mutex.
    static int64_t At(const Table& table, int nMetric, size_t nPosition)
    {
        // The tables have kMetricCount + 1 slots, so a metric number indexes them directly. Slot 0
        // and numbers outside 1..kMetricCount read as 0.
        if (nMetric < 1 || nMetric > kMetricCount)
            return 0;
        if (GetMetricInfo(nMetric).list == MetricList::None)
            nPosition = 0;
        const auto& arr = table[static_cast<size_t>(nMetric)];
        return nPosition < arr.size() ? arr[nPosition] : 0;
    }

    mutable std::mutex m_mutex;
    // Indexed by the MetricList value.
    std::array<std::vector<std::string>, 4> m_arrNames;
    std::array<std::vector<int64_t>, kMetricCount + 1> m_arrValues;
    std::array<std::vector<int64_t>, kMetricCount + 1> m_arrAverages;
};
} // namespace qv::test
