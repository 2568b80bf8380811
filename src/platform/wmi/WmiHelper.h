// The helper that does the instrumentation's work on a host: one fixed POSIX sh script, sent as
// constant text, that reads its request as NUL-terminated fields on standard input (through
// `xargs -0`, so no field is ever parsed by a shell) and answers with NUL-terminated records.
// Names travel as bytes from end to end: a line break or a non-UTF-8 byte in a path is part of
// the path, never a record boundary.
//
// Requests (first field the operation):
//   connect                        M mountinfo, S diskstats (for the LogicalDisk list)
//   find TYPE PATTERN DEPTH ROOT.. per root: R root, then F size birth mtime atime path per item
//                                  (TYPE f or d; PATTERN for find -name; DEPTH for -maxdepth)
//   procs [PID...]                 H btime hz, @stat items "/proc/N/stat:TEXT", @status items
//                                  "/proc/N/status:LINE" (VmRSS, VmHWM), X exe-path link
//   kill PID STARTTIME TENTHS      K done|missing|error|alive|bad TEXT: TERM, TENTHS of a second
//                                  for it to end, then KILL; each signal only while the process
//                                  with that id still has that start time
//   delete f|d PATH                D done|missing|kind|error|bad TEXT: rm -- or rmdir --
// Every run starts with the field kHelperStart and ends with Z; a run without Z was cut off.
// E TEXT: the helper refused the request.
// Needs on the host: sh, xargs -0, GNU find, stat --printf with %W, grep -z, sleep with
// fractions (GNU findutils, coreutils and grep: any common distribution).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wmi/Wql.h"

namespace qv::wmi
{
extern const char* const kHelperScript;
inline constexpr const char* kHelperStart = "@qv-helper";

// The helper's argument vector for the workstation, and the command text for a remote user's
// shell (constant but for the quoted script).
std::vector<std::string> HelperArguments();
std::string HelperCommand();

// The request fields, each followed by a NUL byte.
std::string EncodeRequest(const std::vector<std::string>& arrFields);

struct CHelperRecord
{
    std::string strTag;
    std::vector<std::string> arrFields;
};

// Splits the output into records as chunks arrive; a record cut by a chunk's end is completed
// by the next chunk. What comes before the start field is dropped: start-up files of the remote
// user's shell may print text of their own first.
class CHelperReader
{
public:
    // Appends the records the chunk completes.
    void Feed(std::string_view strChunk, std::vector<CHelperRecord>& arrRecords);
    bool Ended() const { return m_bEnded; }
    bool Malformed() const { return m_bMalformed; }

private:
    void Field(std::string&& strField, std::vector<CHelperRecord>& arrRecords);

    std::string m_strField;
    CHelperRecord m_record;
    size_t m_nWanted = 0;
    bool m_bInRecord = false;
    std::string m_strSection; // "@stat", "@status": items follow until a tag
    bool m_bStarted = false;
    bool m_bEnded = false;
    bool m_bMalformed = false;
};

// The find pattern that lets through every name a FileName/Extension condition may match: exact
// parts have find's pattern characters (\ * ? [) escaped, so a name is never read as a pattern.
// bDirectories: folders have no extension, FileName is their whole name.
std::string NamePatternFor(const CWqlQuery& query, bool bDirectories);
std::string EscapeFindPattern(std::string_view str);

// A name split at its last dot, as CIM_DataFile's FileName and Extension are.
void SplitFileName(std::string_view strBase, std::string& strFileName, std::string& strExtension);

// Mount points of the LogicalDisk list the counter service gives for the same texts, in order.
bool LogicalDiskRoots(const std::string& strMountInfo, const std::string& strDiskStats,
                      std::vector<std::string>& arrRoots, std::string& strError);

// "C:" for the first LogicalDisk, "D:" for the second ... "Z:"; empty beyond.
std::string DriveLetterFor(size_t nDisk);
// The position of "C:".."Z:" (either case) in the list; -1 for any other text.
int DiskIndexFor(std::string_view strDrive);
// The LogicalDisk a path lies on by its mount point (the longest that heads it); -1 for none.
int DiskIndexForPath(const std::vector<std::string>& arrRoots, std::string_view strPath);

// One process as the procs request reports it.
struct CHelperProcess
{
    int nPid = 0;
    std::string strComm;
    uint64_t nStartTicks = 0;
    int64_t nNice = 0;
    uint64_t nRtPriority = 0;
    bool bMemory = false;
    uint64_t nRssBytes = 0, nHwmBytes = 0;
    std::string strExe;
};

struct CHelperProcesses
{
    int64_t timeBoot = 0;
    uint64_t nHz = 100;
    std::vector<CHelperProcess> arrProcesses; // by pid
};

// false when the H record is missing or unreadable; a process whose stat cannot be read (it
// ended while the helper read it) is left out.
bool CollectProcesses(const std::vector<CHelperRecord>& arrRecords, CHelperProcesses& processes);
} // namespace qv::wmi
