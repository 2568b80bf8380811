/*
 * Turns one host's in-memory event log into the rows of the Last Events list. CLastEvents::Refresh
 * copies the log's events and start tick, or marks the host removed and keeps its last copy. Rows
 * hands the copy to FilterEvents, which formats each kept event with the helpers defined above it.
 */
#include "dblog/LastEvents.h"

#include "common/StringFormat.h"

namespace qv::dblog
{
const char* EventLevelName(int32_t nLevel)
{
    static const char* const s_arrNames[] = {"Error", "Warning", "Info", "Debug"};
    return nLevel >= LOG_ERROR && nLevel <= LOG_DEBUG ? s_arrNames[nLevel] : "";
}

std::string FormatEventThread(int32_t nThreadId, int32_t nUiThreadId)
{
    return Format(nThreadId == nUiThreadId ? "%d [M]" : "%d", nThreadId);
}

std::string FormatEventTime(uint64_t nTick, uint64_t nStartTick)
{
    // The cast takes the difference modulo 2^32. For example, start 0xFFFFFF00 and tick
    // 0x100000100 give 512 ms, shown as "0.512".
    const auto nElapsed = static_cast<uint32_t>(nTick - nStartTick);
    return Format("%.3f", nElapsed * 0.001);
}

std::string LastEventsCaption(std::string_view strHost, bool bRemoved)
{
    return "Last Events [" + std::string(strHost) + "]" + (bRemoved ? " (removed)" : "");
}

std::string EventsCaption(size_t nEntries)
{
    return Format("Events (%zu entries)", nEntries);
}

std::vector<CEventRow> FilterEvents(const std::vector<CHostEvent>& arrEvents, uint64_t nStartTick,
                                    int32_t nLevel, int32_t nUiThreadId)
{
    std::vector<CEventRow> arrRows;
    for (const CHostEvent& event : arrEvents)
    {
        // Lower numbers are the more severe levels here: nLevel 1 keeps the events of levels 0 and
        // 1, in their order in the log.
        if (event.nLevel > nLevel)
            continue;
        arrRows.push_back({event.nLevel, EventLevelName(event.nLevel),
                           FormatEventThread(event.nThreadId, nUiThreadId),
                           FormatEventTime(event.nTick, nStartTick), event.strMessage});
    }
    return arrRows;
}

void CLastEvents::Refresh(const HostEventLog* pLog)
{
    // A null log leaves the events and start tick of the last refresh untouched, so Rows still
    // shows them.
    if (!pLog)
    {
        m_bRemoved = true;
        return;
    }
    m_arrEvents = pLog->Events();
    m_nStartTick = pLog->StartTick();
    m_bRemoved = false;
}

std::vector<CEventRow> CLastEvents::Rows(int32_t nLevel, int32_t nUiThreadId) const
{
    return FilterEvents(m_arrEvents, m_nStartTick, nLevel, nUiThreadId);
}
} // namespace qv::dblog
