/*
 * Builds a fixed array of PERF_NAME_SLOTS name pointers at compile time from a sparse list of
 * index/name rows, and answers lookups in both directions. Index to name is a direct array read;
 * name to index is a linear scan that skips slot 1. Slots not listed stay null and read as empty
 * text.
 */
#include "platform/counters/PerfNames.h"

#include <array>
#include <utility>

namespace qv::pdh
{

namespace
{

// Slot 1 holds the highest index of the platform's English list; names stand at even indexes.
constexpr std::pair<std::uint32_t, const char*> s_arrRows[] = {
    {1, "1847"},
    {2, "System"},
    {4, "Memory"},
    {6, "% Processor Time"},
    {24, "Available Bytes"},
    {26, "Committed Bytes"},
    {28, "Page Faults/sec"},
    {30, "Commit Limit"},
    {40, "Pages/sec"},
    {142, "% User Time"},
    {144, "% Privileged Time"},
    {178, "Working Set Peak"},
    {180, "Working Set"},
    {184, "Page File Bytes"},
    {186, "Private Bytes"},
    {202, "% Disk Read Time"},
    {204, "% Disk Write Time"},
    {220, "Disk Read Bytes/sec"},
    {222, "Disk Write Bytes/sec"},
    {230, "Process"},
    {234, "PhysicalDisk"},
    {236, "LogicalDisk"},
    {238, "Processor"},
    {248, "Processes"},
    {250, "Threads"},
    {260, "Objects"},
    {264, "Bytes Received/sec"},
    {388, "Bytes Total/sec"},
    {408, "% Free Space"},
    {410, "Free Megabytes"},
    {506, "Bytes Sent/sec"},
    {510, "Network Interface"},
    {520, "Current Bandwidth"},
    {674, "System Up Time"},
    {680, "Thread Count"},
    {682, "Priority Base"},
    {684, "Elapsed Time"},
    {700, "Paging File"},
    {702, "% Usage"},
    {784, "ID Process"},
    {952, "Handle Count"},
    {1420, "IO Read Bytes/sec"},
    {1422, "IO Write Bytes/sec"},
    {1424, "IO Data Bytes/sec"},
    {3704, "Power Consumption"},
};

// Starts from a value-initialised array, so every unlisted slot is null. Each row writes its own
// slot, so a repeated index would keep the later name. Because the result initialises a constexpr
// variable, a row index at or past PERF_NAME_SLOTS stops compilation instead of writing out of
// bounds.
constexpr std::array<const char*, PERF_NAME_SLOTS> MakeTable()
{
    std::array<const char*, PERF_NAME_SLOTS> arr{};
    for (const auto& [nIndex, szName] : s_arrRows)
        arr[nIndex] = szName;
    return arr;
}

constexpr std::array<const char*, PERF_NAME_SLOTS> s_arrNames = MakeTable();

} // namespace

std::string_view EnglishPerfName(std::uint32_t nIndex)
{
    // The bounds test comes first, so an index such as 5000 returns empty without reading past the
    // array. A null slot, for example 3 (between System and Memory), also returns empty.
    if (nIndex >= PERF_NAME_SLOTS || s_arrNames[nIndex] == nullptr)
        return {};
    return s_arrNames[nIndex];
}

std::uint32_t EnglishPerfIndex(std::string_view strName)
{
    // The scan runs upward, so the first exact, case-sensitive match is the lowest index: "Memory"
    // gives 4, and "memory" gives 0.
    if (strName.empty())
        return 0;
    // Slot 1 is a count, not a name.
    for (std::uint32_t n = 2; n < PERF_NAME_SLOTS; ++n)
        if (s_arrNames[n] != nullptr && strName == s_arrNames[n])
            return n;
    return 0;
}

} // namespace qv::pdh
