/*
 * Runs a fixed shell script on a host and turns its NUL-delimited output back into typed data.
 * HelperArguments or HelperCommand starts the script, and EncodeRequest frames a request for its
 * standard input. CHelperReader then splits the byte stream into tagged records, chunk by chunk.
 * CollectProcesses, LogicalDiskRoots and the drive and pattern helpers turn those records and
 * query conditions into processes, disk indexes and find patterns. Disk indexes link mount points
 * to "C:".."Z:" by their position in the LogicalDisk list.
 */
#include "platform/wmi/WmiHelper.h"

#include <algorithm>
#include <map>

#include "common/StringFormat.h"
#include "platform/counters/ProcParsers.h"
#include "platform/counters/Sample.h"
#include "platform/ssh/SshShell.h"

namespace qv::wmi
{
// $0 is the helper's name, $1.. the request's fields as xargs read them. Only printf, test and
// the named tools see the fields, always as single quoted-parameter arguments, never as code.
const char* const kHelperScript = R"QVSH(export LC_ALL=C
printf '@qv-helper\0'
op=$1
shift
num() {
    case $1 in '' | *[!0-9]*) return 1 ;; esac
}
# Whether process $pid is still the one that started at $st: ended (gone or a zombie) and a
# new process under the same id both fail. The start time is field 22 of stat, counted after
# the last parenthesis, since the name in between may hold blanks and parentheses.
alive() {
    s=$(cat "/proc/$pid/stat" 2>/dev/null) || return 1
    s=${s##*[)]}
    set -f
    set -- $s
    set +f
    case $1 in Z | X | x) return 1 ;; esac
    [ "${20}" = "$st" ]
}
case $op in
connect)
    printf 'M\0'
    cat /proc/self/mountinfo
    printf '\0S\0'
    cat /proc/diskstats
    printf '\0'
    ;;
find)
    t=$1 p=$2 d=$3
    shift 3
    case $t in f | d) ;; *) t= ;; esac
    if [ -z "$t" ] || ! num "$d"; then
        printf 'E\0bad find request\0'
    else
        for r do
            case $r in
            /*)
                printf 'R\0%s\0' "$r"
                find "$r" -maxdepth "$d" -xdev -type "$t" -name "$p" \
                    -exec stat --printf 'F\0%s\0%W\0%Y\0%X\0%n\0' -- {} + 2>/dev/null
                ;;
            esac
        done
    fi
    ;;
procs)
    printf 'H\0%s\0%s\0' "$(sed -n 's/^btime //p' /proc/stat)" "$(getconf CLK_TCK)"
    if [ $# -eq 0 ]; then
        set -- /proc/[0-9]*
    else
        for q do
            shift
            if num "$q"; then set -- "$@" "/proc/$q"; fi
        done
    fi
    printf '@stat\0'
    for q do printf '%s/stat\0' "$q"; done | xargs -0 -r grep -s -H -z ''
    printf '@status\0'
    for q do printf '%s/status\0' "$q"; done |
        xargs -0 -r grep -s -H -E '^Vm(RSS|HWM):' | tr '\n' '\000'
    for q do printf '%s/exe\0' "$q"; done |
        xargs -0 -r sh -c 'exec find "$@" -maxdepth 0 -printf "X\\0%p\\0%l\\0"' qv-exe 2>/dev/null
    ;;
kill)
    pid=$1 st=$2 n=$3
    if ! num "$pid" || ! num "$st" || ! num "$n"; then
        printf 'K\0bad\0\0'
    elif ! alive; then
        printf 'K\0missing\0\0'
    elif ! e=$(kill -TERM "$pid" 2>&1); then
        if alive; then printf 'K\0error\0%s\0' "$e"; else printf 'K\0done\0\0'; fi
    else
        i=0
        while [ "$i" -lt "$n" ] && alive; do
            sleep 0.1
            i=$((i + 1))
        done
        if alive; then
            kill -KILL "$pid" 2>/dev/null
            i=0
            while [ "$i" -lt 50 ] && alive; do
                sleep 0.1
                i=$((i + 1))
            done
        fi
        if alive; then printf 'K\0alive\0\0'; else printf 'K\0done\0\0'; fi
    fi
    ;;
delete)
    k=$1 p=$2
    case $k in f | d) ;; *) k= ;; esac
    case $p in /*) ;; *) k= ;; esac
    if [ -z "$k" ]; then
        printf 'D\0bad\0\0'
    elif { [ -e "$p" ] || [ -h "$p" ]; } &&
        { [ -h "$p" ] || { [ "$k" = f ] && [ ! -f "$p" ]; } || { [ "$k" = d ] && [ ! -d "$p" ]; }; }; then
        printf 'D\0kind\0\0'
    elif [ "$k" = f ] && ! e=$(rm -- "$p" 2>&1); then
        printf 'D\0error\0%s\0' "$e"
    elif [ "$k" = d ] && ! e=$(rmdir -- "$p" 2>&1); then
        printf 'D\0error\0%s\0' "$e"
    else
        printf 'D\0done\0\0'
    fi
    ;;
*)
    printf 'E\0unknown operation\0'
    ;;
esac
printf 'Z\0'
)QVSH";

namespace
{
// Becomes the script's $0, so xargs places the request fields at $1 onward.
constexpr const char* kHelperName = "qv-helper";

// Gives the number of fields that follow each tag in the helper output. SIZE_MAX marks an unknown
// tag, which the reader treats as malformed output. Z takes none.
size_t FieldCount(std::string_view strTag)
{
    static constexpr struct
    {
        const char* pszTag;
        size_t nFields;
    } s_arrTags[] = {
        {"M", 1}, {"S", 1}, {"R", 1}, {"F", 5}, {"H", 2},
        {"X", 2}, {"K", 2}, {"D", 2}, {"E", 1}, {"Z", 0},
    };
    for (const auto& row : s_arrTags)
        if (strTag == row.pszTag)
            return row.nFields;
    return SIZE_MAX;
}

// Accepts only a non-empty run of ASCII digits, with no sign or blanks. An empty input fails.
bool ToUInt(std::string_view str, uint64_t& nValue)
{
    nValue = 0;
    if (str.empty())
        return false;
    for (char c : str)
    {
        if (c < '0' || c > '9')
            return false;
        nValue = nValue * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

// "/proc/123/stat:TEXT" -> 123 and TEXT; -1 for anything else.
int SplitProcItem(std::string_view strItem, std::string_view strFile, std::string_view& strText)
{
    // This is the grep -H prefix on section items. Any other text is rejected with −1.
    if (!strItem.starts_with("/proc/"))
        return -1;
    strItem.remove_prefix(6);
    const size_t nSlash = strItem.find('/');
    uint64_t nPid = 0;
    // The limit keeps the later cast to int non-negative, so −1 stays distinct as the failure
    // value.
    if (nSlash == std::string_view::npos || !ToUInt(strItem.substr(0, nSlash), nPid) ||
        nPid > 0x7FFFFFFF)
        return -1;
    strItem.remove_prefix(nSlash + 1);
    // The colon must follow the file name directly, so "/proc/1/status:..." is rejected when
    // strFile is "stat". Then "/proc/123/stat:1 (a) S" gives 123 and "1 (a) S".
    if (!strItem.starts_with(strFile) || strItem.size() <= strFile.size() ||
        strItem[strFile.size()] != ':')
        return -1;
    strText = strItem.substr(strFile.size() + 1);
    return static_cast<int>(nPid);
}
} // namespace

// xargs reads the NUL-terminated request from standard input and appends each field as one
// argument after kHelperName.
std::vector<std::string> HelperArguments()
{
    return {"xargs", "-0", "sh", "-c", kHelperScript, kHelperName};
}

std::string HelperCommand()
{
    // exec replaces the remote login shell with xargs, so the script's output is the last thing
    // that shell writes.
    return std::string("exec xargs -0 sh -c ") + ssh::ShellQuote(kHelperScript) + " " + kHelperName;
}

// Every field gets a terminating NUL, including the last one, as xargs -0 expects. An empty vector
// gives an empty request.
std::string EncodeRequest(const std::vector<std::string>& arrFields)
{
    std::string str;
    for (const std::string& strField : arrFields)
    {
        str += strField;
        str += '\0';
    }
    return str;
}

void CHelperReader::Feed(std::string_view strChunk, std::vector<CHelperRecord>& arrRecords)
{
    // Once Z or a malformed field has been seen, the rest of the input is ignored, including the
    // rest of this chunk.
    while (!strChunk.empty() && !m_bEnded && !m_bMalformed)
    {
        const size_t nNul = strChunk.find('\0');
        if (nNul == std::string_view::npos)
        {
            // A field without its NUL yet is kept in m_strField and finished by a later Feed call.
            m_strField.append(strChunk);
            return;
        }
        m_strField.append(strChunk.substr(0, nNul));
        strChunk.remove_prefix(nNul + 1);
        std::string strField;
        // The swap hands the finished field to Field and leaves m_strField empty for the next one.
        strField.swap(m_strField);
        Field(std::move(strField), arrRecords);
    }
}

// This is a state machine that runs until a start field is seen, then collects tagged records,
// then reads items of @stat/@status sections. It ends at Z or at the first unknown tag.
void CHelperReader::Field(std::string&& strField, std::vector<CHelperRecord>& arrRecords)
{
    if (!m_bStarted)
    {
        // ends_with lets the start marker follow shell start-up output that has no NUL of its own.
        // Every field before the marker is dropped.
        m_bStarted = strField.ends_with(kHelperStart);
        return;
    }
    if (m_bInRecord)
    {
        m_record.arrFields.push_back(std::move(strField));
        // A record is emitted only when it has exactly the number of fields FieldCount gave for
        // its tag. So consumers may index arrFields up to that count.
        if (m_record.arrFields.size() == m_nWanted)
        {
            m_bInRecord = false;
            arrRecords.push_back(std::move(m_record));
            m_record = CHelperRecord();
        }
        return;
    }
    // Items of a section are paths under /proc; a tag never starts with a slash.
    if (!m_strSection.empty() && strField.starts_with("/"))
    {
        // Each section item becomes a one-field record tagged with the section name, such as
        // "@stat" with "/proc/7/stat:TEXT".
        arrRecords.push_back({m_strSection, {std::move(strField)}});
        return;
    }
    // Any field that is not a path ends the current section before it is read as a tag.
    m_strSection.clear();
    if (strField == "@stat" || strField == "@status")
    {
        m_strSection = std::move(strField);
        return;
    }
    const size_t nWanted = FieldCount(strField);
    if (nWanted == SIZE_MAX)
    {
        m_bMalformed = true;
        return;
    }
    // Z has no fields, so it must end the stream here rather than open a record that could never
    // fill.
    if (strField == "Z")
    {
        m_bEnded = true;
        return;
    }
    m_record.strTag = std::move(strField);
    m_nWanted = nWanted;
    m_bInRecord = true;
}

std::string EscapeFindPattern(std::string_view str)
{
    std::string strOut;
    for (char c : str)
    {
        if (c == '\\' || c == '*' || c == '?' || c == '[')
            strOut += '\\';
        strOut += c;
    }
    return strOut;
}

std::string NamePatternFor(const CWqlQuery& query, bool bDirectories)
{
    const std::string* pFileName = nullptr;
    const std::string* pExtension = nullptr;
    // Only the first FileName and the first Extension condition count. The pointers refer into
    // query and are used only within this call.
    for (const CWqlCondition& condition : query.arrWhere)
    {
        if (EqualsNoCase(condition.strProperty, "FileName") && !pFileName)
            pFileName = &condition.strValue;
        else if (EqualsNoCase(condition.strProperty, "Extension") && !pExtension)
            pExtension = &condition.strValue;
    }
    if (bDirectories)
        return pFileName ? EscapeFindPattern(*pFileName) : "*";
    // The exact test follows on the workstation; the pattern only keeps the walk's output small.
    if (pFileName && pExtension && !pExtension->empty())
        return EscapeFindPattern(*pFileName) + "." + EscapeFindPattern(*pExtension);
    if (pFileName)
        return EscapeFindPattern(*pFileName) + "*";
    // An empty Extension adds nothing to the pattern, since names without a dot have an empty
    // extension.
    if (pExtension && !pExtension->empty())
        return "*." + EscapeFindPattern(*pExtension);
    return "*";
}

void SplitFileName(std::string_view strBase, std::string& strFileName, std::string& strExtension)
{
    // The name is split at the last dot. For example, "a.tar.gz" gives "a.tar" and "gz", ".bashrc"
    // gives "" and "bashrc", and "noext" gives "noext" and "".
    const size_t nDot = strBase.rfind('.');
    if (nDot == std::string_view::npos)
    {
        strFileName = std::string(strBase);
        strExtension.clear();
        return;
    }
    strFileName = std::string(strBase.substr(0, nDot));
    strExtension = std::string(strBase.substr(nDot + 1));
}

bool LogicalDiskRoots(const std::string& strMountInfo, const std::string& strDiskStats,
                      std::vector<std::string>& arrRoots, std::string& strError)
{
    // The list is cleared first, so on a parse failure it is empty and strError holds the parser's
    // message.
    arrRoots.clear();
    std::vector<pdh::CMountInfo> arrMounts;
    std::vector<pdh::CDiskStats> arrDisks;
    if (!pdh::ParseMountInfo(strMountInfo, arrMounts, strError) ||
        !pdh::ParseDiskStats(strDiskStats, arrDisks, strError))
        return false;
    std::vector<pdh::CLogicalDisk> arrLogical;
    pdh::SelectLogicalDisks(arrMounts, arrDisks, arrLogical);
    for (const pdh::CLogicalDisk& disk : arrLogical)
        if (disk.strMountPoint.starts_with("/"))
            arrRoots.push_back(disk.strMountPoint);
    return true;
}

std::string DriveLetterFor(size_t nDisk)
{
    // The letters C through Z give 24 drives, so index 23 gives "Z:" and index 24 gives empty.
    if (nDisk >= 24)
        return {};
    return std::string(1, static_cast<char>('C' + nDisk)) + ":";
}

int DiskIndexFor(std::string_view strDrive)
{
    if (strDrive.size() != 2 || strDrive[1] != ':')
        return -1;
    // Clearing bit 0x20 turns an ASCII lowercase letter into uppercase. So "d:" becomes 'D', which
    // gives index 1.
    const char c = static_cast<char>(strDrive[0] & ~0x20);
    if (c < 'C' || c > 'Z')
        return -1;
    return c - 'C';
}

int DiskIndexForPath(const std::vector<std::string>& arrRoots, std::string_view strPath)
{
    int nBest = -1;
    size_t nBestLength = 0;
    for (size_t i = 0; i < arrRoots.size(); ++i)
    {
        const std::string& strRoot = arrRoots[i];
        // A root heads the path only at a component boundary. So "/home" heads "/home/a" and
        // "/home" but not "/homes". "/" heads every absolute path.
        const bool bHeads =
            strPath.starts_with(strRoot) &&
            (strRoot == "/" || strPath.size() == strRoot.size() || strPath[strRoot.size()] == '/');
        // The longest root wins, and ties keep the earlier index. With roots {"/", "/home"},
        // "/home/a" gives 1 and "/homes" gives 0.
        if (bHeads && (nBest < 0 || strRoot.size() > nBestLength))
        {
            nBest = static_cast<int>(i);
            nBestLength = strRoot.size();
        }
    }
    return nBest;
}

bool CollectProcesses(const std::vector<CHelperRecord>& arrRecords, CHelperProcesses& processes)
{
    // The output is reset first. Because the maps are ordered by pid, arrProcesses comes out in
    // ascending pid order.
    processes = CHelperProcesses();
    bool bHeader = false;
    std::map<int, CHelperProcess> mapByPid;
    std::map<int, std::string> mapExe;
    std::map<int, std::string> mapStatus;
    for (const CHelperRecord& record : arrRecords)
    {
        std::string_view strText;
        if (record.strTag == "H")
        {
            uint64_t nBoot = 0, nHz = 0;
            // The reader guarantees two fields for H. A non-number or a clock rate of zero rejects
            // the whole reply at once.
            if (!ToUInt(record.arrFields[0], nBoot) || !ToUInt(record.arrFields[1], nHz) ||
                nHz == 0)
                return false;
            processes.timeBoot = static_cast<int64_t>(nBoot);
            processes.nHz = nHz;
            bHeader = true;
        }
        else if (record.strTag == "@stat")
        {
            const int nPid = SplitProcItem(record.arrFields[0], "stat", strText);
            pdh::CPidStat stat;
            std::string strIgnored;
            // A process that ended while it was read leaves a cut or empty text.
            if (nPid < 0 || !pdh::ParsePidStat(strText, stat, strIgnored) || stat.nPid != nPid)
                continue;
            CHelperProcess& process = mapByPid[nPid];
            process.nPid = nPid;
            process.strComm = stat.strComm;
            process.nStartTicks = stat.nStartTime;
            process.nNice = stat.nNice;
            process.nRtPriority = stat.nRtPriority;
        }
        else if (record.strTag == "@status")
        {
            const int nPid = SplitProcItem(record.arrFields[0], "status", strText);
            if (nPid >= 0)
                mapStatus[nPid].append(strText).append("\n");
        }
        else if (record.strTag == "X")
        {
            std::string_view strIgnored;
            // The exe path from find has no ":TEXT" part. Appending ":" lets the same splitter
            // read the pid out of "/proc/N/exe".
            const int nPid = SplitProcItem(record.arrFields[0] + ":", "exe", strIgnored);
            if (nPid >= 0)
                mapExe[nPid] = record.arrFields[1];
        }
    }
    // Status and exe data of a pid without a stat entry are dropped here.
    for (auto& [nPid, process] : mapByPid)
    {
        if (auto it = mapStatus.find(nPid); it != mapStatus.end())
        {
            // The two lines the helper kept, with a Name line for the parser's own check.
            pdh::CPidStatus status;
            std::string strIgnored;
            if (pdh::ParsePidStatus("Name:\t-\n" + it->second, status, strIgnored))
            {
                process.bMemory = status.bHasMemory;
                process.nRssBytes = status.nVmRss;
                process.nHwmBytes = status.nVmHwm;
            }
        }
        if (auto it = mapExe.find(nPid); it != mapExe.end())
            process.strExe = it->second;
        processes.arrProcesses.push_back(std::move(process));
    }
    // The list is filled even when there was no H record. The return value reports only whether
    // that record was seen.
    return bHeader;
}
} // namespace qv::wmi
