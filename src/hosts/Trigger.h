#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "hosts/Rule.h"
#include "monitor/HostValues.h"

namespace qv
{
class CHost;

// One rule applied to one resource of a host, tested once a second on a thread of its own while
// the host is monitored. The thread reads the host's figures through its read-only values
// (IHostValues, the host's monitor) and, when the condition has held for longer than the rule's
// duration, records the event in the host's notification record and dispatches it.
//
// A trigger is never moved while its thread runs (the host holds it by pointer) and its
// destructor stops and joins the thread, so no trigger thread outlives its trigger or host.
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

    // Starts the thread for host, reading the host's own figures; false when it could not be
    // created. A thread still running from an earlier start is stopped first.
    bool Start(CHost& host, const IRuleSource& rules);
    // The same with the figures read from values (which must outlive the thread).
    bool Start(CHost& host, const IHostValues& values, const IRuleSource& rules);
    // Asks the thread to quit; it does within 100 ms.
    void RequestStop();
    // Waits for the thread to end (after RequestStop).
    void Join();
    bool IsRunning() const { return m_bRunning != 0; }
    // Whether this object started a thread not yet joined. A copy carries the running flag of
    // its original but never its thread.
    bool HasThread() const { return m_thread.joinable(); }
    int32_t ExitCode() const { return m_nExitCode; }

    // The thread body; its result is the thread's exit code.
    int32_t ThreadMain(CHost& host, const IHostValues& values, const IRuleSource& rules);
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

    // True when a stop was requested before the time passed.
    bool WaitForQuit(std::chrono::milliseconds duration);

    std::thread m_thread;
    std::atomic<int32_t> m_bQuit{0};
    std::mutex m_csWait; // with m_cvWait: a stop request wakes the thread's waits
    std::condition_variable m_cvWait;
    std::atomic<int32_t> m_nExitCode{0};
};
} // namespace qv
