// The one place where formatted values are derived, the name table and the counter paths.
#include <gtest/gtest.h>

#include "platform/counters/CounterService.h"
#include "platform/counters/CounterTable.h"
#include "platform/counters/PerfNames.h"

namespace qv::pdh
{
namespace
{

// Each row traces one kind from a previous and a current raw pair to a double. GaugePercent {25,
// 200} gives 25 / 200 * 100 = 12.5. Rate (1500 - 1000) over half a second gives 1000. DeltaPercent
// (150 - 100) / (1200 - 1000) * 100 gives 25. TimePercent 300 over one second gives 30, and 3000
// over the same second is held at 100.
TEST(CountersTable, ComputeValueKinds)
{
    struct CCase
    {
        const char* szName;
        ECounterKind eKind;
        std::int64_t nNum, nDen;
        CRawValue prev, cur;
        std::int64_t nElapsedNs;
        double dExpected;
    };
    const CCase arrCases[] = {
        {"gauge", ECounterKind::Gauge, 1, 1, {5, 0}, {7, 0}, 1000000000, 7},
        {"gauge percent", ECounterKind::GaugePercent, 1, 1, {}, {25, 200}, 0, 12.5},
        {"gauge percent of nothing", ECounterKind::GaugePercent, 1, 1, {}, {0, 0}, 0, 0},
        {"rate over half a second",
         ECounterKind::Rate,
         1,
         1,
         {1000, 0},
         {1500, 0},
         500000000,
         1000},
        {"rate of ticks as percent",
         ECounterKind::Rate,
         100,
         100,
         {10, 0},
         {60, 0},
         1000000000,
         50},
        {"rate of a counter that went back",
         ECounterKind::Rate,
         1,
         1,
         {900, 0},
         {100, 0},
         1000000000,
         0},
        {"delta percent", ECounterKind::DeltaPercent, 1, 1, {100, 1000}, {150, 1200}, 1, 25},
        {"delta percent without ticks", ECounterKind::DeltaPercent, 1, 1, {1, 5}, {1, 5}, 1, 0},
        {"time percent", ECounterKind::TimePercent, 1, 1, {0, 0}, {300, 0}, 1000000000, 30},
        {"time percent capped",
         ECounterKind::TimePercent,
         1,
         1,
         {0, 0},
         {3000, 0},
         1000000000,
         100},
    };
    for (const CCase& c : arrCases)
    {
        // Only the kind and the num/den pair matter to ComputeValue here; the zeros, empty strings
        // and nullptr fill the rest of the aggregate.
        CCounterDef def{0, 0, c.eKind, c.nNum, c.nDen, 0, "", "", nullptr};
        // Starting at -1 means a call that never writes dValue fails the rows that expect 0.
        double dValue = -1;
        EXPECT_EQ(ComputeValue(def, &c.prev, c.cur, c.nElapsedNs, dValue), PDH_CSTATUS_VALID_DATA)
            << c.szName;
        EXPECT_DOUBLE_EQ(dValue, c.dExpected) << c.szName;
    }
}

// A rate needs a previous sample, so a null prev gives invalid data. An elapsed time of 0 gives
// the negative-timebase status instead of a division by zero.
TEST(CountersTable, RatesNeedTwoCollectionsAndTimeGoingForward)
{
    CCounterDef def{0, 0, ECounterKind::Rate, 1, 1, 0, "", "", nullptr};
    double dValue = 0;
    EXPECT_EQ(ComputeValue(def, nullptr, {1, 0}, 0, dValue), PDH_CSTATUS_INVALID_DATA);
    const CRawValue prev{0, 0};
    EXPECT_EQ(ComputeValue(def, &prev, {1, 0}, 0, dValue), PDH_CALC_NEGATIVE_TIMEBASE);
}

// Each row must name object and counter indexes that the English name table knows.
TEST(CountersTable, EveryRowNamesAnObjectAndCounterOfTheNameTable)
{
    for (const CCounterDef& def : CounterTable())
    {
        EXPECT_FALSE(EnglishPerfName(def.nObject).empty()) << def.nObject;
        EXPECT_FALSE(EnglishPerfName(def.nCounter).empty()) << def.nCounter;
        EXPECT_NE(FindObject(def.nObject), nullptr) << def.nObject;
        // FindCounter must return this very row. If a second row repeats an object and counter
        // pair, the lookup lands on the first one and the check fails for the other.
        EXPECT_EQ(FindCounter(def.nObject, def.nCounter), &def) << "duplicate row " << def.nCounter;
    }
}

// Index 0, the unused indexes 3, 3705 and 3706, and any index past the end map to an empty string.
TEST(CountersTable, NameTableSlots)
{
    const std::pair<std::uint32_t, const char*> arrCases[] = {{0, ""},
                                                              {1, "1847"},
                                                              {2, "System"},
                                                              {3, ""},
                                                              {230, "Process"},
                                                              {510, "Network Interface"},
                                                              {1424, "IO Data Bytes/sec"},
                                                              {3704, "Power Consumption"},
                                                              {3705, ""},
                                                              {3706, ""},
                                                              {99999, ""}};
    for (const auto& [nIndex, szName] : arrCases)
        EXPECT_EQ(EnglishPerfName(nIndex), szName) << nIndex;
    // Reverse lookup resolves a real counter name to its index.
    EXPECT_EQ(EnglishPerfIndex("% Processor Time"), 6u);
    // The text held in slot 1 is not resolved back, so it returns 0, the same result as an empty
    // name.
    EXPECT_EQ(EnglishPerfIndex("1847"), 0u);
    EXPECT_EQ(EnglishPerfIndex(""), 0u);
}

// These are the counter indexes that the process list reads under PERF_PROCESS; each must have a
// row.
TEST(CountersTable, ProcessCountersOfTheProcessListAreAllThere)
{
    const std::uint32_t arrCounters[] = {6,   28,  144, 178, 180,  184,  186, 680,
                                         682, 684, 784, 952, 1420, 1422, 1424};
    for (std::uint32_t nCounter : arrCounters)
        EXPECT_NE(FindCounter(PERF_PROCESS, nCounter), nullptr) << nCounter;
}

// A path takes an optional machine after a double backslash, then an object, an optional instance
// in parentheses and a counter. Instances may hold slashes, brackets, spaces and a '#' index. A
// single leading backslash leaves the machine empty.
TEST(CountersTable, CounterPaths)
{
    struct CCase
    {
        const char* szPath;
        bool bOk;
        const char *szMachine, *szObject;
        bool bInstance;
        const char *szInstance, *szCounter;
    };
    // The refused rows cover a path without a counter, an unclosed parenthesis, no leading
    // backslash, and an empty counter after the last backslash.
    const CCase arrCases[] = {
        {"\\\\192.0.2.10\\Processor(0)\\% Processor Time", true, "192.0.2.10", "Processor", true,
         "0", "% Processor Time"},
        {"\\\\h\\Memory\\Pages/sec", true, "h", "Memory", false, "", "Pages/sec"},
        {"\\\\h\\Process(bash#1)\\ID Process", true, "h", "Process", true, "bash#1", "ID Process"},
        {"\\\\h\\LogicalDisk(/)\\Free Megabytes", true, "h", "LogicalDisk", true, "/",
         "Free Megabytes"},
        {"\\\\h\\Process([x] [y]#0)\\Working Set", true, "h", "Process", true, "[x] [y]#0",
         "Working Set"},
        {"\\Memory\\Committed Bytes", true, "", "Memory", false, "", "Committed Bytes"},
        {"\\\\h\\Memory", false, "", "", false, "", ""},
        {"\\\\h\\Processor(0\\% Processor Time", false, "", "", false, "", ""},
        {"Memory\\Pages/sec", false, "", "", false, "", ""},
        {"\\\\h\\Memory\\", false, "", "", false, "", ""},
    };
    for (const CCase& c : arrCases)
    {
        std::string strMachine, strObject, strInstance, strCounter;
        bool bInstance = false;
        ASSERT_EQ(
            ParseCounterPath(c.szPath, strMachine, strObject, bInstance, strInstance, strCounter),
            c.bOk)
            << c.szPath;
        // Output strings are not checked for refused paths.
        if (!c.bOk)
            continue;
        EXPECT_EQ(strMachine, c.szMachine) << c.szPath;
        EXPECT_EQ(strObject, c.szObject) << c.szPath;
        EXPECT_EQ(bInstance, c.bInstance) << c.szPath;
        EXPECT_EQ(strInstance, c.szInstance) << c.szPath;
        EXPECT_EQ(strCounter, c.szCounter) << c.szPath;
    }
}

// Nice 0 gives 8. Negative nice values rise and stop at 13, since -10 and -20 both give 13.
// Positive ones fall to 4 at 19. A nonzero real-time priority of 50 gives 24.
TEST(CountersTable, BasePriorityOfNiceValues)
{
    const std::tuple<std::int64_t, std::uint64_t, std::int64_t> arrCases[] = {
        {0, 0, 8}, {-20, 0, 13}, {-10, 0, 13}, {-5, 0, 10}, {5, 0, 6}, {19, 0, 4}, {0, 50, 24}};
    for (const auto& [nNice, nRt, nExpected] : arrCases)
        EXPECT_EQ(BasePriority(nNice, nRt), nExpected) << nNice << " " << nRt;
}

// BuildRegistryKey fills a map from captured system texts for a named key. The product name is
// PRETTY_NAME without its quotes. The kernel release splits at its second dot into the version and
// the build. The root birth time becomes a DWORD install date.
TEST(CountersTable, RegistryViewOfTheSystemFiles)
{
    CRegistryTexts texts;
    texts.strOsRelease =
        "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n";
    texts.strKernelRelease = "6.1.0-18-amd64\n";
    texts.strRootBirth = "1700000000\n";
    texts.strBiosDate = "04/01/2014\n";
    std::map<std::string, CRegValue> map;
    ASSERT_TRUE(BuildRegistryKey(texts, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", map));
    EXPECT_EQ(map["ProductName"].strValue, "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(map["CurrentVersion"].strValue, "6.1");
    EXPECT_EQ(map["CurrentBuildNumber"].strValue, "0-18-amd64");
    EXPECT_EQ(map["InstallDate"].nType, REG_DWORD);
    EXPECT_EQ(map["InstallDate"].nValue, 1700000000u);
    // A value with nothing to fill it is left out of the map, not stored empty.
    EXPECT_EQ(map.count("CSDVersion"), 0u);
    // Key names match case-insensitively and may end in a backslash. The firmware date keeps month
    // and day and cuts the year to its last two digits.
    ASSERT_TRUE(BuildRegistryKey(texts, "hklm\\hardware\\description\\system\\", map));
    EXPECT_EQ(map["SystemBiosDate"].strValue, "04/01/14");
    // An unknown key returns false.
    EXPECT_FALSE(BuildRegistryKey(texts, "SOFTWARE\\Other", map));
    // Unknown birth time ("0" from stat %W) and no firmware date: the values are absent.
    texts.strRootBirth = "0";
    texts.strBiosDate.clear();
    ASSERT_TRUE(BuildRegistryKey(texts, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", map));
    EXPECT_EQ(map.count("InstallDate"), 0u);
    ASSERT_TRUE(BuildRegistryKey(texts, "HARDWARE\\DESCRIPTION\\System", map));
    // The map is empty here, not holding the earlier key's values, so each successful call
    // replaces the whole map.
    EXPECT_TRUE(map.empty());
}

} // namespace
} // namespace qv::pdh
