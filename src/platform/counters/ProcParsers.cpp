/*
 * Turns the text of procfs files (stat, meminfo, vmstat, diskstats, net/dev, mountinfo, uptime,
 * loadavg and per-process stat, status, io and statm), a statfs summary line and a link-speed text
 * into plain structs. Each parser walks the text with CLineReader, splits lines at blanks with
 * Fields and converts them with ToNumber, which accepts only a whole field. On failure a parser
 * returns false with a message that quotes the offending text through Utf8Truncate. Several
 * parsers also demand one key line, so an empty or unrelated file is rejected.
 */
#include "platform/counters/ProcParsers.h"

#include <charconv>

#include "common/StringFormat.h"
#include "common/Utf8Text.h"

namespace qv::pdh
{

namespace
{

// Splits the text into lines without copying; the last line may lack its newline.
class CLineReader
{
public:
    explicit CLineReader(std::string_view strText) : m_strText(strText) {}
    // Hands out the text from m_nPos up to the next newline (or the end) and moves past that
    // newline. After an unterminated last line m_nPos becomes size()+1, which the >= test still
    // stops. A final newline yields no extra empty line, but blank lines in the middle are
    // returned as empty views.
    bool Next(std::string_view& strLine)
    {
        if (m_nPos >= m_strText.size())
            return false;
        const std::size_t nEnd = m_strText.find('\n', m_nPos);
        const std::size_t nStop = nEnd == std::string_view::npos ? m_strText.size() : nEnd;
        strLine = m_strText.substr(m_nPos, nStop - m_nPos);
        m_nPos = nStop + 1;
        return true;
    }

private:
    // Only a view: the caller's text must outlive the reader and every line it hands out.
    std::string_view m_strText;
    std::size_t m_nPos = 0;
};

// Splits a line at runs of blanks.
std::vector<std::string_view> Fields(std::string_view strLine)
{
    // Leading, trailing and repeated spaces or tabs yield no empty fields, so "  a\t b " gives
    // {"a", "b"}. Other characters such as '\r' stay inside a field. The views point into
    // strLine's text.
    std::vector<std::string_view> arr;
    std::size_t n = 0;
    while (n < strLine.size())
    {
        while (n < strLine.size() && (strLine[n] == ' ' || strLine[n] == '\t'))
            ++n;
        const std::size_t nStart = n;
        while (n < strLine.size() && strLine[n] != ' ' && strLine[n] != '\t')
            ++n;
        if (n > nStart)
            arr.push_back(strLine.substr(nStart, n - nStart));
    }
    return arr;
}

// Succeeds only when from_chars consumed the entire field, so "12kB", an empty field or a leading
// blank fails instead of reading a partial number. For unsigned T a '-' sign is rejected, and a
// value too large for T fails as out of range.
template <typename T> bool ToNumber(std::string_view str, T& n)
{
    const auto [p, ec] = std::from_chars(str.data(), str.data() + str.size(), n);
    return ec == std::errc() && p == str.data() + str.size();
}

std::string Quote(std::string_view str)
{
    return Utf8Truncate(str, 60);
}

// A "Key:   1234 kB" line of /proc/meminfo or /proc/<pid>/status, for the first of the fields
// whose key starts the line: stores the value in bytes and sets pMatched to the field (null when
// no key matches). False, with strError, when the line has no number.
template <class T> struct CKbField
{
    std::string_view strKey;
    // A pointer to a uint64 member of T, so one key table can fill any struct whose fields are of
    // that type.
    std::uint64_t T::*pField;
};

// Keys are tested as prefixes in table order, and the first match decides. The unit field is never
// checked; the second field is multiplied by 1024, so "MemTotal: 24683572 kB" stores 25275977728.
// A line whose key is not in the table is skipped with true and a null pMatched.
template <class T, std::size_t N>
bool ReadKbLine(std::string_view strLine, const CKbField<T> (&arrFields)[N], T& obj,
                const char* pszFile, const CKbField<T>*& pMatched, std::string& strError)
{
    pMatched = nullptr;
    for (const CKbField<T>& field : arrFields)
    {
        if (!strLine.starts_with(field.strKey))
            continue;
        const auto arr = Fields(strLine);
        std::uint64_t n = 0;
        if (arr.size() < 2 || !ToNumber(arr[1], n))
        {
            strError = Format("%s: line '%s' has no number", pszFile, Quote(strLine).c_str());
            return false;
        }
        obj.*field.pField = n * 1024;
        pMatched = &field;
        return true;
    }
    return true;
}

} // namespace

// cpu  2255 34 2290 22625563 6290 127 456 0 0 0
// cpu0 1132 34 1441 11311718 3675 127 438 0 0 0
// btime 1765526400
bool ParseProcStat(std::string_view strText, CProcStat& stat, std::string& strError)
{
    // Resets the output, so counters left unset by a short line or a missing btime read as freshly
    // constructed values.
    stat = CProcStat();
    CLineReader reader(strText);
    std::string_view strLine;
    while (reader.Next(strLine))
    {
        // Matches both the aggregate "cpu" line and per-core lines such as "cpu0".
        if (strLine.starts_with("cpu"))
        {
            const auto arr = Fields(strLine);
            // Kernels before 2.6.11 have no steal column; 2.6 has at least 7 numbers.
            if (arr.size() < 8)
            {
                strError = Format("/proc/stat: line '%s' has %d fields, expected at least 8",
                                  Quote(strLine).c_str(), static_cast<int>(arr.size()));
                return false;
            }
            CCpuTimes cpu;
            // "cpu" becomes the instance "_Total" and "cpu0" becomes "0".
            cpu.strInstance =
                arr[0] == "cpu" ? std::string("_Total") : std::string(arr[0].substr(3));
            // The pointers follow the kernel's column order: user, nice, system, idle, iowait,
            // irq, softirq, steal.
            std::uint64_t* arrFields[] = {&cpu.nUser,   &cpu.nNice, &cpu.nSystem,  &cpu.nIdle,
                                          &cpu.nIowait, &cpu.nIrq,  &cpu.nSoftirq, &cpu.nSteal};
            // Reads at most eight numbers. With exactly eight fields only seven exist, so the
            // steal slot keeps its constructed value; columns past the eighth number are ignored.
            // The sample lines have eleven fields, so all eight are read.
            for (std::size_t i = 0; i < 8 && i + 1 < arr.size(); ++i)
                if (!ToNumber(arr[i + 1], *arrFields[i]))
                {
                    // The reported field number counts the "cpu" label as field 1.
                    strError = Format("/proc/stat: line '%s': field %d is not a number",
                                      Quote(strLine).c_str(), static_cast<int>(i + 2));
                    return false;
                }
            stat.arrCpus.push_back(std::move(cpu));
        }
        else if (strLine.starts_with("btime "))
        {
            const auto arr = Fields(strLine);
            // A malformed or missing btime is not an error; nBootTime simply keeps its reset
            // value.
            if (arr.size() >= 2)
                ToNumber(arr[1], stat.nBootTime);
        }
    }
    // The aggregate line must be the first cpu line. A file with only per-core lines, or with a
    // per-core line before "cpu", fails here.
    if (stat.arrCpus.empty() || stat.arrCpus.front().strInstance != "_Total")
    {
        strError = "/proc/stat: no 'cpu' line";
        return false;
    }
    return true;
}

// MemTotal:       24683572 kB
bool ParseMemInfo(std::string_view strText, CMemInfo& mem, std::string& strError)
{
    mem = CMemInfo();
    static constexpr CKbField<CMemInfo> s_arrFields[] = {
        {"MemTotal:", &CMemInfo::nMemTotal},        {"MemAvailable:", &CMemInfo::nMemAvailable},
        {"Committed_AS:", &CMemInfo::nCommittedAs}, {"CommitLimit:", &CMemInfo::nCommitLimit},
        {"SwapTotal:", &CMemInfo::nSwapTotal},      {"SwapFree:", &CMemInfo::nSwapFree},
    };
    // Only MemTotal and Committed_AS are required; the other four fields keep their reset values
    // when absent.
    bool bTotal = false, bCommitted = false;
    CLineReader reader(strText);
    std::string_view strLine;
    while (reader.Next(strLine))
    {
        const CKbField<CMemInfo>* pField = nullptr;
        if (!ReadKbLine(strLine, s_arrFields, mem, "/proc/meminfo", pField, strError))
            return false;
        // The matched entry is identified by comparing member pointers, not key texts.
        bTotal |= pField && pField->pField == &CMemInfo::nMemTotal;
        bCommitted |= pField && pField->pField == &CMemInfo::nCommittedAs;
    }
    if (!bTotal || !bCommitted)
    {
        strError = "/proc/meminfo: no MemTotal or Committed_AS line";
        return false;
    }
    return true;
}

// pgmajfault 1417
bool ParseVmStat(std::string_view strText, CVmStat& vm, std::string& strError)
{
    vm = CVmStat();
    bool bMajFault = false;
    CLineReader reader(strText);
    std::string_view strLine;
    while (reader.Next(strLine))
    {
        // The key is the text before the first space, and lines without a space are skipped.
        const std::size_t nSpace = strLine.find(' ');
        if (nSpace == std::string_view::npos)
            continue;
        const std::string_view strKey = strLine.substr(0, nSpace);
        std::uint64_t* pField = nullptr;
        if (strKey == "pgfault")
            pField = &vm.nPgFault;
        else if (strKey == "pgmajfault")
            pField = &vm.nPgMajFault, bMajFault = true;
        else if (strKey == "pswpin")
            pField = &vm.nPswpIn;
        else if (strKey == "pswpout")
            pField = &vm.nPswpOut;
        // Everything after the first space must be one number, so a second blank or a trailing
        // field fails the whole parse.
        if (pField != nullptr && !ToNumber(strLine.substr(nSpace + 1), *pField))
        {
            strError = Format("/proc/vmstat: line '%s' has no number", Quote(strLine).c_str());
            return false;
        }
    }
    // Only pgmajfault is required; pgfault, pswpin and pswpout keep their reset values when the
    // kernel omits them.
    if (!bMajFault)
    {
        strError = "/proc/vmstat: no pgmajfault line";
        return false;
    }
    return true;
}

//  254       0 vda 31821 9201 2917506 5067 12399 7286 762200 1949 0 4336 7863 ...
bool ParseDiskStats(std::string_view strText, std::vector<CDiskStats>& arrDisks,
                    std::string& strError)
{
    arrDisks.clear();
    CLineReader reader(strText);
    std::string_view strLine;
    while (reader.Next(strLine))
    {
        const auto arr = Fields(strLine);
        // Blank lines are skipped rather than counted as short lines.
        if (arr.empty())
            continue;
        // Partitions of kernels before 2.6.25 had 4 counters only; every field used is in the
        // first 11 counters since then.
        if (arr.size() < 14)
        {
            strError = Format("/proc/diskstats: line '%s' has %d fields, expected at least 14",
                              Quote(strLine).c_str(), static_cast<int>(arr.size()));
            return false;
        }
        CDiskStats disk;
        // The device name is the third field, after major and minor; in the sample it is "vda"
        // with major 254 and minor 0.
        disk.strName = std::string(arr[2]);
        // The merged counts and the in-flight count are parsed only to validate the line, then
        // dropped.
        std::uint64_t nMergedR = 0, nMergedW = 0, nInFlight = 0;
        // The index mapping is reads, merged reads, sectors read, ms reading, writes, merged
        // writes, sectors written, ms writing, in flight, ms doing I/O. For the sample that gives
        // 31821 reads, 2917506 sectors read and 762200 sectors written. arr[13] is required by the
        // count check but never read.
        const bool bOk = ToNumber(arr[0], disk.nMajor) && ToNumber(arr[1], disk.nMinor) &&
                         ToNumber(arr[3], disk.nReads) && ToNumber(arr[4], nMergedR) &&
                         ToNumber(arr[5], disk.nSectorsRead) && ToNumber(arr[6], disk.nMsReading) &&
                         ToNumber(arr[7], disk.nWrites) && ToNumber(arr[8], nMergedW) &&
                         ToNumber(arr[9], disk.nSectorsWritten) &&
                         ToNumber(arr[10], disk.nMsWriting) && ToNumber(arr[11], nInFlight) &&
                         ToNumber(arr[12], disk.nMsIo);
        if (!bOk)
        {
            strError = Format("/proc/diskstats: line '%s' has a field that is not a number",
                              Quote(strLine).c_str());
            return false;
        }
        arrDisks.push_back(std::move(disk));
    }
    return true;
}

//   eth0: 41660917    1638    0    0    0     0          0         0   100353    1324 ...
bool ParseNetDev(std::string_view strText, std::vector<CNetDevStats>& arrNets,
                 std::string& strError)
{
    arrNets.clear();
    CLineReader reader(strText);
    std::string_view strLine;
    while (reader.Next(strLine))
    {
        // Names may be long enough to touch the numbers ("veth1234abcd:123"): split at the colon.
        const std::size_t nColon = strLine.find(':');
        // Only the two header lines lack a colon; any other line without one would be skipped
        // silently as well.
        if (nColon == std::string_view::npos)
            continue; // the two header lines
        const auto arrName = Fields(strLine.substr(0, nColon));
        const auto arr = Fields(strLine.substr(nColon + 1));
        // The part before the colon must be exactly one field. The message reports the counter
        // count even when it is the name part that failed.
        if (arrName.size() != 1 || arr.size() < 16)
        {
            strError = Format("/proc/net/dev: line '%s' has %d counters, expected 16",
                              Quote(strLine).c_str(), static_cast<int>(arr.size()));
            return false;
        }
        CNetDevStats net;
        net.strName = std::string(arrName[0]);
        // Receive bytes and packets are the first two counters, and transmit bytes and packets are
        // the ninth and tenth. The sample eth0 line gives 41660917 and 1638 received, 100353 and
        // 1324 sent.
        if (!ToNumber(arr[0], net.nRxBytes) || !ToNumber(arr[1], net.nRxPackets) ||
            !ToNumber(arr[8], net.nTxBytes) || !ToNumber(arr[9], net.nTxPackets))
        {
            strError = Format("/proc/net/dev: line '%s' has a field that is not a number",
                              Quote(strLine).c_str());
            return false;
        }
        arrNets.push_back(std::move(net));
    }
    return true;
}

// Decodes a backslash followed by three octal digits whose first digit is 0 to 3, so the value
// fits one byte: "\040" becomes a space. A backslash without such digits is copied unchanged.
std::string UnescapeMountField(std::string_view str)
{
    std::string strOut;
    strOut.reserve(str.size());
    for (std::size_t i = 0; i < str.size(); ++i)
    {
        if (str[i] == '\\' && i + 3 < str.size() + 0 && str[i + 1] >= '0' && str[i + 1] <= '3' &&
            str[i + 2] >= '0' && str[i + 2] <= '7' && str[i + 3] >= '0' && str[i + 3] <= '7')
        {
            strOut += static_cast<char>((str[i + 1] - '0') * 64 + (str[i + 2] - '0') * 8 +
                                        (str[i + 3] - '0'));
            i += 3;
        }
        else
            strOut += str[i];
    }
    return strOut;
}

// 22 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw,discard
bool ParseMountInfo(std::string_view strText, std::vector<CMountInfo>& arrMounts,
                    std::string& strError)
{
    arrMounts.clear();
    CLineReader reader(strText);
    std::string_view strLine;
    while (reader.Next(strLine))
    {
        const auto arr = Fields(strLine);
        if (arr.empty())
            continue;
        // Optional fields of variable number sit between the mount options and the "-" separator,
        // so the search starts at the seventh field. In the sample, "shared:1" is at index 6 and
        // "-" at index 7, giving type "ext4" and source "/dev/vda".
        std::size_t nDash = 6;
        while (nDash < arr.size() && arr[nDash] != "-")
            ++nDash;
        // The device number "254:0" is split at its colon into major 254 and minor 0.
        const std::size_t nColon = arr.size() > 2 ? arr[2].find(':') : std::string_view::npos;
        CMountInfo mount;
        // Requires the source field after the type. The super options after it are not needed, and
        // a line without "-" fails because nDash reaches the end.
        if (nDash + 2 >= arr.size() || nColon == std::string_view::npos ||
            !ToNumber(arr[2].substr(0, nColon), mount.nMajor) ||
            !ToNumber(arr[2].substr(nColon + 1), mount.nMinor))
        {
            strError = Format("/proc/self/mountinfo: line '%s' is not 'id parent major:minor root "
                              "mountpoint options ... - type source options'",
                              Quote(strLine).c_str());
            return false;
        }
        mount.strRoot = UnescapeMountField(arr[3]);
        mount.strMountPoint = UnescapeMountField(arr[4]);
        // The filesystem type is copied as-is, while root, mount point and source are unescaped.
        mount.strFsType = std::string(arr[nDash + 1]);
        mount.strSource = UnescapeMountField(arr[nDash + 2]);
        arrMounts.push_back(std::move(mount));
    }
    return true;
}

// 2817.05 5550.38
bool ParseUptime(std::string_view strText, std::uint64_t& nUptimeMs, std::string& strError)
{
    CLineReader reader(strText);
    std::string_view strLine;
    const auto arr = reader.Next(strLine) ? Fields(strLine) : std::vector<std::string_view>();
    // Only the first number is used; the idle time is ignored.
    const std::size_t nDot = arr.empty() ? std::string_view::npos : arr[0].find('.');
    std::uint64_t nSeconds = 0, nHundredths = 0;
    // The fraction must be exactly two digits, so "2817.5" is rejected. "2817.05" gives 2817 *
    // 1000 + 5 * 10 = 2817050 ms.
    if (nDot == std::string_view::npos || !ToNumber(arr[0].substr(0, nDot), nSeconds) ||
        !ToNumber(arr[0].substr(nDot + 1), nHundredths) || arr[0].size() - nDot != 3)
    {
        strError =
            Format("/proc/uptime: '%s' is not 'seconds.hundredths idle'", Quote(strText).c_str());
        return false;
    }
    nUptimeMs = nSeconds * 1000 + nHundredths * 10;
    return true;
}

// 0.08 0.13 0.10 2/215 4242
bool ParseLoadAvg(std::string_view strText, CLoadAvg& load, std::string& strError)
{
    CLineReader reader(strText);
    std::string_view strLine;
    const auto arr = reader.Next(strLine) ? Fields(strLine) : std::vector<std::string_view>();
    // Only the fourth field is read: "2/215" gives 2 runnable out of 215 threads. The load
    // averages and the last pid are ignored.
    const std::size_t nSlash = arr.size() >= 4 ? arr[3].find('/') : std::string_view::npos;
    if (nSlash == std::string_view::npos || !ToNumber(arr[3].substr(0, nSlash), load.nRunnable) ||
        !ToNumber(arr[3].substr(nSlash + 1), load.nThreads))
    {
        strError =
            Format("/proc/loadavg: '%s' has no 'runnable/total' field", Quote(strText).c_str());
        return false;
    }
    return true;
}

// 4242 (tmux: server) S 1 4242 4242 0 -1 4194624 1310 0 0 0 41 35 0 0 20 0 1 0 2688 ...
bool ParsePidStat(std::string_view strText, CPidStat& stat, std::string& strError)
{
    stat = CPidStat();
    // The command name may itself hold spaces and parentheses: it ends at the LAST ')'.
    const std::size_t nOpen = strText.find('(');
    const std::size_t nClose = strText.rfind(')');
    // The pid is the trimmed text before the first '('. For "4242 (tmux: server) S ..." that gives
    // pid 4242 and comm "tmux: server".
    if (nOpen == std::string_view::npos || nClose == std::string_view::npos || nClose < nOpen ||
        !ToNumber(Trim(std::string(strText.substr(0, nOpen))), stat.nPid))
    {
        strError = Format("/proc/<pid>/stat: '%s' has no 'pid (comm)'", Quote(strText).c_str());
        return false;
    }
    stat.strComm = std::string(strText.substr(nOpen + 1, nClose - nOpen - 1));
    std::string_view strRest = strText.substr(nClose + 1);
    // Only the rest of the first line is split, so a trailing newline or extra lines cannot add
    // fields.
    if (const std::size_t nEnd = strRest.find('\n'); nEnd != std::string_view::npos)
        strRest = strRest.substr(0, nEnd);
    const auto arr = Fields(strRest);
    // arr[0] is field 3 (state); field N is arr[N - 3].
    if (arr.size() < 39 || arr[0].size() != 1)
    {
        strError = Format("/proc/%d/stat: %d fields after the name, expected at least 39",
                          stat.nPid, static_cast<int>(arr.size()));
        return false;
    }
    stat.cState = arr[0][0];
    // Reads fields 10, 12, 14, 15, 18, 19, 20, 22, 40 and 41; requiring at least 39 entries is
    // what makes field 41 (arr[38]) exist. The sample gives state 'S', minflt 1310, utime 41,
    // stime 35, priority 20, nice 0, threads 1 and starttime 2688.
    const bool bOk = ToNumber(arr[10 - 3], stat.nMinFlt) && ToNumber(arr[12 - 3], stat.nMajFlt) &&
                     ToNumber(arr[14 - 3], stat.nUtime) && ToNumber(arr[15 - 3], stat.nStime) &&
                     ToNumber(arr[18 - 3], stat.nPriority) && ToNumber(arr[19 - 3], stat.nNice) &&
                     ToNumber(arr[20 - 3], stat.nThreads) &&
                     ToNumber(arr[22 - 3], stat.nStartTime) &&
                     ToNumber(arr[40 - 3], stat.nRtPriority) && ToNumber(arr[41 - 3], stat.nPolicy);
    if (!bOk)
    {
        strError = Format("/proc/%d/stat: a field that is not a number", stat.nPid);
        return false;
    }
    return true;
}

// VmRSS:	    4312 kB
bool ParsePidStatus(std::string_view strText, CPidStatus& status, std::string& strError)
{
    status = CPidStatus();
    static constexpr CKbField<CPidStatus> s_arrFields[] = {
        {"VmHWM:", &CPidStatus::nVmHwm},   {"VmRSS:", &CPidStatus::nVmRss},
        {"VmData:", &CPidStatus::nVmData}, {"VmStk:", &CPidStatus::nVmStk},
        {"VmSwap:", &CPidStatus::nVmSwap},
    };
    CLineReader reader(strText);
    std::string_view strLine;
    bool bName = false;
    while (reader.Next(strLine))
    {
        // A Name line is the only required line; it is what tells a status file apart from other
        // text.
        bName |= strLine.starts_with("Name:");
        // Only lines starting with "Vm" reach the table. Other Vm lines such as VmPeak or VmSize
        // match no key and are skipped without error.
        if (!strLine.starts_with("Vm"))
            continue;
        const CKbField<CPidStatus>* pField = nullptr;
        if (!ReadKbLine(strLine, s_arrFields, status, "/proc/<pid>/status", pField, strError))
            return false;
        // Set when any listed Vm line was present; a status with none of them (as for kernel
        // threads) leaves it false.
        status.bHasMemory |= pField != nullptr;
    }
    if (!bName)
    {
        strError = "/proc/<pid>/status: no Name line";
        return false;
    }
    return true;
}

// rchar: 323934931
bool ParsePidIo(std::string_view strText, CPidIo& io, std::string& strError)
{
    io = CPidIo();
    bool bRchar = false;
    CLineReader reader(strText);
    std::string_view strLine;
    while (reader.Next(strLine))
    {
        const auto arr = Fields(strLine);
        // Only lines of exactly two fields are considered, and the keys are compared with their
        // colon, for example "rchar:" with 323934931.
        if (arr.size() != 2)
            continue;
        std::uint64_t* pField = nullptr;
        if (arr[0] == "rchar:")
            pField = &io.nRchar, bRchar = true;
        else if (arr[0] == "wchar:")
            pField = &io.nWchar;
        else if (arr[0] == "read_bytes:")
            pField = &io.nReadBytes;
        else if (arr[0] == "write_bytes:")
            pField = &io.nWriteBytes;
        if (pField != nullptr && !ToNumber(arr[1], *pField))
        {
            strError = Format("/proc/<pid>/io: line '%s' has no number", Quote(strLine).c_str());
            return false;
        }
    }
    // rchar is the only required key; wchar, read_bytes and write_bytes keep their reset values
    // when absent.
    if (!bRchar)
    {
        strError = "/proc/<pid>/io: no rchar line";
        return false;
    }
    return true;
}

// 2923 412 384 5 0 85 0: size resident shared text lib data dt
bool ParsePidStatm(std::string_view strText, CPidStatm& statm, std::string& strError)
{
    const std::size_t nEnd = strText.find('\n');
    // Uses the first line only; when there is no newline, substr with npos takes the whole text.
    const auto arr = Fields(strText.substr(0, nEnd));
    // Reads size, resident, shared, text and data. The lib and dt fields are needed by the count
    // of seven but are not read. The sample gives 2923, 412, 384, 5 and 85.
    if (arr.size() < 7 || !ToNumber(arr[0], statm.nSize) || !ToNumber(arr[1], statm.nResident) ||
        !ToNumber(arr[2], statm.nShared) || !ToNumber(arr[3], statm.nText) ||
        !ToNumber(arr[5], statm.nData))
    {
        strError = Format("/proc/<pid>/statm: '%s' is not 7 numbers", Quote(strText).c_str());
        return false;
    }
    return true;
}

// Trims the text first, then returns 0 for anything that is not a non-negative integer: "1000\n"
// gives 1000, while "-1" or "unknown" give 0, the same as a real zero.
std::int64_t ParseLinkSpeedMbps(std::string_view strText)
{
    const std::string strTrim = Trim(std::string(strText));
    std::int64_t n = 0;
    if (!ToNumber(std::string_view(strTrim), n) || n < 0)
        return 0;
    return n;
}

// 6451420 3829118 3812734 4096
bool ParseStatfsLine(std::string_view strText, CFsStats& fs, std::string& strError)
{
    // The line must hold exactly four numbers. The sample gives 6451420 blocks, 3829118 free,
    // 3812734 available and a fragment size of 4096.
    const auto arr = Fields(strText);
    if (arr.size() != 4 || !ToNumber(arr[0], fs.nBlocks) || !ToNumber(arr[1], fs.nBfree) ||
        !ToNumber(arr[2], fs.nBavail) || !ToNumber(arr[3], fs.nFrsize))
    {
        strError =
            Format("statfs: '%s' is not 'blocks bfree bavail frsize'", Quote(strText).c_str());
        return false;
    }
    return true;
}

} // namespace qv::pdh
