#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace qv::tools
{
inline constexpr const char* kPortMaximumText = "The maximum port number allowed is 65535.";
inline constexpr const char* kScanInProgressText = "Port scan is in progress...";
inline constexpr const char* kNoOpenPortsText = "No open ports were found.";

// Bounds on a port list, so that a long text of repeated ranges cannot fill the memory: the
// text, and the ports it names (every port once fits).
inline constexpr size_t kMaxPortListText = 4096;
inline constexpr size_t kMaxPortListPorts = 65536;
inline constexpr const char* kPortListTooLongText =
    "The port list is too long: at most 4096 characters are allowed.";
inline constexpr const char* kTooManyPortsText =
    "The port list names too many ports: at most 65536 are allowed.";

// Reads a port list such as "1-1024, 3400, 65000-65100": order and duplicates are kept, a
// descending range counts down, an empty piece ends the list. Returns 0 with the ports, 1 when
// the text holds nothing to scan, -1 when a port is above 65535 (kPortMaximumText), -2 when the
// text is longer than kMaxPortListText (kPortListTooLongText), -3 when it names more than
// kMaxPortListPorts ports (kTooManyPortsText).
int ParsePortList(std::string_view strText, std::vector<uint32_t>& arrPorts);
// The text that tells the user why ParsePortList refused a list (its negative result).
const char* PortListErrorText(int nResult);

// What the scan window shows for a progress message naming port index nIndex.
struct CScanProgress
{
    int nIndex = 0;         // clamped to the last index
    float fPercent = 0;     // done / count x 100
    int64_t nElapsed = 0;   // whole seconds since the scan started
    int64_t nRemaining = 0; // estimate, whole seconds
    std::string strPort;    // "Scanning Port:"
    std::string strElapsed; // "Elapsed:"
    std::string strRemaining;
    bool bLast = false; // the scan is done: controls come back, the empty text changes
};

CScanProgress ComputeScanProgress(int nIndex, const std::vector<uint32_t>& arrPorts,
                                  int64_t nElapsedSeconds);

// A span of seconds as "%H:%M:%S" (hours keep counting past 24).
std::string FormatSpan(int64_t nSeconds);

// The services database's name of a TCP port, "-" when it has none.
std::string ServiceName(uint32_t nPort);

// An open-port row: "%d" and the service name.
struct COpenPortRow
{
    std::string strNumber;
    std::string strName;
};
COpenPortRow MakeOpenPortRow(uint32_t nPort);

// Title of the scan window: "Scan Ports" with " [%s]" and the host's display name.
std::string ScanWindowTitle(const std::string& strHostName);
} // namespace qv::tools
