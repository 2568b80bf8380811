// The helper's record format and the request plans, without a helper running.
#include <gtest/gtest.h>

#include "platform/wmi/WmiHelper.h"

using namespace qv::wmi;

namespace
{
std::string Nul(std::initializer_list<std::string> arrFields)
{
    return EncodeRequest(std::vector<std::string>(arrFields));
}

std::string Describe(const std::vector<CHelperRecord>& arr)
{
    std::string str;
    for (const CHelperRecord& record : arr)
    {
        str += record.strTag;
        for (const std::string& strField : record.arrFields)
            str += "|" + strField;
        str += "\n";
    }
    return str;
}

TEST(HelperReader, RecordsDoNotDependOnWhereChunksEnd)
{
    // A start-up file of the user's shell printed a line before the helper began.
    const std::string strOutput =
        "Welcome (from .bashrc)\n" +
        Nul({kHelperStart, "R", "/", "F", "12", "0", "1700000000", "1700000001", "/tmp/line\nbreak",
             "@stat", "/proc/7/stat:7 (a) b) S 1", "/proc/8/stat:8 (x) S 1", "@status",
             "/proc/7/status:VmRSS:\t 4 kB", "X", "/proc/7/exe", "/usr/bin/a", "Z"});
    // Reading the whole output in one Feed gives the reference records. The Welcome line before
    // kHelperStart yields no record. Each line of an @stat or @status section becomes its own
    // record, tagged with the section name.
    std::vector<CHelperRecord> arrWhole;
    CHelperReader whole;
    whole.Feed(strOutput, arrWhole);
    ASSERT_TRUE(whole.Ended());
    ASSERT_FALSE(whole.Malformed());
    EXPECT_EQ(Describe(arrWhole), "R|/\n"
                                  "F|12|0|1700000000|1700000001|/tmp/line\nbreak\n"
                                  "@stat|/proc/7/stat:7 (a) b) S 1\n"
                                  "@stat|/proc/8/stat:8 (x) S 1\n"
                                  "@status|/proc/7/status:VmRSS:\t 4 kB\n"
                                  "X|/proc/7/exe|/usr/bin/a\n");
    // Cut at every byte: the records are the same.
    for (size_t nCut = 0; nCut <= strOutput.size(); ++nCut)
    {
        std::vector<CHelperRecord> arr;
        CHelperReader reader;
        // Feed keeps unfinished input between calls and appends to the same vector, so two calls
        // with the halves must match one call. nCut runs from 0 to the size inclusive, so an empty
        // first chunk and an empty second chunk are both covered.
        reader.Feed(std::string_view(strOutput).substr(0, nCut), arr);
        reader.Feed(std::string_view(strOutput).substr(nCut), arr);
        EXPECT_EQ(Describe(arr), Describe(arrWhole)) << "cut at " << nCut;
        // Ended must hold after the second call in every split, because the Z tag sits in the last
        // bytes of the output.
        EXPECT_TRUE(reader.Ended());
    }
}

TEST(HelperReader, EndMalformedAndCutOff)
{
    // Each case feeds one complete output to a fresh reader. Ended means a Z tag was read;
    // Malformed means reading stopped at something that is no tag. No row here expects both.
    const struct
    {
        const char* pszCase;
        std::string strOutput;
        bool bEnded;
        bool bMalformed;
        size_t nRecords;
    } arrCases[] = {
        {"ended", Nul({kHelperStart, "D", "done", "", "Z"}), true, false, 1},
        {"nothing after the end is read", Nul({kHelperStart, "Z", "D", "done", ""}), true, false,
         0},
        {"cut inside a record", Nul({kHelperStart, "F", "1", "2"}), false, false, 0},
        {"cut inside a field", Nul({kHelperStart}) + std::string("D\0don", 5), false, false, 0},
        {"an unknown tag stops the reading", Nul({kHelperStart, "Q", "x", "Z"}), false, true, 0},
        {"a path outside a section is no tag", Nul({kHelperStart, "/proc/1/stat:1 (a) S", "Z"}),
         false, true, 0},
        {"nothing before the start is a record", Nul({"D", "done", "", "Z"}), false, false, 0},
    };
    for (const auto& c : arrCases)
    {
        std::vector<CHelperRecord> arr;
        CHelperReader reader;
        // Bytes after Z are ignored, so the D record placed there is not counted. An F with only
        // two fields, or a field not yet terminated, yields nothing yet but is not malformed.
        // Without kHelperStart the whole input counts as text before the start, so even its Z does
        // not end it.
        reader.Feed(c.strOutput, arr);
        EXPECT_EQ(reader.Ended(), c.bEnded) << c.pszCase;
        EXPECT_EQ(reader.Malformed(), c.bMalformed) << c.pszCase;
        EXPECT_EQ(arr.size(), c.nRecords) << c.pszCase;
    }
}

TEST(NamePattern, ExactPartsHaveThePatternCharactersEscaped)
{
    // For files, FileName "notes" alone gives "notes*" and Extension "txt" alone gives "*.txt".
    // Both together give exactly "a.txt". An empty Extension counts as absent, so "a" gives "a*".
    // Conditions on Name or Drive add nothing and leave "*".
    const struct
    {
        const char* pszQuery;
        bool bDirectories;
        const char* pszPattern;
    } arrCases[] = {
        {"SELECT Name FROM CIM_DataFile WHERE FileName = \"notes\"", false, "notes*"},
        {"SELECT Name FROM CIM_DataFile WHERE Extension = \"txt\"", false, "*.txt"},
        {"SELECT Name FROM CIM_DataFile WHERE FileName = \"a\" AND Extension = \"txt\"", false,
         "a.txt"},
        {"SELECT Name FROM CIM_DataFile WHERE FileName = \"a*\" AND Extension = \"t?t\"", false,
         "a\\*.t\\?t"},
        {"SELECT Name FROM CIM_DataFile WHERE FileName = \"[ab]\\\\c\"", false, "\\[ab]\\\\c*"},
        {"SELECT Name FROM CIM_DataFile WHERE FileName = \"a\" AND Extension = \"\"", false, "a*"},
        {"SELECT Name FROM CIM_DataFile WHERE Name = \"/tmp/a\"", false, "*"},
        {"SELECT Name FROM Win32_Directory WHERE FileName = \"my.dir*\"", true, "my.dir\\*"},
        {"SELECT Name FROM Win32_Directory WHERE Drive = \"C:\"", true, "*"},
    };
    for (const auto& c : arrCases)
    {
        CWqlQuery query;
        ASSERT_EQ(ParseWql(c.pszQuery, query), WQLP_OK) << c.pszQuery;
        // Inside the pattern, *, ? and [ taken from a value get a backslash in front and a
        // backslash is doubled, while ] stays as it is. So the value [ab]\c gives \[ab]\\c*. For
        // directories no star is appended, so "my.dir*" gives my.dir\*.
        EXPECT_EQ(NamePatternFor(query, c.bDirectories), c.pszPattern) << c.pszQuery;
    }
}

TEST(SplitFileName, AtTheLastDot)
{
    const struct
    {
        const char* pszBase;
        const char* pszFileName;
        const char* pszExtension;
    } arrCases[] = {
        {"notes", "notes", ""},    {"notes.txt", "notes", "txt"}, {"a.tar.gz", "a.tar", "gz"},
        {".bashrc", "", "bashrc"}, {"trailing.", "trailing", ""}, {"", "", ""},
    };
    for (const auto& c : arrCases)
    {
        std::string strFileName, strExtension;
        // The cut is at the last dot only, so "a.tar.gz" gives "a.tar" and "gz". A leading dot
        // leaves the file name empty, a trailing dot leaves the extension empty, and with no dot
        // the extension is empty.
        SplitFileName(c.pszBase, strFileName, strExtension);
        EXPECT_EQ(strFileName, c.pszFileName) << c.pszBase;
        EXPECT_EQ(strExtension, c.pszExtension) << c.pszBase;
    }
}

// Cut from this machine and a host with a separate /home and a bind mount of the root device.
constexpr const char* kMountInfo =
    "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
    "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
    "25 23 0:23 / /dev/shm rw,relatime - tmpfs tmpfs rw\n"
    "45 27 254:0 /run/netns /run/netns rw,relatime shared:1 - ext4 /dev/vda rw\n"
    "50 27 254:16 / /home\\040data rw,relatime - ext4 /dev/vdb rw\n";
// Each line gives major and minor numbers before the device name. Of these, only 254:0 and 254:16
// also appear in kMountInfo, so loop0 has no mount to report.
constexpr const char* kDiskStats =
    "   7       0 loop0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
    " 254       0 vda 1236718 43893 55755074 788038 2376512 668801 138784016 620620 0 290864 "
    "1538458 145846 43 95294376 43990 630644 85809\n"
    " 254      16 vdb 100 0 800 10 5 0 40 1 0 11 11 0 0 0 0 0 0\n";

TEST(LogicalDisks, TheCounterServicesListInItsOrder)
{
    std::vector<std::string> arrRoots;
    std::string strError;
    // Only mount points whose major:minor device appears in the disk statistics are kept, one root
    // per device. The \040 in /home\040data is the mount table's escape for a space and comes back
    // as "/home data".
    ASSERT_TRUE(LogicalDiskRoots(kMountInfo, kDiskStats, arrRoots, strError)) << strError;
    // tmpfs and proc have no block device; the bind mount repeats the root device.
    EXPECT_EQ(arrRoots, (std::vector<std::string>{"/", "/home data"}));
    // A line that does not parse as a mount entry makes the call fail and leaves a message in
    // strError.
    EXPECT_FALSE(LogicalDiskRoots("not a mount line\n", kDiskStats, arrRoots, strError));
    EXPECT_FALSE(strError.empty());
}

TEST(LogicalDisks, DriveLettersAndTheDiskAPathIsOn)
{
    const struct
    {
        const char* pszDrive;
        int nIndex;
    } arrLetters[] = {{"C:", 0},   {"c:", 0}, {"D:", 1},    {"Z:", 23}, {"A:", -1}, {"B:", -1},
                      {"all", -1}, {"C", -1}, {"C:\\", -1}, {"", -1},   {"1:", -1}};
    // DiskIndexFor accepts exactly a letter and a colon, in either case, counting from C: as 0, so
    // Z: is 23. A:, B:, "all", a bare letter, a trailing backslash, empty text and a digit all
    // give -1.
    for (const auto& c : arrLetters)
        EXPECT_EQ(DiskIndexFor(c.pszDrive), c.nIndex) << c.pszDrive;
    EXPECT_EQ(DriveLetterFor(0), "C:");
    EXPECT_EQ(DriveLetterFor(23), "Z:");
    // DriveLetterFor is the inverse of DiskIndexFor and gives empty text past 23.
    EXPECT_EQ(DriveLetterFor(24), "");

    const std::vector<std::string> arrRoots = {"/", "/home", "/home/big"};
    const struct
    {
        const char* pszPath;
        int nIndex;
    } arrPaths[] = {{"/etc/passwd", 0}, {"/home", 1},        {"/home/a", 1},  {"/homework/a", 0},
                    {"/home/big/x", 2}, {"/home/bigger", 1}, {"relative", -1}};
    for (const auto& c : arrPaths)
        EXPECT_EQ(DiskIndexForPath(arrRoots, c.pszPath), c.nIndex) << c.pszPath;
}

TEST(CollectProcesses, StatStatusAndExeByProcess)
{
    // Field 22 (start time) is 4242 for both; the name of 77 holds ") (" and a line break.
    const std::string strStatTail = " S 1 1 1 0 -1 4194560 10 0 0 0 5 6 0 0 20 -5 1 0 4242 1000 "
                                    "50 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 1 0 0 0 "
                                    "0 0\n";
    std::vector<CHelperRecord> arr;
    CHelperReader reader;
    // The H record carries the boot time and the clock rate. In each @stat line the name runs from
    // the first "(" to the last ")", so "(a) (b\nc)" yields a) (b\nc, and the fields after it are
    // counted from there: field 19 is nice -5 and field 22 is the start tick 4242. Process 79 has
    // no closing ")" and is left out.
    reader.Feed(Nul({kHelperStart, "H", "1700000000", "100", "@stat",
                     "/proc/77/stat:77 (a) (b\nc)" + strStatTail,
                     "/proc/78/stat:78 (plain)" + strStatTail, "/proc/79/stat:79 (cut", "@status",
                     "/proc/77/status:VmHWM:\t    2048 kB", "/proc/77/status:VmRSS:\t    1024 kB",
                     "X", "/proc/77/exe", "/usr/bin/a b", "X", "/proc/78/exe", "", "Z"}),
                arr);
    ASSERT_TRUE(reader.Ended());
    CHelperProcesses processes;
    // @status lines join their process by the pid in the path and are converted from kB to bytes,
    // so 1024 kB gives 1048576. X records attach the exe target; an empty target leaves strExe
    // empty.
    ASSERT_TRUE(CollectProcesses(arr, processes));
    EXPECT_EQ(processes.timeBoot, 1700000000);
    EXPECT_EQ(processes.nHz, 100u);
    ASSERT_EQ(processes.arrProcesses.size(), 2u) << "a process cut while read is left out";
    const CHelperProcess& first = processes.arrProcesses[0];
    EXPECT_EQ(first.nPid, 77);
    EXPECT_EQ(first.strComm, "a) (b\nc");
    EXPECT_EQ(first.nStartTicks, 4242u);
    EXPECT_EQ(first.nNice, -5);
    EXPECT_TRUE(first.bMemory);
    EXPECT_EQ(first.nRssBytes, 1024u * 1024);
    EXPECT_EQ(first.nHwmBytes, 2048u * 1024);
    EXPECT_EQ(first.strExe, "/usr/bin/a b");
    EXPECT_FALSE(processes.arrProcesses[1].bMemory) << "a kernel thread has no memory lines";
    EXPECT_EQ(processes.arrProcesses[1].strExe, "");

    arr.clear();
    CHelperReader noHeader;
    noHeader.Feed(Nul({kHelperStart, "@stat", "/proc/78/stat:78 (plain)" + strStatTail, "Z"}), arr);
    // With no H record there is no boot time or rate, and CollectProcesses returns false even
    // though a valid stat line was read.
    EXPECT_FALSE(CollectProcesses(arr, processes));
}

TEST(HelperCommand, ConstantTextThatCarriesNoRequest)
{
    // The request travels on standard input only; the command is the same for every request.
    const std::string strCommand = HelperCommand();
    // xargs -0 splits standard input at NUL bytes and hands the fields to sh -c as positional
    // arguments, with qv-helper as $0. So the command text never depends on the request.
    EXPECT_TRUE(strCommand.starts_with("exec xargs -0 sh -c '"));
    EXPECT_TRUE(strCommand.ends_with("' qv-helper"));
    const std::vector<std::string> arrArgs = HelperArguments();
    // HelperArguments is the argument-vector form of the same call, and its fifth element is the
    // script itself.
    ASSERT_EQ(arrArgs.size(), 6u);
    EXPECT_EQ(arrArgs[4], kHelperScript);
    // No -r or -f reaches rm or rmdir, and nothing is evaluated.
    const std::string strScript = kHelperScript;
    // These are plain substring searches over kHelperScript. rm and rmdir must appear with "--"
    // before the quoted "$p", and none of the listed spellings may appear anywhere in it.
    EXPECT_NE(strScript.find("rm -- \"$p\""), std::string::npos);
    EXPECT_NE(strScript.find("rmdir -- \"$p\""), std::string::npos);
    for (const char* pszNever : {"rm -r", "rm -f", "rmdir -p", "eval", "rm -rf"})
        EXPECT_EQ(strScript.find(pszNever), std::string::npos) << pszNever;
}
} // namespace
