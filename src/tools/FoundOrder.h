#pragma once

#include <cstdint>
#include <vector>

#include "tools/WmiOperation.h"

namespace qv::tools
{
// The columns of the details lists, in the order they are shown.
enum FoundFileColumn : int
{
    FFC_NAME = 0,
    FFC_SIZE,
    FFC_CREATED,
    FFC_MODIFIED,
    FFC_ACCESSED,
    FFC_HIDDEN,
    FFC_COUNT
};
enum FoundProcessColumn : int
{
    FPC_NAME = 0,
    FPC_CREATED,
    FPC_PATH,
    FPC_ID,
    FPC_PRIORITY,
    FPC_MEMORY,
    FPC_PEAK,
    FPC_COUNT
};

// arrRows (positions into arrItems) reordered by a column: names and paths without regard to
// ASCII case, then by their bytes; sizes, times, ids and priorities by value, not by the text
// shown (so "900 KB" comes before "1.5 MB" and times sort across months and years). An item
// without a time comes before every time. Descending reverses the comparison; equal items keep
// their order either way. A column out of range leaves the order as it is.
void SortFoundRows(const std::vector<CFoundFile>& arrItems, std::vector<uint32_t>& arrRows,
                   int nColumn, bool bDescending);
void SortFoundRows(const std::vector<CFoundProcess>& arrItems, std::vector<uint32_t>& arrRows,
                   int nColumn, bool bDescending);
} // namespace qv::tools
