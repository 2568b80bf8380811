/*
 * Turns host snapshots into the texts and sort keys the main window shows, and decides what its
 * events mean. ResourceText maps a display choice and list position to a formatted value. Host
 * rows and panel fields are built from it, with session positions clamped by BoundedPosition
 * first. The decision functions map selections, status codes and the close box to flags the window
 * acts on. CDeferredRequests queues requests while a dialog runs, and CutUtf8 shortens text on a
 * character boundary.
 */
#include "app/MainWindowLogic.h"

#include <functional>
#include <unordered_map>

#include "common/StringFormat.h"
#include "format/DateTimeFormat.h"
#include "format/ResourceText.h"
#include "monitor/MonitorTypes.h"

namespace qv
{
size_t BoundedPosition(int64_t nPosition, size_t nSize)
{
    // The sign is tested before the unsigned cast, so a negative position never wraps. With nSize
    // 5, positions -3 and 5 both give 0, and 4 gives 4.
    return nPosition >= 0 && static_cast<uint64_t>(nPosition) < nSize
               ? static_cast<size_t>(nPosition)
               : 0;
}

namespace
{
// The value text of one resource at a list position, current or averaged. Disk and network
// texts pair a rate with its share; the link speed is never averaged.
CValueText ResourceText(const CHostSnapshot& snap, int nChoice, size_t nPos, bool bAverage)
{
    // Choices 9 to 11 read the link speed with snap.Value directly, so it stays current even when
    // averaging.
    auto value = [&](int nMetric)
    { return bAverage ? snap.Average(nMetric, nPos) : snap.Value(nMetric, nPos); };
    switch (nChoice)
    {
    case 1:
        return {FormatProcessesText(value(CpuProcesses)), value(CpuProcesses)};
    case 2:
        return {FormatThreadsText(value(CpuThreads)), value(CpuThreads)};
    case 3:
        // The text pairs the rate with its share, but the sort key is the rate alone.
        return {FormatDiskRateText(value(DiskRead), value(DiskReadPer)), value(DiskRead)};
    case 4:
        return {FormatDiskRateText(value(DiskWrite), value(DiskWritePer)), value(DiskWrite)};
    case 5:
        return {FormatDiskFreeText(snap.bDiskFree, value(DiskFree), value(DiskFreePer)),
                value(DiskFree)};
    case 6:
        return {FormatMemUsedText(value(MemUsed)), value(MemUsed)};
    case 7:
        return {FormatPagesText(value(MemPages)), value(MemPages)};
    case 8:
        return {FormatPagefileText(value(MemPagefile)), value(MemPagefile)};
    case 9:
        return {FormatNetRateText(snap.bNetwork, value(NetRx), snap.Value(NetLink, nPos)),
                value(NetRx)};
    case 10:
        return {FormatNetRateText(snap.bNetwork, value(NetTx), snap.Value(NetLink, nPos)),
                value(NetTx)};
    case 11:
        return {FormatNetLinkText(snap.bNetwork, snap.Value(NetLink, nPos)),
                snap.Value(NetLink, nPos)};
    // Choice 0 and any choice outside 1 to 11 show the CPU load.
    default:
        return {FormatCpuLoadText(value(CpuLoad)), value(CpuLoad)};
    }
}
} // namespace

CValueText HostListValue(const CHostSnapshot& snap, int nDisplayChoice)
{
    // Every host with invalid values gets sort key 0, so they sort together.
    if (!snap.bValuesValid)
        return {snap.strStatus, 0};
    return ResourceText(snap, nDisplayChoice, 0, false);
}

CHostRow MakeHostRow(const CHostSnapshot& snap, size_t nPosition, int nImage, bool bShowIP,
                     int nDisplayChoice)
{
    CHostRow row;
    row.nId = snap.nId;
    row.nPosition = nPosition;
    // The address is used only when it is asked for and known, otherwise the name.
    row.strName = bShowIP && !snap.strAddress.empty() ? snap.strAddress : snap.strName;
    row.nImage = nImage;
    row.value = HostListValue(snap, nDisplayChoice);
    return row;
}

CPanelTexts MakePanelTexts(const CHostSnapshot& snap, const CPanelChoice& choice, int64_t timeNow)
{
    CPanelTexts panel;
    panel.strAverageCaption = FormatAverageCaption(timeNow, snap.timeAverageStart);
    // Each list is clamped on its own, so a disk position beyond this host's disks shows "All"
    // while the CPU position still applies.
    const size_t nCpu = BoundedPosition(choice.nCpu, snap.arrCpus.size());
    const size_t nDisk = BoundedPosition(choice.nDisk, snap.arrDisks.size());
    const size_t nNet = BoundedPosition(choice.nNet, snap.arrNets.size());
    const bool bAvg = choice.bAverage;
    auto& f = panel.arrFields;
    // Memory, process and thread values are read at position 0 only. CPU, disk and network use the
    // chosen positions.
    f[PF_MEM_USED] = ResourceText(snap, 6, 0, bAvg).strText;
    f[PF_MEM_PAGES] = ResourceText(snap, 7, 0, bAvg).strText;
    f[PF_MEM_PAGEFILE] = ResourceText(snap, 8, 0, bAvg).strText;
    f[PF_CPU_LOAD] = ResourceText(snap, 0, nCpu, bAvg).strText;
    f[PF_CPU_PROCESSES] = ResourceText(snap, 1, 0, bAvg).strText;
    f[PF_CPU_THREADS] = ResourceText(snap, 2, 0, bAvg).strText;
    f[PF_DISK_READ] = ResourceText(snap, 3, nDisk, bAvg).strText;
    f[PF_DISK_WRITE] = ResourceText(snap, 4, nDisk, bAvg).strText;
    f[PF_DISK_FREE] = ResourceText(snap, 5, nDisk, bAvg).strText;
    f[PF_NET_RECEIVE] = ResourceText(snap, 9, nNet, bAvg).strText;
    f[PF_NET_SEND] = ResourceText(snap, 10, nNet, bAvg).strText;
    f[PF_NET_LINK] = ResourceText(snap, 11, nNet, bAvg).strText;
    f[PF_OS_NAME] = snap.strOsName;
    f[PF_OS_VERSION] = snap.strOsVersion;
    f[PF_INSTALLED] = snap.strInstallDate;
    f[PF_BIOS] = snap.strBiosDate;
    // A negative uptime is clamped to 0 before the unsigned cast, so it cannot wrap to a huge
    // duration.
    const auto nUptime = static_cast<uint64_t>(std::max<int64_t>(snap.Value(Uptime, 0), 0));
    f[PF_BOOTTIME] = FormatBootTime(timeNow, nUptime);
    f[PF_UPTIME] = FormatUptime(nUptime);
    return panel;
}

std::vector<CProcessRow> MakeProcessRows(const CHostSnapshot& snap)
{
    std::vector<CProcessRow> arrRows;
    arrRows.reserve(snap.arrProcesses.size());
    // Several processes share a name; the name with its occurrence identifies the row, as
    // instance names do ("bash#1").
    std::unordered_map<std::string, int> mapSeen;
    for (size_t i = 0; i < snap.arrProcesses.size(); ++i)
    {
        const std::string& strName = snap.arrProcesses[i];
        // Post-increment numbers repeats from 0. Two "bash" entries hash as "bash#0" and "bash#1".
        const int nOccurrence = mapSeen[strName]++;
        // When the value list is shorter than the name list, the missing values are 0.
        int64_t nValue = i < snap.arrProcessValues.size() ? snap.arrProcessValues[i] : 0;
        arrRows.push_back({std::hash<std::string>{}(strName + "#" + std::to_string(nOccurrence)),
                           i,
                           strName,
                           {FormatProcessValue(snap.nListCounterIndex, nValue), nValue}});
    }
    return arrRows;
}

CSelectionDecision DecideSelection(const std::vector<int64_t>& arrPositions, size_t nHostCount,
                                   bool bValuesValid)
{
    CSelectionDecision decision;
    std::vector<int64_t> arrValid;
    // Positions outside the host list are dropped before counting. With {2, 7, -1} and 5 hosts,
    // only 2 remains, so this is a single selection of host 2.
    for (int64_t n : arrPositions)
        if (n >= 0 && static_cast<uint64_t>(n) < nHostCount)
            arrValid.push_back(n);
    if (arrValid.empty())
        return decision;
    decision.bSearch = true;
    decision.bRemove = true;
    // A multiple selection allows search and remove, but gets no panel host and no edit.
    if (arrValid.size() > 1)
        return decision;
    decision.nSelectedHost = static_cast<int32_t>(arrValid[0]);
    decision.bFillPanel = bValuesValid;
    decision.bEdit = true;
    return decision;
}

bool ShouldSampleProcesses(int32_t nHost, int32_t nSelectedHost, bool bDisableProcesses,
                           bool bWindowHidden)
{
    return !bDisableProcesses && !bWindowHidden && nSelectedHost >= 0 && nHost == nSelectedHost;
}

std::string TrayTooltip(size_t nValid, size_t nHosts)
{
    if (nHosts == 0)
        return "Quorvane";
    return Format(kMsgMonitoring, static_cast<int>(nValid), static_cast<int>(nHosts));
}

CStatusDecision DecideHostStatus(int32_t nCode, bool bKnownHost, bool bHostSelected,
                                 bool bBalloonTips)
{
    CStatusDecision decision;
    if (nCode == 0)
    {
        decision.bRebuild = true;
        decision.bApplySelection = true;
        return decision;
    }
    // Only codes from HS_INITIALIZING to HS_FAILED, other than HS_PROCESSES_READY, are acted on,
    // and only for a known host.
    if (!bKnownHost || nCode == HS_PROCESSES_READY || nCode < HS_INITIALIZING || nCode > HS_FAILED)
        return decision;
    decision.bLog = true;
    decision.bBalloon = nCode == HS_FAILED && bBalloonTips;
    decision.bRefreshNames = nCode == HS_RESOLVED || nCode == HS_QUERYING;
    if (!bHostSelected)
        return decision;
    // For the selected host, the in-progress statuses ask for an immediate refresh. Any other
    // logged status, such as HS_RESOLVED or HS_FAILED, applies the selection again.
    if (nCode == HS_INITIALIZING || nCode == HS_CONNECTING || nCode == HS_QUERYING ||
        nCode == HS_DISCONNECTING)
        decision.bImmediateRefresh = true;
    else
        decision.bApplySelection = true;
    return decision;
}

CloseBoxAction DecideCloseBox(bool bXbtnQuit, bool bTrayAvailable)
{
    // The quit-on-close setting wins over the tray.
    if (bXbtnQuit)
        return CloseBoxAction::Close;
    return bTrayAvailable ? CloseBoxAction::Hide : CloseBoxAction::Minimize;
}

std::vector<CDeferredRequests::CRequest> CDeferredRequests::Take()
{
    std::vector<CRequest> arr;
    while (!m_arrRequests.empty())
    {
        arr.push_back(std::move(m_arrRequests.front()));
        m_arrRequests.pop_front();
        // An Exit ends the batch and discards what queued after it. The queue [Restore, Exit,
        // OpenSession] returns [Restore, Exit] and leaves the queue empty.
        if (arr.back().kind == Exit)
        {
            m_arrRequests.clear();
            break;
        }
    }
    return arr;
}

std::string CutUtf8(const std::string& str, size_t nMaxBytes)
{
    if (str.size() <= nMaxBytes)
        return str;
    // Here nMaxBytes is below the size, so str[nEnd] exists. For "aé" (61 C3 A9) with 2 bytes,
    // str[2] is a continuation byte, nEnd backs up to 1, and the result is "a".
    size_t nEnd = nMaxBytes;
    // Back over continuation bytes (10xxxxxx) to the start of the cut sequence.
    while (nEnd > 0 && (static_cast<unsigned char>(str[nEnd]) & 0xC0) == 0x80)
        --nEnd;
    return str.substr(0, nEnd);
}
} // namespace qv
