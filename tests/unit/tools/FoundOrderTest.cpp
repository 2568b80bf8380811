#include <gtest/gtest.h>

#include "tools/FoundOrder.h"

namespace qv::tools
{
namespace
{
CFoundFile File(std::string strName, uint64_t nSize, std::optional<int64_t> timeModified,
                bool bHidden = false)
{
    CFoundFile file;
    file.strName = std::move(strName);
    file.nSize = nSize;
    file.timeModified = timeModified;
    file.bHidden = bHidden;
    return file;
}

std::vector<uint32_t> Identity(size_t n)
{
    std::vector<uint32_t> arrRows(n);
    for (size_t i = 0; i < n; ++i)
        arrRows[i] = static_cast<uint32_t>(i);
    return arrRows;
}

// 2 GiB would print as "2 GB" and 900 KiB as "900 KB": by text the smaller would sort last.
// Times a year apart whose short texts sort the other way ("01/05/26" < "12/01/25").
const std::vector<CFoundFile> kFiles = {
    File("/t/b.txt", 2ULL << 30, 1764547200),   // 0
    File("/t/A.txt", 900ULL << 10, 1767571200), // 1
    File("/t/a.txt", 5, std::nullopt, true),    // 2
    File("/t/\xff.bin", 0, 1764547200),         // 3
    File("/t/c", 900ULL << 10, 0, true),        // 4
};

TEST(FoundOrder, FilesByEveryColumnBothWays)
{
    struct Case
    {
        int nColumn;
        bool bDescending;
        std::vector<uint32_t> arrExpected;
    };
    const Case cases[] = {
        // Case folded first, the bytes break the tie ('A' < 'a'); a non-UTF-8 byte sorts last.
        {FFC_NAME, false, {1, 2, 0, 4, 3}},
        {FFC_NAME, true, {3, 4, 0, 2, 1}},
        // Equal sizes keep the order they came in, in both directions.
        {FFC_SIZE, false, {3, 2, 1, 4, 0}},
        {FFC_SIZE, true, {0, 1, 4, 2, 3}},
        // No time first; 0 (1970) is a time.
        {FFC_MODIFIED, false, {2, 4, 0, 3, 1}},
        {FFC_MODIFIED, true, {1, 0, 3, 4, 2}},
        {FFC_HIDDEN, false, {0, 1, 3, 2, 4}},
        // Nobody has a creation time: all equal, the order stays.
        {FFC_CREATED, true, {0, 1, 2, 3, 4}},
        // Out of range: untouched.
        {FFC_COUNT, false, {0, 1, 2, 3, 4}},
        {-1, true, {0, 1, 2, 3, 4}},
    };
    for (const Case& c : cases)
    {
        std::vector<uint32_t> arrRows = Identity(kFiles.size());
        SortFoundRows(kFiles, arrRows, c.nColumn, c.bDescending);
        EXPECT_EQ(arrRows, c.arrExpected) << "column " << c.nColumn << " desc " << c.bDescending;
    }
}

TEST(FoundOrder, SortsOnlyTheRowsGiven)
{
    // A row removed from the list is not brought back by a sort.
    std::vector<uint32_t> arrRows = {4, 0, 2};
    SortFoundRows(kFiles, arrRows, FFC_SIZE, false);
    EXPECT_EQ(arrRows, (std::vector<uint32_t>{2, 4, 0}));
}

TEST(FoundOrder, ProcessesByValueNotByText)
{
    auto process = [](std::string strName, uint32_t nPid, int64_t nPriority, uint64_t nMemory,
                      std::optional<int64_t> timeCreation)
    {
        CFoundProcess p;
        p.strName = std::move(strName);
        p.strExecutablePath = "/usr/bin/" + p.strName;
        p.nProcessId = nPid;
        p.nPriority = nPriority;
        p.nWorkingSet = nMemory;
        p.nPeakWorkingSet = nMemory * 2;
        p.timeCreation = timeCreation;
        return p;
    };
    const std::vector<CFoundProcess> arrItems = {
        process("sshd", 10000, 20, 900ULL << 10, 200),     // 0
        process("Xorg", 900, -5, 3ULL << 20, 100),         // 1
        process("bash", 99, 0, 12ULL << 20, std::nullopt), // 2
    };
    struct Case
    {
        int nColumn;
        bool bDescending;
        std::vector<uint32_t> arrExpected;
    };
    const Case cases[] = {
        {FPC_NAME, false, {2, 0, 1}},    {FPC_PATH, true, {1, 0, 2}},
        {FPC_ID, false, {2, 1, 0}},      {FPC_PRIORITY, false, {1, 2, 0}},
        {FPC_MEMORY, false, {0, 1, 2}},  {FPC_PEAK, true, {2, 1, 0}},
        {FPC_CREATED, false, {2, 1, 0}}, {FPC_COUNT, false, {0, 1, 2}},
    };
    for (const Case& c : cases)
    {
        std::vector<uint32_t> arrRows = Identity(arrItems.size());
        SortFoundRows(arrItems, arrRows, c.nColumn, c.bDescending);
        EXPECT_EQ(arrRows, c.arrExpected) << "column " << c.nColumn << " desc " << c.bDescending;
    }
}
} // namespace
} // namespace qv::tools
