/*
 * Turns one raw snapshot's texts into a CSample. First the system texts are parsed, then network
 * interfaces are filtered and renamed, physical and logical disks are chosen, filesystem figures
 * are attached and the per-process texts are parsed. Disk statistics must be parsed before the
 * disks can be chosen, because both disk lists are looked up in them.
 */
#include "platform/counters/Sample.h"

#include <algorithm>
#include <unordered_set>

#include "common/StringFormat.h"

namespace qv::pdh
{

// Linear search for the first entry with that name. The pointer stays valid only while
// arrDiskStats is not resized.
const CDiskStats* CSample::FindDiskStats(std::string_view strDevice) const
{
    for (const CDiskStats& disk : arrDiskStats)
        if (disk.strName == strDevice)
            return &disk;
    return nullptr;
}

std::string MangleInstanceName(std::string_view strName)
{
    std::string str(strName);
    for (char& c : str)
    {
        // The length is kept, and "eth0(1)#a" becomes "eth0[1]_a".
        if (c == '(')
            c = '[';
        else if (c == ')')
            c = ']';
        else if (c == '#' || c == '\\')
            c = '_';
    }
    return str;
}

void SelectLogicalDisks(const std::vector<CMountInfo>& arrMounts,
                        const std::vector<CDiskStats>& arrDisks,
                        std::vector<CLogicalDisk>& arrLogical)
{
    arrLogical.clear();
    std::unordered_set<std::string> setDevices;
    for (const CMountInfo& mount : arrMounts)
    {
        const CDiskStats* pDisk = nullptr;
        // Matches on the device number. When several entries match, the last one is kept.
        for (const CDiskStats& disk : arrDisks)
            if (disk.nMajor == mount.nMajor && disk.nMinor == mount.nMinor)
                pDisk = &disk;
        // btrfs and some device-mapper set-ups report an anonymous device number: fall back to
        // the source's device name.
        if (pDisk == nullptr && mount.strSource.starts_with("/dev/"))
        {
            // Uses the last path component, so "/dev/mapper/root" is looked up as "root".
            const std::string strBase = mount.strSource.substr(mount.strSource.rfind('/') + 1);
            for (const CDiskStats& disk : arrDisks)
                if (disk.strName == strBase)
                    pDisk = &disk;
        }
        // Skips a mount with no matching disk or with a newline in its mount point. insert's false
        // result also skips every later mount of a device already taken, so the first mount of
        // each device is the one kept.
        if (pDisk == nullptr || mount.strMountPoint.find('\n') != std::string::npos ||
            !setDevices.insert(pDisk->strName).second)
            continue;
        CLogicalDisk logical;
        logical.strInstance = MangleInstanceName(mount.strMountPoint);
        logical.strMountPoint = mount.strMountPoint;
        logical.strDevice = pDisk->strName;
        arrLogical.push_back(std::move(logical));
    }
}

bool BuildSample(const CRawSnapshot& raw, CSample& sample, std::string& strError)
{
    // Reset first so no field of an earlier sample carries over.
    sample = CSample();
    sample.nTimeNs = raw.nMonotonicNs;
    std::vector<CMountInfo> arrMounts;
    // The parsers run in this order and stop at the first failure, whose message stays in
    // strError.
    if (!ParseProcStat(raw.strStat, sample.stat, strError) ||
        !ParseMemInfo(raw.strMemInfo, sample.mem, strError) ||
        !ParseVmStat(raw.strVmStat, sample.vm, strError) ||
        !ParseDiskStats(raw.strDiskStats, sample.arrDiskStats, strError) ||
        !ParseNetDev(raw.strNetDev, sample.arrNets, strError) ||
        !ParseUptime(raw.strUptime, sample.nUptimeMs, strError) ||
        !ParseLoadAvg(raw.strLoadAvg, sample.load, strError) ||
        !ParseMountInfo(raw.strMountInfo, arrMounts, strError))
        return false;
    sample.nProcessCount = raw.nProcessCount;
    sample.nPageSize = raw.nPageSize;

    // The loopback is dropped before renaming. Names are mangled the same way as the mapLinkMbps
    // keys, so the two can be looked up against each other.
    std::erase_if(sample.arrNets, [](const CNetDevStats& net) { return net.strName == "lo"; });
    for (CNetDevStats& net : sample.arrNets)
        net.strName = MangleInstanceName(net.strName);
    for (const auto& [strIf, strSpeed] : raw.arrLinkSpeeds)
        sample.mapLinkMbps[MangleInstanceName(strIf)] = ParseLinkSpeedMbps(strSpeed);

    // Loop and RAM disks are files and memory, not disks.
    for (const std::string& strDevice : raw.arrBlockDevices)
        if (!strDevice.starts_with("loop") && !strDevice.starts_with("ram") &&
            sample.FindDiskStats(strDevice) != nullptr)
            sample.arrPhysicalDisks.push_back(strDevice);
    // Sorted so the instance order does not depend on the order of the block-device listing.
    std::sort(sample.arrPhysicalDisks.begin(), sample.arrPhysicalDisks.end());

    SelectLogicalDisks(arrMounts, sample.arrDiskStats, sample.arrLogicalDisks);
    // Filesystem figures are matched by exact mount-point text and only when valid. A later
    // matching entry overwrites an earlier one.
    for (CLogicalDisk& logical : sample.arrLogicalDisks)
        for (const CRawFs& fs : raw.arrFs)
            if (fs.strMountPoint == logical.strMountPoint && fs.bValid)
            {
                logical.bFs = true;
                logical.fs = fs.stats;
            }

    // True when process texts were collected at all, even if every process is skipped below and
    // the map ends up empty.
    sample.bProcesses = !raw.arrProcesses.empty();
    sample.mapProcesses.reserve(raw.arrProcesses.size());
    for (const CRawProcess& proc : raw.arrProcesses)
    {
        CProcessSample process;
        std::string strIgnored;
        // A process that ended while its files were read leaves an empty or cut text: skip it.
        if (!ParsePidStat(proc.strStat, process.stat, strIgnored))
            continue;
        // The optional texts are parsed only when present, and their parse results are ignored.
        if (!proc.strStatus.empty())
            ParsePidStatus(proc.strStatus, process.status, strIgnored);
        if (!proc.strStatm.empty())
            ParsePidStatm(proc.strStatm, process.statm, strIgnored);
        if (!proc.strIo.empty())
            ParsePidIo(proc.strIo, process.io, strIgnored);
        process.nFdCount = proc.nFdCount;
        // With a duplicate pid, emplace keeps the first entry.
        sample.mapProcesses.emplace(proc.nPid, std::move(process));
    }
    return true;
}

} // namespace qv::pdh
