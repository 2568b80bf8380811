#pragma once

#include <cstdint>

// Numbered messages from worker threads to windows, counted from the first application message.
namespace qv
{
inline constexpr uint32_t WM_APP = 0x8000;
inline constexpr uint32_t WM_HOST_STATUS = WM_APP + 1;
inline constexpr uint32_t WM_TRAY_CALLBACK = WM_APP + 2;
inline constexpr uint32_t WM_TRACE_PROGRESS = WM_APP + 3;
inline constexpr uint32_t WM_PORTSCAN_PROGRESS = WM_APP + 4;
inline constexpr uint32_t WM_SEARCH_STATUS = WM_APP + 5;
inline constexpr uint32_t WM_SHOW_SYSTEM_ERROR = WM_APP + 6;
inline constexpr uint32_t WM_SHOW_ERROR = WM_APP + 7;
inline constexpr uint32_t WM_LOG_QUERY = WM_APP + 8;

// A second copy of the program handed its argument over (sent): nWParam 1, nLParam 1 when an
// argument came (then in strText), 0 when there was none.
inline constexpr uint32_t WM_COPYDATA = 0x004A;
} // namespace qv
