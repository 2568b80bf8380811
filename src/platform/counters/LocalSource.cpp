/*
 * Gathers raw, unparsed text about system state from a filesystem root, prefixing every path with
 * that root. CLocalSource keeps descriptors open for a fixed set of proc files and rereads them
 * from offset 0 on each collection. Connect only checks that proc/stat can be read. Collect fills
 * a CRawSnapshot in this order: the kept files, then the mount table and block devices (refreshed
 * only every SLOW_PARTS_REFRESH_NS), then link speeds, statvfs of the requested mounts, and
 * processes. ReadRegistryTexts separately reads a few release and date texts.
 */
#include "platform/counters/LocalSource.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "common/StringFormat.h"
#include "platform/counters/Pdh.h"

namespace qv::pdh
{

namespace
{

// Indexed by EFile, so the order must match that enum; Collect relies on the first seven entries
// coming before FILE_MOUNTINFO. There is no leading slash because the root always ends in '/'.
constexpr const char* s_arrKeptPaths[] = {"proc/stat",      "proc/meminfo",       "proc/vmstat",
                                          "proc/diskstats", "proc/net/dev",       "proc/uptime",
                                          "proc/loadavg",   "proc/self/mountinfo"};

// Uses pread from offset 0, so a kept descriptor can be reread without seeking. On error it clears
// the text and returns false, leaving errno from pread for the caller's message.
bool ReadFd(int nFd, std::string& strText)
{
    strText.clear();
    std::size_t nUsed = 0;
    if (strText.capacity() < 4096)
        strText.reserve(4096);
    for (;;)
    {
        // Keeps at least 4096 free bytes past nUsed. Example for a 5000-byte file: read 4096,
        // resize to 8192, read 904, read 0, then resize to 5000.
        strText.resize(std::max<std::size_t>(strText.capacity(), nUsed + 4096));
        const ssize_t n =
            pread(nFd, strText.data() + nUsed, strText.size() - nUsed, static_cast<off_t>(nUsed));
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            strText.clear();
            return false;
        }
        nUsed += static_cast<std::size_t>(n);
        // Proc files can return short reads before their end, so only a zero-byte read ends the
        // loop.
        if (n == 0)
            break;
    }
    strText.resize(nUsed);
    return true;
}

// Only non-empty, all-digit names count, which is how pid directories under proc are told apart
// from the other entries.
bool IsPidName(const char* sz)
{
    if (*sz == 0)
        return false;
    for (; *sz != 0; ++sz)
        if (*sz < '0' || *sz > '9')
            return false;
    return true;
}

// Counts entries other than "." and "..". Returns -1 when the directory cannot be opened, for
// example because the process has ended.
int CountDirEntries(const std::string& strPath)
{
    DIR* pDir = opendir(strPath.c_str());
    if (pDir == nullptr)
        return -1;
    int nCount = 0;
    while (const dirent* pEntry = readdir(pDir))
        if (std::strcmp(pEntry->d_name, ".") != 0 && std::strcmp(pEntry->d_name, "..") != 0)
            ++nCount;
    closedir(pDir);
    return nCount;
}

} // namespace

// The monotonic clock is unaffected by wall-clock changes, so differences between snapshots give
// true elapsed time.
std::int64_t MonotonicNowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Opens and closes the file on each call, unlike the kept files; the text is empty after any
// failure.
bool ReadWholeFile(const std::string& strPath, std::string& strText)
{
    const int nFd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (nFd < 0)
    {
        strText.clear();
        return false;
    }
    const bool bOk = ReadFd(nFd, strText);
    close(nFd);
    return bOk;
}

// An empty root becomes "/". A descriptor of -1 marks a file not opened yet.
CLocalSource::CLocalSource(std::string strRoot) : m_strRoot(std::move(strRoot))
{
    if (m_strRoot.empty() || m_strRoot.back() != '/')
        m_strRoot += '/';
    std::fill(std::begin(m_arrFds), std::end(m_arrFds), -1);
}

CLocalSource::~CLocalSource()
{
    for (int nFd : m_arrFds)
        if (nFd >= 0)
            close(nFd);
}

// A successful probe also leaves proc/stat's descriptor open for later collections.
std::uint32_t CLocalSource::Connect(std::string& strError)
{
    std::string strText;
    return ReadKept(FILE_STAT, strText, strError) ? ERROR_SUCCESS : PDH_CSTATUS_NO_MACHINE;
}

// Opens lazily and keeps the descriptor. After a read failure it closes it and resets it to -1, so
// the next call reopens the file.
bool CLocalSource::ReadKept(EFile eFile, std::string& strText, std::string& strError)
{
    int& nFd = m_arrFds[eFile];
    if (nFd < 0)
    {
        const std::string strPath = m_strRoot + s_arrKeptPaths[eFile];
        nFd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (nFd < 0)
        {
            strError = Format("%s: %s", strPath.c_str(), std::strerror(errno));
            return false;
        }
    }
    if (!ReadFd(nFd, strText))
    {
        strError =
            Format("%s%s: %s", m_strRoot.c_str(), s_arrKeptPaths[eFile], std::strerror(errno));
        close(nFd);
        nFd = -1;
        return false;
    }
    return true;
}

std::uint32_t CLocalSource::Collect(const CCollectRequest& request, CRawSnapshot& snapshot,
                                    std::string& strError)
{
    snapshot.nMonotonicNs = MonotonicNowNs();
    snapshot.nPageSize = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    // Holds seven texts in EFile order; FILE_MOUNTINFO is read separately below.
    std::string* arrTexts[FILE_MOUNTINFO] = {
        &snapshot.strStat,   &snapshot.strMemInfo, &snapshot.strVmStat, &snapshot.strDiskStats,
        &snapshot.strNetDev, &snapshot.strUptime,  &snapshot.strLoadAvg};
    for (int i = 0; i < FILE_MOUNTINFO; ++i)
        if (!ReadKept(static_cast<EFile>(i), *arrTexts[i], strError))
            return PDH_NO_DATA;

    // The mount table and the block devices are the dearest reads and hardly ever change.
    if (m_nSlowTimeNs == 0 || snapshot.nMonotonicNs - m_nSlowTimeNs >= SLOW_PARTS_REFRESH_NS)
    {
        // m_nSlowTimeNs of 0 means never read. A failure returns before the time is updated, so
        // the next collection retries.
        if (!ReadKept(FILE_MOUNTINFO, m_strMountInfo, strError))
            return PDH_NO_DATA;
        m_arrBlockDevices.clear();
        // Skipping names that start with '.' also drops "." and "..". A directory that cannot be
        // opened leaves the list empty.
        if (DIR* pDir = opendir((m_strRoot + "sys/block").c_str()))
        {
            while (const dirent* pEntry = readdir(pDir))
                if (pEntry->d_name[0] != '.')
                    m_arrBlockDevices.emplace_back(pEntry->d_name);
            closedir(pDir);
        }
        m_nSlowTimeNs = snapshot.nMonotonicNs;
    }
    snapshot.strMountInfo = m_strMountInfo;
    snapshot.arrBlockDevices = m_arrBlockDevices;

    // Links whose speed file cannot be read are left out rather than stored with an empty value.
    snapshot.arrLinkSpeeds.clear();
    if (request.bLinkSpeeds)
        if (DIR* pDir = opendir((m_strRoot + "sys/class/net").c_str()))
        {
            while (const dirent* pEntry = readdir(pDir))
                if (pEntry->d_name[0] != '.')
                {
                    // Virtual links answer EINVAL: no speed, as over the shell.
                    std::string strSpeed;
                    if (ReadWholeFile(m_strRoot + "sys/class/net/" + pEntry->d_name + "/speed",
                                      strSpeed))
                        snapshot.arrLinkSpeeds.emplace_back(pEntry->d_name, std::move(strSpeed));
                }
            closedir(pDir);
        }

    snapshot.arrFs.clear();
    for (const std::string& strMount : request.arrMountPoints)
    {
        CRawFs fs;
        fs.strMountPoint = strMount;
        struct statvfs st
        {
        };
        // Drops the mount's leading '/' since the root already ends in one: root "/host/" with
        // mount "/data" gives "/host/data". A failed statvfs still appends the entry with bValid
        // false, keeping request order.
        if (statvfs((m_strRoot + strMount.substr(strMount.starts_with('/') ? 1 : 0)).c_str(),
                    &st) == 0)
        {
            fs.bValid = true;
            fs.stats = {st.f_blocks, st.f_bfree, st.f_bavail, st.f_frsize};
        }
        snapshot.arrFs.push_back(std::move(fs));
    }

    // Failures while reading processes never fail the collection.
    ReadProcesses(request, snapshot);
    return ERROR_SUCCESS;
}

// Every pid directory is counted each time. Pids are gathered from the directory only when
// processes are requested and no explicit pids were given.
void CLocalSource::ReadProcesses(const CCollectRequest& request, CRawSnapshot& snapshot)
{
    snapshot.arrProcesses.clear();
    snapshot.nProcessCount = 0;
    std::vector<int> arrAll;
    if (DIR* pDir = opendir((m_strRoot + "proc").c_str()))
    {
        while (const dirent* pEntry = readdir(pDir))
            if (IsPidName(pEntry->d_name))
            {
                ++snapshot.nProcessCount;
                if (request.bProcesses && request.arrPids.empty())
                    arrAll.push_back(std::atoi(pEntry->d_name));
            }
        closedir(pDir);
    }
    if (!request.bProcesses)
        return;
    const std::vector<int>& arrPids = request.arrPids.empty() ? arrAll : request.arrPids;
    snapshot.arrProcesses.reserve(arrPids.size());
    std::string strDir;
    for (int nPid : arrPids)
    {
        CRawProcess proc;
        proc.nPid = nPid;
        strDir = m_strRoot + "proc/" + std::to_string(nPid) + "/";
        // Once stat is read, failures of the optional files leave their texts empty but keep the
        // entry.
        if (!ReadWholeFile(strDir + "stat", proc.strStat))
            continue; // ended
        if (request.bProcStatus)
            ReadWholeFile(strDir + "status", proc.strStatus);
        if (request.bProcStatm)
            ReadWholeFile(strDir + "statm", proc.strStatm);
        if (request.bProcIo)
            ReadWholeFile(strDir + "io", proc.strIo);
        // Stays -1 when the fd directory is unreadable.
        if (request.bProcFd)
            proc.nFdCount = CountDirEntries(strDir + "fd");
        snapshot.arrProcesses.push_back(std::move(proc));
    }
}

} // namespace qv::pdh

namespace qv::pdh
{

// Every read is best effort and leaves its text empty on failure; the call always returns success.
// The root's birth time is set only when statx reports STATX_BTIME in its mask.
std::uint32_t CLocalSource::ReadRegistryTexts(CRegistryTexts& texts, std::string& /*strError*/)
{
    ReadWholeFile(m_strRoot + "etc/os-release", texts.strOsRelease);
    ReadWholeFile(m_strRoot + "proc/sys/kernel/osrelease", texts.strKernelRelease);
    ReadWholeFile(m_strRoot + "sys/class/dmi/id/bios_date", texts.strBiosDate);
    struct statx st
    {
    };
    texts.strRootBirth.clear();
    if (statx(AT_FDCWD, m_strRoot.c_str(), 0, STATX_BTIME, &st) == 0 &&
        (st.stx_mask & STATX_BTIME) != 0)
        texts.strRootBirth = std::to_string(st.stx_btime.tv_sec);
    return ERROR_SUCCESS;
}

} // namespace qv::pdh
