/*
 * Keeps each host's recent events and forwards every recorded event to one process-wide activity
 * sink, held in a global atomic that SetActivitySink sets. Record formats and escapes a message,
 * hands it to the sink together with the owner's name and address, then stores it in a bounded
 * newest-first deque guarded by m_cs, which Events copies out.
 */
#include "monitor/HostEventLog.h"

#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>

#include "common/StringFormat.h"
#include "common/Utf8Text.h"

namespace qv
{
namespace
{
std::atomic<IActivitySink*> g_pActivitySink{nullptr};
}

IActivitySink* GetActivitySink()
{
    return g_pActivitySink.load();
}

void SetActivitySink(IActivitySink* pSink)
{
    g_pActivitySink.store(pSink);
}

uint64_t GetTickCount64Ms()
{
    // Steady-clock milliseconds: ticks subtract correctly between events but are not wall-clock
    // times.
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

int32_t CurrentThreadId()
{
    return static_cast<int32_t>(gettid());
}

HostEventLog::HostEventLog(NameAddressFn fnNameAddress, uint32_t nLevel)
    : m_fnNameAddress(std::move(fnNameAddress)), m_nLevel(nLevel), m_nStartTick(GetTickCount64Ms())
{
}

void HostEventLog::LogError(const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    Record(LOG_ERROR, pszFormat, args);
    va_end(args);
}

void HostEventLog::LogInfo(const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    Record(LOG_INFO, pszFormat, args);
    va_end(args);
}

void HostEventLog::LogDebug(const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    Record(LOG_DEBUG, pszFormat, args);
    va_end(args);
}

void HostEventLog::Record(int32_t nLevel, const char* pszFormat, va_list args)
{
    // Errors are always kept; other levels pass only up to m_nLevel. With the default LOG_INFO
    // (2), info passes and debug (3) is dropped.
    if (nLevel > LOG_ERROR && m_nLevel.load() < static_cast<uint32_t>(nLevel))
        return;
    // Messages carry host names, recipients and servers' replies: escaped, an event stays one
    // line wherever it is shown or stored, and a line feed cannot forge a second event.
    std::string strMessage = EscapeControls(FormatV(pszFormat, args), kMaxMessage);

    // The sink runs before m_cs is taken, so its Add never runs under this log's lock; name and
    // address are fetched afresh for each event.
    if (IActivitySink* pSink = GetActivitySink())
    {
        std::string strName, strAddress;
        if (m_fnNameAddress)
            m_fnNameAddress(strName, strAddress);
        pSink->Add(EscapeControls(strName), EscapeControls(strAddress), nLevel, strMessage);
    }

    std::lock_guard lock(m_cs);
    m_arrEvents.push_front({std::move(strMessage), CurrentThreadId(), GetTickCount64Ms(), nLevel});
    // Past kMaxEntries the oldest event, at the back, is dropped.
    if (m_arrEvents.size() > kMaxEntries)
        m_arrEvents.pop_back();
}

std::vector<CHostEvent> HostEventLog::Events() const
{
    std::lock_guard lock(m_cs);
    return {m_arrEvents.begin(), m_arrEvents.end()};
}
} // namespace qv
