#pragma once

#include <cstdint>

// The messages worker threads send and post to windows, and the codes they carry: every number a
// sender and a receiver must agree on is here. Which calls block is told in docs/threads.md.
namespace qv
{
// Message numbers, counted from the first application message.
inline constexpr uint32_t WM_APP = 0x8000;
// Posted by a monitor thread: nWParam a HostStatus code, nSourceId the monitor's identity.
inline constexpr uint32_t WM_HOST_STATUS = WM_APP + 1;
inline constexpr uint32_t WM_TRAY_CALLBACK = WM_APP + 2;
// Sent by the tracer: nWParam a TraceProgress code.
inline constexpr uint32_t WM_TRACE_PROGRESS = WM_APP + 3;
// Posted by the port scanner: nWParam a PortScanProgress code.
inline constexpr uint32_t WM_PORTSCAN_PROGRESS = WM_APP + 4;
inline constexpr uint32_t WM_SEARCH_STATUS = WM_APP + 5;
inline constexpr uint32_t WM_SHOW_SYSTEM_ERROR = WM_APP + 6;
// Sent by the log writers: strText the error to show in a box.
inline constexpr uint32_t WM_SHOW_ERROR = WM_APP + 7;
// Posted by a log window's query thread: nWParam one of the kLogQuery codes below.
inline constexpr uint32_t WM_LOG_QUERY = WM_APP + 8;

// A second copy of the program handed its argument over (sent): nWParam 1, nLParam 1 when an
// argument came (then in strText), 0 when there was none.
inline constexpr uint32_t WM_COPYDATA = 0x004A;
// A menu command (posted): nWParam the command's id.
inline constexpr uint32_t WM_COMMAND = 0x0111;
// The main window's "Check For Updates..." command, posted by the update check.
inline constexpr int64_t kIdCheckForUpdates = 32773;

// WM_HOST_STATUS codes (nWParam).
enum HostStatus : int32_t
{
    HS_INITIALIZING = 1,
    HS_RESOLVED = 2,
    HS_CONNECTING = 3,
    HS_QUERYING = 4,
    HS_VALUES_READY = 5,
    HS_PROCESSES_READY = 6,
    HS_DISCONNECTING = 7,
    HS_DISCONNECTED = 8,
    HS_FAILED = 9,
};

// WM_TRACE_PROGRESS codes (nWParam).
inline constexpr int64_t kTraceHopAdded = 0;    // nLParam: the hop number (ttl)
inline constexpr int64_t kTraceHopResolved = 1; // nLParam: the hop's position in the list
inline constexpr int64_t kTraceUnresolved = 2;  // the target did not resolve

// WM_LOG_QUERY codes (nWParam). Every run posts exactly one of the codes from 2 on, as the last
// thing its thread does.
inline constexpr int64_t kLogQueryStarted = 1;
inline constexpr int64_t kLogQueryFailed = 2; // strText: the text to show in the error box
inline constexpr int64_t kLogQueryNoRows = 3;
inline constexpr int64_t kLogQueryDone = 4;      // nLParam: the number of rows read
inline constexpr int64_t kLogQueryDeleted = 5;   // the delete of a period succeeded
inline constexpr int64_t kLogQueryCancelled = 6; // Cancel ended the run

// WM_PORTSCAN_PROGRESS codes (nWParam).
inline constexpr int64_t kScanProgress = 1; // nLParam: index of the next port to try
inline constexpr int64_t kScanOpenPort = 2; // nLParam: the open port
} // namespace qv
