#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "hosts/Rule.h"

namespace qv
{
class CPDH;
class IHostValues;

// A host's notification settings (which kinds run when one of its triggers fires, and to whom
// e-mail goes) and the record of its firings: how many were dispatched since its triggers last
// started, their texts, and the fields of the last event that the workers and tags read.
//
// Recording and dispatching take m_cs, so two triggers of one host firing at once never mix
// their event fields; every worker gets a copy of the event made under that lock, so a later
// firing or the host's removal cannot change what a running worker reads.
class CNotification
{
public:
    CNotification() = default;
    virtual ~CNotification() = default;
    // Copies the settings, the executed count and the event fields; not the history nor the
    // event text.
    CNotification(const CNotification& other);
    CNotification& operator=(const CNotification& other);
    // Compares the settings only: audio, visual, e-mail and recipients.
    bool operator==(const CNotification& other) const;

    void SetSettings(bool bAudio, bool bVisual, bool bEmail, const std::string& strRecipients);
    std::string Recipients() const;
    std::vector<std::string> History() const;
    std::string EventText() const;
    // Back to no firings: executed 0, history empty (the host starts its triggers).
    void ResetExecuted();

    mutable std::recursive_mutex m_cs;

    // Settings.
    std::atomic<int32_t> m_bAudio{0};
    std::atomic<int32_t> m_bVisual{0};
    std::atomic<int32_t> m_bEmail{0};
    std::string m_strRecipients;

    // Firings. The history keeps the newest kMaxHistory events: a rule that fires for as long
    // as the process runs (no stop after N) would otherwise grow it, and every worker's copy of
    // the event, without end.
    static constexpr size_t kMaxHistory = 100;
    std::atomic<uint32_t> m_nExecuted{0};
    std::vector<std::string> m_arrHistory;
    std::string m_strEventText;

    // The last event.
    std::string m_strTriggerDate;
    std::string m_strTriggerTime;
    std::string m_strConnectDate;
    std::string m_strConnectTime;
    std::string m_strResourceName;
    std::string m_strResourceType;
    std::string m_strCurrentText;
    std::string m_strAverageText;
    int32_t m_nResourceIndex = 0;
    // Identifies the host that fired; workers never follow it (the host may be gone), they use
    // the name and address taken at the firing.
    const CPDH* m_pHost = nullptr;
    std::string m_strHostName;
    std::string m_strHostAddress;
    int64_t m_timeTriggered = 0;
    CRule m_rule;
};

// The resource name of an event or trigger: the instance name at nIndex in the host's CPU, disk
// or adapter list, "Memory", "Connection", or "Resource-Out-Of-Bound" past the end of the list.
std::string ResourceNameOf(const IHostValues& host, int32_t nKind, int32_t nIndex);

// Fills the event half of the host's record and logs the event on the host's channel.
void RecordEvent(CNotification& notification, const CPDH& host, const CRule& rule, int32_t nIndex,
                 const std::string& strCurrent, const std::string& strAverage, int64_t timeNow);
void RecordEvent(CNotification& notification, const CPDH& host, const CRule& rule, int32_t nIndex,
                 const std::string& strCurrent, const std::string& strAverage);

// What DispatchNotifications did.
enum DispatchResult : int32_t
{
    DR_DISPATCHED = 0,
    DR_LIMIT = 1,       // the stop-after-N limit was reached
    DR_QUIET_HOURS = 2, // inside the daily window without notifications
};

// The quiet-hours test on minutes of the local day; the bounds are outside the window, a window
// whose ends are equal suppresses nothing, from > to is a window across midnight.
bool InQuietWindow(int32_t nNowMinute, int32_t nFromMinute, int32_t nToMinute);
// Minutes of the local day (hour x 60 + minute) of a time.
int32_t LocalMinuteOfDay(int64_t timeValue);

// Suppression checks, history and count, then one worker thread per enabled kind (audio,
// visual, e-mail), each with its own copy of the event. timeNow decides the quiet hours.
DispatchResult DispatchNotifications(CNotification& notification, int64_t timeNow);
DispatchResult DispatchNotifications(CNotification& notification);

// Replaces every tag of text, in place, from the event.
void ExpandTags(const CNotification& notification, std::string& strText);

// Workers started by the dispatcher and now still running; a clean exit waits for them
// (bounded). True when none is left.
int32_t RunningNotificationWorkers();
bool WaitForNotificationWorkers(int32_t nTimeoutMs);
} // namespace qv
