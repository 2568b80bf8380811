#include "hosts/Trigger.h"

#include <chrono>
#include <ctime>
#include <system_error>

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
int64_t Now()
{
    return static_cast<int64_t>(std::time(nullptr));
}

uint64_t Unsigned(int64_t n)
{
    return n < 0 ? 0 : static_cast<uint64_t>(n);
}

} // namespace

CTrigger::~CTrigger()
{
    RequestStop();
    Join();
}

CTrigger::CTrigger(const CTrigger& other)
{
    *this = other;
}

CTrigger& CTrigger::operator=(const CTrigger& other)
{
    if (this == &other)
        return *this;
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

bool CTrigger::Start(CHost& host, const IRuleSource& rules)
{
    return Start(host, host, rules);
}

bool CTrigger::Start(CHost& host, const IHostValues& values, const IRuleSource& rules)
{
    if (m_thread.joinable())
    {
        RequestStop();
        Join();
    }
    m_bQuit = 0;
    m_pHost = &host;
    // Set before the thread exists, so that a waiting KillTriggerThreads sees it at once.
    m_bRunning = 1;
    int nPriority = GetSettings().ThreadPriority.load();
    try
    {
        m_thread = std::thread(
            [this, &host, &values, &rules, nPriority]
            {
                SetCurrentThreadPriority(nPriority);
                m_nExitCode = ThreadMain(host, values, rules);
                m_pHost = nullptr;
                m_bRunning = 0;
            });
    }
    catch (const std::system_error&)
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
    {
        // Under the wait's lock, so a thread about to sleep cannot miss it.
        std::lock_guard wait(m_csWait);
        m_bQuit = 1;
    }
    m_cvWait.notify_all();
}

bool CTrigger::WaitForQuit(std::chrono::milliseconds duration)
{
    const auto deadline = std::chrono::steady_clock::now() + duration;
    std::unique_lock wait(m_csWait);
    return m_cvWait.wait_until(wait, deadline, [this] { return m_bQuit != 0; });
}

void CTrigger::Join()
{
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

int32_t CTrigger::ThreadMain(CHost& host, const IHostValues& values, const IRuleSource& rules)
{
    // The monitor posts no message a trigger could wait on, so its first values are looked for
    // every 100 ms; a stop request ends the wait at once.
    while (!values.ValuesValid() && values.MonitorRunning())
    {
        if (WaitForQuit(std::chrono::milliseconds(100)))
            return TR_QUIT_WAITING;
    }
    if (values.MonitorFailed())
        return TR_MONITOR_FAILED;
    if (!values.ValuesValid())
        return TR_QUIT;

    m_timeLastFalse = Now();
    std::string strRuleId = RuleId();
    if (rules.FindRule(strRuleId) < 0)
        return TR_RULE_GONE;
    for (;;)
    {
        CRule rule;
        if (!rules.CopyRule(strRuleId, rule))
            return TR_RULE_GONE;
        SetRule(rule);
        Evaluate(host, values, Now());
        if (WaitForQuit(std::chrono::milliseconds(1000)))
            return TR_QUIT;
        if (rules.FindRule(strRuleId) < 0)
            return TR_RULE_GONE;
    }
}

bool CTrigger::Evaluate(CHost& host, const IHostValues& values, int64_t timeNow)
{
    if (!TriggerCondition(values, timeNow))
        return false;
    CRule rule = Rule();
    if (timeNow - m_timeLastFalse.load() <= rule.m_nDurationSeconds)
        return false;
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
    return nIndex >= 0 &&
           static_cast<size_t>(nIndex) < values.GetInstanceCount(ResourceKindList(nKind));
}

bool CTrigger::TriggerCondition(const IHostValues& values, int64_t timeNow)
{
    CRule rule = Rule();
    bool bHolds = false;
    if (Kind() == RK_CONNECTION)
    {
        bool bConnected = values.ValuesValid();
        bHolds = (rule.m_nDirection == RD_LOST && !bConnected) ||
                 (rule.m_nDirection == RD_KEPT && bConnected);
    }
    else if (values.ValuesValid() && IndexInRange(values))
    {
        uint64_t nValue = TriggerValue(values);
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
    int nMetric = bPercent ? source.nPercentMetric : source.nMetric;
    size_t i = source.bPerInstance ? static_cast<size_t>(Index()) : 0;
    switch (bPercent ? source.readPercent : source.read)
    {
    case RuleRead::Value:
        return Unsigned(values.GetValue(nMetric, i));
    case RuleRead::MegabytesAsBytes:
        return Unsigned(values.GetValue(nMetric, i)) << 20;
    case RuleRead::PercentOfLink:
    {
        // Rate and link speed of one sample.
        std::vector<int64_t> arr;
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
        int64_t time = bLost ? values.StopTime() : values.QueryStartTime();
        strCurrent = Format(bLost ? "Disconnected at %s (%s)" : "Connected at %s (%s)",
                            FormatLongDate(time).c_str(), FormatLocalTime(time, "%X").c_str());
        strAverage = "Not available";
        break;
    }
    default:
        break;
    }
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
    std::string strName =
        IsRunning() ? ResourceNameOf(values, Kind(), Index()) : ResourceTypeText(Kind());
    return Format("Resource '%s' (index %d), %s", strName.c_str(), Index(), rule.m_strText.c_str());
}
} // namespace qv
