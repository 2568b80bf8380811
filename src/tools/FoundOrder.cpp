/*
 * Orders a search result table's rows by one column, ascending or descending. The rows are indices
 * into the found files or processes, and every sort is stable, so equal items keep their earlier
 * order. Name and path columns use a text-only sort that pairs each row with a view of its text.
 * Other columns compare whole items through a switch for each item type. Text compares fold ASCII
 * case, and an item without a time sorts before one with a time.
 */
#include "tools/FoundOrder.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace qv::tools
{
namespace
{
// -1, 0 or 1: ASCII letters folded, every other byte by value; the bytes decide a tie.
int CompareNames(std::string_view a, std::string_view b)
{
    // Only 'A' to 'Z' are lowered, so bytes above 127 compare by their raw value.
    auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    const size_t n = std::min(a.size(), b.size());
    size_t i = 0;
    // Paths of one search share long beginnings; equal bytes are equal folded, so skip them a
    // word at a time.
    while (i + sizeof(uint64_t) <= n)
    {
        uint64_t x = 0, y = 0;
        std::memcpy(&x, a.data() + i, sizeof x);
        std::memcpy(&y, b.data() + i, sizeof y);
        // Words are only tested for equality, so the machine's byte order does not matter; the
        // byte loop below resumes at i to find which byte differs.
        if (x != y)
            break;
        i += sizeof x;
    }
    for (; i < n; ++i)
    {
        const int ca = fold(static_cast<unsigned char>(a[i]));
        const int cb = fold(static_cast<unsigned char>(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    // With equal folded prefixes, the shorter name comes first: "ab" before "ABC".
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    // Names of equal length that are equal when folded, such as "Ab" and "ab", fall to raw bytes:
    // 'A' (65) is below 'a' (97), so "Ab" comes first and only identical names tie.
    const int nBytes = a.compare(b);
    return nBytes < 0 ? -1 : nBytes > 0 ? 1 : 0;
}

template <class T> int CompareValues(const T& a, const T& b)
{
    // Needs only operator<, so it also serves bools, with false before true.
    return a < b ? -1 : b < a ? 1 : 0;
}

// Without a time first.
int CompareTimes(const std::optional<int64_t>& a, const std::optional<int64_t>& b)
{
    if (a.has_value() != b.has_value())
        return a.has_value() ? 1 : -1;
    // Two missing times compare equal.
    return a ? CompareValues(*a, *b) : 0;
}

int CompareFiles(const CFoundFile& a, const CFoundFile& b, int nColumn)
{
    switch (nColumn)
    {
    case FFC_NAME:
        return CompareNames(a.strName, b.strName);
    case FFC_SIZE:
        return CompareValues(a.nSize, b.nSize);
    case FFC_CREATED:
        return CompareTimes(a.timeCreation, b.timeCreation);
    case FFC_MODIFIED:
        return CompareTimes(a.timeModified, b.timeModified);
    case FFC_ACCESSED:
        return CompareTimes(a.timeAccessed, b.timeAccessed);
    case FFC_HIDDEN:
        return CompareValues(a.bHidden, b.bHidden);
    default:
        return 0;
    }
}

int CompareProcesses(const CFoundProcess& a, const CFoundProcess& b, int nColumn)
{
    switch (nColumn)
    {
    case FPC_NAME:
        return CompareNames(a.strName, b.strName);
    case FPC_CREATED:
        return CompareTimes(a.timeCreation, b.timeCreation);
    case FPC_PATH:
        return CompareNames(a.strExecutablePath, b.strExecutablePath);
    case FPC_ID:
        return CompareValues(a.nProcessId, b.nProcessId);
    case FPC_PRIORITY:
        return CompareValues(a.nPriority, b.nPriority);
    case FPC_MEMORY:
        return CompareValues(a.nWorkingSet, b.nWorkingSet);
    case FPC_PEAK:
        return CompareValues(a.nPeakWorkingSet, b.nPeakWorkingSet);
    default:
        return 0;
    }
}

// By a text of the items: the texts' places are gathered side by side first, so a comparison
// reaches one text's bytes rather than an item and then its text (half the cache misses).
template <class T>
void SortRowsByText(const std::vector<T>& arrItems, std::vector<uint32_t>& arrRows,
                    std::string T::*pText, bool bDescending)
{
    struct CEntry
    {
        // The view points into arrItems' own string, which stays unchanged for the whole sort
        // because arrItems is const.
        std::string_view strText;
        uint32_t nItem;
    };
    std::vector<CEntry> arrEntries;
    arrEntries.reserve(arrRows.size());
    for (uint32_t nItem : arrRows)
        arrEntries.push_back({arrItems[nItem].*pText, nItem});
    // Descending negates each result, and a tie stays 0 in both directions, so stable order among
    // equal texts holds either way.
    const int nSign = bDescending ? -1 : 1;
    std::stable_sort(arrEntries.begin(), arrEntries.end(),
                     [nSign](const CEntry& a, const CEntry& b)
                     { return nSign * CompareNames(a.strText, b.strText) < 0; });
    // Writes the row indices back in sorted order; arrRows keeps its size.
    for (size_t i = 0; i < arrEntries.size(); ++i)
        arrRows[i] = arrEntries[i].nItem;
}

template <class T, class Compare>
void SortRows(const std::vector<T>& arrItems, std::vector<uint32_t>& arrRows, int nColumn,
              int nColumns, bool bDescending, Compare compare)
{
    // A column outside 0 to nColumns-1 leaves arrRows unchanged.
    if (nColumn < 0 || nColumn >= nColumns)
        return;
    const int nSign = bDescending ? -1 : 1;
    std::stable_sort(arrRows.begin(), arrRows.end(),
                     [&](uint32_t a, uint32_t b)
                     { return nSign * compare(arrItems[a], arrItems[b], nColumn) < 0; });
}
} // namespace

void SortFoundRows(const std::vector<CFoundFile>& arrItems, std::vector<uint32_t>& arrRows,
                   int nColumn, bool bDescending)
{
    if (nColumn == FFC_NAME)
        SortRowsByText(arrItems, arrRows, &CFoundFile::strName, bDescending);
    else
        SortRows(arrItems, arrRows, nColumn, FFC_COUNT, bDescending, CompareFiles);
}

void SortFoundRows(const std::vector<CFoundProcess>& arrItems, std::vector<uint32_t>& arrRows,
                   int nColumn, bool bDescending)
{
    // Both text columns of a process take the view-based sort, with the member pointer choosing
    // which string is compared.
    if (nColumn == FPC_NAME || nColumn == FPC_PATH)
        SortRowsByText(arrItems, arrRows,
                       nColumn == FPC_NAME ? &CFoundProcess::strName
                                           : &CFoundProcess::strExecutablePath,
                       bDescending);
    else
        SortRows(arrItems, arrRows, nColumn, FPC_COUNT, bDescending, CompareProcesses);
}
} // namespace qv::tools
