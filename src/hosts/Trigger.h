#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "hosts/Rule.h"
#include "monitor/HostValues.h"

namespace qv
{
class CHost;

struct CTriggerRun;

// One rule applied to one resource of a host, tested once a second while the host is monitored.
// Every started trigger of the process runs on one shared clock thread, each on its own cadence
// from the moment it started: a thread per trigger cost a wake-up and a stack per rule and
// resource. A run reads the host's figures through its read-only values (IHostValues, the
// host's monitor) and, when the condition has held for longer than the rule's duration, records
// the event in the host's notification record and dispatches it (never blocking: notifications
// run on workers of their own).
//
// A trigger is never moved while it runs (the host holds it by pointer) and its destructor stops
// it and waits for the end of a test in progress, so no run outlives its trigger or host.
class CTrigger
{
public:
    // Thread results.
    enum Result : int32_t
    {
        TR_QUIT = 0,          // quit requested, or the host was not connected when waiting ended
        TR_QUIT_WAITING = -1, // quit while waiting for the connection
        TR_MONITOR_FAILED = -2,
        TR_RULE_GONE = -3,
    };

    CTrigger() = default;
    virtual ~CTrigger();
    // Copies kind, index, rule id, rule, running flag, lastFalse and the value texts; not the
    // host nor the thread.
    CTrigger(const CTrigger& other);
    CTrigger& operator=(const CTrigger& other);
    // Kind, index and rule id (case-sensitive).
    bool operator==(const CTrigger& other) const;

    void Set(int32_t nKind, int32_t nIndex, const std::string& strRuleId);
    int32_t Kind() const;
    int32_t Index() const;
    std::string RuleId() const;

    // Starts the run for host, reading the host's own figures; false when the clock thread could
    // not be created. A run from an earlier start is stopped first.
    bool Start(CHost& host, const IRuleSource& rules);
    // The same with the figures read from values (which must outlive the run).
    bool Start(CHost& host, const IHostValues& values, const IRuleSource& rules);
    // Asks the run to quit: at once, or at the end of a test in progress.
    void RequestStop();
    // Waits for the run to end (after RequestStop). Returns at once on the clock thread itself.
    void Join();
    bool IsRunning() const { return m_bRunning != 0; }
    int32_t ExitCode() const { return m_nExitCode; }

    // Triggers started and not yet ended in the whole process.
    static size_t ScheduledCount();
    // One test of the rule at time timeNow against values; fires into host's notification record
    // when the condition has held for longer than the rule's duration. True when it fired.
    bool Evaluate(CHost& host, const IHostValues& values, int64_t timeNow);
    // True when the rule's condition holds now; else lastFalse becomes timeNow.
    bool TriggerCondition(const IHostValues& values, int64_t timeNow);
    // The value the rule is tested against, read as the rule metric's row says
    // (RuleMetricSource); 0 for an index past the end of the instance list.
    uint64_t TriggerValue(const IHostValues& values) const;
    // The index names an instance the host has (always true for memory and connection).
    bool IndexInRange(const IHostValues& values) const;
    void DescribeTriggerValues(const IHostValues& values);
    // "Resource '%s' (index %d), %s" for the host's trigger list.
    std::string Describe(const IHostValues& values, const IRuleSource& rules) const;

    CRule Rule() const;
    void SetRule(const CRule& rule);
    std::string CurrentText() const;
    std::string AverageText() const;

    std::atomic<int32_t> m_bRunning{0};
    std::atomic<int64_t> m_timeLastFalse{0};
    std::atomic<CHost*> m_pHost{nullptr};
    // Times this trigger fired since it was made (a copy starts again at 0).
    std::atomic<uint64_t> m_nFirings{0};

private:
    mutable std::mutex m_cs; // identity, rule and texts: the thread writes, the windows read
    int32_t m_nKind = 0;
    int32_t m_nIndex = 0;
    std::string m_strRuleId;
    CRule m_rule;
    std::string m_strAverageText;
    std::string m_strCurrentText;

    friend class CTriggerClock;
    // One step of a run on the clock thread: a look for the first values, or a test of the rule.
    // Returns a result code when the run ends; otherwise sets its next time and returns
    // kContinue.
    static constexpr int32_t kContinue = 1;
    int32_t Step(CTriggerRun& run, std::chrono::steady_clock::time_point now);

    std::shared_ptr<CTriggerRun> m_pRun; // guarded by the clock's lock
    std::atomic<int32_t> m_bQuit{0};
    std::atomic<int32_t> m_nExitCode{0};
};
} // namespace qv
