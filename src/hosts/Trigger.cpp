/*
 * Runs rule triggers on hosts. Each started CTrigger gets a CTriggerRun, which the single clock
 * thread (CTriggerClock) keeps in a queue ordered by due time, steps when due, and then requeues
 * or retires. A step first polls every 100 ms for the monitor's first values. After that it copies
 * the rule and evaluates it once a second. A condition that holds longer than the rule's duration
 * records an event and dispatches notifications under the host's notification lock. RequestStop
 * and Join talk to the clock under its mutex: a run in mid-step ends when its step returns, and
 * Join blocks until Retire clears the trigger's m_pRun. The trigger's own fields are guarded by
 * its m_cs.
 */
#include "hosts/Trigger.h"

#include <chrono>
#include <ctime>
#include <functional>
#include <queue>
#include <system_error>
#include <thread>
#include <vector>

#include "common/StringFormat.h"
#include "common/ThreadPriority.h"
#include "format/DateTimeFormat.h"
#include "format/ResourceText.h"
#include "hosts/Host.h"
#include "settings/Settings.h"

namespace qv
{
namespace
{
// Wall-clock seconds, used for m_timeLastFalse and event times; scheduling uses the steady clock
// instead.
int64_t Now()
{
    return static_cast<int64_t>(std::time(nullptr));
}

// Clamps negative readings to 0 so that shifting and comparing against unsigned thresholds stays
// defined, e.g. -5 gives 0.
uint64_t Unsigned(int64_t n)
{
    return n < 0 ? 0 : static_cast<uint64_t>(n);
}

} // namespace

// Stops and then waits, so that no run refers to this object once it is gone. On the clock thread,
// Join does not wait.
CTrigger::~CTrigger()
{
    RequestStop();
    Join();
}

CTrigger::CTrigger(const CTrigger& other)
{
    *this = other;
}

// Copies the definition, the rule copy, the texts, m_bRunning and m_timeLastFalse. It does not
// copy m_pRun, m_pHost, m_bQuit, the exit code or the firing count, so the copy has no run of its
// own.
CTrigger& CTrigger::operator=(const CTrigger& other)
{
    if (this == &other)
        return *this;
    // scoped_lock takes both mutexes with deadlock avoidance, so two threads assigning a to b and
    // b to a at once do not deadlock.
    std::scoped_lock lock(m_cs, other.m_cs);
    m_nKind = other.m_nKind;
    m_nIndex = other.m_nIndex;
    m_strRuleId = other.m_strRuleId;
    m_rule = other.m_rule;
    m_bRunning = other.m_bRunning.load();
    m_timeLastFalse = other.m_timeLastFalse.load();
    m_strAverageText = other.m_strAverageText;
    m_strCurrentText = other.m_strCurrentText;
    return *this;
}

// Identity is only kind, index and rule id; the rule copy, the texts and the run state are
// ignored.
bool CTrigger::operator==(const CTrigger& other) const
{
    if (this == &other)
        return true;
    std::scoped_lock lock(m_cs, other.m_cs);
    return m_nKind == other.m_nKind && m_nIndex == other.m_nIndex &&
           m_strRuleId == other.m_strRuleId;
}

void CTrigger::Set(int32_t nKind, int32_t nIndex, const std::string& strRuleId)
{
    std::lock_guard lock(m_cs);
    m_nKind = nKind;
    m_nIndex = nIndex;
    m_strRuleId = strRuleId;
}

int32_t CTrigger::Kind() const
{
    std::lock_guard lock(m_cs);
    return m_nKind;
}

int32_t CTrigger::Index() const
{
    std::lock_guard lock(m_cs);
    return m_nIndex;
}

std::string CTrigger::RuleId() const
{
    std::lock_guard lock(m_cs);
    return m_strRuleId;
}

// The copy last stored by Step through SetRule, not necessarily the session's current rule.
CRule CTrigger::Rule() const
{
    std::lock_guard lock(m_cs);
    return m_rule;
}

void CTrigger::SetRule(const CRule& rule)
{
    std::lock_guard lock(m_cs);
    m_rule = rule;
}

std::string CTrigger::CurrentText() const
{
    std::lock_guard lock(m_cs);
    return m_strCurrentText;
}

std::string CTrigger::AverageText() const
{
    std::lock_guard lock(m_cs);
    return m_strAverageText;
}

// The run of one started trigger; the clock's queue holds it by shared pointer, so an entry
// left in the queue after its trigger ended (and perhaps was destroyed) only finds it retired.
struct CTriggerRun
{
    CTrigger* pTrigger = nullptr; // null once the run ended
    CHost* pHost = nullptr;
    const IHostValues* pValues = nullptr;
    const IRuleSource* pRules = nullptr;
    // Decides whether a stop ends with TR_QUIT_WAITING or TR_QUIT; Step clears it once values have
    // arrived.
    bool bWaiting = true;   // for the monitor's first values
    bool bStepping = false; // a step runs on the clock thread
    std::chrono::steady_clock::time_point due;
};

// The one thread that steps every started trigger at its time. Made at the first start and
// never destroyed: it sleeps without a deadline while nothing runs.
class CTriggerClock
{
public:
    static CTriggerClock& Instance()
    {
        // Allocated and never deleted, so the detached thread never runs on a destroyed object
        // during static destruction.
        static CTriggerClock* s_pClock = new CTriggerClock;
        return *s_pClock;
    }

    // Starts the clock thread on first use. If creating the thread throws, it returns false with
    // nothing queued and m_pRun unset.
    bool Add(CTrigger& trigger, const std::shared_ptr<CTriggerRun>& pRun)
    {
        std::lock_guard lock(m_cs);
        if (!m_bThread)
        {
            try
            {
                std::thread(&CTriggerClock::Main, this).detach();
            }
            catch (const std::system_error&)
            {
                return false;
            }
            m_bThread = true;
        }
        trigger.m_pRun = pRun;
        ++m_nScheduled;
        Queue(pRun);
        return true;
    }

    // A run not in a step ends here and now; one in a step ends when the step returns.
    void Stop(CTrigger& trigger)
    {
        std::lock_guard lock(m_cs);
        // A run that is stepping is left alone here; Main retires it after the step because
        // RequestStop already set m_bQuit.
        if (trigger.m_pRun && !trigger.m_pRun->bStepping)
            Retire(*trigger.m_pRun,
                   trigger.m_pRun->bWaiting ? CTrigger::TR_QUIT_WAITING : CTrigger::TR_QUIT);
    }

    void Wait(CTrigger& trigger)
    {
        std::unique_lock lock(m_cs);
        // On the clock thread, a wait would never end, since that thread is the only one that
        // retires runs in mid-step.
        if (std::this_thread::get_id() == m_idThread)
            return;
        // Returns at once when the trigger has no run.
        m_cvEnded.wait(lock, [&trigger] { return !trigger.m_pRun; });
    }

    size_t ScheduledCount()
    {
        std::lock_guard lock(m_cs);
        return m_nScheduled;
    }

private:
    struct CEntry
    {
        // Copied at queue time, so the heap order stays fixed even though Step later changes the
        // run's own due.
        std::chrono::steady_clock::time_point due;
        uint64_t nOrder; // first queued, first stepped among runs due at the same time
        std::shared_ptr<CTriggerRun> pRun;
        bool operator>(const CEntry& other) const
        {
            // With std::greater the top is the earliest due, then the lowest nOrder: two runs due
            // at the same instant with orders 7 and 8 step 7 first.
            return due != other.due ? due > other.due : nOrder > other.nOrder;
        }
    };

    void Queue(const std::shared_ptr<CTriggerRun>& pRun)
    {
        // Wakes the clock only when the new entry becomes the earliest; otherwise the current
        // wait_until deadline is still correct.
        bool bFirst = m_queue.empty() || pRun->due < m_queue.top().due;
        m_queue.push({pRun->due, m_nOrder++, pRun});
        if (bFirst)
            m_cvWork.notify_one();
    }

    // Needs m_cs held and run.pTrigger set. Clearing run.pTrigger makes Main drop the stale queue
    // entry later, and m_cvEnded wakes Join.
    void Retire(CTriggerRun& run, int32_t nResult)
    {
        CTrigger& trigger = *run.pTrigger;
        trigger.m_nExitCode = nResult;
        trigger.m_pHost = nullptr;
        trigger.m_bRunning = 0;
        trigger.m_pRun.reset();
        run.pTrigger = nullptr;
        --m_nScheduled;
        m_cvEnded.notify_all();
    }

    void Main()
    {
        std::unique_lock lock(m_cs);
        m_idThread = std::this_thread::get_id();
        int nPriority = 0;
        for (;;)
        {
            if (m_queue.empty())
            {
                m_cvWork.wait(lock);
                continue;
            }
            // Entries retired by Stop stay in the heap until they reach the top and are dropped
            // here.
            if (!m_queue.top().pRun->pTrigger)
            {
                m_queue.pop();
                continue;
            }
            auto now = std::chrono::steady_clock::now();
            // A copy: the wait takes it by reference, and the queue may grow while it waits.
            const auto due = m_queue.top().due;
            if (due > now)
            {
                // Wakes at the due time, or earlier when a sooner run is queued; continue re-reads
                // the top either way.
                m_cvWork.wait_until(lock, due);
                continue;
            }
            std::shared_ptr<CTriggerRun> pRun = m_queue.top().pRun;
            m_queue.pop();
            // bStepping keeps Stop from retiring the run, so pTrigger stays valid while the lock
            // is released and Add, Stop and Wait can proceed during the step.
            pRun->bStepping = true;
            CTrigger& trigger = *pRun->pTrigger;
            lock.unlock();
            // The setting may change while the process runs.
            int nWanted = GetSettings().ThreadPriority.load();
            if (nWanted != nPriority)
            {
                SetCurrentThreadPriority(nWanted);
                nPriority = nWanted;
            }
            int32_t nResult = trigger.Step(*pRun, now);
            lock.lock();
            pRun->bStepping = false;
            // A stop requested during the step was skipped by Stop, so it is turned into a retire
            // here.
            if (nResult == CTrigger::kContinue && trigger.m_bQuit)
                nResult = pRun->bWaiting ? CTrigger::TR_QUIT_WAITING : CTrigger::TR_QUIT;
            if (nResult == CTrigger::kContinue)
                Queue(pRun);
            else
                Retire(*pRun, nResult);
        }
    }

    std::mutex m_cs;
    std::condition_variable m_cvWork;  // an earlier run was queued
    std::condition_variable m_cvEnded; // a run ended
    std::priority_queue<CEntry, std::vector<CEntry>, std::greater<>> m_queue;
    uint64_t m_nOrder = 0;
    size_t m_nScheduled = 0;
    bool m_bThread = false;
    std::thread::id m_idThread;
};

bool CTrigger::Start(CHost& host, const IRuleSource& rules)
{
    // The host serves as its own value source.
    return Start(host, host, rules);
}

bool CTrigger::Start(CHost& host, const IHostValues& values, const IRuleSource& rules)
{
    CTriggerClock& clock = CTriggerClock::Instance();
    // A run of this object still going ends first; without one both return at once.
    RequestStop();
    Join();
    auto pRun = std::make_shared<CTriggerRun>();
    pRun->pTrigger = this;
    pRun->pHost = &host;
    pRun->pValues = &values;
    pRun->pRules = &rules;
    pRun->due = std::chrono::steady_clock::now();
    // Cleared after Join, because the RequestStop above set it.
    m_bQuit = 0;
    m_pHost = &host;
    // Set before the run exists, so that a waiting KillTriggerThreads sees it at once.
    m_bRunning = 1;
    // On failure m_pRun was never set, so only the host pointer and the running flag are undone.
    if (!clock.Add(*this, pRun))
    {
        host.m_log.LogDebug("CreateThread(trigger), error");
        m_pHost = nullptr;
        m_bRunning = 0;
        return false;
    }
    return true;
}

void CTrigger::RequestStop()
{
    // Set before Stop, so a run in mid-step still sees it when Main checks after the step.
    m_bQuit = 1;
    CTriggerClock::Instance().Stop(*this);
}

void CTrigger::Join()
{
    CTriggerClock::Instance().Wait(*this);
}

size_t CTrigger::ScheduledCount()
{
    return CTriggerClock::Instance().ScheduledCount();
}

// Returns kContinue with run.due set to the next step time, or a TR_ code with which Main retires
// the run.
int32_t CTrigger::Step(CTriggerRun& run, std::chrono::steady_clock::time_point now)
{
    const IHostValues& values = *run.pValues;
    const IRuleSource& rules = *run.pRules;
    std::string strRuleId = RuleId();
    if (run.bWaiting)
    {
        // The monitor posts no message a trigger could wait on, so its first values are looked
        // for every 100 ms; a stop request ends the wait at once.
        if (!values.ValuesValid() && values.MonitorRunning())
        {
            run.due = now + std::chrono::milliseconds(100);
            return kContinue;
        }
        // Once polling ends: a failed monitor gives TR_MONITOR_FAILED, and a monitor stopped
        // without values gives TR_QUIT.
        if (values.MonitorFailed())
            return TR_MONITOR_FAILED;
        if (!values.ValuesValid())
            return TR_QUIT;
        // The duration count starts when values arrive, so a condition that is already true must
        // still hold for m_nDurationSeconds.
        m_timeLastFalse = Now();
        if (rules.FindRule(strRuleId) < 0)
            return TR_RULE_GONE;
        run.bWaiting = false;
        // The first evaluation happens in this same step, and the one-second cadence counts from
        // it.
        run.due = now;
    }
    CRule rule;
    // Copied on each step, so edits to the session's rule take effect within a second and a
    // deleted rule ends the run.
    if (!rules.CopyRule(strRuleId, rule))
        return TR_RULE_GONE;
    SetRule(rule);
    Evaluate(*run.pHost, values, Now());
    // On the cadence of the first test; a clock running late tests once at once, then keeps
    // the second apart again.
    run.due = std::max(run.due + std::chrono::seconds(1), std::chrono::steady_clock::now());
    return kContinue;
}

// Fires only after the condition has held continuously for longer than the duration. With a
// duration of 60 and the last false at 1000, time 1060 does not fire and 1061 does. Setting
// m_timeLastFalse afterwards makes the next firing wait another full duration.
bool CTrigger::Evaluate(CHost& host, const IHostValues& values, int64_t timeNow)
{
    if (!TriggerCondition(values, timeNow))
        return false;
    CRule rule = Rule();
    if (timeNow - m_timeLastFalse.load() <= rule.m_nDurationSeconds)
        return false;
    // Built before the notification lock is taken; RecordEvent reads the texts through CurrentText
    // and AverageText.
    DescribeTriggerValues(values);
    {
        // Record and dispatch as one step, so that two triggers of this host firing at once
        // never mix their event fields.
        std::lock_guard lock(host.m_notification.m_cs);
        RecordEvent(host.m_notification, host, rule, Index(), CurrentText(), AverageText(),
                    timeNow);
        DispatchNotifications(host.m_notification, timeNow);
    }
    m_timeLastFalse = timeNow;
    ++m_nFirings;
    return true;
}

bool CTrigger::IndexInRange(const IHostValues& values) const
{
    int32_t nKind = Kind();
    int32_t nIndex = Index();
    // A negative index, or one at or above the instance count of the kind's list, is out of range.
    return nIndex >= 0 &&
           static_cast<size_t>(nIndex) < values.GetInstanceCount(ResourceKindList(nKind));
}

bool CTrigger::TriggerCondition(const IHostValues& values, int64_t timeNow)
{
    CRule rule = Rule();
    bool bHolds = false;
    // Connection rules test only whether values are valid. Other kinds need valid values and an
    // index in range, otherwise the condition is false. Every false result restarts the duration
    // count.
    if (Kind() == RK_CONNECTION)
    {
        bool bConnected = values.ValuesValid();
        bHolds = (rule.m_nDirection == RD_LOST && !bConnected) ||
                 (rule.m_nDirection == RD_KEPT && bConnected);
    }
    else if (values.ValuesValid() && IndexInRange(values))
    {
        uint64_t nValue = TriggerValue(values);
        // Both comparisons are strict: a value equal to the threshold holds for neither direction.
        bHolds = (rule.m_nDirection == RD_ABOVE && nValue > rule.m_nThreshold) ||
                 (rule.m_nDirection == RD_BELOW && nValue < rule.m_nThreshold);
    }
    if (!bHolds)
        m_timeLastFalse = timeNow;
    return bHolds;
}

uint64_t CTrigger::TriggerValue(const IHostValues& values) const
{
    if (!IndexInRange(values))
        return 0;
    CRule rule = Rule();
    // A metric of another kind than the trigger's resource reads nothing.
    if (RuleMetricKind(rule.m_nMetric) != Kind())
        return 0;
    const CRuleMetricSource& source = RuleMetricSource(rule.m_nMetric);
    bool bPercent = rule.m_nUnit == VU_PERCENT;
    // A percent unit selects the percent metric and its reader.
    int nMetric = bPercent ? source.nPercentMetric : source.nMetric;
    // Per-instance metrics read the trigger's index; others read instance 0.
    size_t i = source.bPerInstance ? static_cast<size_t>(Index()) : 0;
    switch (bPercent ? source.readPercent : source.read)
    {
    case RuleRead::Value:
        return Unsigned(values.GetValue(nMetric, i));
    case RuleRead::MegabytesAsBytes:
        // Megabytes become bytes by a shift of 20, e.g. 3 gives 3145728.
        return Unsigned(values.GetValue(nMetric, i)) << 20;
    case RuleRead::PercentOfLink:
    {
        // Rate and link speed of one sample.
        std::vector<int64_t> arr;
        // Both values are read in one call so they come from the same sample; a failed read yields
        // 0.
        if (!values.ReadValues({{nMetric, i}, {NetLink, i}}, arr))
            return 0;
        return NetRatePercent(arr[0], arr[1]);
    }
    case RuleRead::None:
        break;
    }
    return 0;
}

void CTrigger::DescribeTriggerValues(const IHostValues& values)
{
    CRule rule = Rule();
    // A negative index is clamped to instance 0 for the texts.
    auto i = static_cast<size_t>(std::max(Index(), 0));
    bool bNetwork = values.HasNetworkCounters();
    std::string strCurrent;
    std::string strAverage;
    auto both = [&](auto fnText, int nMetric)
    {
        strCurrent = fnText(values.GetValue(nMetric, i));
        strAverage = fnText(values.GetAverage(nMetric, i));
    };
    switch (rule.m_nMetric)
    {
    case RM_CPU_LOAD:
        both(FormatCpuLoadText, CpuLoad);
        break;
    case RM_CPU_PROCESSES:
        both(FormatProcessesText, CpuProcesses);
        break;
    case RM_CPU_THREADS:
        both(FormatThreadsText, CpuThreads);
        break;
    case RM_DISK_READ:
    case RM_DISK_WRITE:
    {
        bool bRead = rule.m_nMetric == RM_DISK_READ;
        int nRate = bRead ? DiskRead : DiskWrite;
        int nPer = bRead ? DiskReadPer : DiskWritePer;
        strCurrent = FormatDiskRateText(values.GetValue(nRate, i), values.GetValue(nPer, i));
        strAverage = FormatDiskRateText(values.GetAverage(nRate, i), values.GetAverage(nPer, i));
        break;
    }
    case RM_DISK_FREE:
    {
        bool bDiskFree = values.HasDiskFreeCounters();
        strCurrent = FormatDiskFreeText(bDiskFree, values.GetValue(DiskFree, i),
                                        values.GetValue(DiskFreePer, i));
        strAverage = FormatDiskFreeText(bDiskFree, values.GetAverage(DiskFree, i),
                                        values.GetAverage(DiskFreePer, i));
        break;
    }
    case RM_NET_RECEIVE:
    case RM_NET_SEND:
    {
        int nRate = rule.m_nMetric == RM_NET_RECEIVE ? NetRx : NetTx;
        int64_t nLink = values.GetValue(NetLink, i);
        strCurrent = FormatNetRateText(bNetwork, values.GetValue(nRate, i), nLink);
        strAverage = FormatNetRateText(bNetwork, values.GetAverage(nRate, i), nLink);
        break;
    }
    case RM_NET_LINK:
        strCurrent = FormatNetLinkText(bNetwork, values.GetValue(NetLink, i));
        strAverage = strCurrent;
        break;
    case RM_MEM_USED:
        both(FormatMemUsedText, MemUsed);
        break;
    case RM_MEM_PAGES:
        both(FormatPagesText, MemPages);
        break;
    case RM_MEM_PAGEFILE:
        both(FormatPagefileText, MemPagefile);
        break;
    case RM_CONNECTION:
    {
        bool bLost = rule.m_nDirection == RD_LOST;
        // A lost connection reports StopTime, a kept one QueryStartTime.
        int64_t time = bLost ? values.StopTime() : values.QueryStartTime();
        strCurrent = Format(bLost ? "Disconnected at %s (%s)" : "Connected at %s (%s)",
                            FormatLongDate(time).c_str(), FormatLocalTime(time, "%X").c_str());
        strAverage = "Not available";
        break;
    }
    default:
        break;
    }
    // Formatted without the lock, then both strings are replaced in one locked step.
    std::lock_guard lock(m_cs);
    m_strCurrentText = std::move(strCurrent);
    m_strAverageText = std::move(strAverage);
}

std::string CTrigger::Describe(const IHostValues& values, const IRuleSource& rules) const
{
    std::string strRuleId = RuleId();
    CRule rule;
    if (!rules.CopyRule(strRuleId, rule))
        return Format("N/A (Rule with ID %s has been deleted)", strRuleId.c_str());
    // A running trigger names the concrete resource instance; a stopped one names only the
    // resource type.
    std::string strName =
        IsRunning() ? ResourceNameOf(values, Kind(), Index()) : ResourceTypeText(Kind());
    return Format("Resource '%s' (index %d), %s", strName.c_str(), Index(), rule.m_strText.c_str());
}
} // namespace qv
