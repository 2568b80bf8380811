#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "monitor/HostSnapshot.h"

// What the main window decides without a window: row texts and sort keys, the panel's texts,
// the selection's consequences, the reaction to a host status, the close box. The window shows
// the results and forwards the user's choices.
namespace qv
{
inline constexpr const char* kMsgFailedSave = "Failed to save %s.";            // 57354
inline constexpr const char* kMsgFailedOpen = "Failed to open %s.";            // 57355
inline constexpr const char* kMsgNoHosts = "Click 'Add' button to add hosts."; // 57379
inline constexpr const char* kMsgRetrieving = "Retrieving information...";     // 57380
inline constexpr const char* kMsgMonitoring = "Monitoring %d of %d hosts";     // 57391
inline constexpr const char* kMsgFailedDocs =
    "Failed to open '%s'. Please check your installation."; // 103
inline constexpr const char* kAverageValues = "Average values";

// The host list's display choice: entry texts, positions 0 to 11.
inline constexpr std::array<const char*, 12> kDisplayChoices = {
    "CPU - Load",        "CPU - Processes",   "CPU - Threads",  "Disk - Read",
    "Disk - Write",      "Disk - Free",       "Memory - Used",  "Memory - Pages/s",
    "Memory - Pagefile", "Network - Receive", "Network - Send", "Network - Link"};
// The process list's counter choice, positions 0 to 14.
inline constexpr std::array<const char*, 15> kProcessCounterChoices = {
    "Base Priority", "CPU",           "CPU Privileged", "Elapsed Time",   "Handle Count",
    "IO Read",       "IO Write",      "IO Total",       "Memory Private", "Memory",
    "Memory Peak",   "Page Faults/s", "Pagefile",       "Process ID",     "Threads"};

// A position into a list of nSize entries: itself when inside, else 0 ("All"). Positions come
// from session files, so they are never trusted.
size_t BoundedPosition(int64_t nPosition, size_t nSize);

// Text and sort key of a value shown in a list.
struct CValueText
{
    std::string strText;
    int64_t nSortKey = 0;
};

// A host's value for the display choice (instance "All"); the status text with key 0 when its
// values are not valid. A choice out of range counts as 0.
CValueText HostListValue(const CHostSnapshot& snap, int nDisplayChoice);

// One row of the host list.
struct CHostRow
{
    uint64_t nId = 0;
    size_t nPosition = 0;
    std::string strName;
    int nImage = 0;
    CValueText value;
};
CHostRow MakeHostRow(const CHostSnapshot& snap, size_t nPosition, int nImage, bool bShowIP,
                     int nDisplayChoice);

// What the user chose for the panel of one host.
struct CPanelChoice
{
    int64_t nCpu = 0;
    int64_t nDisk = 0;
    int64_t nNet = 0;
    bool bAverage = false;
};

// The panel's value and system fields, in this order.
enum PanelField
{
    PF_MEM_USED,
    PF_MEM_PAGES,
    PF_MEM_PAGEFILE,
    PF_CPU_LOAD,
    PF_CPU_PROCESSES,
    PF_CPU_THREADS,
    PF_DISK_READ,
    PF_DISK_WRITE,
    PF_DISK_FREE,
    PF_NET_RECEIVE,
    PF_NET_SEND,
    PF_NET_LINK,
    PF_OS_NAME,
    PF_OS_VERSION,
    PF_INSTALLED,
    PF_BIOS,
    PF_BOOTTIME,
    PF_UPTIME,
    PF_COUNT
};
struct CPanelTexts
{
    std::string strAverageCaption;
    std::array<std::string, PF_COUNT> arrFields;
};
// The panel of a host whose values are valid. Positions outside the host's lists show "All".
CPanelTexts MakePanelTexts(const CHostSnapshot& snap, const CPanelChoice& choice, int64_t timeNow);

// One row of the process list; the key follows the process across refreshes.
struct CProcessRow
{
    uint64_t nKey = 0;
    size_t nPosition = 0;
    std::string strName;
    CValueText value;
};
std::vector<CProcessRow> MakeProcessRows(const CHostSnapshot& snap);

// What a selection of the host list means.
struct CSelectionDecision
{
    int32_t nSelectedHost = -1; // the panel's host, -1 for none
    bool bFillPanel = false;    // one host with valid values
    bool bSearch = false;
    bool bEdit = false;
    bool bRemove = false;
};
// arrPositions: the session positions of the selected rows; bValuesValid: of the first one.
CSelectionDecision DecideSelection(const std::vector<int64_t>& arrPositions, size_t nHostCount,
                                   bool bValuesValid);

// The host that samples its process list: only the selected one, and none in compact layout.
bool ShouldSampleProcesses(int32_t nHost, int32_t nSelectedHost, bool bDisableProcesses,
                           bool bWindowHidden);

std::string TrayTooltip(size_t nValid, size_t nHosts);

// What the window does with a host status message.
struct CStatusDecision
{
    bool bRebuild = false;      // code 0: the host list changed
    bool bLog = false;          // write the status's activity-log line
    bool bBalloon = false;      // failure balloon
    bool bRefreshNames = false; // addresses may have become known
    bool bImmediateRefresh = false;
    bool bApplySelection = false;
};
// bKnownHost: the message names a host of the session (by identity); a status for a host that
// is gone is dropped.
CStatusDecision DecideHostStatus(int32_t nCode, bool bKnownHost, bool bHostSelected,
                                 bool bBalloonTips);

// The window's close box.
enum class CloseBoxAction
{
    Close,   // run the close sequence
    Hide,    // into the tray
    Minimize // no tray to hide into: hiding would leave the program unreachable
};
CloseBoxAction DecideCloseBox(bool bXbtnQuit, bool bTrayAvailable);

// Requests that must wait while a modal dialog works on the hosts (a hand-over, a dropped file,
// Exit from the tray); run in arrival order once it ends.
class CDeferredRequests
{
public:
    enum Kind
    {
        OpenSession,
        Restore,
        Exit
    };
    struct CRequest
    {
        Kind kind;
        std::string strPath;
    };

    void Add(Kind kind, const std::string& strPath = {})
    {
        m_arrRequests.push_back({kind, strPath});
    }
    bool Empty() const { return m_arrRequests.empty(); }
    // Takes every waiting request; an Exit drops what came after it.
    std::vector<CRequest> Take();

private:
    std::deque<CRequest> m_arrRequests;
};

// Cuts a text to at most nMaxBytes without splitting a UTF-8 sequence.
std::string CutUtf8(const std::string& str, size_t nMaxBytes);
} // namespace qv
