/*
 * Records each trigger firing into a host's CNotification and hands the enabled notification kinds
 * to pooled worker threads. RecordEvent fills the event fields under the record's m_cs.
 * DispatchNotifications then, under the same lock, applies the stop-after-N limit and the quiet
 * hours, appends the history, counts the firing and queues one job per enabled kind. Each job
 * captures its own copy of the record, and the workers expand tags from that copy with ExpandTags.
 * A shared job count lets shutdown code see, and wait for, the workers still running.
 */
#include "notify/Notification.h"

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/StringFormat.h"
#include "common/ThreadPriority.h"
#include "common/UserInterface.h"
#include "common/Utf8Text.h"
#include "format/DateTimeFormat.h"
#include "monitor/PDH.h"
#include "notify/NotificationWorkers.h"
#include "settings/Settings.h"

namespace qv
{
namespace
{
// Workers are threads kept for reuse: a firing hands its job to an idle one and starts a thread
// only when none is idle (a job may block for long: an answer to a box, a slow mail server), so a
// large session's firings do not create and end several threads a second.
constexpr auto kIdleWorkerLifetime = std::chrono::seconds(60);

// The pool's rule is that nIdle counts threads that will take a queued job. A new job may be
// queued only while nIdle exceeds the number already queued; otherwise no thread would pick it up.
// Every field is read and changed under mutex.
struct CWorkerPool
{
    std::mutex mutex;
    std::condition_variable cvJob;             // a job was queued
    std::condition_variable cvDone;            // a job ended
    std::deque<std::function<void()>> queJobs; // each one handed to an idle thread, woken for it
    int32_t nJobs = 0;                         // queued or running
    int32_t nIdle = 0; // threads waiting for a job, including those woken for a queued one
};

// Never destroyed: idle threads may still wait on it while the process exits.
CWorkerPool& Pool()
{
    static CWorkerPool* s_pPool = new CWorkerPool;
    return *s_pPool;
}

// Runs the job it was created with, then serves queued jobs until it has waited
// kIdleWorkerLifetime without one, and ends. The priority is set again before each job, so a
// changed setting applies from the next one.
void WorkerLoop(std::function<void()> fnJob)
{
    CWorkerPool& pool = Pool();
    for (;;)
    {
        SetCurrentThreadPriority(GetSettings().ThreadPriority.load());
        fnJob();
        fnJob = nullptr; // the event's copy goes before the thread waits
        std::unique_lock lock(pool.mutex);
        // nJobs falls only after the job has returned, so WaitForNotificationWorkers sees a job as
        // running for its whole length.
        --pool.nJobs;
        pool.cvDone.notify_all();
        ++pool.nIdle;
        // On timeout the predicate is checked again under the lock, so a job queued at the last
        // moment is still taken rather than left in the queue with no thread for it.
        bool bJob = pool.cvJob.wait_for(lock, kIdleWorkerLifetime,
                                        [&pool] { return !pool.queJobs.empty(); });
        --pool.nIdle;
        if (!bJob)
            return;
        fnJob = std::move(pool.queJobs.front());
        pool.queJobs.pop_front();
    }
}

// Runs fnWork on a worker of the configured priority; the event travels by value.
void StartWorker(const char* pszKind, std::function<void()> fnWork)
{
    // nJobs counts the job before the choice, so both the queued path and the new-thread path are
    // included. Example: with two idle threads and one job already queued, 2 > 1 and the job is
    // queued; the next firing finds 2 > 2 false and starts a thread.
    CWorkerPool& pool = Pool();
    {
        std::lock_guard lock(pool.mutex);
        ++pool.nJobs;
        if (static_cast<size_t>(pool.nIdle) > pool.queJobs.size())
        {
            pool.queJobs.push_back(std::move(fnWork));
            pool.cvJob.notify_one();
            return;
        }
    }
    try
    {
        // The thread is detached and the pool keeps no handle to it; it ends itself after its idle
        // lifetime.
        std::thread(WorkerLoop, std::move(fnWork)).detach();
    }
    catch (const std::system_error& e)
    {
        {
            // The job never ran, so its count is taken back and waiters are woken as if it had
            // ended.
            std::lock_guard lock(pool.mutex);
            --pool.nJobs;
            pool.cvDone.notify_all();
        }
        GetUserInterface().MessageBox(
            Format("The %s notification could not be started: %s", pszKind, e.what()),
            MB_OK | MB_ICONERROR);
    }
}

// The search resumes after the inserted value, so a value that itself contains the tag is not
// expanded again and the loop ends.
void ReplaceAll(std::string& strText, const std::string& strTag, const std::string& strValue)
{
    for (size_t nPos = 0; (nPos = strText.find(strTag, nPos)) != std::string::npos;
         nPos += strValue.size())
        strText.replace(nPos, strTag.size(), strValue);
}
} // namespace

// m_cs is default-constructed before the assignment locks it, so the copy has a mutex of its own.
CNotification::CNotification(const CNotification& other)
{
    *this = other;
}

// Atomics cannot be copy-assigned, so each one is loaded and stored. scoped_lock takes both
// mutexes with deadlock avoidance, so two threads copying a into b and b into a at once do not
// block each other.
CNotification& CNotification::operator=(const CNotification& other)
{
    // Self-assignment returns at once instead of copying each field onto itself.
    if (this == &other)
        return *this;
    std::scoped_lock lock(m_cs, other.m_cs);
    m_bAudio = other.m_bAudio.load();
    m_bVisual = other.m_bVisual.load();
    m_bEmail = other.m_bEmail.load();
    m_strRecipients = other.m_strRecipients;
    m_nExecuted = other.m_nExecuted.load();
    m_strTriggerDate = other.m_strTriggerDate;
    m_strTriggerTime = other.m_strTriggerTime;
    m_strConnectDate = other.m_strConnectDate;
    m_strConnectTime = other.m_strConnectTime;
    m_strResourceName = other.m_strResourceName;
    m_strResourceType = other.m_strResourceType;
    m_strCurrentText = other.m_strCurrentText;
    m_strAverageText = other.m_strAverageText;
    m_nResourceIndex = other.m_nResourceIndex;
    m_pHost = other.m_pHost;
    m_strHostName = other.m_strHostName;
    m_strHostAddress = other.m_strHostAddress;
    m_timeTriggered = other.m_timeTriggered;
    m_rule = other.m_rule;
    return *this;
}

bool CNotification::operator==(const CNotification& other) const
{
    std::scoped_lock lock(m_cs, other.m_cs);
    return m_bAudio == other.m_bAudio && m_bVisual == other.m_bVisual &&
           m_bEmail == other.m_bEmail && m_strRecipients == other.m_strRecipients;
}

void CNotification::SetSettings(bool bAudio, bool bVisual, bool bEmail,
                                const std::string& strRecipients)
{
    std::lock_guard lock(m_cs);
    // Stored as 0 or 1 in the atomic ints that the dispatcher reads.
    m_bAudio = bAudio ? 1 : 0;
    m_bVisual = bVisual ? 1 : 0;
    m_bEmail = bEmail ? 1 : 0;
    m_strRecipients = strRecipients;
}

std::string CNotification::Recipients() const
{
    std::lock_guard lock(m_cs);
    return m_strRecipients;
}

std::vector<std::string> CNotification::History() const
{
    std::lock_guard lock(m_cs);
    return m_arrHistory;
}

std::string CNotification::EventText() const
{
    std::lock_guard lock(m_cs);
    return m_strEventText;
}

void CNotification::ResetExecuted()
{
    std::lock_guard lock(m_cs);
    m_nExecuted = 0;
    m_arrHistory.clear();
}

// Memory and connection resources each have a single fixed name; the other kinds index the host's
// instance list for that kind. When the kind maps to no list, the list stays empty, so every index
// gives "Resource-Out-Of-Bound", as a negative index does.
std::string ResourceNameOf(const IHostValues& host, int32_t nKind, int32_t nIndex)
{
    if (nKind == RK_MEMORY)
        return "Memory";
    if (nKind == RK_CONNECTION)
        return "Connection";
    MetricList list = ResourceKindList(nKind);
    std::vector<std::string> arrNames;
    if (list != MetricList::None)
        arrNames = host.GetInstanceNames(list);
    if (nIndex < 0 || static_cast<size_t>(nIndex) >= arrNames.size())
        return "Resource-Out-Of-Bound";
    return arrNames[static_cast<size_t>(nIndex)];
}

// The host's name, address, resource name and query start time are gathered before m_cs is taken,
// so the lock covers only the stores into the record.
void RecordEvent(CNotification& notification, const CPDH& host, const CRule& rule, int32_t nIndex,
                 const std::string& strCurrent, const std::string& strAverage, int64_t timeNow)
{
    std::string strName = host.GetName();
    std::string strAddress = host.GetAddress();
    std::string strResource = ResourceNameOf(host, rule.m_nKind, nIndex);
    int64_t timeConnect = host.m_timeQueryStart.load();
    {
        std::lock_guard lock(notification.m_cs);
        notification.m_pHost = &host;
        notification.m_strHostName = strName;
        notification.m_strHostAddress = strAddress;
        notification.m_rule = rule;
        notification.m_nResourceIndex = nIndex;
        notification.m_strCurrentText = strCurrent;
        notification.m_strAverageText = strAverage;
        notification.m_strResourceName = strResource;
        notification.m_strResourceType = ResourceTypeText(rule.m_nKind);
        notification.m_timeTriggered = timeNow;
        notification.m_strTriggerDate = FormatLongDate(timeNow);
        notification.m_strTriggerTime = FormatLocalTime(timeNow, "%X");
        notification.m_strConnectDate = FormatLongDate(timeConnect);
        notification.m_strConnectTime = FormatLocalTime(timeConnect, "%X");
        // The resource name comes from the host: escaped, the history stays one line a firing.
        notification.m_strEventText = EscapeControls(
            Format("%s %s: Resource '%s' (index %d), %s", FormatLocalTime(timeNow, "%x").c_str(),
                   FormatLocalTime(timeNow, "%X").c_str(), strResource.c_str(), nIndex,
                   rule.m_strText.c_str()));
    }
    host.m_log.LogInfo("Resource '%s' (index %d) triggered on host '%s' (rule: %s)",
                       strResource.c_str(), nIndex, strName.c_str(), rule.m_strText.c_str());
}

void RecordEvent(CNotification& notification, const CPDH& host, const CRule& rule, int32_t nIndex,
                 const std::string& strCurrent, const std::string& strAverage)
{
    // Uses the wall clock in whole seconds.
    RecordEvent(notification, host, rule, nIndex, strCurrent, strAverage,
                static_cast<int64_t>(std::time(nullptr)));
}

// Example with from 22:00 (1320) and to 06:00 (360): from > to, so 23:00 (1380) lies above both
// bounds and 05:00 (300) below both, and both are quiet. 06:00 (360) is neither, because the
// bounds lie outside the window. With from 60 and to 120, minute 90 is quiet and minute 60 is not.
bool InQuietWindow(int32_t nNow, int32_t nFrom, int32_t nTo)
{
    if (nFrom > nTo)
        return (nNow < nTo && nNow < nFrom) || (nNow > nTo && nNow > nFrom);
    return nFrom < nNow && nNow < nTo;
}

// Only the hour and minute are kept, so the stored From and To settings count by their time of day
// whatever their date. If localtime_r fails, the result is 0, midnight.
int32_t LocalMinuteOfDay(int64_t timeValue)
{
    time_t t = static_cast<time_t>(timeValue);
    struct tm tmLocal = {};
    if (!localtime_r(&t, &tmLocal))
        return 0;
    return tmLocal.tm_hour * 60 + tmLocal.tm_min;
}

// The whole dispatch runs under m_cs, so for two simultaneous firings of one host the limit test,
// the history entry and the count follow each other in turn.
DispatchResult DispatchNotifications(CNotification& notification, int64_t timeNow)
{
    const Settings& settings = GetSettings();
    std::lock_guard lock(notification.m_cs);
    // Example: a StopNotificationsValue of 3 lets firings one to three through, and the fourth
    // finds m_nExecuted at 3 and returns DR_LIMIT. A value of 0 stops every firing. The limit is
    // tested before the quiet hours, and a suppressed firing adds nothing to the history or the
    // count.
    if (settings.StopNotifications &&
        static_cast<int64_t>(notification.m_nExecuted.load()) >=
            static_cast<int64_t>(settings.StopNotificationsValue.load()))
        return DR_LIMIT;
    if (settings.DisableNotifications &&
        InQuietWindow(LocalMinuteOfDay(timeNow),
                      LocalMinuteOfDay(settings.DisableNotificationsFrom.load()),
                      LocalMinuteOfDay(settings.DisableNotificationsTo.load())))
        return DR_QUIET_HOURS;
    notification.m_arrHistory.push_back(notification.m_strEventText);
    // After the push the history holds at most kMaxHistory + 1 entries, so erasing the oldest
    // keeps it at kMaxHistory.
    if (notification.m_arrHistory.size() > CNotification::kMaxHistory)
        notification.m_arrHistory.erase(notification.m_arrHistory.begin());
    ++notification.m_nExecuted;

    // The workers' own lines are logged here, on the firing thread, while the host surely
    // exists; a worker may run long after its host was removed.
    const CPDH* pHost = notification.m_pHost;
    std::string strHost = notification.m_strHostName;
    auto start = [&](const char* pszKind, const char* pszLine,
                     int32_t (*pfnRun)(const CNotification&, IUserInterface&))
    {
        if (pHost)
            pHost->m_log.LogInfo(pszLine, strHost.c_str());
        // The copy is made here, still under m_cs. The mutex is recursive because the copy's
        // assignment locks this same m_cs again.
        StartWorker(pszKind, [event = CNotification(notification), pfnRun]
                    { pfnRun(event, GetUserInterface()); });
    };
    if (notification.m_bAudio)
        start("audio", "Audio notification executed for host '%s'", RunAudioNotification);
    if (notification.m_bVisual)
        start("visual", "Visual notification executed for host '%s'", RunVisualNotification);
    // The e-mail body has a third, defaulted parameter, so its address does not fit the
    // two-parameter pointer. A captureless lambda with the right signature converts to it.
    if (notification.m_bEmail)
        start("email", "Email notification executed for host '%s'",
              [](const CNotification& event, IUserInterface& ui)
              { return RunEmailNotification(event, ui); });
    return DR_DISPATCHED;
}

DispatchResult DispatchNotifications(CNotification& notification)
{
    return DispatchNotifications(notification, static_cast<int64_t>(std::time(nullptr)));
}

// The tags are replaced in this order. A value that holds another tag's text is expanded by that
// tag's later pass, because each ReplaceAll skips only the values it inserted itself.
void ExpandTags(const CNotification& notification, std::string& strText)
{
    std::lock_guard lock(notification.m_cs);
    ReplaceAll(strText, "#HOSTNAME#", notification.m_strHostName);
    ReplaceAll(strText, "#HOSTIP#", notification.m_strHostAddress);
    ReplaceAll(strText, "#CONNECTDATE#", notification.m_strConnectDate);
    ReplaceAll(strText, "#CONNECTTIME#", notification.m_strConnectTime);
    ReplaceAll(strText, "#TRIGGERDATE#", notification.m_strTriggerDate);
    ReplaceAll(strText, "#TRIGGERTIME#", notification.m_strTriggerTime);
    ReplaceAll(strText, "#RESOURCENAME#", notification.m_strResourceName);
    ReplaceAll(strText, "#RESOURCETYPE#", notification.m_strResourceType);
    ReplaceAll(strText, "#CURRENTVALUE#", notification.m_strCurrentText);
    ReplaceAll(strText, "#AVERAGEVALUE#", notification.m_strAverageText);
    ReplaceAll(strText, "#RULE#", notification.m_rule.m_strText);
    ReplaceAll(strText, "#RESOURCEINDEX#", Format("%d", notification.m_nResourceIndex));
}

// Counts queued and running jobs, not the idle threads waiting for work.
int32_t RunningNotificationWorkers()
{
    CWorkerPool& pool = Pool();
    std::lock_guard lock(pool.mutex);
    return pool.nJobs;
}

bool WaitForNotificationWorkers(int32_t nTimeoutMs)
{
    CWorkerPool& pool = Pool();
    std::unique_lock lock(pool.mutex);
    // A negative timeout becomes 0, which only tests whether the count is already zero.
    return pool.cvDone.wait_for(lock, std::chrono::milliseconds(std::max(nTimeoutMs, 0)),
                                [&pool] { return pool.nJobs == 0; });
}
} // namespace qv
