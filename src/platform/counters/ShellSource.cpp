#include "platform/counters/ShellSource.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/StringFormat.h"
#include "platform/counters/LocalSource.h"
#include "platform/counters/ProcParsers.h"
#include "platform/ssh/SshShell.h"

namespace qv::pdh
{

namespace
{

constexpr const char* s_szSystemFiles = "/proc/stat /proc/meminfo /proc/vmstat /proc/diskstats "
                                        "/proc/net/dev /proc/uptime /proc/loadavg";

struct CSection
{
    std::string_view strName;
    std::string_view strText;
};

// head -v's output: "==> name <==\n" text, and "\n==> name <==\n" before every further file. A
// file that cannot be opened or read (a process that ended, EINVAL of a virtual link's speed)
// leaves an empty section or none, and head goes on with the next file (tail would stop).
std::vector<CSection> SplitSections(std::string_view strOutput)
{
    std::vector<CSection> arr;
    std::size_t nPos = strOutput.starts_with("==> ") ? 0 : strOutput.find("\n==> ");
    if (nPos != std::string_view::npos && nPos != 0)
        ++nPos;
    while (nPos != std::string_view::npos && nPos < strOutput.size())
    {
        const std::size_t nLineEnd = strOutput.find('\n', nPos);
        const std::string_view strLine = strOutput.substr(
            nPos, (nLineEnd == std::string_view::npos ? strOutput.size() : nLineEnd) - nPos);
        std::size_t nNext = nLineEnd == std::string_view::npos ? std::string_view::npos
                                                               : strOutput.find("\n==> ", nLineEnd);
        // A header only if the line ends as one; otherwise keep searching.
        while (nNext != std::string_view::npos)
        {
            const std::size_t nEnd = strOutput.find('\n', nNext + 1);
            const std::string_view strCand = strOutput.substr(
                nNext + 1, (nEnd == std::string_view::npos ? strOutput.size() : nEnd) - nNext - 1);
            if (strCand.ends_with(" <=="))
                break;
            nNext = strOutput.find("\n==> ", nNext + 1);
        }
        if (strLine.starts_with("==> ") && strLine.ends_with(" <==") && strLine.size() >= 8)
        {
            CSection section;
            section.strName = strLine.substr(4, strLine.size() - 8);
            const std::size_t nStart =
                nLineEnd == std::string_view::npos ? strOutput.size() : nLineEnd + 1;
            const std::size_t nStop = nNext == std::string_view::npos ? strOutput.size() : nNext;
            section.strText = nStop > nStart ? strOutput.substr(nStart, nStop - nStart) : "";
            arr.push_back(section);
        }
        nPos = nNext == std::string_view::npos ? nNext : nNext + 1;
    }
    return arr;
}

int ParsePidPath(std::string_view strPath, std::string_view& strFile)
{
    // /proc/<pid>/<file>
    if (!strPath.starts_with("/proc/"))
        return -1;
    strPath.remove_prefix(6);
    const std::size_t nSlash = strPath.find('/');
    if (nSlash == std::string_view::npos || nSlash == 0)
        return -1;
    int nPid = 0;
    for (char c : strPath.substr(0, nSlash))
    {
        if (c < '0' || c > '9')
            return -1;
        nPid = nPid * 10 + (c - '0');
    }
    strFile = strPath.substr(nSlash + 1);
    return nPid;
}

// The processes' directories a request names: all, or the pids asked for.
std::vector<std::string> ProcessDirs(const CCollectRequest& request)
{
    std::vector<std::string> arrDirs;
    if (request.arrPids.empty())
        arrDirs.emplace_back("/proc/[0-9]*");
    for (int nPid : request.arrPids)
        arrDirs.push_back("/proc/" + std::to_string(nPid));
    return arrDirs;
}

// The fd directories of those processes, joined with cSeparator.
std::string FdDirs(const CCollectRequest& request, char cSeparator)
{
    std::string strDirs;
    for (const std::string& strDir : ProcessDirs(request))
    {
        if (!strDirs.empty())
            strDirs += cSeparator;
        strDirs.append(strDir).append("/fd");
    }
    return strDirs;
}

// " PATH..." of the link speeds and the processes' files a request asks for.
void AppendOptionalFiles(const CCollectRequest& request, std::string& strFiles)
{
    if (request.bLinkSpeeds)
        strFiles += " /sys/class/net/*/speed";
    if (!request.bProcesses)
        return;
    const std::vector<std::string> arrDirs = ProcessDirs(request);
    const char* arrFiles[] = {"stat", request.bProcStatus ? "status" : nullptr,
                              request.bProcStatm ? "statm" : nullptr,
                              request.bProcIo ? "io" : nullptr};
    for (const char* szFile : arrFiles)
        if (szFile != nullptr)
            for (const std::string& strDir : arrDirs)
                strFiles.append(" ").append(strDir).append("/").append(szFile);
}

} // namespace

std::string BuildReadItems(const CCollectRequest& request, bool bSlowParts)
{
    if (bSlowParts && !request.arrMountPoints.empty())
        return {};
    // Only the lines the parsers read are sent (four of /proc/vmstat's hundred and more).
    std::string strItems = "/proc/stat=";
    strItems.append(STAT_KEYS).append(" /proc/meminfo=").append(MEMINFO_KEYS);
    strItems.append(" /proc/vmstat=").append(VMSTAT_KEYS);
    strItems += " /proc/diskstats /proc/net/dev /proc/uptime /proc/loadavg @count";
    if (bSlowParts)
        strItems += " /proc/self/mountinfo @block";
    AppendOptionalFiles(request, strItems);
    if (request.bProcesses && request.bProcFd)
        strItems += " @fd=" + FdDirs(request, ',');
    return strItems;
}

std::string BuildCollectScript(const CCollectRequest& request, bool bSlowParts, bool bBash)
{
    std::string strFiles = s_szSystemFiles;
    if (bSlowParts)
        strFiles += " /proc/self/mountinfo";
    AppendOptionalFiles(request, strFiles);
    // Under bash the transport's qv_cat reads each file with the read built-in, so printing them
    // starts no process on the host; another sh prints them all with one head.
    std::string strScript;
    if (bBash && !request.bProcesses)
        // bash's standard output is line-buffered: each printf of a file would be a write per
        // line, and every write wakes sshd for a packet of its own. So the answer goes out as one
        // text padded to whole 4 KB blocks, which the C library writes in one go. (Appending
        // copies the whole text in bash, hence not for the hundreds of files of a process list.)
        strScript = "{ o=; for f in " + strFiles +
                    "; do x=; IFS= read -r -d '' x <\"$f\"; o+=\"\n==> $f <==\n$x\"; done\n"
                    "set -- /proc/[0-9]*; o+=\"\n==> @count <==\n$#\n\"\n"
                    "printf -v p '%*s' $((4095 - (${#o} + 4095) % 4096)) ''; printf '%s' \"$o$p\"; "
                    "} 2>/dev/null\n";
    else
    {
        if (bBash)
            strScript = "for f in " + strFiles +
                        "; do printf '\\n==> %s <==\\n' \"$f\"; qv_cat \"$f\" 2>/dev/null; done\n";
        else
            strScript = "head -v -c 67108864 -- " + strFiles + " 2>/dev/null\n";
        // Shell built-ins only from here on, except stat -f: no further process on the host.
        strScript += "printf '\\n==> @count <==\\n'; set -- /proc/[0-9]*; echo $#\n";
    }
    if (bSlowParts)
        strScript += "printf '\\n==> @block <==\\n'; echo /sys/block/*\n";
    if (bSlowParts && !request.arrMountPoints.empty())
    {
        strScript += "printf '\\n==> @statvfs <==\\n'; stat -f -c '%b %f %a %S %n' --";
        for (const std::string& strMount : request.arrMountPoints)
            strScript.append(" ").append(ssh::ShellQuote(strMount));
        strScript += " 2>/dev/null\n";
    }
    if (request.bProcesses && request.bProcFd)
        strScript += "printf '\\n==> @fd <==\\n'; for d in " + FdDirs(request, ' ') +
                     "; do set -- $d/*; if [ -e \"$1\" ]; then echo \"${d%/fd} $#\"; "
                     "else echo \"${d%/fd} 0\"; fi; done\n";
    return strScript;
}

bool ParseCollectOutput(const std::string& strOutput, const CCollectRequest& request,
                        CRawSnapshot& snapshot, std::string& strError)
{
    struct CFileSlot
    {
        std::string_view strName;
        std::string* pText;
    };
    const CFileSlot arrSlots[] = {
        {"/proc/stat", &snapshot.strStat},       {"/proc/meminfo", &snapshot.strMemInfo},
        {"/proc/vmstat", &snapshot.strVmStat},   {"/proc/diskstats", &snapshot.strDiskStats},
        {"/proc/net/dev", &snapshot.strNetDev},  {"/proc/uptime", &snapshot.strUptime},
        {"/proc/loadavg", &snapshot.strLoadAvg}, {"/proc/self/mountinfo", &snapshot.strMountInfo},
    };
    for (const CFileSlot& slot : arrSlots)
        slot.pText->clear();
    snapshot.arrBlockDevices.clear();
    snapshot.arrLinkSpeeds.clear();
    snapshot.arrFs.clear();
    snapshot.arrProcesses.clear();
    snapshot.nProcessCount = -1;

    std::vector<std::pair<int, std::size_t>> arrPidIndex; // pid -> index in arrProcesses
    auto FindProcess = [&](int nPid) -> CRawProcess&
    {
        for (auto it = arrPidIndex.rbegin(); it != arrPidIndex.rend(); ++it)
            if (it->first == nPid)
                return snapshot.arrProcesses[it->second];
        arrPidIndex.emplace_back(nPid, snapshot.arrProcesses.size());
        snapshot.arrProcesses.emplace_back();
        snapshot.arrProcesses.back().nPid = nPid;
        return snapshot.arrProcesses.back();
    };

    for (const CSection& section : SplitSections(strOutput))
    {
        bool bDone = false;
        for (const CFileSlot& slot : arrSlots)
            if (section.strName == slot.strName)
            {
                *slot.pText = std::string(section.strText);
                bDone = true;
                break;
            }
        if (bDone)
            continue;
        std::string_view strFile;
        if (section.strName.starts_with("/sys/class/net/") && section.strName.ends_with("/speed"))
        {
            std::string_view strIf = section.strName.substr(15);
            strIf.remove_suffix(6);
            if (!section.strText.empty()) // EINVAL of a virtual link: no speed
                snapshot.arrLinkSpeeds.emplace_back(std::string(strIf),
                                                    std::string(section.strText));
        }
        else if (const int nPid = ParsePidPath(section.strName, strFile); nPid > 0)
        {
            if (strFile == "stat")
                FindProcess(nPid).strStat = std::string(section.strText);
            else if (strFile == "status")
                FindProcess(nPid).strStatus = std::string(section.strText);
            else if (strFile == "statm")
                FindProcess(nPid).strStatm = std::string(section.strText);
            else if (strFile == "io")
                FindProcess(nPid).strIo = std::string(section.strText);
        }
        else if (section.strName == "@count")
            snapshot.nProcessCount = std::atoi(std::string(section.strText).c_str());
        else if (section.strName == "@block")
        {
            for (const std::string& strPath : Split(Trim(std::string(section.strText)), " "))
                if (strPath.starts_with("/sys/block/") && strPath != "/sys/block/*")
                    snapshot.arrBlockDevices.push_back(strPath.substr(11));
        }
        else if (section.strName == "@statvfs")
        {
            std::string_view strRest = section.strText;
            while (!strRest.empty())
            {
                const std::size_t nEnd = strRest.find('\n');
                const std::string_view strLine = strRest.substr(0, nEnd);
                strRest = nEnd == std::string_view::npos ? "" : strRest.substr(nEnd + 1);
                // "blocks bfree bavail frsize mountpoint" (the mount point may hold spaces)
                std::size_t nSpace = std::string_view::npos;
                for (std::size_t i = 0, nFrom = 0; i < 4; ++i, nFrom = nSpace + 1)
                    if ((nSpace = strLine.find(' ', nFrom)) == std::string_view::npos)
                        break;
                if (nSpace == std::string_view::npos)
                    continue;
                CRawFs fs;
                std::string strIgnored;
                fs.strMountPoint = std::string(strLine.substr(nSpace + 1));
                fs.bValid = ParseStatfsLine(strLine.substr(0, nSpace), fs.stats, strIgnored);
                snapshot.arrFs.push_back(std::move(fs));
            }
        }
        else if (section.strName == "@fd")
        {
            for (const std::string& strLine : Split(std::string(section.strText), "\n"))
            {
                const auto arr = Split(strLine, " ");
                std::string_view strIgnored;
                if (arr.size() == 2)
                    if (const int nPid = ParsePidPath(arr[0] + "/", strIgnored); nPid > 0)
                        FindProcess(nPid).nFdCount = std::atoi(arr[1].c_str());
            }
        }
    }
    if (snapshot.strStat.empty() || snapshot.nProcessCount < 0)
    {
        strError = Format("collection output of %d bytes lacks /proc/stat or the process count",
                          static_cast<int>(strOutput.size()));
        return false;
    }
    // A process whose stat vanished ended while the files were printed.
    std::erase_if(snapshot.arrProcesses, [](const CRawProcess& p) { return p.strStat.empty(); });
    (void)request;
    return true;
}

CShellSource::CShellSource(std::unique_ptr<IShellRunner> pRunner) : m_pRunner(std::move(pRunner)) {}

std::uint32_t CShellSource::Connect(std::string& strError)
{
    PDH_STATUS nStatus = m_pRunner->Open(strError);
    if (nStatus != ERROR_SUCCESS)
        return nStatus;
    // Once per session: is the host's shell bash (see BuildCollectScript), and the unit of
    // statm (64 KB pages exist on some 64-bit ARM kernels).
    std::string strOutput;
    nStatus = m_pRunner->Run("printf '%s\\n' \"${BASH_VERSION:-}\"; getconf PAGESIZE 2>/dev/null",
                             strOutput, strError);
    if (nStatus == ERROR_SUCCESS)
    {
        const auto arrLines = Split(strOutput, "\n");
        m_bBash = !arrLines.empty() && !Trim(arrLines[0]).empty();
        if (arrLines.size() >= 2 && std::atoi(arrLines[1].c_str()) > 0)
            m_nPageSize = static_cast<std::uint64_t>(std::atoi(arrLines[1].c_str()));
    }
    return nStatus;
}

std::uint32_t CShellSource::Collect(const CCollectRequest& request, CRawSnapshot& snapshot,
                                    std::string& strError)
{
    const std::int64_t nStart = MonotonicNowNs();
    // Free space needs a process on the host (stat -f), which costs the host more than all the
    // rest of a collection, and the mount table and block devices hardly ever change: these slow
    // parts are fetched when the mount points asked for change or the last answer is
    // SLOW_PARTS_REFRESH_NS old; the collections in between repeat that answer. A request that
    // asks for no free space (the process list's) changes nothing here.
    const bool bSlowParts =
        m_nSlowTimeNs == 0 ||
        (!request.arrMountPoints.empty() && request.arrMountPoints != m_arrFsMounts) ||
        nStart - m_nSlowTimeNs >= SLOW_PARTS_REFRESH_NS;
    // The file reader where the host has one: the same output at a fraction of the shell's cost.
    PDH_STATUS nStatus = ERROR_SUCCESS;
    m_strItems = BuildReadItems(request, bSlowParts);
    if (m_strItems.empty() || !m_pRunner->Read(m_strItems, m_strOutput, nStatus, strError))
    {
        m_strScript = BuildCollectScript(request, bSlowParts, m_bBash);
        nStatus = m_pRunner->Run(m_strScript, m_strOutput, strError);
    }
    // The host's files were read somewhere within the round trip: take its middle.
    snapshot.nMonotonicNs = nStart + (MonotonicNowNs() - nStart) / 2;
    if (nStatus != ERROR_SUCCESS)
        return nStatus;
    if (!ParseCollectOutput(m_strOutput, request, snapshot, strError))
        return PDH_NO_DATA;
    snapshot.nPageSize = m_nPageSize;
    if (bSlowParts)
    {
        m_arrFsMounts = request.arrMountPoints;
        m_arrFs = snapshot.arrFs;
        m_strMountInfo = snapshot.strMountInfo;
        m_arrBlockDevices = snapshot.arrBlockDevices;
        m_nSlowTimeNs = nStart;
    }
    else
    {
        snapshot.arrFs = m_arrFs;
        snapshot.strMountInfo = m_strMountInfo;
        snapshot.arrBlockDevices = m_arrBlockDevices;
    }
    return ERROR_SUCCESS;
}

PDH_STATUS CLocalShellRunner::Open(std::string& /*strError*/)
{
    return ERROR_SUCCESS;
}

PDH_STATUS CLocalShellRunner::Run(const std::string& strScript, std::string& strOutput,
                                  std::string& strError)
{
    strOutput.clear();
    // The transport defines qv_cat in its bash sessions; so does this runner.
    const std::string strPrelude =
        m_strShell.find("bash") == std::string::npos
            ? std::string()
            : "qv_cat() { local f x; for f in \"$@\"; do x=; IFS= read -r -d '' x <\"$f\"; "
              "printf '%s' \"$x\"; done; }\n";
    FILE* pPipe =
        popen((m_strShell + " -c " + ssh::ShellQuote(strPrelude + strScript)).c_str(), "r");
    if (pPipe == nullptr)
    {
        strError = Format("%s: %s", m_strShell.c_str(), std::strerror(errno));
        return PDH_CSTATUS_NO_MACHINE;
    }
    char arrBuffer[65536];
    std::size_t n = 0;
    while ((n = fread(arrBuffer, 1, sizeof(arrBuffer), pPipe)) > 0)
        strOutput.append(arrBuffer, n);
    const int nExit = pclose(pPipe);
    if (nExit == -1)
    {
        strError = m_strShell + ": wait failed";
        return PDH_CSTATUS_NO_MACHINE;
    }
    return ERROR_SUCCESS;
}

bool CLocalShellRunner::Read(const std::string& strItems, std::string& strOutput,
                             PDH_STATUS& nStatus, std::string& strError)
{
    if (!m_bReader)
        return false;
    ++m_nReads;
    // The program and one request on perl's standard input, as the transport sends them.
    const std::string strId = "QV-LOCAL-END";
    const std::string strInput =
        std::string(ssh::FileReaderProgram()) + "\n" + strId + " " + strItems + "\n";
    nStatus =
        Run("LC_ALL=C perl -e 'eval <STDIN>' <<'QV_INPUT_END'\n" + strInput + "QV_INPUT_END\n",
            strOutput, strError);
    const std::string strEnd = "\n" + strId + "\n";
    if (nStatus == ERROR_SUCCESS && !strOutput.ends_with(strEnd))
    {
        strError = "the reader's answer lacks its end";
        nStatus = PDH_NO_DATA;
    }
    if (nStatus == ERROR_SUCCESS)
        strOutput.resize(strOutput.size() - strEnd.size());
    return true;
}

} // namespace qv::pdh

namespace qv::pdh
{

std::uint32_t CShellSource::ReadRegistryTexts(CRegistryTexts& texts, std::string& strError)
{
    const std::string strScript =
        "head -v -c 67108864 -- /etc/os-release /proc/sys/kernel/osrelease "
        "/sys/class/dmi/id/bios_date "
        "2>/dev/null\nprintf '\\n==> @birth <==\\n'; stat -c %W / 2>/dev/null\n";
    std::string strOutput;
    const PDH_STATUS nStatus = m_pRunner->Run(strScript, strOutput, strError);
    if (nStatus != ERROR_SUCCESS)
        return nStatus;
    texts = CRegistryTexts();
    for (const CSection& section : SplitSections(strOutput))
    {
        if (section.strName == "/etc/os-release")
            texts.strOsRelease = std::string(section.strText);
        else if (section.strName == "/proc/sys/kernel/osrelease")
            texts.strKernelRelease = std::string(section.strText);
        else if (section.strName == "/sys/class/dmi/id/bios_date")
            texts.strBiosDate = std::string(section.strText);
        else if (section.strName == "@birth")
            texts.strRootBirth = std::string(section.strText);
    }
    return ERROR_SUCCESS;
}

} // namespace qv::pdh
