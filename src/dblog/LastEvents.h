#pragma once

#include "monitor/HostEventLog.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The Last Events window without its window: one host's in-memory events, filtered by level,
// as the texts of the list.
namespace qv::dblog
{
// One line of the list.
struct CEventRow
{
    int32_t nLevel = 0; // for the level icon
    std::string strLevel;
    std::string strThread;
    std::string strTime;
    std::string strMessage;
};

// "Error", "Warning", "Info", "Debug"; empty for a level that is none of them.
const char* EventLevelName(int32_t nLevel);
// "%d", with " [M]" behind the user-interface thread's id ("1234 [M]").
std::string FormatEventThread(int32_t nThreadId, int32_t nUiThreadId);
// Seconds since the host's event log was created, "%.3f"; the tick difference is taken modulo
// 2^32, as the tick counts of the list were.
std::string FormatEventTime(uint64_t nTick, uint64_t nStartTick);
// "Last Events [<host>]", and " (removed)" behind it once the host has left the session.
std::string LastEventsCaption(std::string_view strHost, bool bRemoved);
// "Events (%d entries)"
std::string EventsCaption(size_t nEntries);

// The events of at most nLevel in the list's order (newest first).
std::vector<CEventRow> FilterEvents(const std::vector<CHostEvent>& arrEvents, uint64_t nStartTick,
                                    int32_t nLevel, int32_t nUiThreadId);

// The list of one host, which the window finds by its identity at each refresh (the session may
// have removed it meanwhile). A host that is gone keeps its last list, marked as removed.
class CLastEvents
{
public:
    // pLog: the host's event log, or null when the host is no longer in the session.
    void Refresh(const HostEventLog* pLog);
    bool IsRemoved() const { return m_bRemoved; }
    const std::vector<CHostEvent>& Events() const { return m_arrEvents; }
    std::vector<CEventRow> Rows(int32_t nLevel, int32_t nUiThreadId) const;

private:
    std::vector<CHostEvent> m_arrEvents;
    uint64_t m_nStartTick = 0;
    bool m_bRemoved = false;
};
} // namespace qv::dblog
